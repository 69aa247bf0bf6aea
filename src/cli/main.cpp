// SPDX-License-Identifier: Apache-2.0
// vornet: place a mount into another process's mount namespace, or take it out.
#include "cli/dispatch.h"

int main(int argc, char **argv)
{
	return cli::dispatch(argc, argv);
}
