#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Conditions stand in single quotes on purpose: c evaluates them.
# shellcheck disable=SC2016,SC2034
# Concurrency and endurance: many tool processes at once into one namespace,
# and many cycles on one target, leaving nothing behind.
#
#   tests/stress.sh VORNET [PARALLEL [CYCLES]]     (64 and 1000)
set -u
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/lib.sh
. "$here/lib.sh"
isolate "$0" "$@"
VORNET=$(absolute "$1")
PARALLEL=${2:-64}
CYCLES=${3:-1000}
case $PARALLEL$CYCLES in
*[!0-9]* | "") echo "usage: tests/stress.sh VORNET [PARALLEL [CYCLES]]" >&2; exit 2 ;;
esac
scratch stress
mkdir "$W/src" "$W/st"
echo hello >"$W/src/hello"
spawn_pivoted "$W/root"
R=$spawned
mounts_before=$(wc -l <"/proc/$R/mountinfo")
fds() { set -- "/proc/$1/fd"/*; echo $#; }
fds_before=$(fds "$R")

# Runs VERB for targets 1..PARALLEL all at once; each leaves its status and
# its stderr in a file.
together() {
	i=1 jobs=
	while [ "$i" -le "$PARALLEL" ]; do
		case $1 in
		mount) timeout 30 "$VORNET" mount "$R" "$W/src" "/par/shared/missing/t$i" ;;
		umount) timeout 30 "$VORNET" umount "$R" "/par/shared/missing/t$i" ;;
		esac >/dev/null 2>"$W/st/$i.err" &&
			echo 0 >"$W/st/$i" || echo 1 >"$W/st/$i" &
		jobs="$jobs $!"
		i=$((i + 1))
	done
	# Only these: a bare wait would wait for the target too.
	# shellcheck disable=SC2086
	wait $jobs
}
all_zero() { [ "$(cat "$W"/st/[0-9]* | grep -c '^0$')" = "$PARALLEL" ] && ! cat "$W"/st/*.err | grep -q .; }
mounted() { grep -c ' /par/shared/missing/t[0-9]* ' "/proc/$R/mountinfo"; }

echo "# $PARALLEL at once"
together mount
c "$PARALLEL parallel mounts all succeed"     'all_zero'
c "  all $PARALLEL mounts are there"          '[ "$(mounted)" = "$PARALLEL" ]'
c "  each shows the source"                   '[ "$(cat /proc/$R/root/par/shared/missing/t*/hello | grep -c hello)" = "$PARALLEL" ]'
rm -f "$W"/st/*
together umount
c "$PARALLEL parallel umounts all succeed"    'all_zero'
c "  none left"                               '[ "$(mounted)" = 0 ]'

echo "# $CYCLES cycles"
failures=0 i=0
while [ "$i" -lt "$CYCLES" ]; do
	timeout 10 "$VORNET" mount "$R" "$W/src" /cycle/t &&
		timeout 10 "$VORNET" umount "$R" /cycle/t || failures=$((failures + 1))
	i=$((i + 1))
done
c "$CYCLES mount and umount cycles succeed"   '[ "$failures" = 0 ]'
c "  no mount left"                           '[ "$(wc -l <"/proc/$R/mountinfo")" = "$mounts_before" ]'
c "  no descriptor left in the target"        '[ "$(fds "$R")" = "$fds_before" ]'
c "  no tool process left"                   '! grep -qx vornet /proc/[0-9]*/comm 2>/dev/null'
finish
