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
	"sigs.k8s.io/controller-runtime/pkg/reconcile"

	"vornet.dev/vornet/api/v1alpha1"
	"vornet.dev/vornet/internal/podinfo"
	"vornet.dev/vornet/internal/refusal"
)

// NodeComponentLabel selects the DaemonSet's pods.
const NodeComponentLabel = "app.kubernetes.io/name=vornet-node"

// LeaderReconciler answers for the HotMounts no node acts for: their pod
// does not exist, is not on a node yet, or is on a node where no vornet
// node component runs. Only the leader runs it, so that one answer is
// written. It never writes over a status a node has written.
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
	if hm.DeletionTimestamp != nil || hm.Status.Node != "" {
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
