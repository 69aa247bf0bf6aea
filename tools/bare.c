/* SPDX-License-Identifier: Apache-2.0 */
/* The benchmark's floor for one verb: the kernel calls a plain mount or
 * umount needs, with no checks, no creation and no error report:
 *
 *   bare mount PID SOURCE TARGET     (TARGET exists)
 *   bare umount PID TARGET */
#define _GNU_SOURCE
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <unistd.h>

int main(int argc, char **argv)
{
	char ns[64];
	if (argc < 4)
		return 2;
	snprintf(ns, sizeof ns, "/proc/%s/ns/mnt", argv[2]);
	if (strcmp(argv[1], "mount") == 0 && argc == 5) {
		int tree = (int)syscall(SYS_open_tree, AT_FDCWD, argv[3], 1 | AT_RECURSIVE | O_CLOEXEC);
		int fd = open(ns, O_RDONLY | O_CLOEXEC);
		if (setns(fd, CLONE_NEWNS) < 0)
			return 1;
		return syscall(SYS_move_mount, tree, "", AT_FDCWD, argv[4], 4) < 0;
	}
	int fd = open(ns, O_RDONLY | O_CLOEXEC);
	if (setns(fd, CLONE_NEWNS) < 0)
		return 1;
	return umount2(argv[3], 0) < 0;
}
