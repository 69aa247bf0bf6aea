// SPDX-License-Identifier: Apache-2.0
#include "verbs/mount_point.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>

#include "cli/report.h"
#include "kernel/calls.h"
#include "namespace/root.h"

namespace verbs {

namespace {

constexpr mode_t dir_mode = 0755;
constexpr mode_t file_mode = 0644;

// The longest path the kernel takes, with its terminator.
constexpr size_t path_room = 4096;

// Returns 0 when path is now there, made by us or found (EEXIST), else -1.
[[nodiscard]] int make_dir(const char *path)
{
	if (kernel::sys_mkdir(path, dir_mode) == 0 || errno == EEXIST)
		return 0;
	return -1;
}

} // namespace

int create_parents(const char *target)
{
	char parent[path_room];
	size_t const len = strlen(target);
	if (len >= sizeof parent) {
		errno = ENAMETOOLONG;
		return cli::report_errno("target too long");
	}
	memcpy(parent, target, len + 1);

	// No slash, or only a leading one: the parent is the root or the
	// working directory, and both exist.
	char *const last = strrchr(parent, '/');
	if (last == nullptr || last == parent)
		return 0;
	*last = '\0';

	// Each prefix, shortest first. The first byte is never a cut, so a
	// leading slash does not ask for the root on its own.
	for (char *p = parent + 1; *p != '\0'; ++p) {
		if (*p != '/')
			continue;
		*p = '\0';
		if (make_dir(parent) < 0)
			return cli::report_errno("mkdir parent");
		*p = '/';
	}
	if (make_dir(parent) < 0)
		return cli::report_errno("mkdir parent");
	return 0;
}

namespace {

int create_file(const char *target)
{
	int fd = kernel::sys_open(target, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, file_mode);
	if (fd >= 0) {
		kernel::sys_close(fd);
		return 0;
	}
	if (errno != EEXIST)
		return cli::report_errno("touch target");

	// Something is there already. It is looked at, never opened: opening a
	// named pipe waits for a reader, and opening a device does what that
	// device does on open. Anything but a directory can take a file.
	struct stat st;
	if (kernel::sys_stat(target, &st) == 0) {
		if (!S_ISDIR(st.st_mode))
			return 0;
		errno = EISDIR;
		return cli::report_errno("touch target");
	}
	if (errno != ENOENT)
		return cli::report_errno("touch target");

	// A symbolic link to nothing: create what it names, as a plain create
	// does, without waiting on whatever may have appeared there since.
	fd = kernel::sys_open(target, O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, file_mode);
	if (fd < 0)
		return cli::report_errno("touch target");
	kernel::sys_close(fd);
	return 0;
}

} // namespace

int create_mount_point(const char *target, bool source_is_dir)
{
	if (!source_is_dir)
		return create_file(target);
	if (kernel::sys_mkdir(target, dir_mode) == 0)
		return 0;
	if (errno != EEXIST)
		return cli::report_errno("mkdir target");
	// Something was there already. The root takes no mount: no process of
	// the namespace would see one stacked on it, and the next umount of
	// the root would meet the kernel's special case for it.
	if (mntns::is_namespace_root(target) == 1) {
		errno = EBUSY;
		return cli::report_errno("move_mount");
	}
	return 0;
}

} // namespace verbs
