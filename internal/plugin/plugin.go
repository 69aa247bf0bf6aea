// SPDX-License-Identifier: Apache-2.0

// Package plugin is kubectl vornet: it makes HotMounts and waits, by a
// watch, for what vornet's node component makes of them. It keeps the
// command lines, messages and exit statuses of the shell plugin it
// replaces: nothing on standard output and status 0 on success; one line
// "vornet: ..." on standard error and status 1 on failure.
package plugin

import (
	"context"
	"errors"
	"fmt"
	"io"
	"strings"
	"text/tabwriter"
	"time"

	"github.com/spf13/cobra"
	"github.com/spf13/pflag"
	corev1 "k8s.io/api/core/v1"
	apierrors "k8s.io/apimachinery/pkg/api/errors"
	"k8s.io/apimachinery/pkg/api/meta"
	metav1 "k8s.io/apimachinery/pkg/apis/meta/v1"
	"k8s.io/cli-runtime/pkg/genericclioptions"

	"vornet.dev/vornet/api/v1alpha1"
	"vornet.dev/vornet/internal/names"
	"vornet.dev/vornet/internal/podinfo"
	"vornet.dev/vornet/internal/refusal"
	"vornet.dev/vornet/internal/version"
)

// Main runs one command line and returns the exit status.
func Main(args []string, stdout, stderr io.Writer) int {
	cmd, st := newCommand(stdout)
	cmd.SetArgs(args)
	cmd.SetOut(stdout)
	cmd.SetErr(stderr)
	err := cmd.Execute()
	switch {
	case err == nil:
		return 0
	case errors.As(err, new(errUsage)):
		fmt.Fprint(stderr, Usage)
	case st.helped:
		return 0
	default:
		fmt.Fprintln(stderr, "vornet: "+refusal.OneLine(strings.TrimPrefix(err.Error(), "vornet: ")))
	}
	return 1
}

// state is what the flags set.
type state struct {
	config    *genericclioptions.ConfigFlags
	container string
	timeout   time.Duration
	verbosity int
	helped    bool
}

func newCommand(stdout io.Writer) (*cobra.Command, *state) {
	st := &state{config: genericclioptions.NewConfigFlags(true)}
	root := &cobra.Command{
		Use:                   "kubectl vornet VERB ...",
		SilenceErrors:         true,
		SilenceUsage:          true,
		DisableFlagsInUseLine: true,
		Args:                  cobra.ArbitraryArgs,
		ValidArgsFunction:     st.complete,
		RunE: func(_ *cobra.Command, words []string) error {
			if len(words) == 0 {
				return errUsage{}
			}
			r, err := parseWords(words[0], words[1:])
			if err != nil {
				return err
			}
			r.container, r.timeout = st.container, st.timeout
			if r.verb == "version" {
				fmt.Fprintf(stdout, "kubectl-vornet %s\n", version.Version)
				return nil
			}
			return st.run(r, stdout)
		},
	}
	root.SetHelpFunc(func(*cobra.Command, []string) {
		st.helped = true
		fmt.Fprint(stdout, Usage)
	})
	root.SetFlagErrorFunc(func(_ *cobra.Command, err error) error {
		if strings.Contains(err.Error(), "needs an argument") {
			return errUsage{}
		}
		return errors.New(strings.Replace(err.Error(), "unknown flag: ", "unknown flag ", 1))
	})
	f := root.Flags()
	st.config.AddFlags(f)
	f.StringVarP(&st.container, "container", "c", "", "the container (default: the only one, or the pod's default)")
	f.DurationVar(&st.timeout, "timeout", 60*time.Second, "how long a claim's holder pod may take to start")
	f.IntVarP(&st.verbosity, "v", "v", 0, "log level (accepted as kubectl accepts it)")
	f.String("vmodule", "", "accepted as kubectl accepts it")
	registerCompletions(root, st)
	// A flag after the words is still a flag; -- ends them.
	f.SetInterspersed(true)
	f.SetNormalizeFunc(pflag.CommandLine.GetNormalizeFunc())
	return root, st
}

// namespace is the namespace the command names or the kubeconfig's, and
// whether -n named it.
func (st *state) namespace() (string, bool, error) {
	return st.config.ToRawKubeConfigLoader().Namespace()
}

func (st *state) run(r *request, stdout io.Writer) error {
	c, err := newClients(st.config)
	if err != nil {
		return err
	}
	ns, explicit, err := st.namespace()
	if err != nil {
		return err
	}
	ctx := context.Background()
	if r.verb == "list" {
		return list(ctx, c, ns, explicit, r.pod, stdout)
	}
	pod, err := c.getPod(ctx, ns, r.pod)
	if err != nil {
		return podError(err, r.pod, ns, explicit)
	}
	container, err := podinfo.ResolveContainer(pod, r.container)
	if err != nil {
		return err
	}
	if r.verb == "mount" {
		return mount(ctx, c, pod, container, r)
	}
	return umount(ctx, c, pod, container, r)
}

func podError(err error, pod, ns string, explicit bool) error {
	if apierrors.IsNotFound(err) {
		if explicit {
			return fmt.Errorf("no pod %s in namespace %s", pod, ns)
		}
		return fmt.Errorf("no pod %s", pod)
	}
	return fmt.Errorf("pod %s: %s", pod, apiMessage(err))
}

// apiMessage is the server's message for an API error, as kubectl prints
// it without its "Error from server (...)".
func apiMessage(err error) string {
	var st apierrors.APIStatus
	if errors.As(err, &st) && st.Status().Message != "" {
		return st.Status().Message
	}
	return err.Error()
}

// mountedCondition returns the Mounted condition when the status speaks
// of this generation of the HotMount, else nil.
func mountedCondition(hm *v1alpha1.HotMount) *metav1.Condition {
	c := meta.FindStatusCondition(hm.Status.Conditions, v1alpha1.ConditionMounted)
	if c == nil || c.ObservedGeneration != hm.Generation {
		return nil
	}
	return c
}

func mount(ctx context.Context, c *clients, pod *corev1.Pod, container string, r *request) error {
	hm := &v1alpha1.HotMount{
		ObjectMeta: metav1.ObjectMeta{Name: names.HotMount(pod.Name, container, r.target), Namespace: pod.Namespace},
		Spec: v1alpha1.HotMountSpec{
			Pod: pod.Name, Container: container, Source: r.source, Target: r.target, ReadOnly: r.readOnly,
		},
	}
	deadline, cancel := context.WithTimeout(ctx, r.timeout)
	defer cancel()
	made, err := createOnce(deadline, c, hm)
	if err != nil {
		return err
	}
	waiting := ""
	var outcome error
	err = c.follow(deadline, made, func(now *v1alpha1.HotMount) (bool, error) {
		if now == nil {
			return true, fmt.Errorf("hotmount %s was deleted before it was mounted", made.Name)
		}
		made = now
		cond := mountedCondition(now)
		switch {
		case cond == nil:
			return false, nil
		case cond.Status == metav1.ConditionTrue:
			return true, nil
		case cond.Reason == v1alpha1.ReasonWaiting:
			waiting = cond.Message
			return false, nil
		}
		outcome = errors.New(cond.Message)
		return true, nil
	})
	if err == nil && outcome == nil {
		return nil
	}
	if outcome == nil {
		outcome = err
		if errors.Is(err, context.DeadlineExceeded) {
			outcome = timedOut(made, waiting, r.timeout)
		}
	}
	// A failed hot-add leaves nothing behind: the object goes, and the
	// node component takes out whatever it may have started.
	cleanup, stop := context.WithTimeout(ctx, 10*time.Second)
	defer stop()
	_ = c.remove(cleanup, made)
	return outcome
}

func timedOut(hm *v1alpha1.HotMount, waiting string, limit time.Duration) error {
	if hm.Spec.Source.Claim == "" {
		return fmt.Errorf("no answer from vornet's node component within %s (kubectl describe hotmount %s)", limit, hm.Name)
	}
	holder := hm.Status.Holder
	if holder == "" {
		holder = names.Holder(string(hm.UID))
	}
	msg := fmt.Sprintf("holder pod %s for claim %s did not start within %s", holder, hm.Spec.Source.Claim, limit)
	if waiting != "" {
		msg += ": " + waiting
	}
	return errors.New(msg)
}

// createOnce creates the HotMount. One of that name being deleted is
// waited for first; one that stays is a hot-add already there.
func createOnce(ctx context.Context, c *clients, hm *v1alpha1.HotMount) (*v1alpha1.HotMount, error) {
	for {
		made, err := c.create(ctx, hm)
		if err == nil {
			return made, nil
		}
		if !apierrors.IsAlreadyExists(err) {
			return nil, fmt.Errorf("creating hotmount %s: %s", hm.Name, apiMessage(err))
		}
		old, err := c.get(ctx, hm.Namespace, hm.Name)
		if apierrors.IsNotFound(err) {
			continue
		}
		if err != nil {
			return nil, fmt.Errorf("hotmount %s: %s", hm.Name, apiMessage(err))
		}
		if old.DeletionTimestamp == nil {
			return nil, fmt.Errorf("%s in container %s of pod %s is hot-added already (hotmount %s): umount it first",
				hm.Spec.Target, hm.Spec.Container, hm.Spec.Pod, hm.Name)
		}
		if err := c.follow(ctx, old, func(now *v1alpha1.HotMount) (bool, error) { return now == nil, nil }); err != nil {
			return nil, fmt.Errorf("hotmount %s is still being deleted: %w", hm.Name, err)
		}
	}
}

// find returns the HotMount of this pod, container and TARGET: by the
// name kubectl vornet gives it, else (one made with kubectl apply) by its
// fields; nil when there is none.
func find(ctx context.Context, c *clients, pod *corev1.Pod, container, target string) (*v1alpha1.HotMount, error) {
	hm, err := c.get(ctx, pod.Namespace, names.HotMount(pod.Name, container, target))
	if err == nil {
		return hm, nil
	}
	if !apierrors.IsNotFound(err) {
		return nil, fmt.Errorf("hotmount: %s", apiMessage(err))
	}
	all, err := c.list(ctx, pod.Namespace)
	if err != nil {
		return nil, fmt.Errorf("hotmounts: %s", apiMessage(err))
	}
	for i := range all.Items {
		h := &all.Items[i]
		if h.Spec.Pod == pod.Name && h.Spec.Target == target && (h.Spec.Container == container || h.Status.Container == container) {
			return h, nil
		}
	}
	return nil, nil
}

func umount(ctx context.Context, c *clients, pod *corev1.Pod, container string, r *request) error {
	hm, err := find(ctx, c, pod, container, r.target)
	if err != nil || hm == nil {
		return err
	}
	deadline, cancel := context.WithTimeout(ctx, r.timeout)
	defer cancel()
	if err := c.remove(deadline, hm); err != nil {
		return fmt.Errorf("deleting hotmount %s: %s", hm.Name, apiMessage(err))
	}
	err = c.follow(deadline, hm, func(now *v1alpha1.HotMount) (bool, error) {
		if now == nil {
			return true, nil
		}
		if cond := meta.FindStatusCondition(now.Status.Conditions, v1alpha1.ConditionMounted); cond != nil &&
			cond.Reason == v1alpha1.ReasonUnmountFailed && now.DeletionTimestamp != nil {
			return true, errors.New(cond.Message)
		}
		return false, nil
	})
	if errors.Is(err, context.DeadlineExceeded) {
		return fmt.Errorf("hotmount %s is still there after %s (kubectl describe hotmount %s)", hm.Name, r.timeout, hm.Name)
	}
	return err
}

// list prints the pod's hot mounts that are mounted, as a table.
func list(ctx context.Context, c *clients, ns string, explicit bool, pod string, stdout io.Writer) error {
	all, err := c.list(ctx, ns)
	if err != nil {
		return fmt.Errorf("hotmounts: %s", apiMessage(err))
	}
	var rows []v1alpha1.HotMount
	for _, h := range all.Items {
		if h.Spec.Pod == pod && meta.IsStatusConditionTrue(h.Status.Conditions, v1alpha1.ConditionMounted) {
			rows = append(rows, h)
		}
	}
	if len(rows) == 0 {
		if _, err := c.getPod(ctx, ns, pod); err != nil {
			return podError(err, pod, ns, explicit)
		}
	}
	writeTable(stdout, rows)
	return nil
}

func writeTable(out io.Writer, rows []v1alpha1.HotMount) {
	w := tabwriter.NewWriter(out, 0, 0, 2, ' ', 0)
	fmt.Fprintln(w, "CONTAINER\tTARGET\tSOURCE\tMODE\tHOLDER")
	for _, h := range rows {
		container := h.Status.Container
		if container == "" {
			container = h.Spec.Container
		}
		mode, holder := "rw", "-"
		if h.Spec.ReadOnly {
			mode = "ro"
		}
		if h.Status.Holder != "" {
			holder = h.Status.Holder
		}
		cells := []string{container, h.Spec.Target, sourceText(h.Spec.Source), mode, holder}
		for i := range cells {
			cells[i] = refusal.OneLine(cells[i])
		}
		fmt.Fprintln(w, strings.Join(cells, "\t"))
	}
	_ = w.Flush()
}
