// SPDX-License-Identifier: Apache-2.0
#include "namespace/scratch.h"

#include <fcntl.h>
#include <sched.h>

#include "cli/report.h"
#include "kernel/calls.h"

namespace mntns {

namespace {

// The name of the staged tree in the scratch tmpfs, relative to the working
// directory: only this process can reach it.
constexpr char staged[] = "clone";

// Returns 0 once the working directory is a new tmpfs in a private copy of
// the current mount namespace, or -1.
[[nodiscard]] int enter_scratch()
{
	// Private first: the tmpfs goes on top of a mount whose peers are
	// elsewhere, and must not appear there.
	if (kernel::sys_unshare(CLONE_NEWNS) < 0 ||
	    kernel::sys_set_propagation("/", kernel::MS_REC | kernel::MS_PRIVATE) < 0)
		return -1;
	int const tmp = kernel::sys_new_tmpfs();
	if (tmp < 0)
		return -1;
	int status = kernel::sys_move_mount(tmp, "", AT_FDCWD, "/", kernel::MOVE_MOUNT_F_EMPTY_PATH);
	if (status == 0)
		status = kernel::sys_fchdir(tmp);
	kernel::sys_close(tmp);
	return status;
}

// Returns 0 once something of the clone's kind stands at the staged name.
[[nodiscard]] int make_spot(bool is_dir)
{
	if (is_dir)
		return kernel::sys_mkdirat(AT_FDCWD, staged, 0700);
	return kernel::sys_mknod_file(AT_FDCWD, staged, 0600);
}

} // namespace

int stage_clone(const target_ns *ns, int tree, bool is_dir)
{
	if (enter_mount_namespace(ns) < 0)
		return -1;
	if (enter_scratch() < 0 || make_spot(is_dir) < 0 ||
	    kernel::sys_move_mount(tree, "", AT_FDCWD, staged, kernel::MOVE_MOUNT_F_EMPTY_PATH) < 0)
		return cli::report_step("scratch namespace");
	kernel::sys_close(tree);
	return 0;
}

int lock_staged_clone()
{
	int tree = -1;
	if (kernel::sys_unshare(CLONE_NEWNS) == 0)
		tree = kernel::sys_open_tree(AT_FDCWD, staged, kernel::open_tree_clone_flags);
	if (tree < 0)
		(void)cli::report_errno("lock clone");
	return tree;
}

int slave_staged_clone()
{
	int tree = -1;
	if (kernel::sys_set_propagation(staged, kernel::MS_REC | kernel::MS_SLAVE) == 0)
		tree = kernel::sys_open_tree(AT_FDCWD, staged, kernel::open_tree_clone_flags);
	if (tree < 0)
		(void)cli::report_errno("make slave");
	return tree;
}

} // namespace mntns
