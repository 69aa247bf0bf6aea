// SPDX-License-Identifier: Apache-2.0
#include "namespace/resolve.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>

#include "cli/report.h"
#include "namespace/mountinfo.h"

namespace mntns {

namespace {

constexpr uint64_t in_root = kernel::RESOLVE_IN_ROOT | kernel::RESOLVE_NO_MAGICLINKS;

// How the mounts of the joined namespace are judged: each one the walk
// steps into, by itself, where the kernel answers for one mount (6.8);
// before, from the target's mount table, read once.
bool per_mount;
// The facts of the mounts asked about, kept for the run: the walk, the
// masks and the leak check ask about the same few.
constexpr size_t facts_room = 8;
uint64_t facts_ids[facts_room];
kernel::mount_facts facts_kept[facts_room];
size_t facts_next;

// The root paths are resolved in, as open_root found it.
kernel::file_id root_seen;
// From the table: the mounts that a process serves, as far as they fit;
// with more of them than that, every mount stepped into counts as one.
constexpr size_t served_room = 64;
uint64_t served_ids[served_room];
size_t served_count;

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

// Returns a descriptor of path resolved in root one component at a time,
// as openat2 inside root would: each mount stepped into is vetted before
// anything is looked up in it, and links are read and resolved again,
// never a magic one. flags are O_PATH, with O_DIRECTORY for a directory
// only.
[[nodiscard]] int open_guarded(int root, const char *path, int flags)
{
	char todo[path_room];
	if (copy_path(todo, path) < 0)
		return -1;
	if (todo[0] == '\0') {
		errno = ENOENT;
		return -1;
	}
	kernel::file_id const root_id = root_seen;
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
			next = kernel::sys_open_nomagic(cur, "..", O_PATH | O_DIRECTORY);
		} else {
			next = kernel::sys_openat2(cur, name, O_PATH | O_NOFOLLOW,
			                           kernel::RESOLVE_NO_XDEV | kernel::RESOLVE_NO_MAGICLINKS);
			// A mount point: held, without a lookup on what is mounted.
			if (next < 0 && errno == EXDEV)
				next = kernel::sys_open_nomagic(cur, name, O_PATH | O_NOFOLLOW);
		}
		if (next < 0 || kernel::sys_identify(next, "", AT_EMPTY_PATH, &id) < 0 ||
		    (id.mount_root && vet_id(&id) < 0))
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
	return cur == root ? kernel::sys_open_nomagic(root, ".", O_PATH | O_DIRECTORY) : cur;
}

// Returns 0 with *at the place of what path (ending in "." or "..")
// resolves to and *id its identity, or -1 with errno. Its directory is
// reached from it; its name, which only the kernel's text for it tells, is
// taken as its name only when that name in that directory is still it.
[[nodiscard]] int place_of(int root, const kernel::file_id *root_id, const target_ns *ns,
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
	at->dir = kernel::sys_open_nomagic(fd, "..", O_PATH | O_DIRECTORY);
	char link[24];
	char text[path_room];
	int got = at->dir < 0 ? -1 : fd_path(link, sizeof link, fd, nullptr);
	int const proc = got < 0 ? -1 : own_proc(ns);
	if (got == 0)
		got = proc < 0 ? -1 : kernel::sys_readlinkat(proc, link, text, sizeof text);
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

// Returns 0 after adding the mounts that a process serves (FUSE) in the
// table named mountinfo in dir (path in the messages) to those known, with
// *listed whether the table has the mount with ID root_mnt; or -1 after
// reporting.
[[nodiscard]] int note_table(int dir, const char *path, uint64_t root_mnt, bool *listed)
{
	int const fd = dir < 0 ? -1 : kernel::sys_open_nomagic(dir, "mountinfo", O_RDONLY);
	if (fd < 0)
		return cli::report_step_path("open", path);
	size_t const kept = served_count < served_room ? served_count : served_room;
	long const count = served_mounts(fd, served_ids + kept, served_room - kept, root_mnt, listed);
	kernel::sys_close(fd);
	if (count < 0)
		return cli::report_step_path("open", path);
	served_count += static_cast<size_t>(count);
	return 0;
}

// Returns 0 once the mounts of the joined namespace that a process serves
// are known from the mount tables, or -1 after reporting: ours, as we see
// the namespace from its root; and where that lacks the mount of the
// process's root (a mount the container stacked on the namespace's root
// hides what lies beneath), the process's own, which lists what lies
// under its root.
[[nodiscard]] int note_served_mounts(const target_ns *ns, const kernel::file_id *root_id)
{
	bool listed;
	served_count = 0;
	if (note_table(own_proc(ns), "/proc/self/mountinfo", root_id->mnt_id, &listed) < 0)
		return -1;
	if (listed || ns->proc_pid < 0)
		return 0;
	return note_table(ns->proc_pid, ns->mounts_path, root_id->mnt_id, &listed);
}

// Returns 0 when the root's mount, root_id's, is one no process serves,
// and from Linux 6.8, where the kernel can tell, one of the joined
// namespace; or -1 with errno: EREMOTEIO for a served one, EINVAL for a
// root in another namespace (a process that took one of another
// namespace as its root, where nothing attached would show).
[[nodiscard]] int vet_root(const kernel::file_id *root_id)
{
	if (vet_id(root_id) == 0)
		return 0;
	// Asked of a mount of another namespace, the kernel knows none.
	if (per_mount && errno == ENOENT)
		errno = EINVAL;
	return -1;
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

int open_root(const target_ns *ns, kernel::file_id *id)
{
	int root = ns->root;
	if (root < 0)
		root = kernel::sys_openat2(AT_FDCWD, "/", O_PATH | O_DIRECTORY, kernel::RESOLVE_NO_MAGICLINKS);
	if (root < 0 || kernel::sys_identify(root, "", AT_EMPTY_PATH, id) < 0)
		return cli::report_step("open root");
	// Kernels that name mounts (5.8) also resolve paths inside a root.
	if (!id->mnt_id_known || !id->mount_root_known) {
		errno = ENOSYS;
		return cli::report_step("open root");
	}
	root_seen = *id;
	per_mount = id->mnt_id_unique;
	if (!per_mount && note_served_mounts(ns, id) < 0)
		return -1;
	if (vet_root(id) < 0)
		return cli::report_step("open root");
	return root;
}

int open_in_root(int root, const char *path, int flags)
{
	// Where mounts are judged one by one, a path that crosses none needs
	// no judging; one that does is walked.
	uint64_t const resolve = per_mount ? in_root | kernel::RESOLVE_NO_XDEV : in_root;
	if (!per_mount && served_count != 0)
		return open_guarded(root, path, flags);
	int fd = -1;
	for (int i = 0; i < resolve_tries; ++i) {
		fd = kernel::sys_openat2(root, path, static_cast<uint64_t>(flags), resolve);
		if (fd >= 0 || errno != EAGAIN)
			break;
	}
	if (fd < 0 && per_mount && errno == EXDEV)
		return open_guarded(root, path, flags);
	return fd;
}

int open_table_with(const target_ns *ns, uint64_t mnt_id, mount_entry *entry)
{
	int const own = own_proc(ns);
	if (own < 0)
		return -1;
	int const dirs[] = {own, ns->proc_pid};
	for (int dir : dirs) {
		if (dir < 0)
			continue;
		int const fd = kernel::sys_open_nomagic(dir, "mountinfo", O_RDONLY);
		if (fd < 0)
			return -1;
		int const found = find_mount(fd, mnt_id, entry);
		if (found == 1 && kernel::sys_rewind(fd) == 0)
			return fd;
		kernel::sys_close(fd);
		if (found != 0)
			return -1;
	}
	errno = ENOENT;
	return -1;
}

int facts_of(uint64_t unique_id, kernel::mount_facts *facts)
{
	for (size_t i = 0; i < facts_room; ++i)
		if (facts_ids[i] == unique_id && unique_id != 0) {
			*facts = facts_kept[i];
			return 0;
		}
	if (kernel::sys_mount_facts(unique_id, facts) < 0)
		return -1;
	size_t const slot = facts_next++ % facts_room;
	facts_ids[slot] = unique_id;
	facts_kept[slot] = *facts;
	return 0;
}

int vet_id(const kernel::file_id *id)
{
	if (per_mount) {
		kernel::mount_facts facts;
		if (facts_of(id->mnt_id, &facts) < 0)
			return -1;
		if (facts.served) {
			errno = EREMOTEIO;
			return -1;
		}
		return 0;
	}
	if (served_count == 0)
		return 0;
	bool served = served_count > served_room;
	for (size_t i = 0; i < served_count && i < served_room; ++i)
		served = served || served_ids[i] == id->mnt_id;
	if (served) {
		errno = EREMOTEIO;
		return -1;
	}
	return 0;
}

int identify_entry(int dir, const char *name, kernel::file_id *id)
{
	if (kernel::sys_identify(dir, name, AT_SYMLINK_NOFOLLOW, id) < 0)
		return -1;
	// What is no mount's root is on dir's mount, vetted already.
	return id->mount_root ? vet_id(id) : 0;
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

int find_place(int root, const kernel::file_id *root_id, const target_ns *ns, const char *path,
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
			return place_of(root, root_id, ns, buf, at, id);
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
