// SPDX-License-Identifier: Apache-2.0

package controller

import (
	"context"
	"errors"
	"fmt"
	"path"
	"sync"
	"time"

	corev1 "k8s.io/api/core/v1"
	nodev1 "k8s.io/api/node/v1"
	apierrors "k8s.io/apimachinery/pkg/api/errors"
	metav1 "k8s.io/apimachinery/pkg/apis/meta/v1"
	"k8s.io/apimachinery/pkg/runtime"
	"k8s.io/apimachinery/pkg/runtime/schema"
	"k8s.io/apimachinery/pkg/types"
	ctrl "sigs.k8s.io/controller-runtime/pkg/client"
	"sigs.k8s.io/controller-runtime/pkg/controller/controllerutil"
	"sigs.k8s.io/controller-runtime/pkg/log"
	"sigs.k8s.io/controller-runtime/pkg/reconcile"
	"sigs.k8s.io/controller-runtime/pkg/recorder"

	"vornet.dev/vornet/api/v1alpha1"
	"vornet.dev/vornet/internal/cri"
	"vornet.dev/vornet/internal/names"
	"vornet.dev/vornet/internal/podinfo"
	"vornet.dev/vornet/internal/refusal"
	"vornet.dev/vornet/internal/runner"
)

// indexPod indexes HotMounts by the pod they name, so that a pod's change
// (a container restarted with a new ID) finds its HotMounts.
const indexPod = "spec.pod"

// NodeReconciler acts for the HotMounts of the pods on its own node, and
// for those it has acted for (status.node) once their pod is gone. It
// needs no leadership: each node has its own.
type NodeReconciler struct {
	ctrl.Client
	// API reads what is not cached here: claims, classes, the pods of a
	// claim's namespace.
	API ctrl.Reader
	// Holders reads the holder pods this node made, scheduled or not.
	Holders ctrl.Reader
	Node    string
	Image   string
	CRI     *cri.Client
	Runner  *runner.Runner
	Events  recorder.EventRecorder

	// containers holds a lock for each container ID: its mounts are made
	// and taken out one at a time, so that the new mount found after a
	// run of vornet is that run's.
	containers sync.Map
}

// lockContainer takes the container's lock and returns its release.
func (r *NodeReconciler) lockContainer(cid string) func() {
	m, _ := r.containers.LoadOrStore(cid, &sync.Mutex{})
	mu := m.(*sync.Mutex)
	mu.Lock()
	return mu.Unlock
}

// Reconcile brings one HotMount about on this node.
func (r *NodeReconciler) Reconcile(ctx context.Context, req reconcile.Request) (reconcile.Result, error) {
	start := time.Now()
	defer func() { reconcileSeconds.Observe(time.Since(start).Seconds()) }()
	hm := &v1alpha1.HotMount{}
	if err := r.Get(ctx, req.NamespacedName, hm); err != nil {
		return reconcile.Result{}, ctrl.IgnoreNotFound(err)
	}
	pod := &corev1.Pod{}
	err := r.Get(ctx, types.NamespacedName{Namespace: hm.Namespace, Name: hm.Spec.Pod}, pod)
	switch {
	case apierrors.IsNotFound(err):
		pod = nil
	case err != nil:
		return reconcile.Result{}, err
	case pod.Spec.NodeName != r.Node:
		pod = nil
	}
	if pod == nil && hm.Status.Node != r.Node {
		return reconcile.Result{}, nil
	}
	// A pod made again under the name is not the pod the HotMount went
	// with: that one is gone, and the HotMount with it.
	if pod != nil && ownerPod(hm) != "" && ownerPod(hm) != pod.UID {
		pod = nil
	}
	if hm.DeletionTimestamp != nil {
		return r.finalize(ctx, hm, pod)
	}
	if pod == nil {
		return reconcile.Result{}, r.ended(ctx, hm, nil)
	}
	if err := r.adopt(ctx, hm, pod); err != nil {
		return reconcile.Result{}, err
	}
	if podinfo.Ended(pod) && !anyRunning(pod) {
		return reconcile.Result{}, r.ended(ctx, hm, pod)
	}
	if pod.DeletionTimestamp != nil {
		// Its containers are stopping; what is mounted stays until
		// they have.
		return reconcile.Result{}, nil
	}
	o := r.bringAbout(ctx, hm, pod)
	if o == nil {
		return reconcile.Result{}, nil
	}
	return reconcile.Result{}, r.record(ctx, hm, pod, *o)
}

// ownerPod is the UID of the pod the HotMount goes with, once set.
func ownerPod(hm *v1alpha1.HotMount) types.UID {
	for _, ref := range hm.OwnerReferences {
		if ref.Kind == "Pod" && ref.APIVersion == "v1" {
			return ref.UID
		}
	}
	return ""
}

func anyRunning(pod *corev1.Pod) bool {
	for _, list := range [][]corev1.ContainerStatus{pod.Status.ContainerStatuses, pod.Status.InitContainerStatuses, pod.Status.EphemeralContainerStatuses} {
		for _, s := range list {
			if s.State.Running != nil {
				return true
			}
		}
	}
	return false
}

// adopt makes the HotMount go with its pod (an owner reference by UID,
// so the garbage collector deletes it with the pod) and holds it with
// the finalizer until its mount is gone.
func (r *NodeReconciler) adopt(ctx context.Context, hm *v1alpha1.HotMount, pod *corev1.Pod) error {
	if ownerPod(hm) != "" && controllerutil.ContainsFinalizer(hm, names.FinalizerUnmount) {
		return nil
	}
	before := hm.DeepCopy()
	controllerutil.AddFinalizer(hm, names.FinalizerUnmount)
	if ownerPod(hm) == "" {
		hm.OwnerReferences = append(hm.OwnerReferences, metav1.OwnerReference{
			APIVersion: "v1", Kind: "Pod", Name: pod.Name, UID: pod.UID,
		})
	}
	return r.Patch(ctx, hm, ctrl.MergeFromWithOptions(before, ctrl.MergeFromWithOptimisticLock{}), ctrl.FieldOwner(names.FieldManager))
}

// bringAbout mounts what is missing. It returns nil when there is
// nothing to record.
func (r *NodeReconciler) bringAbout(ctx context.Context, hm *v1alpha1.HotMount, pod *corev1.Pod) *outcome {
	if err := r.checkSandbox(ctx, pod); err != nil {
		o := refused(err)
		return &o
	}
	if err := podinfo.CheckRunning(pod); err != nil {
		o := refused(err)
		return &o
	}
	container, cid, o := resolve(hm, pod)
	if cid == "" {
		return o
	}
	// The cache may not have this node's own last write yet: what is
	// about to be done is judged on the object as the API server has it,
	// so that a mount is never made twice.
	fresh := &v1alpha1.HotMount{}
	if err := r.API.Get(ctx, types.NamespacedName{Namespace: hm.Namespace, Name: hm.Name}, fresh); err != nil || fresh.UID != hm.UID {
		return nil
	}
	*hm = *fresh
	if hm.DeletionTimestamp != nil {
		return nil
	}
	if c := pinned(hm); c != "" && c != container {
		// The cache did not have the container the status names yet.
		if container, cid, o = resolve(hm, pod); cid == "" {
			return o
		}
	}
	cond := condition(hm)
	st := hm.Status
	// Mounted in this container already, and still there.
	if cond != nil && cond.Status == metav1.ConditionTrue && st.ContainerID == cid && cond.ObservedGeneration == hm.Generation {
		if r.stillMounted(ctx, cid, uint64(st.MountNamespace), uint64(st.MountID)) {
			return nil
		}
	}
	// vornet failed in this container: it is not run again until the
	// container is a new one.
	if cond != nil && cond.Reason == v1alpha1.ReasonMountFailed && st.ContainerID == cid && cond.ObservedGeneration == hm.Generation {
		return nil
	}
	if err := r.checkConflict(ctx, hm, container); err != nil {
		o := refused(err)
		o.container = container
		return &o
	}
	made := r.mount(ctx, hm, pod, container, cid)
	made.container = container
	return &made
}

// pinned is the container the HotMount names, or the one it was resolved
// to once: a HotMount that names none is resolved to the pod's default
// container when it is first acted on, and stays there, whatever the
// default-container annotation, which the namespace user may change at
// any time, names later. A mount that followed it would leave the first
// behind, with nothing left to know of it.
func pinned(hm *v1alpha1.HotMount) string {
	if hm.Spec.Container != "" {
		return hm.Spec.Container
	}
	return hm.Status.Container
}

// resolve returns the container the HotMount is for and its running ID.
// Without an ID, the outcome to record, or nil when there is nothing to
// record.
func resolve(hm *v1alpha1.HotMount, pod *corev1.Pod) (string, string, *outcome) {
	container, err := podinfo.ResolveContainer(pod, pinned(hm))
	if err != nil {
		o := refused(err)
		return "", "", &o
	}
	cid, err := podinfo.RunningContainerID(pod, container)
	if err != nil {
		if c := condition(hm); c != nil && c.Status == metav1.ConditionTrue {
			// A container restarting: its mount went with it, and comes
			// back in the new one, which the pod's next change brings.
			return container, "", nil
		}
		o := refused(err)
		o.container = container
		return container, "", &o
	}
	return container, cid, nil
}

// checkSandbox refuses a pod whose runtime class runs its containers out
// of the node's reach (a VM, a user-space kernel): only runc-like handlers
// pass.
func (r *NodeReconciler) checkSandbox(ctx context.Context, pod *corev1.Pod) error {
	rc := pod.Spec.RuntimeClassName
	if rc == nil || *rc == "" {
		return nil
	}
	class := &nodev1.RuntimeClass{}
	if err := r.API.Get(ctx, types.NamespacedName{Name: *rc}, class); err != nil {
		return fmt.Errorf("runtime class %s of pod %s: %w", *rc, pod.Name, err)
	}
	switch class.Handler {
	case "runc", "crun":
		return nil
	}
	return refusal.New(v1alpha1.ReasonSandboxed, "pod %s runs in a sandbox (runtime class %s, handler %s): vornet cannot reach into it", pod.Name, *rc, class.Handler)
}

// checkConflict refuses a second HotMount at the same TARGET of the same
// container: the older one keeps it.
func (r *NodeReconciler) checkConflict(ctx context.Context, hm *v1alpha1.HotMount, container string) error {
	list := &v1alpha1.HotMountList{}
	if err := r.List(ctx, list, ctrl.InNamespace(hm.Namespace), ctrl.MatchingFields{indexPod: hm.Spec.Pod}); err != nil {
		return err
	}
	for i := range list.Items {
		o := &list.Items[i]
		if o.UID == hm.UID || o.DeletionTimestamp != nil || path.Clean(o.Spec.Target) != path.Clean(hm.Spec.Target) {
			continue
		}
		if o.Spec.Container != container && o.Status.Container != container {
			continue
		}
		if o.CreationTimestamp.Before(&hm.CreationTimestamp) || (o.CreationTimestamp.Equal(&hm.CreationTimestamp) && o.Name < hm.Name) {
			return refusal.New(v1alpha1.ReasonConflict, "%s in container %s of pod %s is hot-added already (hotmount %s): umount it first",
				hm.Spec.Target, container, hm.Spec.Pod, o.Name)
		}
	}
	return nil
}

// stillMounted reports whether mount id is still in container cid, in the
// mount namespace ns it was made in (0: the container's first process's,
// as recorded before namespaces were). An unknown ID (a kernel without
// statmount) counts as mounted.
func (r *NodeReconciler) stillMounted(ctx context.Context, cid string, ns, id uint64) bool {
	if id == 0 {
		return true
	}
	if ns == 0 {
		t, err := r.openTarget(ctx, cid)
		if err != nil {
			return !errors.Is(err, errGone)
		}
		defer t.close()
		if t.idError != nil {
			return true
		}
		ns = t.nsID
	}
	_, err := statMount(ns, id)
	return !errors.Is(err, errNoMount)
}

// record writes the outcome, with an Event on the HotMount and its pod
// and the metrics, when it changes what the status said.
func (r *NodeReconciler) record(ctx context.Context, hm *v1alpha1.HotMount, pod *corev1.Pod, o outcome) error {
	cond := condition(hm)
	wasMounted := cond != nil && cond.Status == metav1.ConditionTrue
	changed := cond == nil || cond.Reason != o.reason || cond.Message != o.message || hm.Status.ContainerID != o.containerID && o.containerID != ""
	if err := r.writeStatus(ctx, hm, o); err != nil {
		if !apierrors.IsConflict(err) || o.mountID == 0 && !o.mounted {
			return err
		}
		// A mount was made: it is recorded on the HotMount as it is now,
		// or, if that is another one or none, taken out again.
		if err := r.keep(ctx, hm, o); err != nil {
			return err
		}
	}
	if !changed {
		return nil
	}
	switch {
	case o.mounted && wasMounted:
		remountsTotal.Inc()
		mountsTotal.Inc()
		r.event(hm, pod, corev1.EventTypeNormal, "Remounted", "Mount", "vornet mounted %s at %s in container %s again, which is new", sourceOf(hm), hm.Spec.Target, o.container)
	case o.mounted:
		mountsTotal.Inc()
		r.event(hm, pod, corev1.EventTypeNormal, "Mounted", "Mount", "vornet mounted %s at %s in container %s%s", sourceOf(hm), hm.Spec.Target, o.container, ro(hm))
	case o.reason == v1alpha1.ReasonWaiting:
	default:
		failuresTotal.WithLabelValues(o.reason).Inc()
		r.event(hm, pod, corev1.EventTypeWarning, o.reason, "Mount", "%s", o.message)
	}
	return nil
}

// keep records a mount just made on the HotMount as the API server has it
// now, or takes the mount out when the HotMount is gone or another one
// under the same name.
func (r *NodeReconciler) keep(ctx context.Context, hm *v1alpha1.HotMount, o outcome) error {
	uid := hm.UID
	for try := 0; try < 5; try++ {
		fresh := &v1alpha1.HotMount{}
		err := r.API.Get(ctx, types.NamespacedName{Namespace: hm.Namespace, Name: hm.Name}, fresh)
		if c := condition(fresh); err == nil && fresh.UID == uid && c != nil && c.Status == metav1.ConditionTrue &&
			fresh.Status.ContainerID == o.containerID && fresh.Status.MountID != int64(o.mountID) {
			// Mounted there already: this one is one too many.
			err = apierrors.NewNotFound(schema.GroupResource{}, hm.Name)
		}
		if apierrors.IsNotFound(err) || err == nil && (fresh.UID != uid || fresh.DeletionTimestamp != nil) {
			gone := hm.DeepCopy()
			gone.Status.ContainerID, gone.Status.MountID, gone.Status.Container = o.containerID, int64(o.mountID), o.container
			gone.Status.MountNamespace = int64(o.mountNS)
			return r.unmount(ctx, gone)
		}
		if err != nil {
			return err
		}
		if err = r.writeStatus(ctx, fresh, o); !apierrors.IsConflict(err) {
			*hm = *fresh
			return err
		}
	}
	return fmt.Errorf("hotmount %s changes too fast to record its mount", hm.Name)
}

// sourceOf names the source as the HotMount does: the node path it names,
// or the claim.
func sourceOf(hm *v1alpha1.HotMount) string {
	if hm.Spec.Source.Claim != "" {
		return "claim " + hm.Spec.Source.Claim
	}
	return "node path " + hm.Spec.Source.NodePath
}

func ro(hm *v1alpha1.HotMount) string {
	if hm.Spec.ReadOnly {
		return " (read-only)"
	}
	return ""
}

// event records an Event on the HotMount and on its pod. Its text names
// nothing the HotMount does not.
func (r *NodeReconciler) event(hm *v1alpha1.HotMount, pod *corev1.Pod, kind, reason, action, format string, args ...any) {
	note := refusal.OneLine(fmt.Sprintf(format, args...))
	// A pod that is gone is no related object: an interface holding a
	// nil pointer is not nil.
	var related runtime.Object
	if pod != nil {
		related = pod
	}
	r.Events.Eventf(hm, related, kind, reason, action, "%s", note)
	if pod != nil {
		r.Events.Eventf(pod, hm, kind, reason, action, "%s (hotmount %s)", note, hm.Name)
	}
}

// ended handles a HotMount whose pod has ended or is gone: its mounts went
// with its containers, and the holder goes now.
func (r *NodeReconciler) ended(ctx context.Context, hm *v1alpha1.HotMount, pod *corev1.Pod) error {
	if err := r.deleteHolder(ctx, hm); err != nil {
		return err
	}
	msg := fmt.Sprintf("pod %s in namespace %s has ended", hm.Spec.Pod, hm.Namespace)
	if pod == nil {
		msg = fmt.Sprintf("pod %s in namespace %s is gone", hm.Spec.Pod, hm.Namespace)
	}
	if c := condition(hm); c != nil && c.Reason == v1alpha1.ReasonPodEnded {
		return nil
	}
	return r.writeStatus(ctx, hm, outcome{reason: v1alpha1.ReasonPodEnded, message: msg})
}

// finalize takes the mount out, by its identity wherever the container
// moved it, confirms it is gone, deletes the holder, and lets the
// HotMount go.
func (r *NodeReconciler) finalize(ctx context.Context, hm *v1alpha1.HotMount, pod *corev1.Pod) (reconcile.Result, error) {
	if !controllerutil.ContainsFinalizer(hm, names.FinalizerUnmount) {
		return reconcile.Result{}, nil
	}
	cond := condition(hm)
	if hm.Status.MountID != 0 || (cond != nil && cond.Status == metav1.ConditionTrue) {
		if err := r.unmount(ctx, hm); err != nil {
			log.FromContext(ctx).Info("unmount failed", "hotmount", hm.Name, "error", err.Error())
			o := refused(err)
			o.reason = v1alpha1.ReasonUnmountFailed
			if cond == nil || cond.Reason != v1alpha1.ReasonUnmountFailed || cond.Message != o.message {
				failuresTotal.WithLabelValues(o.reason).Inc()
				r.event(hm, pod, corev1.EventTypeWarning, o.reason, "Unmount", "%s", o.message)
			}
			if werr := r.writeStatus(ctx, hm, o); werr != nil {
				return reconcile.Result{}, werr
			}
			return reconcile.Result{}, err
		}
		unmountsTotal.Inc()
		r.event(hm, pod, corev1.EventTypeNormal, "Unmounted", "Unmount", "vornet unmounted %s from %s in container %s", sourceOf(hm), hm.Spec.Target, hm.Status.Container)
	}
	if err := r.deleteHolder(ctx, hm); err != nil {
		return reconcile.Result{}, err
	}
	before := hm.DeepCopy()
	controllerutil.RemoveFinalizer(hm, names.FinalizerUnmount)
	return reconcile.Result{}, ctrl.IgnoreNotFound(r.Patch(ctx, hm, ctrl.MergeFromWithOptions(before, ctrl.MergeFromWithOptimisticLock{})))
}
