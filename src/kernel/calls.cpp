// SPDX-License-Identifier: Apache-2.0
// Thin wrappers: the system library's where it has one, the generic
// system-call entry for the mount interface and statx, which it lacks, and
// for open.
#include "kernel/calls.h"

#include <errno.h>
#include <stddef.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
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
constexpr unsigned statx_type = 0x1;
constexpr unsigned statx_ino = 0x100;
constexpr unsigned statx_mnt_id = 0x1000;

// The record openat2 reads; the kernel checks its size.
struct open_how {
	uint64_t flags;
	uint64_t mode;
	uint64_t resolve;
};
static_assert(sizeof(open_how) == 24, "open_how is 24 bytes");

// STATX_MNT_ID_UNIQUE, and what statmount takes and gives: the request, and
// the leading fields of its record as far as the propagation, with the
// rest of the fixed part as room.
constexpr unsigned statx_mnt_id_unique = 0x4000;
constexpr long sys_statmount = 457;
constexpr uint64_t statmount_mnt_basic = 0x2;
constexpr uint64_t ms_shared = 1 << 20;
struct mnt_id_req {
	uint32_t size;
	uint32_t spare;
	uint64_t mnt_id;
	uint64_t param;
};
static_assert(sizeof(mnt_id_req) == 24, "the first version of the request");
struct statmount_head {
	uint32_t size;
	uint32_t mnt_opts;
	uint64_t mask;
	uint8_t sb[24];
	uint64_t mnt_id;
	uint64_t mnt_parent_id;
	uint32_t mnt_id_old;
	uint32_t mnt_parent_id_old;
	uint64_t mnt_attr;
	uint64_t mnt_propagation;
	uint64_t mnt_peer_group;
	uint8_t rest[512 - 88];
};
static_assert(offsetof(statmount_head, mnt_propagation) == 72, "the kernel's layout");
static_assert(sizeof(statmount_head) == 512, "the fixed part");

// NS_GET_USERNS, NS_GET_PARENT and NS_GET_OWNER_UID: _IO(0xb7, 1, 2, 4).
constexpr unsigned long ns_get_userns = 0xb701;
constexpr unsigned long ns_get_parent = 0xb702;
constexpr unsigned long ns_get_owner_uid = 0xb704;

// SECBIT_NO_SETUID_FIXUP, for PR_SET_SECUREBITS.
constexpr unsigned long secbit_no_setuid_fixup = 1 << 2;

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

int sys_setns(int fd, int nstype)
{
	return setns(fd, nstype);
}

int sys_umount2(const char *path, int flags)
{
	return umount2(path, flags);
}

int sys_identify(int dirfd, const char *path, int at_flags, file_id *id)
{
	statx_head stx{};
	if (syscall(SYS_statx, dirfd, path, at_flags, statx_type | statx_ino | statx_mnt_id, &stx) < 0)
		return -1;
	id->dev = (static_cast<uint64_t>(stx.stx_dev_major) << 32) | stx.stx_dev_minor;
	id->ino = stx.stx_ino;
	id->mnt_id = stx.stx_mnt_id;
	id->mode = stx.stx_mode;
	id->mnt_id_known = (stx.stx_mask & statx_mnt_id) != 0;
	id->mount_root_known = (stx.stx_attributes_mask & attr_mount_root) != 0;
	id->mount_root = (stx.stx_attributes & attr_mount_root) != 0;
	return 0;
}

int sys_unique_mount_id(int fd, uint64_t *id)
{
	statx_head stx{};
	if (syscall(SYS_statx, fd, "", AT_EMPTY_PATH, statx_mnt_id_unique, &stx) < 0)
		return -1;
	if (!(stx.stx_mask & statx_mnt_id_unique)) {
		errno = ENOSYS;
		return -1;
	}
	*id = stx.stx_mnt_id;
	return 0;
}

int sys_mount_peer_group(uint64_t unique_id, uint64_t *group)
{
	mnt_id_req req = {sizeof req, 0, unique_id, statmount_mnt_basic};
	statmount_head sm{};
	if (syscall(sys_statmount, &req, &sm, sizeof sm, 0) < 0)
		return -1;
	*group = (sm.mnt_propagation & ms_shared) ? sm.mnt_peer_group : 0;
	return 0;
}

int sys_mount_parent(uint64_t unique_id, uint64_t *parent, uint64_t *parent_id)
{
	mnt_id_req req = {sizeof req, 0, unique_id, statmount_mnt_basic};
	statmount_head sm{};
	if (syscall(sys_statmount, &req, &sm, sizeof sm, 0) < 0)
		return -1;
	*parent = sm.mnt_parent_id;
	*parent_id = sm.mnt_parent_id_old;
	return 0;
}

int sys_rewind(int fd)
{
	return lseek(fd, 0, SEEK_SET) < 0 ? -1 : 0;
}

int sys_openat2(int dirfd, const char *path, uint64_t flags, uint64_t resolve)
{
	open_how how = {flags | O_CLOEXEC, 0, resolve};
	return static_cast<int>(syscall(SYS_openat2, dirfd, path, &how, sizeof how));
}

int sys_openat(int dirfd, const char *name, int flags)
{
	return static_cast<int>(syscall(SYS_openat, dirfd, name, flags | O_CLOEXEC, 0));
}

int sys_mknod_file(int dirfd, const char *name, mode_t mode)
{
	return mknodat(dirfd, name, S_IFREG | mode, 0);
}

int sys_readlinkat(int dirfd, const char *path, char *buf, size_t room)
{
	ssize_t const n = readlinkat(dirfd, path, buf, room);
	if (n < 0)
		return -1;
	// A text that fills the room may have been cut.
	if (static_cast<size_t>(n) >= room) {
		errno = ENAMETOOLONG;
		return -1;
	}
	buf[n] = '\0';
	return static_cast<int>(n);
}

int sys_fs_type(int fd, int64_t *type)
{
	struct statfs sfs;
	if (fstatfs(fd, &sfs) < 0)
		return -1;
	*type = static_cast<int64_t>(sfs.f_type);
	return 0;
}

int sys_fstat(int fd, struct stat *st)
{
	return fstat(fd, st);
}

int sys_fstatat(int dirfd, const char *path, struct stat *st)
{
	return fstatat(dirfd, path, st, 0);
}

int sys_ns_owner(int fd)
{
	return ioctl(fd, ns_get_userns);
}

int sys_ns_parent(int fd)
{
	return ioctl(fd, ns_get_parent);
}

int sys_ns_owner_uid(int fd, unsigned *uid)
{
	uid_t owner;
	if (ioctl(fd, ns_get_owner_uid, &owner) < 0)
		return -1;
	*uid = owner;
	return 0;
}

long sys_read(int fd, char *buf, size_t room)
{
	return static_cast<long>(read(fd, buf, room));
}

int sys_set_undumpable()
{
	return prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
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

// setfsuid tells no failure; asking again with an ID no one has does.
int sys_setfsuid(unsigned uid)
{
	(void)syscall(SYS_setfsuid, uid);
	if (static_cast<unsigned>(syscall(SYS_setfsuid, static_cast<unsigned>(-1))) != uid) {
		errno = EPERM;
		return -1;
	}
	return 0;
}

int sys_keep_caps_on_setuid()
{
	return prctl(PR_SET_SECUREBITS, secbit_no_setuid_fixup, 0, 0, 0);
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
static_assert(MNT_DETACH == 2 && MNT_EXPIRE == 4 && UMOUNT_NOFOLLOW == 8, "<sys/mount.h>");

} // namespace kernel
