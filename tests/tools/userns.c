/* SPDX-License-Identifier: Apache-2.0 */
/* Runs a command as the root of a new user namespace whose IDs 0 to 65535
 * are BASE to BASE+65535 on the host, the way rootless container engines
 * map theirs:
 *
 *   userns BASE COMMAND [ARGS...]
 *
 * A process cannot map IDs other than its own into a namespace it has just
 * made, so a child left outside writes the maps; the command keeps this
 * process's PID. */
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

static int write_map(pid_t pid, const char *which, const char *map)
{
	char path[64];
	snprintf(path, sizeof path, "/proc/%d/%s", (int)pid, which);
	int fd = open(path, O_WRONLY | O_CLOEXEC);
	if (fd < 0)
		return -1;
	ssize_t n = write(fd, map, strlen(map));
	close(fd);
	return n == (ssize_t)strlen(map) ? 0 : -1;
}

int main(int argc, char **argv)
{
	if (argc < 3) {
		fputs("usage: userns BASE COMMAND [ARGS...]\n", stderr);
		return 2;
	}
	int ready[2];
	if (pipe(ready) < 0)
		return 125;
	pid_t const self = getpid();
	pid_t const helper = fork();
	if (helper < 0)
		return 125;
	if (helper == 0) {
		char c, map[64];
		snprintf(map, sizeof map, "0 %s 65536\n", argv[1]);
		close(ready[1]);
		if (read(ready[0], &c, 1) != 1 || write_map(self, "uid_map", map) < 0 ||
		    write_map(self, "gid_map", map) < 0)
			_exit(1);
		_exit(0);
	}
	close(ready[0]);
	int status;
	if (unshare(CLONE_NEWUSER) < 0 || write(ready[1], "", 1) != 1 ||
	    waitpid(helper, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
		perror("userns: mapping");
		return 125;
	}
	close(ready[1]);
	if (syscall(SYS_setresgid, 0, 0, 0) < 0 || syscall(SYS_setresuid, 0, 0, 0) < 0) {
		perror("userns: becoming root");
		return 125;
	}
	execvp(argv[2], argv + 2);
	perror("userns: exec");
	return 127;
}
