// SPDX-License-Identifier: Apache-2.0

// Package controller is vornet's node component: on each node it
// reconciles the HotMounts of that node's pods, and the leader among the
// nodes answers for the HotMounts no node can act for.
package controller

import (
	"context"
	"flag"
	"fmt"
	"os"
	"time"

	corev1 "k8s.io/api/core/v1"
	"k8s.io/apimachinery/pkg/fields"
	"k8s.io/apimachinery/pkg/labels"
	"k8s.io/apimachinery/pkg/runtime"
	"k8s.io/apimachinery/pkg/types"
	clientgoscheme "k8s.io/client-go/kubernetes/scheme"
	"k8s.io/client-go/rest"
	"k8s.io/utils/ptr"
	ctrl "sigs.k8s.io/controller-runtime"
	"sigs.k8s.io/controller-runtime/pkg/builder"
	"sigs.k8s.io/controller-runtime/pkg/cache"
	"sigs.k8s.io/controller-runtime/pkg/client"
	"sigs.k8s.io/controller-runtime/pkg/controller"
	"sigs.k8s.io/controller-runtime/pkg/event"
	"sigs.k8s.io/controller-runtime/pkg/handler"
	"sigs.k8s.io/controller-runtime/pkg/healthz"
	"sigs.k8s.io/controller-runtime/pkg/log/zap"
	metricsserver "sigs.k8s.io/controller-runtime/pkg/metrics/server"
	"sigs.k8s.io/controller-runtime/pkg/predicate"
	"sigs.k8s.io/controller-runtime/pkg/reconcile"
	"sigs.k8s.io/controller-runtime/pkg/source"

	"vornet.dev/vornet/api/v1alpha1"
	"vornet.dev/vornet/internal/cri"
	"vornet.dev/vornet/internal/names"
	"vornet.dev/vornet/internal/runner"
)

// options are the controller's flags.
type options struct {
	node, podName, namespace string
	runtimeEndpoint          string
	vornet, nsenter          string
	deadline                 time.Duration
	metrics, probes          string
	leaderElect              bool
}

func parse(args []string) (*options, *zap.Options, error) {
	o := &options{}
	fs := flag.NewFlagSet("vornet-node controller", flag.ContinueOnError)
	fs.StringVar(&o.node, "node", os.Getenv("NODE_NAME"), "this node's name (the downward API's spec.nodeName)")
	fs.StringVar(&o.podName, "pod", os.Getenv("POD_NAME"), "this pod's name, whose image holder pods run")
	fs.StringVar(&o.namespace, "namespace", envOr("POD_NAMESPACE", "vornet-system"), "this pod's namespace, where the leader's Lease is")
	fs.StringVar(&o.runtimeEndpoint, "runtime-endpoint", "unix:///run/containerd/containerd.sock", "the container runtime's CRI socket, as the kubelet's")
	fs.StringVar(&o.vornet, "vornet", "/vornet", "the vornet binary")
	fs.StringVar(&o.nsenter, "nsenter", "/bin/nsenter", "the nsenter that runs it in the node's mount namespace")
	fs.DurationVar(&o.deadline, "deadline", 15*time.Second, "how long one run of vornet may take before it is killed (above vornet's own bound)")
	fs.StringVar(&o.metrics, "metrics-bind-address", ":8080", "where the Prometheus metrics are served; 0 for nowhere")
	fs.StringVar(&o.probes, "health-probe-bind-address", ":8081", "where /healthz and /readyz are served")
	fs.BoolVar(&o.leaderElect, "leader-elect", true, "take part in the election of the one that answers for HotMounts no node can act for")
	zo := &zap.Options{}
	zo.BindFlags(fs)
	if err := fs.Parse(args); err != nil {
		return nil, nil, err
	}
	if o.node == "" || o.podName == "" {
		return nil, nil, fmt.Errorf("--node and --pod (or NODE_NAME and POD_NAME) are needed")
	}
	return o, zo, nil
}

func envOr(name, def string) string {
	if v := os.Getenv(name); v != "" {
		return v
	}
	return def
}

// Main runs the controller with its command line and returns the exit
// status.
func Main(args []string) int {
	o, zo, err := parse(args)
	if err == flag.ErrHelp {
		return 0
	}
	if err != nil {
		fmt.Fprintln(os.Stderr, "vornet-node controller:", err)
		return 1
	}
	ctrl.SetLogger(zap.New(zap.UseFlagOptions(zo)))
	if err := run(o); err != nil {
		fmt.Fprintln(os.Stderr, "vornet-node controller:", err)
		return 1
	}
	return 0
}

func run(o *options) error {
	scheme := runtime.NewScheme()
	if err := clientgoscheme.AddToScheme(scheme); err != nil {
		return err
	}
	if err := v1alpha1.AddToScheme(scheme); err != nil {
		return err
	}
	cfg, err := ctrl.GetConfig()
	if err != nil {
		return err
	}
	// Pods are watched on this node only; HotMounts and policies
	// cluster-wide.
	onNode := fields.OneTermEqualSelector("spec.nodeName", o.node)
	mgr, err := ctrl.NewManager(cfg, ctrl.Options{
		Scheme:                 scheme,
		Cache:                  cache.Options{ByObject: map[client.Object]cache.ByObject{&corev1.Pod{}: {Field: onNode}}},
		Metrics:                metricsserver.Options{BindAddress: o.metrics},
		HealthProbeBindAddress: o.probes,
	})
	if err != nil {
		return err
	}
	// The holders this node made, scheduled or not yet: the pod cache
	// above sees them only once they are on the node.
	holders, err := cache.New(cfg, cache.Options{
		Scheme: scheme, Mapper: mgr.GetRESTMapper(),
		ByObject: map[client.Object]cache.ByObject{&corev1.Pod{}: {
			Label: labels.SelectorFromSet(labels.Set{names.LabelNode: o.node, names.LabelAppName: names.HolderApp}),
		}},
	})
	if err != nil {
		return err
	}
	if err := mgr.Add(unelected{holders}); err != nil {
		return err
	}
	ctx := ctrl.SetupSignalHandler()
	if err := mgr.GetFieldIndexer().IndexField(ctx, &v1alpha1.HotMount{}, indexPod, func(obj client.Object) []string {
		return []string{obj.(*v1alpha1.HotMount).Spec.Pod}
	}); err != nil {
		return err
	}
	image, err := ownImage(ctx, mgr.GetAPIReader(), o)
	if err != nil {
		return err
	}
	criClient, err := cri.Dial(o.runtimeEndpoint)
	if err != nil {
		return err
	}
	defer criClient.Close()
	run, err := runner.Open(o.nsenter, o.vornet, o.deadline)
	if err != nil {
		return err
	}
	node := &NodeReconciler{
		Client: mgr.GetClient(), API: mgr.GetAPIReader(), Holders: holders,
		Node: o.node, Image: image, CRI: criClient, Runner: run,
		Events: mgr.GetEventRecorder("vornet-node"),
	}
	byPod := handler.EnqueueRequestsFromMapFunc(func(ctx context.Context, obj client.Object) []reconcile.Request {
		return hotMountsOfPod(ctx, mgr.GetClient(), obj)
	})
	err = builder.ControllerManagedBy(mgr).Named("hotmount-node").
		For(&v1alpha1.HotMount{}).
		WatchesRawSource(source.Kind(mgr.GetCache(), client.Object(&corev1.Pod{}), byPod)).
		WatchesRawSource(source.Kind(holders, client.Object(&corev1.Pod{}),
			handler.EnqueueRequestForOwner(scheme, mgr.GetRESTMapper(), &v1alpha1.HotMount{}, handler.OnlyControllerOwner()))).
		Watches(&v1alpha1.NodePathPolicy{}, handler.EnqueueRequestsFromMapFunc(func(ctx context.Context, _ client.Object) []reconcile.Request {
			return nodePathHotMounts(ctx, mgr.GetClient())
		})).
		WithOptions(controller.Options{NeedLeaderElection: ptr.To(false), MaxConcurrentReconciles: 4}).
		Complete(node)
	if err != nil {
		return err
	}
	// Holders whose HotMount is gone, looked at as they change, as this
	// starts, and as a HotMount goes.
	err = builder.ControllerManagedBy(mgr).Named("holder-sweep").
		WatchesRawSource(source.Kind(holders, client.Object(&corev1.Pod{}), &handler.EnqueueRequestForObject{})).
		Watches(&v1alpha1.HotMount{}, handler.EnqueueRequestsFromMapFunc(holderOf), builder.WithPredicates(predicate.Funcs{
			CreateFunc: func(event.CreateEvent) bool { return false },
			UpdateFunc: func(event.UpdateEvent) bool { return false },
		})).
		WithOptions(controller.Options{NeedLeaderElection: ptr.To(false)}).
		Complete(&HolderSweeper{Client: mgr.GetClient(), API: mgr.GetAPIReader(), Holders: holders})
	if err != nil {
		return err
	}
	if o.leaderElect {
		go lead(ctx, cfg, scheme, o.namespace)
	}
	if err := mgr.AddHealthzCheck("ping", healthz.Ping); err != nil {
		return err
	}
	if err := mgr.AddReadyzCheck("ping", healthz.Ping); err != nil {
		return err
	}
	return mgr.Start(ctx)
}

// unelected runs a cache whatever the election: each node needs its own.
type unelected struct{ cache.Cache }

func (unelected) NeedLeaderElection() bool { return false }

// lead takes part in the election of the one node component that answers
// for HotMounts no node can act for, in a manager of its own: losing the
// lease ends that manager alone, and the node's own work goes on while it
// stands again.
func lead(ctx context.Context, cfg *rest.Config, scheme *runtime.Scheme, namespace string) {
	log := ctrl.Log.WithName("leader")
	for ctx.Err() == nil {
		mgr, err := ctrl.NewManager(cfg, ctrl.Options{
			Scheme:                        scheme,
			Metrics:                       metricsserver.Options{BindAddress: "0"},
			LeaderElection:                true,
			LeaderElectionID:              "vornet-node",
			LeaderElectionNamespace:       namespace,
			LeaderElectionReleaseOnCancel: true,
		})
		if err == nil {
			err = builder.ControllerManagedBy(mgr).Named("hotmount-unassigned").
				For(&v1alpha1.HotMount{}).
				Watches(&corev1.Node{}, handler.EnqueueRequestsFromMapFunc(func(ctx context.Context, obj client.Object) []reconcile.Request {
					return hotMountsOfNode(ctx, mgr.GetClient(), obj)
				}), builder.WithPredicates(predicate.Funcs{
					CreateFunc: func(event.CreateEvent) bool { return false },
					UpdateFunc: func(event.UpdateEvent) bool { return false },
				})).
				WithOptions(controller.Options{SkipNameValidation: ptr.To(true)}).
				Complete(&LeaderReconciler{Client: mgr.GetClient(), API: mgr.GetAPIReader(), Namespace: namespace})
		}
		if err == nil {
			err = mgr.Start(ctx)
		}
		if ctx.Err() == nil {
			log.Info("standing for leader again", "after", err)
			select {
			case <-ctx.Done():
			case <-time.After(2 * time.Second):
			}
		}
	}
}

// ownImage reads the image this pod runs, which holder pods run too: the
// node has it already, so they need no pull secret.
func ownImage(ctx context.Context, api client.Reader, o *options) (string, error) {
	pod := &corev1.Pod{}
	if err := api.Get(ctx, types.NamespacedName{Namespace: o.namespace, Name: o.podName}, pod); err != nil {
		return "", fmt.Errorf("this pod %s/%s: %w", o.namespace, o.podName, err)
	}
	for _, c := range pod.Spec.Containers {
		if c.Name == "vornet-node" {
			return c.Image, nil
		}
	}
	return "", fmt.Errorf("this pod %s/%s has no container vornet-node", o.namespace, o.podName)
}

// hotMountsOfPod maps a pod of this node to its HotMounts, and a holder to
// the HotMount that controls it.
func hotMountsOfPod(ctx context.Context, c client.Client, obj client.Object) []reconcile.Request {
	var out []reconcile.Request
	if ref := controllingHotMount(obj); ref != "" {
		out = append(out, reconcile.Request{NamespacedName: types.NamespacedName{Namespace: obj.GetNamespace(), Name: ref}})
	}
	list := &v1alpha1.HotMountList{}
	if err := c.List(ctx, list, client.InNamespace(obj.GetNamespace()), client.MatchingFields{indexPod: obj.GetName()}); err != nil {
		return out
	}
	for _, hm := range list.Items {
		out = append(out, reconcile.Request{NamespacedName: types.NamespacedName{Namespace: hm.Namespace, Name: hm.Name}})
	}
	return out
}

// controllingHotMount is the name of the HotMount controlling a pod, or "".
func controllingHotMount(obj client.Object) string {
	for _, ref := range obj.GetOwnerReferences() {
		if ref.Controller != nil && *ref.Controller && ref.Kind == "HotMount" && ref.APIVersion == v1alpha1.GroupVersion.String() {
			return ref.Name
		}
	}
	return ""
}

// nodePathHotMounts are the HotMounts of node paths, judged again when a
// policy changes.
func nodePathHotMounts(ctx context.Context, c client.Client) []reconcile.Request {
	list := &v1alpha1.HotMountList{}
	if err := c.List(ctx, list); err != nil {
		return nil
	}
	var out []reconcile.Request
	for _, hm := range list.Items {
		if hm.Spec.Source.NodePath != "" {
			out = append(out, reconcile.Request{NamespacedName: types.NamespacedName{Namespace: hm.Namespace, Name: hm.Name}})
		}
	}
	return out
}
