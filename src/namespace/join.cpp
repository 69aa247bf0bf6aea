#include "namespace/join.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>

#include "kernel/calls.h"

namespace mntns {

int join_mount_namespace(const char *pid)
{
	// A longer result is cut to fit and opened in its cut form.
	char path[64];
	snprintf(path, sizeof path, "/proc/%s/ns/mnt", pid);

	int const fd = kernel::sys_open(path, O_RDONLY | O_CLOEXEC, 0);
	if (fd < 0) {
		fprintf(stderr, "vornet: open %s: %s\n", path, strerror(errno));
		return -1;
	}
	if (kernel::sys_setns(fd, CLONE_NEWNS) < 0) {
		fprintf(stderr, "vornet: setns %s: %s\n", path, strerror(errno));
		kernel::sys_close(fd);
		return -1;
	}
	// The membership outlives the descriptor.
	kernel::sys_close(fd);
	return 0;
}

} // namespace mntns
