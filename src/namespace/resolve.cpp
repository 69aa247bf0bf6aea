// SPDX-License-Identifier: Apache-2.0
#include "namespace/resolve.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>

namespace mntns {

namespace {

constexpr uint64_t in_root = kernel::RESOLVE_IN_ROOT | kernel::RESOLVE_NO_MAGICLINKS;

// A walk kept inside a root gives up with EAGAIN when a rename or mount
// anywhere could have moved a ".." it took, and is to be asked again.
constexpr int resolve_tries = 8;

// Returns 0 after copying the part of path after its last '/' into name and
// cutting path to the part before it ("." or "/" when that is empty); -1
// with ENAMETOOLONG when the name is longer than a name can be.
int split(char *path, char (&name)[name_room])
{
	char *const slash = strrchr(path, '/');
	const char *const leaf = slash == nullptr ? path : slash + 1;
	size_t const len = strlen(leaf);
	if (len >= sizeof name) {
		errno = ENAMETOOLONG;
		return -1;
	}
	memcpy(name, leaf, len + 1);
	if (slash == nullptr)
		strcpy(path, ".");
	else if (slash == path)
		path[1] = '\0';
	else
		*slash = '\0';
	return 0;
}

// Returns 0 with the pieces joined in buf, or -1 with ENAMETOOLONG.
template <size_t N>
int join(char *buf, size_t room, const char *const (&pieces)[N])
{
	size_t len = 0;
	for (const char *piece : pieces) {
		size_t const n = strlen(piece);
		if (n >= room - len) {
			errno = ENAMETOOLONG;
			return -1;
		}
		memcpy(buf + len, piece, n + 1);
		len += n;
	}
	return 0;
}

// Returns 0 with path holding a copy of text, or -1 with ENAMETOOLONG.
int copy_path(char (&path)[path_room], const char *text)
{
	size_t const len = strlen(text);
	if (len >= sizeof path) {
		errno = ENAMETOOLONG;
		return -1;
	}
	memcpy(path, text, len + 1);
	return 0;
}

} // namespace

int fd_path(char *buf, size_t room, int fd, const char *name)
{
	// Descriptors are small and never negative here.
	char digits[12];
	size_t n = sizeof digits - 1;
	digits[n] = '\0';
	unsigned v = static_cast<unsigned>(fd);
	do {
		digits[--n] = static_cast<char>('0' + v % 10);
		v /= 10;
	} while (v != 0 && n > 0);
	if (name == nullptr) {
		const char *const pieces[] = {"fd/", digits + n};
		return join(buf, room, pieces);
	}
	const char *const pieces[] = {"fd/", digits + n, "/", name};
	return join(buf, room, pieces);
}

int open_root(kernel::file_id *id)
{
	int const root = kernel::sys_openat2(AT_FDCWD, "/", O_PATH | O_DIRECTORY, kernel::RESOLVE_NO_MAGICLINKS);
	if (root < 0)
		return -1;
	if (kernel::sys_identify(root, "", AT_EMPTY_PATH, id) < 0)
		return -1;
	if (!id->mnt_id_known || !id->mount_root_known) {
		errno = ENOSYS;
		return -1;
	}
	return root;
}

int open_in_root(int root, const char *path, int flags, uint64_t extra)
{
	int fd = -1;
	for (int i = 0; i < resolve_tries; ++i) {
		fd = kernel::sys_openat2(root, path, static_cast<uint64_t>(flags), in_root | extra);
		if (fd >= 0 || errno != EAGAIN)
			break;
	}
	return fd;
}

int open_parent(int root, const char *path, place *at)
{
	char dir[path_room];
	if (copy_path(dir, path) < 0 || split(dir, at->name) < 0)
		return -1;
	at->dir = open_in_root(root, dir, O_PATH | O_DIRECTORY, 0);
	return at->dir < 0 ? -1 : 0;
}

int follow_link(int root, char (&path)[path_room], place *at)
{
	char link[path_room];
	if (kernel::sys_readlinkat(at->dir, at->name, link, sizeof link) < 0)
		return -1;
	kernel::sys_close(at->dir);
	at->dir = -1;
	// A relative link starts in the directory that holds it; open_in_root
	// keeps either kind inside the root.
	if (link[0] != '/') {
		char dir[path_room];
		char name[name_room];
		memcpy(dir, path, sizeof dir);
		if (split(dir, name) < 0)
			return -1;
		const char *const pieces[] = {dir, "/", link};
		if (join(path, sizeof path, pieces) < 0)
			return -1;
	} else if (copy_path(path, link) < 0) {
		return -1;
	}
	return open_parent(root, path, at);
}

int open_canonical(int root, int proc_self, const char *path, place *at)
{
	int const fd = open_in_root(root, path, O_PATH, 0);
	if (fd < 0)
		return -1;
	// The kernel's name for what was found, from the root of the namespace,
	// which is ours now: a path without links, "." or "..".
	char link[24];
	char canonical[path_room];
	if (fd_path(link, sizeof link, fd, nullptr) < 0)
		return -1;
	int const got = kernel::sys_readlinkat(proc_self, link, canonical, sizeof canonical);
	kernel::sys_close(fd);
	if (got < 0)
		return -1;
	if (strcmp(canonical, "/") == 0) {
		at->name[0] = '\0';
		at->dir = -1;
		return 0;
	}
	// What was found is held by its parent from here on, reached without
	// following a link: a link swapped into the path since is refused.
	if (canonical[0] != '/' || split(canonical, at->name) < 0) {
		errno = ENOENT;
		return -1;
	}
	at->dir = open_in_root(root, canonical, O_PATH | O_DIRECTORY, kernel::RESOLVE_NO_SYMLINKS);
	return at->dir < 0 ? -1 : 0;
}

} // namespace mntns
