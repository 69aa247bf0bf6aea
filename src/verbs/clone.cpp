// SPDX-License-Identifier: Apache-2.0
#include "verbs/clone.h"

#include <errno.h>
#include <fcntl.h>

#include "cli/report.h"
#include "kernel/calls.h"
#include "namespace/scratch.h"

namespace verbs {

namespace {

constexpr unsigned whole_clone = AT_EMPTY_PATH | AT_RECURSIVE;
static_assert(whole_clone == 0x9000, "the kernel's values");

} // namespace

int shape_clone(int tree, bool read_only, bool *slaved)
{
	*slaved = true;
	// A read-only clone receives nothing from where it came from: a mount
	// made there later would arrive writable, whatever the flags of the
	// mount it lands in. A writable one keeps receiving; neither sends.
	kernel::mount_attr const attr = read_only
	    ? kernel::mount_attr{kernel::MOUNT_ATTR_RDONLY, 0, kernel::MS_PRIVATE, 0}
	    : kernel::mount_attr{0, 0, kernel::MS_SLAVE, 0};
	if (kernel::sys_mount_setattr(tree, "", whole_clone, &attr, sizeof attr) == 0)
		return cli::exit_ok;
	// Before Linux 5.12: the scratch namespace makes the slaves instead.
	if (errno == ENOSYS && !read_only) {
		*slaved = false;
		return cli::exit_ok;
	}
	if (read_only)
		return cli::report_errno("mount_setattr ro");
	return cli::report_errno("mount_setattr slave");
}

int carry_clone(mntns::target_ns *ns, int *tree, bool is_dir, bool slaved)
{
	if (!ns->foreign_user && slaved)
		return cli::exit_ok;
	if (mntns::stage_clone(ns, *tree, is_dir) < 0)
		return cli::exit_failure;
	if (!ns->foreign_user) {
		*tree = mntns::slave_staged_clone();
		return *tree < 0 ? cli::exit_failure : cli::exit_ok;
	}
	if (mntns::become_target_root(ns) < 0)
		return cli::exit_failure;
	*tree = mntns::lock_staged_clone();
	return *tree < 0 ? cli::exit_failure : cli::exit_ok;
}

} // namespace verbs
