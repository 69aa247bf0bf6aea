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
// when it is in none, or -1 with errno: read from its mount table.
[[nodiscard]] int64_t peer_group_from_table(const target_ns *ns, uint64_t id)
{
	int const fd = kernel::sys_openat(ns->proc_self, "mountinfo", O_RDONLY);
	if (fd < 0)
		return -1;
	mount_entry e;
	int const found = find_mount(fd, id, &e);
	kernel::sys_close(fd);
	if (found < 0)
		return -1;
	if (found == 0) {
		errno = ENOENT;
		return -1;
	}
	return static_cast<int64_t>(e.shared);
}

// The same for the mount mount_point is on, asked of that mount alone where
// the kernel can say (6.8), rather than of the text of the whole table.
[[nodiscard]] int64_t peer_group(const target_ns *ns, int mount_point, uint64_t id)
{
	uint64_t unique;
	uint64_t group;
	if (kernel::sys_unique_mount_id(mount_point, &unique) == 0 &&
	    kernel::sys_mount_peer_group(unique, &group) == 0)
		return static_cast<int64_t>(group);
	if (errno != ENOSYS)
		return -1;
	return peer_group_from_table(ns, id);
}

} // namespace

int refuse_leak(const target_ns *ns, int mount_point, uint64_t mnt_id)
{
	int64_t const group = peer_group(ns, mount_point, mnt_id);
	if (group == 0)
		return 0;
	int const there = group < 0 ? -1 : group_reaches(ns->caller_mounts, static_cast<uint64_t>(group), mnt_id);
	if (there == 0)
		return 0;
	if (there == 1)
		errno = EPERM;
	return cli::report_step("shared with the caller");
}

} // namespace mntns
