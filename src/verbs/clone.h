// SPDX-License-Identifier: Apache-2.0
// Shaping the detached clone before it is attached: what it may send back
// or receive, and what the target may change on it.
#pragma once

#include "namespace/join.h"

namespace verbs {

// Returns 0 once every mount of tree sends no mount events anywhere:
// read-only and private (it receives none either) when read_only, else a
// slave (it keeps receiving them from where it was cloned). Sets *slaved to
// false when the kernel lacks mount_setattr and nothing else was asked,
// leaving the slaving to carry_clone. Returns 1 after reporting.
[[nodiscard]] int shape_clone(int tree, bool read_only, bool *slaved);

// Returns 0 once *tree is a clone the target namespace can be given: as it
// is when it is a slave and the target shares our user namespace; else staged
// in a scratch namespace and cloned again, made a slave there, or locked for
// a target in another user namespace, whose root the process then is.
// Returns 1 after reporting.
[[nodiscard]] int carry_clone(mntns::target_ns *ns, int *tree, bool is_dir, bool slaved);

} // namespace verbs
