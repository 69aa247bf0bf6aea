// SPDX-License-Identifier: Apache-2.0
#include "namespace/resolve.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>

#include "namespace/mountinfo.h"

namespace mntns {

namespace {

constexpr uint64_t in_root = kernel::RESOLVE_IN_ROOT | kernel::RESOLVE_NO_MAGICLINKS;

// The mounts of the joined namespace that a process serves, as far as they
// fit; with more of them than that, every mount stepped into counts as one.
constexpr size_t served_room = 64;
uint64_t served_ids[served_room];
size_t served_count;
int served_proc_self = -1;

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

// Returns 0 with *id the ID of the mount fd is on, as our own proc tells
// it without asking the filesystem, or -1 with errno.
[[nodiscard]] int mount_of(int fd, uint64_t *id)
{
	// "fd/N" less its "fd/" is N.
	char digits[24];
	char info[32];
	if (fd_path(digits, sizeof digits, fd, nullptr) < 0)
		return -1;
	const char *const named[] = {"fdinfo/", digits + 3};
	if (join(info, sizeof info, named) < 0)
		return -1;
	char text[256];
	const char *p;
	// Failing, it must not read as nothing there.
	if (read_text(served_proc_self, info, "mnt_id:", text, sizeof text, &p) < 0) {
		errno = errno == ENOENT ? ENOSYS : errno;
		return -1;
	}
	uint64_t v = 0;
	for (; *p >= '0' && *p <= '9'; ++p)
		v = v * 10 + static_cast<uint64_t>(*p - '0');
	*id = v;
	return 0;
}

// Returns a descriptor of path resolved in root one component at a time,
// as openat2 inside root would: each mount stepped into is vetted before
// anything is asked of it, and links are read and resolved again, never a
// magic one. flags are O_PATH, with O_DIRECTORY for a directory only.
[[nodiscard]] int open_guarded(int root, const char *path, int flags)
{
	char todo[path_room];
	if (copy_path(todo, path) < 0)
		return -1;
	if (todo[0] == '\0') {
		errno = ENOENT;
		return -1;
	}
	kernel::file_id root_id;
	if (kernel::sys_identify(root, "", AT_EMPTY_PATH, &root_id) < 0)
		return -1;
	int cur = root;
	size_t pos = 0;
	int links = 0;
	kernel::file_id id = root_id;
	auto fail = [&](int fd) {
		if (fd >= 0)
			kernel::sys_close(fd);
		if (cur != root)
			kernel::sys_close(cur);
		return -1;
	};
	for (;;) {
		while (todo[pos] == '/')
			++pos;
		if (todo[pos] == '\0')
			break;
		size_t const len = strcspn(todo + pos, "/");
		char name[name_room];
		if (len >= sizeof name) {
			errno = ENAMETOOLONG;
			return fail(-1);
		}
		memcpy(name, todo + pos, len);
		name[len] = '\0';
		pos += len;
		if (strcmp(name, ".") == 0)
			continue;
		int next;
		if (strcmp(name, "..") == 0) {
			// The root's parent is the root, as inside any root.
			if (kernel::sys_identify(cur, "", AT_EMPTY_PATH, &id) < 0)
				return fail(-1);
			if (same_file(&id, &root_id))
				continue;
			next = kernel::sys_openat(cur, "..", O_PATH | O_DIRECTORY);
		} else {
			next = kernel::sys_openat2(cur, name, O_PATH | O_NOFOLLOW,
			                           kernel::RESOLVE_NO_XDEV | kernel::RESOLVE_NO_MAGICLINKS);
			// A mount point: held, without a lookup on what is mounted.
			if (next < 0 && errno == EXDEV) {
				next = kernel::sys_openat(cur, name, O_PATH | O_NOFOLLOW);
				if (next >= 0 && vet(next) < 0)
					return fail(next);
			}
		}
		if (next < 0 || kernel::sys_identify(next, "", AT_EMPTY_PATH, &id) < 0)
			return fail(next);
		if (S_ISLNK(id.mode)) {
			kernel::sys_close(next);
			char link[path_room];
			if (++links > max_links) {
				errno = ELOOP;
				return fail(-1);
			}
			if (is_magic_link(cur, name)) {
				errno = ELOOP;
				return fail(-1);
			}
			if (kernel::sys_readlinkat(cur, name, link, sizeof link) < 0)
				return fail(-1);
			char rest[path_room];
			memcpy(rest, todo + pos, strlen(todo + pos) + 1);
			const char *const pieces[] = {link, "/", rest};
			if (join(todo, sizeof todo, pieces) < 0)
				return fail(-1);
			pos = 0;
			if (link[0] == '/' && cur != root) {
				kernel::sys_close(cur);
				cur = root;
			}
			continue;
		}
		if (cur != root)
			kernel::sys_close(cur);
		cur = next;
	}
	if ((flags & O_DIRECTORY) && !S_ISDIR(id.mode)) {
		errno = ENOTDIR;
		return fail(-1);
	}
	return cur == root ? kernel::sys_openat(root, ".", O_PATH | O_DIRECTORY) : cur;
}

// Returns 0 with *at the place of what path (ending in "." or "..")
// resolves to and *id its identity, or -1 with errno. Its directory is
// reached from it; its name, which only the kernel's text for it tells, is
// taken as its name only when that name in that directory is still it.
[[nodiscard]] int place_of(int root, const kernel::file_id *root_id, int proc_self,
                           const char *path, place *at, kernel::file_id *id)
{
	int const fd = open_in_root(root, path, O_PATH);
	if (fd < 0 || kernel::sys_identify(fd, "", AT_EMPTY_PATH, id) < 0)
		return -1;
	if (same_file(id, root_id)) {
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
	if (identify_entry(at->dir, at->name, &named) < 0 || !same_file(&named, id)) {
		errno = EAGAIN;
		return -1;
	}
	return 0;
}

} // namespace

bool names_no_entry(const char *name)
{
	return name[0] == '\0' || strcmp(name, ".") == 0 || strcmp(name, "..") == 0;
}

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
	if (root < 0 || vet(root) < 0)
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

int open_in_root(int root, const char *path, int flags)
{
	if (served_count != 0)
		return open_guarded(root, path, flags);
	int fd = -1;
	for (int i = 0; i < resolve_tries; ++i) {
		fd = kernel::sys_openat2(root, path, static_cast<uint64_t>(flags), in_root);
		if (fd >= 0 || errno != EAGAIN)
			break;
	}
	return fd;
}

int read_text(int dir, const char *name, const char *key, char *buf, size_t room,
              const char **p)
{
	int const fd = kernel::sys_openat(dir, name, O_RDONLY);
	if (fd < 0)
		return -1;
	long const n = kernel::sys_read(fd, buf, room - 1);
	kernel::sys_close(fd);
	if (n < 0)
		return -1;
	buf[n] = '\0';
	*p = strstr(buf, key);
	if (*p == nullptr) {
		errno = ENOENT;
		return -1;
	}
	for (*p += strlen(key); **p == ' ' || **p == '\t'; ++*p) {
	}
	return 0;
}

int note_served_mounts(int proc_self)
{
	served_proc_self = proc_self;
	int const fd = kernel::sys_openat(proc_self, "mountinfo", O_RDONLY);
	if (fd < 0)
		return -1;
	long const count = served_mounts(fd, served_ids, served_room);
	kernel::sys_close(fd);
	if (count < 0)
		return -1;
	served_count = static_cast<size_t>(count);
	return 0;
}

int vet(int fd)
{
	if (served_count == 0)
		return 0;
	uint64_t id;
	if (mount_of(fd, &id) < 0)
		return -1;
	bool served = served_count > served_room;
	for (size_t i = 0; i < served_count && i < served_room; ++i)
		served = served || served_ids[i] == id;
	if (served) {
		errno = EREMOTEIO;
		return -1;
	}
	return 0;
}

int identify_entry(int dir, const char *name, kernel::file_id *id)
{
	if (served_count == 0)
		return kernel::sys_identify(dir, name, AT_SYMLINK_NOFOLLOW, id);
	int const fd = kernel::sys_openat(dir, name, O_PATH | O_NOFOLLOW);
	if (fd < 0)
		return -1;
	int const status = vet(fd) < 0 ? -1 : kernel::sys_identify(fd, "", AT_EMPTY_PATH, id);
	kernel::sys_close(fd);
	return status;
}

int open_parent(int root, const char *path, place *at)
{
	char dir[path_room];
	if (copy_path(dir, path) < 0 || split(dir, at->name) < 0)
		return -1;
	at->dir = open_in_root(root, dir, O_PATH | O_DIRECTORY);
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

bool same_file(const kernel::file_id *a, const kernel::file_id *b)
{
	return a->mnt_id == b->mnt_id && a->dev == b->dev && a->ino == b->ino;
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
		if (identify_entry(at->dir, at->name, id) < 0)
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
