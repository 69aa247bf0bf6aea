// SPDX-License-Identifier: Apache-2.0

// Package runner runs vornet for the node component: in its own process,
// in the mount namespace of the container's shim (the node's view, where
// the kubelet's volumes are), bounded by a deadline after which it is
// killed, and with every path it is given already held by descriptor:
//
//	nsenter --mount=/proc/self/fd/3 -- /proc/self/fd/4 mount self/fd/5 /proc/self/fd/6 TARGET [ro]
//	nsenter --mount=/proc/self/fd/3 -- /proc/self/fd/4 umount self/fd/5 TARGET
//
// fd 3 is the shim's ns/mnt, fd 4 the vornet binary (O_PATH), fd 5 the
// container process's /proc directory (vornet forms /proc/self/fd/5/ns/mnt
// and /proc/self/fd/5/root from the PID text, so it reaches exactly the
// process that was checked), fd 6 SOURCE, opened O_PATH in the node's
// view. Nothing is looked up by name again once checked.
package runner

import (
	"bytes"
	"context"
	"errors"
	"fmt"
	"os"
	"os/exec"
	"strings"
	"syscall"
	"time"

	"golang.org/x/sys/unix"
)

// Runner knows where nsenter and vornet are and how long vornet may take.
type Runner struct {
	Nsenter  string
	Vornet   *os.File
	Deadline time.Duration
}

// Failure is vornet's one line, without its "vornet: ".
type Failure struct{ Line string }

func (f *Failure) Error() string { return f.Line }

// ErrTimedOut says vornet did not end in time and was killed. A step it
// had under way in the kernel when it was killed may still complete.
var ErrTimedOut = errors.New("timed out")

// Open finds vornet at path and holds it O_PATH.
func Open(nsenter, vornet string, deadline time.Duration) (*Runner, error) {
	fd, err := unix.Open(vornet, unix.O_PATH|unix.O_CLOEXEC, 0)
	if err != nil {
		return nil, fmt.Errorf("open %s: %w", vornet, err)
	}
	return &Runner{Nsenter: nsenter, Vornet: os.NewFile(uintptr(fd), vornet), Deadline: deadline}, nil
}

// Mount runs vornet mount: source (O_PATH) at target in the process whose
// /proc directory is proc, joined to the mount namespace shimNs.
func (r *Runner) Mount(ctx context.Context, shimNs, proc, source *os.File, target string, readOnly bool) error {
	args := []string{"mount", "self/fd/5", "/proc/self/fd/6", target}
	if readOnly {
		args = append(args, "ro")
	}
	return r.run(ctx, []*os.File{shimNs, r.Vornet, proc, source}, args)
}

// Umount runs vornet umount at target.
func (r *Runner) Umount(ctx context.Context, shimNs, proc *os.File, target string) error {
	return r.run(ctx, []*os.File{shimNs, r.Vornet, proc}, []string{"umount", "self/fd/5", target})
}

// Args returns the command line run with these words for vornet.
func (r *Runner) Args(words []string) []string {
	return append([]string{r.Nsenter, "--mount=/proc/self/fd/3", "--", "/proc/self/fd/4"}, words...)
}

func (r *Runner) run(ctx context.Context, files []*os.File, words []string) error {
	argv := r.Args(words)
	cmd := exec.Command(argv[0], argv[1:]...)
	cmd.ExtraFiles = files
	cmd.Env = []string{}
	var stderr bytes.Buffer
	cmd.Stderr = &limited{buf: &stderr, max: 4096}
	// Its own process group, so that whatever it starts dies with it.
	cmd.SysProcAttr = &syscall.SysProcAttr{Setpgid: true}
	if err := cmd.Start(); err != nil {
		return fmt.Errorf("starting vornet: %w", err)
	}
	done := make(chan error, 1)
	go func() { done <- cmd.Wait() }()
	timer := time.NewTimer(r.Deadline)
	defer timer.Stop()
	select {
	case err := <-done:
		if err == nil {
			return nil
		}
		return &Failure{Line: FirstLine(stderr.String(), err)}
	case <-timer.C:
	case <-ctx.Done():
	}
	_ = syscall.Kill(-cmd.Process.Pid, syscall.SIGKILL)
	// A process stuck in the kernel ends only when its wait does; it is
	// reaped then, and nothing waits for it here.
	select {
	case <-done:
	case <-time.After(time.Second):
	}
	return fmt.Errorf("vornet did not finish within %s and was killed: %w", r.Deadline, ErrTimedOut)
}

// FirstLine is vornet's message: the first line it wrote, without
// "vornet: ", or what the wait said when it wrote none.
func FirstLine(stderr string, err error) string {
	line, _, _ := strings.Cut(strings.TrimSpace(stderr), "\n")
	line = strings.TrimPrefix(line, "vornet: ")
	if line == "" {
		return "vornet: " + err.Error()
	}
	return line
}

// limited keeps the first max bytes written to it.
type limited struct {
	buf *bytes.Buffer
	max int
}

func (l *limited) Write(p []byte) (int, error) {
	if room := l.max - l.buf.Len(); room > 0 {
		l.buf.Write(p[:min(len(p), room)])
	}
	return len(p), nil
}
