// SPDX-License-Identifier: Apache-2.0

package holder

import (
	"strings"

	corev1 "k8s.io/api/core/v1"
	storagev1 "k8s.io/api/storage/v1"

	"vornet.dev/vornet/api/v1alpha1"
	"vornet.dev/vornet/internal/refusal"
)

// CheckClaim returns nil when claim can be held on node, else the refusal
// (ReasonClaimRefused): a block volume; not bound, unless its class waits
// for its first consumer (class, which may be nil); ReadWriteOnce and in
// use by a pod on another node; ReadWriteOncePod and in use by any other
// pod. pods are the claim's namespace's pods; the holder itself (by name)
// does not count as a user.
func CheckClaim(claim *corev1.PersistentVolumeClaim, class *storagev1.StorageClass, pods []corev1.Pod, node, holder string) error {
	name := claim.Name
	if claim.Spec.VolumeMode != nil && *claim.Spec.VolumeMode == corev1.PersistentVolumeBlock {
		return refusal.New(v1alpha1.ReasonClaimRefused, "claim %s is a block volume: vornet mounts filesystems only", name)
	}
	if claim.Status.Phase != corev1.ClaimBound {
		waits := claim.Status.Phase == corev1.ClaimPending && class != nil && class.VolumeBindingMode != nil &&
			*class.VolumeBindingMode == storagev1.VolumeBindingWaitForFirstConsumer
		if !waits {
			phase := string(claim.Status.Phase)
			if phase == "" {
				phase = "unknown"
			}
			return refusal.New(v1alpha1.ReasonClaimRefused, "claim %s is not bound (phase %s)", name, phase)
		}
	}
	modes := append(append([]corev1.PersistentVolumeAccessMode{}, claim.Spec.AccessModes...), claim.Status.AccessModes...)
	has := func(m corev1.PersistentVolumeAccessMode) bool {
		for _, x := range modes {
			if x == m {
				return true
			}
		}
		return false
	}
	var mode string
	switch {
	case has(corev1.ReadWriteOncePod):
		mode = string(corev1.ReadWriteOncePod)
	case has(corev1.ReadWriteMany) || has(corev1.ReadOnlyMany):
		return nil
	default:
		mode = string(corev1.ReadWriteOnce)
	}
	for i := range pods {
		p := &pods[i]
		if p.Name == holder || p.Spec.NodeName == "" || p.Status.Phase == corev1.PodSucceeded || p.Status.Phase == corev1.PodFailed {
			continue
		}
		if mode == string(corev1.ReadWriteOnce) && p.Spec.NodeName == node {
			continue
		}
		if uses(p, name) {
			return refusal.New(v1alpha1.ReasonClaimRefused, "claim %s is %s and in use by pod %s on node %s", name, mode, p.Name, p.Spec.NodeName)
		}
	}
	return nil
}

func uses(p *corev1.Pod, claim string) bool {
	for _, v := range p.Spec.Volumes {
		if v.PersistentVolumeClaim != nil && v.PersistentVolumeClaim.ClaimName == claim {
			return true
		}
	}
	return false
}

// VolumeDir finds the holder's volume directory in a mount table (the
// shim's mountinfo, the node's view), by the holder's UID wherever the
// kubelet keeps its pods: .../pods/UID/volumes/PLUGIN/NAME, or
// .../NAME/mount for CSI. The holder has that one volume. It returns ""
// when none is mounted.
func VolumeDir(mountinfo []byte, uid string) string {
	mid := "/pods/" + uid + "/volumes/"
	for _, line := range strings.Split(string(mountinfo), "\n") {
		f := strings.Fields(line)
		if len(f) < 5 {
			continue
		}
		point := Unescape(f[4])
		i := strings.Index(point, mid)
		if i < 1 || uid == "" {
			continue
		}
		rest := strings.Split(point[i+len(mid):], "/")
		if len(rest) == 2 || (len(rest) == 3 && rest[2] == "mount") {
			return point
		}
	}
	return ""
}

// Unescape undoes mountinfo's octal escapes (\040 for a space, \011,
// \012, \134).
func Unescape(s string) string {
	if !strings.Contains(s, `\`) {
		return s
	}
	var b strings.Builder
	for i := 0; i < len(s); i++ {
		if s[i] == '\\' && i+4 <= len(s) && isOctal(s[i+1:i+4]) {
			b.WriteByte((s[i+1]-'0')<<6 | (s[i+2]-'0')<<3 | (s[i+3] - '0'))
			i += 3
			continue
		}
		b.WriteByte(s[i])
	}
	return b.String()
}

func isOctal(s string) bool {
	if len(s) != 3 {
		return false
	}
	for i := 0; i < 3; i++ {
		if s[i] < '0' || s[i] > '7' {
			return false
		}
	}
	return true
}
