// SPDX-License-Identifier: Apache-2.0
// Making a place to attach to, in the joined namespace.
#pragma once

namespace verbs {

// Returns 0 once every parent directory of target exists, creating the
// missing ones shortest first; 1 after reporting a target over 4095 bytes or
// a directory that could not be made.
[[nodiscard]] int create_parents(const char *target);

// Returns 0 once target exists: a directory when source_is_dir, otherwise
// anything but a directory, created as an empty file when missing. Returns 1
// after reporting, also for a target that is the root of the namespace.
[[nodiscard]] int create_mount_point(const char *target, bool source_is_dir);

} // namespace verbs
