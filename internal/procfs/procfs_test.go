// SPDX-License-Identifier: Apache-2.0

package procfs

import (
	"os"
	"os/exec"
	"strings"
	"testing"
)

func TestParseStat(t *testing.T) {
	tail := " S 41 42 42 0 -1 4194560 1 0 0 0 0 0 0 0 20 0 1 0 987654 1 2 3"
	tests := []struct {
		name, stat string
		ppid       int
		start      uint64
		bad        bool
	}{
		{"plain", "42 (sleep)" + tail, 41, 987654, false},
		{"a command with brackets and spaces", "42 (a) S 9 9 (x)" + tail, 41, 987654, false},
		{"cut short", "42 (sleep) S 41 42", 0, 0, true},
		{"no command", "42 sleep" + tail, 0, 0, true},
	}
	for _, tt := range tests {
		t.Run(tt.name, func(t *testing.T) {
			ppid, start, err := ParseStat([]byte(tt.stat))
			if (err != nil) != tt.bad || (!tt.bad && (ppid != tt.ppid || start != tt.start)) {
				t.Errorf("got %d %d %v", ppid, start, err)
			}
		})
	}
}

// A held process that ends fails every check after, even under a PID
// that another process takes.
func TestEndedProcess(t *testing.T) {
	cmd := exec.Command("sleep", "60")
	if err := cmd.Start(); err != nil {
		t.Skip(err)
	}
	p, err := Open(cmd.Process.Pid)
	if err != nil {
		t.Fatal(err)
	}
	defer p.Close()
	if p.PPID != os.Getpid() {
		t.Errorf("parent %d, want %d", p.PPID, os.Getpid())
	}
	if err := p.Same(); err != nil {
		t.Fatal(err)
	}
	_ = cmd.Process.Kill()
	_ = cmd.Wait()
	if err := p.Same(); err == nil || !strings.Contains(err.Error(), "ended") {
		t.Errorf("after its end: %v", err)
	}
	if _, err := p.ReadFile("cgroup"); err == nil {
		t.Error("read the cgroup of an ended process")
	}
}

// A process in its parent's mount namespace is no container.
func TestOpenContainerSameNamespace(t *testing.T) {
	cmd := exec.Command("sleep", "60")
	if err := cmd.Start(); err != nil {
		t.Skip(err)
	}
	defer func() { _ = cmd.Process.Kill(); _ = cmd.Wait() }()
	b, _ := os.ReadFile("/proc/self/cgroup")
	line := strings.TrimSpace(strings.Split(string(b), "\n")[0])
	id := line[strings.LastIndex(line, ":")+1:]
	if _, err := OpenContainer(cmd.Process.Pid, id); err == nil || !strings.Contains(err.Error(), "shares its parent's mount namespace") {
		t.Errorf("got %v", err)
	}
	if _, err := OpenContainer(cmd.Process.Pid, "0123456789abcdef"); err == nil || !strings.Contains(err.Error(), "not in a cgroup") {
		t.Errorf("got %v", err)
	}
}
