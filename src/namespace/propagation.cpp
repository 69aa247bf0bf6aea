// SPDX-License-Identifier: Apache-2.0
#include "namespace/propagation.h"

#include <errno.h>
#include <fcntl.h>

#include "cli/report.h"
#include "kernel/calls.h"
#include "namespace/mountinfo.h"
#include "namespace/resolve.h"

namespace mntns {

namespace {

// Returns the peer group of the mount with id in the joined namespace, 0
// when it is in none, or -1 with errno: read from a mount table that
// lists it. With
// of_parent, the same for the mount it is attached to, whose ID goes to
// *table_id (else id does).
[[nodiscard]] int64_t peer_group_from_table(const target_ns *ns, uint64_t id, bool of_parent,
                                            uint64_t *table_id)
{
	mount_entry e;
	int const fd = open_table_with(ns, id, &e);
	if (fd < 0)
		return -1;
	*table_id = id;
	int found = 1;
	if (of_parent) {
		*table_id = e.parent;
		found = find_mount(fd, e.parent, &e);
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

// The same for the mount id names, asked of that mount alone where the
// kernel can say (6.8) rather than of the text of the whole table.
[[nodiscard]] int64_t peer_group(const target_ns *ns, const kernel::file_id *id, bool of_parent,
                                 uint64_t *table_id)
{
	if (!id->mnt_id_unique)
		return peer_group_from_table(ns, id->mnt_id, of_parent, table_id);
	kernel::mount_facts facts;
	if (facts_of(id->mnt_id, &facts) < 0 || (of_parent && facts_of(facts.parent, &facts) < 0))
		return -1;
	*table_id = facts.id;
	return static_cast<int64_t>(facts.group);
}

// Returns 0 when the peer group group (0 for none, -1 with errno when it
// could not be told) of the mount with table_id reaches no mount in our
// own table, else -1 after reporting. Only a shared mount needs the look:
// our table is read then, through the caller's directory in our proc,
// which shows our view of mounts whatever namespace we are in by now.
[[nodiscard]] int judge(const target_ns *ns, int64_t group, uint64_t table_id)
{
	if (group == 0)
		return 0;
	int const ours = group < 0 ? -1 : kernel::sys_open_nomagic(ns->proc_self, "mountinfo", O_RDONLY);
	int const there = ours < 0 ? -1 : group_reaches(ours, static_cast<uint64_t>(group), table_id);
	if (ours >= 0)
		kernel::sys_close(ours);
	if (there == 0)
		return 0;
	if (there == 1)
		errno = EPERM;
	return cli::report_step("shared with the caller");
}

} // namespace

int refuse_leak(const target_ns *ns, const kernel::file_id *mount_point)
{
	uint64_t table_id = 0;
	return judge(ns, peer_group(ns, mount_point, false, &table_id), table_id);
}

int refuse_unmount_leak(const target_ns *ns, const kernel::file_id *self)
{
	uint64_t table_id = 0;
	return judge(ns, peer_group(ns, self, true, &table_id), table_id);
}

} // namespace mntns
