// SPDX-License-Identifier: Apache-2.0
#include "namespace/root.h"

#include "kernel/calls.h"

namespace mntns {

int is_namespace_root(const char *path)
{
	kernel::file_id at;
	if (kernel::sys_identify(path, &at) < 0)
		return -1;
	// The root is the root of a mount: anything else is settled at once.
	if (at.mount_root_known && !at.mount_root)
		return 0;
	kernel::file_id root;
	if (kernel::sys_identify("/", &root) < 0)
		return -1;
	if (at.dev != root.dev || at.ino != root.ino)
		return 0;
	return !(at.mnt_id_known && root.mnt_id_known) || at.mnt_id == root.mnt_id;
}

} // namespace mntns
