// SPDX-License-Identifier: Apache-2.0
#include <errno.h>

#include "cli/report.h"
#include "kernel/calls.h"
#include "namespace/join.h"
#include "namespace/root.h"
#include "verbs/verbs.h"

namespace verbs {

namespace {

// An expiring unmount is asked twice: the first call marks the mount, the
// second removes it if nobody used it in between. A few rounds allow for a
// mount in light use.
constexpr int expire_calls = 8;

// Returns 0 once the mount on top at target is gone, or -1. An expiring
// unmount is a plain one that the kernel refuses for the caller's root
// instead of remounting it read-only, so a TARGET swapped for the root
// between our look and the call does no harm. A clone placed in another
// user namespace has locked submounts, which only a detach takes along.
[[nodiscard]] int unmount(const char *target, bool detach)
{
	if (detach)
		return kernel::sys_umount2(target, kernel::MNT_DETACH);
	for (int i = 0; i < expire_calls; ++i) {
		if (kernel::sys_umount2(target, kernel::MNT_EXPIRE) == 0)
			return 0;
		if (errno != EAGAIN)
			return -1;
	}
	return -1;
}

} // namespace

int run_umount(const char *pid, const char *target)
{
	mntns::target_ns ns;
	if (mntns::open_user_namespace(pid, &ns) < 0)
		return cli::exit_failure;
	if (mntns::join_mount_namespace(pid, &ns) < 0)
		return cli::exit_failure;
	if (ns.foreign_user && mntns::become_target_root(&ns) < 0)
		return cli::exit_failure;
	// Asked to unmount the root, the kernel remounts its filesystem
	// read-only instead; and every process of the namespace uses it.
	if (mntns::is_namespace_root(target) == 1) {
		errno = EBUSY;
		return cli::report_errno("umount");
	}
	if (unmount(target, ns.foreign_user) == 0)
		return cli::exit_ok;
	int const err = errno;

	// Nothing there, or nothing mounted there: the work is already done.
	// EINVAL also answers a mount that may not be removed, such as one
	// locked into a user namespace; that one is still a mount root.
	if (err == ENOENT)
		return cli::exit_ok;
	if (err == EINVAL && kernel::sys_is_mount_root(target) != 1)
		return cli::exit_ok;
	errno = err;
	return cli::report_errno("umount");
}

} // namespace verbs
