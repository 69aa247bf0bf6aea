// SPDX-License-Identifier: Apache-2.0

package podinfo

import (
	"testing"

	corev1 "k8s.io/api/core/v1"
	metav1 "k8s.io/apimachinery/pkg/apis/meta/v1"
	"k8s.io/utils/ptr"

	"vornet.dev/vornet/internal/names"
)

// The default container comes from the pod's own containers only: its
// annotation names one exactly or nothing, whatever it holds.
func TestResolveContainer(t *testing.T) {
	pod := func(annotation string) *corev1.Pod {
		p := &corev1.Pod{
			ObjectMeta: metav1.ObjectMeta{Name: "duo"},
			Spec: corev1.PodSpec{
				Containers:          []corev1.Container{{Name: "left"}, {Name: "right"}},
				InitContainers:      []corev1.Container{{Name: "side", RestartPolicy: ptr.To(corev1.ContainerRestartPolicyAlways)}, {Name: "setup"}},
				EphemeralContainers: []corev1.EphemeralContainer{{EphemeralContainerCommon: corev1.EphemeralContainerCommon{Name: "debugger"}}},
			},
		}
		if annotation != "" {
			p.Annotations = map[string]string{names.DefaultContainerAnnotation: annotation}
		}
		return p
	}
	several := "pod duo has several containers, name one with -c: left, right"
	tests := []struct {
		name, annotation, container, want, err string
	}{
		{"named", "", "right", "right", ""},
		{"a native sidecar", "", "side", "side", ""},
		{"an ephemeral container", "", "debugger", "debugger", ""},
		{"an init container that ends is none", "", "setup", "", "pod duo has no container setup; it has: left, right, side, debugger"},
		{"none named, no default", "", "", "", several},
		{"the default", "left", "", "left", ""},
		{"a newline forges no second name", "left\nother-ns-container", "", "", several},
		{"a default the pod does not have", "kube-proxy", "", "", several},
		{"a name like a flag", "--all", "", "", several},
	}
	for _, tt := range tests {
		t.Run(tt.name, func(t *testing.T) {
			got, err := ResolveContainer(pod(tt.annotation), tt.container)
			msg := ""
			if err != nil {
				msg = err.Error()
			}
			if got != tt.want || msg != tt.err {
				t.Errorf("got %q, %q", got, msg)
			}
		})
	}
}

func TestRunning(t *testing.T) {
	now := metav1.Now()
	tests := []struct {
		pod  corev1.Pod
		want string
	}{
		{corev1.Pod{Status: corev1.PodStatus{Phase: corev1.PodRunning}}, ""},
		{corev1.Pod{Status: corev1.PodStatus{Phase: corev1.PodPending}}, "pod web in namespace ns is not running (phase Pending)"},
		{corev1.Pod{ObjectMeta: metav1.ObjectMeta{DeletionTimestamp: &now}, Status: corev1.PodStatus{Phase: corev1.PodRunning}}, "pod web in namespace ns is not running (deleted, phase Running)"},
	}
	for _, tt := range tests {
		tt.pod.Name, tt.pod.Namespace = "web", "ns"
		err := CheckRunning(&tt.pod)
		if got := ""; err != nil && err.Error() != tt.want || err == nil && tt.want != got {
			t.Errorf("got %v, want %q", err, tt.want)
		}
	}
}
