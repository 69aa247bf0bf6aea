#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# kubectl-vornet's steps past the command line, against a stand-in kubectl
# that answers as a one-node cluster would: the node script's command
# lines, the holder pod and disruption budget it makes, the labels that
# find a holder again, the Events, and its refusals. The cluster itself is
# tests/kubernetes.sh's; this one needs none, so the steps also run under
# tests/userland.sh's tools.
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
mkdir "$W/bin" "$W/saved"
# The cluster, node1 its one node. Pods (in any namespace): web (one
# container), multi (a and b), dflt (a and b, b the default; two live
# holders, one terminating, one starting), ended (finished), tuned (a
# priority class, a crun runtime class), boxed (a gVisor runtime class).
# Claims: data (bound, used by a holder here and by a finished pod on
# node2), busy (used on node2), solo (ReadWriteOncePod, used here), blk (a
# block volume), late (waits for its first consumer), stuck (pending
# otherwise). In every container, /t is a link to /data. What create is
# given is kept in $SAVED under its file's name. Only builtins and cat, so
# that it runs under any userland.
cat >"$W/bin/kubectl" <<'FAKE'
#!/bin/sh
printf ' %s \n' "$*" >>"$KUBECTL_LOG"
# The namespace, and the object read: the word before -o.
ns=team obj='' prev=''
for a; do
	[ "$a" != -o ] || break
	[ "$prev" != -n ] || ns=$a
	obj=$a prev=$a
done
resolved() { case $1 in /t | /t/*) echo "/data${1#/t}" ;; *) echo "$1" ;; esac; }
case " $* " in
*" get pods -n vornet-system "*)
	[ -n "${NO_NODE_POD:-}" ] || printf 'node1 vornet-node-x Running  vornet:1\n' ;;
*" get pods "*" -l vornet-pod=uid-dflt "*)
	m=0f44285436acd802207246d329e35f1a552f85b6
	printf '%s\n' "h-here|$m|containerd://id-h1|/data|b|data|rw|Running|" \
		'h-other|644fabf815bf8f423ac045441c96344867e65921|containerd://id-h2|/elsewhere|b|data|rw|Running|' \
		"h-ending|$m|containerd://id-h3|/data|b|data|rw|Running|2026-01-01T00:00:00Z" \
		"h-starting|$m||/data|b|data|rw|Pending|" ;;
*" get pods "*" -l "*) ;;
*" get pods "*)
	printf '%s\n' 'web|Running|node1|||' 'other|Running|node2|||busy' 'lone|Running|node1|||solo' \
		'done|Succeeded|node2|||data' 'vornet-holder-old|Running|node1||7301eed40f06f59f7a5d0afa23d9694977cee3dc|data' ;;
*" get pod "*)
	phase=Running default='' names=app class='' prio=''
	case $obj in
	vornet-holder-x) echo containerd://id-holder && exit 0 ;;
	multi) names='a b' ;;
	dflt) names='a b' default=b ;;
	ended) phase=Succeeded ;;
	tuned) class=fast prio=critical ;;
	boxed) class=gvisor ;;
	web) ;;
	*) echo "Error from server (NotFound): pods \"$obj\" not found" >&2 && exit 1 ;;
	esac
	printf '%s uid-%s %s node1 \n* %s\nr %s\np %s\n' "$ns" "$obj" "$phase" "$default" "$class" "$prio"
	for n in $names; do printf '+ %s\n' "$n"; done
	for n in $names; do printf '= %s containerd://id-%s 2026-01-01T00:00:00Z\n' "$n" "$n"; done
	;;
*" get runtimeclass "*) case $obj in fast) printf crun ;; gvisor) printf runsc ;; esac ;;
*" get pvc "*)
	case $obj in
	data | busy) printf 'Bound|Filesystem|standard|ReadWriteOnce ReadWriteOnce' ;;
	solo) printf 'Bound|Filesystem|standard|ReadWriteOncePod ReadWriteOncePod' ;;
	blk) printf 'Bound|Block|standard|ReadWriteOnce ReadWriteOnce' ;;
	late) printf 'Pending|Filesystem|wffc|ReadWriteOnce' ;;
	stuck) printf 'Pending|Filesystem|standard|ReadWriteOnce' ;;
	*) echo "Error from server (NotFound): persistentvolumeclaims \"$obj\" not found" >&2 && exit 1 ;;
	esac ;;
*" get storageclass wffc "*) printf WaitForFirstConsumer ;;
*" get storageclass "*) printf Immediate ;;
*" get events "*) printf 'Scheduled: assigned\nFailedMount: volume not attached\n' ;;
*" api-versions "*)
	printf 'v1\npolicy/v1beta1\n'
	[ -n "${OLD_POLICY:-}" ] || echo policy/v1 ;;
*" wait "*)
	[ -z "${HOLDER_STUCK:-}" ] || { echo 'error: timed out waiting for the condition' >&2 && exit 1; } ;;
*" exec "*)
	while [ "$1" != -- ]; do shift; done
	verb=$3
	case $verb in
	resolve) resolved "$5" ;;
	umount)
		printf 'target %s\n' "$(resolved "$5")"
		shift 5
		[ -n "${STILL_MOUNTED:-}" ] || for h; do printf 'free %s\n' "$h"; done ;;
	list) printf 'containerd://id-a\t/logs\t/var/log\tro\n' ;;
	claim)
		[ -z "${NODE_REFUSES:-}" ] ||
			{ printf 'vornet: %s: Not a directory\ncommand terminated with exit code 1\n' "$7" >&2 && exit 1; } ;;
	esac ;;
*" create "*)
	while [ "$1" != -f ]; do shift; done
	cat "$2" >"$SAVED/${2##*/}"
	case ${2##*/}:${EVENTS_REFUSED:-} in
	event.json:?*) echo 'Error from server (Forbidden): events is forbidden' >&2 && exit 1 ;;
	holder.json:*) printf 'vornet-holder-x uid-holder' ;;
	esac ;;
esac
exit 0
FAKE
chmod 755 "$W/bin/kubectl"
export KUBECTL_LOG="$W/calls" SAVED="$W/saved"

run() {
	: >"$KUBECTL_LOG"
	rm -f "$SAVED"/*
	PATH=$W/bin:${USERLAND_PATH:-$PATH} "${USERLAND_SH:-sh}" "$PLUGIN" "$@" >"$W/out" 2>"$W/err" </dev/null
	rc=$?
}
# p NAME STATUS STDERR ARGS...: one run; nothing on standard output.
p() {
	name=$1 want_rc=$2 want_err=$3
	shift 3
	run "$@"
	printf '%b' "$want_err" >"$W/want.err"
	if [ "$rc" = "$want_rc" ] && [ ! -s "$W/out" ] && cmp -s "$W/want.err" "$W/err"; then
		ok "$name"
	else
		bad "$name: status $rc, want $want_rc; out: $(cat "$W/out"); err: $(cat "$W/err")"
	fi
}
ran() { grep -qx -- " $1 " "$KUBECTL_LOG"; }
# j NAME FILE FILTER: a condition on a JSON document the plugin created.
j() {
	if have jq; then
		doc=$2 filter=$3
		c "$1" 'jq -e "$filter" "$SAVED/$doc" >/dev/null'
	else
		skipped "$1 (needs jq)"
	fi
}
node=exec\ -n\ vornet-system\ vornet-node-x\ -c\ vornet-node\ --\ /vornet-node
# The labels are a fixed function of the pod's UID, the container and
# TARGET as the container resolves it: a holder made from one machine is
# found from any other.
web_data=3ccad92b3284ad1864608e204f00dffd03d5f591
tuned_data=6c1e24905f3fe12969e590072eb6036c45ecc679

echo "# node paths"
p "mount a node path read-only" 0 '' mount web /srv/data //t//x/ ro
c "  the node script mounts it at TARGET as typed, and resolves it itself" \
	'ran "$node mount containerd://id-app /srv/data //t//x/ ro"'
j "  an Event on the pod records it" event.json '.reason == "HotAdded" and .involvedObject.uid == "uid-web" and
	.message == "vornet mounted /srv/data at //t//x/ in container app (read-only)"'
EVENTS_REFUSED=1 p "an Event the cluster refuses fails nothing" 0 '' mount web /srv/data /t
p "the default container without -c" 0 '' umount dflt /t
c "  is the one unmounted, its pod's live holders named" \
	'ran "$node umount containerd://id-b /t containerd://id-h1 containerd://id-h2"'
c "  the free holder at the resolved TARGET's label deleted, no other" \
	'[ "$(grep -c " delete " "$KUBECTL_LOG")" = 1 ] && ran "delete pod -n team h-here --wait=false"'
j "  an Event records it, with TARGET as typed" event.json '.reason == "HotRemoved" and .message == "vornet unmounted /t from container b"'
STILL_MOUNTED=1 p "a holder whose volume is mounted still" 0 '' umount dflt /t
c "  is kept" '! grep -q " delete " "$KUBECTL_LOG"'
run list dflt
cat >"$W/want.out" <<'LIST'
CONTAINER  TARGET      SOURCE    MODE  HOLDER
a          /logs       /var/log  ro    -
b          /data       pvc:data  rw    h-here
b          /elsewhere  pvc:data  rw    h-other
LIST
c "list: the node's mounts by container name, then the live holders, in columns" \
	'[ "$rc" = 0 ] && [ ! -s "$W/err" ] && cmp -s "$W/want.out" "$W/out" && ran "$node list containerd://id-a containerd://id-b"'
p "-n=NS and -c=NAME, as kubectl reads them" 0 '' -n=team umount multi -c=b /t
c "  name the namespace and container" 'ran "$node umount containerd://id-b /t" && grep -q " get pod -n team multi " "$KUBECTL_LOG"'
p "several containers and no -c" 1 'vornet: pod multi has several containers, name one with -c: a, b\n' umount multi /t
p "-c names none of them" 1 'vornet: pod multi has no container c; it has: a, b\n' umount multi -c c /t
p "a finished pod" 1 'vornet: pod ended in namespace team is not running (phase Succeeded)\n' umount ended /t
p "no pod" 1 'vornet: no pod gone in namespace team\n' -n team umount gone /t
NO_NODE_POD=1 p "no node component" 1 'vornet: no vornet-node pod running on node node1 (kubectl apply -k deploy/)\n' umount web /t

echo "# claims"
p "mount a claim" 0 '' mount web -c app pvc:data /t ro
c "  TARGET resolved in the container" 'ran "$node resolve containerd://id-app /t"'
j "  through a holder that the scheduler places on the pod's node" holder.json '(.spec | has("nodeName") | not) and
	.spec.affinity.nodeAffinity.requiredDuringSchedulingIgnoredDuringExecution.nodeSelectorTerms ==
	[{"matchFields": [{"key": "metadata.name", "operator": "In", "values": ["node1"]}]}]'
j "  read-only, under the resolved TARGET's label, TARGET as typed beside it, controlled by the pod" holder.json "
	.spec.volumes == [{\"name\": \"claim\", \"persistentVolumeClaim\": {\"claimName\": \"data\", \"readOnly\": true}}] and
	.metadata.labels[\"vornet-target\"] == \"$web_data\" and .metadata.labels[\"vornet-pod\"] == \"uid-web\" and
	.metadata.annotations[\"vornet/target\"] == \"/t\" and
	.metadata.ownerReferences == [{\"apiVersion\": \"v1\", \"kind\": \"Pod\", \"name\": \"web\", \"uid\": \"uid-web\", \"controller\": true}]"
j "  restricted, restarted on failure only, with the node component's image" holder.json '
	.spec.securityContext.runAsNonRoot and .spec.securityContext.seccompProfile.type == "RuntimeDefault" and
	(.spec.containers[0] | .securityContext.allowPrivilegeEscalation == false and
		.securityContext.capabilities.drop == ["ALL"] and .image == "vornet:1") and
	.spec.restartPolicy == "OnFailure" and (.spec | has("priorityClassName") | not)'
j "  guarded by a policy/v1 disruption budget the holder owns" pdb.json "
	.apiVersion == \"policy/v1\" and .metadata.name == \"vornet-holder-x\" and
	.metadata.ownerReferences[0].uid == \"uid-holder\" and .spec.selector.matchLabels[\"vornet-target\"] == \"$web_data\""
c "  and the node script attaches the holder's volume at TARGET as typed" \
	'ran "$node claim containerd://id-app uid-holder containerd://id-holder /t ro" && ! grep -q " delete " "$KUBECTL_LOG"'
j "  an Event records it, with TARGET as typed" event.json '.message == "vornet mounted claim data at /t in container app (read-only)"'
OLD_POLICY=1 p "a cluster without policy/v1" 0 '' mount web pvc:data /t
j "  gets a policy/v1beta1 disruption budget" pdb.json '.apiVersion == "policy/v1beta1"'
p "a claim waiting for its first consumer, from a pod with a priority and runtime class crun" 0 '' mount tuned pvc:late /t
j "  gets a holder at that priority, read-write" holder.json "
	.spec.priorityClassName == \"critical\" and .metadata.labels[\"vornet-target\"] == \"$tuned_data\" and
	.spec.volumes[0].persistentVolumeClaim == {\"claimName\": \"late\", \"readOnly\": false}"
c "  attached read-write" 'ran "$node claim containerd://id-app uid-holder containerd://id-holder /t"'
# The pod's own line begins with its namespace, which may be a letter that
# marks another line of the pod's query; it names nothing but the namespace.
for ns in r p; do
	p "a claim in namespace $ns" 0 '' -n "$ns" mount web pvc:data /t
	j "  from a pod without a priority or runtime class" holder.json '.spec | has("priorityClassName") | not'
done
p "-c names none, in namespace e" 1 'vornet: pod multi has no container c; it has: a, b\n' -n e umount multi -c c /t
HOLDER_STUCK=1 p "a holder that does not start" 1 \
	'vornet: holder pod vornet-holder-x for claim data did not start within 5s: FailedMount: volume not attached\n' \
	--timeout 5s mount web pvc:data /t
c "  is deleted again" 'ran "delete pod -n team vornet-holder-x --ignore-not-found"'
NODE_REFUSES=1 p "the node script refusing, in its own words" 1 'vornet: /t: Not a directory\n' mount web pvc:data /t
c "  leaves no holder either" 'ran "delete pod -n team vornet-holder-x --ignore-not-found"'

# Refused before anything is made or mounted.
tab=$(printf '\t')
while IFS=$tab read -r name err args; do
	# shellcheck disable=SC2086 # ARGS are words
	p "$name" 1 "vornet: $err\n" $args
	c "  nothing made or mounted" '! grep -Eq " create | /vornet-node (mount|claim) " "$KUBECTL_LOG"'
done <<ROWS
a ReadWriteOnce claim used on another node	claim busy is ReadWriteOnce and in use by pod other on node node2	mount web pvc:busy /t
a ReadWriteOncePod claim in use, on this node too	claim solo is ReadWriteOncePod and in use by pod lone on node node1	mount web pvc:solo /t
a block volume	claim blk is a block volume: vornet mounts filesystems only	mount web pvc:blk /t
a claim pending, not for a first consumer	claim stuck is not bound (phase Pending)	mount web pvc:stuck /t
no claim	no claim gone in namespace team	mount web pvc:gone /t
a TARGET holding a claim already	/data/held in container app of pod web holds a claim already (holder pod vornet-holder-old): umount it first	mount web pvc:data /t/held
a pod in a sandbox	pod boxed runs in a sandbox (runtime class gvisor, handler runsc): vornet cannot reach into it	mount boxed /srv/data /t
ROWS
finish
