// SPDX-License-Identifier: Apache-2.0
// The one layer between the tool and the kernel. Every call returns a
// negative value with errno set on failure and a non-negative value on
// success; nothing here prints.
#pragma once

#include <stddef.h>
#include <fcntl.h>
#include <stdint.h>
#include <sys/stat.h>
#include <sys/uio.h>

namespace kernel {

// The mount interface is newer than the system library's headers, so its
// flags are spelled out here with their kernel names and values.
constexpr unsigned OPEN_TREE_CLONE = 1;
constexpr unsigned OPEN_TREE_CLOEXEC = 02000000; // equal to O_CLOEXEC
constexpr unsigned MOVE_MOUNT_F_EMPTY_PATH = 0x4;
constexpr unsigned MOVE_MOUNT_T_EMPTY_PATH = 0x40;
constexpr uint64_t MOUNT_ATTR_RDONLY = 0x1;
// A detached clone of a mount and every mount beneath it, closed on exec.
constexpr unsigned open_tree_clone_flags = OPEN_TREE_CLONE | AT_RECURSIVE | OPEN_TREE_CLOEXEC;
static_assert(open_tree_clone_flags == 0x88001, "the kernel's values");
constexpr unsigned FSOPEN_CLOEXEC = 0x1;
constexpr unsigned FSMOUNT_CLOEXEC = 0x1;

// How openat2 may resolve a path: never through the magic links of proc
// (a process's root, cwd or descriptors), with or without symbolic links,
// and with absolute paths and ".." kept inside the directory it starts at.
constexpr uint64_t RESOLVE_NO_XDEV = 0x01;
constexpr uint64_t RESOLVE_NO_MAGICLINKS = 0x02;
constexpr uint64_t RESOLVE_NO_SYMLINKS = 0x04;
constexpr uint64_t RESOLVE_BENEATH = 0x08;
constexpr uint64_t RESOLVE_IN_ROOT = 0x10;

// The filesystems whose mounts in a container are the runtime's masks.
constexpr int64_t PROC_SUPER_MAGIC = 0x9fa0;
constexpr int64_t SYSFS_MAGIC = 0x62656572;

// Propagation and unmount flags with the values of <sys/mount.h>, which
// stays out of the rest of the tool: some C libraries spell the mount
// interface's names there as macros.
constexpr unsigned long MS_REC = 0x4000;
constexpr unsigned long MS_PRIVATE = 0x40000;
constexpr unsigned long MS_SLAVE = 0x80000;
constexpr int MNT_DETACH = 2;
constexpr int MNT_EXPIRE = 4;
constexpr int UMOUNT_NOFOLLOW = 8;

// What a path resolves to: the file, its type, and the mount it was reached
// through. Kernels before 5.8 tell neither the mount nor whether the file is
// the root of one; from 6.8 the mount's ID is one never reused, by which the
// kernel answers for that mount alone. The flags say what was told.
struct file_id {
	uint64_t dev;
	uint64_t ino;
	uint64_t mnt_id;
	unsigned mode;
	bool mnt_id_known;
	bool mnt_id_unique;
	bool mount_root_known;
	bool mount_root;
};

// What the kernel tells of one mount by its unique ID (6.8).
struct mount_facts {
	uint64_t id;        // its reusable ID, as mount tables show it
	uint64_t parent;    // the unique ID of the mount it is attached to
	uint64_t parent_id; // that mount's reusable ID, as mount tables show it
	uint64_t group;     // its peer group when it is shared, else 0
	bool unbindable;
	bool served;        // whether a process serves its filesystem (FUSE)
	bool kernel_fs;     // whether it is proc or sysfs
};

// The record mount_setattr reads; the kernel checks its size.
struct mount_attr {
	uint64_t attr_set;
	uint64_t attr_clr;
	uint64_t propagation;
	uint64_t userns_fd;
};
static_assert(sizeof(mount_attr) == 32, "mount_attr is 32 bytes");

// Writes the pieces to fd in one call and returns the bytes written, or -1.
int sys_writev(int fd, const iovec *pieces, int count);

// Returns 0 and fills *st for path, following symbolic links.
[[nodiscard]] int sys_stat(const char *path, struct stat *st);

// Returns a new descriptor for path, or -1.
[[nodiscard]] int sys_open(const char *path, int flags, mode_t mode);

// Closes fd, keeping errno as it was, so a failure path can close first and
// report after.
void sys_close(int fd);

// Returns 0 once every descriptor from first to last is closed, or -1:
// ENOSYS before Linux 5.9.
[[nodiscard]] int sys_close_range(unsigned first, unsigned last);

// Returns 0 when the process has joined the namespace behind fd, or -1.
[[nodiscard]] int sys_setns(int fd, int nstype);

// Returns 0 when the mount on top at path was removed, or -1.
[[nodiscard]] int sys_umount2(const char *path, int flags);

// Returns 0 and fills *id for dirfd and path, with the AT_ flags given
// (AT_SYMLINK_NOFOLLOW, AT_EMPTY_PATH), or -1. Only what the kernel holds
// is told: no filesystem, and so no FUSE server, is asked for fresh
// attributes.
[[nodiscard]] int sys_identify(int dirfd, const char *path, int at_flags, file_id *id);

// Returns a new descriptor for path resolved from dirfd as the resolve flags
// allow, opened with flags, or -1 (ENOSYS before Linux 5.6).
[[nodiscard]] int sys_openat2(int dirfd, const char *path, uint64_t flags, uint64_t resolve);

// Returns a new descriptor for name in dirfd, or -1; no path is resolved
// beyond what plain openat does.
[[nodiscard]] int sys_openat(int dirfd, const char *name, int flags);

// Returns a new descriptor for path in dirfd, opened with flags and never
// through one of proc's magic links, or -1 (ELOOP for one): how a worker
// opens what it opens.
[[nodiscard]] int sys_open_nomagic(int dirfd, const char *path, int flags);

// Returns 0 when an empty regular file was created as name in dirfd without
// opening it, or -1.
[[nodiscard]] int sys_mknod_file(int dirfd, const char *name, mode_t mode);

// Returns the length of the link text of path in dirfd, written to buf and
// terminated, or -1; ENAMETOOLONG when it does not fit in room.
[[nodiscard]] int sys_readlinkat(int dirfd, const char *path, char *buf, size_t room);

// Returns 0 and sets *type to the magic number of the filesystem fd is on,
// or -1.
[[nodiscard]] int sys_fs_type(int fd, int64_t *type);

// Returns 0 and fills *st for fd, or -1.
[[nodiscard]] int sys_fstat(int fd, struct stat *st);

// Returns 0 and fills *st for path in dirfd, following links, or -1.
[[nodiscard]] int sys_fstatat(int dirfd, const char *path, struct stat *st);

// Returns 0 with *facts those of the mount of the current namespace with
// that unique ID, or -1: ENOENT when the namespace has no such mount,
// ENOSYS before Linux 6.8. Nothing is asked of its filesystem.
[[nodiscard]] int sys_mount_facts(uint64_t unique_id, mount_facts *facts);

// Returns 0 with the path of the mount with that unique ID, as the process
// sees it from its root, in buf, terminated; or -1, ENOSYS before 6.8.
[[nodiscard]] int sys_mount_point(uint64_t unique_id, char *buf, size_t room);

// Returns how many unique IDs of mounts beneath the mount with that unique
// ID (at any depth) were written to ids, at most room, starting after the
// ID after (0 for the first); or -1, ENOSYS before 6.8.
[[nodiscard]] long sys_list_mounts(uint64_t unique_id, uint64_t after, uint64_t *ids, size_t room);

// Returns 0 once the next read of fd starts at its beginning, or -1.
[[nodiscard]] int sys_rewind(int fd);

// Returns a new descriptor for the user namespace that owns the namespace
// behind fd, or -1.
[[nodiscard]] int sys_ns_owner(int fd);

// Returns a new descriptor for the user namespace that is the parent of the
// user namespace behind fd, or -1 (EPERM for our own or one above it).
[[nodiscard]] int sys_ns_parent(int fd);

// Returns 0 with *uid the user, in our IDs, that owns the user namespace
// behind fd, or -1.
[[nodiscard]] int sys_ns_owner_uid(int fd, unsigned *uid);

// Returns the bytes read from fd into buf, 0 at its end, or -1.
[[nodiscard]] long sys_read(int fd, char *buf, size_t room);

// Returns 0 once the process can no longer be traced, nor its proc files
// opened, by anyone without privilege over its original user namespace, or
// -1.
[[nodiscard]] int sys_set_undumpable();

// Returns 0 once the process has a copy of its namespaces of the kinds in
// flags, or -1.
[[nodiscard]] int sys_unshare(int flags);

// Returns 0 once the mounts at path (and beneath, with MS_REC) have the
// propagation in flags, or -1.
[[nodiscard]] int sys_set_propagation(const char *path, unsigned long flags);

// Returns 0 once the working directory is the directory behind fd, or -1.
[[nodiscard]] int sys_fchdir(int fd);

// Returns 0 when path was created as a directory relative to dirfd, or -1.
[[nodiscard]] int sys_mkdirat(int dirfd, const char *path, mode_t mode);

// Returns the descriptor of a new, detached tmpfs mount, or -1; uses the
// kernel's filesystem context calls.
[[nodiscard]] int sys_new_tmpfs();

// Returns 0 once the supplementary group list is empty, or -1.
[[nodiscard]] int sys_drop_groups();

// Returns 0 once the real, effective and saved group IDs are gid, or -1.
[[nodiscard]] int sys_setresgid(unsigned gid);

// Returns 0 once the effective user ID is uid, the real and saved ones
// left as they are, or -1.
[[nodiscard]] int sys_seteuid(unsigned uid);

// Returns 0 once the user ID that files are created and opened as is uid,
// or -1 with EPERM.
[[nodiscard]] int sys_setfsuid(unsigned uid);

// Returns 0 once a change of user IDs leaves the capabilities as they are,
// or -1.
[[nodiscard]] int sys_keep_caps_on_setuid();

// Returns 0 once files and directories are created with exactly the modes
// asked for: the file-creation mask is cleared. Cannot fail.
void sys_clear_umask();

// Returns the process ID of the new child in the parent, with *ended a
// descriptor that is readable once the child has ended, and 0 in the
// child; or -1. A fork in all else.
[[nodiscard]] int sys_fork(int *ended);

// Returns 1 once fd is readable, 0 when timeout_ms passed first, or -1.
[[nodiscard]] int sys_wait_readable(int fd, int timeout_ms);

// Sends SIGKILL to process pid, a child not yet reaped. Cannot fail.
void sys_kill(int pid);

// Returns 1 once the child pid has ended and is reaped, with *code its exit
// status, or -1 when a signal ended it; 0 when it has not ended and no_wait
// asked not to wait for it; or -1.
[[nodiscard]] int sys_reap(int pid, bool no_wait, int *code);

// Returns 1 when the child pid has ended with status 0, 0 when it ended
// otherwise or has not ended, without reaping it; or -1.
[[nodiscard]] int sys_ended_well(int pid);

// Returns 0 with fds holding the read and write ends of a new pipe, both
// close-on-exec and non-blocking, or -1.
[[nodiscard]] int sys_pipe(int (&fds)[2]);

// Returns the bytes written to fd from buf, or -1.
long sys_write(int fd, const void *buf, size_t size);

// Returns the bytes read into buf from the memory of process pid at addr,
// at most size, or -1: for a child of ours, whose memory is a copy of ours.
[[nodiscard]] long sys_read_child(int pid, const void *addr, void *buf, size_t size);

// Returns the ID of the calling process. Cannot fail.
[[nodiscard]] int sys_getpid();

// Returns 0 once the process gets SIGKILL when its parent, process parent,
// ends; -1 with ESRCH when that parent has ended already, or other errno.
// Every change of IDs clears the setting: it is made again after each.
[[nodiscard]] int sys_die_with_parent(int parent);

// Ends the process at once with status; returns only in a stand-in.
void sys_exit(int status);

// Returns the descriptor of a detached clone of the tree at path, or -1.
[[nodiscard]] int sys_open_tree(int dirfd, const char *path, unsigned flags);

// Returns 0 when attr was applied to the mounts at dirfd and path, or -1.
[[nodiscard]] int sys_mount_setattr(int dirfd, const char *path, unsigned flags,
                                    const mount_attr *attr, unsigned long size);

// Returns 0 when the mount at from_dirfd/from_path is attached at
// to_dirfd/to_path, or -1.
[[nodiscard]] int sys_move_mount(int from_dirfd, const char *from_path, int to_dirfd,
                                 const char *to_path, unsigned flags);

} // namespace kernel
