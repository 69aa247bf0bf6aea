// SPDX-License-Identifier: Apache-2.0
// Entering another process's view of the filesystem: its mount namespace,
// its root directory, and, when that namespace belongs to a user namespace
// other than ours, that namespace's root's identity.
#pragma once

namespace mntns {

// The longest namespace path kept; a longer one is cut to fit.
constexpr unsigned long ns_path_room = 64;

// The target's mount namespace and what the tool keeps of its own view.
struct target_ns {
	char mnt_path[ns_path_room];
	int mnt;           // the open mount namespace, or -1
	int root;          // the process's root directory, O_PATH, or -1
	int proc_pid;      // the process's directory in our proc, or -1
	char mounts_path[ns_path_room + 8]; // its mount table
	int user;          // the user namespace that owns it when not ours, or -1
	bool foreign_user; // whether that owner is another user namespace
	unsigned root_uid; // that namespace's root, in our own IDs
	unsigned root_gid;
	int proc_self;     // the caller's directory in our proc, opened before joining
};

// Returns 0 with ns->mnt open on the mount namespace of process pid (used as
// text, unchecked), ns->root on that process's root directory and
// ns->proc_pid on its directory, ns->user open on the namespace's owner
// when that is not our user namespace, with the IDs its root has in ours,
// and ns->proc_self open; or -1 after printing why not. Namespace and root
// are reached through one reference to the process, and no open of the
// namespace path can wait: what it names is looked at before it is opened.
// The owner decides, whatever user namespace the process itself is in.
// First of all the process stops being traceable or readable through proc
// by the target, whose namespaces it is about to enter.
[[nodiscard]] int open_target(const char *pid, target_ns *ns);

// Returns the calling process's own directory in our proc, a worker's
// rather than its caller's, whose descriptors and mount table are not the
// worker's: opened on first use through the caller's, which reaches our
// proc whatever namespace has been joined since. Returns -1 with errno.
[[nodiscard]] int own_proc(const target_ns *ns);

// Returns 0 once the process belongs to the mount namespace ns->mnt, which
// stays open, or -1 after printing why it does not.
[[nodiscard]] int enter_mount_namespace(const target_ns *ns);

// Returns 0 once the process belongs to the mount namespace ns->mnt, which
// is then closed, or -1 after printing why it does not.
[[nodiscard]] int join_mount_namespace(target_ns *ns);

// Returns 0 once the process, a worker, is the root of the user namespace
// ns->user (its user and group 0 for everything it creates, with that
// namespace's capabilities and no supplementary groups), untraceable by
// anyone inside throughout and still bound to die with its caller, and
// ns->user is closed; or -1 after printing why it is not.
[[nodiscard]] int become_target_root(target_ns *ns);

} // namespace mntns
