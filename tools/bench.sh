#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# The benchmark: a vornet mount+umount cycle against the way it is done today
# (nsenter with mount --bind, the source visible in both views) and against
# the floor, two runs of a static no-op built here. Also syscall counts, peak
# RSS, binary sizes, and how the time scales with submounts in SOURCE, with
# the mounts in the target's namespace and with missing parents of TARGET;
# and, through tools/bench-kube.sh, a claim hot-added to a pod against
# recreating it. Prints the report and writes docs/benchmarks.md.
#
#   tools/bench.sh BUILD        (as root; make bench)
#
# With BENCH_KUBE=0 the Kubernetes part is not run, and the section that
# docs/benchmarks.md has already is kept as it is.
set -eu
if [ "${VORNET_BENCH_NS:-}" != 1 ]; then
	VORNET_BENCH_NS=1 exec unshare -m --propagation private sh "$0" "$@"
fi
build=$(cd "$1" && pwd)
top=$(cd "$(dirname "$0")/.." && pwd)
V=$build/x86_64/vornet
W=$(mktemp -d /tmp/vornet-bench.XXXXXX)
mount -t tmpfs bench "$W"
PU='' lpid=''
# shellcheck source=tests/lxd.sh
. "$top/tests/lxd.sh"
TT=''
trap 'kill "$P" $PU $TT 2>/dev/null; [ -z "$lpid" ] || { lxc delete -f bench; lxc image delete vornet-busybox; lxd_down; } >/dev/null 2>&1; umount -R -l "$W"; rmdir "$W"' EXIT
RUNS=${BENCH_RUNS:-300}

# The floor: a static executable that does nothing.
printf 'int main(void) { return 0; }\n' >"$W/noop.c"
musl-gcc -static -Os -o "$W/noop" "$W/noop.c"
strip "$W/noop"
# The floor for each verb: its kernel calls without a single check, the
# work in the target done in a child waited for with a deadline as vornet
# does, and once more in one process, to show what that child costs.
musl-gcc -static -Os -o "$W/bare" "$top/tools/bare.c"
musl-gcc -static -Os -DBARE_INLINE -o "$W/bare1" "$top/tools/bare.c"
strip "$W/bare" "$W/bare1"

mkdir -p "$W/src" "$W/dst" "$W/dstu"
echo hello >"$W/src/hello"
# The target: a process in a mount namespace of its own that sees SOURCE
# too, so that the nsenter way can work at all.
unshare -m --propagation private sleep 100000 &
P=$!
while [ "$(readlink /proc/$P/ns/mnt)" = "$(readlink /proc/self/ns/mnt)" ]; do sleep 0.05; done
# A target in a user namespace of its own, mapped as rootless engines map
# theirs; its mount namespace is a copy of this one, as theirs are of the
# host's. Started anew for each count of mounts.
userns_target() {
	[ -z "$PU" ] || kill "$PU"
	"$build/x86_64/userns" 100000 unshare -m --propagation private sleep 100000 &
	PU=$!
	while [ "$(readlink /proc/$PU/ns/mnt)" = "$(readlink /proc/self/ns/mnt)" ] ||
		[ "$(cat /proc/$PU/comm)" != sleep ]; do sleep 0.05; done
}
userns_target

# hf NAME RUNS [hyperfine options] COMMAND: times one command on its own,
# with no shell in between, so that even a sub-millisecond run is measured.
hf() {
	out=$1 runs=$2
	shift 2
	hyperfine --shell=none --style=none --warmup 20 --runs "$runs" \
		--export-json "$W/$out.json" "$@" >/dev/null 2>&1
}
median_ms() {
	python3 -c 'import json,sys; print("%.3f" % (json.load(open(sys.argv[1]))["results"][0]["median"] * 1000))' "$W/$1.json"
}
# alternate NAME PREPARE A B: A and B in turn, five rounds of a fifth of
# the runs each, so that the machine's drift falls on both alike.
alternate() {
	i=1
	while [ $i -le 5 ]; do
		hf "$1.a.$i" $((RUNS / 5)) --prepare "$2" "$3"
		hf "$1.b.$i" $((RUNS / 5)) --prepare "$2" "$4"
		i=$((i + 1))
	done
}
# median_all NAME: the median of every run of NAME's rounds, in ms.
median_all() {
	python3 -c 'import json,glob,statistics,sys; print("%.3f" % (statistics.median(
		t for f in glob.glob(sys.argv[1] + ".[0-9].json") for t in json.load(open(f))["results"][0]["times"]) * 1000))' "$W/$1"
}
sum() { python3 -c "import sys; print('%.3f' % sum(map(float, sys.argv[1:])))" "$@"; }

# Each step alone; --prepare puts things back before every timed run.
echo "bench: the cycle, side by side ($RUNS runs each step)" >&2
hf v_mount "$RUNS" --prepare "$V umount $P $W/dst" "$V mount $P $W/src $W/dst"
hf v_umount "$RUNS" --prepare "$V mount $P $W/src $W/dst" "$V umount $P $W/dst"
hf n_mount "$RUNS" --prepare "$V umount $P $W/dst" "nsenter -t $P -m mount --bind $W/src $W/dst"
hf n_umount "$RUNS" --prepare "$V mount $P $W/src $W/dst" "nsenter -t $P -m umount $W/dst"
hf u_mount "$RUNS" --prepare "$V umount $PU $W/dstu" "$V mount $PU $W/src $W/dstu"
hf u_umount "$RUNS" --prepare "$V mount $PU $W/src $W/dstu" "$V umount $PU $W/dstu"
hf noop "$RUNS" "$W/noop"
alternate ab_mount "$V umount $P $W/dst" "$V mount $P $W/src $W/dst" "$W/bare mount $P $W/src $W/dst"
alternate ab_umount "$V mount $P $W/src $W/dst" "$V umount $P $W/dst" "$W/bare umount $P $W/dst"
alternate ab1_mount "$V umount $P $W/dst" "$W/bare mount $P $W/src $W/dst" "$W/bare1 mount $P $W/src $W/dst"
alternate ab1_umount "$V mount $P $W/src $W/dst" "$W/bare umount $P $W/dst" "$W/bare1 umount $P $W/dst"
t_avmount=$(median_all ab_mount.a) t_bmount=$(median_all ab_mount.b)
t_avumount=$(median_all ab_umount.a) t_bumount=$(median_all ab_umount.b)
t_b2mount=$(median_all ab1_mount.a) t_b1mount=$(median_all ab1_mount.b)
t_b2umount=$(median_all ab1_umount.a) t_b1umount=$(median_all ab1_umount.b)
t_vmount=$(median_ms v_mount) t_vumount=$(median_ms v_umount)
t_nmount=$(median_ms n_mount) t_numount=$(median_ms n_umount)
t_noop=$(median_ms noop)
t_umount_u=$(median_ms u_umount) t_mount_u=$(median_ms u_mount)
t_vornet=$(sum "$t_vmount" "$t_vumount")
t_nsenter=$(sum "$t_nmount" "$t_numount")
t_floor=$(sum "$t_noop" "$t_noop")

echo "bench: syscalls, memory, sizes" >&2
# The calls strace -f saw, each once: a call another process's interrupted
# shows twice (unfinished, then resumed), and a signal is no call. Not the
# execve that starts the program.
calls_of() {
	sed -E 's/^[0-9]+ +//' "$1" | grep -v -e '^execve(' -e '^+++' -e '^---' -e '^<\.\.\. '
}
calls_in() { calls_of "$1" | grep -c .; }
# Their names; strace may be older than statmount and listmount.
names_in() {
	calls_of "$1" | sed -E -e 's/\(.*//' -e 's/^syscall_0x1c9$/statmount/' -e 's/^syscall_0x1ca$/listmount/' | tr '\n' ' '
}
"$V" umount "$P" "$W/dst"
strace -f -qq -o "$W/trace" "$V" mount "$P" "$W/src" "$W/dst"
calls=$(calls_in "$W/trace")
listed=$(grep -Ec '^[0-9]* *(stat|newfstatat|statx|open_tree|mount_setattr|openat|setns|close|mkdir|mkdirat|move_mount)\(' "$W/trace")
names=$(names_in "$W/trace")
"$V" umount "$P" "$W/dst"
strace -f -qq -o "$W/trace" "$V" mount "$P" "$W/src" "$W/dst" ro
calls_ro=$(calls_in "$W/trace")
"$V" umount "$P" "$W/dst"
strace -f -qq -o "$W/trace" "$V" mount "$P" "$W/src" "$W/new"
calls_new=$(calls_in "$W/trace")
strace -f -qq -o "$W/trace" "$V" mount "$P" "$W/src" "$W/newro" ro
calls_new_ro=$(calls_in "$W/trace")
strace -f -qq -o "$W/trace" "$V" mount "$PU" "$W/src" "$W/dstu"
calls_u=$(calls_in "$W/trace")
strace -f -qq -o "$W/trace" "$V" umount "$PU" "$W/dstu"
calls_umount_u=$(calls_in "$W/trace")
"$V" mount "$P" "$W/src" "$W/dst"
strace -f -qq -o "$W/trace" "$V" umount "$P" "$W/dst"
calls_umount=$(calls_in "$W/trace")
umount_names=$(names_in "$W/trace")
strace -f -qq -o "$W/trace" "$W/bare" mount "$P" "$W/src" "$W/dst"
calls_bare=$(calls_in "$W/trace")
strace -f -qq -o "$W/trace" "$W/bare" umount "$P" "$W/dst"
calls_bare_umount=$(calls_in "$W/trace")
strace -f -qq -o "$W/trace" "$W/bare1" mount "$P" "$W/src" "$W/dst"
calls_bare1=$(calls_in "$W/trace")
strace -f -qq -o "$W/trace" "$W/bare1" umount "$P" "$W/dst"
calls_bare1_umount=$(calls_in "$W/trace")
rss() { /usr/bin/time -v "$@" 2>&1 >/dev/null | sed -n 's/.*Maximum resident set size (kbytes): //p'; }
rss_mount=$(rss "$V" mount "$P" "$W/src" "$W/dst")
rss_umount=$(rss "$V" umount "$P" "$W/dst")
rss_noop=$(rss "$W/noop")
size_a=$(stat -c %s "$build/aarch64/vornet.stripped")
size_x=$(stat -c %s "$build/x86_64/vornet.stripped")

echo "bench: scale with submounts in SOURCE" >&2
scale_src=
for n in 0 10 100 1000; do
	s=$W/sub$n
	mkdir -p "$s" && mount -t tmpfs sub "$s"
	i=0
	while [ $i -lt "$n" ]; do
		mkdir "$s/m$i" && mount -t tmpfs m "$s/m$i"
		i=$((i + 1))
	done
	mkdir -p "$W/dst$n"
	hf "sub$n" 50 --prepare "sh -c 'nsenter -t $P -m umount -R $W/dst$n 2>/dev/null; true'" \
		"$V mount $P $s $W/dst$n"
	nsenter -t "$P" -m umount -R "$W/dst$n" 2>/dev/null || true
	umount -R "$s"
	scale_src="$scale_src| $n | $(median_ms "sub$n") |
"
done

echo "bench: the target's own mounts, a cycle with ro" >&2
# Targets whose namespaces hold N mounts of their own besides the few they
# were made with, as a host service's or a busy node's does; TARGET lies
# beside them. All three run at once and are timed in turn, five rounds of
# ten runs each, so that the machine's drift falls on each alike.
TT=
for n in 20 1000 4000; do
	r=$W/troot$n
	mkdir -p "$r"
	# shellcheck disable=SC2016 # the inner shell expands it
	unshare -m --propagation private sh -c '
		r=$1 n=$2
		mount -t tmpfs root "$r" && mkdir "$r/many" "$r/dst" && cd "$r/many" || exit 1
		i=0
		while [ $i -lt "$n" ]; do mkdir "m$i" && mount -t tmpfs m "m$i" || exit 1; i=$((i + 1)); done
		exec sleep 100000' sh "$r" "$n" &
	TT="$TT $!"
	eval "tt$n=$!"
done
for t in $TT; do
	while [ "$(cat "/proc/$t/comm")" != sleep ]; do sleep 0.1; done
done
i=1
while [ $i -le 5 ]; do
	for n in 20 1000 4000; do
		eval "t=\$tt$n"
		hf "tbl_m$n.$i" 10 --prepare "$V umount $t $W/troot$n/dst" "$V mount $t $W/src $W/troot$n/dst ro"
		hf "tbl_u$n.$i" 10 --prepare "$V mount $t $W/src $W/troot$n/dst ro" "$V umount $t $W/troot$n/dst"
	done
	i=$((i + 1))
done
scale_table=
for n in 20 1000 4000; do
	eval "t=\$tt$n"
	"$V" umount "$t" "$W/troot$n/dst"
	m=$(median_all "tbl_m$n") u=$(median_all "tbl_u$n")
	cycle=$(sum "$m" "$u")
	case $n in 20) t_tbl_few=$cycle ;; 4000) t_tbl_many=$cycle ;; esac
	scale_table="$scale_table| $n | $(wc -l <"/proc/$t/mountinfo") | $m | $u | $cycle |
"
done
# shellcheck disable=SC2086 # one PID a word
kill $TT
TT=

echo "bench: a user-namespaced target, with more mounts in its namespace" >&2
scale_userns=
for n in 10 100 1000; do
	i=0
	mkdir -p "$W/many$n" && mount -t tmpfs many "$W/many$n"
	while [ $i -lt "$n" ]; do
		mkdir "$W/many$n/m$i" && mount -t tmpfs m "$W/many$n/m$i"
		i=$((i + 1))
	done
	userns_target
	hf "same$n" 100 --prepare "$V umount $P $W/dst" "$V mount $P $W/src $W/dst"
	hf "userns$n" 100 --prepare "$V umount $PU $W/dstu" "$V mount $PU $W/src $W/dstu"
	total=$(wc -l <"/proc/$PU/mountinfo")
	scale_userns="$scale_userns| $n | $total | $(median_ms "same$n") | $(median_ms "userns$n") |
"
	umount -R "$W/many$n"
done

echo "bench: LXD's own hot-plug beside vornet, on one LXD container" >&2
lxd_report="LXD did not start here, so there is no comparison."
if command -v lxd >/dev/null && command -v lxc >/dev/null; then
	r=$W/rootfs
	mkdir -p "$r/bin" "$r/sbin" "$r/etc" "$r/proc" "$r/dev" "$r/sys" "$r/tmp"
	cp "$(command -v busybox)" "$r/bin/busybox"
	for a in sh sleep init; do ln -s busybox "$r/bin/$a"; done
	ln -s ../bin/busybox "$r/sbin/init"
	if lxd_up "$W/lxd" "$r" && lxc launch vornet-busybox bench >/dev/null 2>&1; then
		L=$(lxd_pid bench)
		hf lxd_add 30 --prepare "sh -c 'lxc config device remove bench hot >/dev/null 2>&1; true'" \
			"lxc config device add bench hot disk source=$W/src path=/hot readonly=true"
		hf lxd_remove 30 --prepare "sh -c 'lxc config device add bench hot disk source=$W/src path=/hot readonly=true >/dev/null 2>&1; true'" \
			"lxc config device remove bench hot"
		lxc config device remove bench hot >/dev/null 2>&1 || true
		hf lxd_vmount 30 --prepare "$V umount $L /hot" "$V mount $L $W/src /hot ro"
		hf lxd_vumount 30 --prepare "$V mount $L $W/src /hot ro" "$V umount $L /hot"
		t_ladd=$(median_ms lxd_add) t_lremove=$(median_ms lxd_remove)
		t_lvm=$(median_ms lxd_vmount) t_lvu=$(median_ms lxd_vumount)
		lxd_report="| what | add | remove | cycle |
|---|---|---|---|
| \`lxc config device add ... disk ... readonly=true\`, \`remove\` | $t_ladd ms | $t_lremove ms | $(sum "$t_ladd" "$t_lremove") ms |
| \`vornet mount ... ro\`, \`vornet umount\` | $t_lvm ms | $t_lvu ms | $(sum "$t_lvm" "$t_lvu") ms |

- LXD's hot-plug against vornet: $(python3 -c "import sys; print('%.1f' % ((float(sys.argv[1]) + float(sys.argv[2])) / (float(sys.argv[3]) + float(sys.argv[4]))))" "$t_ladd" "$t_lremove" "$t_lvm" "$t_lvu")× slower"
	fi
fi

echo "bench: scale with missing parents of TARGET" >&2
scale_dst=
for n in 1 10 100; do
	path=$W/deep$n
	i=1
	while [ $i -lt "$n" ]; do path=$path/d; i=$((i + 1)); done
	hf "deep$n" 100 --prepare "sh -c '$V umount $P $path/t; rm -rf /proc/$P/root$W/deep$n'" \
		"$V mount $P $W/src $path/t"
	scale_dst="$scale_dst| $n | $(median_ms "deep$n") |
"
done

if [ "${BENCH_KUBE:-1}" = 0 ]; then
	echo "bench: Kubernetes: kept as docs/benchmarks.md has it" >&2
	kube_report=$(awk '/^## Kubernetes: hot mounts against a restart$/ { on = 1; next } on && /^## / { exit } on' "$top/docs/benchmarks.md" |
		sed -e '1{/^$/d;}' -e '${/^$/d;}')
else
	echo "bench: Kubernetes, a claim hot-added against the pod made anew" >&2
	kube_report=$(sh "$top/tools/bench-kube.sh" "$build")
fi

ratio() { python3 -c "import sys; print('%.2f' % (float(sys.argv[1]) / float(sys.argv[2])))" "$@"; }
cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
report=$(cat <<REPORT
# Benchmarks

Reproduce with \`make bench\` (as root; it builds first). Figures from
$(date -u +%Y-%m-%d), on $(nproc) cores of ${cpu:-an unnamed CPU}, Linux $(uname -r),
for the x86_64 build of the same sources: the AArch64 binary cannot run
natively on this machine. Each step is timed alone by hyperfine with no
shell in between (\`--shell=none\`), with \`--prepare\` restoring the state
before every run: medians of $RUNS runs after 20 warm-up runs. A cycle is the
sum of its two steps' medians.

## One mount and umount cycle

| what | mount | umount | cycle |
|---|---|---|---|
| \`vornet mount\`, \`vornet umount\` | $t_vmount ms | $t_vumount ms | $t_vornet ms |
| \`nsenter -t PID -m mount --bind\`, \`nsenter -t PID -m umount\` | $t_nmount ms | $t_numount ms | $t_nsenter ms |
| the floor: a static no-op | $t_noop ms | $t_noop ms | $t_floor ms |

- vornet against the floor: $(ratio "$t_vornet" "$t_floor")× (goal: 1.3× or less)

## Against the bare kernel calls

\`tools/bare.c\` makes only the kernel calls a mount or umount cannot do
without once it must neither wait nor act elsewhere: the mounts beneath
SOURCE's asked one by one for an unbindable one, the namespace held and
named before it is opened, the process's root, and then, in a child
process that it waits for through a pidfd with a deadline (the one way to
never wait on a container: a process asleep in the kernel ends with its
wait, not with a signal), the join, the root's mount asked whether a
process serves it, TARGET resolved inside that root (a component at a
time, each mount asked about before it is entered, where it crosses
one), the clone made to send nothing, \`open_tree\`, \`setns\` and
\`move_mount\`, and for umount the peer group of the mount that holds the
one removed and \`umount2\`; with no check at all. What vornet's checks
(undumpable, the owner, the held mount point, the mask and leak checks,
the expiring unmount, the lines and steps its worker sends, the worker
binding itself again) cost comes on top. The two run in turn, five
rounds of $((RUNS / 5)) runs each; the medians are over all rounds.

| verb | vornet | bare | ratio (goal: 1.1× or less) | system calls, vornet / bare |
|---|---|---|---|---|
| mount | $t_avmount ms | $t_bmount ms | $(ratio "$t_avmount" "$t_bmount")× | $calls / $calls_bare |
| umount | $t_avumount ms | $t_bumount ms | $(ratio "$t_avumount" "$t_bumount")× | $calls_umount / $calls_bare_umount |

What the child and its wait cost: \`bare\` against the same calls in one
process (\`bare.c\` built with \`-DBARE_INLINE\`), in turn the same way.

| verb | bare, a child | bare, one process | ratio | system calls |
|---|---|---|---|---|
| mount | $t_b2mount ms | $t_b1mount ms | $(ratio "$t_b2mount" "$t_b1mount")× | $calls_bare / $calls_bare1 |
| umount | $t_b2umount ms | $t_b1umount ms | $(ratio "$t_b2umount" "$t_b1umount")× | $calls_bare_umount / $calls_bare1_umount |

- vornet against the calls in one process: mount $(ratio "$t_avmount" "$t_b1mount")×, umount $(ratio "$t_avumount" "$t_b1umount")×
- the nsenter way against vornet: $(ratio "$t_nsenter" "$t_vornet")× slower (goal: 5× or more)

## Cost of one run

| what | figure |
|---|---|
| system calls for one mount (without execve) | $calls: $names|
| the same, \`ro\` | $calls_ro |
| the same onto a new TARGET, rw and \`ro\` | $calls_new and $calls_new_ro |
| the same into a user-namespaced target | $calls_u |
| system calls for one umount (without execve) | $calls_umount: $umount_names|
| the same, a user-namespaced target | $calls_umount_u |
| of which the mount sequence itself | $listed (goal: no more than those + 3) |
| peak RSS, mount | $rss_mount KiB |
| peak RSS, umount | $rss_umount KiB |
| peak RSS, the static no-op | $rss_noop KiB |
| stripped size, AArch64 | $size_a bytes (goal: 36 KiB or less) |
| stripped size, x86_64 | $size_x bytes |

## A target in another user namespace

The target is the root of a user namespace whose IDs are 100000 and up on
the host, in a mount namespace copied from the benchmark's, as a rootless
engine's container is. Its mount points exist already.

| what | mount | umount |
|---|---|---|
| same user namespace | $t_vmount ms | $t_vumount ms |
| another user namespace | $t_mount_u ms | $t_umount_u ms |

- a user-namespaced mount against a same-namespace one: $(ratio "$t_mount_u" "$t_vmount")× (goal: 3× or less)

The clone passes through two private copies of the target's mount
namespace, so its cost grows with the mounts the target has. Here the
target's namespace is a copy of the benchmark's, so every mount added
there counts (mount only, medians of 100 runs):

| mounts added | mounts the target sees | same namespace, ms | user namespace, ms |
|---|---|---|---|
$scale_userns
## The target's own mounts

A target whose mount namespace holds N mounts of its own beside TARGET,
as a host service's or a busy node's does: a \`ro\` mount and its umount,
the three targets timed in turn, five rounds of ten runs each; medians
over all rounds. From Linux 6.8 vornet asks the kernel about the
mounts it steps into and acts on, one by one (\`statmount\`), and reads no
table, so the cost does not grow with N.

| mounts added | mounts the target has | mount, ms | umount, ms | cycle, ms |
|---|---|---|---|---|
$scale_table
- 4,000 mounts against 20: $(ratio "$t_tbl_many" "$t_tbl_few")× (goal: 1.25× or less)

## LXD's own hot-plug

The same directory, read-only, into one unprivileged LXD container (its
first process's user namespace is not the host's), through LXD's disk
device and through vornet; medians of 30 runs.

$lxd_report

## Kubernetes: hot mounts against a restart

$kube_report

## Scale: submounts in SOURCE (mount only)

| submounts | median, ms |
|---|---|
$scale_src
## Scale: missing parents of TARGET (mount only)

| missing directories | median, ms |
|---|---|
$scale_dst
REPORT
)
printf '%s\n' "$report" >"$top/docs/benchmarks.md"
printf '%s\n' "$report"
