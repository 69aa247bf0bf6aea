// The diagnostic lines. Every failure is said once, on standard error, and
// ends the run with status 1.
#pragma once

namespace cli {

constexpr int exit_ok = 0;
constexpr int exit_failure = 1;

// Prints "vornet: LABEL: <text of errno>" and returns exit_failure; reads errno
// before anything else can change it.
[[nodiscard]] int report_errno(const char *label);

// Writes text to standard error as it is, with no formatting, and returns
// exit_failure.
[[nodiscard]] int report_text(const char *text);

} // namespace cli
