// SPDX-License-Identifier: Apache-2.0
#include "cli/dispatch.h"

#include <string.h>

#include "cli/report.h"
#include "verbs/verbs.h"

namespace cli {

namespace {

// Shown in the usage text when the kernel passed no name at all.
constexpr char fallback_name[] = "vornet";

int usage(const char *name)
{
	const char *const text[] = {"usage:\n  ", name, " mount  PID SOURCE TARGET [ro]\n  ", name,
	                            " umount PID TARGET\n"};
	return report_parts(text);
}

} // namespace

int dispatch(int argc, char **argv)
{
	// The count comes before the verb, so a lone word of any kind is a
	// usage error rather than an unknown verb.
	if (argc < 3)
		return usage(argc > 0 && argv[0] != nullptr ? argv[0] : fallback_name);
	if (strcmp(argv[1], "mount") == 0)
		return verbs::run_mount(argc, argv);
	if (strcmp(argv[1], "umount") != 0) {
		const char *const line[] = {"vornet: unknown verb ", argv[1], "\n"};
		return report_parts(line);
	}
	if (argc == 3)
		return report_text("vornet: umount requires TARGET\n");
	return verbs::run_umount(argv[2], argv[3]);
}

} // namespace cli
