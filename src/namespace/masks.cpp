// SPDX-License-Identifier: Apache-2.0
#include "namespace/masks.h"

#include "kernel/calls.h"

namespace mntns {

int on_kernel_fs(int fd)
{
	int64_t type;
	if (kernel::sys_fs_type(fd, &type) < 0)
		return -1;
	return type == kernel::PROC_SUPER_MAGIC || type == kernel::SYSFS_MAGIC;
}

int may_be_mask(int dir, int self)
{
	int const parent = on_kernel_fs(dir);
	return parent != 0 ? parent : on_kernel_fs(self);
}

} // namespace mntns
