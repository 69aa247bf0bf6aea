/* SPDX-License-Identifier: Apache-2.0 */
/* Runs argv[1] with an empty argument vector, which no shell can do. */
#include <stdio.h>
#include <unistd.h>

int main(int argc, char **argv)
{
	char *none[] = {NULL};
	char *env[] = {NULL};

	if (argc < 2) {
		fputs("usage: noargv PROGRAM\n", stderr);
		return 2;
	}
	execve(argv[1], none, env);
	perror("noargv: execve");
	return 127;
}
