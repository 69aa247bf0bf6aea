// SPDX-License-Identifier: Apache-2.0

package controller

import (
	"context"
	"errors"
	"fmt"
	"os"
	"path"
	"strconv"
	"strings"

	"golang.org/x/sys/unix"

	"vornet.dev/vornet/internal/cri"
	"vornet.dev/vornet/internal/mountid"
	"vornet.dev/vornet/internal/procfs"
)

// target is a running container as the node sees it: its first process
// and the runtime's shim, held and checked, and the two mount namespaces
// opened through them.
type target struct {
	c       *procfs.Container
	shimNs  *os.File
	ownNs   *os.File
	nsID    uint64 // the container's mount namespace, 0 without listmount
	shimID  uint64
	idError error
}

// errGone says the container has no process any more.
var errGone = errors.New("the container has ended")

// openTarget finds the process of container cid ("RUNTIME://ID") through
// the CRI and holds it and its shim.
func (r *NodeReconciler) openTarget(ctx context.Context, cid string) (*target, error) {
	id, err := cri.SplitID(cid)
	if err != nil {
		return nil, err
	}
	pid, err := r.CRI.PID(ctx, id)
	if errors.Is(err, cri.ErrNotRunning) {
		return nil, errGone
	}
	if err != nil {
		return nil, err
	}
	c, err := procfs.OpenContainer(pid, id)
	if err != nil {
		return nil, err
	}
	t := &target{c: c}
	if t.shimNs, err = c.Shim.OpenAt("ns/mnt", unix.O_RDONLY); err != nil {
		t.close()
		return nil, err
	}
	if t.ownNs, err = c.Process.OpenAt("ns/mnt", unix.O_RDONLY); err != nil {
		t.close()
		return nil, err
	}
	// The namespaces are those of the processes checked only if both are
	// still those processes now that the namespaces are open.
	if err := c.Process.Same(); err != nil {
		t.close()
		return nil, errGone
	}
	if err := c.Shim.Same(); err != nil {
		t.close()
		return nil, errGone
	}
	t.nsID, t.idError = mountid.Namespace(t.ownNs)
	if t.idError == nil {
		t.shimID, t.idError = mountid.Namespace(t.shimNs)
	}
	return t, nil
}

func (t *target) close() {
	if t.shimNs != nil {
		t.shimNs.Close()
	}
	if t.ownNs != nil {
		t.ownNs.Close()
	}
	t.c.Close()
}

// nodeRoot opens the node's root directory as the shim sees it.
func (t *target) nodeRoot() (*os.File, error) {
	return t.c.Shim.OpenAt("root", unix.O_PATH|unix.O_DIRECTORY)
}

// sourceRoot returns what a clone of src (opened at node path p) has for
// its root within its filesystem, and its device, so that the clone can be
// told from the container's own mounts; root is "" when it cannot be
// known.
func (t *target) sourceRoot(src *os.File, p string) (root string, major, minor uint32, err error) {
	var st unix.Stat_t
	if err := unix.Fstat(int(src.Fd()), &st); err != nil {
		return "", 0, 0, err
	}
	major, minor = unix.Major(st.Dev), unix.Minor(st.Dev)
	if t.idError != nil {
		return "", major, minor, nil
	}
	id, err := mountid.OfFile(src)
	if err != nil {
		return "", major, minor, nil
	}
	m, err := mountid.Stat(t.shimID, id)
	if err != nil || !strings.HasPrefix(p+"/", strings.TrimSuffix(m.Point, "/")+"/") {
		return "", major, minor, nil
	}
	return path.Join(m.Root, strings.TrimPrefix(p, strings.TrimSuffix(m.Point, "/"))), major, minor, nil
}

// identify finds the clone's root among the mounts of the container's
// namespace made after last: the lowest new one whose device and root are
// the source's. 0 when none is found.
func (t *target) identify(last uint64, root string, major, minor uint32) (uint64, error) {
	ids, err := mountid.List(t.nsID, last)
	if err != nil {
		return 0, err
	}
	for _, id := range ids {
		m, err := mountid.Stat(t.nsID, id)
		if err != nil {
			continue
		}
		if m.Major == major && m.Minor == minor && (root == "" || m.Root == root) {
			return id, nil
		}
	}
	return 0, fmt.Errorf("no new mount of the source in the container")
}

// processIn finds a process of container id (its cgroup names it) whose
// mount namespace is ns, in the node's /proc, and holds it: the mount
// made in the namespace the container's first process has since left is
// still there for as long as any process is in it. Nothing the container
// says is taken: the namespace is read through each held /proc directory.
// nil when no process of the container is in it.
func processIn(ns uint64, id string) (*procfs.Process, error) {
	entries, err := os.ReadDir(procfs.Root)
	if err != nil {
		return nil, err
	}
	for _, e := range entries {
		pid, err := strconv.Atoi(e.Name())
		if err != nil {
			continue
		}
		p, err := procfs.Open(pid)
		if err != nil {
			continue
		}
		if inNamespace(p, ns) && p.InCgroupOf(id) == nil {
			return p, nil
		}
		p.Close()
	}
	return nil, nil
}

// inNamespace reports whether the held process's mount namespace is ns.
func inNamespace(p *procfs.Process, ns uint64) bool {
	f, err := p.OpenAt("ns/mnt", unix.O_RDONLY)
	if err != nil {
		return false
	}
	defer f.Close()
	id, err := mountid.Namespace(f)
	return err == nil && id == ns
}
