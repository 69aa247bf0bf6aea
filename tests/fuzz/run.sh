#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Runs the fuzz target for a bounded time, from the seed corpus in the tree
# and a working corpus outside it, and reports how many inputs it ran.
#
#   tests/fuzz/run.sh FUZZ SECONDS
set -eu
fuzz=$1 seconds=$2
here=$(cd "$(dirname "$0")" && pwd)
work=${VORNET_CACHE:-/var/cache/vornet}/fuzz-corpus
mkdir -p "$work"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
"$fuzz" -max_total_time="$seconds" -max_len=4200 -print_final_stats=1 \
	-artifact_prefix="${work%/*}/fuzz-" \
	"$work" "$here/corpus" >"$log" 2>&1 || status=$?
runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
if [ "$status" != 0 ]; then
	tail -n 40 "$log"
	echo "fuzz: 0 passed, 1 failed (a crash after ${runs:-?} inputs)"
	exit 1
fi
echo "fuzz: ${runs} inputs in ${seconds}s, no failure"
echo "fuzz: 1 passed, 0 failed"
