// SPDX-License-Identifier: Apache-2.0
// The diagnostic lines. Every failure is said once, on standard error, in
// one write, and ends the run with status 1.
#pragma once

#include <stddef.h>

namespace cli {

constexpr int exit_ok = 0;
constexpr int exit_failure = 1;
constexpr size_t max_pieces = 8;

// What a worker sends its caller in place of writing to standard error,
// which it does not hold: a line to say. Each is one write of a pipe's
// atomic size.
struct message {
	char text[256];
};

// From now on, sends every line as a message on fd instead of writing it
// to standard error. Cannot fail.
void relay_to(int fd);

// Writes count pieces, joined, to standard error in one write (or relays
// them, in a worker) and returns exit_failure. A failed write changes
// nothing.
int report_pieces(const char *const pieces[], size_t count);

// Returns report_pieces over a whole array of pieces.
template <size_t N>
int report_parts(const char *const (&pieces)[N])
{
	static_assert(N <= max_pieces, "one writev takes at most max_pieces");
	return report_pieces(pieces, N);
}

// Prints "vornet: LABEL: <text of errno>" and returns exit_failure; reads errno
// before anything else can change it.
[[nodiscard]] int report_errno(const char *label);

// Prints "vornet: WHAT PATH: <text of errno>" and returns exit_failure; reads
// errno first. For a step on a named file.
[[nodiscard]] int report_errno_path(const char *what, const char *path);

// Prints as report_errno does and returns -1: for steps below the verbs,
// whose callers turn a failure into the exit status themselves.
[[nodiscard]] int report_step(const char *label);

// Prints as report_errno_path does and returns -1.
[[nodiscard]] int report_step_path(const char *what, const char *path);

// Writes text to standard error as it is and returns exit_failure.
[[nodiscard]] int report_text(const char *text);

} // namespace cli
