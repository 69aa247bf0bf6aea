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
U=
if [ -n "$TOOLS" ]; then
	spawn_pivoted "$W/uroot" "$TOOLS/userns" 100000
	U=$spawned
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

# point | target (R, or U in a user namespace) | calls to fail (strace
# names; ? for those an architecture lacks) | which call of them | SOURCE |
# extra word | the line's head ('+' for a blank, NS for the mount
# namespace's path) | before or after the join | errors. strace counts each
# call on its own; where the C library's stat is newfstatat (OWN), the look
# at our own user namespace is the second of those. openat counts our proc
# directory, the target's, the namespace as held, the namespace opened, the
# target's root, (in a user namespace its two maps,) our mount table, then
# after the join the target's mount table for the mounts a process serves,
# the mount point (looked up, and opened once made) and the target's mount
# table again; read counts that first table's two reads first; openat2 the lookup of the parent (whose failure
# only starts the walk), then each directory entered. R+ rows run from
# Linux 6.8, where the kernel names a mount's peer group (the unique mount
# ID's statx, then statmount, which this strace cannot name); R- rows
# before it, where the target's mount table is read instead.
matrix='
stat         R ?stat,?newfstatat   1 src  -  stat+source            before EACCES ELOOP ENOMEM
open_tree    R open_tree           1 src  -  open_tree              before EPERM EACCES ENOMEM ENOSYS ELOOP
setattr      R mount_setattr       1 src  ro mount_setattr+ro       before EPERM ENOMEM ENOSYS EBUSY
setattr_rw   R mount_setattr       1 src  -  mount_setattr+slave    before EPERM ENOMEM EBUSY
dumpable     R prctl               1 src  -  prctl                  before EINVAL EPERM
proc_self    R openat              1 src  -  open+/proc/self        before EACCES ENOENT ENOMEM
pid_dir      R openat              2 src  -  open+NS                before EACCES ENOENT ENOMEM
ns_held      R openat              3 src  -  open+NS                before EACCES EPERM ENOMEM ELOOP
ns_kind      R readlinkat          1 src  -  open+NS                before EACCES ENOMEM
ns_open      R openat              4 src  -  open+NS                before EACCES EPERM ENOMEM
proc_root    R openat              5 src  -  open+root              before EACCES ENOENT ENOMEM
owner        R ioctl               1 src  -  user+namespace         before EPERM ENOTTY ENOMEM
owner_stat   R fstat               1 src  -  user+namespace         before EACCES ENOMEM
our_userns   R newfstatat          OWN src  -  user+namespace        before EACCES ENOMEM
our_mounts   R openat              6 src  -  open+/proc/self/mountinfo before EACCES ENOMEM
setns        R setns               1 src  -  setns+NS               before EPERM ENOMEM ENOSYS
root_id      R statx               1 src  -  open+root              after  ENOSYS EACCES ENOMEM
parent1      R mkdirat             1 src  -  mkdir+parent           after  EACCES EPERM ENOSPC EROFS ELOOP ENOMEM
enter1       R openat2             2 src  -  mkdir+parent           after  EACCES ELOOP ENOMEM EXDEV
parent2      R mkdirat             2 src  -  mkdir+parent           after  EACCES EPERM ENOSPC EROFS ELOOP ENOMEM
enter2       R openat2             3 src  -  mkdir+target           after  EACCES ELOOP ENOMEM EXDEV
target_dir   R mkdirat             3 src  -  mkdir+target           after  EACCES EPERM ENOSPC EROFS ELOOP ENOMEM
target_file  R mknodat             1 file -  touch+target           after  EACCES EPERM ENOSPC EROFS ELOOP ENOMEM
served       R openat              7 src  -  open+/proc/self/mountinfo after EACCES ENOMEM
served_read  R read                1 src  -  open+/proc/self/mountinfo after EIO ENOMEM
hold         R openat              8 src  -  mkdir+target           after  EACCES ENOMEM
hold_made    R openat              9 src  -  mkdir+target           after  EACCES ENOMEM
hold_id      R statx               2 src  -  mkdir+target           after  EACCES ENOMEM
dir_fs       R fstatfs             1 src  -  move_mount             after  EACCES ENOMEM ENOSYS
kernel_fs    R fstatfs             2 src  -  move_mount             after  EACCES ENOMEM
unique_id    R+ statx              3 src  -  shared+with+the+caller after  EACCES ENOMEM
table        R- openat             10 src -  shared+with+the+caller after  EACCES ENOMEM
table_read   R- read               3 src  -  shared+with+the+caller after  EIO ENOMEM
move_mount   R move_mount          1 src  -  move_mount             after  EPERM ENOMEM ENOSYS EBUSY ELOOP EACCES
um_mounts     R openat              6 -    -  open+/proc/self/mountinfo after EACCES ENOMEM
um_served     R openat              7 -    -  open+/proc/self/mountinfo after EACCES ENOMEM
um_root       R statx               1 -    -  open+root              after  ENOSYS EACCES ENOMEM
um_resolve    R openat2             1 -    -  umount                 after  EACCES ELOOP ENOMEM EXDEV
um_judge      R statx               2 -    -  umount                 after  EACCES ENOMEM
um_child      R openat              8 -    -  umount                 after  EACCES ENOMEM
um_fs         R fstatfs             1 -    -  umount                 after  EACCES ENOMEM
um_child_fs   R fstatfs             2 -    -  umount                 after  EACCES ENOMEM
um_unique     R+ statx              3 -    -  shared+with+the+caller after  EACCES ENOMEM
um_table      R- openat             9 -    -  shared+with+the+caller after  EACCES ENOMEM
um_table_read R- read               3 -    -  shared+with+the+caller after  EIO ENOMEM
um_chdir      R fchdir              1 -    -  umount                 after  EACCES ENOMEM
umount        R umount2             1 -    -  umount                 after  EPERM EBUSY ENOMEM ENOSYS
uid_map      U openat              6 src  -  user+namespace         before EACCES ENOMEM
uid_read     U read                1 src  -  user+namespace         before EIO ENOMEM
gid_map      U openat              7 src  -  user+namespace         before EACCES ENOMEM
stage_join   U setns               1 src  -  setns+NS               before EPERM ENOMEM
scratch      U unshare             1 src  -  scratch+namespace      before EPERM ENOMEM EINVAL
private      U mount               1 src  -  scratch+namespace      before EPERM ENOMEM EINVAL
fsopen       U fsopen              1 src  -  scratch+namespace      before EPERM ENOMEM ENODEV
fsconfig     U fsconfig            1 src  -  scratch+namespace      before ENOMEM EINVAL
fsmount      U fsmount             1 src  -  scratch+namespace      before EPERM ENOMEM
tmpfs_attach U move_mount          1 src  -  scratch+namespace      before EPERM ENOMEM
fchdir       U fchdir              1 src  -  scratch+namespace      before EACCES ENOMEM
spot         U mkdirat             1 src  -  scratch+namespace      before EACCES ENOSPC
stage        U move_mount          2 src  -  scratch+namespace      before EPERM ENOMEM EINVAL
top_parent   U ioctl               2 src  -  target+root            before EPERM ENOMEM
top_owner    U ioctl               3 src  -  target+root            before EPERM ENOMEM
groups       U setgroups           1 src  -  target+root            before EINVAL ENOMEM
setresgid    U setresgid           1 src  -  target+root            before EINVAL EPERM
setfsuid     U setfsuid            2 src  -  target+root            before EPERM
redumpable   U prctl               2 src  -  prctl                  before EINVAL EPERM
userns_join  U setns               2 src  -  setns+user+namespace   before EPERM EINVAL ENOMEM
lock         U unshare             2 src  -  lock+clone             before EPERM ENOMEM EINVAL
relock       U open_tree           2 src  -  lock+clone             before EPERM ENOMEM EINVAL
final_join   U setns               3 src  -  setns+NS               before EPERM ENOMEM
u_move_mount U move_mount          3 src  -  move_mount             after  EPERM ENOMEM EBUSY
uu_umount    U umount2             1 -    -  umount                 after  EPERM EBUSY ENOMEM
'

# Before Linux 5.12 a writable clone is made a slave in the scratch
# namespace, whose calls come before those of the same kind counted above.
staged=
case $(uname -r) in [1-4].* | 5.[0-9].* | 5.1[01].*) staged=1 ;; esac
table=0
case $(uname -r) in [1-5].* | 6.[0-7].*) table=1 ;; esac
# shifted POINT WORD WHEN: WHEN counted past the scratch namespace's calls.
shifted() {
	case ${staged:+$2}:$1 in
	-:move_mount) echo $(($3 + 2)) ;;
	-:parent* | -:target_dir) echo $(($3 + 1)) ;;
	*) echo "$3" ;;
	esac
}

strace -f -qq -o "$W/stat.trace" -e trace=stat "$VORNET" mount "$R" "$W/missing" /x >/dev/null 2>&1
own_when=2
grep -q '^[0-9]* *stat(' "$W/stat.trace" && own_when=1

n=0
echo "$matrix" | while read -r point target calls when source word head stage errors; do
	[ -n "$point" ] || continue
	case $target in
	R+) [ "$table" = 0 ] || continue; target=R ;;
	R-) [ "$table" = 1 ] || continue; target=R ;;
	esac
	if [ "$target" = U ]; then
		[ -n "$U" ] || continue
		pid=$U
	else
		pid=$R
	fi
	[ "$when" != OWN ] || when=$own_when
	[ "$target" = U ] || when=$(shifted "$point" "$word" "$when")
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
	PRE="strace -f -qq -o /dev/null -e trace=mount_setattr,open_tree $ENOSYS_SETATTR -e inject=open_tree:error=$err:when=2"
	t "cloning the slaves $err" 1 "vornet: make slave: $(text_of $err)\n" mount "$R" "$W/src" "/fc$err/t"
done
PRE=

echo "# a failed write"
PRE="strace -f -qq -o /dev/null -e trace=writev -e inject=writev:error=EIO"
t "a lost diagnostic keeps status 1" 1 '' mount "$R" "$W/missing" /fmw/t
PRE=

cells=$((pass + fail))
echo "fault matrix: $((cells / 2)) injections, $fail checks failed"
finish
