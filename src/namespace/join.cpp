#include "namespace/join.h"

#include <fcntl.h>
#include <sched.h>
#include <string.h>

#include "cli/report.h"
#include "kernel/calls.h"

namespace mntns {

namespace {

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

} // namespace

int join_mount_namespace(const char *pid)
{
	// A longer path is cut to fit and opened in its cut form.
	char path[64];
	size_t len = append(path, sizeof path, 0, "/proc/");
	len = append(path, sizeof path, len, pid);
	(void)append(path, sizeof path, len, "/ns/mnt");

	int const fd = kernel::sys_open(path, O_RDONLY | O_CLOEXEC, 0);
	if (fd < 0) {
		(void)cli::report_errno_path("open", path);
		return -1;
	}
	if (kernel::sys_setns(fd, CLONE_NEWNS) < 0) {
		(void)cli::report_errno_path("setns", path);
		kernel::sys_close(fd);
		return -1;
	}
	// The membership outlives the descriptor.
	kernel::sys_close(fd);
	return 0;
}

} // namespace mntns
