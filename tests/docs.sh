#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# The man page: it lints clean, and every diagnostic the sources can print,
# every label and fixed line, is in it.
set -u
here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
W=$(mktemp -d)
trap 'rm -rf "$W"' EXIT
# shellcheck source=tests/lib.sh
. "$here/lib.sh"

page=$top/man/vornet.8
# Warnings and worse: the style notes only say which manuals this machine
# happens to have installed.
mandoc -Tlint -W warning "$page" >"$W/lint" 2>&1
if [ -s "$W/lint" ]; then bad "mandoc -Tlint: $(cat "$W/lint")"; else ok "mandoc -Tlint is clean"; fi

# The page as read, white space folded.
mandoc -Tascii "$page" | col -b | tr -s ' \n' '  ' >"$W/text"

# What the sources print: labels through report_errno or report_step,
# steps on a path through report_errno_path or report_step_path, and the
# fixed lines.
{
	grep -rhoE --include=*.cpp '(report_errno|report_step)\("[^"]+"\)' "$top/src" | sed -E 's/.*\("([^"]+)"\)/vornet: \1:/'
	grep -rhoE --include=*.cpp '(report_errno_path|report_step_path)\("[^"]+"' "$top/src" | sed -E 's/.*\("([^"]+)"/vornet: \1 \/proc\//'
	grep -rhoE --include=*.cpp '"vornet: [^"]*"' "$top/src" | sed -E 's/^"//; s/(\\n)?"$//; s/ +$//'
	grep -rhoE --include=*.cpp '"usage:' "$top/src" | sed 's/^"//'
	echo "mount PID SOURCE TARGET [ro]"
	echo "umount PID TARGET"
} | sort -u >"$W/said"
[ "$(wc -l <"$W/said")" -gt 10 ] || bad "too few diagnostics found in the sources"
while IFS= read -r line; do
	if grep -qF -- "$line" "$W/text"; then ok "in the page: $line"; else bad "not in the page: $line"; fi
done <"$W/said"

# Every source file says its license, new ones included; not the Go
# module files and the CRDs that tools write.
if command -v git >/dev/null && git -C "$top" rev-parse >/dev/null 2>&1; then
	git -C "$top" ls-files --cached --others --exclude-standard |
		grep -vE '\.md$|^(VERSION|LICENSE|\.gitignore)$|^(packaging|docs|tests/fuzz/corpus|deploy/crd)/|(^|/)go\.(mod|sum)$' |
		while read -r f; do
			grep -q 'SPDX-License-Identifier: Apache-2.0' "$top/$f" || echo "$f"
		done >"$W/unlicensed"
	if [ -s "$W/unlicensed" ]; then bad "no SPDX line: $(tr '\n' ' ' <"$W/unlicensed")"; else ok "every source file has its SPDX line"; fi
else
	skipped "the SPDX lines (needs a git checkout)"
fi
finish
