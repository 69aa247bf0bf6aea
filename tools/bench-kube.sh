#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# The Kubernetes part of the benchmark, on the test cluster of
# tests/kube/cluster.sh, in one run: how long `kubectl vornet mount` takes
# to return with the mount in place in the container (it returns once the
# node component reports the mount made), for a node path and for a claim,
# and `kubectl vornet umount`; how long after a restarted container runs its
# mount is back; against what users do today to get a claim into a pod:
# delete the pod and create it again, or roll a one-replica Deployment.
# Also what a check through `kubectl exec` adds. Prints a Markdown section
# for docs/benchmarks.md, or one line saying why there is none.
#
#   tools/bench-kube.sh BUILD       (as root, after make image and make go; from bench.sh)
set -u
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
RUNS=${BENCH_KUBE_RUNS:-5}
# shellcheck source=tests/kube/cluster.sh
. "$top/tests/kube/cluster.sh"
# shellcheck source=tests/kube/hotmount.sh
. "$top/tests/kube/hotmount.sh"
version=$(cat "$top/VERSION")
archive=$build/image/vornet-$version.oci.tar
plugin=$build/go/linux-$(case $(uname -m) in aarch64) echo arm64 ;; *) echo amd64 ;; esac)/kubectl-vornet
say() { echo "bench-kube: $*" >&2; }
none() {
	echo "No Kubernetes figures: $*."
	exit 0
}
[ -s "$archive" ] || none "no image archive (make image)"
[ -x "$plugin" ] || none "no kubectl plugin (make go)"
sh "$top/tools/build-kubernetes.sh" >&2 || none "Kubernetes could not be built"

W=$(mktemp -d /tmp/vornet-bench-kube.XXXXXX)
trap 'cluster_down; rm -rf "$W"' EXIT
trap 'exit 1' INT TERM
say "starting the cluster"
cluster_up "$W/cluster" >&2 || none "the test cluster did not come up"
PATH=$KUBE_BIN:$PATH
hm_deploy "$build" >&2 || none "deploy/ could not be applied"

mkdir -p "$W/pv" "$W/src"
echo data >"$W/pv/marker"
echo data >"$W/src/marker"
chmod 777 "$W/pv"
# The pods: an idle one that gets the mounts, a bare pod with the claim, a
# one-replica Deployment with it. Each stops at once when asked.
pod_body() {
	cat <<EOF
  nodeName: $KUBE_NODE
  terminationGracePeriodSeconds: 1
  containers:
  - name: main
    image: $KUBE_BUSYBOX_IMAGE
    imagePullPolicy: Never
    command: [sh, -c, "trap 'exit 0' TERM; sleep 86399 & wait"]
EOF
	[ "$1" = claim ] || return 0
	cat <<EOF
    volumeMounts: [{name: data, mountPath: /data}]
  volumes: [{name: data, persistentVolumeClaim: {claimName: data}}]
EOF
}
{
	cluster_local_volume bench-pv data "$W/pv"
	printf -- '---\napiVersion: vornet.dev/v1alpha1\nkind: NodePathPolicy\nmetadata: {name: bench}\nspec: {namespaces: [default], pathPrefixes: ["%s"]}\n' "$W/src"
	printf -- '---\napiVersion: v1\nkind: Pod\nmetadata: {name: idle}\nspec:\n'
	pod_body none
} >"$W/base.yaml"
{
	printf 'apiVersion: v1\nkind: Pod\nmetadata: {name: bare}\nspec:\n'
	pod_body claim
} >"$W/bare.yaml"
{
	printf 'apiVersion: apps/v1\nkind: Deployment\nmetadata: {name: roll}\nspec:\n  replicas: 1\n'
	printf '  selector: {matchLabels: {app: roll}}\n  template:\n    metadata: {labels: {app: roll}}\n    spec:\n'
	pod_body claim | sed '/nodeName/d; s/^/    /'
} >"$W/roll.yaml"
kubectl apply -f "$W/base.yaml" -f "$W/bare.yaml" -f "$W/roll.yaml" >/dev/null 2>&1 || none "the pods could not be created"
kubectl wait --for=condition=Ready pod/idle pod/bare --timeout=120s >/dev/null 2>&1 || none "the pods did not start"
kubectl rollout status deploy/roll --timeout=120s >/dev/null 2>&1 || none "the Deployment did not start"

now() { date +%s.%N; }
# Records one duration in ms under NAME, from $2 to $3 (now if not given).
took() { awk -v a="$2" -v b="${3:-$(now)}" 'BEGIN { printf "%d\n", (b - a) * 1000 }' >>"$W/$1"; }
# readable POD FILE: polls until the pod reads the marker.
readable() {
	tries=0
	while [ $tries -lt 600 ]; do
		[ "$(kubectl exec "$1" -- cat "$2" 2>/dev/null)" = data ] && return 0
		sleep 0.1
		tries=$((tries + 1))
	done
	return 1
}
# POD's container ID, once a new one than $2 runs.
running_new() {
	kubectl get pod "$1" -o jsonpath='{.status.containerStatuses[0].containerID} {.status.containerStatuses[0].state.running.startedAt}' 2>/dev/null |
		awk -v old="$2" 'NF == 2 && $1 != old { print $1 }'
}
# The new pod of the Deployment: Running, not the one before.
new_roll_pod() {
	kubectl get pods -l app=roll --field-selector status.phase=Running \
		-o jsonpath='{range .items[*]}{.metadata.name} {.metadata.deletionTimestamp}{"\n"}{end}' 2>/dev/null |
		awk -v old="$1" 'NF == 1 && $1 != old { print $1; exit }'
}

run=0
while [ $run -lt "$RUNS" ]; do
	run=$((run + 1))
	say "run $run of $RUNS"
	t=$(now)
	"$plugin" mount idle "$W/src" /src ro && took dir "$t" && readable idle /src/marker && took dir_exec "$t"
	t=$(now)
	"$plugin" umount idle /src && took dir_umount "$t"
	t=$(now)
	"$plugin" mount idle pvc:data /data && took claim "$t" && readable idle /data/marker && took claim_exec "$t"
	t=$(now)
	"$plugin" umount idle /data && took claim_umount "$t"
	# A restart, in a pod of its own each run (the kubelet waits longer
	# before each further restart of one container): its process killed;
	# from when the pod's status shows the new container running until
	# the HotMount says it is mounted in it, polled every 20 ms.
	{
		printf 'apiVersion: v1\nkind: Pod\nmetadata: {name: r%s}\nspec:\n' "$run"
		pod_body none
	} | kubectl apply -f - >/dev/null 2>&1
	kubectl wait --for=condition=Ready "pod/r$run" --timeout=60s >/dev/null 2>&1
	"$plugin" mount "r$run" pvc:data /data >/dev/null
	old=$(kubectl get pod "r$run" -o jsonpath='{.status.containerStatuses[0].containerID}')
	cluster_ctr task kill -s SIGKILL "${old#containerd://}" >/dev/null 2>&1
	new='' j=0
	while [ -z "$new" ] && [ $j -lt 3000 ]; do
		new=$(running_new "r$run" "$old")
		[ -n "$new" ] || sleep 0.02
		j=$((j + 1))
	done
	t=$(now) j=0
	while [ $j -lt 3000 ]; do
		[ "$(kubectl get hotmount -o jsonpath="{.items[?(@.spec.pod==\"r$run\")].status.containerID}")" = "$new" ] && took remount "$t" && break
		sleep 0.02
		j=$((j + 1))
	done
	readable "r$run" /data/marker || say "no mount after the restart"
	kubectl delete pod "r$run" --grace-period=0 --force >/dev/null 2>&1
	t=$(now)
	kubectl delete pod bare --wait=true >/dev/null 2>&1
	kubectl create -f "$W/bare.yaml" >/dev/null 2>&1 && readable bare /data/marker && took bare "$t"
	old=$(new_roll_pod none)
	t=$(now)
	if kubectl rollout restart deploy/roll >/dev/null 2>&1; then
		j=0 new=
		while [ $j -lt 600 ] && [ -z "$new" ]; do
			new=$(new_roll_pod "$old")
			[ -n "$new" ] || sleep 0.1
			j=$((j + 1))
		done
		[ -n "$new" ] && readable "$new" /data/marker && took roll "$t"
	fi
	kubectl rollout status deploy/roll --timeout=120s >/dev/null 2>&1
done

# median, min and max of a file of numbers, in seconds.
stats() {
	[ -s "$W/$1" ] || { echo "| $2 | failed | | |"; return; }
	sort -n "$W/$1" | awk -v what="$2" '{ v[NR] = $1 } END {
		m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
		printf "| %s | %.2f s | %.2f s | %.2f s |\n", what, m / 1000, v[1] / 1000, v[NR] / 1000 }'
}
cat <<EOF
On the test cluster of \`tests/kube/cluster.sh\` (Kubernetes $KUBE_VERSION,
containerd 2 and runc built from the modules tools/kubernetes/ pins; two
nodes, the pods on the first), $RUNS runs each, in
one run. \`kubectl vornet\` returns once the node component reports the
mount made in the container (or gone); "with a check" adds polling
\`kubectl exec POD -- cat FILE\` every 0.1 s until the file reads. The
claim is a local PersistentVolume; pods stop at once (a grace period of
1 s, honoured).

| what | median | min | max |
|---|---|---|---|
$(stats dir "\`kubectl vornet mount POD DIR TARGET ro\`, a node path")
$(stats dir_exec "the same, with a check through \`kubectl exec\`")
$(stats dir_umount "\`kubectl vornet umount POD TARGET\`, the node path")
$(stats claim "\`kubectl vornet mount POD pvc:CLAIM TARGET\`, a holder pod started")
$(stats claim_exec "the same, with a check through \`kubectl exec\`")
$(stats claim_umount "\`kubectl vornet umount POD TARGET\`, the claim (its holder deleted after)")
$(stats remount "the claim mounted again after a container restart, from the new container running")
$(stats bare "delete the bare pod and create it again with the claim, until it reads")
$(stats roll "\`kubectl rollout restart\` of a one-replica Deployment with the claim, until it reads")
EOF
