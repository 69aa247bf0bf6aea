// Thin wrappers: the system library's where it has one, the generic
// system-call entry for the mount interface and statx, which it lacks, and
// for open.
#include "kernel/calls.h"

#include <errno.h>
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
	uint8_t rest[256 - 64];
};
static_assert(sizeof(statx_head) == 256, "statx is 256 bytes");

// STATX_ATTR_MOUNT_ROOT, which some system headers define and some lack.
constexpr uint64_t attr_mount_root = 0x2000;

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
	statx_head stx{};
	if (syscall(SYS_statx, AT_FDCWD, path, 0, 0U, &stx) < 0)
		return -1;
	// Kernels before 5.8 do not report mount roots; say "not one" there.
	if (!(stx.stx_attributes_mask & attr_mount_root))
		return 0;
	return (stx.stx_attributes & attr_mount_root) != 0;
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

} // namespace kernel
