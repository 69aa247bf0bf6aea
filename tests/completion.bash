#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# The bash completion, driven as bash drives it: COMP_WORDS in, COMPREPLY out.
set -u
here=$(cd "$(dirname "$0")" && pwd)
pass=0 fail=0
# shellcheck source=completions/vornet.bash
. "$here/../completions/vornet.bash"

# complete WORDS...: completes the last word.
complete_words() {
	COMP_WORDS=("vornet" "$@")
	COMP_CWORD=$#
	COMPREPLY=()
	_vornet
	printf '%s\n' "${COMPREPLY[@]}"
}
check() {
	if [[ $2 == "$3" ]]; then
		pass=$((pass + 1)); echo "ok   $1"
	else
		fail=$((fail + 1)); echo "FAIL $1: got '$2', want '$3'"
	fi
}

# A process with a file that exists only in its own view.
unshare -m --propagation private sh -c \
	'mount -t tmpfs only /mnt && touch /mnt/only-here && exec sleep 600' &
me=$!
trap 'kill $me' EXIT
for _ in $(seq 100); do
	[[ -e /proc/$me/root/mnt/only-here ]] && break
	sleep 0.1
done
W=$(mktemp -d)
touch "$W/alpha" "$W/alpine"

check "the verbs"                 "$(complete_words "")"                          $'mount\numount'
check "a verb by its start"       "$(complete_words "um")"                        "umount"
reply=$(complete_words mount "$me")
[[ $reply == "$me" || $reply == *$'\n'* ]] || reply="bad: $reply"
check "a unique PID goes in bare" "${reply%%$'\n'*}"                          "$me"
check "PIDs show their commands"  "$(complete_words mount "" | grep -c "^$me (sleep)$")" 1
check "SOURCE from our view"      "$(complete_words mount "$me" "$W/alp")"        "$W/alpha"$'\n'"$W/alpine"
check "TARGET from the target's"  "$(complete_words mount "$me" /src /mnt/on)"    "/mnt/only-here"
check "umount: its mount points"  "$(complete_words umount "$me" /mn | grep -cx /mnt)" 1
check "ro in the last place"      "$(complete_words mount "$me" /src /dst "")"    "ro"
check "nothing after that"        "$(complete_words mount "$me" /src /dst ro "")" ""
check "nothing for a wrong verb"  "$(complete_words bogus "")"                    ""
rm -rf "$W"
echo "$pass passed, $fail failed"
[ "$fail" = 0 ]
