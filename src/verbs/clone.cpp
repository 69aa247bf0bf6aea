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

int shape_clone(int tree, bool read_only, const mntns::target_ns *ns, bool *slaved)
{
	*slaved = true;
	kernel::mount_attr attr = {read_only ? kernel::MOUNT_ATTR_RDONLY : 0, 0, kernel::MS_SLAVE, 0};
	// Host owners inside, but only where nothing can be written: a writable
	// idmapped clone would let the container make files owned by host IDs.
	// Nor may a host set-user-ID program run as the container's root there.
	if (read_only && ns->foreign_user) {
		kernel::mount_attr idmapped = attr;
		idmapped.attr_set |= kernel::MOUNT_ATTR_IDMAP | kernel::MOUNT_ATTR_NOSUID;
		idmapped.userns_fd = static_cast<uint64_t>(ns->user);
		if (kernel::sys_mount_setattr(tree, "", whole_clone, &idmapped, sizeof idmapped) == 0)
			return cli::exit_ok;
		// Some filesystem of the tree, or the kernel, cannot map IDs: the
		// clone goes without, as it would have anyway.
		if (errno == ENOSYS)
			return cli::report_errno("mount_setattr ro");
	}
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
