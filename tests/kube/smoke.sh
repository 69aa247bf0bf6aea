#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Self-test of the Kubernetes test cluster (tests/kube/cluster.sh): it comes
# up with its two nodes (and a failed start says why and leaves nothing),
# runs a pod with a local PersistentVolume, kubectl exec reaches into the
# pod, an image made here runs, the garbage collector follows
# ownerReferences, a second user is held to RBAC; kube-scheduler places a
# pod that names no node, a pod with node affinity runs on the second node
# with a local PersistentVolume there and kubectl exec reaches it, an image
# pushed to the cluster's registry is pulled on each node, and a hostPID
# DaemonSet has a pod on each; what the next tests need of Kubernetes 1.37
# works: Pod Security admission, a ValidatingAdmissionPolicy, a CRD's CEL
# rule, a native sidecar, kubectl debug's ephemeral container, a pod in a
# user namespace with an idmapped volume, exec and port-forward over
# WebSocket, and a ReadWriteOncePod claim of the WaitForFirstConsumer
# class; and after cluster_down the host is as it was: mounts, processes,
# cgroups, links, network namespaces, iptables rules, kernel settings and
# fixed paths.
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
# run beside this one (a second test on the machine): its bridge and veth,
# what is attached to them and its cgroups are not counted, and while one
# runs, its kubelets hold the kernel settings they want.
fixed="/var/lib/kubelet /var/log/pods /var/log/containers /run/containerd /var/lib/cni /run/netns
	/var/lib/containerd /opt/containerd /opt/cni /etc/cni/net.d /etc/kubernetes /var/run/kubernetes
	/usr/libexec/kubernetes /var/lib/dockershim /run/nri /etc/nri /opt/nri /etc/cdi /run/cdi"
kubelet_sysctls="vm/overcommit_memory vm/panic_on_oom kernel/panic kernel/panic_on_oops kernel/keys/root_maxkeys kernel/keys/root_maxbytes"
host_state() {
	mkdir -p "$1"
	cg=$(cat "$W/cluster/state/cgroup" 2>/dev/null)
	cg2=$(cat "$W/cluster/state/cgroup2" 2>/dev/null)
	mine=$(cat "$W/cluster/state/bridge" "$W/cluster/state/veth" 2>/dev/null | tr '\n' ' ')
	awk '{ for (i = 7; $i != "-"; i++); print $5, $6, $(i + 1), $(i + 2) }' /proc/self/mountinfo | sort >"$1/mounts"
	ip -o link show | awk -F': ' -v mine=" $mine " '{
		n = $2; sub(/@.*/, "", n); m = ""
		if (match($0, / master [^ ]+/)) m = substr($0, RSTART + 8, RLENGTH - 8)
		if (!((n ~ /^vkube/ && index(mine, " " n " ") == 0) || (m ~ /^vkube/ && index(mine, " " m " ") == 0))) print n
	}' | sort >"$1/links"
	# The network namespaces that processes are in or that are mounted
	# somewhere (ip netns), but other clusters' own (their pods' and
	# second nodes'). Those of this cluster are gone after cluster_down.
	{
		find /proc/[0-9]*/ns/net -maxdepth 0 -printf '%l\n' 2>/dev/null
		cat /proc/[0-9]*/mountinfo 2>/dev/null | nsfs
	} | grep -o 'net:\[[0-9]*\]' | sort -u >"$1/netns.all"
	: >"$1/netns.others"
	for o in $(_kube_others); do
		op=$(cat "$o/state/port")
		{
			cat "$o/state/pid."*
			find "/sys/fs/cgroup/pids/vornet-kube-$op" "/sys/fs/cgroup/pids/vornet-kube-$op-node2" -name cgroup.procs -exec cat {} +
		} 2>/dev/null | while read -r p; do readlink "/proc/$p/ns/net"; done
		cat "/proc/$(cat "$o/state/pid.holder")/mountinfo" "/proc/$(cat "$o/state/pid.holder2")/mountinfo" | nsfs
	done 2>/dev/null | grep -v -x -F "$(readlink /proc/self/ns/net)" | sort -u >"$1/netns.others"
	comm -23 "$1/netns.all" "$1/netns.others" >"$1/netns"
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
	[ -z "$cg2" ] || find /sys/fs/cgroup -mindepth 2 -maxdepth 2 -name "$cg2" >>"$1/cgroups"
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
	# (as seen while it ran) in a node's namespaces. The directory's name
	# is read from a file, so that grep does not find itself.
	{
		grep -a -l -F -f "$pattern" /proc/[0-9]*/cmdline
		[ -z "$cg" ] || grep -l -F -e "/$cg/" -e "/$cg2/" /proc/[0-9]*/cgroup
		while read -r pid start; do
			[ "$(started "/proc/$pid")" != "$start" ] || echo "/proc/$pid/"
		done <"$W/node.procs"
	} 2>/dev/null | sed 's|^/proc/\([0-9]*\)/.*|\1|' | sort -u | while read -r pid; do
		# A killed process that init has not reaped yet has gone.
		case $(sed 's/.*) //' "/proc/$pid/stat" 2>/dev/null) in Z* | X* | '') continue ;; esac
		echo "$pid $(tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline")"
	done >"$1/procs"
}
# The namespaces mounted somewhere, in mountinfo read from stdin.
nsfs() {
	awk '{ for (i = 7; $i != "-"; i++); if ($(i + 1) == "nsfs") print $4 }'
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
ok "cluster_up: nodes $KUBE_NODE and $KUBE_NODE2 Ready, registry, default service account ($((t1 - t0)) s)"
c "kubectl and the server are $KUBE_VERSION" \
	'[ "$(kubectl version 2>/dev/null | sed -n "s/^\(Client\|Server\) Version: //p" | sort -u)" = "v$KUBE_VERSION" ]'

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

# The second node: Ready, labelled as kubelets label, in namespaces of its
# own, and with no way off the machine.
c "both nodes Ready" \
	'[ "$(kubectl get node "$KUBE_NODE" "$KUBE_NODE2" -o jsonpath="{.items[*].status.conditions[?(@.type==\"Ready\")].status}")" = "True True" ]'
c "second node $KUBE_NODE2 labelled kubernetes.io/hostname=$KUBE_NODE2, kubernetes.io/os=linux" \
	'[ "$(kubectl get node "$KUBE_NODE2" -o jsonpath="{.metadata.labels.kubernetes\.io/hostname} {.metadata.labels.kubernetes\.io/os}")" = "$KUBE_NODE2 linux" ]'
c "second node in mount and network namespaces of its own" \
	'n1=$(cluster_run readlink /proc/self/ns/mnt) && m2=$(cluster_run_on "$KUBE_NODE2" readlink /proc/self/ns/mnt) &&
	n2=$(cluster_run_on "$KUBE_NODE2" readlink /proc/self/ns/net) &&
	[ "$m2" != "$n1" ] && [ "$m2" != "$(readlink /proc/self/ns/mnt)" ] && [ "$n2" != "$(readlink /proc/self/ns/net)" ] &&
	[ "$(cluster_run_on "$KUBE_NODE2" hostname)" = "$KUBE_NODE2" ]'
c "second node has no route but its link" '! cluster_run_on "$KUBE_NODE2" ip -4 route | grep -q -v " dev eth0 proto kernel scope link "'
c "second node's containerd has the images" \
	'cluster_ctr_on "$KUBE_NODE2" images ls -q | grep -qx "$KUBE_BUSYBOX_IMAGE" && cluster_ctr_on "$KUBE_NODE2" images ls -q | grep -qx vornet.test/custom:1'

# A pod that names no node: kube-scheduler places it.
kubectl apply -f - >"$W/apply.log" 2>&1 <<EOF
apiVersion: v1
kind: Pod
metadata: {name: anywhere}
spec:
  terminationGracePeriodSeconds: 1
  containers:
  - {name: main, image: $KUBE_BUSYBOX_IMAGE, imagePullPolicy: Never, command: [sleep, "86399"]}
EOF
c "a pod naming no node runs" 'kubectl wait --for=condition=Ready pod/anywhere --timeout=60s >/dev/null 2>&1' ||
	kubectl describe pod anywhere | tail -n 8
where=$(kubectl get pod anywhere -o jsonpath='{.spec.nodeName}')
c "  kube-scheduler placed it (on $where)" \
	'[ "$where" = "$KUBE_NODE" ] || [ "$where" = "$KUBE_NODE2" ] &&
	kubectl get events --field-selector involvedObject.name=anywhere,reason=Scheduled -o jsonpath="{.items[*].reportingComponent}" | grep -qw default-scheduler'

# A local PersistentVolume on the second node, under the host's /tmp
# (which the node sees as the host does), and a pod with node affinity
# for that node that mounts it.
mkdir "$W/pv2"
echo from-host >"$W/pv2/f"
cluster_local_volume smoke-pv2 smoke-claim2 "$W/pv2" "$KUBE_NODE2" | kubectl apply -f - >"$W/apply.log" 2>&1
rc=$?
c "PV and claim on $KUBE_NODE2 created" '[ $rc = 0 ]' || cat "$W/apply.log"
c "  claim bound" 'cluster_wait 30 sh -c "[ \"\$(kubectl get pvc smoke-claim2 -o jsonpath={.status.phase})\" = Bound ]"'
kubectl apply -f - >"$W/apply.log" 2>&1 <<EOF
apiVersion: v1
kind: Pod
metadata: {name: there}
spec:
  terminationGracePeriodSeconds: 1
  affinity:
    nodeAffinity:
      requiredDuringSchedulingIgnoredDuringExecution:
        nodeSelectorTerms:
        - matchExpressions: [{key: kubernetes.io/hostname, operator: In, values: [$KUBE_NODE2]}]
  containers:
  - name: main
    image: $KUBE_BUSYBOX_IMAGE
    imagePullPolicy: Never
    command: [sleep, "86399"]
    volumeMounts: [{name: data, mountPath: /data}]
  volumes: [{name: data, persistentVolumeClaim: {claimName: smoke-claim2}}]
EOF
c "a pod with node affinity for $KUBE_NODE2 runs" 'kubectl wait --for=condition=Ready pod/there --timeout=60s >/dev/null 2>&1' ||
	kubectl describe pod there | tail -n 8
c "  on $KUBE_NODE2" '[ "$(kubectl get pod there -o jsonpath={.spec.nodeName})" = "$KUBE_NODE2" ]'
c "  with an address of the second node's pod network" 'kubectl get pod there -o jsonpath={.status.podIP} | grep -q "^10\.244\.1\."'
c "  exec reads the PV" '[ "$(kubectl exec there -- cat /data/f)" = from-host ]'
c "  exec writes into the PV" 'kubectl exec there -- sh -c "echo from-pod >/data/g" && [ "$(cat "$W/pv2/g")" = from-pod ]'
c "  exec passes stdin" '[ "$(echo piped | kubectl exec -i there -- cat)" = piped ]'
kubectl exec there -- sh -c 'exit 4' 2>/dev/null
rc=$?
c "  exec returns the status" '[ $rc = 4 ]'
uid2=$(kubectl get pod there -o jsonpath='{.metadata.uid}')
c "  volume mounted under /var/lib/kubelet on $KUBE_NODE2 only" \
	'cluster_run_on "$KUBE_NODE2" grep -q " /var/lib/kubelet/pods/$uid2/volumes/kubernetes.io~local-volume/smoke-pv2 " /proc/self/mountinfo &&
	! cluster_run grep -q "/pods/$uid2/" /proc/self/mountinfo && ! grep -q "/pods/$uid2/" /proc/self/mountinfo'

# An image pushed to the cluster's registry, never imported: each node
# pulls it.
mkdir -p "$W/reg/bin"
cp "$(command -v busybox)" "$W/reg/bin/busybox"
echo from-registry >"$W/reg/marker"
tar -C "$W/reg" --numeric-owner -cf "$W/reg.tar" . &&
	_kube_oci "$W/reg.oci.tar" "tar=$W/reg.tar" vornet.test/pushed:1 /bin/busybox sleep 86399 &&
	skopeo copy --quiet --dest-tls-verify=false "oci-archive:$W/reg.oci.tar" "docker://$KUBE_REGISTRY/smoke/pushed:1" >"$W/push.log" 2>&1
rc=$?
c "image pushed to the registry at $KUBE_REGISTRY" '[ $rc = 0 ]' || cat "$W/push.log"
c "  on neither node yet" '! cluster_ctr images ls -q | grep -q pushed && ! cluster_ctr_on "$KUBE_NODE2" images ls -q | grep -q pushed'
for n in "$KUBE_NODE" "$KUBE_NODE2"; do
	cat <<EOF
apiVersion: v1
kind: Pod
metadata: {name: pulled-on-$n}
spec:
  nodeName: $n
  terminationGracePeriodSeconds: 1
  containers:
  - {name: main, image: $KUBE_REGISTRY/smoke/pushed:1, imagePullPolicy: Always}
---
EOF
done | kubectl apply -f - >"$W/apply.log" 2>&1
for n in "$KUBE_NODE" "$KUBE_NODE2"; do
	c "pulled from the registry on $n" \
		'kubectl wait --for=condition=Ready "pod/pulled-on-$n" --timeout=60s >/dev/null 2>&1 &&
		[ "$(kubectl exec "pulled-on-$n" -- /bin/busybox cat /marker)" = from-registry ] &&
		cluster_ctr_on "$n" images ls -q | grep -qx "$KUBE_REGISTRY/smoke/pushed:1"' ||
		kubectl describe pod "pulled-on-$n" | tail -n 8
done

# A DaemonSet with hostPID, like the node component's: a pod on each node,
# seeing the machine's processes (the second node's kubelet among them).
kubectl apply -f - >"$W/apply.log" 2>&1 <<EOF
apiVersion: apps/v1
kind: DaemonSet
metadata: {name: everywhere}
spec:
  selector: {matchLabels: {app: everywhere}}
  template:
    metadata: {labels: {app: everywhere}}
    spec:
      hostPID: true
      terminationGracePeriodSeconds: 1
      nodeSelector: {kubernetes.io/os: linux}
      tolerations: [{operator: Exists}]
      containers:
      - name: main
        image: $KUBE_BUSYBOX_IMAGE
        imagePullPolicy: Never
        command: [sleep, "86399"]
        securityContext: {privileged: true}
EOF
c "a hostPID DaemonSet rolls out" 'kubectl rollout status ds/everywhere --timeout=60s >/dev/null 2>&1' ||
	kubectl get pods -o wide
c "  one pod on each node" \
	'[ "$(kubectl get pods -l app=everywhere -o jsonpath="{range .items[*]}{.spec.nodeName}{\"\\n\"}{end}" | sort | tr "\n" " ")" = "$(printf "%s\n" "$KUBE_NODE" "$KUBE_NODE2" | sort | tr "\n" " ")" ]'
ds2=$(kubectl get pods -l app=everywhere --field-selector "spec.nodeName=$KUBE_NODE2" -o jsonpath='{.items[0].metadata.name}')
k2=$(cat "$KUBE_DIR/state/pid.kubelet2")
c "  the one on $KUBE_NODE2 sees the machine's processes" \
	'kubectl exec "$ds2" -- grep -q kubelet "/proc/$k2/cmdline"'

# What the next tests need of Kubernetes 1.37, each shown by what uses it.
# ready POD...: every POD Ready within a minute.
ready() {
	for rp; do kubectl wait --for=condition=Ready "pod/$rp" --timeout=60s >/dev/null 2>&1 || return 1; done
}
# Pod Security admission: a namespace that enforces the restricted level
# refuses a privileged pod and admits one that keeps to it (not root, no
# privilege escalation, no capabilities, the runtime's seccomp profile,
# which runc applies through libseccomp).
kubectl create namespace restricted >/dev/null &&
	kubectl label namespace restricted pod-security.kubernetes.io/enforce=restricted >/dev/null
cluster_wait 30 kubectl -n restricted get serviceaccount default
restricted_pod() {
	cat <<EOF
apiVersion: v1
kind: Pod
metadata: {name: $1, namespace: restricted}
spec:
  terminationGracePeriodSeconds: 1
  securityContext: {runAsNonRoot: true, runAsUser: 1000, seccompProfile: {type: RuntimeDefault}}
  containers:
  - name: main
    image: $KUBE_BUSYBOX_IMAGE
    imagePullPolicy: Never
    command: [sleep, "86399"]
    securityContext: $2
EOF
}
restricted_pod kept '{allowPrivilegeEscalation: false, capabilities: {drop: [ALL]}}' | kubectl apply -f - >"$W/apply.log" 2>&1
c "Pod Security: a restricted pod is admitted and runs" \
	'kubectl -n restricted wait --for=condition=Ready pod/kept --timeout=60s >/dev/null 2>&1 &&
	[ "$(kubectl -n restricted exec kept -- sh -c "id -u; grep ^Seccomp: /proc/self/status")" = "$(printf "1000\nSeccomp:\t2")" ]' ||
	cat "$W/apply.log"
restricted_pod loose '{privileged: true}' | kubectl apply -f - >"$W/psa.log" 2>&1
rc=$?
c "  a privileged pod is refused" '[ $rc != 0 ] && grep -q "violates PodSecurity \"restricted:" "$W/psa.log"' || cat "$W/psa.log"

# A ValidatingAdmissionPolicy: pods labelled smoke-denied are refused with
# its message, others pass. It takes effect once the API server has read
# it; a dry run asks without creating anything.
kubectl apply -f - >"$W/apply.log" 2>&1 <<EOF
apiVersion: admissionregistration.k8s.io/v1
kind: ValidatingAdmissionPolicy
metadata: {name: smoke-denied}
spec:
  failurePolicy: Fail
  matchConstraints:
    resourceRules:
    - {apiGroups: [""], apiVersions: [v1], operations: [CREATE], resources: [pods]}
  validations:
  - expression: "!has(object.metadata.labels) || !('smoke-denied' in object.metadata.labels)"
    message: smoke policy refuses this pod
---
apiVersion: admissionregistration.k8s.io/v1
kind: ValidatingAdmissionPolicyBinding
metadata: {name: smoke-denied}
spec:
  policyName: smoke-denied
  validationActions: [Deny]
EOF
rc=$?
c "ValidatingAdmissionPolicy created" '[ $rc = 0 ]' || cat "$W/apply.log"
c "  it refuses a pod it matches" \
	'cluster_wait 30 sh -c "kubectl run denied --image=$KUBE_BUSYBOX_IMAGE --labels=smoke-denied=yes --dry-run=server 2>&1 | grep -q \"smoke policy refuses this pod\""'
c "  and admits one it does not" 'kubectl run allowed --image="$KUBE_BUSYBOX_IMAGE" --dry-run=server >/dev/null'

# A CRD with a CEL validation rule: an object that breaks it is refused.
kubectl apply -f - >"$W/apply.log" 2>&1 <<EOF
apiVersion: apiextensions.k8s.io/v1
kind: CustomResourceDefinition
metadata: {name: ranges.smoke.vornet.test}
spec:
  group: smoke.vornet.test
  names: {kind: Range, plural: ranges, singular: range}
  scope: Namespaced
  versions:
  - name: v1
    served: true
    storage: true
    schema:
      openAPIV3Schema:
        type: object
        properties:
          spec:
            type: object
            properties:
              low: {type: integer}
              high: {type: integer}
            x-kubernetes-validations:
            - {rule: self.low <= self.high, message: low must not exceed high}
EOF
rc=$?
c "CRD with a CEL rule established" '[ $rc = 0 ] && kubectl wait --for=condition=Established crd/ranges.smoke.vornet.test --timeout=30s >/dev/null' ||
	cat "$W/apply.log"
range_obj() { printf 'apiVersion: smoke.vornet.test/v1\nkind: Range\nmetadata: {name: %s}\nspec: {low: %s, high: %s}\n' "$@"; }
c "  an object that keeps the rule is stored" 'range_obj fine 1 2 | cluster_wait 30 kubectl apply -f -'
c "  one that breaks it is refused" \
	'! range_obj wrong 3 2 | kubectl apply -f - >"$W/cel.log" 2>&1 && grep -q "low must not exceed high" "$W/cel.log"'

# A native sidecar: an init container with restartPolicy Always starts
# before the main container and keeps running beside it; kubectl debug
# adds an ephemeral container to that pod.
kubectl apply -f - >"$W/apply.log" 2>&1 <<EOF
apiVersion: v1
kind: Pod
metadata: {name: sidecar}
spec:
  terminationGracePeriodSeconds: 1
  initContainers:
  - name: side
    image: $KUBE_BUSYBOX_IMAGE
    imagePullPolicy: Never
    restartPolicy: Always
    command: [sh, -c, "echo side >/shared/up && exec sleep 86399"]
    volumeMounts: [{name: shared, mountPath: /shared}]
  containers:
  - name: main
    image: $KUBE_BUSYBOX_IMAGE
    imagePullPolicy: Never
    command: [sh, -c, "cat /shared/up && exec sleep 86399"]
    volumeMounts: [{name: shared, mountPath: /shared}]
  volumes: [{name: shared, emptyDir: {}}]
EOF
c "native sidecar: runs beside the main container, started first" \
	'ready sidecar && [ "$(kubectl get pod sidecar -o jsonpath="{.status.initContainerStatuses[0].started} {.status.initContainerStatuses[0].state.running.startedAt}" | cut -d" " -f1)" = true ] &&
	[ "$(kubectl logs sidecar -c main)" = side ]' || kubectl describe pod sidecar | tail -n 8
kubectl debug sidecar -c debugger --image="$KUBE_BUSYBOX_IMAGE" --image-pull-policy=Never -- sh -c 'echo debugging && exec sleep 86399' >"$W/debug.log" 2>&1
c "ephemeral container: kubectl debug runs one in the pod" \
	'cluster_wait 60 sh -c "[ -n \"\$(kubectl get pod sidecar -o jsonpath={.status.ephemeralContainerStatuses[0].state.running.startedAt})\" ]" &&
	[ "$(kubectl logs sidecar -c debugger)" = debugging ] && [ "$(kubectl exec sidecar -c debugger -- cat /proc/1/comm)" = sleep ]' ||
	cat "$W/debug.log"

# A pod in a user namespace: root in it is an unprivileged ID of the host,
# and its volumes are idmapped mounts, so that a file its root writes in
# an emptyDir belongs to root on the node.
kubectl apply -f - >"$W/apply.log" 2>&1 <<EOF
apiVersion: v1
kind: Pod
metadata: {name: userns}
spec:
  nodeName: $KUBE_NODE2
  hostUsers: false
  terminationGracePeriodSeconds: 1
  containers:
  - name: main
    image: $KUBE_BUSYBOX_IMAGE
    imagePullPolicy: Never
    command: [sleep, "86399"]
    volumeMounts: [{name: scratch, mountPath: /scratch}]
  volumes: [{name: scratch, emptyDir: {}}]
EOF
c "user namespace: a hostUsers: false pod runs" 'ready userns' || kubectl describe pod userns | tail -n 8
umap=$(kubectl exec userns -- cat /proc/self/uid_map 2>&1 | awk '{ print $1, $2, $3 }')
c "  its root is host ID ${umap#* } (uid_map: $umap)" \
	'[ "${umap%% *}" = 0 ] && h=$(echo "$umap" | cut -d" " -f2) && [ "$h" -ge 65536 ] && [ "${umap##* }" = 65536 ]'
uidu=$(kubectl get pod userns -o jsonpath='{.metadata.uid}')
c "  a file its root writes in an emptyDir is root's on the node" \
	'kubectl exec userns -- sh -c "echo x >/scratch/f && [ \$(stat -c %u /scratch/f) = 0 ]" &&
	[ "$(cluster_run_on "$KUBE_NODE2" stat -c %u "/var/lib/kubelet/pods/$uidu/volumes/kubernetes.io~empty-dir/scratch/f")" = 0 ]'

# kubectl exec and port-forward over WebSocket, kubectl's default, with no
# fallback to SPDY (which would upgrade with a 101 too): exec speaks
# v5.channel.k8s.io, which only WebSocket carries, and port-forward tunnels
# SPDY through a WebSocket; port-forward reaches a server in the pod.
kubectl -v=6 exec sidecar -c main -- echo over-websocket >"$W/ws.out" 2>"$W/ws.log"
c "exec over WebSocket" 'grep -qx over-websocket "$W/ws.out" && grep -q "Subprotocol negotiated.* protocol=\"v5.channel.k8s.io\"" "$W/ws.log" &&
	! grep -qi fallback "$W/ws.log"' || tail -n 5 "$W/ws.log"
kubectl apply -f - >"$W/apply.log" 2>&1 <<EOF
apiVersion: v1
kind: Pod
metadata: {name: web}
spec:
  terminationGracePeriodSeconds: 1
  containers:
  - name: main
    image: $KUBE_BUSYBOX_IMAGE
    imagePullPolicy: Never
    command: [sh, -c, "mkdir /www && echo served >/www/index.html && exec httpd -f -p 8080 -h /www"]
EOF
ready web || bad "pod web: $(kubectl describe pod web | tail -n 8)"
kubectl -v=4 port-forward pod/web :8080 >"$W/pf.out" 2>"$W/pf.log" &
pf=$!
cluster_wait 30 grep -q "^Forwarding from 127.0.0.1:" "$W/pf.out"
lport=$(sed -n 's/^Forwarding from 127\.0\.0\.1:\([0-9]*\) .*/\1/p' "$W/pf.out")
c "port-forward reaches a server in the pod (local port $lport)" \
	'[ "$(busybox wget -Y off -q -O - "http://127.0.0.1:$lport/")" = served ]'
c "  over WebSocket" 'grep -q "Negotiation complete.* protocol=\"portforward.k8s.io\"" "$W/pf.log" && ! grep -qi fallback "$W/pf.log"' ||
	tail -n 5 "$W/pf.log"
kill "$pf" 2>/dev/null
wait "$pf" 2>/dev/null

# A ReadWriteOncePod claim of the WaitForFirstConsumer class: bound once a
# pod uses it; a second pod that wants it is not placed while the first
# holds it.
mkdir "$W/rwop"
cluster_waiting_volume smoke-rwop smoke-rwop "$W/rwop" "$KUBE_NODE2" ReadWriteOncePod |
	kubectl apply -f - >"$W/apply.log" 2>&1
rc=$?
c "a ReadWriteOncePod claim of $KUBE_STORAGE_CLASS_WAIT waits for its pod" \
	'[ $rc = 0 ] && cluster_wait 30 sh -c "kubectl get events --field-selector involvedObject.name=smoke-rwop,reason=WaitForFirstConsumer -o name | grep -q ." &&
	[ "$(kubectl get pvc smoke-rwop -o jsonpath={.status.phase})" = Pending ]' || cat "$W/apply.log"
rwop_pod() {
	cat <<EOF
apiVersion: v1
kind: Pod
metadata: {name: $1}
spec:
  terminationGracePeriodSeconds: 1
  containers:
  - {name: main, image: $KUBE_BUSYBOX_IMAGE, imagePullPolicy: Never, command: [sleep, "86399"], volumeMounts: [{name: data, mountPath: /data}]}
  volumes: [{name: data, persistentVolumeClaim: {claimName: smoke-rwop}}]
EOF
}
rwop_pod solo | kubectl apply -f - >"$W/apply.log" 2>&1
c "  a pod that uses it runs, on $KUBE_NODE2, the claim bound" \
	'ready solo && [ "$(kubectl get pod solo -o jsonpath={.spec.nodeName})" = "$KUBE_NODE2" ] &&
	[ "$(kubectl get pvc smoke-rwop -o jsonpath={.status.phase})" = Bound ] && kubectl exec solo -- touch /data/f && [ -f "$W/rwop/f" ]' ||
	kubectl describe pod solo | tail -n 8
rwop_pod second | kubectl apply -f - >"$W/apply.log" 2>&1
c "  a second pod that wants it is not placed" \
	'cluster_wait 30 sh -c "kubectl get pod second -o jsonpath=\"{.status.conditions[?(@.type==\\\"PodScheduled\\\")].reason}\" | grep -qx Unschedulable" &&
	[ -z "$(kubectl get pod second -o jsonpath={.spec.nodeName})" ]'

# The nodes' processes (in their namespaces), and the network namespaces
# of the second node and of the pods, which must all be gone afterwards.
nss=" $(cat "$W/cluster/state/ns" "$W/cluster/state/ns2" "$W/cluster/state/netns2" | tr '\n' ' ')"
for p in /proc/[0-9]*; do
	case $nss in
	*" $(readlink "$p/ns/mnt" 2>/dev/null) "* | *" $(readlink "$p/ns/net" 2>/dev/null) "*)
		echo "${p#/proc/} $(started "$p")" ;;
	esac
done >"$W/node.procs"
c "nodes' processes seen" '[ -s "$W/node.procs" ]'
{
	cat "$W/cluster/state/netns2"
	find /sys/fs/cgroup/pids/"$(cat "$W/cluster/state/cgroup")" /sys/fs/cgroup/pids/"$(cat "$W/cluster/state/cgroup2")" \
		-name cgroup.procs -exec cat {} + | while read -r p; do readlink "/proc/$p/ns/net"; done
} 2>/dev/null | sort -u >"$W/cluster.netns"
c "network namespaces of $(($(wc -l <"$W/cluster.netns") - 1)) pods and the second node seen" '[ "$(wc -l <"$W/cluster.netns")" -ge 7 ]'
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
for f in mounts procs cgroups links netns iptables sysctl paths; do same "$f"; done
c "host: no network namespace of the cluster left" '[ -z "$(comm -12 "$W/cluster.netns" "$W/after/netns.all")" ]'
if [ -s "$W/after/others" ]; then
	skipped "host: no mount point left (another cluster still runs)"
else
	c "host: no mount point left" '[ -z "$(comm -13 "$W/before/marked" "$W/after/marked")" ]'
fi
finish
