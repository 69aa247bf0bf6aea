// SPDX-License-Identifier: Apache-2.0
// Thin wrappers: the system library's where it has one, the generic
// system-call entry for the mount interface and statx, which it lacks, and
// for open.
#include "kernel/calls.h"

#include <errno.h>
#include <stddef.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kernel {

namespace {

// The leading fields of the kernel's statx record; the rest is room the
// kernel may fill, which is why the whole record is 256 bytes.
struct statx_head {
	uint32_t stx_mask;
	uint32_t stx_blksize;
	uint64_t stx_attributes;
	uint32_t stx_nlink;
	uint32_t stx_uid;
	uint32_t stx_gid;
	uint16_t stx_mode;
	uint16_t spare0;
	uint64_t stx_ino;
	uint64_t stx_size;
	uint64_t stx_blocks;
	uint64_t stx_attributes_mask;
	uint8_t times[64];
	uint32_t stx_rdev_major;
	uint32_t stx_rdev_minor;
	uint32_t stx_dev_major;
	uint32_t stx_dev_minor;
	uint64_t stx_mnt_id;
	uint8_t rest[256 - 152];
};
static_assert(sizeof(statx_head) == 256, "statx is 256 bytes");
static_assert(offsetof(statx_head, stx_mnt_id) == 144, "the kernel's layout");

// STATX_ATTR_MOUNT_ROOT and STATX_MNT_ID, which some system headers define
// and some lack.
constexpr uint64_t attr_mount_root = 0x2000;
constexpr unsigned statx_ino = 0x100;
constexpr unsigned statx_mnt_id = 0x1000;

// The filesystem context commands of fsconfig.
constexpr unsigned fsconfig_cmd_create = 6;

} // namespace

int sys_writev(int fd, const iovec *pieces, int count)
{
	return static_cast<int>(writev(fd, pieces, count));
}

int sys_stat(const char *path, struct stat *st)
{
	return stat(path, st);
}

int sys_open(const char *path, int flags, mode_t mode)
{
	// Straight to the kernel: the library's open follows O_CLOEXEC with an
	// fcntl for kernels older than any this tool can run on.
	return static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}

void sys_close(int fd)
{
	int const saved = errno;
	close(fd);
	errno = saved;
}

int sys_mkdir(const char *path, mode_t mode)
{
	return mkdir(path, mode);
}

int sys_setns(int fd, int nstype)
{
	return setns(fd, nstype);
}

int sys_umount2(const char *path, int flags)
{
	return umount2(path, flags);
}

int sys_is_mount_root(const char *path)
{
	file_id id;
	if (sys_identify(path, &id) < 0)
		return -1;
	// Kernels before 5.8 do not report mount roots; say "not one" there.
	return id.mount_root_known && id.mount_root;
}

int sys_identify(const char *path, file_id *id)
{
	statx_head stx{};
	if (syscall(SYS_statx, AT_FDCWD, path, 0, statx_ino | statx_mnt_id, &stx) < 0)
		return -1;
	id->dev = (static_cast<uint64_t>(stx.stx_dev_major) << 32) | stx.stx_dev_minor;
	id->ino = stx.stx_ino;
	id->mnt_id = stx.stx_mnt_id;
	id->mnt_id_known = (stx.stx_mask & statx_mnt_id) != 0;
	id->mount_root_known = (stx.stx_attributes_mask & attr_mount_root) != 0;
	id->mount_root = (stx.stx_attributes & attr_mount_root) != 0;
	return 0;
}

int sys_unshare(int flags)
{
	return unshare(flags);
}

int sys_set_propagation(const char *path, unsigned long flags)
{
	return mount(nullptr, path, nullptr, flags, nullptr);
}

int sys_fchdir(int fd)
{
	return fchdir(fd);
}

int sys_mkdirat(int dirfd, const char *path, mode_t mode)
{
	return mkdirat(dirfd, path, mode);
}

int sys_new_tmpfs()
{
	int const fs = static_cast<int>(syscall(SYS_fsopen, "tmpfs", FSOPEN_CLOEXEC));
	if (fs < 0)
		return -1;
	int mnt = -1;
	if (syscall(SYS_fsconfig, fs, fsconfig_cmd_create, nullptr, nullptr, 0) == 0)
		mnt = static_cast<int>(syscall(SYS_fsmount, fs, FSMOUNT_CLOEXEC, 0));
	sys_close(fs);
	return mnt;
}

// The raw calls: the library's set*id calls are written to reach every
// thread, and this process has one.
int sys_drop_groups()
{
	return static_cast<int>(syscall(SYS_setgroups, 0, nullptr));
}

int sys_setresgid(unsigned gid)
{
	return static_cast<int>(syscall(SYS_setresgid, gid, gid, gid));
}

int sys_setresuid(unsigned uid)
{
	return static_cast<int>(syscall(SYS_setresuid, uid, uid, uid));
}

int sys_open_tree(int dirfd, const char *path, unsigned flags)
{
	return static_cast<int>(syscall(SYS_open_tree, dirfd, path, flags));
}

int sys_mount_setattr(int dirfd, const char *path, unsigned flags, const mount_attr *attr,
                      unsigned long size)
{
	return static_cast<int>(syscall(SYS_mount_setattr, dirfd, path, flags, attr, size));
}

int sys_move_mount(int from_dirfd, const char *from_path, int to_dirfd, const char *to_path,
                   unsigned flags)
{
	return static_cast<int>(
	    syscall(SYS_move_mount, from_dirfd, from_path, to_dirfd, to_path, flags));
}

static_assert(OPEN_TREE_CLOEXEC == O_CLOEXEC, "the kernel defines them equal");
static_assert(MS_REC == 0x4000 && MS_PRIVATE == 0x40000 && MS_SLAVE == 0x80000, "<sys/mount.h>");
static_assert(MNT_DETACH == 2 && MNT_EXPIRE == 4, "<sys/mount.h>");

} // namespace kernel
