// SPDX-License-Identifier: Apache-2.0

package controller

import (
	"context"
	"fmt"

	corev1 "k8s.io/api/core/v1"
	apierrors "k8s.io/apimachinery/pkg/api/errors"
	"k8s.io/apimachinery/pkg/api/meta"
	metav1 "k8s.io/apimachinery/pkg/apis/meta/v1"
	"k8s.io/apimachinery/pkg/labels"
	"k8s.io/apimachinery/pkg/types"
	ctrl "sigs.k8s.io/controller-runtime/pkg/client"
	"sigs.k8s.io/controller-runtime/pkg/controller/controllerutil"
	"sigs.k8s.io/controller-runtime/pkg/reconcile"

	"vornet.dev/vornet/api/v1alpha1"
	"vornet.dev/vornet/internal/names"
	"vornet.dev/vornet/internal/podinfo"
	"vornet.dev/vornet/internal/refusal"
)

// NodeComponentLabel selects the DaemonSet's pods.
const NodeComponentLabel = "app.kubernetes.io/name=vornet-node"

// LeaderReconciler answers for the HotMounts no node acts for: their pod
// does not exist, is not on a node yet, or is on a node where no vornet
// node component runs. Only the leader runs it, so that one answer is
// written. It never writes over a status a node has written. It also lets
// a HotMount go whose node has been removed from the cluster: nobody is
// left there to take its mount out, and no container is left to hold it.
type LeaderReconciler struct {
	ctrl.Client
	API       ctrl.Reader
	Namespace string
}

// Reconcile answers for one HotMount.
func (r *LeaderReconciler) Reconcile(ctx context.Context, req reconcile.Request) (reconcile.Result, error) {
	hm := &v1alpha1.HotMount{}
	if err := r.Get(ctx, req.NamespacedName, hm); err != nil {
		return reconcile.Result{}, ctrl.IgnoreNotFound(err)
	}
	if hm.DeletionTimestamp != nil {
		return reconcile.Result{}, r.release(ctx, hm)
	}
	if hm.Status.Node != "" {
		return reconcile.Result{}, nil
	}
	err := r.judge(ctx, hm)
	ref := refusal.As(err)
	if ref == nil {
		return reconcile.Result{}, err
	}
	if c := meta.FindStatusCondition(hm.Status.Conditions, v1alpha1.ConditionMounted); c != nil &&
		c.Reason == ref.Reason && c.Message == ref.Message && c.ObservedGeneration == hm.Generation {
		return reconcile.Result{}, nil
	}
	hm.Status.ObservedGeneration = hm.Generation
	meta.SetStatusCondition(&hm.Status.Conditions, metav1.Condition{
		Type: v1alpha1.ConditionMounted, Status: metav1.ConditionFalse, Reason: ref.Reason,
		Message: ref.Message, ObservedGeneration: hm.Generation,
	})
	// An update, not a patch: a node that took the HotMount meanwhile
	// wins, and this is asked again.
	err = r.Status().Update(ctx, hm)
	if apierrors.IsConflict(err) {
		return reconcile.Result{Requeue: true}, nil
	}
	return reconcile.Result{}, err
}

// release drops the finalizer of a HotMount being deleted once the node
// that mounted it no longer exists, as after a node was scaled away: its
// pods went with it, and a finalizer left would keep the HotMount, and its
// namespace, from ever going.
func (r *LeaderReconciler) release(ctx context.Context, hm *v1alpha1.HotMount) error {
	if hm.Status.Node == "" || !controllerutil.ContainsFinalizer(hm, names.FinalizerUnmount) {
		return nil
	}
	err := r.API.Get(ctx, types.NamespacedName{Name: hm.Status.Node}, &corev1.Node{})
	if !apierrors.IsNotFound(err) {
		return err
	}
	before := hm.DeepCopy()
	controllerutil.RemoveFinalizer(hm, names.FinalizerUnmount)
	return ctrl.IgnoreNotFound(r.Patch(ctx, hm, ctrl.MergeFromWithOptions(before, ctrl.MergeFromWithOptimisticLock{})))
}

// hotMountsOfNode maps a node that is gone to the HotMounts it mounted.
func hotMountsOfNode(ctx context.Context, c ctrl.Client, obj ctrl.Object) []reconcile.Request {
	list := &v1alpha1.HotMountList{}
	if err := c.List(ctx, list); err != nil {
		return nil
	}
	var out []reconcile.Request
	for _, hm := range list.Items {
		if hm.Status.Node == obj.GetName() && hm.DeletionTimestamp != nil {
			out = append(out, reconcile.Request{NamespacedName: types.NamespacedName{Namespace: hm.Namespace, Name: hm.Name}})
		}
	}
	return out
}

// judge returns the refusal for a HotMount whose pod no node component
// can act for, or nil when one can.
func (r *LeaderReconciler) judge(ctx context.Context, hm *v1alpha1.HotMount) error {
	pod := &corev1.Pod{}
	err := r.API.Get(ctx, types.NamespacedName{Namespace: hm.Namespace, Name: hm.Spec.Pod}, pod)
	if apierrors.IsNotFound(err) {
		return refusal.New(v1alpha1.ReasonPodNotFound, "no pod %s in namespace %s", hm.Spec.Pod, hm.Namespace)
	}
	if err != nil {
		return err
	}
	if pod.Spec.NodeName == "" {
		return podinfo.CheckRunning(pod)
	}
	nodes := &corev1.PodList{}
	sel, err := labels.Parse(NodeComponentLabel)
	if err != nil {
		return err
	}
	if err := r.API.List(ctx, nodes, ctrl.InNamespace(r.Namespace), ctrl.MatchingLabelsSelector{Selector: sel}); err != nil {
		return fmt.Errorf("node components: %w", err)
	}
	for _, p := range nodes.Items {
		if p.Spec.NodeName == pod.Spec.NodeName && p.Status.Phase == corev1.PodRunning && p.DeletionTimestamp == nil {
			return nil
		}
	}
	return refusal.New(v1alpha1.ReasonNoNodeComponent, "no vornet-node pod running on node %s (kubectl apply -k deploy/)", pod.Spec.NodeName)
}
