// SPDX-License-Identifier: Apache-2.0
// A scratch mount namespace of the process's own: where a clone is attached
// for a moment so that the kernel can reshape it in ways only an attached
// mount allows, and cloned again. Nobody else ever sees it.
#pragma once

#include "namespace/join.h"

namespace mntns {

// Returns 0 once tree, a detached clone, is attached in a new mount
// namespace made from ns->mnt, all of whose mounts are private, under a new
// tmpfs that is the working directory; tree is closed. Returns -1 after
// reporting. Everything it attaches stays out of every other namespace.
[[nodiscard]] int stage_clone(const target_ns *ns, int tree, bool is_dir);

// Returns the descriptor of a detached clone of the staged tree, taken in a
// copy of the scratch namespace made for the process's user namespace: the
// kernel locks every mount of such a copy, and the clone keeps the locks.
// Returns -1 after reporting.
[[nodiscard]] int lock_staged_clone();

// Returns the descriptor of a detached clone of the staged tree after making
// every mount of it a slave, or -1 after reporting.
[[nodiscard]] int slave_staged_clone();

} // namespace mntns
