// SPDX-License-Identifier: Apache-2.0
// Entering another process's view of the filesystem, and, when that process
// lives in a user namespace of its own, its root's identity.
#pragma once

namespace mntns {

// The longest namespace path kept; a longer one is cut to fit.
constexpr unsigned long ns_path_room = 64;

// The namespaces of one target process, as far as they have been opened.
struct target_ns {
	char mnt_path[ns_path_room];
	char user_path[ns_path_room];
	int mnt;  // the open mount namespace, or -1
	int user; // the open user namespace when it is not ours, or -1
	bool foreign_user; // whether the process lives in a user namespace not ours
};

// Returns 0 with ns->user open when process pid lives in a user namespace
// other than ours, and -1 in it otherwise; returns -1 after printing why the
// namespace could not be opened. A process whose user namespace cannot be
// looked at counts as one of ours: joining its mount namespace then says why.
[[nodiscard]] int open_user_namespace(const char *pid, target_ns *ns);

// Returns 0 with ns->mnt open, or -1 after printing why it could not be
// opened. pid is used as text, unchecked.
[[nodiscard]] int open_mount_namespace(const char *pid, target_ns *ns);

// Returns 0 once the process belongs to the mount namespace ns->mnt, which
// stays open, or -1 after printing why it does not.
[[nodiscard]] int enter_mount_namespace(const target_ns *ns);

// Returns 0 once the process belongs to the mount namespace of process pid,
// whose descriptor is then closed, or -1 after printing why it does not.
[[nodiscard]] int join_mount_namespace(const char *pid, target_ns *ns);

// Returns 0 once the process is the root of the user namespace ns->user (its
// user and group 0, with that namespace's capabilities, no supplementary
// groups where the namespace allows dropping them) and ns->user is closed,
// or -1 after printing why it is not.
[[nodiscard]] int become_target_root(target_ns *ns);

} // namespace mntns
