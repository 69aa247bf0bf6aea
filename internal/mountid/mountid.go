// SPDX-License-Identifier: Apache-2.0

// Package mountid names mounts by the kernel's unique mount ID (Linux 6.8
// and later), which is never reused, and asks about them one at a time
// with statmount and listmount, in any mount namespace by its ID (Linux
// 6.11 and later). Neither call looks anything up by path, so nothing
// here steps into a container's files.
package mountid

import (
	"encoding/binary"
	"errors"
	"fmt"
	"os"
	"unsafe"

	"golang.org/x/sys/unix"
)

// What statmount is asked for.
const (
	statSBBasic  = 0x1
	statMntBasic = 0x2
	statMntRoot  = 0x8
	statMntPoint = 0x10
	// listRoot lists every mount of the namespace.
	listRoot = ^uint64(0)
	// strOffset is where statmount's strings start: its fixed part is 512
	// bytes in every kernel that has it.
	strOffset = 512
)

// ErrUnsupported says the kernel cannot name mounts so: before 6.11, or
// where statmount or listmount is refused by a seccomp profile.
var ErrUnsupported = errors.New("statmount and listmount need Linux 6.11 or later")

// request is the kernel's struct mnt_id_req, second version.
type request struct {
	size    uint32
	spare   uint32
	mntID   uint64
	param   uint64
	mntNsID uint64
}

// Mount is what statmount says of one mount.
type Mount struct {
	ID    uint64
	Major uint32
	Minor uint32
	// Root is the mount's root within its filesystem.
	Root string
	// Point is where it is mounted, from the root of its namespace.
	Point string
}

// Namespace returns the ID of the mount namespace that f (an ns/mnt file)
// is.
func Namespace(f *os.File) (uint64, error) {
	var id uint64
	_, _, errno := unix.Syscall(unix.SYS_IOCTL, f.Fd(), uintptr(unix.NS_GET_MNTNS_ID), uintptr(unsafe.Pointer(&id)))
	if errno != 0 {
		if errno == unix.ENOTTY || errno == unix.EINVAL {
			return 0, ErrUnsupported
		}
		return 0, fmt.Errorf("mount namespace ID: %w", errno)
	}
	return id, nil
}

// Stat returns mount id of namespace ns. A mount that is gone is
// unix.ENOENT.
func Stat(ns, id uint64) (*Mount, error) {
	req := request{size: uint32(unsafe.Sizeof(request{})), mntID: id, param: statSBBasic | statMntBasic | statMntRoot | statMntPoint, mntNsID: ns}
	buf := make([]byte, 8192)
	for {
		_, _, errno := unix.Syscall6(unix.SYS_STATMOUNT, uintptr(unsafe.Pointer(&req)), uintptr(unsafe.Pointer(&buf[0])),
			uintptr(len(buf)), 0, 0, 0)
		switch {
		case errno == unix.EOVERFLOW && len(buf) < 1<<20:
			buf = make([]byte, 2*len(buf))
			continue
		case errno == unix.ENOSYS:
			return nil, ErrUnsupported
		case errno != 0:
			return nil, errno
		}
		return parseStat(buf)
	}
}

// parseStat reads the kernel's struct statmount.
func parseStat(buf []byte) (*Mount, error) {
	if len(buf) < strOffset {
		return nil, errors.New("statmount: short answer")
	}
	le := binary.NativeEndian
	m := &Mount{
		Major: le.Uint32(buf[16:]),
		Minor: le.Uint32(buf[20:]),
		ID:    le.Uint64(buf[40:]),
	}
	str := func(at int) string {
		off := strOffset + int(le.Uint32(buf[at:]))
		if off >= len(buf) {
			return ""
		}
		end := off
		for end < len(buf) && buf[end] != 0 {
			end++
		}
		return string(buf[off:end])
	}
	m.Root, m.Point = str(104), str(108)
	return m, nil
}

// List returns the IDs of namespace ns's mounts above after, in order.
func List(ns, after uint64) ([]uint64, error) {
	req := request{size: uint32(unsafe.Sizeof(request{})), mntID: listRoot, param: after, mntNsID: ns}
	var all []uint64
	buf := make([]uint64, 512)
	for {
		n, _, errno := unix.Syscall6(unix.SYS_LISTMOUNT, uintptr(unsafe.Pointer(&req)), uintptr(unsafe.Pointer(&buf[0])),
			uintptr(len(buf)), 0, 0, 0)
		switch {
		case errno == unix.ENOSYS:
			return nil, ErrUnsupported
		case errno != 0:
			return nil, fmt.Errorf("listmount: %w", errno)
		}
		all = append(all, buf[:n]...)
		if int(n) < len(buf) {
			return all, nil
		}
		req.param = buf[n-1]
	}
}

// Last returns the highest mount ID of namespace ns: every mount made
// after has a higher one.
func Last(ns uint64) (uint64, error) {
	ids, err := List(ns, 0)
	if err != nil {
		return 0, err
	}
	var last uint64
	for _, id := range ids {
		last = max(last, id)
	}
	return last, nil
}

// OfFile returns the unique ID of the mount f is on (Linux 6.8 and later).
func OfFile(f *os.File) (uint64, error) {
	var stx unix.Statx_t
	if err := unix.Statx(int(f.Fd()), "", unix.AT_EMPTY_PATH, unix.STATX_MNT_ID_UNIQUE, &stx); err != nil {
		return 0, err
	}
	if stx.Mask&unix.STATX_MNT_ID_UNIQUE == 0 {
		return 0, ErrUnsupported
	}
	return stx.Mnt_id, nil
}
