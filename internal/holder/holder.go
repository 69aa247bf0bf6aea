// SPDX-License-Identifier: Apache-2.0

// Package holder makes the pods that hold a claim on a node for a HotMount:
// Kubernetes attaches and mounts the claim for the holder as for any pod,
// so every volume plugin and CSI driver works, and the node component
// mounts the holder's volume directory into the container.
package holder

import (
	corev1 "k8s.io/api/core/v1"
	policyv1 "k8s.io/api/policy/v1"
	"k8s.io/apimachinery/pkg/api/resource"
	metav1 "k8s.io/apimachinery/pkg/apis/meta/v1"
	"k8s.io/apimachinery/pkg/util/intstr"
	"k8s.io/utils/ptr"

	"vornet.dev/vornet/api/v1alpha1"
	"vornet.dev/vornet/internal/names"
)

// Labels are a holder's labels: which holder, and which node's controller
// made it. Nobody else may set LabelHolder (an admission policy checks).
func Labels(name, node string) map[string]string {
	return map[string]string{
		names.LabelAppName: names.HolderApp,
		names.LabelPartOf:  names.PartOf,
		names.LabelHolder:  name,
		names.LabelNode:    node,
	}
}

// Pod returns the holder of hm's claim for pod on node, running image:
// placed by the scheduler on the pod's node through node affinity on
// metadata.name (so a claim that waits for its first consumer binds
// there), at the pod's priority, owned by the HotMount, and restricted
// (user 65534, no privilege, read-only root, only the claim as volume, no
// service account token). It restarts always: whatever ends its process,
// the pod and its volume stay until the node component deletes it.
func Pod(hm *v1alpha1.HotMount, pod *corev1.Pod, node, image string) *corev1.Pod {
	name := names.Holder(string(hm.UID))
	return &corev1.Pod{
		ObjectMeta: metav1.ObjectMeta{
			Name:      name,
			Namespace: hm.Namespace,
			Labels:    Labels(name, node),
			OwnerReferences: []metav1.OwnerReference{{
				APIVersion: v1alpha1.GroupVersion.String(), Kind: "HotMount",
				Name: hm.Name, UID: hm.UID, Controller: ptr.To(true),
			}},
		},
		Spec: corev1.PodSpec{
			PriorityClassName: pod.Spec.PriorityClassName,
			RestartPolicy:     corev1.RestartPolicyAlways,
			// Its process ignores SIGTERM: the kubelet kills it once the
			// grace period is over, and nothing is gained by waiting.
			TerminationGracePeriodSeconds: ptr.To[int64](1),
			AutomountServiceAccountToken:  ptr.To(false),
			EnableServiceLinks:            ptr.To(false),
			Affinity: &corev1.Affinity{NodeAffinity: &corev1.NodeAffinity{
				RequiredDuringSchedulingIgnoredDuringExecution: &corev1.NodeSelector{
					NodeSelectorTerms: []corev1.NodeSelectorTerm{{MatchFields: []corev1.NodeSelectorRequirement{{
						Key: "metadata.name", Operator: corev1.NodeSelectorOpIn, Values: []string{node},
					}}}},
				},
			}},
			// The pod is on that node already, whatever its taints.
			Tolerations: []corev1.Toleration{{Operator: corev1.TolerationOpExists}},
			SecurityContext: &corev1.PodSecurityContext{
				RunAsNonRoot:   ptr.To(true),
				RunAsUser:      ptr.To[int64](65534),
				RunAsGroup:     ptr.To[int64](65534),
				SeccompProfile: &corev1.SeccompProfile{Type: corev1.SeccompProfileTypeRuntimeDefault},
			},
			Containers: []corev1.Container{{
				Name:            "holder",
				Image:           image,
				ImagePullPolicy: corev1.PullIfNotPresent,
				Command:         []string{"/vornet-node", "hold"},
				SecurityContext: &corev1.SecurityContext{
					AllowPrivilegeEscalation: ptr.To(false),
					Privileged:               ptr.To(false),
					ReadOnlyRootFilesystem:   ptr.To(true),
					Capabilities:             &corev1.Capabilities{Drop: []corev1.Capability{"ALL"}},
				},
				Resources: corev1.ResourceRequirements{
					Requests: corev1.ResourceList{corev1.ResourceCPU: resource.MustParse("1m"), corev1.ResourceMemory: resource.MustParse("8Mi")},
					Limits:   corev1.ResourceList{corev1.ResourceMemory: resource.MustParse("64Mi")},
				},
				VolumeMounts: []corev1.VolumeMount{{Name: "claim", MountPath: "/claim", ReadOnly: hm.Spec.ReadOnly}},
			}},
			Volumes: []corev1.Volume{{Name: "claim", VolumeSource: corev1.VolumeSource{
				PersistentVolumeClaim: &corev1.PersistentVolumeClaimVolumeSource{ClaimName: hm.Spec.Source.Claim, ReadOnly: hm.Spec.ReadOnly},
			}}},
		},
	}
}

// Budget returns the holder's disruption budget: the Eviction API refuses
// to evict it while it runs. Owned by the holder, it goes with it.
func Budget(h *corev1.Pod, node string) *policyv1.PodDisruptionBudget {
	one := intstr.FromInt32(1)
	return &policyv1.PodDisruptionBudget{
		ObjectMeta: metav1.ObjectMeta{
			Name: h.Name, Namespace: h.Namespace, Labels: Labels(h.Name, node),
			OwnerReferences: []metav1.OwnerReference{{APIVersion: "v1", Kind: "Pod", Name: h.Name, UID: h.UID}},
		},
		Spec: policyv1.PodDisruptionBudgetSpec{
			MinAvailable: &one,
			Selector:     &metav1.LabelSelector{MatchLabels: map[string]string{names.LabelHolder: h.Name}},
		},
	}
}

// Owned reports whether h is hm's holder: named for it, controlled by
// it, and holding its claim. A pod that only looks like one (a user's, of
// that name) is not.
func Owned(h *corev1.Pod, hm *v1alpha1.HotMount) bool {
	ref := metav1.GetControllerOf(h)
	if ref == nil || ref.UID != hm.UID || ref.Kind != "HotMount" {
		return false
	}
	return holds(h, hm)
}

// Left reports whether h is hm's holder left owned by nothing, as a
// deletion of the HotMount with --cascade=orphan leaves it: named for it,
// holding its claim, and labelled as a holder, which only the node
// component may do. The node component deletes it as it would its own.
func Left(h *corev1.Pod, hm *v1alpha1.HotMount) bool {
	return len(h.OwnerReferences) == 0 && h.Labels[names.LabelHolder] == h.Name && holds(h, hm)
}

// holds reports whether h is named for hm and has its claim as its one
// volume.
func holds(h *corev1.Pod, hm *v1alpha1.HotMount) bool {
	v := h.Spec.Volumes
	return h.Name == names.Holder(string(hm.UID)) &&
		len(v) == 1 && v[0].PersistentVolumeClaim != nil && v[0].PersistentVolumeClaim.ClaimName == hm.Spec.Source.Claim
}

// Ready reports whether the holder runs with its volume mounted.
func Ready(h *corev1.Pod) bool {
	if h.DeletionTimestamp != nil || h.Status.Phase != corev1.PodRunning {
		return false
	}
	for _, c := range h.Status.Conditions {
		if c.Type == corev1.PodReady {
			return c.Status == corev1.ConditionTrue
		}
	}
	return false
}

// Waiting returns the holder's latest state as "REASON: MESSAGE": its
// container's waiting or ended state, else its last condition that is
// not met; empty when there is nothing to say.
func Waiting(h *corev1.Pod) string {
	for _, s := range h.Status.ContainerStatuses {
		if w := s.State.Waiting; w != nil && w.Reason != "" {
			return join(w.Reason, w.Message)
		}
		if e := s.State.Terminated; e != nil && e.Reason != "" {
			return join(e.Reason, e.Message)
		}
	}
	var last *corev1.PodCondition
	for i := range h.Status.Conditions {
		c := &h.Status.Conditions[i]
		if c.Status != corev1.ConditionTrue && c.Reason != "" && (last == nil || !c.LastTransitionTime.Before(&last.LastTransitionTime)) {
			last = c
		}
	}
	if last != nil {
		return join(last.Reason, last.Message)
	}
	return ""
}

func join(reason, message string) string {
	if message == "" {
		return reason
	}
	return reason + ": " + message
}
