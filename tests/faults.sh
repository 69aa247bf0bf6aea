#!/bin/sh
# Conditions stand in single quotes on purpose: c evaluates them.
# shellcheck disable=SC2016,SC2034
# The fault matrix: every kernel call the tool makes is made to fail in turn,
# with each error that call can return, through strace's fault injection.
# Each failure must give exactly one line, with the step's own label and the
# error's text, and status 1; a failure before the join must create nothing
# in the target, and one after it nothing beyond the path to TARGET.
#
#   tests/faults.sh VORNET
set -u
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/lib.sh
. "$here/lib.sh"
isolate "$0" "$@"
VORNET=$(absolute "$1")
if ! have strace; then
	skipped "the fault matrix (needs strace)"
	finish
	exit
fi

scratch faults
mkdir "$W/src"
echo data >"$W/file"
spawn_pivoted "$W/root"
R=$spawned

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
	esac
}

# Nothing of cell N's path exists in the target.
untouched() { [ ! -e "/proc/$R/root/fm$1" ]; }
# Only the directories on the way to TARGET, and TARGET itself, exist, and
# nothing is mounted on any of them.
at_most_path() {
	(cd "/proc/$R/root" && find "fm$1" 2>/dev/null) >"$W/found"
	grep -vx -e "fm$1" -e "fm$1/x" -e "fm$1/x/t" "$W/found" | grep -q . && return 1
	! grep -q " /fm$1" "/proc/$R/mountinfo"
}

# point | calls to fail (strace names; ? for those an architecture lacks) |
# which call of them | SOURCE | extra word | the line's head ('+' for a
# blank, NS for the namespace path) | before or after the join | errors
matrix='
stat         ?stat,?newfstatat      1 src  -  stat+source        before EACCES ELOOP ENOMEM
open_tree    open_tree              1 src  -  open_tree          before EPERM EACCES ENOMEM ENOSYS ELOOP
setattr      mount_setattr          1 src  ro mount_setattr+ro   before EPERM ENOMEM ENOSYS EBUSY
ns_open      openat                 1 src  -  open+NS            before EACCES EPERM ENOMEM ELOOP
setns        setns                  1 src  -  setns+NS           before EPERM ENOMEM ENOSYS
parent1      ?mkdir,mkdirat         1 src  -  mkdir+parent       after  EACCES EPERM ENOSPC EROFS ELOOP ENOMEM
parent2      ?mkdir,mkdirat         2 src  -  mkdir+parent       after  EACCES EPERM ENOSPC EROFS ELOOP ENOMEM
target_dir   ?mkdir,mkdirat         3 src  -  mkdir+target       after  EACCES EPERM ENOSPC EROFS ELOOP ENOMEM
target_file  openat                 2 file -  touch+target       after  EACCES EPERM ENOSPC EROFS ELOOP ENOMEM
move_mount   move_mount             1 src  -  move_mount         after  EPERM ENOMEM ENOSYS EBUSY ELOOP EACCES
umount       umount2                1 -    -  umount             after  EPERM EBUSY ENOMEM ENOSYS
'

n=0
echo "$matrix" | while read -r point calls when source word head stage errors; do
	[ -n "$point" ] || continue
	for err in $errors; do
		n=$((n + 1))
		label=$(echo "$head" | tr + ' ' | sed "s|NS|/proc/$R/ns/mnt|")
		line="vornet: $label: $(text_of "$err")\n"
		PRE="strace -f -qq -o /dev/null -e trace=$calls -e inject=$calls:error=$err:when=$when"
		if [ "$point" = umount ]; then
			inject=$PRE PRE=''
			v mount "$R" "$W/src" "/fm$n/x/t"
			PRE=$inject
			t "umount2 $err" 1 "$line" umount "$R" "/fm$n/x/t"
			c "  stays mounted" '[ "$(mounts_at "$R" "/fm$n/x/t")" = 1 ]'
			continue
		fi
		# shellcheck disable=SC2046 # no extra word when there is none
		t "$point $err" 1 "$line" mount "$R" "$W/$source" "/fm$n/x/t" $([ "$word" = - ] || echo "$word")
		if [ "$stage" = before ]; then
			c "  nothing created" 'untouched $n'
		else
			c "  at most the path" 'at_most_path $n'
		fi
	done
	# The subshell's counts come out through a file.
	echo "$pass $fail $skip" >"$W/counts"
done
read -r pass fail skip <"$W/counts"

echo "# a failed write"
PRE="strace -f -qq -o /dev/null -e trace=writev -e inject=writev:error=EIO"
t "a lost diagnostic keeps status 1" 1 '' mount "$R" "$W/missing" /fmw/t
PRE=

cells=$((pass + fail))
echo "fault matrix: $((cells / 2)) injections, $fail checks failed"
finish
