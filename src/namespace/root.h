// SPDX-License-Identifier: Apache-2.0
// The root of the joined mount namespace: the one place no mount may go to
// or come from.
#pragma once

namespace mntns {

// Returns 1 when path, symbolic links followed, is the root of the mount
// namespace the process is in; 0 when it is not; -1 with errno set when path
// cannot be looked up. Kernels before 5.8 name no mounts, so there a bind of
// the root elsewhere also counts as the root.
[[nodiscard]] int is_namespace_root(const char *path);

} // namespace mntns
