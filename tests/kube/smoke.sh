#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Self-test of the Kubernetes test cluster (tests/kube/cluster.sh): it comes
# up (and a failed start says why and leaves nothing), runs a pod with a
# local PersistentVolume, kubectl exec reaches into the pod, an image made
# here runs, the garbage collector follows ownerReferences, a second user
# is held to RBAC, and after cluster_down the host is as it was: mounts,
# processes, cgroups, links, iptables rules, kernel settings and fixed
# paths.
#
#   sh tests/kube/smoke.sh        (as root; builds Kubernetes once if needed)
#
# Conditions stand in single quotes on purpose: c evaluates them.
# shellcheck disable=SC2016,SC2034
set -u

cd "$(dirname "$0")/../.." || exit 1
[ "$(id -u)" = 0 ] || { echo "smoke: run as root" >&2; exit 1; }
sh tools/build-kubernetes.sh || exit 1
# shellcheck source=tests/lib.sh
. tests/lib.sh
# shellcheck source=tests/kube/cluster.sh
. tests/kube/cluster.sh

W=$(mktemp -d /tmp/vornet-kube.XXXXXX)
pattern=$(mktemp /tmp/vornet-pattern.XXXXXX)
printf '%s\n' "$W" >"$pattern"
trap 'cluster_down; rm -rf "$W" "$pattern"' EXIT
trap 'exit 1' INT TERM

# What the host looks like; taken before and after. Another cluster may
# run beside this one (a second test on the machine): its bridge, what is
# attached to it and its cgroups are not counted, and while one runs, its
# kubelet holds the kernel settings it wants.
fixed="/var/lib/kubelet /var/log/pods /var/log/containers /run/containerd /var/lib/cni /run/netns
	/var/lib/containerd /opt/containerd /opt/cni /etc/cni/net.d /etc/kubernetes /var/run/kubernetes
	/usr/libexec/kubernetes /var/lib/dockershim"
kubelet_sysctls="vm/overcommit_memory vm/panic_on_oom kernel/panic kernel/panic_on_oops kernel/keys/root_maxkeys kernel/keys/root_maxbytes"
host_state() {
	mkdir -p "$1"
	cg=$(cat "$W/cluster/state/cgroup" 2>/dev/null)
	br=$(cat "$W/cluster/state/bridge" 2>/dev/null)
	awk '{ for (i = 7; $i != "-"; i++); print $5, $6, $(i + 1), $(i + 2) }' /proc/self/mountinfo | sort >"$1/mounts"
	ip -o link show | awk -F': ' -v me="$br" '{
		n = $2; sub(/@.*/, "", n); m = ""
		if (match($0, / master [^ ]+/)) m = substr($0, RSTART + 8, RLENGTH - 8)
		if (!((n ~ /^vkube/ && n != me) || (m ~ /^vkube/ && m != me))) print n
	}' | sort >"$1/links"
	if have iptables-save; then
		for t in filter nat mangle raw; do
			iptables-save -t "$t" 2>/dev/null | grep -v '^#' | sed 's/\[[0-9]*:[0-9]*\]//'
		done
	else
		echo "no iptables-save"
	fi >"$1/iptables"
	find /sys/fs/cgroup -mindepth 2 -maxdepth 3 -type d \( -name 'vornet-kube*' -o -name 'kubepods*' \) |
		grep -v '/vornet-kube-' >"$1/cgroups"
	[ -z "$cg" ] || find /sys/fs/cgroup -mindepth 2 -maxdepth 2 -name "$cg" >>"$1/cgroups"
	# Every kernel setting but counters and those that change by
	# themselves or belong to a link.
	_kube_others >"$1/others"
	find /proc/sys/kernel /proc/sys/vm /proc/sys/net/ipv4 /proc/sys/net/ipv6 /proc/sys/net/core \
		/proc/sys/net/bridge -type f -perm -0200 2>/dev/null |
		grep -v -e /random/ -e /ns_last_pid -e /stat_refresh -e /drop_caches -e /compact_memory \
			-e /neigh/ -e /conf/veth -e /conf/vkube -e /hung_task_detect_count |
		sort | tr '\n' '\0' | xargs -0 grep -s -H '' >"$1/sysctl"
	# A mount point a cluster made on the host carries its mark; the
	# last cluster to stop removes it, and may find one another left.
	: >"$1/marked"
	for f in $fixed; do
		if [ -e "$f/.vornet-test-mountpoint" ]; then
			echo "$f" >>"$1/marked"
		elif [ -e "$f" ]; then
			echo "$f"
		fi
	done >"$1/paths"
	sort -o "$1/marked" "$1/marked"
	# This cluster's processes: naming its directory, in its cgroups, or
	# (as seen while it ran) in the node's namespace. The directory's name
	# is read from a file, so that grep does not find itself.
	{
		grep -a -l -F -f "$pattern" /proc/[0-9]*/cmdline
		[ -z "$cg" ] || grep -l -F "/$cg/" /proc/[0-9]*/cgroup
		while read -r pid start; do
			[ "$(started "/proc/$pid")" != "$start" ] || echo "/proc/$pid/"
		done <"$W/node.procs"
	} 2>/dev/null | sed 's|^/proc/\([0-9]*\)/.*|\1|' | sort -u | while read -r pid; do
		# A killed process that init has not reaped yet has gone.
		case $(sed 's/.*) //' "/proc/$pid/stat" 2>/dev/null) in Z* | X* | '') continue ;; esac
		echo "$pid $(tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline")"
	done >"$1/procs"
}
# When process $1 (/proc/PID) started: with its PID, that names one process
# for good, though PIDs are reused.
started() {
	sed 's/.*) //' "$1/stat" 2>/dev/null | cut -d' ' -f20
}
same() {
	if cmp -s "$W/before/$1" "$W/after/$1"; then
		ok "host: $1 as before"
	else
		bad "host: $1 changed: $(diff "$W/before/$1" "$W/after/$1" | grep '^[<>]' | head -n 5 | tr '\n' ' ')"
	fi
}
host_state "$W/before"

# A cluster whose API server cannot start: cluster_up says why, with the
# log's tail, and takes down what it had started, without waiting out its
# time limits.
mkdir "$W/stub"
ln -s "$KUBE_BIN"/* "$W/stub/"
rm "$W/stub/kube-apiserver"
printf '#!/bin/sh\necho "stub API server: refusing to start" >&2\nexit 1\n' >"$W/stub/kube-apiserver"
chmod 755 "$W/stub/kube-apiserver"
real_bin=$KUBE_BIN real_path=$PATH
KUBE_BIN=$W/stub
t0=$(date +%s)
cluster_up "$W/broken" 2>"$W/broken.err"
rc=$?
t1=$(date +%s)
KUBE_BIN=$real_bin PATH=$real_path
c "failed cluster_up returns 1" '[ $rc = 1 ]'
c "  and says why" 'grep -q "^cluster: apiserver exited while waiting for " "$W/broken.err"'
c "  with the log's tail" 'grep -qx "stub API server: refusing to start" "$W/broken.err"'
c "  at once ($((t1 - t0)) s)" '[ $((t1 - t0)) -lt 30 ]'
c "  leaving no process" '! grep -a -q -F -f "$pattern" /proc/[0-9]*/cmdline 2>/dev/null'
c "  and no cgroup" '[ -z "$(find /sys/fs/cgroup -mindepth 2 -maxdepth 2 -name "$(cat "$W/broken/state/cgroup")")" ]'

t0=$(date +%s)
if ! cluster_up "$W/cluster"; then
	bad "cluster_up"
	finish
	exit 1
fi
t1=$(date +%s)
ok "cluster_up: node $KUBE_NODE Ready, default service account ($((t1 - t0)) s)"
c "kubectl is $KUBE_VERSION" 'kubectl version --short 2>/dev/null | grep -qx "Server Version: v$KUBE_VERSION"'

# A local PersistentVolume under the scratch directory, its claim, and,
# once it is bound (the kubelet tries a pod whose claim is not bound only
# every 10 s), a pod that mounts it.
mkdir "$W/pv"
kubectl apply -f - >"$W/apply.log" 2>&1 <<EOF
apiVersion: v1
kind: PersistentVolume
metadata:
  name: smoke-pv
spec:
  capacity:
    storage: 1Mi
  accessModes: [ReadWriteOnce]
  storageClassName: $KUBE_STORAGE_CLASS
  local:
    path: $W/pv
  nodeAffinity:
    required:
      nodeSelectorTerms:
      - matchExpressions:
        - key: kubernetes.io/hostname
          operator: In
          values: [$KUBE_NODE]
---
apiVersion: v1
kind: PersistentVolumeClaim
metadata:
  name: smoke-claim
spec:
  accessModes: [ReadWriteOnce]
  storageClassName: $KUBE_STORAGE_CLASS
  resources:
    requests:
      storage: 1Mi
EOF
rc=$?
c "PV and claim created" '[ $rc = 0 ]' || cat "$W/apply.log"
c "claim bound" 'cluster_wait 30 sh -c "[ \"\$(kubectl get pvc smoke-claim -o jsonpath={.status.phase})\" = Bound ]"'
kubectl apply -f - >"$W/apply.log" 2>&1 <<EOF
apiVersion: v1
kind: Pod
metadata:
  name: owner
spec:
  nodeName: $KUBE_NODE
  terminationGracePeriodSeconds: 1
  containers:
  - name: main
    image: $KUBE_BUSYBOX_IMAGE
    imagePullPolicy: Never
    command: [sleep, "86399"]
    volumeMounts:
    - name: data
      mountPath: /data
  volumes:
  - name: data
    persistentVolumeClaim:
      claimName: smoke-claim
EOF
rc=$?
c "pod created" '[ $rc = 0 ]' || cat "$W/apply.log"
if kubectl wait --for=condition=Ready pod/owner --timeout=60s >"$W/wait.log" 2>&1; then
	t2=$(date +%s)
	ok "pod Running with the claim ($((t2 - t0)) s from cluster_up)"
else
	bad "pod Running: $(cat "$W/wait.log"); $(kubectl describe pod owner | tail -n 8 | tr '\n' ' ')"
fi

# kubectl exec: through the API server to the kubelet and containerd's
# streaming server; output, input and exit status come back.
c "exec writes into the PV" 'kubectl exec owner -- sh -c "echo hello >/data/f" && [ "$(cat "$W/pv/f")" = hello ]'
c "exec reads back" '[ "$(kubectl exec owner -- cat /data/f)" = hello ]'
c "exec passes stdin" '[ "$(echo piped | kubectl exec -i owner -- cat)" = piped ]'
kubectl exec owner -- sh -c 'exit 3' 2>/dev/null
rc=$?
c "exec returns the status" '[ $rc = 3 ]'
# The volume is mounted in the node's namespace, where the kubelet's root
# is /var/lib/kubelet, and nowhere in the host's.
uid=$(kubectl get pod owner -o jsonpath='{.metadata.uid}')
c "volume mounted under /var/lib/kubelet on the node" \
	'cluster_run grep -q " /var/lib/kubelet/pods/$uid/volumes/kubernetes.io~local-volume/smoke-pv " /proc/self/mountinfo'
c "nothing of the node mounted on the host" '! grep -q -e " /var/lib/kubelet" -e " /run/containerd" /proc/self/mountinfo'

# RBAC: a second user can do nothing until given a role.
alice=$(cluster_user alice vornet-testers)
c "second user is refused" '! kubectl --kubeconfig "$alice" get pods >"$W/alice" 2>&1 && grep -q Forbidden "$W/alice"'
kubectl create rolebinding alice-view --clusterrole view --group vornet-testers >/dev/null
c "second user's group is given a role" 'cluster_wait 10 kubectl --kubeconfig "$alice" get pod owner'
c "second user is no admin" '[ "$(kubectl --kubeconfig "$alice" auth can-i delete pods)" = no ]'
c "admin is admin" '[ "$(kubectl auth can-i "*" "*")" = yes ]'

# An image of a root made here, with a command of its own, runs as the
# second pod: a dependent of the first, which the garbage collector
# deletes once its owner is gone.
mkdir -p "$W/root/bin"
cp "$(command -v busybox)" "$W/root/bin/busybox"
echo custom >"$W/root/marker"
cluster_image vornet.test/custom:1 "$W/root" /bin/busybox sleep 86399
rc=$?
c "cluster_image imports a root" '[ $rc = 0 ]' || cat "$KUBE_DIR/log/images.log"
kubectl apply -f - >"$W/apply.log" 2>&1 <<EOF
apiVersion: v1
kind: Pod
metadata:
  name: dependent
  ownerReferences:
  - apiVersion: v1
    kind: Pod
    name: owner
    uid: $uid
spec:
  nodeName: $KUBE_NODE
  terminationGracePeriodSeconds: 1
  containers:
  - name: main
    image: vornet.test/custom:1
    imagePullPolicy: Never
EOF
c "dependent runs the image's command" 'kubectl wait --for=condition=Ready pod/dependent --timeout=60s >/dev/null 2>&1 &&
	[ "$(kubectl exec dependent -- /bin/busybox cat /marker)" = custom ]'
# The owner goes at once (force); the dependent is then being deleted, or
# gone: its object stays until the kubelet has removed its containers.
kubectl delete pod owner --grace-period=0 --force >/dev/null 2>&1
deleting() {
	d=$(kubectl get pod "$1" -o jsonpath='{.metadata.deletionTimestamp}' 2>&1)
	case $d in *NotFound* | 2[0-9][0-9][0-9]-*) return 0 ;; esac
	return 1
}
c "dependent deleted with its owner" 'cluster_wait 30 deleting dependent'

ns=$(cat "$W/cluster/state/ns")
for p in /proc/[0-9]*; do
	[ "$(readlink "$p/ns/mnt" 2>/dev/null)" = "$ns" ] && echo "${p#/proc/} $(started "$p")"
done >"$W/node.procs"
c "node's processes seen" '[ -s "$W/node.procs" ]'
t3=$(date +%s)
cluster_down
t4=$(date +%s)
ok "cluster_down ($((t4 - t3)) s)"
cluster_down
rc=$?
c "cluster_down again does nothing" '[ $rc = 0 ]'
host_state "$W/after"
if [ -s "$W/before/others" ] || [ -s "$W/after/others" ]; then
	echo "# another cluster ran: the kubelet's kernel settings are its own"
	for k in $kubelet_sysctls; do
		for f in "$W/before/sysctl" "$W/after/sysctl"; do
			grep -v "^/proc/sys/$k:" "$f" >"$f.tmp" && mv "$f.tmp" "$f"
		done
	done
fi
for f in mounts procs cgroups links iptables sysctl paths; do same "$f"; done
if [ -s "$W/after/others" ]; then
	skipped "host: no mount point left (another cluster still runs)"
else
	c "host: no mount point left" '[ -z "$(comm -13 "$W/before/marked" "$W/after/marked")" ]'
fi
finish
