#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# The plugin and its completion helper must run on a BSD or macOS laptop:
# their tests run again here with a userland that takes only what POSIX
# gives each tool, which BSD and macOS take too.
#
#   tests/userland.sh
#
# The approach: a directory that is the whole PATH the scripts see (after
# the stand-in kubectl's), holding one wrapper per tool they may use and
# nothing else, so sha256sum, timeout, base64, stat, readlink and the rest
# of GNU's tools are simply not there. Each wrapper refuses, with status 2
# and a line on standard error, a long option, an option letter that POSIX
# does not give that tool, an option after an operand (GNU's argument
# order), and in a sed script or grep pattern GNU's escapes (\+ \? \| in a
# basic expression, \s \w \< \> \b \t in any); then it runs busybox's tool.
# awk is the one BSD and macOS ship (original-awk) where it is installed;
# wc pads its counts as theirs do. The shell is yash in its POSIX mode,
# which also runs a built-in such as [ or kill only where PATH has it, as
# POSIX asks (dash, an ash as FreeBSD's sh is, without yash). busybox's own
# sh would not do: it runs its applets before anything on PATH; nor would
# posh, which loses `wait PID` after a `read -r`.
# Conditions stand in single quotes on purpose: c evaluates them.
# shellcheck disable=SC2016
set -u
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/lib.sh
. "$here/lib.sh"
W=$(mktemp -d /tmp/vornet-userland.XXXXXX)
trap 'rm -rf "$W"' EXIT

BB=$(command -v busybox || echo /var/cache/vornet/image/busybox-amd64)
[ -x "$BB" ] || { skipped "the plugin under a POSIX userland (no busybox)"; finish; exit; }
AWK=$(command -v original-awk || echo "$BB awk")
U=$W/userland
mkdir "$U"
# yash takes POSIX mode when called as sh.
SH=$(command -v dash)
if have yash; then
	SH=$W/sh
	ln -s "$(command -v yash)" "$SH"
fi
# What every system has as a command, though shells build it in.
for t in [ test echo kill true false; do ln -s "$BB" "$U/$t"; done

# The wrappers' common part: $tool, $flags and $valued (option letters
# with and without a value) and $run are set before it.
cat >"$U/.check" <<'CHECK'
# shellcheck disable=SC2086 # $run is a command and its first words
nl='
'
# printf takes no options, and its operands may look like them.
[ "$tool" != printf ] || exec $run "$@"
no() { printf 'userland: %s refuses %s\n' "$tool" "$1" >&2; exit 2; }
is() { case " $2 " in *" $1 "*) return 0 ;; esac; return 1; }
take() {
	case $1 in
	e) scripts=$scripts$2$nl given=1 ;;
	f) given=1 ;;
	esac
}
opts=1 want='' scripts='' given='' first='' seen='' ere='' literal=''
for a; do
	if [ -n "$want" ]; then
		take "$want" "$a"
		want=''
		continue
	fi
	if [ -n "$opts" ]; then
		case $a in
		--) opts='' && continue ;;
		--*) no "the long option $a" ;;
		-?*)
			rest=${a#-}
			while [ -n "$rest" ]; do
				l=${rest%"${rest#?}"}
				rest=${rest#?}
				case $l in E) ere=1 ;; F) literal=1 ;; esac
				if is "$l" "$valued"; then
					if [ -n "$rest" ]; then take "$l" "$rest"; else want=$l; fi
					rest=''
				elif ! is "$l" "$flags"; then
					no "the option -$l"
				fi
			done
			continue
			;;
		esac
		opts=''
	fi
	case $a in -?*) [ -z "$seen" ] || no "the option $a after an operand" ;; esac
	[ -n "$seen" ] || first=$a
	seen=1
done
[ -z "$want" ] || no "-$want without its value"
case $tool in sed | grep)
	[ -n "$given" ] || scripts=$first
	if [ -z "$literal" ]; then
		gnu=$(printf '%s\n' "$scripts" | "$BB" awk -v ere="$ere" '{
			for (i = 1; i < length($0); i++) {
				if (substr($0, i, 1) != "\\") continue
				x = substr($0, ++i, 1)
				if (index("swSW<>bBt", x) || (!ere && index("+?|", x))) { print "\\" x; exit }
			}
		}')
		[ -z "$gnu" ] || no "the GNU escape $gnu"
	fi
	;;
esac
[ "$tool" != wc ] || { "$BB" wc "$@" | "$BB" awk '{ for (i = 1; i <= NF; i++) if ($i ~ /^[0-9]+$/) $i = sprintf("%8d", $i); print }'; exit; }
exec $run "$@"
CHECK

# TOOL|FLAGS|VALUED: what POSIX gives each tool the scripts use.
for entry in 'awk||F v f' 'cat|u|' 'cut|n s|b c d f' 'date|u|' 'grep|E F c i l n q s v x|e f' 'head||n' \
	'mktemp|d q|' 'mv|f i|' 'od|v b c d o s x|A j N t' 'paste|s|d' 'rm|f i r R|' \
	'printf||' 'sed|n E|e f' 'sort|b c d f i m n r u|k o t' 'tail|f|c n' 'tr|c C d s|' 'wc|c l m w|'; do
	tool=${entry%%|*} rest=${entry#*|}
	run="$BB $tool"
	[ "$tool" != awk ] || run=$AWK
	printf '#!%s sh\ntool=%s flags='\''%s'\'' valued='\''%s'\'' run='\''%s'\'' BB=%s\n. %s/.check\n' \
		"$BB" "$tool" "${rest%%|*}" "${rest#*|}" "$run" "$BB" "$U" >"$U/$tool"
	chmod 755 "$U/$tool"
done

# The userland refuses what it must, or it proves nothing.
u() { PATH=$U "$SH" -c "$1" >"$W/out" 2>&1; }
for bad in 'sed -i s/a/b/ /dev/null' 'sed -r s/a/b/' "sed 's/a\\+/b/'" "sed 's/a\\|b/c/'" \
	"grep -q 'a\\sb'" 'grep --quiet a' 'head -1' 'tail -n' 'wc --lines' 'cut -c1 - -s' 'mktemp -p /tmp' \
	'sha256sum' 'timeout 1 true' 'base64' 'stat .' 'readlink -f .' 'realpath .' 'seq 2' 'md5sum'; do
	u "echo a | $bad"
	c "refused: $bad" '[ -s "$W/out" ] && ! PATH=$U "$SH" -c "echo a | $bad" >/dev/null 2>&1'
done
u 'echo a | sed -n -e "s/a\\{1\\}/b/p" | grep -qxF -- b && printf "1\\n2\\n" | wc -l'
c "taken: POSIX forms, and wc pads as BSD's does" '[ "$(cat "$W/out")" = "       2" ]'

echo "# the tests again, with $(readlink "$SH" || echo "$SH") as sh and $AWK as awk"
export USERLAND_PATH="$U" USERLAND_SH="$SH"
for t in plugin.sh plugin-steps.sh kubectl-complete.sh; do
	sh "$here/$t" >"$W/log" 2>&1
	rc=$?
	grep -av '^ok ' "$W/log" | sed 's/^/    /'
	if [ "$rc" = 0 ]; then ok "$t under POSIX tools"; else bad "$t under POSIX tools"; fi
done
finish
