// SPDX-License-Identifier: Apache-2.0
#include "namespace/source.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>

#include "cli/report.h"
#include "namespace/mountinfo.h"
#include "namespace/resolve.h"

namespace mntns {

namespace {

constexpr char our_table[] = "/proc/self/mountinfo";

// As many mount IDs as one call lists.
constexpr size_t list_room = 128;

// Returns whether the mount point point lies under path: past its end,
// and past a '/' after it unless path is the root.
bool lies_under(const char *point, const char *path)
{
	size_t const n = strlen(path);
	if (strncmp(point, path, n) != 0 || point[n] == '\0')
		return false;
	return n == 1 || point[n] == '/';
}

// Returns 0 with SOURCE's path as our own proc names it, which is how
// mount points are named too, in path; or -1 with errno.
[[nodiscard]] int path_of(int source, char (&path)[path_room])
{
	char link[24];
	char self_link[48];
	if (fd_path(link, sizeof link, source, nullptr) < 0)
		return -1;
	memcpy(self_link, "/proc/self/", 11);
	memcpy(self_link + 11, link, strlen(link) + 1);
	return kernel::sys_readlinkat(AT_FDCWD, self_link, path, sizeof path) < 0 ? -1 : 0;
}

// Returns 1 when a mount beneath the one with unique ID mnt_id is
// unbindable and lies under source, 0 when none is, -1 with errno.
// Source's path is read only once such a mount is found.
[[nodiscard]] int unbindable_beneath(uint64_t mnt_id, int source)
{
	char path[path_room];
	bool have_path = false;
	uint64_t ids[list_room];
	uint64_t after = 0;
	for (;;) {
		long const n = kernel::sys_list_mounts(mnt_id, after, ids, list_room);
		if (n < 0)
			return -1;
		for (long i = 0; i < n; ++i) {
			kernel::mount_facts facts;
			char point[path_room];
			if (kernel::sys_mount_facts(ids[i], &facts) < 0)
				return -1;
			if (!facts.unbindable)
				continue;
			if (!have_path && path_of(source, path) < 0)
				return -1;
			have_path = true;
			if (kernel::sys_mount_point(ids[i], point, sizeof point) < 0)
				return -1;
			if (lies_under(point, path))
				return 1;
		}
		if (static_cast<size_t>(n) < list_room)
			return 0;
		after = ids[n - 1];
	}
}

// The same, read from our mount table.
[[nodiscard]] int unbindable_in_table(const char *path)
{
	int const fd = kernel::sys_open(our_table, O_RDONLY | O_CLOEXEC, 0);
	if (fd < 0)
		return cli::report_step_path("open", our_table);
	int const found = unbindable_under(fd, path);
	kernel::sys_close(fd);
	if (found < 0)
		return cli::report_step_path("open", our_table);
	return found;
}

} // namespace

int refuse_unbindable(int source, const kernel::file_id *id)
{
	// Nothing is mounted beneath what is no directory.
	if (!S_ISDIR(id->mode))
		return 0;
	int found;
	if (id->mnt_id_unique) {
		found = unbindable_beneath(id->mnt_id, source);
		if (found < 0)
			return cli::report_step("stat source");
	} else {
		char path[path_room];
		if (path_of(source, path) < 0)
			return cli::report_step("stat source");
		found = unbindable_in_table(path);
		if (found < 0)
			return -1;
	}
	if (found == 0)
		return 0;
	errno = EINVAL;
	return cli::report_step("unbindable mount under source");
}

} // namespace mntns
