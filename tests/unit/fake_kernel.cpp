// SPDX-License-Identifier: Apache-2.0
#include "fake_kernel.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "cli/report.h"
#include "kernel/calls.h"

namespace fake {

namespace {

// Room for every prefix of the longest path the tool accepts.
constexpr size_t max_nodes = 2100;
constexpr size_t path_room = 4096;

struct entry {
	char path[path_room];
	node kind;
};

entry tree[max_nodes];
size_t used;
// Room for a mkdir of every prefix of the longest path: 2048 of up to 4 KiB.
char calls[1 << 24];
size_t calls_len;
char written[1 << 16];
size_t written_len;

// Paths in the tree are absolute, with runs of slashes folded, no trailing
// slash, and "." and ".." taken away the way a walk inside the root would
// (".." of the root is the root): the tool's working directory and root
// after the join are both "/".
void normalise(const char *path, char *out)
{
	size_t n = 0;
	out[n++] = '/';
	const char *p = path;
	while (*p != '\0') {
		while (*p == '/')
			++p;
		const char *const end = p + strcspn(p, "/");
		size_t const len = static_cast<size_t>(end - p);
		if (len == 0)
			break;
		if (len == 1 && p[0] == '.') {
			// nothing
		} else if (len == 2 && p[0] == '.' && p[1] == '.') {
			while (n > 1 && out[n - 1] != '/')
				--n;
			if (n > 1)
				--n;
		} else if (n + len + 1 < path_room) {
			if (n > 1)
				out[n++] = '/';
			memcpy(out + n, p, len);
			n += len;
		}
		p = end;
	}
	out[n] = '\0';
}

// Descriptors of the stand-in: each holds the path it was opened on. 3 is
// any namespace file, 4 the clone, 5 a tmpfs, 6 our own proc directory, 7 a
// mount table; the rest are paths in the tree.
constexpr int first_path_fd = 10;
constexpr int ns_fd = 3;
constexpr int proc_self_fd = 6;
constexpr int mountinfo_fd = 7;
constexpr int max_fds = 64;
// A worker's pipe: what is written to its second end is what the worker
// would have said; the lines of it are kept as output.
constexpr int pipe_read_fd = 90;
constexpr int pipe_write_fd = 91;
char fd_paths[max_fds][path_room];
int next_fd;
size_t mountinfo_read;

// The one mount of the stand-in, the root, as the kernel lists it, unless a
// test gives a table of its own.
constexpr char root_table[] = "1 0 0:1 / / rw - tmpfs root rw\n";
const char *mount_table = root_table;
size_t mount_table_len = sizeof root_table - 1;

int open_fd(const char *norm)
{
	if (next_fd == max_fds) {
		errno = EMFILE;
		return -1;
	}
	strcpy(fd_paths[next_fd], norm);
	return next_fd++;
}

// The path held by fd, or the root for AT_FDCWD and any other descriptor.
const char *fd_path(int fd)
{
	return fd >= first_path_fd && fd < next_fd ? fd_paths[fd] : "/";
}

// Fills out with name joined to the path of dirfd, normalised.
void at(int dirfd, const char *name, char *out)
{
	char joined[2 * path_room];
	size_t const a = strlen(fd_path(dirfd));
	memcpy(joined, fd_path(dirfd), a);
	joined[a] = '/';
	strncpy(joined + a + 1, name, sizeof joined - a - 2);
	joined[sizeof joined - 1] = '\0';
	normalise(joined, out);
}

entry *find(const char *norm)
{
	for (size_t i = 0; i < used; ++i)
		if (strcmp(tree[i].path, norm) == 0)
			return &tree[i];
	return nullptr;
}

void record(const char *name, const char *path)
{
	int const n = snprintf(calls + calls_len, sizeof calls - calls_len, "%s %s\n", name, path);
	if (n > 0 && calls_len + static_cast<size_t>(n) < sizeof calls)
		calls_len += static_cast<size_t>(n);
}

// Looks up the parent of a new node: 0 when it is a directory, else -1 with
// the error the kernel would give.
int parent_ok(const char *norm)
{
	char parent[path_room];
	strcpy(parent, norm);
	char *const slash = strrchr(parent, '/');
	if (slash == nullptr)
		return 0; // relative to the working directory, which exists
	if (slash == parent)
		slash[1] = '\0';
	else
		*slash = '\0';
	entry const *const e = find(parent);
	if (e == nullptr) {
		errno = ENOENT;
		return -1;
	}
	if (e->kind != node::dir) {
		errno = ENOTDIR;
		return -1;
	}
	return 0;
}

} // namespace

void reset()
{
	// A worker's lines go to the pipe from the fork on; a new run starts
	// as a caller.
	cli::relay_to(-1);
	used = 0;
	next_fd = first_path_fd;
	mount_table = root_table;
	mount_table_len = sizeof root_table - 1;
	calls_len = 0;
	calls[0] = '\0';
	written_len = 0;
	written[0] = '\0';
	(void)add("/", node::dir);
}

int add(const char *path, node kind)
{
	if (used == max_nodes) {
		errno = ENOSPC;
		return -1;
	}
	normalise(path, tree[used].path);
	tree[used].kind = kind;
	++used;
	return 0;
}

void set_mount_table(const char *text, size_t len)
{
	mount_table = text;
	mount_table_len = len;
}

void forget()
{
	calls_len = 0;
	calls[0] = '\0';
}

const char *log()
{
	return calls;
}

const char *output()
{
	return written;
}

mntns::target_ns target()
{
	mntns::target_ns ns{};
	ns.mnt = ns.root = ns.proc_pid = ns.user = -1;
	ns.proc_self = proc_self_fd;
	return ns;
}

} // namespace fake

namespace kernel {

namespace {

// Returns 0 when every directory on the way to norm is one, else -1 with
// the error a walk would give; sets *e to the entry at norm, or null.
int walk(const char *norm, fake::entry **e)
{
	char prefix[fake::path_room];
	strcpy(prefix, norm);
	for (char *p = prefix + 1; *p != '\0'; ++p) {
		if (*p != '/')
			continue;
		*p = '\0';
		fake::entry const *const d = fake::find(prefix);
		*p = '/';
		if (d == nullptr) {
			errno = ENOENT;
			return -1;
		}
		if (d->kind != fake::node::dir) {
			errno = ENOTDIR;
			return -1;
		}
	}
	*e = fake::find(norm);
	return 0;
}

// Returns the entry at norm after a walk to it, or null with errno set.
fake::entry *look_up(const char *norm)
{
	fake::entry *e;
	if (walk(norm, &e) < 0)
		return nullptr;
	if (e == nullptr)
		errno = ENOENT;
	return e;
}

unsigned mode_of(fake::node kind)
{
	return kind == fake::node::dir ? S_IFDIR : kind == fake::node::fifo ? S_IFIFO : S_IFREG;
}

// Creates name in dirfd as kind, the way mkdirat and mknodat do.
int create(const char *call, int dirfd, const char *name, fake::node kind)
{
	char norm[fake::path_room];
	fake::at(dirfd, name, norm);
	fake::record(call, norm);
	if (*name == '\0') {
		errno = ENOENT;
		return -1;
	}
	if (strlen(name) >= 256) {
		errno = ENAMETOOLONG;
		return -1;
	}
	fake::entry *e;
	if (walk(norm, &e) < 0)
		return -1;
	if (e != nullptr || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
		errno = EEXIST;
		return -1;
	}
	if (fake::parent_ok(norm) < 0 || fake::add(norm, kind) < 0)
		return -1;
	return 0;
}

} // namespace

int sys_writev(int fd, const iovec *pieces, int count)
{
	if (fd != 2)
		return -1;
	size_t total = 0;
	for (int i = 0; i < count; ++i) {
		size_t const n = pieces[i].iov_len;
		if (fake::written_len + n < sizeof fake::written) {
			memcpy(fake::written + fake::written_len, pieces[i].iov_base, n);
			fake::written_len += n;
			fake::written[fake::written_len] = '\0';
		}
		total += n;
	}
	return static_cast<int>(total);
}

int sys_stat(const char *path, struct stat *st)
{
	fake::record("stat", path);
	char norm[fake::path_room];
	fake::normalise(path, norm);
	fake::entry *e;
	if (*path == '\0' || walk(norm, &e) < 0 || e == nullptr) {
		errno = ENOENT;
		return -1;
	}
	*st = {};
	st->st_mode = mode_of(e->kind);
	return 0;
}

int sys_open(const char *path, int, mode_t)
{
	// Proc's: our own directory, our mount table, and the target's
	// directory and namespace, which are always there. Anything else is
	// SOURCE, in the tree.
	if (strcmp(path, "/proc/self") == 0) {
		fake::record("proc", path);
		return fake::proc_self_fd;
	}
	if (strcmp(path, "/proc/self/mountinfo") == 0) {
		fake::record("proc", path);
		fake::mountinfo_read = 0;
		return fake::mountinfo_fd;
	}
	if (strncmp(path, "/proc/", 6) == 0) {
		fake::record("proc", path);
		return fake::ns_fd;
	}
	fake::record("open", path);
	char norm[fake::path_room];
	fake::normalise(path, norm);
	if (*path == '\0' || look_up(norm) == nullptr) {
		errno = ENOENT;
		return -1;
	}
	return fake::open_fd(norm);
}

void sys_close(int) {}

int sys_close_range(unsigned, unsigned)
{
	return 0;
}

int sys_setns(int, int)
{
	fake::record("setns", "");
	return 0;
}

int sys_umount2(const char *path, int)
{
	fake::record("umount2", path);
	errno = EINVAL;
	return -1;
}

int sys_identify(int dirfd, const char *path, int at_flags, file_id *id)
{
	char norm[fake::path_room];
	if ((at_flags & AT_EMPTY_PATH) && *path == '\0')
		strcpy(norm, fake::fd_path(dirfd));
	else
		fake::at(dirfd, path, norm);
	fake::record("statx", norm);
	fake::entry const *const e = look_up(norm);
	if (e == nullptr)
		return -1;
	// One filesystem, one mount: only the root is the root of a mount.
	*id = {};
	id->ino = static_cast<uint64_t>(e - fake::tree);
	id->mnt_id = 1;
	id->mode = mode_of(e->kind);
	id->mnt_id_known = id->mount_root_known = true;
	id->mount_root = e == fake::tree;
	return 0;
}

int sys_openat2(int dirfd, const char *path, uint64_t flags, uint64_t)
{
	char norm[fake::path_room];
	fake::at(dirfd, path, norm);
	fake::record("openat2", norm);
	if (*path == '\0') {
		errno = ENOENT;
		return -1;
	}
	fake::entry const *const e = look_up(norm);
	if (e == nullptr)
		return -1;
	if ((flags & O_DIRECTORY) && e->kind != fake::node::dir) {
		errno = ENOTDIR;
		return -1;
	}
	return fake::open_fd(norm);
}

int sys_open_nomagic(int dirfd, const char *path, int flags)
{
	// Our own proc, and the target's or our mount table there, which are
	// no paths of the tree.
	if (strcmp(path, "/proc/self") == 0 || strcmp(path, "../self") == 0) {
		fake::record("proc", path);
		return fake::proc_self_fd;
	}
	if ((dirfd == fake::ns_fd || dirfd == fake::proc_self_fd) && strcmp(path, "mountinfo") == 0) {
		fake::record("proc", path);
		fake::mountinfo_read = 0;
		return fake::mountinfo_fd;
	}
	return sys_openat2(dirfd, path, static_cast<uint64_t>(flags), 0);
}

int sys_openat(int dirfd, const char *name, int)
{
	// The target's directory in proc: its namespace, and its root, which
	// is the tree's.
	if (dirfd == fake::ns_fd) {
		fake::record("openat", name);
		return strcmp(name, "root") == 0 ? fake::open_fd("/") : fake::ns_fd;
	}
	if (dirfd == fake::proc_self_fd) {
		fake::record("openat", name);
		fake::mountinfo_read = 0;
		return fake::mountinfo_fd;
	}
	char norm[fake::path_room];
	fake::at(dirfd, name, norm);
	fake::record("openat", norm);
	if (look_up(norm) == nullptr)
		return -1;
	return fake::open_fd(norm);
}

int sys_mknod_file(int dirfd, const char *name, mode_t)
{
	return create("mknodat", dirfd, name, fake::node::file);
}

int sys_readlinkat(int dirfd, const char *path, char *buf, size_t room)
{
	fake::record("readlinkat", path);
	// Our own proc's fd/N names what descriptor N holds; the tree has no
	// symbolic links.
	constexpr char by_path[] = "/proc/self/fd/";
	if (strncmp(path, by_path, sizeof by_path - 1) == 0) {
		dirfd = fake::proc_self_fd;
		path += sizeof by_path - 1 - 3;
	}
	if (dirfd == fake::proc_self_fd && strncmp(path, "fd/", 3) == 0) {
		int const fd = atoi(path + 3);
		const char *const held = fd == fake::ns_fd ? "mnt:[4026531840]" : fake::fd_path(fd);
		if (strlen(held) >= room) {
			errno = ENAMETOOLONG;
			return -1;
		}
		strcpy(buf, held);
		return static_cast<int>(strlen(buf));
	}
	errno = EINVAL;
	return -1;
}

int sys_fs_type(int, int64_t *type)
{
	*type = 0x01021994; // tmpfs
	return 0;
}

int sys_fstat(int, struct stat *st)
{
	*st = {};
	return 0;
}

int sys_fstatat(int, const char *, struct stat *st)
{
	*st = {};
	return 0;
}

// No mount has a unique ID here, so these are never asked: the table is
// read instead, as before Linux 6.8.
int sys_mount_facts(uint64_t, mount_facts *)
{
	errno = ENOSYS;
	return -1;
}

int sys_mount_point(uint64_t, char *, size_t)
{
	errno = ENOSYS;
	return -1;
}

long sys_list_mounts(uint64_t, uint64_t, uint64_t *, size_t)
{
	errno = ENOSYS;
	return -1;
}

int sys_rewind(int fd)
{
	if (fd == fake::mountinfo_fd)
		fake::mountinfo_read = 0;
	return 0;
}

int sys_ns_parent(int)
{
	errno = EPERM;
	return -1;
}

int sys_ns_owner_uid(int, unsigned *uid)
{
	*uid = 0;
	return 0;
}

int sys_setfsuid(unsigned)
{
	return 0;
}

int sys_keep_caps_on_setuid()
{
	return 0;
}

int sys_ns_owner(int)
{
	fake::record("ns_owner", "");
	return 8;
}

long sys_read(int fd, char *buf, size_t room)
{
	if (fd != fake::mountinfo_fd)
		return 0;
	size_t n = fake::mount_table_len - fake::mountinfo_read;
	if (n > room)
		n = room;
	memcpy(buf, fake::mount_table + fake::mountinfo_read, n);
	fake::mountinfo_read += n;
	return static_cast<long>(n);
}

int sys_set_undumpable()
{
	fake::record("prctl", "");
	return 0;
}

int sys_unshare(int)
{
	fake::record("unshare", "");
	return 0;
}

int sys_set_propagation(const char *path, unsigned long)
{
	fake::record("propagation", path);
	return 0;
}

int sys_fchdir(int)
{
	fake::record("fchdir", "");
	return 0;
}

int sys_mkdirat(int dirfd, const char *path, mode_t)
{
	return create("mkdirat", dirfd, path, fake::node::dir);
}

int sys_new_tmpfs()
{
	fake::record("tmpfs", "");
	return 5;
}

int sys_drop_groups()
{
	fake::record("setgroups", "");
	return 0;
}

int sys_setresgid(unsigned)
{
	fake::record("setresgid", "");
	return 0;
}

int sys_seteuid(unsigned)
{
	fake::record("seteuid", "");
	return 0;
}

void sys_clear_umask() {}

// The worker's path is the one followed: fork answers as the child does,
// and the end of the child returns to its caller here.
int sys_fork(int *)
{
	fake::record("fork", "");
	return 0;
}

int sys_wait_readable(int, int)
{
	return 1;
}

void sys_kill(int) {}

int sys_reap(int, bool, int *code)
{
	*code = 0;
	return 1;
}

int sys_ended_well(int)
{
	return 0;
}

int sys_pipe(int (&fds)[2])
{
	fds[0] = fake::pipe_read_fd;
	fds[1] = fake::pipe_write_fd;
	return 0;
}

long sys_write(int fd, const void *buf, size_t size)
{
	cli::message m;
	if (fd != fake::pipe_write_fd || size != sizeof m)
		return -1;
	memcpy(&m, buf, sizeof m);
	m.text[sizeof m.text - 1] = '\0';
	size_t const n = strlen(m.text);
	if (fake::written_len + n < sizeof fake::written) {
		memcpy(fake::written + fake::written_len, m.text, n + 1);
		fake::written_len += n;
	}
	return static_cast<long>(size);
}

long sys_read_child(int, const void *, void *, size_t)
{
	errno = ENOSYS;
	return -1;
}

int sys_getpid()
{
	return 1;
}

int sys_die_with_parent(int)
{
	return 0;
}

void sys_exit(int)
{
	fake::record("exit", "");
}

int sys_open_tree(int, const char *path, unsigned)
{
	fake::record("open_tree", path);
	return 4;
}

int sys_mount_setattr(int, const char *, unsigned, const mount_attr *, unsigned long)
{
	fake::record("mount_setattr", "");
	return 0;
}

int sys_move_mount(int, const char *, int to_dirfd, const char *, unsigned)
{
	fake::record("move_mount", fake::fd_path(to_dirfd));
	return 0;
}

} // namespace kernel
