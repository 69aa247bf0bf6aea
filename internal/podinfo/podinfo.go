// SPDX-License-Identifier: Apache-2.0

// Package podinfo reads what vornet needs from a pod: whether it runs, its
// containers and their IDs. Only the pod's .spec and .status are read, by
// their fields, never its labels or annotations, with one exception: the
// default-container annotation, which can only pick a container the pod
// has.
package podinfo

import (
	"strings"

	corev1 "k8s.io/api/core/v1"

	"vornet.dev/vornet/api/v1alpha1"
	"vornet.dev/vornet/internal/names"
	"vornet.dev/vornet/internal/refusal"
)

// Ended reports whether the pod has ended for good: Succeeded, Failed or
// being deleted. Its containers' mounts are gone or going.
func Ended(pod *corev1.Pod) bool {
	return pod.DeletionTimestamp != nil || pod.Status.Phase == corev1.PodSucceeded || pod.Status.Phase == corev1.PodFailed
}

// CheckRunning returns nil for a running pod, else the refusal that says
// it is not.
func CheckRunning(pod *corev1.Pod) error {
	if pod.DeletionTimestamp == nil && pod.Status.Phase == corev1.PodRunning {
		return nil
	}
	deleted := ""
	if pod.DeletionTimestamp != nil {
		deleted = "deleted, "
	}
	phase := string(pod.Status.Phase)
	if phase == "" {
		phase = string(corev1.PodPending)
	}
	return refusal.New(v1alpha1.ReasonPodNotRunning, "pod %s in namespace %s is not running (%sphase %s)", pod.Name, pod.Namespace, deleted, phase)
}

// Nameable returns every container a HotMount may name: the app
// containers, the native sidecars (init containers that restart always)
// and the ephemeral containers, in that order.
func Nameable(pod *corev1.Pod) []string {
	var all []string
	for _, c := range pod.Spec.Containers {
		all = append(all, c.Name)
	}
	for _, c := range pod.Spec.InitContainers {
		if c.RestartPolicy != nil && *c.RestartPolicy == corev1.ContainerRestartPolicyAlways {
			all = append(all, c.Name)
		}
	}
	for _, c := range pod.Spec.EphemeralContainers {
		all = append(all, c.Name)
	}
	return all
}

// ResolveContainer returns the container that name stands for: name
// itself when the pod has it; when empty, the pod's only app container or
// the one its default-container annotation names exactly.
func ResolveContainer(pod *corev1.Pod, name string) (string, error) {
	all := Nameable(pod)
	if name == "" {
		if len(pod.Spec.Containers) == 1 {
			return pod.Spec.Containers[0].Name, nil
		}
		if d, ok := pod.Annotations[names.DefaultContainerAnnotation]; ok && contains(all, d) {
			return d, nil
		}
		var app []string
		for _, c := range pod.Spec.Containers {
			app = append(app, c.Name)
		}
		return "", refusal.New(v1alpha1.ReasonContainerNotFound, "pod %s has several containers, name one with -c: %s", pod.Name, strings.Join(app, ", "))
	}
	if !contains(all, name) {
		return "", refusal.New(v1alpha1.ReasonContainerNotFound, "pod %s has no container %s; it has: %s", pod.Name, name, strings.Join(all, ", "))
	}
	return name, nil
}

func contains(list []string, s string) bool {
	for _, x := range list {
		if x == s {
			return true
		}
	}
	return false
}

// RunningContainerID returns the runtime's ID of the named container
// ("containerd://..."), or a refusal when it is not running.
func RunningContainerID(pod *corev1.Pod, name string) (string, error) {
	for _, list := range [][]corev1.ContainerStatus{pod.Status.ContainerStatuses, pod.Status.InitContainerStatuses, pod.Status.EphemeralContainerStatuses} {
		for _, s := range list {
			if s.Name == name && s.State.Running != nil && s.ContainerID != "" {
				return s.ContainerID, nil
			}
		}
	}
	return "", refusal.New(v1alpha1.ReasonContainerNotRunning, "container %s of pod %s is not running", name, pod.Name)
}
