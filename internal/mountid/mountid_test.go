// SPDX-License-Identifier: Apache-2.0

package mountid

import (
	"errors"
	"os"
	"os/exec"
	"strconv"
	"testing"
	"time"

	"golang.org/x/sys/unix"
)

// A mount made in another mount namespace is found by listmount as the one
// new mount, named by statmount where it is, found again after it moved,
// and gone once unmounted.
func TestAnotherNamespace(t *testing.T) {
	if os.Geteuid() != 0 {
		t.Skip("needs root")
	}
	dir := t.TempDir()
	cmd := exec.Command("unshare", "-m", "--propagation", "private", "sleep", "60")
	if err := cmd.Start(); err != nil {
		t.Skip(err)
	}
	defer func() { _ = cmd.Process.Kill(); _ = cmd.Wait() }()
	pid := strconv.Itoa(cmd.Process.Pid)
	self, _ := os.Readlink("/proc/self/ns/mnt")
	for i := 0; i < 100; i++ {
		if l, _ := os.Readlink("/proc/" + pid + "/ns/mnt"); l != "" && l != self {
			break
		}
		time.Sleep(10 * time.Millisecond)
	}
	f, err := os.Open("/proc/" + pid + "/ns/mnt")
	if err != nil {
		t.Fatal(err)
	}
	defer f.Close()
	ns, err := Namespace(f)
	if errors.Is(err, ErrUnsupported) {
		t.Skip(err)
	}
	if err != nil {
		t.Fatal(err)
	}
	last, err := Last(ns)
	if err != nil {
		t.Fatal(err)
	}
	in := func(args ...string) {
		t.Helper()
		if out, err := exec.Command("nsenter", append([]string{"-t", pid, "-m", "--"}, args...)...).CombinedOutput(); err != nil {
			t.Fatalf("%v: %v %s", args, err, out)
		}
	}
	in("mkdir", "-p", dir+"/a", dir+"/b")
	in("mount", "-t", "tmpfs", "vornet-test", dir+"/a")
	ids, err := List(ns, last)
	if err != nil || len(ids) != 1 {
		t.Fatalf("new mounts %v, %v", ids, err)
	}
	m, err := Stat(ns, ids[0])
	if err != nil || m.Point != dir+"/a" || m.Root != "/" || m.ID != ids[0] {
		t.Fatalf("statmount: %+v %v", m, err)
	}
	in("mount", "--move", dir+"/a", dir+"/b")
	if m2, err := Stat(ns, ids[0]); err != nil || m2.Point != dir+"/b" || m2.Major != m.Major || m2.Minor != m.Minor {
		t.Errorf("after the move: %+v %v", m2, err)
	}
	in("umount", dir+"/b")
	if _, err := Stat(ns, ids[0]); !errors.Is(err, unix.ENOENT) {
		t.Errorf("after the umount: %v", err)
	}
	// The mount this test's directory is on, named by the file.
	d, _ := os.Open(dir)
	defer d.Close()
	if id, err := OfFile(d); err != nil || id == 0 {
		t.Errorf("OfFile: %d %v", id, err)
	}
}
