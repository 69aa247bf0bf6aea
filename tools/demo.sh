#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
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
# shellcheck source=tests/lib.sh
. "$(dirname "$0")/../tests/lib.sh"
spawn_pivoted "$w/root"
pid=$spawned
trap 'kill $pid 2>/dev/null; umount -l "$w"; rmdir "$w"' EXIT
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
