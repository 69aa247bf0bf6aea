// SPDX-License-Identifier: Apache-2.0
// The masks container runtimes lay over proc and sys (a read-only
// /proc/sys, /dev/null over /proc/kcore, a tmpfs over /sys/firmware): what
// keeps a container from the host's kernel settings and memory.
#pragma once

#include "kernel/calls.h"

namespace mntns {

// Returns 1 when fd is on proc or sysfs, 0 when it is not, -1 with errno.
[[nodiscard]] int on_kernel_fs(int fd);

// Returns 1 when self, something in the directory dir, lies on proc or
// sysfs or stands in a directory there: possibly a mask, or a place for
// one, which no unmount of ours may lift and so no mount of ours may take;
// 0 when not; -1 with errno.
[[nodiscard]] int may_be_mask(int dir, int self);

// The same for what self_id identifies, told from the facts of its mount
// and, for the root of a mount, of the mount it is attached to: where the
// kernel names mounts by unique IDs (6.8), which self_id says.
[[nodiscard]] int mount_may_be_mask(const kernel::file_id *self_id);

} // namespace mntns
