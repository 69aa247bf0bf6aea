// SPDX-License-Identifier: Apache-2.0

package plugin

import (
	"context"
	"fmt"
	"time"

	corev1 "k8s.io/api/core/v1"
	apierrors "k8s.io/apimachinery/pkg/api/errors"
	metav1 "k8s.io/apimachinery/pkg/apis/meta/v1"
	"k8s.io/apimachinery/pkg/fields"
	"k8s.io/apimachinery/pkg/runtime"
	"k8s.io/apimachinery/pkg/runtime/serializer"
	"k8s.io/apimachinery/pkg/watch"
	"k8s.io/cli-runtime/pkg/genericclioptions"
	"k8s.io/client-go/kubernetes"
	"k8s.io/client-go/rest"

	"vornet.dev/vornet/api/v1alpha1"
)

// clients holds what one run talks to: the core API for pods and claims,
// and a REST client for HotMounts. Neither asks the server's discovery, so
// a run costs only the requests it makes.
type clients struct {
	core kubernetes.Interface
	hm   rest.Interface
}

var scheme = runtime.NewScheme()

func init() {
	if err := v1alpha1.AddToScheme(scheme); err != nil {
		panic(err)
	}
}

func newClients(flags *genericclioptions.ConfigFlags) (*clients, error) {
	cfg, err := flags.ToRESTConfig()
	if err != nil {
		return nil, err
	}
	cfg = rest.CopyConfig(cfg)
	cfg.UserAgent = "kubectl-vornet"
	core, err := kubernetes.NewForConfig(cfg)
	if err != nil {
		return nil, err
	}
	hc := rest.CopyConfig(cfg)
	hc.GroupVersion = &v1alpha1.GroupVersion
	hc.APIPath = "/apis"
	hc.NegotiatedSerializer = serializer.NewCodecFactory(scheme).WithoutConversion()
	hm, err := rest.RESTClientFor(hc)
	if err != nil {
		return nil, err
	}
	return &clients{core: core, hm: hm}, nil
}

func (c *clients) getPod(ctx context.Context, ns, name string) (*corev1.Pod, error) {
	return c.core.CoreV1().Pods(ns).Get(ctx, name, metav1.GetOptions{})
}

func (c *clients) create(ctx context.Context, hm *v1alpha1.HotMount) (*v1alpha1.HotMount, error) {
	out := &v1alpha1.HotMount{}
	err := c.hm.Post().Namespace(hm.Namespace).Resource("hotmounts").
		VersionedParams(&metav1.CreateOptions{FieldManager: "kubectl-vornet"}, metav1.ParameterCodec).
		Body(hm).Do(ctx).Into(out)
	return out, err
}

func (c *clients) get(ctx context.Context, ns, name string) (*v1alpha1.HotMount, error) {
	out := &v1alpha1.HotMount{}
	err := c.hm.Get().Namespace(ns).Resource("hotmounts").Name(name).Do(ctx).Into(out)
	return out, err
}

func (c *clients) list(ctx context.Context, ns string) (*v1alpha1.HotMountList, error) {
	out := &v1alpha1.HotMountList{}
	err := c.hm.Get().Namespace(ns).Resource("hotmounts").Do(ctx).Into(out)
	return out, err
}

// remove deletes the HotMount with this UID (not one made again under its
// name meanwhile); one already gone is no error.
func (c *clients) remove(ctx context.Context, hm *v1alpha1.HotMount) error {
	uid := hm.UID
	err := c.hm.Delete().Namespace(hm.Namespace).Resource("hotmounts").Name(hm.Name).
		Body(&metav1.DeleteOptions{Preconditions: &metav1.Preconditions{UID: &uid}}).Do(ctx).Error()
	if apierrors.IsNotFound(err) || apierrors.IsConflict(err) {
		return nil
	}
	return err
}

// watchOne watches the HotMount by name from resourceVersion on.
func (c *clients) watchOne(ctx context.Context, ns, name, resourceVersion string) (watch.Interface, error) {
	opts := &metav1.ListOptions{
		FieldSelector:   fields.OneTermEqualSelector("metadata.name", name).String(),
		ResourceVersion: resourceVersion,
		Watch:           true,
	}
	return c.hm.Get().Namespace(ns).Resource("hotmounts").
		VersionedParams(opts, metav1.ParameterCodec).Watch(ctx)
}

// follow calls judge with the HotMount as it is now (hm, at its
// resourceVersion) and on every change after, until judge says done, the
// HotMount is deleted (judge gets nil), or ctx ends. A watch the server
// closes is opened again where it ended.
func (c *clients) follow(ctx context.Context, hm *v1alpha1.HotMount, judge func(*v1alpha1.HotMount) (bool, error)) error {
	if done, err := judge(hm); done || err != nil {
		return err
	}
	rv := hm.ResourceVersion
	for {
		w, err := c.watchOne(ctx, hm.Namespace, hm.Name, rv)
		if err != nil {
			if ctx.Err() != nil {
				return ctx.Err()
			}
			return fmt.Errorf("watching hotmount %s: %w", hm.Name, err)
		}
		done, err := c.drain(ctx, w, &rv, judge)
		w.Stop()
		if done || err != nil {
			return err
		}
		if ctx.Err() != nil {
			return ctx.Err()
		}
		// The server ended the watch, or it expired: read the object
		// again and go on from there.
		now, err := c.get(ctx, hm.Namespace, hm.Name)
		switch {
		case apierrors.IsNotFound(err):
			_, err = judge(nil)
			return err
		case err != nil:
			time.Sleep(100 * time.Millisecond)
			continue
		}
		if done, err := judge(now); done || err != nil {
			return err
		}
		rv = now.ResourceVersion
	}
}

func (c *clients) drain(ctx context.Context, w watch.Interface, rv *string, judge func(*v1alpha1.HotMount) (bool, error)) (bool, error) {
	for {
		select {
		case <-ctx.Done():
			return false, ctx.Err()
		case ev, ok := <-w.ResultChan():
			if !ok {
				return false, nil
			}
			switch ev.Type {
			case watch.Error:
				return false, nil
			case watch.Deleted:
				_, err := judge(nil)
				return true, err
			case watch.Added, watch.Modified:
				hm, ok := ev.Object.(*v1alpha1.HotMount)
				if !ok {
					continue
				}
				*rv = hm.ResourceVersion
				if done, err := judge(hm); done || err != nil {
					return done, err
				}
			}
		}
	}
}
