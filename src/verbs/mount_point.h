// SPDX-License-Identifier: Apache-2.0
// Making a place to attach to, in the joined namespace, without opening
// anything there but directories and O_PATH descriptors.
#pragma once

#include "kernel/calls.h"
#include "namespace/resolve.h"

namespace verbs {

// Returns 0 once every parent directory of target exists in root, missing
// ones created shortest first, with at->dir open on the last of them and
// at->name target's last component. Returns 1 after reporting a target over
// 4095 bytes or a directory that could not be made or entered.
[[nodiscard]] int create_parents(int root, const char *target, bool source_is_dir,
                                 mntns::place *at);

// Returns 0 with *mount_point an O_PATH descriptor, and *id the identity, of
// what stands at *at
// (path is the target it came from), symbolic links followed inside root:
// what was there, or a new directory when source_is_dir, else a new empty
// file. Returns 1 after reporting, also for a directory where a file is
// wanted, the root of the namespace, or a place on proc or sysfs.
[[nodiscard]] int create_mount_point(int root, const kernel::file_id *root_id,
                                     char (&path)[mntns::path_room], mntns::place *at,
                                     bool source_is_dir, int *mount_point,
                                     kernel::file_id *id);

} // namespace verbs
