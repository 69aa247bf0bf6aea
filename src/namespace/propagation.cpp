// SPDX-License-Identifier: Apache-2.0
#include "namespace/propagation.h"

#include <errno.h>
#include <fcntl.h>

#include "cli/report.h"
#include "kernel/calls.h"
#include "namespace/mountinfo.h"

namespace mntns {

namespace {

// Returns the peer group of the mount with id in the joined namespace, 0
// when it is in none, or -1 with errno: read from its mount table. With
// parent_id, the same for the mount it is attached to, whose ID goes there.
[[nodiscard]] int64_t peer_group_from_table(const target_ns *ns, uint64_t id, uint64_t *parent_id)
{
	int const fd = kernel::sys_openat(ns->proc_self, "mountinfo", O_RDONLY);
	if (fd < 0)
		return -1;
	mount_entry e;
	int found = find_mount(fd, id, &e);
	if (found == 1 && parent_id != nullptr) {
		*parent_id = e.parent;
		found = kernel::sys_rewind(fd) < 0 ? -1 : find_mount(fd, e.parent, &e);
	}
	kernel::sys_close(fd);
	if (found < 0)
		return -1;
	if (found == 0) {
		errno = ENOENT;
		return -1;
	}
	return static_cast<int64_t>(e.shared);
}

// The same for the mount fd is on, or with parent_id for the mount that
// one is attached to, asked of that mount alone where the kernel can say
// (6.8) rather than of the text of the whole table.
[[nodiscard]] int64_t peer_group(const target_ns *ns, int fd, uint64_t id, uint64_t *parent_id)
{
	uint64_t unique;
	uint64_t group;
	if (kernel::sys_unique_mount_id(fd, &unique) == 0 &&
	    (parent_id == nullptr || kernel::sys_mount_parent(unique, &unique, parent_id) == 0) &&
	    kernel::sys_mount_peer_group(unique, &group) == 0)
		return static_cast<int64_t>(group);
	if (errno != ENOSYS)
		return -1;
	return peer_group_from_table(ns, id, parent_id);
}

// Returns 0 when the peer group group (0 for none, -1 with errno when it
// could not be told) of the mount with id reaches no mount in our own
// table, else -1 after reporting.
[[nodiscard]] int judge(const target_ns *ns, int64_t group, uint64_t id)
{
	if (group == 0)
		return 0;
	int const there = group < 0 ? -1 : group_reaches(ns->caller_mounts, static_cast<uint64_t>(group), id);
	if (there == 0)
		return 0;
	if (there == 1)
		errno = EPERM;
	return cli::report_step("shared with the caller");
}

} // namespace

int refuse_leak(const target_ns *ns, int mount_point, uint64_t mnt_id)
{
	return judge(ns, peer_group(ns, mount_point, mnt_id, nullptr), mnt_id);
}

int refuse_unmount_leak(const target_ns *ns, int self, uint64_t mnt_id)
{
	uint64_t parent_id = 0;
	int64_t const group = peer_group(ns, self, mnt_id, &parent_id);
	if (group > 0 && kernel::sys_rewind(ns->caller_mounts) < 0)
		return cli::report_step("shared with the caller");
	return judge(ns, group, parent_id);
}

} // namespace mntns
