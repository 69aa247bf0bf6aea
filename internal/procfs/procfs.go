// SPDX-License-Identifier: Apache-2.0

// Package procfs looks at a process only through one descriptor of its
// directory in /proc, opened O_PATH. A process that ends makes every
// lookup through that descriptor fail, so a PID reused meanwhile cannot
// pass for it.
package procfs

import (
	"bytes"
	"errors"
	"fmt"
	"io"
	"os"
	"strconv"
	"strings"

	"golang.org/x/sys/unix"
)

// Process is a held /proc/PID directory and what its stat said when it was
// opened.
type Process struct {
	dir   *os.File
	PID   int
	PPID  int
	Start uint64
}

// Root is where /proc is; tests point it elsewhere.
var Root = "/proc"

// Open holds /proc/PID and reads its stat through the held directory.
func Open(pid int) (*Process, error) {
	if pid <= 0 {
		return nil, fmt.Errorf("process %d: not a process ID", pid)
	}
	fd, err := unix.Open(Root+"/"+strconv.Itoa(pid), unix.O_PATH|unix.O_DIRECTORY|unix.O_CLOEXEC, 0)
	if err != nil {
		return nil, fmt.Errorf("process %d: %w", pid, err)
	}
	p := &Process{dir: os.NewFile(uintptr(fd), Root+"/"+strconv.Itoa(pid)), PID: pid}
	if p.PPID, p.Start, err = p.stat(); err != nil {
		p.Close()
		return nil, err
	}
	return p, nil
}

// Close lets the directory go.
func (p *Process) Close() {
	if p != nil && p.dir != nil {
		p.dir.Close()
	}
}

// Dir is the held directory, to hand to another program as a descriptor.
func (p *Process) Dir() *os.File { return p.dir }

// ReadFile reads a file of the process's directory, at most 1 MiB.
func (p *Process) ReadFile(name string) ([]byte, error) {
	f, err := p.OpenAt(name, unix.O_RDONLY)
	if err != nil {
		return nil, err
	}
	defer f.Close()
	b, err := io.ReadAll(io.LimitReader(f, 1<<20))
	if err != nil {
		return nil, fmt.Errorf("process %d: read %s: %w", p.PID, name, err)
	}
	return b, nil
}

// OpenAt opens name under the held directory.
func (p *Process) OpenAt(name string, flags int) (*os.File, error) {
	fd, err := unix.Openat(int(p.dir.Fd()), name, flags|unix.O_CLOEXEC, 0)
	if err != nil {
		return nil, fmt.Errorf("process %d: open %s: %w", p.PID, name, err)
	}
	return os.NewFile(uintptr(fd), p.dir.Name()+"/"+name), nil
}

// stat reads the parent and the start time (in clock ticks since boot)
// from the process's stat, fields 4 and 22, counted after the command's
// closing bracket, which the command itself may contain.
func (p *Process) stat() (int, uint64, error) {
	b, err := p.ReadFile("stat")
	if err != nil {
		return 0, 0, err
	}
	return ParseStat(b)
}

// ParseStat returns the parent and the start time from a stat file.
func ParseStat(b []byte) (int, uint64, error) {
	i := bytes.LastIndexByte(b, ')')
	if i < 0 {
		return 0, 0, errors.New("stat: no command")
	}
	f := strings.Fields(string(b[i+1:]))
	// After the command: state, ppid, ... starttime is the 20th.
	if len(f) < 20 {
		return 0, 0, errors.New("stat: too few fields")
	}
	ppid, err := strconv.Atoi(f[1])
	if err != nil {
		return 0, 0, fmt.Errorf("stat: parent: %w", err)
	}
	start, err := strconv.ParseUint(f[19], 10, 64)
	if err != nil {
		return 0, 0, fmt.Errorf("stat: start time: %w", err)
	}
	return ppid, start, nil
}

// Same reports whether the process is still the one opened with the same
// parent: its stat can still be read through the held directory and says
// the same start time and parent.
func (p *Process) Same() error {
	ppid, start, err := p.stat()
	if err != nil {
		return fmt.Errorf("process %d has ended: %w", p.PID, err)
	}
	if start != p.Start || ppid != p.PPID {
		return fmt.Errorf("process %d changed: parent %d, was %d", p.PID, ppid, p.PPID)
	}
	return nil
}

// InCgroupOf reports whether the process's cgroup names the container ID.
func (p *Process) InCgroupOf(id string) error {
	b, err := p.ReadFile("cgroup")
	if err != nil {
		return err
	}
	if id == "" || !bytes.Contains(b, []byte(id)) {
		return fmt.Errorf("process %d is not in a cgroup of container %s", p.PID, id)
	}
	return nil
}

// MountNamespace returns the inode of the process's mount namespace.
func (p *Process) MountNamespace() (uint64, error) {
	var st unix.Stat_t
	if err := unix.Fstatat(int(p.dir.Fd()), "ns/mnt", &st, 0); err != nil {
		return 0, fmt.Errorf("process %d: mount namespace: %w", p.PID, err)
	}
	return st.Ino, nil
}
