// SPDX-License-Identifier: Apache-2.0
// Paths in the joined namespace, which belongs to the target and may be
// changed by it while the tool works: every path is resolved from the root
// of the namespace and stays inside it, ordinary symbolic links are followed
// there, proc's magic links never, and a name is acted on through the
// directory that holds it, held open.
#pragma once

#include <stddef.h>

#include "kernel/calls.h"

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
// filling *id with its identity: root when it is not -1 (a process's own
// root directory), else the root of the joined namespace. Returns -1 with
// errno, ENOSYS on kernels that cannot resolve paths inside a root (before
// 5.6) or name mounts (before 5.8).
[[nodiscard]] int open_root(int root, kernel::file_id *id);

// Returns 0 once the mounts of the joined namespace that a process serves
// (FUSE) are known from its mount table, read through proc_self, our own
// proc directory: no lookup steps into one from then on, since whoever
// serves it could make the tool wait for good. Returns -1 with errno.
[[nodiscard]] int note_served_mounts(int proc_self);

// Returns 0 when fd is on no mount a process serves, or -1 with errno:
// EREMOTEIO when it is. Nothing is asked of fd's filesystem.
[[nodiscard]] int vet(int fd);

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

// Returns 0 with the start of the text of file name in dir (a small file
// of proc's) in buf, terminated, and p past any blanks after the first
// occurrence of key in it (at its start when key is ""); or -1 with errno,
// ENOENT when key is not there.
[[nodiscard]] int read_text(int dir, const char *name, const char *key, char *buf,
                            size_t room, const char **p);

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
// proc_self is our own proc directory.
[[nodiscard]] int find_place(int root, const kernel::file_id *root_id, int proc_self,
                             const char *path, place *at, kernel::file_id *id);

// Returns whether a and b are one file reached through one mount: what a
// path reached and the root, say.
[[nodiscard]] bool same_file(const kernel::file_id *a, const kernel::file_id *b);

} // namespace mntns
