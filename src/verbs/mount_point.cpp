// SPDX-License-Identifier: Apache-2.0
#include "verbs/mount_point.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>

#include "cli/report.h"
#include "namespace/masks.h"

namespace verbs {

namespace {

constexpr mode_t dir_mode = 0755;
constexpr mode_t file_mode = 0644;

const char *leaf_label(bool source_is_dir)
{
	return source_is_dir ? "mkdir target" : "touch target";
}

// Returns 0 when name is now a directory in dir, made or found, else -1.
[[nodiscard]] int make_dir(int dir, const char *name)
{
	if (kernel::sys_mkdirat(dir, name, dir_mode) == 0 || errno == EEXIST)
		return 0;
	return -1;
}

// Returns 0 once every parent of target in buf exists, walking it from the
// root and entering each directory as it is made or found; -1 with errno.
// Cuts fall before each '/' but the first byte, as a shell's mkdir -p would
// walk; empty components are no entries and are passed over. The last
// parent is made but not entered: what keeps it from being entered (a file,
// a link to nothing) is TARGET's failure, not a parent's.
[[nodiscard]] int walk_parents(int root, char *buf, size_t parent_len)
{
	int cur = root;
	for (size_t i = 1; i <= parent_len; ++i) {
		if (i < parent_len && buf[i] != '/')
			continue;
		char const saved = buf[i];
		buf[i] = '\0';
		const char *const slash = strrchr(buf, '/');
		const char *const name = slash == nullptr ? buf : slash + 1;
		bool const empty = name[0] == '\0';
		int status = empty ? 0 : make_dir(cur, name);
		int next = -1;
		if (status == 0 && !empty && i < parent_len) {
			next = mntns::open_in_root(root, buf, O_PATH | O_DIRECTORY);
			status = next < 0 ? -1 : 0;
		}
		buf[i] = saved;
		if (status < 0)
			return -1;
		if (next >= 0) {
			if (cur != root)
				kernel::sys_close(cur);
			cur = next;
		}
	}
	if (cur != root)
		kernel::sys_close(cur);
	return 0;
}

} // namespace

int create_parents(int root, const char *target, bool source_is_dir, mntns::place *at)
{
	char buf[mntns::path_room];
	size_t const len = strlen(target);
	if (len >= sizeof buf) {
		errno = ENAMETOOLONG;
		return cli::report_errno("target too long");
	}
	// Most parents exist: one lookup settles it.
	if (mntns::open_parent(root, target, at) == 0)
		return cli::exit_ok;

	memcpy(buf, target, len + 1);
	char *const slash = strrchr(buf, '/');
	size_t const parent_len = slash == nullptr ? 0 : static_cast<size_t>(slash - buf);
	if (parent_len > 0 && walk_parents(root, buf, parent_len) < 0)
		return cli::report_errno("mkdir parent");
	// Every parent is there now; what cannot be entered of it, a file or a
	// link to nothing, fails the creation of TARGET itself.
	if (mntns::open_parent(root, target, at) < 0)
		return cli::report_errno(leaf_label(source_is_dir));
	return cli::exit_ok;
}

namespace {

// Returns 0 when name in dir is now of the kind wanted, made or found; -1
// with errno.
[[nodiscard]] int make_leaf(int dir, const char *name, bool source_is_dir)
{
	int const made = source_is_dir ? kernel::sys_mkdirat(dir, name, dir_mode)
	                               : kernel::sys_mknod_file(dir, name, file_mode);
	return made == 0 || errno == EEXIST ? 0 : -1;
}

// Returns an O_PATH descriptor of what stands at *at once it is no symbolic
// link, following links inside root, with *id filled; -1 with errno.
[[nodiscard]] int open_leaf(int root, char (&path)[mntns::path_room], mntns::place *at,
                            bool source_is_dir, kernel::file_id *id)
{
	for (int links = 0; links <= mntns::max_links; ++links) {
		int fd;
		if (mntns::names_no_entry(at->name)) {
			fd = mntns::open_in_root(root, path, O_PATH);
			if (fd < 0 || kernel::sys_identify(fd, "", AT_EMPTY_PATH, id) < 0)
				return -1;
			return fd;
		}
		// Held without following: a link swapped in after the creation is
		// seen here, never attached to or through. What is there already
		// is held at once; only what is missing is made first.
		fd = kernel::sys_open_nomagic(at->dir, at->name, O_PATH | O_NOFOLLOW);
		if (fd < 0 && errno == ENOENT) {
			if (make_leaf(at->dir, at->name, source_is_dir) < 0)
				return -1;
			fd = kernel::sys_open_nomagic(at->dir, at->name, O_PATH | O_NOFOLLOW);
		}
		if (fd < 0 || kernel::sys_identify(fd, "", AT_EMPTY_PATH, id) < 0 ||
		    (id->mount_root && mntns::vet_id(id) < 0))
			return -1;
		if (!S_ISLNK(id->mode))
			return fd;
		kernel::sys_close(fd);
		if (mntns::follow_link(root, path, at) < 0)
			return -1;
	}
	errno = ELOOP;
	return -1;
}

} // namespace

int create_mount_point(int root, const kernel::file_id *root_id, char (&path)[mntns::path_room],
                       mntns::place *at, bool source_is_dir, int *mount_point,
                       kernel::file_id *id)
{
	int const fd = open_leaf(root, path, at, source_is_dir, id);
	if (fd < 0)
		return cli::report_errno(leaf_label(source_is_dir));
	if (!source_is_dir && S_ISDIR(id->mode)) {
		errno = EISDIR;
		return cli::report_errno("touch target");
	}
	// The root takes no mount: no process of the namespace would see one
	// stacked on it, and the next umount of the root would meet the
	// kernel's special case for it.
	if (mntns::same_file(id, root_id)) {
		errno = EBUSY;
		return cli::report_errno("move_mount");
	}
	// A place the umount verb would refuse to clear, as it refuses the
	// runtime's masks on proc and sys, takes no mount either.
	int mask;
	if (id->mnt_id_unique) {
		mask = mntns::mount_may_be_mask(id);
	} else {
		int const dir = mntns::names_no_entry(at->name) ? kernel::sys_open_nomagic(fd, "..", O_PATH | O_DIRECTORY) : at->dir;
		mask = dir < 0 ? -1 : mntns::may_be_mask(dir, fd);
	}
	if (mask != 0) {
		if (mask == 1)
			errno = EPERM;
		return cli::report_errno("move_mount");
	}
	*mount_point = fd;
	return cli::exit_ok;
}

} // namespace verbs
