// SPDX-License-Identifier: Apache-2.0
#include "namespace/join.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <string.h>
#include <sys/stat.h>

#include "cli/report.h"
#include "kernel/calls.h"
#include "namespace/resolve.h"
#include "worker/worker.h"

namespace mntns {

namespace {

constexpr char proc_self_path[] = "/proc/self";
constexpr char ns_suffix[] = "/ns/mnt";

// How deep user namespaces nest, as the kernel allows.
constexpr int max_user_depth = 33;

// Appends as much of text as fits, keeping room for the terminator.
size_t append(char *buf, size_t room, size_t len, const char *text)
{
	size_t n = strlen(text);
	if (n > room - 1 - len)
		n = room - 1 - len;
	memcpy(buf + len, text, n);
	buf[len + n] = '\0';
	return len + n;
}

// Fills path with "/proc/PID/ns/mnt", cut to fit, and returns the length of
// "/proc/PID" in it when nothing was cut, else 0.
size_t ns_path(char (&path)[ns_path_room], const char *pid)
{
	size_t len = append(path, sizeof path, 0, "/proc/");
	len = append(path, sizeof path, len, pid);
	size_t const dir_len = len;
	len = append(path, sizeof path, len, ns_suffix);
	return len - dir_len == sizeof ns_suffix - 1 ? dir_len : 0;
}

// Returns 1 when the namespace behind fd is the one at path in dirfd, 0
// when it is another, or -1.
[[nodiscard]] int same_namespace(int fd, int dirfd, const char *path)
{
	struct stat theirs;
	struct stat ours;
	if (kernel::sys_fstat(fd, &theirs) < 0 || kernel::sys_fstatat(dirfd, path, &ours) < 0)
		return -1;
	return theirs.st_dev == ours.st_dev && theirs.st_ino == ours.st_ino;
}

// Returns a descriptor of the mount namespace at name in dir (path for the
// messages), opened for joining; or -1 after printing why not. It is held
// without being opened first, and opened only once the kernel names it a
// mount namespace: a pipe or a device there is never opened.
[[nodiscard]] int open_namespace(int proc_self, int dir, const char *name, const char *path)
{
	int const held = kernel::sys_openat(dir, name, O_PATH);
	if (held < 0)
		return cli::report_step_path("open", path);
	// Our own proc names a namespace "mnt:[INODE]", anything else by its
	// path or kind, and asks no filesystem for it.
	constexpr char mnt_prefix[] = "mnt:[";
	char link[24];
	char what[32];
	int got = fd_path(link, sizeof link, held, nullptr);
	if (got == 0)
		got = kernel::sys_readlinkat(proc_self, link, what, sizeof what);
	if (got < 0 && errno != ENAMETOOLONG) {
		kernel::sys_close(held);
		return cli::report_step_path("open", path);
	}
	// Not a mount namespace: what joining it would say.
	if (got < 0 || strncmp(what, mnt_prefix, sizeof mnt_prefix - 1) != 0) {
		kernel::sys_close(held);
		errno = EINVAL;
		return cli::report_step_path("setns", path);
	}
	int const fd = kernel::sys_openat(proc_self, link, O_RDONLY);
	kernel::sys_close(held);
	if (fd < 0)
		return cli::report_step_path("open", path);
	return fd;
}

// Returns 0 with *id the ID that 0 maps to in the map file name of the
// process behind dir, or -1 with errno (EINVAL when 0 is not mapped). The
// map lists ranges sorted, each as "FIRST LOWER COUNT".
[[nodiscard]] int id_of_root(int dir, const char *name, unsigned *id)
{
	char text[512];
	int const fd = kernel::sys_openat(dir, name, O_RDONLY);
	if (fd < 0)
		return -1;
	long const n = kernel::sys_read(fd, text, sizeof text - 1);
	kernel::sys_close(fd);
	if (n < 0)
		return -1;
	text[n] = '\0';
	const char *p = text;
	unsigned long fields[3];
	for (unsigned long &field : fields) {
		while (*p == ' ')
			++p;
		field = 0;
		for (; *p >= '0' && *p <= '9'; ++p)
			field = field * 10 + static_cast<unsigned long>(*p - '0');
	}
	if (fields[0] != 0 || fields[2] == 0) {
		errno = EINVAL;
		return -1;
	}
	*id = static_cast<unsigned>(fields[1]);
	return 0;
}

// Returns 0 after noting in ns the IDs the root of ns->user has in ours,
// read from the maps of the process behind dir, which is in ns->user; or
// -1 with errno.
[[nodiscard]] int read_root_ids(target_ns *ns, int dir)
{
	if (id_of_root(dir, "uid_map", &ns->root_uid) < 0 || id_of_root(dir, "gid_map", &ns->root_gid) < 0)
		return -1;
	return 0;
}

// Returns 0 with *owner the user that owns the ancestor of ns->user whose
// parent is our user namespace, or -1 with errno.
[[nodiscard]] int top_owner(const target_ns *ns, unsigned *owner)
{
	int cur = ns->user;
	int got = -1;
	for (int depth = 0; depth < max_user_depth; ++depth) {
		int const parent = kernel::sys_ns_parent(cur);
		int const ours = parent < 0 ? -1 : same_namespace(parent, ns->proc_self, "ns/user");
		if (ours == 1)
			got = kernel::sys_ns_owner_uid(cur, owner);
		if (cur != ns->user)
			kernel::sys_close(cur);
		cur = parent;
		if (ours != 0)
			break;
	}
	if (cur >= 0)
		kernel::sys_close(cur);
	return got;
}

// Returns 0 once the process is untraceable again and will again die with
// its caller, as every change of its IDs undoes both; or -1 with errno.
[[nodiscard]] int stay_guarded()
{
	return kernel::sys_set_undumpable() < 0 ? -1 : worker::rebind();
}

// Returns 0 once the effective user is the one that owns the top of
// ns->user, so that entering ns->user changes no ID and keeps the process
// untraceable; the real and saved users stay root, so that no process of
// the target ever has the same IDs as ours. Returns -1 with errno.
[[nodiscard]] int take_owner(const target_ns *ns)
{
	unsigned owner;
	if (top_owner(ns, &owner) < 0)
		return -1;
	if (owner == 0)
		return 0;
	if (kernel::sys_keep_caps_on_setuid() < 0 || kernel::sys_seteuid(owner) < 0)
		return -1;
	return stay_guarded();
}

// Returns 0 once our groups and files' owner are those the target's root
// will have, or -1 with errno.
[[nodiscard]] int take_root_ids(const target_ns *ns)
{
	if (kernel::sys_drop_groups() < 0 || kernel::sys_setresgid(ns->root_gid) < 0 ||
	    kernel::sys_setfsuid(ns->root_uid) < 0)
		return -1;
	return stay_guarded();
}

// Returns 0 once the process, a worker, has entered ns->user, having
// changed its IDs (to those of the namespace's root as well, with
// root_ids) only while still in our own user namespace, where no process
// of the target can trace it whatever they are; or -1 after reporting.
[[nodiscard]] int enter_owner(const target_ns *ns, bool root_ids)
{
	if (take_owner(ns) < 0 || (root_ids && take_root_ids(ns) < 0))
		return cli::report_step("target root");
	if (kernel::sys_setns(ns->user, CLONE_NEWUSER) < 0)
		return cli::report_step("setns user namespace");
	// Entering changed no ID, unless the kernel saw it otherwise.
	if (stay_guarded() < 0)
		return cli::report_step("prctl");
	return 0;
}

// Returns 0 after noting in ns the IDs the root of ns->user has in ours,
// read from the maps of a child of ours that entered ns->user and ended
// there: one of our own processes that entered the target's mount
// namespace tells nothing of them. Returns -1 after reporting.
[[nodiscard]] int probe_root_ids(target_ns *ns)
{
	worker::child probe;
	int const role = worker::start(&probe, "setns user namespace", nullptr);
	if (role < 0)
		return -1;
	if (role == 0)
		return worker::finish(enter_owner(ns, false) < 0 ? cli::exit_failure : cli::exit_ok);
	if (worker::wait_ended(&probe) != 0)
		return -1;
	// Its directory in our proc; "fd/PID" less its "fd/" is PID.
	char digits[ns_path_room];
	char dir_path[ns_path_room];
	int dir = fd_path(digits, sizeof digits, probe.pid, nullptr);
	if (dir == 0) {
		(void)append(dir_path, sizeof dir_path, append(dir_path, sizeof dir_path, 0, "/proc/"), digits + 3);
		dir = kernel::sys_open(dir_path, O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
	}
	int status = dir < 0 ? -1 : read_root_ids(ns, dir);
	if (dir >= 0)
		kernel::sys_close(dir);
	if (status < 0)
		(void)cli::report_errno("user namespace");
	if (worker::reap(&probe) != 0)
		status = -1;
	return status;
}

// Returns 0 with ns->user open on the owner of ns->mnt when that is not our
// user namespace, and the IDs of that namespace's root in ns. The owner is
// asked of the mount namespace itself, not of the process: a process of
// ours that entered a container's mount namespace still leads to the
// container's user namespace.
[[nodiscard]] int open_owner(target_ns *ns, int dir)
{
	int const owner = kernel::sys_ns_owner(ns->mnt);
	if (owner < 0)
		return cli::report_step("user namespace");
	int const ours = same_namespace(owner, ns->proc_self, "ns/user");
	if (ours < 0)
		return cli::report_step("user namespace");
	if (ours == 1) {
		kernel::sys_close(owner);
		return 0;
	}
	ns->user = owner;
	ns->foreign_user = true;
	int const inside = dir < 0 ? 0 : same_namespace(ns->user, dir, "ns/user");
	if (inside < 0 || (inside == 1 && read_root_ids(ns, dir) < 0))
		return cli::report_step("user namespace");
	return inside == 1 ? 0 : probe_root_ids(ns);
}

} // namespace

int open_target(const char *pid, target_ns *ns)
{
	ns->mnt = ns->root = ns->proc_pid = ns->user = ns->proc_self = -1;
	ns->foreign_user = false;
	size_t const dir_len = ns_path(ns->mnt_path, pid);
	// Once joined, the target's processes share our namespaces and, in its
	// user namespace, our IDs: none of them may trace us or open our
	// descriptors through proc.
	if (kernel::sys_set_undumpable() < 0)
		return cli::report_step("prctl");
	ns->proc_self = kernel::sys_open(proc_self_path, O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
	if (ns->proc_self < 0)
		return cli::report_step_path("open", proc_self_path);
	// A path cut short names no process: only a namespace, and the
	// namespace's root serves as the root.
	if (dir_len == 0) {
		ns->mnt = open_namespace(ns->proc_self, AT_FDCWD, ns->mnt_path, ns->mnt_path);
		return ns->mnt < 0 ? -1 : open_owner(ns, -1);
	}
	// The process's directory in proc stands for the process itself: what
	// is opened through it belongs to that process, or fails once it ends.
	char dir_path[ns_path_room];
	memcpy(dir_path, ns->mnt_path, dir_len);
	dir_path[dir_len] = '\0';
	(void)append(ns->mounts_path, sizeof ns->mounts_path, append(ns->mounts_path, sizeof ns->mounts_path, 0, dir_path), "/mountinfo");
	ns->proc_pid = kernel::sys_open(dir_path, O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
	if (ns->proc_pid < 0)
		return cli::report_step_path("open", ns->mnt_path);
	ns->mnt = open_namespace(ns->proc_self, ns->proc_pid, ns_suffix + 1, ns->mnt_path);
	if (ns->mnt < 0)
		return -1;
	ns->root = kernel::sys_openat(ns->proc_pid, "root", O_PATH | O_DIRECTORY);
	if (ns->root < 0)
		return cli::report_step("open root");
	return open_owner(ns, ns->proc_pid);
}

int own_proc(const target_ns *ns)
{
	// One process, one directory: a worker opens its own once.
	static int own = -1;
	if (own < 0)
		own = kernel::sys_open_nomagic(ns->proc_self, "../self", O_PATH | O_DIRECTORY);
	return own;
}

int enter_mount_namespace(const target_ns *ns)
{
	if (kernel::sys_setns(ns->mnt, CLONE_NEWNS) < 0)
		return cli::report_step_path("setns", ns->mnt_path);
	return 0;
}

int join_mount_namespace(target_ns *ns)
{
	int const status = enter_mount_namespace(ns);
	// The membership outlives the descriptor.
	kernel::sys_close(ns->mnt);
	ns->mnt = -1;
	return status;
}

int become_target_root(target_ns *ns)
{
	// Every change of IDs makes the process traceable again where the
	// system allows set-user-ID programs to be traced, and lets it outlive
	// its caller: all are made before entering, and undone at once.
	if (enter_owner(ns, true) < 0)
		return -1;
	kernel::sys_close(ns->user);
	ns->user = -1;
	return 0;
}

} // namespace mntns
