// SPDX-License-Identifier: Apache-2.0
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>

#include "cli/report.h"
#include "kernel/calls.h"
#include "namespace/join.h"
#include "namespace/propagation.h"
#include "namespace/resolve.h"
#include "namespace/source.h"
#include "verbs/clone.h"
#include "verbs/mount_point.h"
#include "verbs/verbs.h"
#include "worker/worker.h"

namespace verbs {

namespace {

// What the steps in the target take from the steps on SOURCE.
struct mount_job {
	mntns::target_ns *ns;
	int tree;
	bool is_dir;
	bool slaved;
	const char *target;
};

// Returns the exit status once the clone is attached at TARGET in the
// target's namespace: the steps in the target, which a worker takes, each
// that may wait on the target noted before it begins. From the join on,
// every path is the target's, resolved inside its root.
int attach(mount_job *job)
{
	mntns::target_ns *const ns = job->ns;
	// Exactly 0755 and 0644, whatever the caller's umask.
	kernel::sys_clear_umask();
	if (carry_clone(ns, &job->tree, job->is_dir, job->slaved) != 0)
		return cli::exit_failure;
	if (mntns::join_mount_namespace(ns) < 0)
		return cli::exit_failure;
	kernel::file_id root_id;
	int const root = mntns::open_root(ns, &root_id);
	if (root < 0)
		return cli::exit_failure;
	worker::at("mkdir parent");
	mntns::place at;
	if (create_parents(root, job->target, job->is_dir, &at) != 0)
		return cli::exit_failure;
	worker::at(job->is_dir ? "mkdir target" : "touch target");
	char path[mntns::path_room];
	memcpy(path, job->target, strlen(job->target) + 1);
	int mount_point;
	kernel::file_id mount_point_id;
	if (create_mount_point(root, &root_id, path, &at, job->is_dir, &mount_point, &mount_point_id) != 0)
		return cli::exit_failure;
	if (mntns::refuse_leak(ns, &mount_point_id) < 0)
		return cli::exit_failure;
	worker::at("move_mount");
	if (kernel::sys_move_mount(job->tree, "", mount_point, "",
	                           kernel::MOVE_MOUNT_F_EMPTY_PATH | kernel::MOVE_MOUNT_T_EMPTY_PATH) < 0)
		return cli::report_errno("move_mount");
	kernel::sys_close(job->tree);
	return cli::exit_ok;
}

} // namespace

int run_mount(int argc, char **argv)
{
	if (argc <= 4)
		return cli::report_text("vornet: mount requires SOURCE TARGET\n");
	const char *const pid = argv[2];
	const char *const source_path = argv[3];
	mount_job job = {nullptr, -1, false, true, argv[4]};
	bool const read_only = argc >= 6 && strcmp(argv[5], "ro") == 0;

	// Everything about SOURCE happens here, in the caller's view, before
	// anything of the target is looked at; the clone is taken from exactly
	// what was judged.
	kernel::file_id source_id;
	int const source = kernel::sys_open(source_path, O_PATH | O_CLOEXEC, 0);
	if (source < 0 || kernel::sys_identify(source, "", AT_EMPTY_PATH, &source_id) < 0)
		return cli::report_errno("stat source");
	job.is_dir = S_ISDIR(source_id.mode);
	if (mntns::refuse_unbindable(source, &source_id) < 0)
		return cli::exit_failure;
	job.tree = kernel::sys_open_tree(source, "", kernel::open_tree_clone_flags | AT_EMPTY_PATH);
	if (job.tree < 0)
		return cli::report_errno("open_tree");
	kernel::sys_close(source);
	if (shape_clone(job.tree, read_only, &job.slaved) != 0)
		return cli::exit_failure;
	mntns::target_ns ns;
	job.ns = &ns;
	if (mntns::open_target(pid, &ns) < 0)
		return cli::exit_failure;
	// Nothing the target does can make the caller wait past the deadline.
	return worker::run([&] { return attach(&job); }, "setns", ns.mnt_path);
}

} // namespace verbs
