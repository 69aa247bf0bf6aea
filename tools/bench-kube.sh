#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# The Kubernetes part of the benchmark: how long until data on a claim is
# readable in a running pod with `kubectl vornet mount POD pvc:CLAIM`,
# against what users do today: delete the pod and create it again with the
# volume, or roll a one-replica Deployment that has it. On the test
# cluster of tests/kube/cluster.sh; prints a Markdown section for
# docs/benchmarks.md, or one line saying why there is none.
#
#   tools/bench-kube.sh BUILD       (as root, after make image; from bench.sh)
set -u
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
RUNS=${BENCH_KUBE_RUNS:-5}
# shellcheck source=tests/kube/cluster.sh
. "$top/tests/kube/cluster.sh"
version=$(cat "$top/VERSION")
archive=$build/image/vornet-$version.oci.tar
say() { echo "bench-kube: $*" >&2; }
none() {
	echo "No Kubernetes figures: $*."
	exit 0
}
[ -s "$archive" ] || none "no image archive (make image)"
sh "$top/tools/build-kubernetes.sh" >&2 || none "Kubernetes could not be built"

W=$(mktemp -d /tmp/vornet-bench-kube.XXXXXX)
trap 'cluster_down; rm -rf "$W"' EXIT
trap 'exit 1' INT TERM
PATH=$top/kubectl:$PATH
say "starting the cluster"
cluster_up "$W/cluster" >&2 || none "the test cluster did not come up"
# The node component runs on both nodes.
for n in "$KUBE_NODE" "$KUBE_NODE2"; do
	cluster_ctr_on "$n" images import --platform "linux/$(dpkg --print-architecture)" "$archive" >/dev/null 2>&1 || none "the image could not be imported"
done

mkdir -p "$W/pv" "$W/pv2" "$W/src"
echo data >"$W/pv/marker"
echo data >"$W/pv2/marker"
echo data >"$W/src/marker"
chmod 777 "$W/pv" "$W/pv2"
kubectl apply -k "$top/deploy/" >/dev/null 2>&1 || none "deploy/ could not be applied"
# The pods: an idle one that gets the claim hot-added, a bare pod with the
# claim, a one-replica Deployment with it. Each stops at once when asked.
pod_body() {
	cat <<EOF
  nodeName: ${2:-$KUBE_NODE}
  terminationGracePeriodSeconds: 1
  containers:
  - name: main
    image: $KUBE_BUSYBOX_IMAGE
    imagePullPolicy: Never
    command: [sleep, "86399"]
EOF
	[ "$1" = claim ] || return 0
	cat <<EOF
    volumeMounts: [{name: data, mountPath: /data}]
  volumes: [{name: data, persistentVolumeClaim: {claimName: data}}]
EOF
}
{
	cat <<EOF
$(cluster_local_volume bench-pv data "$W/pv")
---
apiVersion: v1
kind: Pod
metadata: {name: idle}
spec:
EOF
	pod_body none
	cat <<EOF
---
$(cluster_local_volume bench-pv2 data2 "$W/pv2" "$KUBE_NODE2")
---
apiVersion: v1
kind: Pod
metadata: {name: idle2}
spec:
EOF
	pod_body none "$KUBE_NODE2"
} >"$W/base.yaml"
{
	printf 'apiVersion: v1\nkind: Pod\nmetadata: {name: bare}\nspec:\n'
	pod_body claim
} >"$W/bare.yaml"
# The Deployment's pods name no node: kube-scheduler places them on the
# node of the claim's volume.
{
	printf 'apiVersion: apps/v1\nkind: Deployment\nmetadata: {name: roll}\nspec:\n  replicas: 1\n'
	printf '  selector: {matchLabels: {app: roll}}\n  template:\n    metadata: {labels: {app: roll}}\n    spec:\n'
	pod_body claim | sed '/nodeName/d; s/^/    /'
} >"$W/roll.yaml"
kubectl apply -f "$W/base.yaml" -f "$W/bare.yaml" -f "$W/roll.yaml" >/dev/null 2>&1 || none "the pods could not be created"
kubectl -n vornet-system rollout status ds/vornet-node --timeout=120s >/dev/null 2>&1 || none "the node component did not start"
kubectl rollout status deploy/roll --timeout=120s >/dev/null 2>&1 || none "the Deployment did not start"
kubectl wait --for=condition=Ready pod/idle pod/idle2 pod/bare --timeout=120s >/dev/null 2>&1 || none "the pods did not start"

now() { date +%s.%N; }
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
# The new pod of the Deployment: Running, not the one before.
new_roll_pod() {
	kubectl get pods -l app=roll --field-selector status.phase=Running \
		-o jsonpath='{range .items[*]}{.metadata.name} {.metadata.deletionTimestamp}{"\n"}{end}' 2>/dev/null |
		awk -v old="$1" 'NF == 1 && $1 != old { print $1; exit }'
}
# Records one duration in ms under NAME.
took() { awk -v a="$2" -v b="$(now)" 'BEGIN { printf "%d\n", (b - a) * 1000 }' >>"$W/$1"; }

run=0
while [ $run -lt "$RUNS" ]; do
	run=$((run + 1))
	say "run $run of $RUNS"
	t=$(now)
	kubectl vornet mount idle pvc:data /data >/dev/null && readable idle /data/marker && took vornet "$t"
	t=$(now)
	kubectl vornet umount idle /data >/dev/null && took vornet_umount "$t"
	# The holder goes after umount returns; the next mount starts afresh.
	kubectl wait --for=delete pod -l app.kubernetes.io/name=vornet-holder --timeout=120s >/dev/null 2>&1
	t=$(now)
	kubectl vornet mount idle "$W/src" /src ro >/dev/null && readable idle /src/marker && took vornet_dir "$t"
	kubectl vornet umount idle /src >/dev/null
	# The same on the second node.
	t=$(now)
	kubectl vornet mount idle2 pvc:data2 /data >/dev/null && readable idle2 /data/marker && took vornet2 "$t"
	kubectl vornet umount idle2 /data >/dev/null
	kubectl wait --for=delete pod -l app.kubernetes.io/name=vornet-holder --timeout=120s >/dev/null 2>&1
	t=$(now)
	kubectl vornet mount idle2 "$W/src" /src ro >/dev/null && readable idle2 /src/marker && took vornet2_dir "$t"
	kubectl vornet umount idle2 /src >/dev/null
	t=$(now)
	kubectl delete pod bare --wait=true >/dev/null 2>&1 && kubectl create -f "$W/bare.yaml" >/dev/null 2>&1 &&
		readable bare /data/marker && took bare "$t"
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
		kubectl rollout status deploy/roll --timeout=120s >/dev/null 2>&1
	fi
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
containerd 2 and runc built from the modules tools/kubernetes/ pins; two nodes, the pods on the
first unless the second is named), $RUNS runs each, from the command until a \`kubectl exec\` in the
pod reads a file on the claim (a local PersistentVolume), polled every
0.1 s. kube-scheduler places the Deployment's pods; the bare pod names its
node.
Pods stop at once (a grace period of 1 s, honoured).

| what | median | min | max |
|---|---|---|---|
$(stats vornet "\`kubectl vornet mount POD pvc:CLAIM TARGET\`, a holder pod started")
$(stats vornet_umount "\`kubectl vornet umount POD TARGET\`, the holder's deletion asked for")
$(stats vornet_dir "\`kubectl vornet mount POD DIR TARGET ro\`, a node directory")
$(stats vornet2 "\`kubectl vornet mount POD pvc:CLAIM TARGET\`, a pod on the second node")
$(stats vornet2_dir "\`kubectl vornet mount POD DIR TARGET ro\`, a pod on the second node")
$(stats bare "delete the bare pod and create it again with the claim")
$(stats roll "\`kubectl rollout restart\` of a one-replica Deployment with the claim")
EOF
