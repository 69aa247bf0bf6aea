// SPDX-License-Identifier: Apache-2.0
// The two verbs. Each returns the exit status and has printed the one
// diagnostic line of a failure itself.
#pragma once

namespace verbs {

// Returns 0 once the tree at argv[3], as the caller sees it, is attached at
// argv[4] in the mount namespace of process argv[2]; read-only when argv[5] is
// "ro". Returns 1 after reporting a missing argument or a failed step.
[[nodiscard]] int run_mount(int argc, char **argv);

// Returns 0 once nothing of ours is mounted on top at target in the mount
// namespace of process pid; 1 after reporting a refusal.
[[nodiscard]] int run_umount(const char *pid, const char *target);

} // namespace verbs
