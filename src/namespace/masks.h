// SPDX-License-Identifier: Apache-2.0
// The masks container runtimes lay over proc and sys (a read-only
// /proc/sys, /dev/null over /proc/kcore, a tmpfs over /sys/firmware): what
// keeps a container from the host's kernel settings and memory.
#pragma once

#include "namespace/resolve.h"

namespace mntns {

// Returns 1 when fd is on proc or sysfs, 0 when it is not, -1 with errno.
[[nodiscard]] int on_kernel_fs(int fd);

// Returns 1 when the mount at *at lies on proc or sysfs or is one of them:
// possibly a mask, which no unmount of ours may lift; 0 when not; -1 with
// errno. The name is not followed.
[[nodiscard]] int may_be_mask(const place *at);

} // namespace mntns
