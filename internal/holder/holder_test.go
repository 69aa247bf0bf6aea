// SPDX-License-Identifier: Apache-2.0

package holder

import (
	"testing"

	corev1 "k8s.io/api/core/v1"
	storagev1 "k8s.io/api/storage/v1"
	metav1 "k8s.io/apimachinery/pkg/apis/meta/v1"

	"vornet.dev/vornet/api/v1alpha1"
	"vornet.dev/vornet/internal/names"
)

func hotMount() *v1alpha1.HotMount {
	return &v1alpha1.HotMount{
		ObjectMeta: metav1.ObjectMeta{Name: "web-abc", Namespace: "team", UID: "11111111-2222-3333-4444-555555555555"},
		Spec:       v1alpha1.HotMountSpec{Pod: "web", Source: v1alpha1.HotMountSource{Claim: "data"}, Target: "/data", ReadOnly: true},
	}
}

// The holder's shape is what the admission policy lets the controller
// create, and what the restricted Pod Security profile admits.
func TestPod(t *testing.T) {
	hm := hotMount()
	pod := &corev1.Pod{Spec: corev1.PodSpec{PriorityClassName: "high", NodeName: "n1"}}
	h := Pod(hm, pod, "n1", "reg/vornet@sha256:00")
	c := h.Spec.Containers[0]
	sc, psc := c.SecurityContext, h.Spec.SecurityContext
	checks := []struct {
		what string
		ok   bool
	}{
		{"named from the HotMount's UID", h.Name == names.Holder(string(hm.UID)) && h.Namespace == "team"},
		{"controlled by the HotMount", metav1.GetControllerOf(h) != nil && metav1.GetControllerOf(h).UID == hm.UID},
		{"the pod's priority", h.Spec.PriorityClassName == "high"},
		{"placed by the scheduler, not by nodeName", h.Spec.NodeName == "" &&
			h.Spec.Affinity.NodeAffinity.RequiredDuringSchedulingIgnoredDuringExecution.NodeSelectorTerms[0].MatchFields[0].Values[0] == "n1"},
		{"the hold command, the node image", len(h.Spec.Containers) == 1 && c.Command[0] == "/vornet-node" && c.Command[1] == "hold" && c.Image == "reg/vornet@sha256:00" && c.ImagePullPolicy == corev1.PullIfNotPresent},
		{"non-root 65534 with RuntimeDefault seccomp", *psc.RunAsNonRoot && *psc.RunAsUser == 65534 && psc.SeccompProfile.Type == corev1.SeccompProfileTypeRuntimeDefault},
		{"no escalation, no capability, read-only root", !*sc.AllowPrivilegeEscalation && !*sc.Privileged && *sc.ReadOnlyRootFilesystem && len(sc.Capabilities.Drop) == 1 && sc.Capabilities.Drop[0] == "ALL" && len(sc.Capabilities.Add) == 0},
		{"no token", !*h.Spec.AutomountServiceAccountToken},
		{"restarted whatever ends it", h.Spec.RestartPolicy == corev1.RestartPolicyAlways},
		{"only the claim, read-only as asked", len(h.Spec.Volumes) == 1 && h.Spec.Volumes[0].PersistentVolumeClaim.ClaimName == "data" && h.Spec.Volumes[0].PersistentVolumeClaim.ReadOnly && c.VolumeMounts[0].ReadOnly},
		{"no host namespaces", !h.Spec.HostPID && !h.Spec.HostNetwork && !h.Spec.HostIPC},
		{"Owned by it", Owned(h, hm)},
	}
	for _, c := range checks {
		if !c.ok {
			t.Errorf("holder: %s", c.what)
		}
	}
	h.UID = "holder-uid"
	b := Budget(h, "n1")
	if b.Spec.MinAvailable.IntValue() != 1 || b.Spec.Selector.MatchLabels[names.LabelHolder] != h.Name || b.OwnerReferences[0].UID != "holder-uid" {
		t.Errorf("budget %+v", b)
	}
}

// A look-alike is no holder: another name, another owner, another claim.
// One orphaned by a deletion is still the HotMount's to delete, but no
// longer its to mount.
func TestOwned(t *testing.T) {
	hm := hotMount()
	real := Pod(hm, &corev1.Pod{}, "n1", "img")
	orphan := func(p *corev1.Pod) { p.OwnerReferences = nil }
	tests := []struct {
		name        string
		change      func(*corev1.Pod)
		owned, left bool
	}{
		{"the holder", func(*corev1.Pod) {}, true, false},
		{"the holder, orphaned", orphan, false, true},
		{"another owner", func(p *corev1.Pod) { p.OwnerReferences[0].UID = "other" }, false, false},
		{"not a controller reference", func(p *corev1.Pod) { p.OwnerReferences[0].Controller = nil }, false, false},
		{"another claim", func(p *corev1.Pod) { p.Spec.Volumes[0].PersistentVolumeClaim.ClaimName = "secret" }, false, false},
		{"a second volume", func(p *corev1.Pod) { p.Spec.Volumes = append(p.Spec.Volumes, corev1.Volume{Name: "x"}) }, false, false},
		{"another name", func(p *corev1.Pod) { p.Name = "vornet-holder-0" }, false, false},
		{"orphaned, unlabelled", func(p *corev1.Pod) { orphan(p); delete(p.Labels, names.LabelHolder) }, false, false},
		{"orphaned, another name", func(p *corev1.Pod) { orphan(p); p.Name = "vornet-holder-0"; p.Labels[names.LabelHolder] = p.Name }, false, false},
	}
	for _, tt := range tests {
		p := real.DeepCopy()
		tt.change(p)
		if Owned(p, hm) != tt.owned || Left(p, hm) != tt.left {
			t.Errorf("%s: Owned %v, Left %v; want %v, %v", tt.name, Owned(p, hm), Left(p, hm), tt.owned, tt.left)
		}
	}
}

func TestCheckClaim(t *testing.T) {
	block, wait := corev1.PersistentVolumeBlock, storagev1.VolumeBindingWaitForFirstConsumer
	claim := func(phase corev1.PersistentVolumeClaimPhase, modes ...corev1.PersistentVolumeAccessMode) *corev1.PersistentVolumeClaim {
		return &corev1.PersistentVolumeClaim{ObjectMeta: metav1.ObjectMeta{Name: "data"},
			Spec: corev1.PersistentVolumeClaimSpec{AccessModes: modes}, Status: corev1.PersistentVolumeClaimStatus{Phase: phase}}
	}
	user := func(name, node string, phase corev1.PodPhase) corev1.Pod {
		return corev1.Pod{ObjectMeta: metav1.ObjectMeta{Name: name}, Spec: corev1.PodSpec{NodeName: node,
			Volumes: []corev1.Volume{{VolumeSource: corev1.VolumeSource{PersistentVolumeClaim: &corev1.PersistentVolumeClaimVolumeSource{ClaimName: "data"}}}}},
			Status: corev1.PodStatus{Phase: phase}}
	}
	blocky := claim(corev1.ClaimBound, corev1.ReadWriteOnce)
	blocky.Spec.VolumeMode = &block
	waiting := &storagev1.StorageClass{VolumeBindingMode: &wait}
	rwo, rwop := corev1.ReadWriteOnce, corev1.ReadWriteOncePod
	tests := []struct {
		name  string
		claim *corev1.PersistentVolumeClaim
		class *storagev1.StorageClass
		pods  []corev1.Pod
		want  string
	}{
		{"bound, unused", claim(corev1.ClaimBound, rwo), nil, nil, ""},
		{"a block volume", blocky, nil, nil, "claim data is a block volume: vornet mounts filesystems only"},
		{"pending", claim(corev1.ClaimPending, rwo), nil, nil, "claim data is not bound (phase Pending)"},
		{"pending for its first consumer", claim(corev1.ClaimPending, rwo), waiting, nil, ""},
		{"RWO used on this node", claim(corev1.ClaimBound, rwo), nil, []corev1.Pod{user("a", "n1", corev1.PodRunning)}, ""},
		{"RWO used on another node", claim(corev1.ClaimBound, rwo), nil, []corev1.Pod{user("a", "n2", corev1.PodRunning)}, "claim data is ReadWriteOnce and in use by pod a on node n2"},
		{"RWO used by a pod that ended", claim(corev1.ClaimBound, rwo), nil, []corev1.Pod{user("a", "n2", corev1.PodSucceeded)}, ""},
		{"RWX used anywhere", claim(corev1.ClaimBound, corev1.ReadWriteMany), nil, []corev1.Pod{user("a", "n2", corev1.PodRunning)}, ""},
		{"RWOP used on this node", claim(corev1.ClaimBound, rwop), nil, []corev1.Pod{user("a", "n1", corev1.PodRunning)}, "claim data is ReadWriteOncePod and in use by pod a on node n1"},
		{"RWOP used by its own holder", claim(corev1.ClaimBound, rwop), nil, []corev1.Pod{user("h", "n1", corev1.PodRunning)}, ""},
	}
	for _, tt := range tests {
		t.Run(tt.name, func(t *testing.T) {
			err := CheckClaim(tt.claim, tt.class, tt.pods, "n1", "h")
			got := ""
			if err != nil {
				got = err.Error()
			}
			if got != tt.want {
				t.Errorf("got %q, want %q", got, tt.want)
			}
		})
	}
}

func TestVolumeDir(t *testing.T) {
	uid := "aaaa-bbbb"
	info := "" +
		"30 25 0:50 / /var/lib/kubelet/pods/aaaa-bbbb/volumes/kubernetes.io~projected/kube-api-access rw - tmpfs tmpfs rw\n" +
		"31 25 8:1 /pv /var/lib/kubelet/pods/aaaa-bbbb/volumes/kubernetes.io~local-volume/pv\\0401 rw - ext4 /dev/sda1 rw\n" +
		"32 25 8:1 / /var/lib/kubelet/pods/aaaa-bbbb/volumes/kubernetes.io~csi/pv2/mount/sub rw - ext4 /dev/sda1 rw\n"
	if got := VolumeDir([]byte(info), uid); got != "/var/lib/kubelet/pods/aaaa-bbbb/volumes/kubernetes.io~projected/kube-api-access" {
		t.Errorf("first volume: %q", got)
	}
	csi := "40 25 8:1 / /k/pods/aaaa-bbbb/volumes/kubernetes.io~csi/pv2/mount rw - ext4 /dev/sda1 rw\n"
	if got := VolumeDir([]byte(csi), uid); got != "/k/pods/aaaa-bbbb/volumes/kubernetes.io~csi/pv2/mount" {
		t.Errorf("csi: %q", got)
	}
	if got := VolumeDir([]byte(info), "other"); got != "" {
		t.Errorf("another UID: %q", got)
	}
	if got := Unescape(`/a\040b\134c\012`); got != "/a b\\c\n" {
		t.Errorf("unescape: %q", got)
	}
}

func TestWaiting(t *testing.T) {
	early, late := metav1.Unix(1, 0), metav1.Unix(2, 0)
	pending := &corev1.Pod{Status: corev1.PodStatus{Conditions: []corev1.PodCondition{
		{Type: corev1.PodScheduled, Status: corev1.ConditionFalse, Reason: "Unschedulable", Message: "0/2 nodes are available", LastTransitionTime: late},
		{Type: corev1.PodReady, Status: corev1.ConditionFalse, Reason: "ContainersNotReady", LastTransitionTime: early},
	}}}
	if got := Waiting(pending); got != "Unschedulable: 0/2 nodes are available" {
		t.Errorf("pending: %q", got)
	}
	creating := &corev1.Pod{Status: corev1.PodStatus{ContainerStatuses: []corev1.ContainerStatus{{
		State: corev1.ContainerState{Waiting: &corev1.ContainerStateWaiting{Reason: "ContainerCreating"}}}}}}
	if got := Waiting(creating); got != "ContainerCreating" {
		t.Errorf("creating: %q", got)
	}
	if Ready(&corev1.Pod{Status: corev1.PodStatus{Phase: corev1.PodRunning}}) || !Ready(&corev1.Pod{Status: corev1.PodStatus{Phase: corev1.PodRunning,
		Conditions: []corev1.PodCondition{{Type: corev1.PodReady, Status: corev1.ConditionTrue}}}}) {
		t.Error("Ready")
	}
}
