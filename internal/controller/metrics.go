// SPDX-License-Identifier: Apache-2.0

package controller

import (
	"github.com/prometheus/client_golang/prometheus"
	"sigs.k8s.io/controller-runtime/pkg/metrics"
)

// The controller's own metrics, served with controller-runtime's own
// (controller_runtime_reconcile_*, workqueue_*) on its metrics endpoint.
var (
	mountsTotal = prometheus.NewCounter(prometheus.CounterOpts{
		Name: "vornet_mounts_total", Help: "Hot mounts made, remounts included.",
	})
	remountsTotal = prometheus.NewCounter(prometheus.CounterOpts{
		Name: "vornet_remounts_total", Help: "Hot mounts made again in a container that restarted or lost them.",
	})
	unmountsTotal = prometheus.NewCounter(prometheus.CounterOpts{
		Name: "vornet_unmounts_total", Help: "Hot mounts taken out and confirmed gone.",
	})
	failuresTotal = prometheus.NewCounterVec(prometheus.CounterOpts{
		Name: "vornet_failures_total", Help: "Hot mounts refused or failed, by the Mounted condition's reason.",
	}, []string{"reason"})
	reconcileSeconds = prometheus.NewHistogram(prometheus.HistogramOpts{
		Name: "vornet_reconcile_duration_seconds", Help: "How long one reconcile of a HotMount on this node took.",
		Buckets: []float64{0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 20},
	})
)

func init() {
	metrics.Registry.MustRegister(mountsTotal, remountsTotal, unmountsTotal, failuresTotal, reconcileSeconds)
}
