/* SPDX-License-Identifier: Apache-2.0 */
/* Runs a program as uid and gid 65534 with no groups and no capabilities,
 * so that the kernel, not the program, has the last word on privilege. */
#include <grp.h>
#include <stdio.h>
#include <unistd.h>

int main(int argc, char **argv)
{
	if (argc < 2) {
		fputs("usage: nobody PROGRAM [ARG...]\n", stderr);
		return 2;
	}
	if (setgroups(0, NULL) != 0 || setgid(65534) != 0 || setuid(65534) != 0) {
		perror("nobody: dropping privilege");
		return 125;
	}
	execv(argv[1], argv + 1);
	perror("nobody: execv");
	return 127;
}
