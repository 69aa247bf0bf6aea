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

constexpr char proc_self_path[] = "/proc/self";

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

// Fills path with "/proc/PID/ns/mnt", cut to fit.
void ns_path(char (&path)[ns_path_room], const char *pid)
{
	size_t len = append(path, sizeof path, 0, "/proc/");
	len = append(path, sizeof path, len, pid);
	(void)append(path, sizeof path, len, "/ns/mnt");
}

// Returns 1 when the user namespace behind owner is ours, 0 when it is
// another, or -1.
[[nodiscard]] int is_our_user_namespace(int proc_self, int owner)
{
	struct stat theirs;
	struct stat ours;
	if (kernel::sys_fstat(owner, &theirs) < 0 || kernel::sys_fstatat(proc_self, "ns/user", &ours) < 0)
		return -1;
	return theirs.st_dev == ours.st_dev && theirs.st_ino == ours.st_ino;
}

// Returns 0 with ns->user open on the owner of ns->mnt when that is not our
// user namespace. The owner is asked of the mount namespace itself, not of
// the process: a process of ours that entered a container's mount namespace
// still leads to the container's user namespace.
[[nodiscard]] int open_owner(target_ns *ns)
{
	int const owner = kernel::sys_ns_owner(ns->mnt);
	if (owner < 0)
		return cli::report_step("user namespace");
	int const ours = is_our_user_namespace(ns->proc_self, owner);
	if (ours < 0)
		return cli::report_step("user namespace");
	if (ours == 1) {
		kernel::sys_close(owner);
		return 0;
	}
	ns->user = owner;
	ns->foreign_user = true;
	return 0;
}

} // namespace

int open_target(const char *pid, target_ns *ns)
{
	ns->mnt = ns->user = ns->proc_self = ns->caller_mounts = -1;
	ns->foreign_user = false;
	ns_path(ns->mnt_path, pid);
	// Once joined, the target's processes share our namespaces and, in its
	// user namespace, our IDs: none of them may trace us or open our
	// descriptors through proc.
	if (kernel::sys_set_undumpable() < 0)
		return cli::report_step("prctl");
	ns->proc_self = kernel::sys_open(proc_self_path, O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
	if (ns->proc_self < 0)
		return cli::report_step_path("open", proc_self_path);
	ns->mnt = kernel::sys_open(ns->mnt_path, O_RDONLY | O_CLOEXEC, 0);
	if (ns->mnt < 0)
		return cli::report_step_path("open", ns->mnt_path);
	return open_owner(ns);
}

int open_caller_mounts(target_ns *ns)
{
	ns->caller_mounts = kernel::sys_openat(ns->proc_self, "mountinfo", O_RDONLY);
	if (ns->caller_mounts < 0)
		return cli::report_step_path("open", "/proc/self/mountinfo");
	return 0;
}

int enter_mount_namespace(const target_ns *ns)
{
	if (kernel::sys_setns(ns->mnt, CLONE_NEWNS) < 0)
		return cli::report_step_path("setns", ns->mnt_path);
	return 0;
}

int join_mount_namespace(target_ns *ns)
{
	int const status = enter_mount_namespace(ns);
	// The membership outlives the descriptor.
	kernel::sys_close(ns->mnt);
	ns->mnt = -1;
	return status;
}

int become_target_root(target_ns *ns)
{
	if (kernel::sys_setns(ns->user, CLONE_NEWUSER) < 0)
		return cli::report_step("setns user namespace");
	kernel::sys_close(ns->user);
	ns->user = -1;
	// Our own supplementary groups mean nothing inside; where the namespace
	// forbids changing them, its own root keeps its groups too.
	if (kernel::sys_drop_groups() < 0 && errno != EPERM)
		return cli::report_step("target root");
	if (kernel::sys_setresgid(0) < 0 || kernel::sys_setresuid(0) < 0)
		return cli::report_step("target root");
	// New credentials reset the dumpable flag to the system's setting for
	// set-user-ID programs, which may allow tracing: say no again.
	if (kernel::sys_set_undumpable() < 0)
		return cli::report_step("prctl");
	return 0;
}

} // namespace mntns
