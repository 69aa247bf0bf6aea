# SPDX-License-Identifier: Apache-2.0
# Helpers for the black-box suite: POSIX sh and busybox tools only, so the
# same files run on this host and inside a minimal guest.

pass=0 fail=0 skip=0
PRE='' targets='' stop=:
ok()     { pass=$((pass + 1)); echo "ok   $*"; }
bad()    { fail=$((fail + 1)); echo "FAIL $*"; }
skipped(){ skip=$((skip + 1)); echo "skip $*"; }
have()   { command -v "$1" >/dev/null 2>&1; }

# Runs the tool, bounded in time, leaving status in rc and both streams in
# files. Any words before the tool's own come from $PRE (a tracer, say).
# The bound lies well past the tool's own deadline (10 s), so that a run
# that ends by that deadline is seen to end by itself.
v() {
	# shellcheck disable=SC2086
	timeout 30 $PRE "$VORNET" "$@" >"$W/out" 2>"$W/err"
	rc=$?
}

# t NAME STATUS STDERR ARGS...: one run of the tool. STDERR is the whole of
# what it must write there (printf %b escapes); stdout must stay empty.
t() {
	name=$1 want_rc=$2 want_err=$3
	shift 3
	v "$@"
	printf '%b' "$want_err" >"$W/want"
	if [ "$rc" = "$want_rc" ] && [ ! -s "$W/out" ] && cmp -s "$W/want" "$W/err"; then
		ok "$name"
	else
		bad "$name: status $rc, want $want_rc; stderr: $(cat "$W/err"); want: $(cat "$W/want"); stdout: $(cat "$W/out")"
	fi
}

# tstuck NAME STATUS STDERR RELEASE ARGS...: t for a run that meets a wait
# the container controls. It is bounded at 30 s in a way that holds even
# for a tool sleeping in the kernel, which no signal ends: past the bound,
# RELEASE (a command that ends the container's wait) runs, and the run
# fails.
tstuck() {
	name=$1 want_rc=$2 want_err=$3 release=$4
	shift 4
	"$VORNET" "$@" >"$W/out" 2>"$W/err" &
	stuck=$!
	if ! ends "$stuck" 300; then
		eval "$release"
		wait "$stuck"
		bad "$name: still running after 30 s"
		return
	fi
	wait "$stuck"
	rc=$?
	printf '%b' "$want_err" >"$W/want"
	if [ "$rc" = "$want_rc" ] && [ ! -s "$W/out" ] && cmp -s "$W/want" "$W/err"; then
		ok "$name"
	else
		bad "$name: status $rc, want $want_rc; stderr: $(cat "$W/err"); want: $(cat "$W/want")"
	fi
}
# ends PID TENTHS: whether process PID, a child, has ended (or is ending)
# within TENTHS tenths of a second.
ends() {
	i=0
	while [ "$i" -lt "$2" ]; do
		state=Z
		read -r _ _ state _ 2>/dev/null <"/proc/$1/stat"
		[ "$state" != Z ] || return 0
		sleep 0.1
		i=$((i + 1))
	done
	return 1
}

# c NAME CONDITION: a shell condition about the world after the runs before.
c() {
	if eval "$2"; then ok "$1"; else bad "$1: $2"; fi
}

# ti NAME SYSCALL ERRNO STATUS STDERR ARGS...: t with the kernel made to fail
# SYSCALL with ERRNO, through strace's fault injection. Returns 1 when it
# cannot run, so that checks chained after it with && are skipped with it.
ti() {
	if ! have strace; then
		skipped "$1 (needs strace)"
		return 1
	fi
	name=$1 call=$2 err=$3
	shift 3
	PRE="strace -f -qq -o /dev/null -e trace=$call -e inject=$call:error=$err"
	t "$name" "$@"
	PRE=
}

# isolate SCRIPT ARGS...: runs the calling script again, as root, in a
# private mount namespace of its own, so nothing it mounts reaches the host.
isolate() {
	[ "${VORNET_SUITE_NS:-}" != 1 ] || return 0
	[ "$(id -u)" = 0 ] || { echo "${1##*/}: run as root" >&2; exit 1; }
	VORNET_SUITE_NS=1 exec unshare -m --propagation private sh "$@"
}

# scratch NAME: a tmpfs at $W for this run. At exit, the targets started
# are killed, the commands gathered in $stop run, and the tmpfs goes.
scratch() {
	W=$(mktemp -d "/tmp/vornet-$1.XXXXXX")
	mount -t tmpfs "$1" "$W" || exit 1
	trap cleanup EXIT
}
cleanup() {
	# shellcheck disable=SC2086
	[ -n "$targets" ] && kill $targets 2>/dev/null
	eval "$stop"
	umount -l "$W" 2>/dev/null
	rmdir "$W"
}

# The tool under test, as an absolute path.
absolute() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }

# Starts a process in a mount namespace of its own and waits until it is
# there; its PID is left in $spawned.
spawn() {
	self_ns=$(readlink /proc/self/ns/mnt)
	"$@" &
	spawned=$!
	i=0
	while [ $i -lt 100 ]; do
		if [ "$(readlink "/proc/$spawned/ns/mnt" 2>/dev/null)" != "$self_ns" ] &&
			[ "$(cat "/proc/$spawned/comm" 2>/dev/null)" = sleep ]; then
			targets="$targets $spawned"
			return 0
		fi
		sleep 0.1
		i=$((i + 1))
	done
	echo "suite: target '$*' did not start" >&2
	exit 1
}

# A target that has pivot_root'ed into a tmpfs of its own: nothing of the
# caller's view is left in it, and what is created in it stays out of ours.
# Only the directories that hold programs are carried over, and a proc
# for the umount that drops the old root. Words after the root come first
# on the command line: a launcher that puts it in a user namespace, whose
# root then owns the tmpfs, as a rootless container's root owns its root.
# A directory named in CARRY appears as /carried, as a volume would; with
# PROPAGATION=shared, a shared one stays a peer of ours, as a volume with
# bidirectional propagation does (what was private becomes shared only
# among the target's own mounts). MASKS=1 lays the masks runtimes lay
# over proc and sys, where the kernel has the file: /proc/sys and
# /proc/sysrq-trigger read-only, an empty file over /proc/kcore,
# /proc/timer_list and /proc/keys, a tmpfs over /sys/firmware.
spawn_pivoted() {
	r=$1
	shift
	mkdir -p "$r"
	# shellcheck disable=SC2016 # the inner shell expands it
	spawn "$@" unshare -m --propagation "${PROPAGATION:-private}" sh -c '
		r=$1
		mount -t tmpfs root "$r" && mount --make-private "$r" || exit 1
		for d in bin sbin lib lib64 usr; do
			if [ -L "/$d" ]; then ln -s "$(readlink "/$d")" "$r/$d"
			elif [ -d "/$d" ]; then mkdir "$r/$d" && mount -o rbind "/$d" "$r/$d"; fi
		done
		if [ -n "${CARRY:-}" ]; then
			mkdir "$r/carried" && mount -o rbind "$CARRY" "$r/carried" || exit 1
		fi
		mkdir "$r/proc" "$r/old" || exit 1
		mount -t proc proc "$r/proc" 2>/dev/null || mount -o rbind /proc "$r/proc" || exit 1
		if [ -n "${MASKS:-}" ]; then
			for m in sys sysrq-trigger; do
				[ -e "$r/proc/$m" ] || continue
				mount --bind "$r/proc/$m" "$r/proc/$m" && mount -o remount,bind,ro "$r/proc/$m" || exit 1
			done
			: >"$r/.null"
			for f in kcore timer_list keys; do
				[ ! -e "$r/proc/$f" ] || mount --bind "$r/.null" "$r/proc/$f" || exit 1
			done
			mkdir "$r/sys" && mount -t sysfs sysfs "$r/sys" || exit 1
			[ ! -d "$r/sys/firmware" ] || mount -t tmpfs -o ro firmware "$r/sys/firmware" || exit 1
		fi
		# pivot_root takes neither a shared root nor a new root on a shared
		# mount.
		mount --make-private / && mount --make-private "${r%/*}" || exit 1
		cd "$r" && pivot_root . old && umount -l /old && rmdir /old &&
			exec sleep 1000' sh "$r"
}

# as_root PID ACTION PATH: what the root of PID's container gets for ACTION
# on PATH, through the inside launcher in $TOOLS.
as_root() { "$TOOLS/inside" "$@" 2>&1; }

# started NAME PID: whether a runtime or engine came up; skips NAME with the
# last words of $W/start.log when it did not.
started() {
	if [ -n "$2" ] && [ -d "/proc/$2" ]; then
		return 0
	fi
	skipped "$1: did not start: $(tail -n 3 "$W/start.log" 2>/dev/null | tr '\n' ' ')"
	return 1
}

# make_rootfs DIR: a busybox root for the runtimes and engines that want one.
make_rootfs() {
	mkdir -p "$1/bin" "$1/sbin" "$1/usr" "$1/etc" "$1/share" "$1/mnt" "$1/proc" "$1/dev" "$1/sys" "$1/tmp"
	cp "$(command -v busybox)" "$1/bin/busybox"
	for a in sh sleep cat ls mount umount stat touch mkdir grep; do ln -s busybox "$1/bin/$a"; done
	ln -s ../bin/busybox "$1/sbin/init"
	printf 'ID=busybox\nNAME=busybox\n' >"$1/etc/os-release"
}

# A path of exactly N bytes under /FIRST, in components the kernel accepts.
long_path() {
	awk -v n="$1" -v first="$2" 'BEGIN {
		s = "/" first "/"
		while (length(s) + 100 < n) s = s sprintf("%099d/", 0)
		while (length(s) < n) s = s "z"
		print s
	}'
}

# Mount options of the mount at PATH in process PID's view.
options_at() {
	awk -v p="$2" '$5 == p { print $6 }' "/proc/$1/mountinfo"
}
mounts_at() {
	awk -v p="$2" '$5 == p' "/proc/$1/mountinfo" | wc -l | tr -d ' '
}

# workers PID: the live processes whose parent is PID.
workers() {
	for stat in /proc/[0-9]*/stat; do
		# The second field, the name in parentheses, has no blank here.
		read -r p _ state ppid _ 2>/dev/null <"$stat" || continue
		[ "$ppid" = "$1" ] && [ "$state" != Z ] && echo "$p"
	done
}
# live_tools: how many processes of the tool under test are alive: not
# ended and left unreaped by a parent that is gone.
live_tools() {
	n=0
	for stat in /proc/[0-9]*/stat; do
		read -r _ _ state _ 2>/dev/null <"$stat" || continue
		[ "$state" != Z ] && [ "$(readlink "${stat%/stat}/exe" 2>/dev/null)" = "$VORNET" ] && n=$((n + 1))
	done
	echo "$n"
}
# release_fuse PID PATH SERVER: ends the FUSE filesystem that PID's
# namespace has at PATH: its server is killed, and its connection aborted
# through the control filesystem, so that nothing waits on it any longer.
release_fuse() {
	dev=$(awk -v p="$2" '$5 == p { print $3; exit }' "/proc/$1/mountinfo")
	kill "$3" 2>/dev/null
	[ -d /sys/fs/fuse/connections ] || return 0
	[ -n "$(ls -A /sys/fs/fuse/connections 2>/dev/null)" ] ||
		mount -t fusectl fusectl /sys/fs/fuse/connections 2>/dev/null
	[ -z "$dev" ] || [ ! -e "/sys/fs/fuse/connections/${dev#*:}/abort" ] ||
		echo 1 >"/sys/fs/fuse/connections/${dev#*:}/abort"
}

finish() {
	echo "$pass passed, $fail failed, $skip skipped"
	[ "$fail" -eq 0 ]
}

# containerd_alone DIR LOG: starts a containerd of its own in the
# background, its root, state and socket (DIR/sock) under DIR, without the
# CRI plugin, its output in LOG; $! is then its PID.
containerd_alone() {
	cat >"$1/config.toml" <<EOF
version = 2
root = "$1/root"
state = "$1/state"
disabled_plugins = ["io.containerd.grpc.v1.cri"]
[grpc]
  address = "$1/sock"
EOF
	containerd --config "$1/config.toml" >"$2" 2>&1 &
}

# same NAME WANT HAVE: two lists, an item a line, that must be equal. On
# failure it says what differs: "-" before what WANT has and HAVE lacks,
# "+" before what HAVE has beyond it, in their orders.
same() {
	if [ "$2" = "$3" ]; then
		ok "$1"
		return 0
	fi
	printf '%s\n' "$2" >"$W/same.want"
	printf '%s\n' "$3" >"$W/same.have"
	bad "$1: differs (-want +have):"
	diff "$W/same.want" "$W/same.have" | sed -n 's/^</    -/p; s/^>/    +/p'
	return 1
}
