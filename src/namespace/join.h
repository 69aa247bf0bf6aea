// Entering another process's view of the filesystem.
#pragma once

namespace mntns {

// Returns 0 once the process belongs to the mount namespace of process pid,
// or -1 after printing why it does not. pid is used as text, unchecked.
[[nodiscard]] int join_mount_namespace(const char *pid);

} // namespace mntns
