#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# kubectl-vornet against a real single-node cluster (tests/kube/cluster.sh):
# the image from `make image` imported into its containerd, deploy/ applied
# as is, and every effect checked from inside the pods with kubectl exec and
# on the node. Host directories and files (ro and rw), a claim on a local
# PersistentVolume through a holder pod, umount twice, a pod deleted while
# a claim is in it, RBAC, and every error: one line, status 1, no holder
# left. Everything is torn down at the end, also on failure.
#
#   tests/kubernetes.sh BUILD        (as root; after make image)
#
# Conditions stand in single quotes on purpose: c evaluates them.
# shellcheck disable=SC2016,SC2034
set -u
here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
# shellcheck source=tests/lib.sh
. "$here/lib.sh"
# shellcheck source=tests/kube/cluster.sh
. "$here/kube/cluster.sh"
[ "$(id -u)" = 0 ] || { echo "kubernetes: run as root" >&2; exit 1; }
build=$(cd "${1:-build}" && pwd)
version=$(cat "$top/VERSION")
archive=$build/image/vornet-$version-$(dpkg --print-architecture).oci.tar
[ -s "$archive" ] || { echo "kubernetes: no $archive: make image first" >&2; exit 1; }
sh "$top/tools/build-kubernetes.sh" || exit 1

W=$(mktemp -d /tmp/vornet-kube.XXXXXX)
trap 'cluster_down; rm -rf "$W"' EXIT
trap 'exit 1' INT TERM
PATH=$top/kubectl:$PATH

if ! cluster_up "$W/cluster"; then
	bad "cluster_up"
	finish
	exit 1
fi
cluster_ctr images import "$archive" >"$W/import.log" 2>&1 || bad "image import: $(cat "$W/import.log")"

# The user who may: in the group the RBAC names, nothing else.
ada=$(cluster_user ada vornet-admins)
bob=$(cluster_user bob)

# kt NAME STATUS STDERR ARGS...: one run of `kubectl vornet` as ada. STDERR
# is a pattern for the whole of what it writes there, which must be one
# line (none on success); stdout stays empty.
kt() {
	name=$1 want_rc=$2 want_err=$3
	shift 3
	timeout 120 kubectl vornet --kubeconfig "$ada" --timeout 20s "$@" >"$W/out" 2>"$W/err"
	rc=$?
	err=$(cat "$W/err")
	lines=$(wc -l <"$W/err")
	# shellcheck disable=SC2254 # a pattern on purpose
	case $err in
	$want_err) match=1 ;;
	*) match= ;;
	esac
	if [ "$rc" = "$want_rc" ] && [ ! -s "$W/out" ] && [ -n "$match" ] &&
		{ [ -z "$want_err" ] || [ "$lines" = 1 ]; }; then
		ok "$name"
	else
		bad "$name: status $rc, want $want_rc; stderr ($lines lines): $err; want: $want_err; stdout: $(cat "$W/out")"
	fi
}
# Runs a command in a pod's container.
x() { kubectl exec "$@" 2>/dev/null; }
holders() { kubectl get pods -A -l app.kubernetes.io/name=vornet-holder -o name 2>&1; }
no_holders() { [ -z "$(holders)" ]; }
# Mounts in the node's view under a pod's directory.
node_mounts() { cluster_run cat /proc/self/mountinfo | grep -c "/pods/$1/"; }
no_node_mounts() { [ "$(node_mounts "$1")" = 0 ]; }

# The pods: one container, two containers, one that never runs. Each names
# the node, and stops at once.
pod() {
	printf 'apiVersion: v1\nkind: Pod\nmetadata:\n  name: %s\nspec:\n  nodeName: %s\n  terminationGracePeriodSeconds: 1\n  containers:\n' "$1" "$KUBE_NODE"
	shift
	for cn; do
		printf '  - name: %s\n    image: %s\n    imagePullPolicy: Never\n    command: [sleep, "86399"]\n' "$cn" "$KUBE_BUSYBOX_IMAGE"
	done
}
{
	pod web main
	echo ---
	pod duo left right
	echo ---
	pod gone main
	echo ---
	printf 'apiVersion: v1\nkind: Pod\nmetadata:\n  name: stuck\nspec:\n  nodeName: %s\n  containers:\n  - name: main\n    image: vornet.test/missing:1\n    imagePullPolicy: Never\n' "$KUBE_NODE"
} >"$W/pods.yaml"

# Sources on the node: a directory with a file, one the pod writes to, a
# file, and the local volumes' directories.
N=$W/node
mkdir -p "$N/src" "$N/vol" "$N/pv" "$N/pv2"
echo hello >"$N/src/hello"
echo filedata >"$N/file"
chmod 777 "$N/vol" "$N/pv"

echo "# before the node component"
kubectl apply -f "$top/deploy/00-namespace.yaml" -f "$top/deploy/10-rbac.yaml" -f "$W/pods.yaml" >"$W/apply.log" 2>&1 ||
	bad "apply: $(cat "$W/apply.log")"
kubectl wait --for=condition=Ready pod/web pod/duo pod/gone --timeout=120s >"$W/wait.log" 2>&1 ||
	bad "pods Ready: $(cat "$W/wait.log")"
kt "no node component on the node" 1 "vornet: no vornet-node pod running on node $KUBE_NODE (kubectl apply -f deploy/)" \
	mount web "$N/src" /hot/x

echo "# the node component"
kubectl apply -f "$top/deploy/" >>"$W/apply.log" 2>&1 || bad "apply deploy/: $(cat "$W/apply.log")"
if kubectl -n vornet-system rollout status ds/vornet-node --timeout=120s >"$W/wait.log" 2>&1; then
	ok "the DaemonSet runs the image vornet:$version"
else
	bad "the DaemonSet: $(cat "$W/wait.log"); $(kubectl -n vornet-system get pods -o wide 2>&1 | tr '\n' ' ')"
fi

echo "# host paths"
kt "a directory ro at a new nested TARGET" 0 '' mount web "$N/src" /hot/ro/dir ro
c "  seen inside" '[ "$(x web -- cat /hot/ro/dir/hello)" = hello ]'
c "  writes refused" '! x web -- sh -c "echo x >/hot/ro/dir/x"'
kt "a directory rw" 0 '' mount web "$N/vol" /hot/rw
c "  what the pod writes lands on the node" 'x web -- sh -c "echo from-pod >/hot/rw/f" && [ "$(cat "$N/vol/f")" = from-pod ]'
kt "a file" 0 '' mount web "$N/file" /hot/file
c "  seen inside" '[ "$(x web -- cat /hot/file)" = filedata ]'
kt "with -c, into one container of two" 0 '' mount duo -c right "$N/src" /hot/dir ro
c "  seen there, not in the other" '[ "$(x duo -c right -- cat /hot/dir/hello)" = hello ] && ! x duo -c left -- cat /hot/dir/hello'

echo "# a claim"
cluster_local_volume vornet-pv data "$N/pv" | kubectl apply -f - >"$W/apply.log" 2>&1 ||
	bad "claims: $(cat "$W/apply.log")"
cluster_wait 30 sh -c '[ "$(kubectl get pvc data -o jsonpath={.status.phase})" = Bound ]' || bad "claim data not bound"
kt "pvc: a local PersistentVolume" 0 '' mount web pvc:data /hot/claim
holder=$(holders)
c "  one holder pod, owned by the pod, on its node" '[ "$(kubectl get "$holder" -o jsonpath="{.metadata.ownerReferences[0].name} {.spec.nodeName}")" = "web $KUBE_NODE" ]'
c "  what the pod writes lands in the volume" 'x web -- sh -c "echo claimed >/hot/claim/f" && [ "$(cat "$N/pv/f")" = claimed ]'
kt "pvc: the same TARGET again" 1 "vornet: /hot/claim in container main of pod web holds a claim already (holder pod vornet-holder-*): umount it first" \
	mount web pvc:data /hot/claim

echo "# umount"
for t in /hot/ro/dir /hot/rw /hot/file /hot/claim; do
	kt "umount $t" 0 '' umount web "$t"
	kt "umount $t again" 0 '' umount web "$t"
done
kt "umount -c right /hot/dir" 0 '' umount duo -c right /hot/dir
c "  all gone inside" '! x web -- grep -q " /hot/" /proc/self/mountinfo && ! x duo -c right -- grep -q " /hot/" /proc/self/mountinfo'
# umount does not wait for the kubelet to remove the holder; a mount at
# the same TARGET right after waits for it instead.
kt "pvc: at once at the same TARGET again" 0 '' mount web pvc:data /hot/claim
c "  the data is there" '[ "$(x web -- cat /hot/claim/f)" = claimed ]'
kt "umount /hot/claim" 0 '' umount web /hot/claim
c "  the holder goes" 'cluster_wait 120 no_holders'
c "  the volume stays on the node" '[ "$(cat "$N/pv/f")" = claimed ]'

echo "# errors"
# A claim that cannot bind; one in use by a pod on another node (a node
# object with no kubelet); one whose volume's path is missing, whose
# holder never starts.
kubectl apply -f - >"$W/apply.log" 2>&1 <<EOF || bad "error fixtures: $(cat "$W/apply.log")"
apiVersion: v1
kind: Node
metadata:
  name: vornet-elsewhere
  labels: {kubernetes.io/hostname: vornet-elsewhere}
---
apiVersion: v1
kind: PersistentVolumeClaim
metadata: {name: unbound}
spec:
  accessModes: [ReadWriteOnce]
  storageClassName: vornet-none
  resources: {requests: {storage: 1Mi}}
---
$(cluster_local_volume vornet-pv2 busy "$N/pv2")
---
apiVersion: v1
kind: Pod
metadata: {name: elsewhere}
spec:
  nodeName: vornet-elsewhere
  containers:
  - {name: main, image: $KUBE_BUSYBOX_IMAGE, imagePullPolicy: Never, volumeMounts: [{name: v, mountPath: /v}]}
  volumes:
  - {name: v, persistentVolumeClaim: {claimName: busy}}
---
$(cluster_local_volume vornet-pv3 broken "$N/missing")
EOF
cluster_wait 30 sh -c '[ "$(kubectl get pvc busy broken -o jsonpath="{.items[*].status.phase}")" = "Bound Bound" ]' ||
	bad "claims busy and broken not bound"
tab=$(printf '\t')
while IFS=$tab read -r name err args; do
	# shellcheck disable=SC2086 # ARGS are words
	kt "$name" 1 "$err" $args
	c "  no holder left" '[ -z "$(holders)" ]'
done <<EOF
no such pod	vornet: no pod nosuch	mount nosuch $N/src /hot/x
no such pod, umount	vornet: no pod nosuch in namespace kube-system	umount -n kube-system nosuch /hot/x
pod not running	vornet: pod stuck in namespace default is not running (phase Pending)	mount stuck $N/src /hot/x
no -c with two containers	vornet: pod duo has several containers, name one with -c: left, right	mount duo $N/src /hot/x
no such container	vornet: pod duo has no container middle; it has: left, right	mount duo -c middle $N/src /hot/x
no such claim	vornet: no claim nosuch in namespace default	mount web pvc:nosuch /hot/x
claim not bound	vornet: claim unbound is not bound (phase Pending)	mount web pvc:unbound /hot/x
claim in use on another node	vornet: claim busy is ReadWriteOnce and in use by pod elsewhere on node vornet-elsewhere	mount web pvc:busy /hot/x
holder never starts	vornet: holder pod vornet-holder-* for claim broken did not start within 20s*	mount web pvc:broken /hot/x
vornet's own message	vornet: stat source: No such file or directory	mount web $N/nosuch /hot/x
vornet's own message, after the holder	vornet: move_mount: *	mount web pvc:data /bin/busybox
EOF
echo "# the node component as deployed"
c "its namespace admits privileged pods under Pod Security" \
	'[ "$(kubectl get ns vornet-system -o jsonpath="{.metadata.labels.pod-security\.kubernetes\.io/enforce}")" = privileged ]'
c "it runs system-node-critical, on Linux nodes" \
	'[ "$(kubectl -n vornet-system get pods -l app.kubernetes.io/name=vornet-node -o jsonpath="{.items[0].spec.priorityClassName} {.items[0].spec.nodeSelector.kubernetes\.io/os}")" = "system-node-critical linux" ]'

echo "# the default container"
kubectl annotate pod duo kubectl.kubernetes.io/default-container=left >/dev/null
kt "without -c, the container the pod names its default" 0 '' mount duo "$N/src" /hot/dflt
c "  seen there, not in the other" '[ "$(x duo -c left -- cat /hot/dflt/hello)" = hello ] && ! x duo -c right -- cat /hot/dflt/hello'
kt "  umount without -c" 0 '' umount duo /hot/dflt
c "  gone" '! x duo -c left -- grep -q " /hot/dflt" /proc/self/mountinfo'
kubectl annotate pod duo kubectl.kubernetes.io/default-container- >/dev/null

kt "a non-admin user is refused" 1 'vornet: pod web: pods "web" is forbidden: User "bob" cannot get resource "pods"*' \
	--kubeconfig "$bob" mount web "$N/src" /hot/x
c "  and cannot exec into the node component" \
	'[ "$(kubectl --kubeconfig "$bob" auth can-i create pods/exec -n vornet-system)" = no ]'

echo "# the pod deleted while a claim is in it"
kt "pvc: into the pod that goes" 0 '' mount gone pvc:data /hot/claim
huid=$(kubectl get "$(holders)" -o jsonpath='{.metadata.uid}' 2>/dev/null)
c "  the holder's volume is mounted on the node" '[ -n "$huid" ] && [ "$(node_mounts "$huid")" -ge 1 ]'
kubectl delete pod gone --wait=true >/dev/null 2>&1
c "  the holder goes with the pod" 'cluster_wait 60 no_holders'
c "  nothing of it stays mounted on the node" 'cluster_wait 30 no_node_mounts "$huid"'
c "  the claim is free for another pod" '[ "$(kubectl get pvc data -o jsonpath={.status.phase})" = Bound ]'

finish
