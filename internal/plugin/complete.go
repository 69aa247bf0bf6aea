// SPDX-License-Identifier: Apache-2.0

package plugin

import (
	"context"
	"sort"
	"strings"
	"time"

	"github.com/spf13/cobra"
	metav1 "k8s.io/apimachinery/pkg/apis/meta/v1"

	"vornet.dev/vornet/internal/podinfo"
)

// Completion, as kubectl 1.26 and later asks for it through
// kubectl_complete-vornet (cobra's __complete): the verbs, the pods of the
// namespace, the containers of the pod named (-c), namespaces (-n),
// kubeconfig contexts, clusters and users, and pvc:CLAIM for a SOURCE. A
// node path cannot be seen from here, so none is offered. Each query is
// bounded by --request-timeout, 5s unless given.

const noFiles = cobra.ShellCompDirectiveNoFileComp

var verbs = []string{"mount", "umount", "list", "version"}

func registerCompletions(root *cobra.Command, st *state) {
	_ = root.RegisterFlagCompletionFunc("namespace", func(_ *cobra.Command, _ []string, toComplete string) ([]string, cobra.ShellCompDirective) {
		return filter(st.query(func(ctx context.Context, c *clients, _ string) []string {
			l, err := c.core.CoreV1().Namespaces().List(ctx, metav1.ListOptions{})
			if err != nil {
				return nil
			}
			var out []string
			for _, n := range l.Items {
				out = append(out, n.Name)
			}
			return out
		}), toComplete), noFiles
	})
	_ = root.RegisterFlagCompletionFunc("container", func(_ *cobra.Command, words []string, toComplete string) ([]string, cobra.ShellCompDirective) {
		if len(words) < 2 {
			return nil, noFiles
		}
		return filter(st.query(func(ctx context.Context, c *clients, ns string) []string {
			p, err := c.getPod(ctx, ns, words[1])
			if err != nil {
				return nil
			}
			return podinfo.Nameable(p)
		}), toComplete), noFiles
	})
	kubeconfig := func(kind int) func(*cobra.Command, []string, string) ([]string, cobra.ShellCompDirective) {
		return func(_ *cobra.Command, _ []string, toComplete string) ([]string, cobra.ShellCompDirective) {
			raw, err := st.config.ToRawKubeConfigLoader().RawConfig()
			if err != nil {
				return nil, noFiles
			}
			var out []string
			for _, set := range []map[string]bool{keys(raw.Contexts), keys(raw.Clusters), keys(raw.AuthInfos)}[kind : kind+1] {
				for k := range set {
					out = append(out, k)
				}
			}
			sort.Strings(out)
			return filter(out, toComplete), noFiles
		}
	}
	_ = root.RegisterFlagCompletionFunc("context", kubeconfig(0))
	_ = root.RegisterFlagCompletionFunc("cluster", kubeconfig(1))
	_ = root.RegisterFlagCompletionFunc("user", kubeconfig(2))
}

func keys[V any](m map[string]V) map[string]bool {
	out := map[string]bool{}
	for k := range m {
		out[k] = true
	}
	return out
}

// complete offers the words: a verb, a pod, then pvc:CLAIM for SOURCE.
func (st *state) complete(_ *cobra.Command, words []string, toComplete string) ([]string, cobra.ShellCompDirective) {
	switch {
	case len(words) == 0:
		return filter(verbs, toComplete), noFiles
	case len(words) == 1 && words[0] != "version":
		return filter(st.query(func(ctx context.Context, c *clients, ns string) []string {
			l, err := c.core.CoreV1().Pods(ns).List(ctx, metav1.ListOptions{})
			if err != nil {
				return nil
			}
			var out []string
			for _, p := range l.Items {
				out = append(out, p.Name)
			}
			return out
		}), toComplete), noFiles
	case len(words) == 2 && words[0] == "mount":
		return filter(st.query(func(ctx context.Context, c *clients, ns string) []string {
			l, err := c.core.CoreV1().PersistentVolumeClaims(ns).List(ctx, metav1.ListOptions{})
			if err != nil {
				return nil
			}
			var out []string
			for _, p := range l.Items {
				out = append(out, "pvc:"+p.Name)
			}
			return out
		}), toComplete), noFiles
	case len(words) == 4 && words[0] == "mount":
		return []string{"ro"}, noFiles
	}
	return nil, noFiles
}

// query runs one question against the cluster, bounded in time.
func (st *state) query(ask func(context.Context, *clients, string) []string) []string {
	if st.config.Timeout == nil || *st.config.Timeout == "" || *st.config.Timeout == "0" {
		five := "5s"
		st.config.Timeout = &five
	}
	c, err := newClients(st.config)
	if err != nil {
		return nil
	}
	ns, _, err := st.namespace()
	if err != nil {
		return nil
	}
	ctx, cancel := context.WithTimeout(context.Background(), 10*time.Second)
	defer cancel()
	out := ask(ctx, c, ns)
	sort.Strings(out)
	return out
}

func filter(list []string, prefix string) []string {
	var out []string
	for _, s := range list {
		if strings.HasPrefix(s, prefix) {
			out = append(out, s)
		}
	}
	return out
}
