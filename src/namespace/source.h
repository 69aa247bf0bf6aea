// SPDX-License-Identifier: Apache-2.0
// SOURCE's tree as the caller sees it, judged before anything of the target
// is looked at.
#pragma once

#include "kernel/calls.h"

namespace mntns {

// Returns 0 when no mount in the tree at source (an O_PATH descriptor in our
// own view, whose identity id is) is unbindable, or -1 after reporting:
// "unbindable mount under source" with EINVAL when one is. A recursive clone
// leaves such a mount out, and the target would see what it covers, which
// we do not. From Linux 6.8 the mounts beneath source's are asked one by
// one; before, our mount table is read and mounts are placed by their path.
[[nodiscard]] int refuse_unbindable(int source, const kernel::file_id *id);

} // namespace mntns
