// SPDX-License-Identifier: Apache-2.0

package controller

import (
	"context"
	"reflect"

	"k8s.io/apimachinery/pkg/api/meta"
	metav1 "k8s.io/apimachinery/pkg/apis/meta/v1"
	"sigs.k8s.io/controller-runtime/pkg/client"

	"vornet.dev/vornet/api/v1alpha1"
	"vornet.dev/vornet/internal/refusal"
)

// outcome is what one reconcile found: the Mounted condition and the
// status fields that go with it.
type outcome struct {
	mounted     bool
	reason      string
	message     string
	container   string
	containerID string
	holder      string
	mountID     uint64
	// mountNS is the mount namespace mountID is in.
	mountNS uint64
}

func refused(err error) outcome {
	if r := refusal.As(err); r != nil {
		return outcome{reason: r.Reason, message: r.Message}
	}
	return outcome{reason: v1alpha1.ReasonMountFailed, message: refusal.OneLine(err.Error())}
}

// condition returns the HotMount's Mounted condition, or nil.
func condition(hm *v1alpha1.HotMount) *metav1.Condition {
	return meta.FindStatusCondition(hm.Status.Conditions, v1alpha1.ConditionMounted)
}

// writeStatus records the outcome in hm's status on this node, changing
// only what the outcome says; nothing is written when nothing changes.
// The patch holds hm's resourceVersion: a status read from a cache that
// lags (an older HotMount of the same name, say) is never written onto
// the object the API server has now.
func (r *NodeReconciler) writeStatus(ctx context.Context, hm *v1alpha1.HotMount, o outcome) error {
	before := hm.DeepCopy()
	st := &hm.Status
	st.ObservedGeneration = hm.Generation
	st.Node = r.Node
	if o.container != "" {
		st.Container = o.container
	}
	if o.containerID != "" {
		st.ContainerID = o.containerID
	}
	if o.holder != "" || o.reason == v1alpha1.ReasonPodEnded {
		st.Holder = o.holder
	}
	if o.mounted || o.mountID != 0 {
		st.MountID, st.MountNamespace = int64(o.mountID), int64(o.mountNS)
	}
	status := metav1.ConditionFalse
	if o.mounted || o.reason == v1alpha1.ReasonUnmountFailed {
		status = metav1.ConditionTrue
	}
	meta.SetStatusCondition(&st.Conditions, metav1.Condition{
		Type: v1alpha1.ConditionMounted, Status: status, Reason: o.reason,
		Message: refusal.OneLine(o.message), ObservedGeneration: hm.Generation,
	})
	if reflect.DeepEqual(before.Status, hm.Status) {
		return nil
	}
	return r.Status().Patch(ctx, hm, client.MergeFromWithOptions(before, client.MergeFromWithOptimisticLock{}), client.FieldOwner("vornet"))
}
