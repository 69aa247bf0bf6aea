#include "cli/report.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

namespace cli {

int report_errno(const char *label)
{
	// strerror may not touch errno, but fprintf might: take it first.
	int const err = errno;
	fprintf(stderr, "vornet: %s: %s\n", label, strerror(err));
	return exit_failure;
}

int report_text(const char *text)
{
	fputs(text, stderr);
	return exit_failure;
}

} // namespace cli
