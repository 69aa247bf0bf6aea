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

// As many links as the kernel follows in one path.
constexpr int max_links = 40;

// Whether name stands for the directory itself rather than an entry in it.
bool names_no_entry(const char *name)
{
	return name[0] == '\0' || strcmp(name, ".") == 0 || strcmp(name, "..") == 0;
}

// Cuts trailing "/" and "/." off path, which name the directory before
// them; the root keeps its "/".
void trim(char *path)
{
	size_t len = strlen(path);
	for (;;) {
		if (len > 1 && path[len - 1] == '/')
			--len;
		else if (len > 2 && path[len - 1] == '.' && path[len - 2] == '/')
			len -= 2;
		else if (len == 2 && path[0] == '.' && path[1] == '/')
			len = 1;
		else
			break;
	}
	path[len] = '\0';
}

// Returns 1 when name in dir is one of proc's magic links (a process's
// root, cwd or descriptors), which lead to objects rather than paths; 0
// when it is an ordinary link. Only the kernel can tell them apart: asked
// to stay in dir's filesystem and never take a magic link, it refuses a
// magic one with ELOOP, and an ordinary one with EXDEV at most.
[[nodiscard]] bool is_magic_link(int dir, const char *name)
{
	int const fd = kernel::sys_openat2(dir, name, O_PATH,
	                                   kernel::RESOLVE_NO_MAGICLINKS | kernel::RESOLVE_NO_XDEV |
	                                       kernel::RESOLVE_BENEATH);
	if (fd >= 0) {
		kernel::sys_close(fd);
		return false;
	}
	return errno == ELOOP;
}

// Returns 0 with *at the place of what path (ending in "." or "..")
// resolves to and *id its identity, or -1 with errno. Its directory is
// reached from it; its name, which only the kernel's text for it tells, is
// taken as its name only when that name in that directory is still it.
[[nodiscard]] int place_of(int root, const kernel::file_id *root_id, int proc_self,
                           const char *path, place *at, kernel::file_id *id)
{
	int const fd = open_in_root(root, path, O_PATH, 0);
	if (fd < 0 || kernel::sys_identify(fd, "", AT_EMPTY_PATH, id) < 0)
		return -1;
	if (is_root(id, root_id)) {
		kernel::sys_close(fd);
		at->dir = -1;
		at->name[0] = '\0';
		return 0;
	}
	// Not the root, so its parent is inside the root too.
	at->dir = kernel::sys_openat(fd, "..", O_PATH | O_DIRECTORY);
	char link[24];
	char text[path_room];
	int got = at->dir < 0 ? -1 : fd_path(link, sizeof link, fd, nullptr);
	if (got == 0)
		got = kernel::sys_readlinkat(proc_self, link, text, sizeof text);
	kernel::sys_close(fd);
	if (got < 0 || split(text, at->name) < 0)
		return -1;
	kernel::file_id named;
	if (kernel::sys_identify(at->dir, at->name, AT_SYMLINK_NOFOLLOW, &named) < 0 ||
	    named.mnt_id != id->mnt_id || named.dev != id->dev || named.ino != id->ino) {
		errno = EAGAIN;
		return -1;
	}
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

int open_root(int root, kernel::file_id *id)
{
	if (root < 0)
		root = kernel::sys_openat2(AT_FDCWD, "/", O_PATH | O_DIRECTORY, kernel::RESOLVE_NO_MAGICLINKS);
	if (root < 0)
		return -1;
	if (kernel::sys_identify(root, "", AT_EMPTY_PATH, id) < 0)
		return -1;
	if (!id->mnt_id_known || !id->mount_root_known) {
		errno = ENOSYS;
		return -1;
	}
	// Kernels that name mounts (5.8) also resolve paths inside a root.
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
	if (is_magic_link(at->dir, at->name)) {
		errno = ELOOP;
		return -1;
	}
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

bool is_root(const kernel::file_id *id, const kernel::file_id *root_id)
{
	return id->mnt_id == root_id->mnt_id && id->dev == root_id->dev && id->ino == root_id->ino;
}

int find_place(int root, const kernel::file_id *root_id, int proc_self, const char *path,
               place *at, kernel::file_id *id)
{
	char buf[path_room];
	if (copy_path(buf, path) < 0)
		return -1;
	trim(buf);
	if (open_parent(root, buf, at) < 0)
		return -1;
	for (int links = 0; links <= max_links; ++links) {
		if (names_no_entry(at->name)) {
			kernel::sys_close(at->dir);
			return place_of(root, root_id, proc_self, buf, at, id);
		}
		if (kernel::sys_identify(at->dir, at->name, AT_SYMLINK_NOFOLLOW, id) < 0)
			return -1;
		if (!S_ISLNK(id->mode))
			return 0;
		if (follow_link(root, buf, at) < 0)
			return -1;
	}
	errno = ELOOP;
	return -1;
}

} // namespace mntns
