// SPDX-License-Identifier: Apache-2.0

package controller

import (
	"context"
	"errors"
	"fmt"

	"golang.org/x/sys/unix"
	corev1 "k8s.io/api/core/v1"
	storagev1 "k8s.io/api/storage/v1"
	apierrors "k8s.io/apimachinery/pkg/api/errors"
	metav1 "k8s.io/apimachinery/pkg/apis/meta/v1"
	"k8s.io/apimachinery/pkg/types"
	ctrl "sigs.k8s.io/controller-runtime/pkg/client"

	"vornet.dev/vornet/api/v1alpha1"
	"vornet.dev/vornet/internal/cri"
	"vornet.dev/vornet/internal/holder"
	"vornet.dev/vornet/internal/mountid"
	"vornet.dev/vornet/internal/names"
	"vornet.dev/vornet/internal/policy"
	"vornet.dev/vornet/internal/refusal"
	"vornet.dev/vornet/internal/runner"
)

var errNoMount = errors.New("no such mount")

// statMount asks mount namespace ns for mount id. A namespace that is
// gone has no mounts.
func statMount(ns, id uint64) (*mountid.Mount, error) {
	m, err := mountid.Stat(ns, id)
	if errors.Is(err, unix.ENOENT) {
		return nil, errNoMount
	}
	return m, err
}

// mount hot-adds hm's source into container cid of pod.
func (r *NodeReconciler) mount(ctx context.Context, hm *v1alpha1.HotMount, pod *corev1.Pod, container, cid string) outcome {
	var holderName string
	if hm.Spec.Source.Claim != "" {
		h, o := r.holderReady(ctx, hm, pod)
		if o != nil {
			return *o
		}
		holderName = h.Name
	} else {
		policies := &v1alpha1.NodePathPolicyList{}
		if err := r.List(ctx, policies); err != nil {
			return refused(err)
		}
		if err := policy.Allow(policies.Items, hm.Namespace, hm.Spec.Source.NodePath, hm.Spec.ReadOnly); err != nil {
			return refused(err)
		}
	}
	defer r.lockContainer(cid)()
	t, err := r.openTarget(ctx, cid)
	if errors.Is(err, errGone) {
		return outcome{reason: v1alpha1.ReasonContainerNotRunning, message: fmt.Sprintf("container %s of pod %s is not running", container, pod.Name)}
	}
	if err != nil {
		return outcome{reason: v1alpha1.ReasonMountFailed, message: fmt.Sprintf("container %s of pod %s: %s", container, pod.Name, err), containerID: cid}
	}
	defer t.close()
	o := r.mountInto(ctx, t, hm, holderName)
	o.containerID = cid
	o.holder = holderName
	return o
}

// sourcePath returns where the source is in the node's view: the node
// path, or the holder's volume directory found in the shim's mount table
// by the holder's UID.
func sourcePath(t *target, hm *v1alpha1.HotMount, h *corev1.Pod) (string, error) {
	if h == nil {
		return hm.Spec.Source.NodePath, nil
	}
	info, err := t.c.Shim.ReadFile("mountinfo")
	if err != nil {
		return "", err
	}
	dir := holder.VolumeDir(info, string(h.UID))
	if dir == "" {
		return "", fmt.Errorf("the volume of holder %s is not mounted on this node", h.Name)
	}
	return dir, nil
}

func (r *NodeReconciler) mountInto(ctx context.Context, t *target, hm *v1alpha1.HotMount, holderName string) outcome {
	var h *corev1.Pod
	if holderName != "" {
		h = &corev1.Pod{}
		if err := r.Holders.Get(ctx, types.NamespacedName{Namespace: hm.Namespace, Name: holderName}, h); err != nil {
			return refused(err)
		}
	}
	p, err := sourcePath(t, hm, h)
	if err != nil {
		return refused(err)
	}
	root, err := t.nodeRoot()
	if err != nil {
		return refused(err)
	}
	src, err := policy.Open(root, p)
	root.Close()
	if err != nil {
		if h != nil && refusal.As(err) == nil {
			// The kubelet's own path: say nothing of it in the
			// user's namespace beyond the holder.
			err = fmt.Errorf("the volume of holder %s: %s", h.Name, policy.Errno(errors.Unwrap(err)))
		}
		return refused(err)
	}
	defer src.Close()
	srcRoot, major, minor, err := t.sourceRoot(src, p)
	if err != nil {
		return refused(err)
	}
	var last uint64
	if t.idError == nil {
		if last, err = mountid.Last(t.nsID); err != nil {
			return refused(err)
		}
	}
	runErr := r.Runner.Mount(ctx, t.shimNs, t.c.Process.Dir(), src, hm.Spec.Target, hm.Spec.ReadOnly)
	if err := t.c.Process.Same(); err != nil {
		return outcome{reason: v1alpha1.ReasonContainerNotRunning, message: fmt.Sprintf("container %s ended while vornet ran", hm.Status.Container)}
	}
	var id uint64
	if t.idError == nil && (runErr == nil || errors.Is(runErr, runner.ErrTimedOut)) {
		id, err = t.identify(last, srcRoot, major, minor)
		if err != nil && runErr == nil {
			// Mounted, but not found by ID: removal goes by TARGET.
			id = 0
		}
	}
	var ns uint64
	if id != 0 {
		ns = t.nsID
	}
	if runErr != nil {
		o := refused(runErr)
		o.reason = v1alpha1.ReasonMountFailed
		o.mountID, o.mountNS = id, ns
		return o
	}
	return outcome{mounted: true, reason: v1alpha1.ReasonMounted, mountID: id, mountNS: ns,
		message: fmt.Sprintf("%s mounted at %s", sourceOf(hm), hm.Spec.Target)}
}

// unmount takes hm's mount out of its container and confirms it is gone
// from the mount namespace it was made in. The container's first process
// may have left that namespace while others of its processes stay there
// and see the mount: the unmount then goes through one of those. A
// container that has ended took the namespace with it, unless something
// outside keeps it, which statmount still finds.
func (r *NodeReconciler) unmount(ctx context.Context, hm *v1alpha1.HotMount) error {
	defer r.lockContainer(hm.Status.ContainerID)()
	id, ns := uint64(hm.Status.MountID), uint64(hm.Status.MountNamespace)
	t, err := r.openTarget(ctx, hm.Status.ContainerID)
	if errors.Is(err, errGone) {
		return stranded(ns, id, hm.Status.Container)
	}
	if err != nil {
		return fmt.Errorf("container %s: %w", hm.Status.Container, err)
	}
	defer t.close()
	if id == 0 || t.idError != nil {
		// No identity (a kernel without statmount): by TARGET.
		return r.Runner.Umount(ctx, t.shimNs, t.c.Process.Dir(), hm.Spec.Target)
	}
	if ns == 0 {
		// Recorded before namespaces were: the first process's.
		ns = t.nsID
	}
	p := t.c.Process
	if ns != t.nsID {
		cid, err := cri.SplitID(hm.Status.ContainerID)
		if err != nil {
			return err
		}
		if p, err = processIn(ns, cid); err != nil {
			return err
		}
		if p == nil {
			return stranded(ns, id, hm.Status.Container)
		}
		defer p.Close()
	}
	// A mount the container stacked on ours comes off first, one round
	// each; a few rounds are enough for any stack vornet takes whole.
	var point string
	for round := 0; round < 4; round++ {
		m, err := statMount(ns, id)
		if errors.Is(err, errNoMount) {
			return nil
		}
		if err != nil {
			return err
		}
		point = m.Point
		if err := r.Runner.Umount(ctx, t.shimNs, p.Dir(), point); err != nil {
			if p.Same() != nil {
				// The process ended or left meanwhile: the namespace
				// has the last word.
				return stranded(ns, id, hm.Status.Container)
			}
			return err
		}
	}
	return fmt.Errorf("the mount is still at %s in container %s", point, hm.Status.Container)
}

// stranded says whether mount id is still in mount namespace ns though no
// process of the container is there to take it out through: nil once it
// is gone, or when there is no identity to ask by.
func stranded(ns, id uint64, container string) error {
	if ns == 0 || id == 0 {
		return nil
	}
	m, err := statMount(ns, id)
	switch {
	case errors.Is(err, errNoMount) || errors.Is(err, mountid.ErrUnsupported):
		return nil
	case err != nil:
		return err
	}
	return fmt.Errorf("the mount is still at %s in the mount namespace it was made in, which no process of container %s is in any more", m.Point, container)
}

// holderReady returns the HotMount's holder once it is Ready; until then
// an outcome that says why not: the claim refused, or the holder waiting.
func (r *NodeReconciler) holderReady(ctx context.Context, hm *v1alpha1.HotMount, pod *corev1.Pod) (*corev1.Pod, *outcome) {
	name := names.Holder(string(hm.UID))
	h := &corev1.Pod{}
	err := r.Holders.Get(ctx, types.NamespacedName{Namespace: hm.Namespace, Name: name}, h)
	if apierrors.IsNotFound(err) {
		// The cache may not have it yet: the API server has the word.
		err = r.API.Get(ctx, types.NamespacedName{Namespace: hm.Namespace, Name: name}, h)
	}
	switch {
	case apierrors.IsNotFound(err):
		if err := r.checkClaim(ctx, hm, name); err != nil {
			o := refused(err)
			return nil, &o
		}
		h = holder.Pod(hm, pod, r.Node, r.Image)
		if err := r.Create(ctx, h, ctrl.FieldOwner(names.FieldManager)); err != nil && !apierrors.IsAlreadyExists(err) {
			o := refused(fmt.Errorf("creating holder pod %s: %w", name, err))
			o.reason = v1alpha1.ReasonClaimRefused
			return nil, &o
		}
		return nil, &outcome{reason: v1alpha1.ReasonWaiting, holder: name}
	case err != nil:
		o := refused(err)
		return nil, &o
	}
	if !holder.Owned(h, hm) {
		return nil, &outcome{reason: v1alpha1.ReasonClaimRefused,
			message: fmt.Sprintf("pod %s is in the way of the holder of claim %s: it is not this HotMount's", name, hm.Spec.Source.Claim)}
	}
	if h.DeletionTimestamp != nil || h.Status.Phase == corev1.PodSucceeded || h.Status.Phase == corev1.PodFailed {
		// An ended holder is replaced once it is gone.
		if h.DeletionTimestamp == nil {
			_ = r.Delete(ctx, h, ctrl.Preconditions{UID: &h.UID})
		}
		return nil, &outcome{reason: v1alpha1.ReasonWaiting, message: "the previous holder is going", holder: name}
	}
	if !holder.Ready(h) {
		if err := r.Create(ctx, holder.Budget(h, r.Node), ctrl.FieldOwner(names.FieldManager)); err != nil && !apierrors.IsAlreadyExists(err) {
			return nil, &outcome{reason: v1alpha1.ReasonWaiting, message: "disruption budget: " + err.Error(), holder: name}
		}
		return nil, &outcome{reason: v1alpha1.ReasonWaiting, message: holder.Waiting(h), holder: name}
	}
	return h, nil
}

// checkClaim refuses a claim that a holder could not hold here.
func (r *NodeReconciler) checkClaim(ctx context.Context, hm *v1alpha1.HotMount, holderName string) error {
	name := hm.Spec.Source.Claim
	claim := &corev1.PersistentVolumeClaim{}
	if err := r.API.Get(ctx, types.NamespacedName{Namespace: hm.Namespace, Name: name}, claim); err != nil {
		if apierrors.IsNotFound(err) {
			return refusal.New(v1alpha1.ReasonClaimRefused, "no claim %s in namespace %s", name, hm.Namespace)
		}
		return fmt.Errorf("claim %s: %w", name, err)
	}
	var class *storagev1.StorageClass
	if sc := claim.Spec.StorageClassName; claim.Status.Phase == corev1.ClaimPending && sc != nil && *sc != "" {
		class = &storagev1.StorageClass{}
		if err := r.API.Get(ctx, types.NamespacedName{Name: *sc}, class); err != nil {
			class = nil
		}
	}
	pods := &corev1.PodList{}
	if err := r.API.List(ctx, pods, ctrl.InNamespace(hm.Namespace)); err != nil {
		return fmt.Errorf("pods using claim %s: %w", name, err)
	}
	return holder.CheckClaim(claim, class, pods.Items, r.Node, holderName)
}

// deleteHolder deletes the HotMount's holder, if it has one. It is found
// by the name the HotMount's UID gives it, not by owner: a deletion with
// --cascade=orphan has the garbage collector strip its owner, and nobody
// else may delete it.
func (r *NodeReconciler) deleteHolder(ctx context.Context, hm *v1alpha1.HotMount) error {
	if hm.Spec.Source.Claim == "" {
		return nil
	}
	h := &corev1.Pod{}
	err := r.API.Get(ctx, types.NamespacedName{Namespace: hm.Namespace, Name: names.Holder(string(hm.UID))}, h)
	if apierrors.IsNotFound(err) {
		return nil
	}
	if err != nil {
		return err
	}
	if !(holder.Owned(h, hm) || holder.Left(h, hm)) || h.DeletionTimestamp != nil {
		return nil
	}
	err = r.Delete(ctx, h, ctrl.Preconditions{UID: &h.UID}, ctrl.PropagationPolicy(metav1.DeletePropagationBackground))
	if apierrors.IsNotFound(err) || apierrors.IsConflict(err) {
		return nil
	}
	return err
}
