// SPDX-License-Identifier: Apache-2.0
// Thin wrappers: the system library's where it has one, the generic
// system-call entry for the mount interface and statx, which it lacks, and
// for open.
#include "kernel/calls.h"

#include <errno.h>
#include <stddef.h>
#include <fcntl.h>
#include <sched.h>
#include <string.h>
#include <sys/ioctl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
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

// STATX_ATTR_MOUNT_ROOT, STATX_MNT_ID and STATX_MNT_ID_UNIQUE, which some
// system headers define and some lack; and AT_STATX_DONT_SYNC, which makes
// statx answer from what the kernel holds without asking the filesystem.
constexpr uint64_t attr_mount_root = 0x2000;
constexpr unsigned statx_type = 0x1;
constexpr unsigned statx_ino = 0x100;
constexpr unsigned statx_mnt_id = 0x1000;
constexpr unsigned statx_mnt_id_unique = 0x4000;
constexpr int at_statx_dont_sync = 0x4000;

// The record openat2 reads; the kernel checks its size.
struct open_how {
	uint64_t flags;
	uint64_t mode;
	uint64_t resolve;
};
static_assert(sizeof(open_how) == 24, "open_how is 24 bytes");

// What statmount and listmount take and give: the request, and the leading
// fields of statmount's record as far as the propagation, with the rest of
// its fixed part as room; the strings it asks for follow that part.
constexpr long sys_statmount = 457;
constexpr long sys_listmount = 458;
constexpr uint64_t statmount_mnt_basic = 0x2;
constexpr uint64_t statmount_mnt_point = 0x10;
constexpr uint64_t statmount_fs_type = 0x20;
constexpr uint64_t ms_unbindable = 1 << 17;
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
	uint64_t mnt_master;
	uint64_t propagate_from;
	uint32_t mnt_root;
	uint32_t mnt_point;
	uint8_t rest[512 - 112];
};
static_assert(offsetof(statmount_head, mnt_propagation) == 72, "the kernel's layout");
static_assert(offsetof(statmount_head, mnt_point) == 108, "the kernel's layout");
static_assert(sizeof(statmount_head) == 512, "the fixed part");
// The fs_type field, an offset into the strings, sits in the superblock's
// part of the record.
constexpr size_t fs_type_offset = 36;

// The record with room for the strings asked for after it.
template <size_t Room>
struct statmount_record {
	statmount_head head;
	char str[Room];
};

// Returns 0 with *record filled for the mount with that unique ID and
// what mask asks, or -1.
template <size_t Room>
int statmount(uint64_t unique_id, uint64_t mask, statmount_record<Room> *record)
{
	mnt_id_req req = {sizeof req, 0, unique_id, mask};
	return syscall(sys_statmount, &req, record, sizeof *record, 0) < 0 ? -1 : 0;
}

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

int sys_close_range(unsigned first, unsigned last)
{
	constexpr long close_range = 436;
	return static_cast<int>(syscall(close_range, first, last, 0));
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
	unsigned const mask = statx_type | statx_ino | statx_mnt_id | statx_mnt_id_unique;
	if (syscall(SYS_statx, dirfd, path, at_flags | at_statx_dont_sync, mask, &stx) < 0)
		return -1;
	id->dev = (static_cast<uint64_t>(stx.stx_dev_major) << 32) | stx.stx_dev_minor;
	id->ino = stx.stx_ino;
	id->mnt_id = stx.stx_mnt_id;
	id->mode = stx.stx_mode;
	id->mnt_id_unique = (stx.stx_mask & statx_mnt_id_unique) != 0;
	id->mnt_id_known = id->mnt_id_unique || (stx.stx_mask & statx_mnt_id) != 0;
	id->mount_root_known = (stx.stx_attributes_mask & attr_mount_root) != 0;
	id->mount_root = (stx.stx_attributes & attr_mount_root) != 0;
	return 0;
}

int sys_mount_facts(uint64_t unique_id, mount_facts *facts)
{
	// Room for any filesystem's name; the record says where it starts.
	statmount_record<64> sm{};
	if (statmount(unique_id, statmount_mnt_basic | statmount_fs_type, &sm) < 0)
		return -1;
	uint32_t type;
	memcpy(&type, reinterpret_cast<const char *>(&sm.head) + fs_type_offset, sizeof type);
	const char *const name = type < sizeof sm.str ? sm.str + type : "";
	facts->id = sm.head.mnt_id_old;
	facts->parent = sm.head.mnt_parent_id;
	facts->parent_id = sm.head.mnt_parent_id_old;
	facts->group = (sm.head.mnt_propagation & ms_shared) ? sm.head.mnt_peer_group : 0;
	facts->unbindable = (sm.head.mnt_propagation & ms_unbindable) != 0;
	facts->served = strcmp(name, "fuse") == 0 || strcmp(name, "fuseblk") == 0;
	facts->kernel_fs = strcmp(name, "proc") == 0 || strcmp(name, "sysfs") == 0;
	return 0;
}

int sys_mount_point(uint64_t unique_id, char *buf, size_t room)
{
	statmount_record<4096> sm{};
	if (statmount(unique_id, statmount_mnt_point, &sm) < 0)
		return -1;
	const char *const point = sm.head.mnt_point < sizeof sm.str ? sm.str + sm.head.mnt_point : "";
	size_t const len = strnlen(point, sizeof sm.str - sm.head.mnt_point);
	if (len >= room) {
		errno = ENAMETOOLONG;
		return -1;
	}
	memcpy(buf, point, len);
	buf[len] = '\0';
	return 0;
}

long sys_list_mounts(uint64_t unique_id, uint64_t after, uint64_t *ids, size_t room)
{
	mnt_id_req req = {sizeof req, 0, unique_id, after};
	return syscall(sys_listmount, &req, ids, room, 0);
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

int sys_open_nomagic(int dirfd, const char *path, int flags)
{
	return sys_openat2(dirfd, path, static_cast<uint64_t>(flags), RESOLVE_NO_MAGICLINKS);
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

int sys_seteuid(unsigned uid)
{
	unsigned const keep = static_cast<unsigned>(-1);
	return static_cast<int>(syscall(SYS_setresuid, keep, uid, keep));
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

void sys_clear_umask()
{
	(void)umask(0);
}

// The raw call: the C library's fork takes its own locks and blocks every
// signal around the call, for threads this process never has, and would
// leave the pidfd to a second call. The child keeps the parent's thread ID
// in the library's record of its thread, which only raise and the thread
// functions read; the tool calls none of them.
int sys_fork(int *ended)
{
	constexpr unsigned long clone_pidfd = 0x1000;
	return static_cast<int>(syscall(SYS_clone, clone_pidfd | SIGCHLD, 0, ended, 0, 0));
}

int sys_wait_readable(int fd, int timeout_ms)
{
	pollfd p = {fd, POLLIN, 0};
	return poll(&p, 1, timeout_ms);
}

void sys_kill(int pid)
{
	(void)kill(pid, SIGKILL);
}

int sys_reap(int pid, bool no_wait, int *code)
{
	int status;
	int const got = static_cast<int>(waitpid(pid, &status, no_wait ? WNOHANG : 0));
	if (got <= 0)
		return got;
	*code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
	return 1;
}

int sys_ended_well(int pid)
{
	siginfo_t info;
	info.si_pid = 0;
	if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) < 0)
		return -1;
	return info.si_pid == pid && info.si_code == CLD_EXITED && info.si_status == 0 ? 1 : 0;
}

int sys_pipe(int (&fds)[2])
{
	return static_cast<int>(syscall(SYS_pipe2, fds, O_CLOEXEC | O_NONBLOCK));
}

long sys_write(int fd, const void *buf, size_t size)
{
	return static_cast<long>(write(fd, buf, size));
}

long sys_read_child(int pid, const void *addr, void *buf, size_t size)
{
	iovec local = {buf, size};
	iovec remote = {const_cast<void *>(addr), size};
	return static_cast<long>(syscall(SYS_process_vm_readv, pid, &local, 1, &remote, 1, 0));
}

int sys_getpid()
{
	return static_cast<int>(getpid());
}

int sys_die_with_parent(int parent)
{
	if (prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) < 0)
		return -1;
	// A parent that ended before the setting left us to another.
	if (getppid() != parent) {
		errno = ESRCH;
		return -1;
	}
	return 0;
}

void sys_exit(int status)
{
	_exit(status);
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
