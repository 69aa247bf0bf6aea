// SPDX-License-Identifier: Apache-2.0
#include "namespace/masks.h"

#include <fcntl.h>

#include "kernel/calls.h"

namespace mntns {

int on_kernel_fs(int fd)
{
	int64_t type;
	if (kernel::sys_fs_type(fd, &type) < 0)
		return -1;
	return type == kernel::PROC_SUPER_MAGIC || type == kernel::SYSFS_MAGIC;
}

int may_be_mask(const place *at)
{
	int const parent = on_kernel_fs(at->dir);
	if (parent != 0)
		return parent;
	int const fd = kernel::sys_openat(at->dir, at->name, O_PATH | O_NOFOLLOW);
	if (fd < 0)
		return -1;
	// Not held past the look: a descriptor on the mount would make it busy.
	int const self = on_kernel_fs(fd);
	kernel::sys_close(fd);
	return self;
}

} // namespace mntns
