#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# kubectl-vornet's steps past the command line, against a stand-in kubectl
# that answers as a one-node cluster would: the node script it runs, the
# holder pod it makes, the label that finds the holder again, and its
# refusals. The cluster itself is tests/kubernetes.sh's; this one needs
# none, so the steps also run under tests/userland.sh's tools.
#
#   tests/plugin-steps.sh
# USERLAND_PATH and USERLAND_SH, when set, are the PATH (after the stand-in's
# directory) and the shell the plugin runs with.
# Conditions stand in single quotes on purpose: c evaluates them.
# shellcheck disable=SC2016,SC2034
set -u
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/lib.sh
. "$here/lib.sh"
PLUGIN=$here/../kubectl/kubectl-vornet
W=$(mktemp -d /tmp/vornet-steps.XXXXXX)
trap 'rm -rf "$W"' EXIT
mkdir "$W/bin"
# Pods: web (one container), multi (a and b), dflt (a and b, b the
# default), ended (finished). Claims: data (free) and busy (used on node2).
# Only builtins and cat, so that it runs under any userland.
cat >"$W/bin/kubectl" <<'FAKE'
#!/bin/sh
printf ' %s \n' "$*" >>"$KUBECTL_LOG"
case " $* " in
*" get pods -n vornet-system "*)
	[ -n "${NO_NODE_POD:-}" ] || printf 'node1 vornet-node-x Running  vornet:1\n' ;;
*" get pod "*)
	# The pod is the word before -o.
	for a; do
		[ "$a" != -o ] || break
		pod=$a
	done
	phase=Running default='' names='app'
	case $pod in
	multi) names='a b' ;;
	dflt) names='a b' default=b ;;
	ended) phase=Succeeded ;;
	web) ;;
	*) echo "Error from server (NotFound): pods \"$pod\" not found" >&2; exit 1 ;;
	esac
	printf 'team uid-%s %s node1 \n* %s\n' "$pod" "$phase" "$default"
	for n in $names; do printf '+ %s\n' "$n"; done
	for n in $names; do printf '= %s containerd://id-%s 2026-01-01T00:00:00Z\n' "$n" "$n"; done
	;;
*" get pvc "*)
	case $* in
	*" data "*) printf 'Bound pv-data ReadWriteOnce' ;;
	*" busy "*) printf 'Bound pv-busy ReadWriteOnce' ;;
	esac
	;;
*" get pods -n team "*) printf 'web|Running|node1|||\nother|Running|node2|||busy\n' ;;
*" create "*)
	while [ $# -gt 0 ]; do
		[ "$1" != -f ] || cat "$2" >"$HOLDER_JSON"
		shift
	done
	printf 'vornet-holder-x uid-holder'
	;;
esac
exit 0
FAKE
chmod 755 "$W/bin/kubectl"
export KUBECTL_LOG="$W/calls" HOLDER_JSON="$W/holder.json"

# p NAME STATUS STDERR ARGS...: one run; nothing on standard output.
p() {
	name=$1 want_rc=$2 want_err=$3
	shift 3
	: >"$KUBECTL_LOG"
	PATH=$W/bin:${USERLAND_PATH:-$PATH} "${USERLAND_SH:-sh}" "$PLUGIN" "$@" >"$W/out" 2>"$W/err" </dev/null
	rc=$?
	printf '%b' "$want_err" >"$W/want.err"
	if [ "$rc" = "$want_rc" ] && [ ! -s "$W/out" ] && cmp -s "$W/want.err" "$W/err"; then
		ok "$name"
	else
		bad "$name: status $rc, want $want_rc; out: $(cat "$W/out"); err: $(cat "$W/err")"
	fi
}
ran() { grep -qx -- " $1 " "$KUBECTL_LOG"; }
node=exec\ -n\ vornet-system\ vornet-node-x\ -c\ vornet-node\ --\ /vornet-node

echo "# node paths"
p "mount a node path read-only" 0 '' mount web /srv/data //t//x/ ro
c "  the node script mounts it at the cleaned TARGET" 'ran "$node mount containerd://id-app /srv/data /t/x ro"'
p "the default container without -c" 0 '' umount dflt /t
c "  is the one unmounted" 'ran "$node umount containerd://id-b /t"'
# The label is a fixed function of the pod's UID, the container and
# TARGET: a holder made from one machine is found from any other.
c "  and the holder at its label deleted" \
	'ran "delete pod -n team -l vornet-target=6f34f5e620b7a9f85b1b1c5f450f914902b88328 --wait=false"'
p "-n=NS and -c=NAME, as kubectl reads them" 0 '' -n=team umount multi -c=b /t
c "  name the namespace and container" 'ran "$node umount containerd://id-b /t" && grep -q " get pod -n team multi " "$KUBECTL_LOG"'
p "several containers and no -c" 1 'vornet: pod multi has several containers, name one with -c: a, b\n' umount multi /t
p "-c names none of them" 1 'vornet: pod multi has no container c; it has: a, b\n' umount multi -c c /t
p "a finished pod" 1 'vornet: pod ended in namespace team is not running (phase Succeeded)\n' umount ended /t
p "no pod" 1 'vornet: no pod gone in namespace team\n' -n team umount gone /t
NO_NODE_POD=1 p "no node component" 1 'vornet: no vornet-node pod running on node node1 (kubectl apply -f deploy/)\n' umount web /t

echo "# claims"
p "mount a claim" 0 '' mount web -c app pvc:data /t ro
c "  through a holder on the pod's node, read-only, under the target's label" \
	'grep -q "\"nodeName\": \"node1\"" "$HOLDER_JSON" && grep -q "\"claimName\": \"data\", \"readOnly\": true" "$HOLDER_JSON" &&
	grep -q "\"vornet-target\": \"62173dea51665deb388ffcd52ca6d58d5daa2147\"" "$HOLDER_JSON"'
c "  and the node script attaches the holder's volume" 'ran "$node claim containerd://id-app uid-holder pv-data /t ro"'
p "a ReadWriteOnce claim used on another node" 1 'vornet: claim busy is ReadWriteOnce and in use by pod other on node node2\n' mount web pvc:busy /t
finish
