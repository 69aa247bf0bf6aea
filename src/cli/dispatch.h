// SPDX-License-Identifier: Apache-2.0
// The command line: which verb runs, and the status the process ends with.
#pragma once

namespace cli {

// Returns the exit status for the argument vector: runs a verb, or prints the
// usage text or a fixed line and returns exit_failure.
[[nodiscard]] int dispatch(int argc, char **argv);

} // namespace cli
