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
	bool unbindable; // whether no clone may take it
	bool under;      // whether its mount point lies under the path asked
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
// of them in ids, and *listed set to whether the table has a mount with
// the ID look_for; -1 when it cannot be read.
[[nodiscard]] long served_mounts(int fd, uint64_t *ids, size_t room, uint64_t look_for, bool *listed);

// Returns 1 when the mount table behind fd has a mount whose parent is id, 0
// when it has none, -1 when it cannot be read.
[[nodiscard]] int has_children(int fd, uint64_t id);

// Returns 1 when the mount table behind fd has an unbindable mount whose
// mount point lies under path (as the table's reader sees paths, from its
// root), 0 when it has none, -1 when it cannot be read. A mount at path
// itself is none: it is path's own, or one that path's covers.
[[nodiscard]] int unbindable_under(int fd, const char *path);

} // namespace mntns
