#include <errno.h>

#include "cli/report.h"
#include "kernel/calls.h"
#include "namespace/join.h"
#include "verbs/verbs.h"

namespace verbs {

int run_umount(const char *pid, const char *target)
{
	if (mntns::join_mount_namespace(pid) < 0)
		return cli::exit_failure;
	if (kernel::sys_umount2(target, 0) == 0)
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
