// SPDX-License-Identifier: Apache-2.0
#include "namespace/join.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <string.h>
#include <sys/stat.h>

#include "cli/report.h"
#include "kernel/calls.h"

namespace mntns {

namespace {

// Appends as much of text as fits, keeping room for the terminator.
size_t append(char *buf, size_t room, size_t len, const char *text)
{
	size_t n = strlen(text);
	if (n > room - 1 - len)
		n = room - 1 - len;
	memcpy(buf + len, text, n);
	buf[len + n] = '\0';
	return len + n;
}

// Fills path with "/proc/PID/ns/KIND", cut to fit.
void ns_path(char (&path)[ns_path_room], const char *pid, const char *kind)
{
	size_t len = append(path, sizeof path, 0, "/proc/");
	len = append(path, sizeof path, len, pid);
	len = append(path, sizeof path, len, "/ns/");
	(void)append(path, sizeof path, len, kind);
}

// Returns whether both paths name the same namespace.
bool same_namespace(const char *a, const char *b)
{
	struct stat sa;
	struct stat sb;
	if (kernel::sys_stat(a, &sa) < 0 || kernel::sys_stat(b, &sb) < 0)
		return true;
	return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

} // namespace

int open_user_namespace(const char *pid, target_ns *ns)
{
	ns->user = -1;
	ns->foreign_user = false;
	ns_path(ns->user_path, pid, "user");
	if (same_namespace(ns->user_path, "/proc/self/ns/user"))
		return 0;
	ns->foreign_user = true;
	ns->user = kernel::sys_open(ns->user_path, O_RDONLY | O_CLOEXEC, 0);
	if (ns->user < 0) {
		(void)cli::report_errno_path("open", ns->user_path);
		return -1;
	}
	return 0;
}

int open_mount_namespace(const char *pid, target_ns *ns)
{
	ns_path(ns->mnt_path, pid, "mnt");
	ns->mnt = kernel::sys_open(ns->mnt_path, O_RDONLY | O_CLOEXEC, 0);
	if (ns->mnt < 0) {
		(void)cli::report_errno_path("open", ns->mnt_path);
		return -1;
	}
	return 0;
}

int enter_mount_namespace(const target_ns *ns)
{
	if (kernel::sys_setns(ns->mnt, CLONE_NEWNS) < 0) {
		(void)cli::report_errno_path("setns", ns->mnt_path);
		return -1;
	}
	return 0;
}

int join_mount_namespace(const char *pid, target_ns *ns)
{
	if (open_mount_namespace(pid, ns) < 0)
		return -1;
	int const status = enter_mount_namespace(ns);
	// The membership outlives the descriptor.
	kernel::sys_close(ns->mnt);
	ns->mnt = -1;
	return status;
}

int become_target_root(target_ns *ns)
{
	if (kernel::sys_setns(ns->user, CLONE_NEWUSER) < 0) {
		(void)cli::report_errno_path("setns", ns->user_path);
		return -1;
	}
	kernel::sys_close(ns->user);
	ns->user = -1;
	// Our own supplementary groups mean nothing inside; where the namespace
	// forbids changing them, its own root keeps its groups too.
	if (kernel::sys_drop_groups() < 0 && errno != EPERM) {
		(void)cli::report_errno("target root");
		return -1;
	}
	if (kernel::sys_setresgid(0) < 0 || kernel::sys_setresuid(0) < 0) {
		(void)cli::report_errno("target root");
		return -1;
	}
	return 0;
}

} // namespace mntns
