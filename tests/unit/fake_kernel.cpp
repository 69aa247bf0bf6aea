// SPDX-License-Identifier: Apache-2.0
#include "fake_kernel.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>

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

// Paths in the tree are kept with runs of slashes folded and no trailing
// slash, the way the kernel walks them.
void normalise(const char *path, char *out)
{
	size_t n = 0;
	for (const char *p = path; *p != '\0' && n + 1 < path_room; ++p) {
		if (*p == '/' && n > 0 && out[n - 1] == '/')
			continue;
		out[n++] = *p;
	}
	while (n > 1 && out[n - 1] == '/')
		--n;
	out[n] = '\0';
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
	used = 0;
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

const char *log()
{
	return calls;
}

const char *output()
{
	return written;
}

} // namespace fake

namespace kernel {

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
	fake::entry const *const e = fake::find(norm);
	if (e == nullptr || *path == '\0') {
		errno = ENOENT;
		return -1;
	}
	*st = {};
	st->st_mode = e->kind == fake::node::dir ? S_IFDIR : e->kind == fake::node::fifo ? S_IFIFO : S_IFREG;
	return 0;
}

int sys_open(const char *path, int flags, mode_t)
{
	fake::record((flags & O_EXCL) ? "open-excl" : "open", path);
	char norm[fake::path_room];
	fake::normalise(path, norm);
	size_t const len = strlen(path);
	if (len == 0) {
		errno = ENOENT;
		return -1;
	}
	if (!(flags & O_CREAT))
		return 3; // a namespace file, always there
	if (path[len - 1] == '/') {
		errno = EISDIR;
		return -1;
	}
	if (fake::entry const *const e = fake::find(norm)) {
		if (flags & O_EXCL) {
			errno = EEXIST;
			return -1;
		}
		if (e->kind == fake::node::dir) {
			errno = EISDIR;
			return -1;
		}
		return 3;
	}
	if (fake::parent_ok(norm) < 0 || fake::add(norm, fake::node::file) < 0)
		return -1;
	return 3;
}

void sys_close(int) {}

int sys_mkdir(const char *path, mode_t)
{
	fake::record("mkdir", path);
	char norm[fake::path_room];
	fake::normalise(path, norm);
	if (*path == '\0') {
		errno = ENOENT;
		return -1;
	}
	if (fake::find(norm) != nullptr) {
		errno = EEXIST;
		return -1;
	}
	if (fake::parent_ok(norm) < 0 || fake::add(norm, fake::node::dir) < 0)
		return -1;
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

int sys_is_mount_root(const char *path)
{
	fake::record("is_mount_root", path);
	return 0;
}

int sys_identify(const char *path, file_id *id)
{
	fake::record("statx", path);
	char norm[fake::path_room];
	fake::normalise(path, norm);
	fake::entry const *const e = fake::find(norm);
	if (e == nullptr || *path == '\0') {
		errno = ENOENT;
		return -1;
	}
	// One filesystem, one mount: only the root is the root of a mount.
	*id = {};
	id->ino = static_cast<uint64_t>(e - fake::tree);
	id->mnt_id_known = id->mount_root_known = true;
	id->mount_root = e == fake::tree;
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

int sys_mkdirat(int, const char *path, mode_t)
{
	fake::record("mkdirat", path);
	return 0;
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

int sys_setresuid(unsigned)
{
	fake::record("setresuid", "");
	return 0;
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

int sys_move_mount(int, const char *, int, const char *to_path, unsigned)
{
	fake::record("move_mount", to_path);
	return 0;
}

} // namespace kernel
