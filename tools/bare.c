/* SPDX-License-Identifier: Apache-2.0 */
/* The benchmark's floor for one verb: the kernel calls a plain mount or
 * umount needs once it must neither wait nor act elsewhere, with no checks,
 * no creation and no error report: SOURCE's mounts asked one by one for an
 * unbindable one (statmount), the namespace held and named before it is
 * opened, the process's root, and then, in a child process that the caller
 * waits for until a deadline, the join, the root's mount asked whether a
 * process serves it, TARGET resolved inside that root (a component at a
 * time where it crosses a mount, which is asked about before it is
 * entered), the clone made to send nothing; for umount the peer group of
 * the mount that holds the one removed. Built with -DBARE_INLINE, it does the
 * same in one process, without the child and the wait.
 *
 *   bare mount PID SOURCE TARGET     (TARGET exists)
 *   bare umount PID TARGET           (TARGET is DIR/NAME)
 *
 * Linux 6.8 or later. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

struct attr {
	uint64_t set, clr, propagation, userns_fd;
};

/* openat2's record and flags, which the C library's headers lack. */
struct how {
	uint64_t flags, mode, resolve;
};
#define RESOLVE_NO_XDEV 0x01
#define RESOLVE_NO_MAGICLINKS 0x02
#define RESOLVE_IN_ROOT 0x10

/* statx's record as far as the mount ID, statmount's request and record. */
struct stx {
	uint32_t mask, blksize;
	uint64_t attributes;
	uint32_t nlink, uid, gid;
	uint16_t mode, spare;
	uint64_t ino, size, blocks, attributes_mask;
	uint8_t times[64];
	uint32_t rdev_major, rdev_minor, dev_major, dev_minor;
	uint64_t mnt_id;
	uint8_t rest[104];
};
struct req {
	uint32_t size, spare;
	uint64_t id, param;
};
#define STATX_MNT_ID_UNIQUE 0x4000
#define STATMOUNT_MNT_BASIC 0x2
#define STATMOUNT_FS_TYPE 0x20
#define SYS_STATMOUNT 457
#define SYS_LISTMOUNT 458

static uint64_t unique_id(int dirfd, const char *path, int flags)
{
	struct stx s;
	syscall(SYS_statx, dirfd, path, flags | 0x4000 /* AT_STATX_DONT_SYNC */, STATX_MNT_ID_UNIQUE, &s);
	return s.mnt_id;
}

static void statmount(uint64_t id, uint64_t what)
{
	struct req r = {sizeof r, 0, id, what};
	char sm[512 + 64];
	syscall(SYS_STATMOUNT, &r, sm, sizeof sm, 0);
}

static int open2(int dirfd, const char *path, uint64_t flags, uint64_t resolve)
{
	struct how how = {flags | O_CLOEXEC, 0, resolve};
	return (int)syscall(SYS_openat2, dirfd, path, &how, sizeof how);
}

/* TARGET inside root, as one lookup when it crosses no mount; else one
 * component at a time, each told apart from a link, and each mount asked
 * whether a process serves it before anything is looked up in it. */
static int resolve(int root, const char *path)
{
	int fd = open2(root, path, O_PATH, RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV);
	if (fd >= 0 || errno != EXDEV)
		return fd;
	char buf[4096];
	snprintf(buf, sizeof buf, "%s", path);
	int cur = root;
	for (char *name = strtok(buf, "/"); name != NULL; name = strtok(NULL, "/")) {
		int next = open2(cur, name, O_PATH | O_NOFOLLOW, RESOLVE_NO_XDEV | RESOLVE_NO_MAGICLINKS);
		if (next < 0 && errno == EXDEV)
			next = open2(cur, name, O_PATH | O_NOFOLLOW, RESOLVE_NO_MAGICLINKS);
		struct stx s;
		syscall(SYS_statx, next, "", AT_EMPTY_PATH | 0x4000, STATX_MNT_ID_UNIQUE, &s);
		if (s.attributes & 0x2000 /* STATX_ATTR_MOUNT_ROOT */)
			statmount(s.mnt_id, STATMOUNT_MNT_BASIC | STATMOUNT_FS_TYPE);
		cur = next;
	}
	return cur;
}

/* The namespace of pid, opened as vornet opens it, and its root. */
static int open_target(const char *pid, int *root)
{
	char path[64], link[64], name[32];
	snprintf(path, sizeof path, "/proc/%s", pid);
	int dir = open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
	int held = openat(dir, "ns/mnt", O_PATH | O_CLOEXEC);
	snprintf(link, sizeof link, "/proc/self/fd/%d", held);
	if (readlink(link, name, sizeof name) < 0)
		return -1;
	*root = openat(dir, "root", O_PATH | O_DIRECTORY | O_CLOEXEC);
	return open(link, O_RDONLY | O_CLOEXEC);
}

/* The join and the work after it. */
static int mount_in(int ns, int root, int tree, const char *target)
{
	if (setns(ns, CLONE_NEWNS) < 0)
		return 1;
	statmount(unique_id(root, "", AT_EMPTY_PATH), STATMOUNT_MNT_BASIC | STATMOUNT_FS_TYPE);
	int at = resolve(root, target);
	return syscall(SYS_move_mount, tree, "", at, "", 4 | 0x40) < 0;
}

static int umount_in(int ns, int root, const char *target)
{
	if (setns(ns, CLONE_NEWNS) < 0)
		return 1;
	statmount(unique_id(root, "", AT_EMPTY_PATH), STATMOUNT_MNT_BASIC | STATMOUNT_FS_TYPE);
	char dir[4096];
	snprintf(dir, sizeof dir, "%s", target);
	char *slash = strrchr(dir, '/');
	if (slash == NULL)
		return 2;
	*slash = '\0';
	int parent = resolve(root, dir);
	char by_name[4200];
	snprintf(by_name, sizeof by_name, "/proc/self/fd/%d/%s", parent, slash + 1);
	/* The mount, then its parent, and that one's peer group. */
	uint64_t id = unique_id(parent, slash + 1, AT_SYMLINK_NOFOLLOW);
	statmount(id, STATMOUNT_MNT_BASIC);
	statmount(id, STATMOUNT_MNT_BASIC);
	return umount2(by_name, UMOUNT_NOFOLLOW) < 0;
}

/* What the work in the target takes. */
struct job {
	int ns, root, tree;
	const char *target;
};

static int mount_job(const struct job *j)
{
	return mount_in(j->ns, j->root, j->tree, j->target);
}

static int umount_job(const struct job *j)
{
	return umount_in(j->ns, j->root, j->target);
}

/* Runs work in a child bound to die with us, waited for through a pidfd
 * with a deadline, as vornet does: the child holds none of our standard
 * descriptors, which a reader of ours would otherwise wait on, and has a
 * pipe for what it would say. Built with -DBARE_INLINE, in this process. */
static int run(int (*work)(const struct job *), const struct job *j)
{
#ifdef BARE_INLINE
	return work(j);
#else
	int ended = -1;
	int says[2];
	pid_t const self = getpid();
	if (pipe2(says, O_CLOEXEC | O_NONBLOCK) < 0)
		return 1;
	long const child = syscall(SYS_clone, 0x1000 /* CLONE_PIDFD */ | SIGCHLD, 0, &ended, 0, 0);
	if (child == 0) {
		close(says[0]);
		syscall(436 /* close_range */, 0, 2, 0);
		prctl(PR_SET_PDEATHSIG, SIGKILL);
		_exit(getppid() != self ? 1 : work(j));
	}
	close(says[1]);
	struct pollfd p = {ended, POLLIN, 0};
	if (child < 0 || poll(&p, 1, 10000) != 1)
		return 1;
	int status;
	waitpid((pid_t)child, &status, 0);
	return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
#endif
}

int main(int argc, char **argv)
{
	int root;
	if (argc < 4)
		return 2;
	if (strcmp(argv[1], "mount") == 0 && argc == 5) {
		int src = open(argv[3], O_PATH | O_CLOEXEC);
		uint64_t const id = unique_id(src, "", AT_EMPTY_PATH);
		uint64_t below[128];
		struct req r = {sizeof r, 0, id, 0};
		long n = syscall(SYS_LISTMOUNT, &r, below, 128, 0);
		for (long i = 0; i < n; ++i)
			statmount(below[i], STATMOUNT_MNT_BASIC | STATMOUNT_FS_TYPE);
		int tree = (int)syscall(SYS_open_tree, src, "", 1 | AT_RECURSIVE | O_CLOEXEC | AT_EMPTY_PATH);
		struct attr slave = {0, 0, MS_SLAVE, 0};
		syscall(SYS_mount_setattr, tree, "", AT_EMPTY_PATH | AT_RECURSIVE, &slave, sizeof slave);
		int const ns = open_target(argv[2], &root);
		struct job j = {ns, root, tree, argv[4]};
		return ns < 0 ? 1 : run(mount_job, &j);
	}
	int const ns = open_target(argv[2], &root);
	struct job j = {ns, root, -1, argv[3]};
	return ns < 0 ? 1 : run(umount_job, &j);
}
