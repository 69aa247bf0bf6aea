// SPDX-License-Identifier: Apache-2.0
#include "worker/worker.h"

#include <errno.h>
#include <stddef.h>

#include "kernel/calls.h"

namespace worker {

namespace {

// The standard descriptors, which the worker gives up: one stuck in the
// kernel must keep no pipe of the caller's open, or whoever reads the
// caller's output would wait for it too.
constexpr int standard_fds = 3;

// In the worker: its caller, to die with.
int caller = -1;

constexpr int ms_per_second = 1000;

// The step a worker is at: the texts it names, which are where they are in
// its caller too, a copy of the same program.
struct step {
	const char *what;
	const char *path;
};
volatile step now;

// A worker sends a line at the most, and ends.
constexpr size_t max_messages = 4;

// Says what the worker left to say, in the caller: its lines, or when it
// said none and err is not 0, the step it was at, as its memory tells it,
// with the text of err. Everything it sent is in the pipe by now, and is
// read at once. Returns exit_failure.
int say(const child *c, int err)
{
	cli::message sent[max_messages];
	long const got = kernel::sys_read(c->messages, reinterpret_cast<char *>(sent), sizeof sent);
	size_t const count = got < 0 ? 0 : static_cast<size_t>(got) / sizeof sent[0];
	for (size_t i = 0; i < count; ++i) {
		sent[i].text[sizeof sent[i].text - 1] = '\0';
		(void)cli::report_text(sent[i].text);
	}
	if (count > 0 || err == 0)
		return cli::exit_failure;
	// Where the kernel lets no process read another's memory, the step
	// the worker began with stands.
	step at = {c->what, c->path};
	step seen;
	if (kernel::sys_read_child(c->pid, const_cast<step *>(&now), &seen, sizeof seen) == sizeof seen &&
	    seen.what != nullptr)
		at = seen;
	errno = err;
	if (at.path != nullptr)
		return cli::report_errno_path(at.what, at.path);
	return cli::report_errno(at.what);
}

} // namespace

int start(child *c, const char *what, const char *path)
{
	c->what = what;
	c->path = path;
	int fds[2];
	int const self = kernel::sys_getpid();
	if (kernel::sys_pipe(fds) < 0)
		return cli::report_step("worker");
	int const pid = kernel::sys_fork(&c->ended);
	if (pid < 0)
		return cli::report_step("worker");
	// Neither end needs closing in either process: vornet reads once, and
	// without waiting, what its worker left when it ended; and the worker,
	// undumpable from its caller, dies when its caller does.
	if (pid == 0) {
		cli::relay_to(fds[1]);
		if (kernel::sys_close_range(0, standard_fds - 1) < 0)
			for (int fd = 0; fd < standard_fds; ++fd)
				kernel::sys_close(fd);
		caller = self;
		return rebind() < 0 ? cli::report_step("worker") : 0;
	}
	c->pid = pid;
	c->messages = fds[0];
	return 1;
}

int finish(int status)
{
	kernel::sys_exit(status);
	return status;
}

int wait_ended(const child *c)
{
	// Without a signal handler nothing interrupts the wait: a stop and a
	// continue resume it with the time that is left.
	int const got = kernel::sys_wait_readable(c->ended, deadline_seconds * ms_per_second);
	if (got > 0)
		return 0;
	if (got < 0) {
		int const err = errno;
		kernel::sys_kill(c->pid);
		// The worker ran on while the wait failed. Nothing of it may
		// follow what is said, and what it finished stands: wait, within
		// the deadline, for its end, and let a worker that ended well be
		// reaped as one.
		if (kernel::sys_wait_readable(c->ended, deadline_seconds * ms_per_second) > 0 &&
		    kernel::sys_ended_well(c->pid) > 0)
			return 0;
		errno = err;
		return cli::report_errno("worker");
	}
	kernel::sys_kill(c->pid);
	return say(c, ETIMEDOUT);
}

int reap(const child *c)
{
	int code;
	if (kernel::sys_reap(c->pid, false, &code) < 0)
		return cli::report_errno("worker");
	if (code == 0)
		return cli::exit_ok;
	return say(c, code < 0 ? EINTR : 0);
}

void at(const char *what, const char *path)
{
	now.path = path;
	now.what = what;
}

int rebind()
{
	return kernel::sys_die_with_parent(caller);
}

} // namespace worker
