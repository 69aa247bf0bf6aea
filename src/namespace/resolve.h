// SPDX-License-Identifier: Apache-2.0
// Paths in the joined namespace, which belongs to the target and may be
// changed by it while the tool works: every path is resolved from the root
// of the namespace and stays inside it, ordinary symbolic links are followed
// there, proc's magic links never, and a name is acted on through the
// directory that holds it, held open.
#pragma once

#include <stddef.h>

#include "kernel/calls.h"
#include "namespace/join.h"
#include "namespace/mountinfo.h"

namespace mntns {

// The longest path the kernel takes, with its terminator, and the longest
// name of one entry.
constexpr size_t path_room = 4096;
constexpr size_t name_room = 256;

// As many links as the kernel follows in one path.
constexpr int max_links = 40;

// A name in a directory: the directory, open, and the name, which may be a
// symbolic link, or "", "." or ".." when the path ends in one of those.
struct place {
	int dir;
	char name[name_room];
};

// Returns whether name stands for the directory itself ("", "." or "..")
// rather than an entry in it.
[[nodiscard]] bool names_no_entry(const char *name);

// Returns 0 with buf holding "fd/N", and "/NAME" after it when name is not
// null: the path of descriptor fd, or of name in it, under our own proc
// directory. Returns -1 with ENAMETOOLONG when it does not fit.
[[nodiscard]] int fd_path(char *buf, size_t room, int fd, const char *name);

// Returns an O_PATH descriptor of the root that paths are resolved in,
// filling *id with its identity: ns->root when it is not -1 (the process's
// own root directory), else the root of the joined namespace. Learns how
// the namespace's mounts are judged: each by itself from Linux 6.8, else
// from the mount tables, read now; and judges the root's. Returns -1 after
// reporting: "open root" with ENOSYS before Linux 5.8, which cannot
// resolve paths inside a root (5.6) and name mounts; from 6.8 with EINVAL
// for a root in another mount namespace; with EREMOTEIO for one on FUSE.
[[nodiscard]] int open_root(const target_ns *ns, kernel::file_id *id);

// Returns a descriptor of a mount table of the joined namespace that lists
// the mount with the reusable ID mnt_id, read to its start, with *entry
// that mount's line: ours, as we see the namespace from its root, or,
// where a mount stacked on that root hides it, the target process's own.
// Returns -1 with errno, ENOENT when neither lists it. For kernels before
// 6.8, which answer for no single mount.
[[nodiscard]] int open_table_with(const target_ns *ns, uint64_t mnt_id, mount_entry *entry);

// Returns 0 with *facts those of the mount of the joined namespace with
// that unique ID, asked of the kernel once a run and kept; or -1 with
// errno (ENOENT when the namespace has no such mount). From Linux 6.8.
[[nodiscard]] int facts_of(uint64_t unique_id, kernel::mount_facts *facts);

// Returns 0 when the mount id names is no mount a process serves (FUSE),
// whose server could make whatever steps into it wait for good; or -1
// with errno: EREMOTEIO when it is. Nothing is asked of its filesystem.
[[nodiscard]] int vet_id(const kernel::file_id *id);


// Returns a descriptor of path resolved in root as described above, opened
// with flags (O_PATH, O_DIRECTORY), without stepping into a mount that a
// process serves (EREMOTEIO); or -1 with errno.
[[nodiscard]] int open_in_root(int root, const char *path, int flags);

// Returns 0 and fills *id for name in dir, not followed, or -1 with errno:
// EREMOTEIO when name is the root of a mount that a process serves.
[[nodiscard]] int identify_entry(int dir, const char *name, kernel::file_id *id);

// Returns 0 with at->dir open on the directory that holds the last
// component of path and at->name that component, or -1 with errno.
[[nodiscard]] int open_parent(int root, const char *path, place *at);

// Returns 0 once *at stands where the symbolic link at *at points, with
// path, the path *at came from, rewritten to the link's target; or -1 with
// errno: ELOOP for one of proc's magic links, which is never followed, and
// ENAMETOOLONG when the new path does not fit.
[[nodiscard]] int follow_link(int root, char (&path)[path_room], place *at);

// Returns 0 with *at the place of path in root, links followed, and *id
// the identity of what stands there, not followed: the directory that holds
// it, held, and its name there. The root itself (root_id) has the name "".
// Returns -1 with errno: ENOENT when nothing is there, EAGAIN when what a
// path ending in ".." reached moved before its name could be confirmed.
// ns is the target, joined.
[[nodiscard]] int find_place(int root, const kernel::file_id *root_id, const target_ns *ns,
                             const char *path, place *at, kernel::file_id *id);

// Returns whether a and b are one file reached through one mount: what a
// path reached and the root, say.
[[nodiscard]] bool same_file(const kernel::file_id *a, const kernel::file_id *b);

} // namespace mntns
