// SPDX-License-Identifier: Apache-2.0
#include "cli/report.h"

#include <errno.h>
#include <string.h>
#include <sys/uio.h>

#include "kernel/calls.h"

namespace cli {

namespace {

constexpr int stderr_fd = 2;

// Where a worker's lines go; -1 in the caller, which writes them.
int relay = -1;

// Sends the pieces, joined, as one message on the relay; cut to fit. A
// failed write changes nothing.
void send_message(const char *const pieces[], size_t count)
{
	message m = {};
	size_t len = 0;
	for (size_t i = 0; i < count; ++i) {
		size_t n = strlen(pieces[i]);
		if (n > sizeof m.text - 1 - len)
			n = sizeof m.text - 1 - len;
		memcpy(m.text + len, pieces[i], n);
		len += n;
	}
	(void)kernel::sys_write(relay, &m, sizeof m);
}

} // namespace

void relay_to(int fd)
{
	relay = fd;
}

int report_pieces(const char *const pieces[], size_t count)
{
	if (relay >= 0) {
		send_message(pieces, count);
		return exit_failure;
	}
	iovec iov[max_pieces];
	for (size_t i = 0; i < count; ++i)
		iov[i] = {const_cast<char *>(pieces[i]), strlen(pieces[i])};
	(void)kernel::sys_writev(stderr_fd, iov, static_cast<int>(count));
	return exit_failure;
}

int report_errno(const char *label)
{
	const char *const line[] = {"vornet: ", label, ": ", strerror(errno), "\n"};
	return report_parts(line);
}

int report_errno_path(const char *what, const char *path)
{
	const char *const line[] = {"vornet: ", what, " ", path, ": ", strerror(errno), "\n"};
	return report_parts(line);
}

int report_step(const char *label)
{
	(void)report_errno(label);
	return -1;
}

int report_step_path(const char *what, const char *path)
{
	(void)report_errno_path(what, path);
	return -1;
}

int report_text(const char *text)
{
	const char *const line[] = {text};
	return report_parts(line);
}

} // namespace cli
