// SPDX-License-Identifier: Apache-2.0
// Reading a mount table from proc, a line at a time through a fixed buffer:
// only the numbers the tool asks about are kept, so a table of any size and
// paths of any length pass through.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace mntns {

// The propagation facts of one mount; a group is 0 when there is none.
struct mount_entry {
	uint64_t id;
	uint64_t parent;
	uint64_t shared; // its peer group
	uint64_t master; // the peer group it receives from
	bool served;     // whether its filesystem is served by a process (FUSE)
};

// Returns 1 when the mount table behind fd (read from its start) has a mount
// with id, filling *entry; 0 when it has none; -1 when it cannot be read.
[[nodiscard]] int find_mount(int fd, uint64_t id, mount_entry *entry);

// Returns 1 when the mount table behind fd has a mount in the peer group or
// receiving from it, 0 when it has none or is the table of the namespace
// that holds the mount self, -1 when it cannot be read.
[[nodiscard]] int group_reaches(int fd, uint64_t group, uint64_t self);

// Returns how many mounts of the table behind fd are served by a process
// (FUSE: "fuse", "fuseblk" or "fuse.NAME"), with the IDs of the first room
// of them in ids; -1 when it cannot be read.
[[nodiscard]] long served_mounts(int fd, uint64_t *ids, size_t room);

// Returns 1 when the mount table behind fd has a mount whose parent is id, 0
// when it has none, -1 when it cannot be read.
[[nodiscard]] int has_children(int fd, uint64_t id);

} // namespace mntns
