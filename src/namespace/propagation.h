// SPDX-License-Identifier: Apache-2.0
// Where a mount made or removed in the target's namespace would travel: a
// mount that is shared with a peer in another namespace hands every mount
// made on it, and every unmount from it, to that peer too.
#pragma once

#include "kernel/calls.h"
#include "namespace/join.h"

namespace mntns {

// Returns 0 when a mount attached at mount_point, in the joined namespace,
// would appear in no mount of our own namespace's table: the mount it
// lands on is no peer of one there, nor the master of one. Returns -1
// after reporting; EPERM when it would.
[[nodiscard]] int refuse_leak(const target_ns *ns, const kernel::file_id *mount_point);

// Returns 0 when removing the mount of the joined namespace whose root self
// identifies would remove no mount of our own namespace: the mount it is
// attached to is no peer of one there, nor the master of one. Returns -1
// after reporting; EPERM when it would.
[[nodiscard]] int refuse_unmount_leak(const target_ns *ns, const kernel::file_id *self);

} // namespace mntns
