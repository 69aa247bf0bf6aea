#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# kubectl-vornet against a real two-node cluster with its scheduler
# (tests/kube/cluster.sh): the image from `make image` pushed to the
# cluster's registry with make push, deploy/ applied pinned to its digest,
# and every effect checked from inside the pods with kubectl exec and on the
# node. Host directories and files (ro and rw), claims through holder pods
# (restricted, guarded against eviction, named by the resolved TARGET,
# ended with their pod, a claim bound by its holder), umount twice, list
# and Events, least privilege, targets and a drain on the second node, and
# every error: one line, status 1, no holder left. Everything is torn down
# at the end, also on failure.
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
archive=$build/image/vornet-$version.oci.tar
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
# The image goes to the cluster's registry with make push, and deploy/ is
# pointed at it by digest in an overlay, in the form kubectl 1.20's
# kustomize takes; the nodes pull it from there.
repo=$KUBE_REGISTRY/vornet/node
digest=$(make -s -C "$top" push BUILD="$build" IMAGE="$repo:$version" PUSH_FLAGS=--dest-tls-verify=false 2>"$W/push.log")
case $digest in sha256:*) ok "make push: $digest" ;; *) bad "make push: $digest $(cat "$W/push.log")" ;; esac
mkdir "$W/overlay"
cp -r "$top/deploy" "$W/overlay/deploy"
printf 'bases:\n  - deploy\nimages:\n  - name: vornet\n    newName: %s\n    digest: %s\n' "$repo" "$digest" >"$W/overlay/kustomization.yaml"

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

# The pods: one container (at a priority of its own), two containers, one
# that goes, one that ends by itself on SIGTERM, one that never runs, one
# in a sandbox and one under a runtime class that is runc. Each names the
# node, and stops at once.
pod() {
	printf 'apiVersion: v1\nkind: Pod\nmetadata:\n  name: %s\nspec:\n  nodeName: %s\n  terminationGracePeriodSeconds: 1\n%b  containers:\n' "$1" "$KUBE_NODE" "$2"
	shift 2
	for cn; do
		printf '  - name: %s\n    image: %s\n    imagePullPolicy: Never\n    command: [sh, -c, "trap \\"exit 0\\" TERM; sleep 86399 & wait"]\n' "$cn" "$KUBE_BUSYBOX_IMAGE"
	done
}
{
	printf 'apiVersion: scheduling.k8s.io/v1\nkind: PriorityClass\nmetadata: {name: vornet-test-high}\nvalue: 1000\n---\n'
	printf 'apiVersion: node.k8s.io/v1\nkind: RuntimeClass\nmetadata: {name: sandboxed}\nhandler: kata\n---\n'
	printf 'apiVersion: node.k8s.io/v1\nkind: RuntimeClass\nmetadata: {name: plain}\nhandler: runc\n---\n'
	pod web '  priorityClassName: vornet-test-high\n' main
	echo ---
	pod duo '' left right
	echo ---
	pod gone '' main
	echo ---
	pod ending '  restartPolicy: Never\n' main
	echo ---
	pod boxed '  runtimeClassName: sandboxed\n' main
	echo ---
	pod plain '  runtimeClassName: plain\n' main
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
kubectl wait --for=condition=Ready pod/web pod/duo pod/gone pod/ending pod/plain --timeout=120s >"$W/wait.log" 2>&1 ||
	bad "pods Ready: $(cat "$W/wait.log")"
kt "no node component on the node" 1 "vornet: no vornet-node pod running on node $KUBE_NODE (kubectl apply -k deploy/)" \
	mount web "$N/src" /hot/x

echo "# the node component"
kubectl apply -k "$W/overlay" >>"$W/apply.log" 2>&1 || bad "apply deploy/: $(cat "$W/apply.log")"
if kubectl -n vornet-system rollout status ds/vornet-node --timeout=120s >"$W/wait.log" 2>&1; then
	ok "the DaemonSet runs on both nodes"
	c "  its image pulled from the registry by digest" \
		'[ "$(kubectl -n vornet-system get pods -l app.kubernetes.io/name=vornet-node -o jsonpath="{.items[*].spec.containers[0].image}")" = "$repo@$digest $repo@$digest" ]'
	c "  no image imported on any node" '! cluster_ctr_on "$KUBE_NODE2" images ls -q | grep -q "library/vornet" && ! cluster_ctr images ls -q | grep -q "library/vornet"'
else
	bad "the DaemonSet: $(cat "$W/wait.log"); $(kubectl -n vornet-system get pods -o wide 2>&1 | tr '\n' ' ')"
fi
# Holders for claims, in the one namespace granted.
kubectl create rolebinding vornet-holders -n default --clusterrole vornet-holders --group vornet-admins >/dev/null ||
	bad "granting holders in default"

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
c "  one holder pod, controlled by the pod, on its node, at its priority" \
	'[ "$(kubectl get "$holder" -o jsonpath="{.metadata.ownerReferences[0].name} {.metadata.ownerReferences[0].controller} {.spec.nodeName} {.spec.priorityClassName}")" = "web true $KUBE_NODE vornet-test-high" ]'
# The restricted profile's rules, as Pod Security checks them: no host
# namespaces, ports or paths, nothing privileged, no capability but none,
# no escalation, non-root, a runtime seccomp profile, and only the volume
# types it allows.
restricted() {
	kubectl get "$1" -o json | python3 -c '
import json, sys
p = json.load(sys.stdin)["spec"]
s = p.get("securityContext", {})
bad = []
for k in ("hostPID", "hostIPC", "hostNetwork"):
    if p.get(k): bad.append(k)
for v in p.get("volumes", []):
    kinds = set(v) - {"name"}
    if not kinds <= {"configMap", "csi", "downwardAPI", "emptyDir", "ephemeral", "persistentVolumeClaim", "projected", "secret"}:
        bad.append("volume " + v["name"])
for c in p.get("initContainers", []) + p.get("containers", []):
    cs = c.get("securityContext", {})
    if cs.get("privileged"): bad.append("privileged")
    if cs.get("allowPrivilegeEscalation") is not False: bad.append("allowPrivilegeEscalation")
    caps = cs.get("capabilities", {})
    if caps.get("drop") != ["ALL"] or set(caps.get("add", [])) - {"NET_BIND_SERVICE"}: bad.append("capabilities")
    if not cs.get("runAsNonRoot", s.get("runAsNonRoot")): bad.append("runAsNonRoot")
    if cs.get("runAsUser", s.get("runAsUser")) == 0: bad.append("runAsUser 0")
    if cs.get("seccompProfile", s.get("seccompProfile", {})).get("type") not in ("RuntimeDefault", "Localhost"): bad.append("seccompProfile")
    if c.get("ports") and any(x.get("hostPort") for x in c["ports"]): bad.append("hostPort")
print(" ".join(bad))
sys.exit(1 if bad else 0)'
}
c "  it meets the restricted Pod Security profile" 'restricted "$holder"'
# The Eviction API on the holder, as a drain or an autoscaler calls it.
evict() {
	printf '{"apiVersion": "policy/v1beta1", "kind": "Eviction", "metadata": {"name": "%s", "namespace": "default"}}' "${1#pod/}" |
		kubectl create --raw "/api/v1/namespaces/default/pods/${1#pod/}/eviction" -f - 2>&1
}
c "  its eviction is refused while the pod runs" 'evict "$holder" | grep -q "violate the pod.s disruption budget"'
c "  and it is still there" '[ "$(kubectl get "$holder" -o jsonpath="{.metadata.deletionTimestamp}")" = "" ]'
c "  what the pod writes lands in the volume" 'x web -- sh -c "echo claimed >/hot/claim/f" && [ "$(cat "$N/pv/f")" = claimed ]'
kt "pvc: the same TARGET again" 1 "vornet: /hot/claim in container main of pod web holds a claim already (holder pod vornet-holder-*): umount it first" \
	mount web pvc:data /hot/claim
x web -- ln -s /hot /var/hotlink
kt "pvc: the same TARGET spelt otherwise" 1 "vornet: /hot/claim in container main of pod web holds a claim already (holder pod vornet-holder-*): umount it first" \
	mount web pvc:data /tmp/../var/hotlink/./claim
c "  a hot-add is an Event on the pod" \
	'kubectl get events --field-selector involvedObject.name=web,reason=HotAdded -o jsonpath="{.items[*].message}" | grep -q "vornet mounted claim data at /hot/claim in container main"'
# Another mount of the claim's volume in the container (its directory on
# the node, mounted as a node path) keeps the holder after the claim's own
# umount; the holder goes with the umount once none is left.
kt "the claim's volume as a node path too" 0 '' mount web "$N/pv" /hot/pvdir
kt "umount the claim, spelt through the link" 0 '' umount web /var/hotlink/claim
c "  the holder stays while its volume is mounted elsewhere" \
	'sleep 2; [ "$(kubectl get "$holder" -o jsonpath="{.status.phase} {.metadata.deletionTimestamp}")" = "Running " ]'
c "  kubectl vornet list shows it and the node path" \
	'kubectl vornet --kubeconfig "$ada" list web >"$W/list" && grep -q "^main  */hot/pvdir  *$N/pv  *rw  *-\$" "$W/list" && grep -q "^main  */hot/claim  *pvc:data  *rw  *vornet-holder-" "$W/list" || { cat "$W/list"; false; }'
kt "umount the node path" 0 '' umount web /hot/pvdir
kt "umount the claim again" 0 '' umount web /hot/claim
c "  now the holder goes" 'cluster_wait 30 sh -c "kubectl get $holder -o jsonpath={.metadata.deletionTimestamp} 2>&1 | grep -q -e 20 -e NotFound"'
kt "pvc: again, for what follows" 0 '' mount web pvc:data /hot/claim
c "  kubectl vornet list" 'kubectl vornet --kubeconfig "$ada" list web >"$W/list" &&
	[ "$(sed -n 1p "$W/list" | tr -s " ")" = "CONTAINER TARGET SOURCE MODE HOLDER" ] &&
	grep -q "^main  *\/hot\/claim  *pvc:data  *rw  *vornet-holder-" "$W/list" &&
	grep -q "^main  *\/hot\/ro\/dir  *$N\/src  *ro  *-\$" "$W/list" || { cat "$W/list"; false; }'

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
apiVersion: v1
kind: PersistentVolumeClaim
metadata: {name: blocky}
spec:
  accessModes: [ReadWriteOnce]
  volumeMode: Block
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
a block claim, at once	vornet: claim blocky is a block volume: vornet mounts filesystems only	mount web pvc:blocky /hot/x
a pod in a sandbox	vornet: pod boxed runs in a sandbox (runtime class sandboxed, handler kata): vornet cannot reach into it	mount boxed $N/src /hot/x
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

kt "under a runtime class whose handler is runc" 0 '' mount plain "$N/src" /hot/plain
c "  seen inside" '[ "$(x plain -- cat /hot/plain/hello)" = hello ]'

echo "# an ephemeral container"
kubectl debug web -c debugger --image="$KUBE_BUSYBOX_IMAGE" -- sleep 86399 >"$W/debug.log" 2>&1 ||
	bad "kubectl debug: $(cat "$W/debug.log")"
cluster_wait 60 sh -c '[ -n "$(kubectl get pod web -o jsonpath="{.status.ephemeralContainerStatuses[0].state.running.startedAt}")" ]' ||
	bad "the ephemeral container did not start"
kt "-c an ephemeral container" 0 '' mount web -c debugger "$N/src" /hot/dbg ro
c "  seen there, not in the app container" '[ "$(x web -c debugger -- cat /hot/dbg/hello)" = hello ] && ! x web -c main -- cat /hot/dbg/hello'
kt "  umount" 0 '' umount web -c debugger /hot/dbg

echo "# least privilege"
can() { kubectl --kubeconfig "$ada" auth can-i "$@" 2>/dev/null; }
c "a member may exec into the node component, by create and by get" \
	'[ "$(can create pods --subresource=exec -n vornet-system)" = yes ] && [ "$(can get pods --subresource=exec -n vornet-system)" = yes ]'
c "  but into no pod elsewhere" \
	'[ "$(can create pods --subresource=exec -n default)" = no ] && [ "$(can get pods --subresource=exec -n kube-system)" = no ]'
c "  nor read volumes, nor create pods cluster-wide" \
	'[ "$(can get persistentvolumes)" = no ] && [ "$(can create pods -n kube-system)" = no ] && [ "$(can create pods -n vornet-system)" = no ]'
printf 'apiVersion: v1\nkind: Pod\nmetadata: {name: mine, namespace: kube-system}\nspec:\n  containers: [{name: c, image: %s}]\n' "$KUBE_BUSYBOX_IMAGE" >"$W/mine.yaml"
c "  a member's own pod in a namespace not granted is refused" \
	'! kubectl --kubeconfig "$ada" create -f "$W/mine.yaml" >"$W/mine.log" 2>&1 && grep -q forbidden "$W/mine.log"'
c "  so is exec into a pod outside vornet-system" \
	'! kubectl --kubeconfig "$ada" exec web -- true >"$W/mine.log" 2>&1 && grep -q forbidden "$W/mine.log"'
kubectl create namespace other >/dev/null
kubectl apply -n other -f - >/dev/null 2>&1 <<EOF
$(pod web '' main)
---
$(cluster_local_volume vornet-pv-other data "$N/pv" | sed 's/namespace: default/namespace: other/')
EOF
kubectl wait -n other --for=condition=Ready pod/web --timeout=60s >/dev/null 2>&1
cluster_wait 30 sh -c '[ "$(kubectl get pvc -n other data -o jsonpath={.status.phase})" = Bound ]' || bad "claim other/data not bound"
kt "a node path into a namespace without the holder grant" 0 '' mount -n other web "$N/src" /hot/x
kt "  a claim there is refused" 1 'vornet: creating the holder pod: pods is forbidden: *' mount -n other web pvc:data /hot/c
kt "  umount there" 0 '' umount -n other web /hot/x

kt "a non-admin user is refused" 1 'vornet: pod web: pods "web" is forbidden: User "bob" cannot get resource "pods"*' \
	--kubeconfig "$bob" mount web "$N/src" /hot/x
c "  and cannot exec into the node component" \
	'[ "$(kubectl --kubeconfig "$bob" auth can-i create pods --subresource=exec -n vornet-system)" = no ]'

echo "# the second node"
# Pods that the scheduler places there. The kubelet's pods directory is
# each node's own: a pod's UID in it shows which node's view vornet used.
on2() {
	printf 'apiVersion: %s\nkind: %s\nmetadata: {name: %s}\nspec:\n' "$1" "$2" "$3"
	if [ "$2" = Deployment ]; then
		printf '  replicas: 1\n  selector: {matchLabels: {app: %s}}\n  template:\n    metadata: {labels: {app: %s}}\n    spec:\n' "$3" "$3"
		i='    '
	else
		i=''
	fi
	printf '%s  nodeSelector: {kubernetes.io/hostname: %s}\n%s  terminationGracePeriodSeconds: 1\n' "$i" "$KUBE_NODE2" "$i"
	printf '%s  containers:\n%s  - {name: main, image: %s, imagePullPolicy: Never, command: [sleep, "86399"]}\n' "$i" "$i" "$KUBE_BUSYBOX_IMAGE"
}
mkdir -p "$N/pv-wait" "$N/pv-moved"
chmod 777 "$N/pv-wait" "$N/pv-moved"
kubectl apply -f - >"$W/apply.log" 2>&1 <<EOF || bad "second node fixtures: $(cat "$W/apply.log")"
$(on2 v1 Pod far)
---
$(on2 apps/v1 Deployment mover)
---
apiVersion: storage.k8s.io/v1
kind: StorageClass
metadata: {name: vornet-wait}
provisioner: kubernetes.io/no-provisioner
volumeBindingMode: WaitForFirstConsumer
---
apiVersion: v1
kind: PersistentVolume
metadata: {name: vornet-pv-wait}
spec:
  capacity: {storage: 1Mi}
  accessModes: [ReadWriteOnce]
  storageClassName: vornet-wait
  local: {path: $N/pv-wait}
  nodeAffinity:
    required:
      nodeSelectorTerms:
      - matchExpressions: [{key: kubernetes.io/hostname, operator: In, values: [$KUBE_NODE2]}]
---
apiVersion: v1
kind: PersistentVolumeClaim
metadata: {name: waiting}
spec:
  accessModes: [ReadWriteOnce]
  storageClassName: vornet-wait
  resources: {requests: {storage: 1Mi}}
---
$(cluster_local_volume vornet-pv-moved moved "$N/pv-moved" "$KUBE_NODE2")
EOF
kubectl wait --for=condition=Ready pod/far --timeout=90s >/dev/null 2>&1 || bad "pod far: $(kubectl get pod far -o wide 2>&1 | tail -n 1)"
kubectl wait --for=condition=Available deploy/mover --timeout=90s >/dev/null 2>&1 || bad "deployment mover not available"
c "the scheduler put both on the second node" \
	'[ "$(kubectl get pods -l app=mover -o jsonpath="{.items[0].spec.nodeName}") $(kubectl get pod far -o jsonpath="{.spec.nodeName}")" = "$KUBE_NODE2 $KUBE_NODE2" ]'
far_uid=$(kubectl get pod far -o jsonpath='{.metadata.uid}')
kt "a node path into a pod on the second node" 0 '' mount far "/var/lib/kubelet/pods/$far_uid/etc-hosts" /hot/hosts ro
c "  it is that node's file, which the first has not" \
	'x far -- grep -q far /hot/hosts && ! cluster_run test -e "/var/lib/kubelet/pods/$far_uid"'
c "  the node component there did it" \
	'kubectl vornet --kubeconfig "$ada" list far | grep -q "^main  */hot/hosts  */var/lib/kubelet/pods/$far_uid/etc-hosts  *ro"'
c "a claim that waits for its first consumer is Pending" '[ "$(kubectl get pvc waiting -o jsonpath={.status.phase})" = Pending ]'
kt "pvc: it, into the pod on the second node" 0 '' mount far pvc:waiting /hot/wait
c "  the scheduler put the holder on the pod's node, and the claim is bound there" \
	'[ "$(kubectl get pods -l vornet-pod=$far_uid -o jsonpath="{.items[0].spec.nodeName} {.items[0].spec.nodeName}")" = "$KUBE_NODE2 $KUBE_NODE2" ] &&
	[ "$(kubectl get pvc waiting -o jsonpath={.status.phase})" = Bound ]'
c "  what the pod writes lands in the volume" 'x far -- sh -c "echo waited >/hot/wait/f" && [ "$(cat "$N/pv-wait/f")" = waited ]'
kt "umount it" 0 '' umount far /hot/wait
kt "umount the node path" 0 '' umount far /hot/hosts
kubectl delete pod far --grace-period=0 --force >/dev/null 2>&1

echo "# a drain of the second node"
mover=$(kubectl get pods -l app=mover -o jsonpath='{.items[0].metadata.name}')
kt "pvc: into a pod of a Deployment on the second node" 0 '' mount "$mover" pvc:moved /hot/moved
moved=$(kubectl get pods -l "vornet-pod=$(kubectl get pod "$mover" -o jsonpath='{.metadata.uid}')" -o name)
c "  its holder is there too" '[ "$(kubectl get "$moved" -o jsonpath={.spec.nodeName})" = "$KUBE_NODE2" ]'
kubectl drain "$KUBE_NODE2" --ignore-daemonsets --timeout=150s >"$W/drain.log" 2>&1 &
drain=$!
kt "the first node serves during the drain" 0 '' mount web "$N/src" /hot/during ro
kt "  and umount" 0 '' umount web /hot/during
wait "$drain"
rc=$?
if [ "$rc" = 0 ]; then ok "the drain completes"; else bad "the drain completes: $(tr '\n' ' ' <"$W/drain.log")"; fi
c "  with no complaint about the holder" '! grep -q -e "declare no controller" -e "not managed by" "$W/drain.log"'
c "  the holder was evicted only after the pod: refused while it ran" 'grep -q "disruption budget" "$W/drain.log"'
c "  the pod and its holder are gone from the node" \
	'cluster_wait 60 sh -c "! kubectl get pods -o wide --no-headers 2>/dev/null | grep -v Terminating | grep -q \" $KUBE_NODE2 \""'
kubectl uncordon "$KUBE_NODE2" >/dev/null 2>&1
kubectl delete deploy mover --wait=false >/dev/null 2>&1

echo "# the pod that ends while a claim is in it"
kt "pvc: into the pod that ends" 0 '' mount ending pvc:data /hot/claim
hold=$(holders)
x ending -- kill 1
c "  the pod ends" 'cluster_wait 30 sh -c "[ \"\$(kubectl get pod ending -o jsonpath={.status.phase})\" = Succeeded ]"'
c "  its holder ends too, and so releases the claim" 'cluster_wait 30 sh -c "[ \"\$(kubectl get $hold -o jsonpath={.status.phase})\" = Succeeded ]"'
huid=$(kubectl get "$hold" -o jsonpath='{.metadata.uid}' 2>/dev/null)
c "  nothing of it stays mounted on the node" 'cluster_wait 30 no_node_mounts "$huid"'
kubectl delete pod ending --wait=true >/dev/null 2>&1
c "  and goes with the pod" 'cluster_wait 60 no_holders'

echo "# completion"
# kubectl_complete-vornet's queries against a real API server, as ada for
# what her role lets her list, and as the cluster's admin for namespaces.
comp() { kubectl_complete-vornet "$@" 2>&1 | tr '\n' ' '; }
c "the namespace's pods, with --kubeconfig" '[ "$(comp --kubeconfig "$ada" mount d)" = "duo :4 " ]'
c "the containers of the pod named"       '[ "$(comp --kubeconfig="$ada" umount -n default duo -c "")" = "left right :4 " ]'
c "the claims for SOURCE"                 '[ "$(comp --kubeconfig "$ada" mount web pvc:b)" = "pvc:blocky pvc:broken pvc:busy :4 " ]'
c "the pods of another namespace"         '[ "$(comp -n vornet-system list vornet-node)" = "$(kubectl -n vornet-system get pods -o name | sed "s:^pod/::" | tr "\n" " "):4 " ]'
c "namespaces"                            '[ "$(comp --namespace=vornet-s)" = "vornet-system :4 " ]'
c "nothing that ada may not list"         '[ "$(comp --kubeconfig "$ada" -n vornet-s)" = ":4 " ]'

echo "# the pod deleted while a claim is in it"
kt "pvc: into the pod that goes" 0 '' mount gone pvc:data /hot/claim
huid=$(kubectl get "$(holders)" -o jsonpath='{.metadata.uid}' 2>/dev/null)
c "  the holder's volume is mounted on the node" '[ -n "$huid" ] && [ "$(node_mounts "$huid")" -ge 1 ]'
kubectl delete pod gone --wait=true >/dev/null 2>&1
c "  the holder goes with the pod" 'cluster_wait 60 no_holders'
c "  nothing of it stays mounted on the node" 'cluster_wait 30 no_node_mounts "$huid"'
c "  the claim is free for another pod" '[ "$(kubectl get pvc data -o jsonpath={.status.phase})" = Bound ]'

finish
