/* SPDX-License-Identifier: Apache-2.0 */
/* The benchmark's floor for one verb: the kernel calls a plain mount or
 * umount needs once it must not be made to wait or act elsewhere, with no
 * checks, no creation and no error report: the namespace held and named
 * before it is opened, the process's root, the target's mount table read
 * once (for what a process serves), TARGET resolved inside that root, the
 * clone made to send nothing, and for umount the peer group of the mount
 * that holds the one removed.
 *
 *   bare mount PID SOURCE TARGET     (TARGET exists)
 *   bare umount PID TARGET           (TARGET is DIR/NAME) */
#define _GNU_SOURCE
#include <fcntl.h>
#include <sched.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <unistd.h>

struct attr {
	uint64_t set, clr, propagation, userns_fd;
};

/* openat2's record and flags, which the C library's headers lack. */
struct how {
	uint64_t flags, mode, resolve;
};
#define RESOLVE_NO_MAGICLINKS 0x02
#define RESOLVE_IN_ROOT 0x10

static int join(const char *pid, int *root)
{
	char path[64], link[64], name[32];
	snprintf(path, sizeof path, "/proc/%s", pid);
	int dir = open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
	int held = openat(dir, "ns/mnt", O_PATH | O_CLOEXEC);
	snprintf(link, sizeof link, "/proc/self/fd/%d", held);
	if (readlink(link, name, sizeof name) < 0)
		return -1;
	int fd = open(link, O_RDONLY | O_CLOEXEC);
	*root = openat(dir, "root", O_PATH | O_DIRECTORY | O_CLOEXEC);
	if (setns(fd, CLONE_NEWNS) < 0)
		return -1;
	char table[4096];
	int mi = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
	while (read(mi, table, sizeof table) > 0) {
	}
	close(mi);
	return 0;
}

static int resolve(int root, const char *path)
{
	struct how how = {O_PATH | O_CLOEXEC, 0, RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS};
	return (int)syscall(SYS_openat2, root, path, &how, sizeof how);
}

int main(int argc, char **argv)
{
	int root;
	if (argc < 4)
		return 2;
	if (strcmp(argv[1], "mount") == 0 && argc == 5) {
		int tree = (int)syscall(SYS_open_tree, AT_FDCWD, argv[3], 1 | AT_RECURSIVE | O_CLOEXEC);
		struct attr slave = {0, 0, MS_SLAVE, 0};
		syscall(SYS_mount_setattr, tree, "", AT_EMPTY_PATH | AT_RECURSIVE, &slave, sizeof slave);
		if (join(argv[2], &root) < 0)
			return 1;
		int at = resolve(root, argv[4]);
		return syscall(SYS_move_mount, tree, "", at, "", 4 | 0x40) < 0;
	}
	if (join(argv[2], &root) < 0)
		return 1;
	char dir[4096];
	snprintf(dir, sizeof dir, "%s", argv[3]);
	char *slash = strrchr(dir, '/');
	if (slash == NULL)
		return 2;
	*slash = '\0';
	int parent = resolve(root, dir);
	char by_name[4200];
	snprintf(by_name, sizeof by_name, "/proc/self/fd/%d/%s", parent, slash + 1);
	/* The unique ID of the mount, then its parent's and that one's peer
	 * group, as the kernel tells them from 6.8. */
	struct {
		uint32_t mask, blksize;
		uint64_t rest[32];
	} stx;
	syscall(SYS_statx, parent, slash + 1, AT_SYMLINK_NOFOLLOW, 0x4000, &stx);
	struct {
		uint32_t size, spare;
		uint64_t id, param;
	} req = {24, 0, stx.rest[17], 2};
	char sm[512];
	syscall(457, &req, sm, sizeof sm, 0);
	syscall(457, &req, sm, sizeof sm, 0);
	return umount2(by_name, UMOUNT_NOFOLLOW) < 0;
}
