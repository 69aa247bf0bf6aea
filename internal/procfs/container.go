// SPDX-License-Identifier: Apache-2.0

package procfs

import (
	"fmt"
)

// Container is a container's process and its parent, the runtime's shim,
// both held and checked: the process's cgroup names the container, the
// shim is its parent and older, and the two are in different mount
// namespaces. The shim's mount namespace is where the kubelet's volumes
// and the node's paths are.
type Container struct {
	Process *Process
	Shim    *Process
}

// OpenContainer holds and checks the process pid of container id.
func OpenContainer(pid int, id string) (*Container, error) {
	p, err := Open(pid)
	if err != nil {
		return nil, err
	}
	c := &Container{Process: p}
	if err := c.check(id); err != nil {
		c.Close()
		return nil, err
	}
	return c, nil
}

func (c *Container) check(id string) error {
	p := c.Process
	if err := p.InCgroupOf(id); err != nil {
		return err
	}
	if p.PPID <= 1 {
		return fmt.Errorf("process %d of container %s has no shim for a parent", p.PID, id)
	}
	shim, err := Open(p.PPID)
	if err != nil {
		return fmt.Errorf("the parent of process %d: %w", p.PID, err)
	}
	c.Shim = shim
	// The parent held is the process's parent only if the process still
	// has it now that it is held: a parent that went meanwhile leaves
	// the process another one.
	if err := p.Same(); err != nil {
		return err
	}
	if shim.Start > p.Start {
		return fmt.Errorf("process %d is younger than its child %d", shim.PID, p.PID)
	}
	a, err := p.MountNamespace()
	if err != nil {
		return err
	}
	b, err := shim.MountNamespace()
	if err != nil {
		return err
	}
	if a == b {
		return fmt.Errorf("process %d of container %s shares its parent's mount namespace", p.PID, id)
	}
	return nil
}

// Close lets both go.
func (c *Container) Close() {
	c.Process.Close()
	c.Shim.Close()
}
