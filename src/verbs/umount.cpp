// SPDX-License-Identifier: Apache-2.0
#include <errno.h>
#include <fcntl.h>

#include "cli/report.h"
#include "kernel/calls.h"
#include "namespace/join.h"
#include "namespace/masks.h"
#include "namespace/mountinfo.h"
#include "namespace/propagation.h"
#include "namespace/resolve.h"
#include "verbs/verbs.h"
#include "worker/worker.h"

namespace verbs {

namespace {

// An expiring unmount is asked twice: the first call marks the mount, the
// second removes it if nobody used it in between. A few rounds allow for a
// mount in light use.
constexpr int expire_calls = 8;

// How many mounts stacked on the first at one place are taken off before
// giving up.
constexpr int max_stack = 16;

// "fd/N/NAME" under our own proc directory: the name in the directory we
// hold, reached without resolving any path of the target's again.
constexpr size_t by_name_room = 16 + mntns::name_room;

// Returns 0 once the mount on top at name in the held directory is gone, or
// -1. An expiring unmount is a plain one that the kernel refuses for the
// caller's root instead of remounting it read-only.
[[nodiscard]] int expire(const char *by_name)
{
	for (int i = 0; i < expire_calls; ++i) {
		if (kernel::sys_umount2(by_name, kernel::UMOUNT_NOFOLLOW | kernel::MNT_EXPIRE) == 0)
			return 0;
		if (errno != EAGAIN)
			return -1;
	}
	return -1;
}

// Returns 1 when the mount id names in the joined namespace has submounts,
// 0 when it has none, -1.
[[nodiscard]] int has_submounts(const mntns::target_ns *ns, const kernel::file_id *id)
{
	uint64_t first;
	if (id->mnt_id_unique) {
		long const n = kernel::sys_list_mounts(id->mnt_id, 0, &first, 1);
		return n < 0 ? -1 : n > 0;
	}
	mntns::mount_entry e;
	int const fd = mntns::open_table_with(ns, id->mnt_id, &e);
	if (fd < 0)
		return -1;
	int const found = mntns::has_children(fd, id->mnt_id);
	kernel::sys_close(fd);
	return found;
}

// Returns 0 once the mount on top at *at is gone, or -1. In another user
// namespace a clone's submounts are locked to it, and only a detach takes
// such a tree; one without submounts is unmounted as anywhere else.
[[nodiscard]] int unmount(const mntns::target_ns *ns, const mntns::place *at, const kernel::file_id *id)
{
	char by_name[by_name_room];
	if (mntns::fd_path(by_name, sizeof by_name, at->dir, at->name) < 0)
		return -1;
	int const proc = mntns::own_proc(ns);
	if (proc < 0 || kernel::sys_fchdir(proc) < 0)
		return -1;
	if (expire(by_name) == 0)
		return 0;
	if (errno != EBUSY || !ns->foreign_user)
		return -1;
	int const locked = has_submounts(ns, id);
	if (locked != 1) {
		errno = locked == 0 ? EBUSY : errno;
		return -1;
	}
	return kernel::sys_umount2(by_name, kernel::UMOUNT_NOFOLLOW | kernel::MNT_DETACH);
}

// Returns 1 once the mount on top at *at, which *id identifies, is gone; 0
// when the kernel refuses it as no mount we may take (a locked one, or none
// at all); -1 after reporting. A possible mask is refused, and so is a mount
// whose removal would reach our own namespace.
[[nodiscard]] int remove_top(const mntns::target_ns *ns, const mntns::place *at,
                             const kernel::file_id *id)
{
	// What was judged when TARGET was found: a FUSE mount swapped in since
	// meets the deadline at worst.
	int const self = kernel::sys_open_nomagic(at->dir, at->name, O_PATH | O_NOFOLLOW);
	if (self < 0)
		return cli::report_step("umount");
	int const mask = id->mnt_id_unique ? mntns::mount_may_be_mask(id) : mntns::may_be_mask(at->dir, self);
	if (mask != 0) {
		kernel::sys_close(self);
		if (mask == 1)
			errno = EPERM;
		return cli::report_step("umount");
	}
	int const leak = mntns::refuse_unmount_leak(ns, id);
	// Not held past the looks: a descriptor on the mount would make it busy.
	kernel::sys_close(self);
	if (leak < 0)
		return -1;
	if (unmount(ns, at, id) == 0)
		return 1;
	return errno == EINVAL ? 0 : cli::report_step("umount");
}

// Returns the exit status once the mount on top at *at, which *id
// identifies, is gone; in another user namespace, once every mount stacked
// there is, down to one the target's root could not take off itself. Its
// root can stack mounts of its own on one we placed, to have it stay
// unseen: they come off with it. The first mount, which the look proved is
// one, must be taken.
[[nodiscard]] int remove_stack(const mntns::target_ns *ns, const mntns::place *at,
                               kernel::file_id id)
{
	for (int i = 0; i <= max_stack; ++i) {
		if (i > 0 && mntns::identify_entry(at->dir, at->name, &id) < 0)
			return errno == ENOENT ? cli::exit_ok : cli::report_errno("umount");
		if (!id.mount_root)
			return cli::exit_ok;
		int const removed = remove_top(ns, at, &id);
		if (removed < 0)
			return cli::exit_failure;
		if (removed == 0)
			return i == 0 ? cli::report_errno("umount") : cli::exit_ok;
		if (!ns->foreign_user)
			return cli::exit_ok;
	}
	errno = EBUSY;
	return cli::report_errno("umount");
}

// Returns the exit status once nothing of ours is mounted on top at target
// in the target's namespace: the steps in the target, which a worker
// takes, each that may wait on the target noted before it begins.
int detach(mntns::target_ns *ns, const char *target)
{
	if (mntns::join_mount_namespace(ns) < 0)
		return cli::exit_failure;
	if (ns->foreign_user && mntns::become_target_root(ns) < 0)
		return cli::exit_failure;
	kernel::file_id root_id;
	int const root = mntns::open_root(ns, &root_id);
	if (root < 0)
		return cli::exit_failure;

	// What TARGET reaches is held from here on, by the directory it stands
	// in and its name there, whatever is renamed around it.
	worker::at("umount");
	mntns::place at;
	kernel::file_id id;
	if (mntns::find_place(root, &root_id, ns, target, &at, &id) < 0)
		return errno == ENOENT ? cli::exit_ok : cli::report_errno("umount");
	// Asked to unmount the root, the kernel remounts its filesystem
	// read-only instead; and every process of the namespace uses it.
	if (at.name[0] == '\0') {
		errno = EBUSY;
		return cli::report_errno("umount");
	}
	// Nothing mounted there: the work is already done.
	return remove_stack(ns, &at, id);
}

} // namespace

int run_umount(const char *pid, const char *target)
{
	mntns::target_ns ns;
	if (mntns::open_target(pid, &ns) < 0)
		return cli::exit_failure;
	// Nothing the target does can make the caller wait past the deadline.
	return worker::run([&] { return detach(&ns, target); }, "setns", ns.mnt_path);
}

} // namespace verbs
