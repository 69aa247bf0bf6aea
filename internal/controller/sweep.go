// SPDX-License-Identifier: Apache-2.0

package controller

import (
	"context"

	corev1 "k8s.io/api/core/v1"
	"k8s.io/apimachinery/pkg/types"
	ctrl "sigs.k8s.io/controller-runtime/pkg/client"
	"sigs.k8s.io/controller-runtime/pkg/log"
	"sigs.k8s.io/controller-runtime/pkg/reconcile"

	"vornet.dev/vornet/api/v1alpha1"
	"vornet.dev/vornet/internal/names"
)

// HolderSweeper deletes the holders this node made whose HotMount is gone.
// The garbage collector may not delete a holder (an admission policy
// refuses it), since it would delete one whose HotMount is being deleted
// in the foreground before the mount is out; the node component deletes
// each holder itself before it lets the HotMount go. This takes what that
// leaves: a HotMount whose finalizer someone removed, a holder made while
// its HotMount went.
type HolderSweeper struct {
	ctrl.Client
	API     ctrl.Reader
	Holders ctrl.Reader
}

// Reconcile deletes one holder if no HotMount holds it.
func (r *HolderSweeper) Reconcile(ctx context.Context, req reconcile.Request) (reconcile.Result, error) {
	h := &corev1.Pod{}
	if err := r.Holders.Get(ctx, req.NamespacedName, h); err != nil {
		return reconcile.Result{}, ctrl.IgnoreNotFound(err)
	}
	if h.DeletionTimestamp != nil || h.Labels[names.LabelHolder] != h.Name {
		return reconcile.Result{}, nil
	}
	// The cache first; the API server has the last word before a delete.
	for _, read := range []ctrl.Reader{r.Client, r.API} {
		list := &v1alpha1.HotMountList{}
		if err := read.List(ctx, list, ctrl.InNamespace(h.Namespace)); err != nil {
			return reconcile.Result{}, err
		}
		for i := range list.Items {
			if names.Holder(string(list.Items[i].UID)) == h.Name {
				return reconcile.Result{}, nil
			}
		}
	}
	log.FromContext(ctx).Info("deleting a holder whose HotMount is gone", "holder", h.Name, "namespace", h.Namespace)
	return reconcile.Result{}, ctrl.IgnoreNotFound(r.Delete(ctx, h, ctrl.Preconditions{UID: &h.UID}))
}

// holderOf maps a HotMount of a claim to its holder.
func holderOf(_ context.Context, obj ctrl.Object) []reconcile.Request {
	hm, ok := obj.(*v1alpha1.HotMount)
	if !ok || hm.Spec.Source.Claim == "" {
		return nil
	}
	return []reconcile.Request{{NamespacedName: types.NamespacedName{Namespace: hm.Namespace, Name: names.Holder(string(hm.UID))}}}
}
