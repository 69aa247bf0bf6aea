#!/bin/sh
# A live demonstration: a scratch process in a mount namespace of its own
# receives a directory read-only, shows it from inside, and loses it again.
# Runs as root inside a private mount namespace, so the host is untouched.
set -eu
if [ "${VORNET_DEMO_NS:-}" != 1 ]; then
	VORNET_DEMO_NS=1 exec unshare -m --propagation private sh "$0" "$@"
fi
VORNET=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
say() { printf '\n\033[1m%s\033[0m\n' "$*"; }
show() { printf '$ %s\n' "$*"; "$@"; }

w=$(mktemp -d /tmp/vornet-demo.XXXXXX)
mount -t tmpfs demo "$w"
mkdir "$w/data" "$w/root"
echo "hello from the host side" >"$w/data/greeting"

say "A stand-in container: a process that has pivot_root'ed into an empty root."
# shellcheck disable=SC2016 # the inner shell expands it
unshare -m --propagation private sh -c '
	r=$1
	mount -t tmpfs root "$r"
	for d in bin sbin lib lib64 usr; do
		if [ -L "/$d" ]; then ln -s "$(readlink "/$d")" "$r/$d"
		elif [ -d "/$d" ]; then mkdir "$r/$d" && mount --bind "/$d" "$r/$d"; fi
	done
	mkdir "$r/proc" "$r/old" && mount -t proc proc "$r/proc" && cd "$r" &&
		pivot_root . old && umount -l /old && rmdir /old && exec sleep 600' sh "$w/root" &
pid=$!
trap 'kill $pid 2>/dev/null; umount -l "$w"; rmdir "$w"' EXIT
while [ "$(cat /proc/$pid/comm 2>/dev/null)" != sleep ]; do sleep 0.1; done
echo "PID $pid; its root holds: $(cd "/proc/$pid/root" && echo *)"

say "Hot-add $w/data at /srv/shared inside it, read-only:"
show "$VORNET" mount "$pid" "$w/data" /srv/shared ro
echo "(status $?, nothing printed)"

say "Inside the process:"
show nsenter -t "$pid" -m -r cat /srv/shared/greeting
show nsenter -t "$pid" -m -r grep /srv/shared /proc/self/mountinfo
printf '$ nsenter -t %s -m -r touch /srv/shared/new\n' "$pid"
nsenter -t "$pid" -m -r touch /srv/shared/new || true

say "Take it out again:"
show "$VORNET" umount "$pid" /srv/shared
echo "(status $?)"
show nsenter -t "$pid" -m -r ls -A /srv/shared
echo "(empty: the mount is gone, the mount point stays)"

say "A second umount finds nothing to do and still succeeds:"
show "$VORNET" umount "$pid" /srv/shared
echo "(status $?)"
