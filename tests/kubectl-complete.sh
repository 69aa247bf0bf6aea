#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# kubectl_complete-vornet, called as kubectl calls it, against a stand-in
# kubectl on PATH that records its arguments and answers with a small
# namespace: the candidates, their directive, and the flags and namespace
# each kubectl call carries.
#
#   tests/kubectl-complete.sh
# USERLAND_PATH and USERLAND_SH, when set, are the PATH (after the stand-in's
# directory) and the shell the helper runs with; tests/userland.sh sets them.
# Conditions stand in single quotes on purpose: c evaluates them.
# shellcheck disable=SC2016,SC2034
set -u
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/lib.sh
. "$here/lib.sh"
COMPLETE=$here/../kubectl/kubectl_complete-vornet
PLUGIN=$here/../kubectl/kubectl-vornet
W=$(mktemp -d /tmp/vornet-complete.XXXXXX)
trap 'rm -rf "$W"' EXIT
mkdir "$W/bin"
# What each query prints is what kubectl's jsonpath would make of such a
# namespace; the jsonpath itself is checked where it matters.
cat >"$W/bin/kubectl" <<'FAKE'
#!/bin/sh
printf ' %s \n' "$*" >>"$KUBECTL_LOG"
if [ -n "${KUBECTL_FAIL:-}" ]; then
	echo "error: no cluster here" >&2
	exit 1
fi
case " $* " in
*" get namespaces "*) printf '%s\n' default kube-system team ;;
*" get pods "*) printf '%s\n' web web-2 db ;;
*" get pod "*) printf 'app\nsidecar\nsetup\tinit container\ndebugger\tephemeral container\n' ;;
*" get pvc "*) printf '%s\n' data logs ;;
*" config view "*.contexts*) printf '%s\n' ctx-a ctx-b ;;
*" config view "*.users*) printf '%s\n' ada ;;
esac
FAKE
chmod 755 "$W/bin/kubectl"
export KUBECTL_LOG="$W/calls"

# x NAME STDOUT WORDS...: one completion; stdout whole (printf %b), status
# 0 and nothing on standard error.
x() {
	name=$1 want=$2
	shift 2
	: >"$KUBECTL_LOG"
	PATH=$W/bin:${USERLAND_PATH:-$PATH} ${USERLAND_SH:-sh} "$COMPLETE" "$@" >"$W/out" 2>"$W/err" </dev/null
	rc=$?
	printf '%b' "$want" >"$W/want"
	if [ "$rc" = 0 ] && cmp -s "$W/want" "$W/out" && [ ! -s "$W/err" ]; then
		ok "$name"
	else
		bad "$name: status $rc; out: $(cat "$W/out"); err: $(cat "$W/err"); want: $(cat "$W/want")"
	fi
}
called() { grep -c . "$KUBECTL_LOG"; }

echo "# verbs and pods"
mount='mount\thot-add a node path or a claim to a container\n'
umount='umount\ttake a hot-added mount out again\n'
list='list\tshow what is hot-added in a pod\n'
version="version\\tprint the plugin's version\\n"
x "every verb for an empty word"     "$mount$umount$list$version:4\n" ''
x "the verb that starts with the word" "$mount:4\n" mo
x "  ... each of them"                 "$umount:4\n" u
x "no verb matches"                  ':4\n' x
c "  and no kubectl call for a verb"   '[ "$(called)" = 0 ]'
for verb in mount umount list; do
	x "the pods after $verb"           'web\nweb-2\n:4\n' "$verb" we
done
x "nothing after version"            ':4\n' version ''
c "  and no kubectl call"              '[ "$(called)" = 0 ]'

echo "# mount's SOURCE and ro, umount's TARGET"
for word in '' p pvc pvc:; do
	x "the claims for SOURCE '$word'"  'pvc:data\npvc:logs\n:4\n' mount web "$word"
done
x "a claim by prefix"                'pvc:logs\n:4\n' mount web pvc:l
x "no node path from this machine"   ':4\n' mount web /va
c "  and no kubectl call"              '[ "$(called)" = 0 ]'
x "no TARGET"                        ':4\n' mount web pvc:data ''
x "ro in the last place"             'ro\n:4\n' mount web pvc:data /t ''
x "nothing after ro"                 ':4\n' mount web pvc:data /t ro ''
x "no TARGET for umount"             ':4\n' umount web ''
x "-- ends the flags: -odd is the pod" 'pvc:data\npvc:logs\n:4\n' mount -- -odd ''

echo "# flag values"
x "the containers of the pod named"  'app\nsidecar\nsetup\tinit container\ndebugger\tephemeral container\n:4\n' -n team mount web -c ''
c "  asked in its namespace, for every kind of container" \
	'grep -q " get pod -n team web -o jsonpath=.*\.\.containers.*\.\.initContainers.*\.\.ephemeralContainers" "$KUBECTL_LOG"'
x "containers by prefix after ="     'sidecar\nsetup\tinit container\n:4\n' umount web --container=s
x "no container before the pod"      ':4\n' mount -c ''
x "namespaces"                       'default\nkube-system\nteam\n:4\n' -n ''
x "namespaces by prefix after ="     'kube-system\n:4\n' mount --namespace=k
x "  and after -n="                  'kube-system\n:4\n' -n=k
x "contexts"                         'ctx-a\nctx-b\n:4\n' --context ''
x "users"                            'ada\n:4\n' mount --user=
x "files for --kubeconfig"           ':0\n' --kubeconfig ''
x "  and --client-key=..."           ':0\n' --client-key=/etc/k
x "directories for --cache-dir"      ':16\n' --cache-dir ''
x "nothing for --token"              ':4\n' --token ''
x "a flag by prefix"                 "--namespace\\tthe pod's namespace\\n:4\\n" --names
x "a shorthand"                      "-n\\tthe pod's namespace\\n:4\\n" -n
x "nothing for an unknown flag"      ':4\n' --bogus=x

echo "# kubectl's flags"
# Each spelling of a flag, the namespace in each, and the bound on a call.
for ns in '-n team' -nteam -n=team --namespace=team '--namespace team'; do
	# shellcheck disable=SC2086 # the namespace flag is one or two words
	x "pods with $ns and global flags" 'web\nweb-2\ndb\n:4\n' \
		--context ctx --kubeconfig=/k -s https://h --insecure-skip-tls-verify $ns --timeout 5s -c app mount ''
	c "  each flag reaches kubectl, with a bound on the wait" \
		'grep -qx -- " --context=ctx --kubeconfig=/k -s=https://h --insecure-skip-tls-verify --request-timeout=5s get pods -n team -o .*" "$KUBECTL_LOG"'
done
x "a given --request-timeout"        'web\nweb-2\ndb\n:4\n' --request-timeout 1m list ''
c "  replaces the bound"               'grep -q -- " --request-timeout=1m get pods " "$KUBECTL_LOG" && [ "$(grep -c -- "--request-timeout" "$KUBECTL_LOG")" = 1 ]'
KUBECTL_FAIL=1
export KUBECTL_FAIL
for words in "mount ''" "mount web ''" "mount web -c ''" "-n ''" "--context ''"; do
	eval "x \"a failing kubectl: only the directive ($words)\" ':4\n' $words"
done
unset KUBECTL_FAIL

# The two scripts read flags alike only while their lists agree.
lists() { sed -n "/^valued=/,/'\$/p; /^switches=/,/'\$/p" "$1"; }
c "the flag lists are the plugin's"   '[ -n "$(lists "$PLUGIN")" ] && [ "$(lists "$PLUGIN")" = "$(lists "$COMPLETE")" ]'
finish
