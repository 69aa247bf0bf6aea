// SPDX-License-Identifier: Apache-2.0
#include "namespace/masks.h"

#include "kernel/calls.h"
#include "namespace/resolve.h"

namespace mntns {

int on_kernel_fs(int fd)
{
	int64_t type;
	if (kernel::sys_fs_type(fd, &type) < 0)
		return -1;
	return type == kernel::PROC_SUPER_MAGIC || type == kernel::SYSFS_MAGIC;
}

int mount_may_be_mask(const kernel::file_id *self_id)
{
	kernel::mount_facts facts;
	if (facts_of(self_id->mnt_id, &facts) < 0)
		return -1;
	// What is no mount's root stands in a directory of the same mount.
	if (facts.kernel_fs || !self_id->mount_root)
		return facts.kernel_fs;
	return facts_of(facts.parent, &facts) < 0 ? -1 : facts.kernel_fs;
}

int may_be_mask(int dir, int self)
{
	int const parent = on_kernel_fs(dir);
	return parent != 0 ? parent : on_kernel_fs(self);
}

} // namespace mntns
