#!/bin/sh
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

# What the sources print: labels through report_errno, steps on a path
# through report_errno_path, and the fixed lines.
{
	grep -rhoE --include=*.cpp 'report_errno\("[^"]+"\)' "$top/src" | sed -E 's/.*\("([^"]+)"\)/vornet: \1:/'
	grep -rhoE --include=*.cpp 'report_errno_path\("[^"]+"' "$top/src" | sed -E 's/.*\("([^"]+)"/vornet: \1 \/proc\//'
	grep -rhoE --include=*.cpp '"vornet: [^"]*"' "$top/src" | sed -E 's/^"//; s/(\\n)?"$//; s/ +$//'
	grep -rhoE --include=*.cpp '"usage:' "$top/src" | sed 's/^"//'
	echo "mount PID SOURCE TARGET [ro]"
	echo "umount PID TARGET"
} | sort -u >"$W/said"
[ "$(wc -l <"$W/said")" -gt 10 ] || bad "too few diagnostics found in the sources"
while IFS= read -r line; do
	if grep -qF -- "$line" "$W/text"; then ok "in the page: $line"; else bad "not in the page: $line"; fi
done <"$W/said"
finish
