// SPDX-License-Identifier: Apache-2.0
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>

#include "cli/report.h"
#include "kernel/calls.h"
#include "namespace/join.h"
#include "namespace/propagation.h"
#include "namespace/resolve.h"
#include "verbs/clone.h"
#include "verbs/mount_point.h"
#include "verbs/verbs.h"

namespace verbs {

int run_mount(int argc, char **argv)
{
	if (argc <= 4)
		return cli::report_text("vornet: mount requires SOURCE TARGET\n");
	const char *const pid = argv[2];
	const char *const source = argv[3];
	const char *const target = argv[4];
	bool const read_only = argc >= 6 && strcmp(argv[5], "ro") == 0;

	// Everything about SOURCE happens here, in the caller's view: once the
	// namespace is joined there is no way back to it.
	struct stat st;
	if (kernel::sys_stat(source, &st) < 0)
		return cli::report_errno("stat source");
	bool const is_dir = S_ISDIR(st.st_mode);
	int tree = kernel::sys_open_tree(AT_FDCWD, source, kernel::open_tree_clone_flags);
	if (tree < 0)
		return cli::report_errno("open_tree");
	bool slaved;
	if (shape_clone(tree, read_only, &slaved) != 0)
		return cli::exit_failure;
	mntns::target_ns ns;
	if (mntns::open_target(pid, &ns) < 0)
		return cli::exit_failure;
	if (mntns::open_caller_mounts(&ns) < 0)
		return cli::exit_failure;
	if (carry_clone(&ns, &tree, is_dir, slaved) != 0)
		return cli::exit_failure;

	// The detached clone is the one thing carried across; from here on
	// every path is the target's, and resolved inside its root.
	if (mntns::join_mount_namespace(&ns) < 0)
		return cli::exit_failure;
	if (mntns::note_served_mounts(ns.proc_self) < 0)
		return cli::report_errno_path("open", "/proc/self/mountinfo");
	kernel::file_id root_id;
	int const root = mntns::open_root(ns.root, &root_id);
	if (root < 0)
		return cli::report_errno("open root");
	mntns::place at;
	if (create_parents(root, target, is_dir, &at) != 0)
		return cli::exit_failure;
	char path[mntns::path_room];
	memcpy(path, target, strlen(target) + 1);
	int mount_point;
	kernel::file_id mount_point_id;
	if (create_mount_point(root, &root_id, path, &at, is_dir, &mount_point, &mount_point_id) != 0)
		return cli::exit_failure;
	if (mntns::refuse_leak(&ns, mount_point, mount_point_id.mnt_id) < 0)
		return cli::exit_failure;
	if (kernel::sys_move_mount(tree, "", mount_point, "",
	                           kernel::MOVE_MOUNT_F_EMPTY_PATH | kernel::MOVE_MOUNT_T_EMPTY_PATH) < 0)
		return cli::report_errno("move_mount");
	kernel::sys_close(tree);
	return cli::exit_ok;
}

} // namespace verbs
