// SPDX-License-Identifier: Apache-2.0
// A deadline on everything done in the target. That work runs in a child
// process, which the caller waits for until the deadline passes and then
// kills. A child stuck in the kernel, on a lock or a FUSE server the
// container holds, cannot make the caller wait: it ends when its own wait
// does, without taking another step, and it dies with the caller, so a
// caller that is killed leaves no worker that could still act.
#pragma once

#include "cli/report.h"

namespace worker {

// How long the work in the target may take: VORNET_DEADLINE, a CMake cache
// variable, 10 seconds unless the build sets another.
constexpr int deadline_seconds = VORNET_DEADLINE_SECONDS;
static_assert(deadline_seconds > 0 && deadline_seconds <= 3600, "a deadline of 1 s to 1 h");

// A child at work, as its caller sees it.
struct child {
	int pid;
	int ended;         // readable once the child has ended
	int messages;      // what the child sends in place of its output
	const char *what;  // the step it begins with, until it notes another,
	const char *path;  // with the path it names, or null
};

// Returns 1 in the caller with *c the new child, 0 in the child, which gets
// SIGKILL when its caller ends and holds none of its caller's standard
// descriptors: its lines go to the caller, which says them; -1 after
// reporting. The child begins with the step named what (and path, when
// not null).
[[nodiscard]] int start(child *c, const char *what, const char *path);

// Ends the child with status; returns it only under a stand-in for the
// kernel, so that the child's path can be followed there too.
[[nodiscard]] int finish(int status);

// Returns 0 once the child has ended, without reaping it; or 1, its
// exit status, after the deadline passed and the child was killed, with
// the line naming the step it was at, or after the wait itself failed and
// the killed child ended, or the deadline passed, with that failure's line.
[[nodiscard]] int wait_ended(const child *c);

// Returns the exit status of the child, which has ended: its own, with its
// lines said, or 1 after reporting the step it was at when a signal ended
// it.
[[nodiscard]] int reap(const child *c);

// In the child: notes that the step named what (with path after it, when
// given) is in flight, for the caller's line should the deadline pass. A
// store, which the caller reads from the child's memory when it must.
void at(const char *what, const char *path = nullptr);

// In the child: returns 0 once it will again get SIGKILL when its caller
// ends, as after every change of its IDs it must; or -1 with errno, ESRCH
// when the caller has ended already.
[[nodiscard]] int rebind();

// Returns the exit status of work() run in a child process within the
// deadline; or 1 after reporting a deadline passed, or a child ended by a
// signal, naming the step it was at: what (and path) until it notes
// another. work reports its own failures.
template <typename Work>
[[nodiscard]] int run(Work work, const char *what, const char *path)
{
	child c;
	int const role = start(&c, what, path);
	if (role < 0)
		return cli::exit_failure;
	if (role == 0)
		return finish(work());
	if (wait_ended(&c) != 0)
		return cli::exit_failure;
	return reap(&c);
}

} // namespace worker
