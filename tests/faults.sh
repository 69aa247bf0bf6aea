#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Conditions stand in single quotes on purpose: c evaluates them.
# shellcheck disable=SC2016,SC2034
# The fault matrix: every kernel call the tool makes is made to fail in turn,
# with each error that call can return, through strace's fault injection.
# Each failure must give exactly one line, with the step's own label and the
# error's text, and status 1; a failure before the join must create nothing
# in the target, and one after it nothing beyond the path to TARGET.
#
#   tests/faults.sh VORNET [TOOLS]
#
# With TOOLS, the folder of the userns launcher, the steps that only a
# target in another user namespace takes are injected too.
set -u
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/lib.sh
. "$here/lib.sh"
isolate "$0" "$@"
VORNET=$(absolute "$1")
TOOLS=${2:+$(cd "$2" && pwd)}
if ! have strace; then
	skipped "the fault matrix (needs strace)"
	finish
	exit
fi

scratch faults
# SOURCE on a shared mount, so that a slave shows as one.
mkdir "$W/src" && mount -t tmpfs src "$W/src" && mount --make-shared "$W/src"
echo data >"$W/file"
spawn_pivoted "$W/root"
R=$spawned
U='' N=''
if [ -n "$TOOLS" ]; then
	spawn_pivoted "$W/uroot" "$TOOLS/userns" 100000
	U=$spawned
	spawn nsenter -t "$U" -m sleep 1000
	N=$spawned
fi

# musl's texts for the errors injected.
text_of() {
	case $1 in
	EPERM) echo "Operation not permitted" ;;
	EACCES) echo "Permission denied" ;;
	ENOMEM) echo "Out of memory" ;;
	ENOSPC) echo "No space left on device" ;;
	EBUSY) echo "Resource busy" ;;
	ENOSYS) echo "Function not implemented" ;;
	EROFS) echo "Read-only file system" ;;
	ELOOP) echo "Symbolic link loop" ;;
	EINVAL) echo "Invalid argument" ;;
	ENODEV) echo "No such device" ;;
	ENOENT) echo "No such file or directory" ;;
	ENOTTY) echo "Not a tty" ;;
	EXDEV) echo "Cross-device link" ;;
	EIO) echo "I/O error" ;;
	EMFILE) echo "No file descriptors available" ;;
	ENFILE) echo "Too many open files in system" ;;
	EAGAIN) echo "Resource temporarily unavailable" ;;
	ESRCH) echo "No such process" ;;
	esac
}

# Nothing of cell N's path exists in target PID.
untouched() { [ ! -e "/proc/$2/root/fm$1" ]; }
# Only the directories on the way to TARGET, and TARGET itself, exist, and
# nothing is mounted on any of them.
at_most_path() {
	(cd "/proc/$2/root" && find "fm$1" 2>/dev/null) >"$W/found"
	grep -vx -e "fm$1" -e "fm$1/x" -e "fm$1/x/t" "$W/found" | grep -q . && return 1
	! grep -q " /fm$1" "/proc/$2/mountinfo"
}

# point | target (R; U in a user namespace; N, our own process in U's
# mount namespace) | calls to fail (strace names; ? for those an
# architecture lacks) | which call of them | SOURCE | extra word | the
# line's head ('+' for a blank, NS for the mount namespace's path) |
# before or after the join | errors.
#
# strace counts each process's calls on its own, and the caller forks its
# worker: a row for the worker names a call the caller makes fewer times
# than that (its first statx, openat, ioctl, prctl and open_tree are the
# caller's, so those of the worker's are not injected alone; its binding to
# the caller is, through getppid). Where a count depends
# on the kernel, T stands for 1 before Linux 6.8 (the caller reads its
# mount table for unbindable mounts under SOURCE, the worker reads the
# target's for FUSE mounts and for the peer group) and S for 1 before 5.12
# (a writable clone passes through the scratch namespace). The caller
# opens SOURCE, (its mount table,) its proc directory, the target's, the
# namespace as held and as opened, the target's root, and the maps, or a
# probe's directory and maps; the worker opens through openat2 (before 6.8
# its own proc directory and the target's mount table,) the parent of
# TARGET, each directory made, the parent again, and TARGET before and
# after making it; an umount opens its own proc directory to remove by
# name, after what it removes. From 6.8 the masks are told from the facts
# of the mounts (statmount), before from fstatfs. From 6.8 a lookup that
# meets a mount (EXDEV) is walked again one mount at a time, so EXDEV is
# a failure only before. vornet reads what its worker sends with read too,
# once the worker has ended: a row for one of the worker's reads picks one
# past those, or one whose failure there only ends vornet's reading (so
# the peer group's read of a mount is injected in the umount's rows).
matrix='
source       R openat              1    src  -  stat+source            before EACCES ELOOP ENOMEM
source_id    R statx               1    src  -  stat+source            before EACCES ENOMEM
source_path  R- readlinkat         1    src  -  stat+source            before EACCES ENOMEM
src_table    R- openat             2    src  -  open+/proc/self/mountinfo before EACCES ENOMEM
src_read     R- read               1    src  -  open+/proc/self/mountinfo before EIO ENOMEM
open_tree    R open_tree           1    src  -  open_tree              before EPERM EACCES ENOMEM ENOSYS ELOOP
setattr      R mount_setattr       1    src  ro mount_setattr+ro       before EPERM ENOMEM ENOSYS EBUSY
setattr_rw   R mount_setattr       1    src  -  mount_setattr+slave    before EPERM ENOMEM EBUSY
dumpable     R prctl               1    src  -  prctl                  before EINVAL EPERM
proc_self    R openat              2+T  src  -  open+/proc/self        before EACCES ENOENT ENOMEM
pid_dir      R openat              3+T  src  -  open+NS                before EACCES ENOENT ENOMEM
ns_held      R openat              4+T  src  -  open+NS                before EACCES EPERM ENOMEM ELOOP
ns_kind      R readlinkat          1+T  src  -  open+NS                before EACCES ENOMEM
ns_open      R openat              5+T  src  -  open+NS                before EACCES EPERM ENOMEM
proc_root    R openat              6+T  src  -  open+root              before EACCES ENOENT ENOMEM
owner        R ioctl               1    src  -  user+namespace         before EPERM ENOTTY ENOMEM
owner_stat   R fstat               1    src  -  user+namespace         before EACCES ENOMEM
our_userns   R newfstatat          1    src  -  user+namespace         before EACCES ENOMEM
pipe         R pipe2               1    src  -  worker                 before EMFILE ENFILE
fork         R clone               1    src  -  worker                 before EAGAIN ENOMEM
orphan       R getppid             1    src  -  worker                 before ESRCH
own_proc     R- openat2            1    src  -  open+/proc/self/mountinfo after EACCES ENOMEM
setns        R setns               1    src  -  setns+NS               before EPERM ENOMEM ENOSYS
served       R- openat2            2    src  -  open+/proc/self/mountinfo after EACCES ENOMEM
parent1      R mkdirat             1+S  src  -  mkdir+parent           after  EACCES EPERM ENOSPC EROFS ELOOP ENOMEM
enter1       R openat2             2+2T src  -  mkdir+parent           after  EACCES ELOOP ENOMEM
enter1_xdev  R- openat2            4    src  -  mkdir+parent           after  EXDEV
parent2      R mkdirat             2+S  src  -  mkdir+parent           after  EACCES EPERM ENOSPC EROFS ELOOP ENOMEM
enter2       R openat2             3+2T src  -  mkdir+target           after  EACCES ELOOP ENOMEM
enter2_xdev  R- openat2            5    src  -  mkdir+target           after  EXDEV
target_dir   R mkdirat             3+S  src  -  mkdir+target           after  EACCES EPERM ENOSPC EROFS ELOOP ENOMEM
target_file  R mknodat             1+S  file -  touch+target           after  EACCES EPERM ENOSPC EROFS ELOOP ENOMEM
hold         R openat2             4+2T src  -  mkdir+target           after  EACCES ENOMEM
hold_made    R openat2             5+2T src  -  mkdir+target           after  EACCES ENOMEM
hold_id      R statx               2    src  -  mkdir+target           after  EACCES ENOMEM
dir_fs       R- fstatfs             1    src  -  move_mount             after  EACCES ENOMEM ENOSYS
kernel_fs    R- fstatfs             2    src  -  move_mount             after  EACCES ENOMEM
table        R- openat2            8    src  -  shared+with+the+caller after  EACCES ENOMEM
move_mount   R move_mount          1+2S src  -  move_mount             after  EPERM ENOMEM ENOSYS EBUSY ELOOP EACCES
um_fork      R clone               1    -    -  worker                 after  EAGAIN ENOMEM
um_root      R statx               1    -    -  open+root              after  ENOSYS EACCES ENOMEM
um_served    R- read               2    -    -  open+/proc/self/mountinfo after EIO ENOMEM
um_resolve   R openat2             1+2T -    -  umount                 after  EACCES ELOOP ENOMEM
um_resolve_x R- openat2            3    -    -  umount                 after  EXDEV
um_judge     R statx               2    -    -  umount                 after  EACCES ENOMEM
um_child     R openat2             2+2T -    -  umount                 after  EACCES ENOMEM
um_fs        R- fstatfs             1    -    -  umount                 after  EACCES ENOMEM
um_child_fs  R- fstatfs             2    -    -  umount                 after  EACCES ENOMEM
um_table     R- openat2            5    -    -  shared+with+the+caller after  EACCES ENOMEM
um_table_read R- read              3    -    -  shared+with+the+caller after  EIO ENOMEM
um_own       R+ openat2            3    -    -  umount                 after  EACCES ENOMEM
um_chdir     R fchdir              1    -    -  umount                 after  EACCES ENOMEM
umount       R umount2             1    -    -  umount                 after  EPERM EBUSY ENOMEM ENOSYS
uid_map      U openat              7+T  src  -  user+namespace         before EACCES ENOMEM
uid_read     U read                1+2T src  -  user+namespace         before EIO ENOMEM
gid_map      U openat              8+T  src  -  user+namespace         before EACCES ENOMEM
stage_join   U setns               1    src  -  setns+NS               before EPERM ENOMEM
scratch      U unshare             1    src  -  scratch+namespace      before EPERM ENOMEM EINVAL
private      U mount               1    src  -  scratch+namespace      before EPERM ENOMEM EINVAL
fsopen       U fsopen              1    src  -  scratch+namespace      before EPERM ENOMEM ENODEV
fsconfig     U fsconfig            1    src  -  scratch+namespace      before ENOMEM EINVAL
fsmount      U fsmount             1    src  -  scratch+namespace      before EPERM ENOMEM
tmpfs_attach U move_mount          1    src  -  scratch+namespace      before EPERM ENOMEM
fchdir       U fchdir              1    src  -  scratch+namespace      before EACCES ENOMEM
spot         U mkdirat             1    src  -  scratch+namespace      before EACCES ENOSPC
stage        U move_mount          2    src  -  scratch+namespace      before EPERM ENOMEM EINVAL
top_owner    U ioctl               2    src  -  target+root            before EPERM ENOMEM
groups       U setgroups           1    src  -  target+root            before EINVAL ENOMEM
setresgid    U setresgid           1    src  -  target+root            before EINVAL EPERM
setfsuid     U setfsuid            2    src  -  target+root            before EPERM
redumpable   U prctl               2    src  -  target+root            before EINVAL EPERM
rebind       U prctl               3    src  -  target+root            before EINVAL EPERM
userns_join  U setns               2    src  -  setns+user+namespace   before EPERM EINVAL ENOMEM
reguard      U prctl               4    src  -  prctl                  before EINVAL EPERM
lock         U unshare             2    src  -  lock+clone             before EPERM ENOMEM EINVAL
final_join   U setns               3    src  -  setns+NS               before EPERM ENOMEM
u_move_mount U move_mount          3    src  -  move_mount             after  EPERM ENOMEM EBUSY
uu_owner     U ioctl               2    -    -  target+root            after  EPERM ENOMEM
uu_userns    U setns               2    -    -  setns+user+namespace   after  EPERM ENOMEM
uu_umount    U umount2             1    -    -  umount                 after  EPERM EBUSY ENOMEM
probe_fork   N clone               1    src  -  worker                 before EAGAIN ENOMEM
probe_owner  N ioctl               2    src  -  target+root            before EPERM ENOMEM
probe_join   N setns               1    src  -  setns+user+namespace   before EPERM EINVAL ENOMEM
probe_dir    N openat              7+T  src  -  user+namespace         before EACCES ENOENT ENOMEM
probe_map    N openat              8+T  src  -  user+namespace         before EACCES ENOMEM
'

# Before Linux 6.8 the kernel answers for no single mount; before 5.12 a
# writable clone is made a slave in the scratch namespace.
table=0
case $(uname -r) in [1-5].* | 6.[0-7].*) table=1 ;; esac
staged=0
case $(uname -r) in [1-4].* | 5.[0-9].* | 5.1[01].*) staged=1 ;; esac
# count WHEN: the call's number on this kernel.
count() {
	echo $(($(echo "$1" | sed -e "s/2T/(2*$table)/g" -e "s/2S/(2*$staged)/g" -e "s/T/$table/g" -e "s/S/$staged/g")))
}

n=0
echo "$matrix" | while read -r point target calls when source word head stage errors; do
	[ -n "$point" ] || continue
	case $target in
	R+) [ "$table" = 0 ] || continue; target=R ;;
	R-) [ "$table" = 1 ] || continue; target=R ;;
	esac
	case $target in
	U) pid=$U ;;
	N) pid=$N ;;
	*) pid=$R ;;
	esac
	[ -n "$pid" ] || continue
	when=$(count "$when")
	for err in $errors; do
		n=$((n + 1))
		label=$(echo "$head" | tr + ' ' | sed "s|NS|/proc/$pid/ns/mnt|")
		line="vornet: $label: $(text_of "$err")\n"
		PRE="strace -f -qq -o /dev/null -e trace=$calls -e inject=$calls:error=$err:when=$when"
		if [ "$source" = - ]; then
			inject=$PRE PRE=''
			v mount "$pid" "$W/src" "/fm$n/x/t"
			PRE=$inject
			t "$point $err" 1 "$line" umount "$pid" "/fm$n/x/t"
			c "  stays mounted" '[ "$(mounts_at "$pid" "/fm$n/x/t")" = 1 ]'
			continue
		fi
		# shellcheck disable=SC2046 # no extra word when there is none
		t "$point $err" 1 "$line" mount "$pid" "$W/$source" "/fm$n/x/t" $([ "$word" = - ] || echo "$word")
		if [ "$stage" = before ]; then
			c "  nothing created" 'untouched $n $pid'
		else
			c "  at most the path" 'at_most_path $n $pid'
		fi
	done
	# The subshell's counts come out through a file.
	echo "$pass $fail $skip" >"$W/counts"
done
read -r pass fail skip <"$W/counts"

echo "# before mount_setattr: the scratch namespace makes the slaves"
ENOSYS_SETATTR="-e inject=mount_setattr:error=ENOSYS"
PRE="strace -f -qq -o /dev/null -e trace=mount_setattr,mount $ENOSYS_SETATTR"
t "a writable clone still works" 0 '' mount "$R" "$W/src" /fs1/t
c "  a slave" 'awk '"'"'$5 == "/fs1/t" { print $7 }'"'"' "/proc/$R/mountinfo" | grep -q "^master:"'
for err in EPERM ENOMEM; do
	PRE="strace -f -qq -o /dev/null -e trace=mount_setattr,mount $ENOSYS_SETATTR -e inject=mount:error=$err:when=2"
	t "making slaves $err" 1 "vornet: make slave: $(text_of $err)\n" mount "$R" "$W/src" "/fs$err/t"
	c "  nothing created" '[ ! -e "/proc/$R/root/fs$err" ]'
done
PRE=

echo "# a failed write"
PRE="strace -f -qq -o /dev/null -e trace=writev -e inject=writev:error=EIO"
t "a lost diagnostic keeps status 1" 1 '' mount "$R" "$W/missing" /fmw/t
# The worker's line, lost on its way to the caller.
: >"/proc/$R/root/fmwf"
PRE="strace -f -qq -o /dev/null -e trace=write -e inject=write:error=EIO"
t "  and a worker's"               1 '' mount "$R" "$W/src" /fmwf/x/t
PRE=

cells=$((pass + fail))
echo "fault matrix: $((cells / 2)) injections, $fail checks failed"

# The worker runs on while its caller's wait fails, and may finish first:
# then its mount stands and vornet says so; else vornet ends it, and says
# so only once it has ended, with nothing mounted. Which one is a race, so
# each run must be one or the other.
echo "# a failed wait"
i=0
while [ "$i" -lt 20 ]; do
	i=$((i + 1))
	strace -f -qq -o /dev/null -e 'trace=?poll,?ppoll' -e 'inject=?poll,?ppoll:error=ENOMEM:when=1' \
		"$VORNET" mount "$R" "$W/src" "/fmp$i/t" 2>"$W/err"
	echo "$? $(mounts_at "$R" "/fmp$i/t") $(cat "$W/err")"
done >"$W/waits"
c "a failed wait: status 1 only with nothing mounted, in one line" \
	'! grep -v -x -e "0 1 " -e "1 0 vornet: worker: $(text_of ENOMEM)" "$W/waits"'
finish
