#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# HotMounts on a real two-node cluster (tests/kube/cluster.sh): the image
# from `make image` pushed to the cluster's registry with make push, deploy/
# applied pinned to its digest, and `kubectl vornet` (the Go plugin) run as
# a namespace user who has the built-in edit role and nothing else. Every
# effect is checked from inside the pods with kubectl exec, or on the node;
# every attack is shown to have no effect. Everything is torn down at the
# end, also on failure.
#
#   tests/kubernetes.sh BUILD        (as root; after make image and make go)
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
host=linux-$(case $(uname -m) in aarch64) echo arm64 ;; *) echo amd64 ;; esac)
plugin=$build/go/$host/kubectl-vornet
[ -s "$archive" ] || { echo "kubernetes: no $archive: make image first" >&2; exit 1; }
[ -x "$plugin" ] || { echo "kubernetes: no $plugin: make go first" >&2; exit 1; }
sh "$top/tools/build-kubernetes.sh" || exit 1

W=$(mktemp -d /tmp/vornet-kube.XXXXXX)
trap 'cluster_down; rm -rf "$W"' EXIT
trap 'exit 1' INT TERM
# kubectl finds the plugin and its completion helper on PATH.
mkdir "$W/bin"
ln -s "$plugin" "$W/bin/kubectl-vornet"
ln -s "$top/kubectl/kubectl_complete-vornet" "$W/bin/kubectl_complete-vornet"
PATH=$W/bin:$PATH

if ! cluster_up "$W/cluster"; then
	bad "cluster_up"
	finish
	exit 1
fi
PATH=$W/bin:$KUBE_BIN:$PATH
# shellcheck source=tests/kube/hotmount.sh
. "$here/kube/hotmount.sh"
if ! hm_deploy "$build"; then
	bad "deploy/ on the cluster"
	finish
	exit 1
fi

N=$W/node
mkdir -p "$N/src" "$N/vol" "$N/ro-only" "$N/pv" "$N/pv-rwop" "$N/pv-ns" "$N/pv-user"
echo hello >"$N/src/hello"
echo filedata >"$N/file"
echo secret >"$N/ro-only/secret"
ln -s /etc "$N/src/escape"
chmod 777 "$N/vol" "$N/pv" "$N/pv-rwop" "$N/pv-ns" "$N/pv-user"

# The namespace user: edit in team and restricted, nothing else; bob has
# nothing at all.
dev=$(cluster_user dev)
bob=$(cluster_user bob)
for ns in team other restricted; do kubectl create namespace "$ns" >/dev/null; done
kubectl label namespace restricted pod-security.kubernetes.io/enforce=restricted pod-security.kubernetes.io/enforce-version=latest >/dev/null
for ns in team restricted; do
	kubectl create rolebinding dev-edit -n "$ns" --clusterrole edit --user dev >/dev/null
done

# kt NAME STATUS STDERR ARGS...: one run of `kubectl vornet` as dev in team.
# STDERR is a pattern for the whole of what it writes there, one line (none
# on success); stdout stays empty.
kt() {
	name=$1 want_rc=$2 want_err=$3
	shift 3
	timeout 120 kubectl vornet --kubeconfig "$dev" -n team --timeout 40s "$@" >"$W/out" 2>"$W/err"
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
x() { kubectl exec -n team "$@" 2>/dev/null; }
k_dev() { kubectl --kubeconfig "$dev" -n team "$@"; }
hotmounts() { kubectl get hotmounts -A --no-headers 2>/dev/null | wc -l; }

# The pods: plain, two containers, a native sidecar, a user-namespaced one,
# one that ends, one whose image is missing, one in a sandbox. Annotations
# named like the fields the old plugin read by recursive descent, which
# must steer nothing.
pod() {
	printf 'apiVersion: v1\nkind: Pod\nmetadata:\n  name: %s\n  namespace: %s\n%bspec:\n  nodeName: %s\n  terminationGracePeriodSeconds: 1\n%b  containers:\n' \
		"$1" "$2" "$3" "$KUBE_NODE" "$4"
	shift 4
	for cn; do
		printf '  - name: %s\n    image: %s\n    imagePullPolicy: Never\n    command: [sh, -c, "trap \\"exit 0\\" TERM; sleep 86399 & wait"]\n' "$cn" "$KUBE_BUSYBOX_IMAGE"
	done
}
steer='  annotations:\n    nodeName: node2\n    runtimeClassName: --server=https://127.0.0.1:1\n    priorityClassName: system-node-critical\n'
{
	printf 'apiVersion: scheduling.k8s.io/v1\nkind: PriorityClass\nmetadata: {name: vornet-test-high}\nvalue: 1000\n---\n'
	printf 'apiVersion: node.k8s.io/v1\nkind: RuntimeClass\nmetadata: {name: sandboxed}\nhandler: kata\n---\n'
	pod web team "$steer" '  priorityClassName: vornet-test-high\n' main
	echo ---
	pod duo team '' '' left right
	echo ---
	pod ending team '' '  restartPolicy: Never\n' main
	echo ---
	pod boxed team '' '  runtimeClassName: sandboxed\n' main
	echo ---
	pod userns team '' '  hostUsers: false\n' main
	echo ---
	pod web other '' '' main
	echo ---
	pod side team '' '  initContainers:\n  - name: sidecar\n    image: '"$KUBE_BUSYBOX_IMAGE"'\n    imagePullPolicy: Never\n    restartPolicy: Always\n    command: [sleep, "86399"]\n' main
	echo ---
	pod far team '' '' main | sed "s/nodeName: $KUBE_NODE\$/nodeName: $KUBE_NODE2/"
	echo ---
	printf 'apiVersion: v1\nkind: Pod\nmetadata: {name: stuck, namespace: team}\nspec:\n  nodeName: %s\n  containers:\n  - {name: main, image: vornet.test/missing:1, imagePullPolicy: Never}\n' "$KUBE_NODE"
	echo ---
	# A restricted pod: what Pod Security admits under enforce: restricted.
	printf 'apiVersion: v1\nkind: Pod\nmetadata: {name: strict, namespace: restricted}\nspec:\n  nodeName: %s\n  terminationGracePeriodSeconds: 1\n' "$KUBE_NODE"
	printf '  securityContext: {runAsNonRoot: true, runAsUser: 1000, seccompProfile: {type: RuntimeDefault}}\n'
	printf '  containers:\n  - name: main\n    image: %s\n    imagePullPolicy: Never\n    command: [sleep, "86399"]\n' "$KUBE_BUSYBOX_IMAGE"
	printf '    securityContext: {allowPrivilegeEscalation: false, capabilities: {drop: [ALL]}}\n'
} >"$W/pods.yaml"
# Local volumes and their claims, each claim in its namespace.
claims() {
	while read -r pv claim dir ns mode; do
		cluster_local_volume "$pv" "$claim" "$N/$dir" "$KUBE_NODE" "$mode" | sed "s/namespace: default/namespace: $ns/" |
			kubectl apply -n "$ns" -f - || return 1
	done
}
claims >"$W/claims.log" 2>&1 <<EOF || bad "claims: $(cat "$W/claims.log")"
vornet-pv data pv team ReadWriteOnce
vornet-pv-ns data pv-ns restricted ReadWriteOnce
vornet-pv-user udata pv-user team ReadWriteOnce
vornet-pv-rwop solo pv-rwop team ReadWriteOncePod
EOF
kubectl apply -f "$W/pods.yaml" >"$W/apply.log" 2>&1 || bad "fixtures: $(cat "$W/apply.log")"
kubectl wait -n team --for=condition=Ready pod/web pod/duo pod/ending pod/userns pod/side pod/far --timeout=120s >"$W/wait.log" 2>&1 ||
	bad "pods Ready: $(cat "$W/wait.log")"
kubectl wait -n restricted --for=condition=Ready pod/strict --timeout=60s >/dev/null 2>&1 || bad "pod strict not Ready"
kubectl wait -n other --for=condition=Ready pod/web --timeout=60s >/dev/null 2>&1 || bad "pod other/web not Ready"
cluster_wait 30 sh -c '[ "$(kubectl get pvc -A --no-headers | grep -c Bound)" = 4 ]' || bad "claims not bound"

echo "# node paths and their policy"
kt "a node path without a policy is refused" 1 "vornet: no NodePathPolicy allows node path $N/src in namespace team" \
	mount web "$N/src" /hot/src ro
c "  and the HotMount is gone" '[ "$(hotmounts)" = 0 ]'
c "the namespace user cannot write a policy" \
	'[ "$(kubectl --kubeconfig "$dev" auth can-i create nodepathpolicies.vornet.dev 2>/dev/null)" = no ]'
kubectl apply -f - >"$W/apply.log" 2>&1 <<EOF || bad "policies: $(cat "$W/apply.log")"
apiVersion: vornet.dev/v1alpha1
kind: NodePathPolicy
metadata: {name: test-node}
spec: {namespaces: [team, restricted], pathPrefixes: ["$N/src", "$N/vol", "$N/file", "$N/pv"]}
---
apiVersion: vornet.dev/v1alpha1
kind: NodePathPolicy
metadata: {name: test-ro}
spec: {namespaces: [team], pathPrefixes: ["$N/ro-only"], readOnly: true}
EOF
kt "with a policy, a directory ro at a new nested TARGET" 0 '' mount web "$N/src" /hot/ro/dir ro
c "  seen inside" '[ "$(x web -- cat /hot/ro/dir/hello)" = hello ]'
c "  writes refused" '! x web -- sh -c "echo x >/hot/ro/dir/x"'
c "  on the pod's own node, whatever its annotations say" \
	'[ "$(kubectl get hotmount -n team -o jsonpath="{.items[0].status.node}")" = "$KUBE_NODE" ]'
kt "a directory rw" 0 '' mount web "$N/vol" /hot/rw
c "  what the pod writes lands on the node" 'x web -- sh -c "echo from-pod >/hot/rw/f" && [ "$(cat "$N/vol/f")" = from-pod ]'
kt "a file" 0 '' mount web "$N/file" /hot/file
c "  seen inside" '[ "$(x web -- cat /hot/file)" = filedata ]'
kt "a read-only policy refuses rw" 1 "vornet: node path $N/ro-only is allowed in namespace team read-only only (NodePathPolicy test-ro): add ro" \
	mount web "$N/ro-only" /hot/sec
kt "  and allows ro" 0 '' mount web "$N/ro-only" /hot/sec ro
kt "a link on the way is refused, though under a prefix" 1 "vornet: node path $N/src/escape/passwd has a symbolic link on the way: refused" \
	mount web "$N/src/escape/passwd" /hot/passwd ro
kt "the same TARGET again is refused" 1 "vornet: /hot/rw in container main of pod web is hot-added already (hotmount web-*): umount it first" \
	mount web "$N/src" /hot/rw
kt "-c, into one container of two" 0 '' mount duo -c right "$N/src" /hot/dir ro
c "  seen there, not in the other" '[ "$(x duo -c right -- cat /hot/dir/hello)" = hello ] && ! x duo -c left -- cat /hot/dir/hello'
kt "a native sidecar with -c" 0 '' mount side -c sidecar "$N/src" /hot/side ro
c "  seen in the sidecar, not in main" '[ "$(x side -c sidecar -- cat /hot/side/hello)" = hello ] && ! x side -c main -- cat /hot/side/hello'

echo "# pod metadata steers nothing"
kubectl annotate -n team pod duo "kubectl.kubernetes.io/default-container=left
right" >/dev/null
kt "a newline in the default-container annotation names no container" 1 \
	"vornet: pod duo has several containers, name one with -c: left, right" mount duo "$N/src" /hot/x
kubectl annotate -n team --overwrite pod duo kubectl.kubernetes.io/default-container=left >/dev/null
kt "the default container, named exactly" 0 '' mount duo "$N/src" /hot/dflt ro
c "  seen there, not in the other" '[ "$(x duo -c left -- cat /hot/dflt/hello)" = hello ] && ! x duo -c right -- cat /hot/dflt/hello'
kt "  umount without -c" 0 '' umount duo /hot/dflt
printf 'apiVersion: vornet.dev/v1alpha1\nkind: HotMount\nmetadata: {name: dflt}\nspec: {pod: duo, source: {nodePath: "%s"}, target: /hot/apply, readOnly: true}\n' "$N/src" |
	k_dev apply -f - >/dev/null 2>&1 || bad "kubectl apply of a HotMount without a container"
c "a HotMount without a container, by kubectl apply: in the default container" \
	'cluster_wait 30 sh -c "[ \"\$(kubectl get hotmount -n team dflt -o jsonpath={.status.container}/{.status.conditions[0].reason})\" = left/Mounted ]"'
# The namespace user names another default container: the HotMount stays
# where it was mounted, rather than mount there too and forget the first.
k_dev annotate pod duo --overwrite kubectl.kubernetes.io/default-container=right >/dev/null
sleep 5
c "  the annotation changed, it stays in left, and only there" \
	'[ "$(kubectl get hotmount -n team dflt -o jsonpath={.status.container})" = left ] && [ "$(x duo -c left -- cat /hot/apply/hello)" = hello ] &&
	! x duo -c right -- grep -q " /hot/apply " /proc/self/mountinfo'
k_dev delete hotmount dflt --wait=true --timeout=60s >/dev/null 2>&1
c "  deleted, it is gone from left" '! x duo -c left -- grep -q " /hot/apply " /proc/self/mountinfo'
kubectl annotate -n team pod duo kubectl.kubernetes.io/default-container- >/dev/null
# A link in the container whose target holds a newline: the mount lands
# there, list prints it as data, and umount finds it by identity.
x web -- sh -c 'mkdir -p "/hot/a
b" && ln -s "/hot/a
b" /hot/nl'
kt "a TARGET the container links to a name with a newline" 0 '' mount web "$N/src" /hot/nl/in ro
c "  mounted there" 'x web -- cat "/hot/a
b/in/hello" | grep -q hello'
c "  list shows one line for it, as given" 'kubectl vornet --kubeconfig "$dev" -n team list web >"$W/list" && [ "$(grep -c "/hot/nl/in" "$W/list")" = 1 ] && [ "$(wc -l <"$W/list")" = 6 ]'
kt "  and umount takes it out" 0 '' umount web /hot/nl/in
c "  gone inside" '! x web -- grep -q "/hot/a" /proc/self/mountinfo'

echo "# a claim"
kt "pvc: a local PersistentVolume" 0 '' mount web pvc:data /hot/claim
holder=pod/$(kubectl get hotmount -n team -o jsonpath='{.items[?(@.spec.target=="/hot/claim")].status.holder}')
c "  one holder, controlled by the HotMount, on the pod's node, at the pod's priority (not an annotation's), restarted always" \
	'[ "$(kubectl get -n team "$holder" -o jsonpath="{.metadata.ownerReferences[0].kind} {.metadata.ownerReferences[0].controller} {.spec.nodeName} {.spec.priorityClassName} {.spec.restartPolicy}")" = "HotMount true $KUBE_NODE vornet-test-high Always" ]'
c "  what the pod writes lands in the volume" 'x web -- sh -c "echo claimed >/hot/claim/f" && [ "$(cat "$N/pv/f")" = claimed ]'
evict() {
	printf '{"apiVersion": "policy/v1", "kind": "Eviction", "metadata": {"name": "%s", "namespace": "team"}}' "${1#pod/}" |
		kubectl create --raw "/api/v1/namespaces/team/pods/${1#pod/}/eviction" -f - 2>&1
}
c "  its eviction is refused while it runs" 'evict "$holder" | grep -q "disruption budget"'
c "  the namespace user cannot delete it" \
	'! k_dev delete "$holder" --wait=false >"$W/o" 2>&1 && grep -q "only vornet.s node component may delete a holder pod" "$W/o"'
c "  nor relabel it" '! k_dev label "$holder" vornet.dev/holder=other --overwrite >"$W/o" 2>&1 && grep -q "only vornet.s node component may update" "$W/o"'
c "  nor delete its disruption budget" '! k_dev delete pdb "${holder#pod/}" >"$W/o" 2>&1 && grep -q "only vornet.s node component may delete" "$W/o"'
c "  nor make a pod that passes for a holder" \
	'! printf "apiVersion: v1\nkind: Pod\nmetadata: {name: fake, labels: {vornet.dev/holder: fake}}\nspec: {containers: [{name: c, image: x}]}\n" | k_dev create -f - >"$W/o" 2>&1 && grep -q "only vornet.s node component may create" "$W/o"'
c "  nor can the cluster admin, other than through a HotMount" '! kubectl delete -n team "$holder" --wait=false >/dev/null 2>&1'
c "  the holder is still there" '[ "$(kubectl get -n team "$holder" -o jsonpath="{.metadata.deletionTimestamp}")" = "" ]'
# The namespace user may exec into the holder, which is in their namespace,
# and signal its process, as its own user: it ignores them all, and the
# kubelet keeps the volume mounted.
huid=$(kubectl get -n team "$holder" -o jsonpath='{.metadata.uid}')
for sig in TERM INT HUP QUIT USR1 KILL; do k_dev exec "$holder" -- kill -s "$sig" 1 >/dev/null 2>&1; done
sleep 3
c "  the namespace user's signals from inside it end nothing: it runs, never restarted, its volume mounted" \
	'[ "$(kubectl get -n team "$holder" -o jsonpath="{.status.phase} {.status.containerStatuses[0].restartCount} {.status.containerStatuses[0].ready}")" = "Running 0 true" ] &&
	cluster_run grep -q "/pods/$huid/volumes/" /proc/self/mountinfo && x web -- sh -c "echo held >/hot/claim/held" && [ "$(cat "$N/pv/held")" = held ]'
# A look-alike holder: labelled and annotated as the old plugin's holders
# were, with an annotation that became kubectl arguments.
printf 'apiVersion: v1\nkind: Pod\nmetadata:\n  name: lookalike\n  labels: {app.kubernetes.io/name: vornet-holder}\n  annotations: {vornet/target: "--server=https://127.0.0.1:1 --namespace=kube-system"}\nspec:\n  nodeName: %s\n  terminationGracePeriodSeconds: 1\n  containers: [{name: c, image: %s, imagePullPolicy: Never, command: [sleep, "86399"]}]\n' \
	"$KUBE_NODE" "$KUBE_BUSYBOX_IMAGE" | k_dev apply -f - >/dev/null 2>&1 || bad "look-alike pod"
kt "pvc: the claim again at another TARGET" 0 '' mount web pvc:data /hot/claim2
kt "umount it, with a look-alike holder about" 0 '' umount web /hot/claim2
c "  the look-alike is untouched" '[ "$(k_dev get pod lookalike -o jsonpath="{.metadata.deletionTimestamp}")" = "" ]'
hm_claim=$(kubectl get hotmount -n team -o jsonpath='{.items[?(@.spec.target=="/hot/claim")].metadata.name}')
c "a foreground deletion, which would take the holder before the mount, is refused" \
	'! k_dev delete hotmount "$hm_claim" --cascade=foreground --wait=false >"$W/o" 2>&1 && grep -q "not deleted in the foreground" "$W/o" &&
	[ "$(kubectl get -n team "$holder" -o jsonpath="{.metadata.deletionTimestamp}")" = "" ]'
kt "pvc: a ReadWriteOncePod claim for the pod" 0 '' mount web pvc:solo /hot/solo
kt "pvc: that claim in use, into another pod" 1 "vornet: claim solo is ReadWriteOncePod and in use by pod vornet-holder-* on node $KUBE_NODE" \
	mount duo -c left pvc:solo /hot/solo
kt "umount the ReadWriteOncePod claim" 0 '' umount web /hot/solo
kt "a pod in another namespace cannot be reached" 1 'vornet: pod web: pods "web" is forbidden: User "dev" cannot get resource "pods" in API group "" in the namespace "other"' \
	-n other mount web pvc:data /hot/x
kt "no claim of another namespace: a claim is the pod's namespace's" 1 "vornet: no claim nosuch in namespace team" mount web pvc:nosuch /hot/x

echo "# deletion paths: a holder never goes before its mount, nor stays after"
# fin_refused FINALIZER: a HotMount made with it is refused.
fin_refused() {
	printf 'apiVersion: vornet.dev/v1alpha1\nkind: HotMount\nmetadata: {name: fin, finalizers: [%s]}\nspec: {pod: web, container: main, source: {claim: data}, target: /hot/fin}\n' "$1" |
		k_dev create -f - 2>&1 | grep -q "does not carry the finalizers foregroundDeletion or orphan"
}
c "a HotMount may not be made with the garbage collector's finalizers, which got around the foreground refusal" \
	'fin_refused foregroundDeletion && fin_refused orphan && ! k_dev get hotmount fin >/dev/null 2>&1'
# A pod that outlives a SIGTERM by 30 s, the claim mounted in it and kept
# busy (a process's working directory in it), so that the node component
# cannot unmount it yet and the order shows.
pod lasting team '' '' main | sed 's/terminationGracePeriodSeconds: 1$/terminationGracePeriodSeconds: 30/; s/trap \\"exit 0\\" TERM; //' |
	kubectl apply -f - >/dev/null 2>&1
kubectl wait -n team --for=condition=Ready pod/lasting --timeout=60s >/dev/null 2>&1 || bad "pod lasting not Ready"
busy=
trap 'cluster_down; rm -rf "$W"; [ -z "$busy" ] || kill $busy 2>/dev/null' EXIT
# busy_claim TARGET: the claim mounted there in pod lasting, busy; sets
# lhm and lholder.
busy_claim() {
	kt "pvc: into pod lasting at $1, kept busy" 0 '' mount lasting pvc:data "$1"
	lhm=$(kubectl get hotmount -n team -o jsonpath="{.items[?(@.spec.target==\"$1\")].metadata.name}")
	lholder=$(kubectl get hotmount -n team "$lhm" -o jsonpath='{.status.holder}')
	k_dev exec lasting -- sh -c "cd $1 && exec tail -f /dev/null" >/dev/null 2>&1 &
	busy="$busy $!"
	sleep 2
}
holder_state() { kubectl get pod -n team "$1" -o jsonpath='{.status.phase} {.metadata.ownerReferences}{.metadata.deletionTimestamp}' 2>/dev/null || echo gone; }
busy_claim /hot/orphan
k_dev delete hotmount "$lhm" --cascade=orphan --wait=false >/dev/null
sleep 5
c "deleted with --cascade=orphan while busy: the unmount fails, the holder stays, orphaned" \
	'[ "$(kubectl get hotmount -n team "$lhm" -o jsonpath={.status.conditions[0].reason})" = UnmountFailed ] && [ "$(holder_state "$lholder")" = "Running " ]'
x lasting -- killall tail
c "  no longer busy: the mount comes out, and the HotMount and the holder go" \
	'cluster_wait 120 sh -c "! kubectl get hotmount -n team $lhm >/dev/null 2>&1" && ! x lasting -- grep -q " /hot/orphan " /proc/self/mountinfo &&
	cluster_wait 30 sh -c "! kubectl get pod -n team $lholder >/dev/null 2>&1"'
# A holder whose HotMount went without the node component: a cluster admin
# strips the finalizer of one that cannot be unmounted (busy). The garbage
# collector may no longer delete the holder; the node component does.
busy_claim /hot/strip
k_dev delete hotmount "$lhm" --wait=false >/dev/null
cluster_wait 30 sh -c '[ "$(kubectl get hotmount -n team "$1" -o jsonpath={.status.conditions[0].reason})" = UnmountFailed ]' sh "$lhm" ||
	bad "the busy /hot/strip was unmounted"
kubectl patch hotmount -n team "$lhm" --type=json -p '[{"op": "remove", "path": "/metadata/finalizers"}]' >/dev/null 2>&1
c "a holder whose HotMount was let go without the node component goes too" \
	'cluster_wait 30 sh -c "! kubectl get hotmount -n team $lhm >/dev/null 2>&1 && ! kubectl get pod -n team $lholder >/dev/null 2>&1"'
x lasting -- killall tail
busy_claim /hot/fg
k_dev delete pod lasting --cascade=foreground --wait=false >/dev/null
sleep 8
c "the pod deleted in the foreground, its container still there: the holder stays under the mount" \
	'[ "$(kubectl get hotmount -n team "$lhm" -o jsonpath={.status.conditions[0].reason})" = UnmountFailed ] &&
	holder_state "$lholder" | grep -q "^Running \[.*HotMount" && ! holder_state "$lholder" | grep -q "Z\$" &&
	x lasting -- sh -c "echo fg >/hot/fg/fg" && [ "$(cat "$N/pv/fg")" = fg ]'
k_dev delete pod lasting --grace-period=0 --force >/dev/null 2>&1
c "  the container killed: the HotMount, the holder and the pod go" \
	'cluster_wait 120 sh -c "! kubectl get hotmount -n team $lhm >/dev/null 2>&1 && ! kubectl get pod -n team $lholder lasting >/dev/null 2>&1"'

echo "# the second node"
# A claim of a class that waits for its first consumer, with its volume on
# the second node only: the holder, placed there by the scheduler, binds it.
mkdir -p "$N/pv-far" && echo far >"$N/pv-far/where" && chmod 777 "$N/pv-far"
cluster_waiting_volume vornet-pv-far later "$N/pv-far" "$KUBE_NODE2" ReadWriteOnce team |
	kubectl apply -f - >"$W/apply.log" 2>&1 || bad "the second node's volume: $(cat "$W/apply.log")"
kt "pvc: a claim waiting for its first consumer, into a pod on the second node" 0 '' mount far pvc:later /hot/later
c "  mounted by the second node's component, the claim bound there by the holder" \
	'[ "$(kubectl get hotmount -n team -o jsonpath="{.items[?(@.spec.pod==\"far\")].status.node}") $(kubectl get pvc -n team later -o jsonpath="{.status.phase}")" = "$KUBE_NODE2 Bound" ] &&
	[ "$(x far -- cat /hot/later/where)" = far ]'
kt "  umount" 0 '' umount far /hot/later

echo "# the list"
c "kubectl vornet list" 'kubectl vornet --kubeconfig "$dev" -n team list web >"$W/list" &&
	[ "$(sed -n 1p "$W/list" | tr -s " ")" = "CONTAINER TARGET SOURCE MODE HOLDER" ] &&
	grep -q "^main  *\/hot\/claim  *pvc:data  *rw  *vornet-holder-" "$W/list" &&
	grep -q "^main  *\/hot\/ro\/dir  *$N\/src  *ro  *-\$" "$W/list" || { cat "$W/list"; false; }'
c "kubectl get hotmounts is the same list" '[ "$(k_dev get hotmounts --no-headers | grep -c " web ")" = 5 ]'
c "kubectl describe hotmount tells what happened" \
	'k_dev describe hotmount "$(k_dev get hotmount -o name | head -n 1 | cut -d/ -f2)" | grep -q "Normal  *Mounted .*vornet mounted"'
c "an Event on the pod" 'k_dev get events --field-selector involvedObject.name=web,reason=Mounted -o jsonpath="{.items[*].note}{.items[*].message}" | grep -q "vornet mounted claim data at /hot/claim in container main"'

echo "# a container restart"
cid=$(kubectl get pod -n team web -o jsonpath='{.status.containerStatuses[0].containerID}')
cluster_ctr task kill -s SIGKILL "${cid#containerd://}" >/dev/null 2>&1 || bad "killing the container"
c "the container restarts" 'cluster_wait 60 sh -c "[ \"\$(kubectl get pod -n team web -o jsonpath={.status.containerStatuses[0].restartCount})\" = 1 ] && [ -n \"\$(kubectl get pod -n team web -o jsonpath={.status.containerStatuses[0].state.running.startedAt})\" ]"'
c "  and gets its mounts back: the node path and the claim" 'cluster_wait 20 sh -c "kubectl exec -n team web -- cat /hot/ro/dir/hello /hot/claim/f 2>/dev/null | tr \"\\n\" \" \" | grep -q \"^hello claimed \$\""'
c "  with a Remounted Event" 'cluster_wait 10 sh -c "kubectl get events -n team --field-selector reason=Remounted -o name | grep -q ."'

echo "# a mount whose parent the container renamed"
kt "a node path at /hot/app/secret" 0 '' mount web "$N/src" /hot/app/secret ro
x web -- sh -c 'mv /hot/app /hot/app.keep && mkdir /hot/app' || bad "rename in the container"
kt "umount at the old name" 0 '' umount web /hot/app/secret
c "  the mount is gone where the container moved it" '! x web -- cat /hot/app.keep/secret/hello && ! x web -- grep -q " /hot/app.keep/secret " /proc/self/mountinfo'

echo "# a container whose first process leaves its mount namespace"
# Once the claim is there, the first process starts a writer to it and
# moves itself to a mount namespace of its own (a user namespace of its
# own needs no capability); the writer stays in the one the mount was made
# in. The unmount must take it out there, not find nothing in the first
# process's new namespace and call it gone.
rm -f "$N/pv/go" "$N/pv/tick"
printf 'apiVersion: v1\nkind: Pod\nmetadata: {name: leaver, namespace: team}\nspec:\n  nodeName: %s\n  terminationGracePeriodSeconds: 1\n  containers:\n  - name: main\n    image: %s\n    imagePullPolicy: Never\n    command: [sh, -c, "until [ -e /hot/u/go ]; do sleep 0.2; done; (while sleep 1; do date >>/hot/u/tick; done) & exec unshare -m -U -r sleep 86399"]\n' \
	"$KUBE_NODE" "$KUBE_BUSYBOX_IMAGE" | k_dev apply -f - >/dev/null 2>&1
k_dev wait --for=condition=Ready pod/leaver --timeout=60s >/dev/null 2>&1 || bad "pod leaver not Ready"
kt "pvc: into pod leaver" 0 '' mount leaver pvc:data /hot/u
lcid=$(kubectl get pod -n team leaver -o jsonpath='{.status.containerStatuses[0].containerID}')
lpid=$(cluster_ctr task ls | awk -v id="${lcid#containerd://}" '$1 == id { print $2 }')
lns=$(readlink "/proc/$lpid/ns/mnt")
lholder=$(kubectl get hotmount -n team -o jsonpath='{.items[?(@.spec.pod=="leaver")].status.holder}')
touch "$N/pv/go" && chmod 666 "$N/pv/go"
c "  its first process has left the namespace, the writer writes" \
	'cluster_wait 20 sh -c "[ \"\$(readlink /proc/$lpid/ns/mnt)\" != $lns ] && [ -s $N/pv/tick ]"'
kt "  umount" 0 '' umount leaver /hot/u
a=$(wc -l <"$N/pv/tick")
sleep 3
c "  the writer writes no more: the mount is gone where it was made" '[ "$(wc -l <"$N/pv/tick")" = "$a" ]'
c "  and the holder goes" 'cluster_wait 30 sh -c "! kubectl get pod -n team $lholder >/dev/null 2>&1"'
kubectl delete pod -n team leaver --wait=false >/dev/null 2>&1

echo "# a restricted namespace, through real admission"
kt "a node path into a restricted pod" 0 '' -n restricted mount strict "$N/src" /tmp/hot ro
kt "a claim into a restricted pod: its holder is admitted" 0 '' -n restricted mount strict pvc:data /tmp/claim
c "  seen inside" '[ "$(kubectl exec -n restricted strict -- cat /tmp/hot/hello)" = hello ]'
kt "  umount both" 0 '' -n restricted umount strict /tmp/claim
kt "  and the node path" 0 '' -n restricted umount strict /tmp/hot

echo "# an ephemeral container"
kubectl debug -n team duo -c debugger --image="$KUBE_BUSYBOX_IMAGE" -- sleep 86399 >"$W/debug.log" 2>&1 || bad "kubectl debug: $(cat "$W/debug.log")"
cluster_wait 60 sh -c '[ -n "$(kubectl get pod -n team duo -o jsonpath="{.status.ephemeralContainerStatuses[0].state.running.startedAt}")" ]' ||
	bad "the ephemeral container did not start"
kt "-c an ephemeral container" 0 '' mount duo -c debugger "$N/src" /hot/dbg ro
c "  seen there, not in the app container" '[ "$(x duo -c debugger -- cat /hot/dbg/hello)" = hello ] && ! x duo -c left -- cat /hot/dbg/hello'
kt "  umount" 0 '' umount duo -c debugger /hot/dbg

echo "# a user-namespaced pod (hostUsers: false)"
# The pod's root is an unprivileged host user: node files owned by host
# root show as 65534 (nobody), and it may write only where that user may.
# Nothing is idmapped: what it writes belongs to its own host IDs.
chmod 755 "$N/pv-user"
kt "a node path ro" 0 '' mount userns "$N/src" /hot/src ro
c "  readable; the owner, host root, shows as nobody" '[ "$(x userns -- cat /hot/src/hello)" = hello ] && [ "$(x userns -- stat -c %u:%g /hot/src/hello)" = 65534:65534 ]'
c "  not writable, not even by the pod's root" '! x userns -- sh -c "echo x >/hot/src/x"'
kt "a node path rw, a directory anyone may write" 0 '' mount userns "$N/vol" /hot/vol
c "  the pod's root writes, as its own host user" 'x userns -- sh -c "echo u >/hot/vol/u" && [ "$(stat -c %u "$N/vol/u")" -ge 65536 ]'
c "  and cannot chown what host root owns" '! x userns -- chown 0 /hot/vol/f'
kt "a claim rw whose directory only host root may write" 0 '' mount userns pvc:udata /hot/claim
c "  readable, and writes refused: Permission denied" 'x userns -- ls /hot/claim >/dev/null && kubectl exec -n team userns -- sh -c "echo x >/hot/claim/x" 2>&1 | grep -q "Permission denied"'
kt "  umount" 0 '' umount userns /hot/claim
chmod 777 "$N/pv-user"
kt "the claim ro, its directory open to all" 0 '' mount userns pvc:udata /hot/claim ro
c "  still not writable: ro" 'x userns -- ls /hot/claim >/dev/null && ! x userns -- sh -c "echo x >/hot/claim/x"'
for t in /hot/claim /hot/src /hot/vol; do kt "umount $t" 0 '' umount userns "$t"; done

echo "# errors, one line each, nothing left behind"
tab=$(printf '\t')
while IFS=$tab read -r name err args; do
	# shellcheck disable=SC2086 # ARGS are words
	kt "$name" 1 "$err" $args
done <<EOF
no such pod	vornet: no pod nosuch in namespace team	mount nosuch $N/src /hot/x
no such pod, umount	vornet: no pod nosuch in namespace team	umount -n team nosuch /hot/x
pod not running	vornet: pod stuck in namespace team is not running (phase Pending)	mount stuck $N/src /hot/x
no -c with two containers	vornet: pod duo has several containers, name one with -c: left, right	mount duo $N/src /hot/x
no such container	vornet: pod duo has no container middle; it has: left, right, debugger	mount duo -c middle $N/src /hot/x
a pod in a sandbox	vornet: pod boxed runs in a sandbox (runtime class sandboxed, handler kata): vornet cannot reach into it	mount boxed $N/src /hot/x
vornet's own message	vornet: move_mount: *	mount web $N/src /bin/busybox
EOF
csi=$(printf '\302\233')
kt "a TARGET with C1 controls (CSI) is refused" 1 'vornet: creating hotmount *target must not hold control characters*' \
	mount web "$N/src" "/hot/x${csi}2K" ro
# ctl_refused CHARACTER: a HotMount whose node path holds it, as a JSON
# escape, is refused.
ctl_refused() {
	printf '{"apiVersion": "vornet.dev/v1alpha1", "kind": "HotMount", "metadata": {"name": "ctl"}, "spec": {"pod": "web", "source": {"nodePath": "%s/x%s"}, "target": "/hot/ctl"}}' "$N/src" "$1" |
		k_dev create -f - 2>&1 | grep -q "nodePath must not hold control characters"
}
c "  so is a node path with one, or with DEL, made by kubectl" 'ctl_refused "\\u009b" && ctl_refused "\\u007f"'
c "  no HotMount of a failure is left" '! k_dev get hotmounts -o jsonpath="{.items[*].status.conditions[0].reason}" | grep -q -v -w Mounted'
printf 'apiVersion: vornet.dev/v1alpha1\nkind: HotMount\nmetadata: {name: nopod}\nspec: {pod: nosuch, source: {claim: data}, target: /x}\n' |
	k_dev apply -f - >/dev/null 2>&1
c "kubectl apply of a HotMount for no pod: the leader says so" \
	'cluster_wait 20 sh -c "kubectl get hotmount -n team nopod -o jsonpath={.status.conditions[0].message} | grep -qx \"no pod nosuch in namespace team\""'
k_dev delete hotmount nopod >/dev/null 2>&1
# A HotMount mounted by a node that has since been removed from the
# cluster: nobody is left there to take the mount out, and the leader
# lets it go rather than keep it, and its namespace, for ever.
if ! { printf 'apiVersion: vornet.dev/v1alpha1\nkind: HotMount\nmetadata: {name: orphan, finalizers: [vornet.dev/unmount]}\nspec: {pod: nosuch, source: {claim: data}, target: /x}\n' |
	kubectl apply -n team -f - &&
	kubectl patch hotmount -n team orphan --subresource=status --type=merge -p '{"status": {"node": "scaled-away"}}' &&
	k_dev delete hotmount orphan --wait=false; } >/dev/null 2>&1; then
	bad "a HotMount of a node that is gone"
fi
c "a HotMount of a node removed from the cluster goes when deleted" \
	'cluster_wait 30 sh -c "! kubectl get hotmount -n team orphan >/dev/null 2>&1"'
kt "a user with no rights is refused" 1 'vornet: pod web: pods "web" is forbidden: User "bob" cannot get resource "pods"*' \
	--kubeconfig "$bob" mount web "$N/src" /hot/x

echo "# least privilege"
can() { kubectl "$@" 2>/dev/null; }
c "no exec into vornet-system for the namespace user" \
	'[ "$(can --kubeconfig "$dev" auth can-i create pods --subresource=exec -n vornet-system)" = no ] && [ "$(can --kubeconfig "$dev" auth can-i get pods --subresource=exec -n vornet-system)" = no ]'
c "nor for anyone but the cluster admin: the break-glass role is bound to nobody" \
	'[ -z "$(kubectl get rolebindings -n vornet-system -o jsonpath="{.items[?(@.roleRef.name==\"vornet-break-glass\")].metadata.name}")" ]'
sa=system:serviceaccount:vornet-system:vornet-node
c "the node component's account cannot create any other kind of pod" \
	'! printf "apiVersion: v1\nkind: Pod\nmetadata: {name: evil}\nspec: {hostPID: true, containers: [{name: c, image: %s, command: [/vornet-node, hold]}]}\n" "$KUBE_BUSYBOX_IMAGE" |
		kubectl --as="$sa" -n team create -f - >"$W/o" 2>&1 && grep -q "vornet-holder-shape" "$W/o"'
c "  nor a holder-shaped pod with a host path" \
	'! kubectl get -n team "$holder" -o json | python3 -c "
import json, sys
p = json.load(sys.stdin)
for k in (\"uid\", \"resourceVersion\", \"creationTimestamp\", \"managedFields\"): p[\"metadata\"].pop(k, None)
p[\"metadata\"][\"name\"] = p[\"metadata\"][\"labels\"][\"vornet.dev/holder\"] = \"vornet-holder-fake\"
p.pop(\"status\"); p[\"spec\"].pop(\"nodeName\", None)
p[\"spec\"][\"volumes\"] = [{\"name\": \"claim\", \"hostPath\": {\"path\": \"/\"}}]
print(json.dumps(p))" | kubectl --as="$sa" create -f - >"$W/o" 2>&1 && grep -q "exactly one volume, a claim" "$W/o"'
c "the DaemonSet is not privileged and stays off the control plane" \
	'[ "$(kubectl -n vornet-system get ds vornet-node -o jsonpath="{.spec.template.spec.containers[0].securityContext.privileged} {.spec.template.spec.affinity.nodeAffinity.requiredDuringSchedulingIgnoredDuringExecution.nodeSelectorTerms[0].matchExpressions[0].key}")" = "false node-role.kubernetes.io/control-plane" ]'
kubectl create rolebinding vornet-break-glass -n vornet-system --role vornet-break-glass --user dev >/dev/null
nodepod=$(kubectl -n vornet-system get pods -o name | head -n 1)
c "the break-glass role, bound, is exec over WebSocket into the node component" \
	'cluster_wait 10 sh -c "kubectl --kubeconfig \"$dev\" -n vornet-system exec $nodepod -- /vornet-node -h | grep -q hold"'
kubectl delete rolebinding vornet-break-glass -n vornet-system >/dev/null
c "  and refused again once unbound" \
	'cluster_wait 10 sh -c "! kubectl --kubeconfig \"$dev\" -n vornet-system exec $nodepod -- true >/dev/null 2>&1"'

echo "# completion"
# kubectl_complete-vornet as kubectl 1.26 and later call it: the plugin's
# own answers, from the cluster, as the namespace user.
comp() { kubectl_complete-vornet --kubeconfig "$dev" "$@" 2>/dev/null | tr '\n' ' '; }
c "the verbs" '[ "$(comp mo)" = "mount :4 " ]'
c "the namespace's pods" '[ "$(comp -n team mount du)" = "duo :4 " ]'
c "the containers of the pod named" '[ "$(comp -n team umount duo -c "")" = "debugger left right :4 " ]'
c "the claims for SOURCE" '[ "$(comp -n team mount web pvc:s)" = "pvc:solo :4 " ]'

echo "# metrics"
metrics() {
	kubectl get --raw "/api/v1/namespaces/vornet-system/pods/${1#pod/}:$HM_METRICS_PORT/proxy/metrics" 2>&1
}
c "the controller's metrics: mounts, failures by reason, remounts, unmounts, reconcile latency" \
	'for p in $(kubectl -n vornet-system get pods -o name); do metrics "$p"; done >"$W/metrics" &&
	grep -q "^vornet_mounts_total [1-9]" "$W/metrics" && grep -q "^vornet_failures_total{reason=\"NotAllowed\"} [1-9]" "$W/metrics" &&
	grep -q "^vornet_remounts_total [1-9]" "$W/metrics" && grep -q "^vornet_unmounts_total [1-9]" "$W/metrics" &&
	grep -q "^vornet_reconcile_duration_seconds_count [1-9]" "$W/metrics"'

echo "# a DaemonSet rollout with 20 HotMounts"
i=0
while [ $i -lt 20 ]; do
	printf 'apiVersion: vornet.dev/v1alpha1\nkind: HotMount\nmetadata: {name: many-%s, namespace: team}\nspec: {pod: duo, container: right, source: {nodePath: "%s"}, target: /many/%s, readOnly: true}\n---\n' "$i" "$N/src" "$i"
	i=$((i + 1))
done >"$W/many.yaml"
k_dev apply -f "$W/many.yaml" >/dev/null || bad "kubectl apply of 20 HotMounts"
mounted() { [ "$(k_dev get hotmounts -o jsonpath='{range .items[*]}{.metadata.name} {.status.conditions[0].status}{"\n"}{end}' | grep -c '^many-.* True$')" = 20 ]; }
c "kubectl apply of 20 HotMounts: all mounted" 'cluster_wait 60 mounted'
kubectl -n vornet-system rollout restart ds/vornet-node >/dev/null
c "the rollout completes" 'kubectl -n vornet-system rollout status ds/vornet-node --timeout=180s >/dev/null 2>&1'
c "  kubectl get hotmounts still lists them, all mounted" 'mounted'
c "  all 20 still in the container, none twice" '[ "$(x duo -c right -- grep -c " /many/" /proc/self/mountinfo)" = 20 ]'
k_dev delete -f "$W/many.yaml" --wait=true --timeout=120s >/dev/null 2>&1 || bad "deleting the 20"
c "  deleted, all 20 come out" '[ "$(x duo -c right -- grep -c " /many/" /proc/self/mountinfo)" = 0 ]'

echo "# umount"
for t in /hot/ro/dir /hot/rw /hot/file /hot/sec /hot/claim; do
	kt "umount $t" 0 '' umount web "$t"
done
kt "umount /hot/claim again: nothing there" 0 '' umount web /hot/claim
kt "umount -c right /hot/dir" 0 '' umount duo -c right /hot/dir
c "  all gone inside" '! x web -- grep -q " /hot/" /proc/self/mountinfo && ! x duo -c right -- grep -q " /hot/dir " /proc/self/mountinfo'
c "  the holder goes once the mount is gone" 'cluster_wait 60 sh -c "! kubectl get -n team $holder -o jsonpath={.metadata.name} >/dev/null 2>&1 || [ -n \"\$(kubectl get -n team $holder -o jsonpath={.metadata.deletionTimestamp})\" ]"'
c "  the volume's data stays on the node" '[ "$(cat "$N/pv/f")" = claimed ]'

echo "# the pod ending, the pod deleted"
kt "pvc: into the pod that ends" 0 '' mount ending pvc:data /hot/claim
ehold=$(kubectl get hotmount -n team -o jsonpath='{.items[?(@.spec.pod=="ending")].status.holder}')
x ending -- kill 1
c "  the pod ends" 'cluster_wait 30 sh -c "[ \"\$(kubectl get pod -n team ending -o jsonpath={.status.phase})\" = Succeeded ]"'
ended() {
	kubectl get hotmount -n team -o jsonpath='{range .items[*]}{.spec.pod} {.status.conditions[0].reason}{"\n"}{end}' | grep -q '^ending PodEnded$' &&
		! kubectl get pod -n team "$ehold" -o jsonpath='{.status.phase}' 2>/dev/null | grep -q Running
}
c "  the HotMount says so, and the holder goes" 'cluster_wait 30 ended'
kubectl delete pod -n team ending --grace-period=0 --force >/dev/null 2>&1
gone_with_pod() { ! kubectl get hotmount -n team -o jsonpath='{.items[*].spec.pod}' | grep -qw ending; }
c "  deleted, the pod takes its HotMount with it (the garbage collector)" 'cluster_wait 180 gone_with_pod ||
	{ kubectl get hotmount -n team -o jsonpath="{range .items[*]}{.metadata.name} {.spec.pod} {.metadata.deletionTimestamp} {.metadata.finalizers} {.metadata.ownerReferences} {.status}{\"\n\"}{end}"; cat "$KUBE_DIR/wait.out"; false; }'

finish
