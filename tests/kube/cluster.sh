# SPDX-License-Identifier: Apache-2.0
# A real two-node Kubernetes cluster for tests, started under a scratch
# directory and taken down again without a trace. POSIX sh, to be sourced.
#
#   cluster_up DIR     Starts etcd, kube-apiserver, kube-controller-manager,
#                      kube-scheduler, a registry, and on each of the two
#                      nodes containerd (CRI) and a kubelet, all under DIR
#                      (an empty or missing directory), and imports the
#                      images named below on both nodes. One cluster at a
#                      time in a shell; other shells on the machine may run
#                      clusters of their own. Returns 0 once both nodes are
#                      Ready, the registry answers and the default service
#                      account is there; otherwise prints why, with
#                      the tail of the log concerned, takes down what it
#                      started and returns 1. It sets and exports:
#        KUBECONFIG          the admin's kubeconfig (group system:masters)
#        KUBE_NODE           the first node's name ("localhost"; its label
#                            kubernetes.io/hostname has the same value)
#        KUBE_NODE2          the second node's name ("node2"; labels
#                            kubernetes.io/hostname=node2 and
#                            kubernetes.io/os=linux, as on the first)
#        KUBE_REGISTRY       HOST:PORT of the cluster's registry (plain
#                            HTTP; push with skopeo --dest-tls-verify=false
#                            to docker://$KUBE_REGISTRY/NAME:TAG); both
#                            nodes' containerd pull from it as
#                            $KUBE_REGISTRY/NAME:TAG
#        KUBE_DIR            DIR as an absolute path
#        KUBE_BIN            kube-apiserver, kubelet, kube-controller-manager,
#                            kube-scheduler and kubectl 1.37.3; put first on
#                            PATH, so that "kubectl" is the one matching the
#                            server (tools/build-kubernetes.sh builds them,
#                            with etcd, containerd and runc, into the cache)
#        KUBE_BUSYBOX_IMAGE  a busybox image (full applet set, Cmd sh)
#        KUBE_PAUSE_IMAGE    the pod sandbox image
#        KUBE_STORAGE_CLASS  a StorageClass for local PersistentVolumes
#                            (no provisioner, binding Immediate)
#        KUBE_STORAGE_CLASS_WAIT
#                            another, binding WaitForFirstConsumer: a claim
#                            of it is bound once a pod using it is placed
#        KUBE_CONTAINERD     the first node's containerd socket, as seen
#                            from here
#        KUBE_CONTAINERD_SOCKET
#                            the containerd socket inside either node's
#                            namespaces: /run/containerd/containerd.sock
#                            (what a pod mounting it by hostPath sees)
#        KUBE_CONTAINERD_BIN containerd 2, its runc shim and ctr
#        KUBE_RUNC           runc (1.2 or later, for user namespaces)
#        KUBE_NS_PID         a process in the first node's mount namespace
#        KUBE_VERSION        1.37.3
#                      and adds the cluster's addresses to NO_PROXY and
#                      no_proxy, so that no proxy is asked for them.
#   cluster_down       Stops everything cluster_up started and undoes what
#                      it changed; safe to call twice, or after a failed or
#                      partial cluster_up. Call it from the caller's trap:
#                        trap cluster_down EXIT; trap 'exit 1' INT TERM
#   cluster_user NAME [GROUP...]
#                      Prints the path of a kubeconfig for a user NAME in
#                      the GROUPs (a client certificate; no group is
#                      system:masters unless named), for testing RBAC.
#   cluster_local_volume PV CLAIM PATH [NODE [MODE]]
#                      Prints a local PersistentVolume at PATH on NODE
#                      (KUBE_NODE if not given) and a claim bound to it,
#                      both of access mode MODE (ReadWriteOnce if not
#                      given; ReadWriteOncePod for one pod at a time), for
#                      kubectl apply. PATH is as NODE sees it: see below
#                      for what the second node sees of the host.
#   cluster_run CMD [ARG...]
#                      Runs CMD in the first node's mount namespace: the
#                      view the kubelet and containerd have, where the fixed
#                      paths below are the cluster's own.
#   cluster_run_on NODE CMD [ARG...]
#                      Runs CMD on NODE (KUBE_NODE or KUBE_NODE2): for the
#                      first node as cluster_run; for the second in its
#                      mount, network and UTS namespaces, its kubelet's and
#                      containerd's view.
#   cluster_image NAME ROOT ARG...
#                      Imports directory ROOT as image NAME (fully named,
#                      like vornet.test/thing:1) whose command is ARGs, on
#                      both nodes; pods use it with imagePullPolicy: Never.
#   cluster_ctr ARG... ctr on the first node's containerd, namespace k8s.io.
#   cluster_ctr_on NODE ARG...
#                      ctr on NODE's containerd, namespace k8s.io.
#   cluster_wait SECONDS CMD [ARG...]
#                      Runs CMD every quarter second until it succeeds, for
#                      at most SECONDS; false if it never did, or as soon as
#                      a component of the cluster has exited. The output of
#                      the last try (and which component exited) is in
#                      $KUBE_DIR/wait.out.
#   cluster_logs [N]   The last N (30) lines of every component's log.
#
# Each node runs in a mount namespace of its own whose mounts are shared
# among themselves (the kubelet and containerd check mount propagation):
# /var/lib/kubelet, /var/log/pods, /var/log/containers, /run/containerd and
# /var/lib/cni, paths the kubelet, containerd and the CNI library use
# whatever they are told, are directories under DIR there (DIR/node for the
# first node, DIR/node2 for the second), and nothing mounted for a pod ever
# reaches the host's mount table. The kubelet's root stays /var/lib/kubelet
# as seen inside, where a node component expects it, and containerd's
# socket is its usual /run/containerd/containerd.sock there. Both mount
# namespaces are copies of the host's, made by cluster_up: everything else,
# /tmp included, is the host's own file system (DIR and a path under the
# host's /tmp are the same directory on either node), but what the host
# mounts after cluster_up is not seen on the nodes. The second node also
# has a network namespace of its own (joined to the host by a veth pair;
# see below), a sysfs of that namespace, a UTS namespace named after it,
# and a cgroup root of its own; both nodes share the host's PID namespace,
# so hostPID pods see every process on the machine.
#
# What Kubernetes 1.37 has on by default is on: Pod Security admission
# (label a namespace pod-security.kubernetes.io/enforce), ValidatingAdmission
# Policy and CEL rules in CRDs, native sidecars (an init container with
# restartPolicy: Always), ephemeral containers (kubectl debug), pods in user
# namespaces (hostUsers: false: containerd 2, runc 1.2 or later and the
# kernel's idmapped mounts), kubectl exec and port-forward over WebSocket,
# and ReadWriteOncePod claims. The kubelets run on cgroup v1, which 1.35 and
# later refuse unless told (failCgroupV1: false); containerd and runc only
# warn that it is deprecated. Service accounts get no token Secret: a pod's
# token is projected.
# Pods need no Service, so no kube-proxy runs. kube-scheduler places the
# pods that name no node (nodeName). Pods that must stop at once set
# terminationGracePeriodSeconds, since a shell or sleep as a container's
# first process ignores SIGTERM. A pod whose claim is not bound yet is
# tried again by the kubelet only after 10 s or more: create the claim,
# wait until it is Bound, then the pod. A deleted pod's object stays until
# the kubelet has stopped and removed its containers, some seconds later:
# wait for deletionTimestamp rather than for the object to go, or delete
# with --grace-period=0 --force.
#
# No registry beyond the cluster's own is reachable and none is asked: the
# images are written here from Debian's busybox-static, and others pushed
# to KUBE_REGISTRY. No network traffic leaves the machine. The first node
# is in the host's network namespace; the second in its own, joined to the
# host by a veth pair with a /30 of 10.245.0.0/16 that differs between the
# clusters on the machine, no other route (no default one) and no
# forwarding. The API server and the registry listen on the host's end of
# it only, where both nodes reach them; etcd on loopback. The API server
# reaches each kubelet at its node's InternalIP: the first's on the host's
# end of the veth (the kubelet refuses a loopback node IP), the second's
# on the other end. Each pod network is a bridge without an address in its
# node's network namespace, no route and no masquerading: pods on the
# first node get 10.244.0.0/24, pods on the second 10.244.1.0/24.

KUBE_VERSION=1.37.3
# The versions tools/kubernetes/ pins, in the folders of the cache that
# tools/build-kubernetes.sh builds them into.
_kube_cache=${VORNET_CACHE:-/var/cache/vornet}
KUBE_BIN=$_kube_cache/kubernetes-$KUBE_VERSION/bin
KUBE_CONTAINERD_BIN=$_kube_cache/containerd-2.4.3/bin
KUBE_RUNC=$_kube_cache/runc-1.5.3/bin/runc
_kube_etcd_prog=$_kube_cache/etcd-3.7.0/bin/etcd
KUBE_CONTAINERD_SOCKET=/run/containerd/containerd.sock
KUBE_NODE=localhost
KUBE_NODE2=node2
KUBE_BUSYBOX_IMAGE=vornet.test/busybox:1
KUBE_PAUSE_IMAGE=vornet.test/pause:1
KUBE_STORAGE_CLASS=vornet-local
KUBE_STORAGE_CLASS_WAIT=vornet-local-wait

# Paths the nodes' programs use whatever their configuration says; inside
# each node's mount namespace each is a directory under DIR/node or
# DIR/node2.
_kube_fixed="/var/lib/kubelet /var/log/pods /var/log/containers /run/containerd /var/lib/cni"
# What the clusters on this machine lock while they make or remove mount
# points on the host: a directory that is always there, so that no lock
# file is left behind.
_kube_lock=/var/lib
# Kernel settings the kubelet sets to its liking when it starts, and
# forwarding, which a CNI bridge that were a gateway would turn on.
_kube_sysctls="vm/overcommit_memory vm/panic_on_oom kernel/panic kernel/panic_on_oops
	kernel/keys/root_maxkeys kernel/keys/root_maxbytes net/ipv4/ip_forward"

# _kube_others: the directories of the other clusters running on this
# machine, found by their etcd, which is the last of a cluster's programs
# to stop. Kept as text, for the shell under flock below too.
# shellcheck disable=SC2016 # expanded where it runs
_kube_others_sh='_kube_others() {
	pgrep -a -x etcd 2>/dev/null | sed -n "s/.* --name vornet --data-dir \([^ ]*\)\/etcd .*/\1/p" |
		while read -r _kd; do
			[ "$_kd" = "${KUBE_DIR:-}" ] || [ ! -f "$_kd/state/up" ] || echo "$_kd"
		done
}'
eval "$_kube_others_sh"

# _kube_sysctl save|restore: the kernel settings the kubelet changes, kept
# in state/sysctl, under the lock, so that no cluster starts or stops
# between a look at the others and the step that follows. save: with
# another cluster running, its kubelet may have changed them already, and
# the values it keeps are the host's own. restore: only by the last
# cluster to stop.
_kube_sysctl() {
	# shellcheck disable=SC2016,SC2086 # the inner shell expands them; a list
	flock "$_kube_lock" sh -c "$_kube_others_sh"'
		mode=$1 KUBE_DIR=$2
		f=$KUBE_DIR/state/sysctl
		shift 2
		o=$(_kube_others | head -n 1)
		if [ "$mode" = save ]; then
			if [ -n "$o" ] && [ -s "$o/state/sysctl" ]; then
				cp "$o/state/sysctl" "$f"
			else
				for k; do [ ! -r "/proc/sys/$k" ] || echo "$k $(cat "/proc/sys/$k")"; done >"$f"
			fi
		elif [ -z "$o" ] && [ -f "$f" ]; then
			while read -r k v; do
				[ "$(cat "/proc/sys/$k")" = "$v" ] || echo "$v" >"/proc/sys/$k" ||
					echo "cluster: cannot restore $k" >&2
			done <"$f"
		fi' sh "$1" "$KUBE_DIR" $_kube_sysctls
}

_kube_say() { echo "cluster: $*" >&2; }
# When each step of cluster_up ended, in log/steps.log.
_kube_step() { echo "$(date +%T.%N | cut -c1-12) $*" >>"$KUBE_DIR/log/steps.log"; }

# _kube_fail WHY LOG...: says why cluster_up failed, with the logs' tails,
# takes down what was started, and returns 1.
_kube_fail() {
	_kube_say "$1"
	shift
	_kf_seen=
	for _kl in "$@"; do
		case " $_kf_seen " in *" $_kl "*) continue ;; esac
		_kf_seen="$_kf_seen $_kl"
		[ -s "$KUBE_DIR/log/$_kl.log" ] || continue
		echo "--- $_kl.log (last lines)" >&2
		tail -n 25 "$KUBE_DIR/log/$_kl.log" >&2
	done
	cluster_down
	return 1
}

cluster_wait() {
	_kw_n=$(($1 * 4))
	shift
	while [ "$_kw_n" -gt 0 ]; do
		"$@" >"$KUBE_DIR/wait.out" 2>&1 && return 0
		# No waiting for what cannot come: a component has died.
		for _kw in ${_kube_watch:-}; do
			_kube_alive "$_kw" || { echo "$_kw exited" >>"$KUBE_DIR/wait.out"; return 1; }
		done
		sleep 0.25
		_kw_n=$((_kw_n - 1))
	done
	return 1
}

# _kube_unmet WHAT LOG...: fails cluster_up after a wait for WHAT: a
# component exited (its log goes first), or the time ran out (with what
# the last try said).
_kube_unmet() {
	_kw_what=$1
	shift
	_kw_last=$(tail -n 1 "$KUBE_DIR/wait.out" 2>/dev/null)
	_kd=$(echo "$_kw_last" | sed -n 's/^\([a-z-]*\) exited$/\1/p')
	if [ -n "$_kd" ]; then
		_kube_fail "$_kd exited while waiting for $_kw_what" "$_kd" "$@"
	else
		_kube_fail "timed out waiting for $_kw_what: $_kw_last" "$@"
	fi
}

# _kube_alive NAME: whether the component started as NAME still runs.
_kube_alive() {
	_ka=$(cat "$KUBE_DIR/state/pid.$1" 2>/dev/null) && kill -0 "$_ka" 2>/dev/null
}

# _kube_launch NAME CMD...: starts CMD, its output in log/NAME.log.
_kube_launch() {
	_ks=$1
	shift
	"$@" >"$KUBE_DIR/log/$_ks.log" 2>&1 &
	echo $! >"$KUBE_DIR/state/pid.$_ks"
	_kube_watch="${_kube_watch:-} $_ks"
}
# _kube_start NAME CMD...: starts CMD in the first node's mount namespace
# (the host's network namespace): etcd, the control plane, the registry
# and the first node's programs. _kube_start2: on the second node.
_kube_start() {
	_kn=$1
	shift
	_kube_launch "$_kn" nsenter -t "$KUBE_NS_PID" -m -- "$@"
}
_kube_start2() {
	_kn=$1
	shift
	_kube_launch "$_kn" nsenter -t "$_kube_pid2" -m -n -u -- "$@"
}

# _kube_cert NAME SUBJECT EXTENSIONS: a key and a certificate signed by
# the cluster's CA under pki/. Elliptic-curve keys: quick to make.
_kube_cert() {
	_kp=$KUBE_DIR/pki
	printf '%s\n' "$3" >"$_kp/$1.ext"
	openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
		-keyout "$_kp/$1.key" -subj "$2" -out "$_kp/$1.csr" 2>/dev/null &&
		openssl x509 -req -in "$_kp/$1.csr" -CA "$_kp/ca.crt" -CAkey "$_kp/ca.key" \
			-set_serial "0x$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')" -days 7 \
			-extfile "$_kp/$1.ext" -out "$_kp/$1.crt" 2>/dev/null
}

# _kube_kubeconfig FILE NAME: a kubeconfig for the certificate pki/NAME.
_kube_kubeconfig() {
	cat >"$1" <<EOF
apiVersion: v1
kind: Config
clusters:
- name: vornet
  cluster:
    server: https://$_kube_host_ip:$_kube_api_port
    certificate-authority: $KUBE_DIR/pki/ca.crt
users:
- name: $2
  user:
    client-certificate: $KUBE_DIR/pki/$2.crt
    client-key: $KUBE_DIR/pki/$2.key
contexts:
- name: vornet
  context:
    cluster: vornet
    user: $2
current-context: vornet
EOF
}

# Free TCP ports on the host, from a base that differs between clusters,
# so that two test runs on one machine do not meet, and with the base the
# /30 of the veth pair to the second node, one no route of the host's
# covers or falls in (the host's default route aside).
_kube_ports() {
	_kb=$((20000 + ($$ % 400) * 100))
	while [ "$_kb" -lt 60000 ]; do
		_ki=$(((_kb - 20000) / 100))
		_kube_net=10.245.$((_ki / 64)).$((_ki % 64 * 4))
		if ! ss -Hltn 2>/dev/null | awk -v b="$_kb" '{ n = $4; sub(/.*:/, "", n); if (n >= b && n < b + 10) f = 1 } END { exit !f }' &&
			! { ip -4 route show to match "$_kube_net/30" && ip -4 route show root "$_kube_net/30"; } | grep -q -v '^default '; then
			_kube_etcd_port=$((_kb + 1)) _kube_peer_port=$((_kb + 2))
			_kube_api_port=$((_kb + 3)) _kube_kubelet_port=$((_kb + 4))
			_kube_healthz_port=$((_kb + 5)) _kube_kubelet2_port=$((_kb + 6))
			_kube_healthz2_port=$((_kb + 7)) _kube_registry_port=$((_kb + 8))
			_kube_host_ip=${_kube_net%.*}.$((${_kube_net##*.} + 1))
			_kube_node2_ip=${_kube_net%.*}.$((${_kube_net##*.} + 2))
			return 0
		fi
		_kb=$((_kb + 100))
	done
	return 1
}

# _kube_node_ns PID NODEDIR: in the mount namespace of PID (a node's), its
# mounts shared among themselves and the fixed paths bound to NODEDIR. A
# fixed path missing on the host gets a directory to mount on, with a mark
# in it, so that whoever finds it unused at the end removes it; under a
# lock that cluster_down takes to look and remove, so that it never removes
# one between another cluster's making and mounting.
_kube_node_ns() {
	# shellcheck disable=SC2016,SC2086 # the inner shell expands them; a list
	flock "$_kube_lock" nsenter -t "$1" -m -- sh -c '
		d=$1; shift
		mount --make-rshared / || exit 1
		for f; do
			[ -e "$f" ] || { mkdir -p "$f" && : >"$f/.vornet-test-mountpoint"; } || exit 1
			mount --bind "$d$f" "$f" || exit 1
		done' sh "$2" $_kube_fixed
}

# _kube_containerd_config DIR CNIDIR: DIR/config.toml for a node's
# containerd with the CRI plugin: its own root under DIR and state, cgroupfs,
# the cluster's registry over plain HTTP (DIR/certs.d), runc told not to
# lower oom_score_adj (no CAP_SYS_RESOURCE here), the sandbox image from
# here, network namespaces under its state, the CNI configuration in CNIDIR,
# runc and the shim by path, and no NRI socket, which would be made in the
# host's /run.
_kube_containerd_config() {
	mkdir -p "$1/certs.d/$KUBE_REGISTRY" && cat >"$1/certs.d/$KUBE_REGISTRY/hosts.toml" <<EOF
server = "http://$KUBE_REGISTRY"
[host."http://$KUBE_REGISTRY"]
  capabilities = ["pull", "resolve"]
EOF
	cat >"$1/config.toml" <<EOF
version = 3
root = "$1/root"
state = "/run/containerd"
[grpc]
  address = "$KUBE_CONTAINERD_SOCKET"
[metrics]
  address = ""
[plugins."io.containerd.internal.v1.opt"]
  path = "$1/opt"
[plugins."io.containerd.nri.v1.nri"]
  disable = true
[plugins."io.containerd.cri.v1.images"]
  snapshotter = "overlayfs"
  [plugins."io.containerd.cri.v1.images".pinned_images]
    sandbox = "$KUBE_PAUSE_IMAGE"
  [plugins."io.containerd.cri.v1.images".registry]
    config_path = "$1/certs.d"
[plugins."io.containerd.cri.v1.runtime"]
  restrict_oom_score_adj = true
  netns_mounts_under_state_dir = true
  [plugins."io.containerd.cri.v1.runtime".containerd]
    default_runtime_name = "runc"
    [plugins."io.containerd.cri.v1.runtime".containerd.runtimes.runc]
      runtime_type = "io.containerd.runc.v2"
      runtime_path = "$KUBE_CONTAINERD_BIN/containerd-shim-runc-v2"
      [plugins."io.containerd.cri.v1.runtime".containerd.runtimes.runc.options]
        BinaryName = "$KUBE_RUNC"
        SystemdCgroup = false
  [plugins."io.containerd.cri.v1.runtime".cni]
    bin_dirs = ["/usr/lib/cni"]
    conf_dir = "$2"
[plugins."io.containerd.grpc.v1.cri"]
  stream_server_address = "127.0.0.1"
  stream_server_port = "0"
EOF
}

# _kube_cni_config CNIDIR BRIDGE SUBNET: a bridge without an address in the
# node's network namespace: no route, no forwarding, no masquerading; each
# pod gets an address in SUBNET from host-local, its state under CNIDIR.
_kube_cni_config() {
	mkdir -p "$1/net.d" && cat >"$1/net.d/10-vornet.conflist" <<EOF
{
  "cniVersion": "0.4.0",
  "name": "vornet",
  "plugins": [{
    "type": "bridge",
    "bridge": "$2",
    "isGateway": false,
    "ipMasq": false,
    "ipam": {
      "type": "host-local",
      "ranges": [[{"subnet": "$3"}]],
      "dataDir": "$1/ipam"
    }
  }]
}
EOF
}

# _kube_kubelet_config FILE CGROUPROOT ADDRESS PORT HEALTHZPORT PLUGINDIR: a
# kubelet's configuration: cgroup v1 allowed, cgroupfs under the cluster's
# cgroup root for the node, its API on ADDRESS only (the node's InternalIP),
# client certificates from the CA, no iptables chains, no eviction short of
# a full disk, its own oom_score_adj left alone (no CAP_SYS_RESOURCE here),
# and volume plugins looked for in PLUGINDIR, not the host's /usr/libexec.
_kube_kubelet_config() {
	cat >"$1" <<EOF
apiVersion: kubelet.config.k8s.io/v1beta1
kind: KubeletConfiguration
failCgroupV1: false
containerRuntimeEndpoint: unix://$KUBE_CONTAINERD_SOCKET
volumePluginDir: $6
cgroupDriver: cgroupfs
cgroupRoot: /$2
address: $3
port: $4
readOnlyPort: 0
healthzBindAddress: 127.0.0.1
healthzPort: $5
authentication:
  anonymous:
    enabled: false
  webhook:
    enabled: false
  x509:
    clientCAFile: $KUBE_DIR/pki/ca.crt
authorization:
  mode: AlwaysAllow
makeIPTablesUtilChains: false
failSwapOn: false
nodeStatusUpdateFrequency: 4s
evictionHard:
  memory.available: 1Mi
  nodefs.available: 1%
  imagefs.available: 1%
imageGCHighThresholdPercent: 100
imageGCLowThresholdPercent: 99
oomScoreAdj: 0
EOF
}

cluster_up() {
	[ $# -eq 1 ] || { _kube_say "usage: cluster_up DIR"; return 1; }
	for _kc in kube-apiserver kube-controller-manager kube-scheduler kubelet kubectl; do
		[ -x "$KUBE_BIN/$_kc" ] || {
			_kube_say "no $KUBE_BIN/$_kc: run tools/build-kubernetes.sh first"
			return 1
		}
	done
	for _kc in "$_kube_etcd_prog" "$KUBE_CONTAINERD_BIN/containerd" "$KUBE_CONTAINERD_BIN/containerd-shim-runc-v2" \
		"$KUBE_CONTAINERD_BIN/ctr" "$KUBE_RUNC"; do
		[ -x "$_kc" ] || { _kube_say "no $_kc: run tools/build-kubernetes.sh first"; return 1; }
	done
	for _kc in busybox python3 openssl unshare nsenter flock ss ip pgrep docker-registry; do
		command -v "$_kc" >/dev/null 2>&1 || { _kube_say "needs $_kc"; return 1; }
	done
	if [ ! -x /usr/lib/cni/bridge ] || [ ! -x /usr/lib/cni/host-local ]; then
		_kube_say "needs the CNI plugins (containernetworking-plugins)"
		return 1
	fi
	if [ -n "${KUBE_DIR:-}" ] && [ -f "$KUBE_DIR/state/up" ]; then
		_kube_say "a cluster is up in $KUBE_DIR: cluster_down first"
		return 1
	fi
	if [ -n "$(ls -A "$1" 2>/dev/null)" ]; then
		_kube_say "$1 is not empty"
		return 1
	fi
	mkdir -p "$1" && KUBE_DIR=$(cd "$1" && pwd) || return 1
	export KUBE_DIR KUBE_BIN KUBE_NODE KUBE_NODE2 KUBE_BUSYBOX_IMAGE KUBE_PAUSE_IMAGE KUBE_STORAGE_CLASS \
		KUBE_STORAGE_CLASS_WAIT KUBE_CONTAINERD_SOCKET KUBE_CONTAINERD_BIN KUBE_RUNC KUBE_VERSION
	case ":$PATH:" in *":$KUBE_BIN:"*) ;; *) PATH=$KUBE_BIN:$PATH ;; esac
	export PATH
	mkdir -p "$KUBE_DIR/state" "$KUBE_DIR/log" "$KUBE_DIR/pki" "$KUBE_DIR/users" "$KUBE_DIR/etcd" \
		"$KUBE_DIR/containerd" "$KUBE_DIR/containerd2" "$KUBE_DIR/kubelet-plugins" "$KUBE_DIR/kubelet-plugins2" \
		"$KUBE_DIR/registry" || return 1
	for _kf in $_kube_fixed; do mkdir -p "$KUBE_DIR/node$_kf" "$KUBE_DIR/node2$_kf" || return 1; done
	: >"$KUBE_DIR/state/up"
	_kube_watch=
	_kube_step start
	_kube_ports || _kube_fail "no free ports and addresses" || return 1
	_kube_id=$_kube_api_port
	echo "$_kube_api_port" >"$KUBE_DIR/state/port"
	echo "$_kube_host_ip" >"$KUBE_DIR/state/ip"
	KUBE_REGISTRY=$_kube_host_ip:$_kube_registry_port
	export KUBE_REGISTRY
	# Whatever proxy the caller's environment names is not for these.
	for _kx in "$_kube_host_ip" "$_kube_node2_ip"; do
		case ",${NO_PROXY:-}," in *",$_kx,"*) ;; *) NO_PROXY=${NO_PROXY:+$NO_PROXY,}$_kx ;; esac
		case ",${no_proxy:-}," in *",$_kx,"*) ;; *) no_proxy=${no_proxy:+$no_proxy,}$_kx ;; esac
	done
	export NO_PROXY no_proxy

	# What the kubelets will change, to be put back by the last cluster to
	# stop.
	_kube_sysctl save || _kube_fail "cannot read the kernel settings" || return 1

	# The CA, the API server's serving certificate (for the host's end of
	# the veth too), client certificates for the admin, the controller
	# manager, the scheduler, each kubelet (its node identity, for the Node
	# authorizer) and the API server's calls to the kubelets, and the
	# service-account signing key.
	_kp=$KUBE_DIR/pki
	if ! { openssl req -x509 -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
		-keyout "$_kp/ca.key" -subj /CN=vornet-test-ca -days 7 \
		-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
		-out "$_kp/ca.crt" 2>/dev/null &&
		_kube_cert apiserver /CN=kube-apiserver "subjectAltName=IP:$_kube_host_ip,IP:127.0.0.1,IP:10.0.0.1,DNS:localhost,DNS:kubernetes,DNS:kubernetes.default,DNS:kubernetes.default.svc,DNS:kubernetes.default.svc.cluster.local
extendedKeyUsage=serverAuth" &&
		_kube_cert admin /O=system:masters/CN=admin extendedKeyUsage=clientAuth &&
		_kube_cert controller-manager /CN=system:kube-controller-manager extendedKeyUsage=clientAuth &&
		_kube_cert scheduler /CN=system:kube-scheduler extendedKeyUsage=clientAuth &&
		_kube_cert kubelet "/O=system:nodes/CN=system:node:$KUBE_NODE" extendedKeyUsage=clientAuth &&
		_kube_cert kubelet2 "/O=system:nodes/CN=system:node:$KUBE_NODE2" extendedKeyUsage=clientAuth &&
		_kube_cert apiserver-kubelet /O=system:masters/CN=kube-apiserver-kubelet-client extendedKeyUsage=clientAuth &&
		openssl ecparam -name prime256v1 -genkey -noout -out "$_kp/sa.key" 2>/dev/null &&
		openssl ec -in "$_kp/sa.key" -pubout -out "$_kp/sa.pub" 2>/dev/null; }; then
		_kube_fail "could not make the certificates" || return 1
	fi
	_kube_step certificates
	KUBECONFIG=$KUBE_DIR/admin.kubeconfig
	export KUBECONFIG
	_kube_kubeconfig "$KUBECONFIG" admin
	for _kx in controller-manager scheduler kubelet kubelet2; do
		_kube_kubeconfig "$KUBE_DIR/$_kx.kubeconfig" "$_kx"
	done

	# Each node's namespaces: a holder process keeps them. The first node
	# has a mount namespace of its own; the second also a network and a UTS
	# namespace.
	unshare -m --propagation private sleep 2147483647 </dev/null >/dev/null 2>&1 &
	KUBE_NS_PID=$!
	export KUBE_NS_PID
	echo "$KUBE_NS_PID" >"$KUBE_DIR/state/pid.holder"
	unshare -m -n -u --propagation private sleep 2147483647 </dev/null >/dev/null 2>&1 &
	_kube_pid2=$!
	echo "$_kube_pid2" >"$KUBE_DIR/state/pid.holder2"
	_kube_host_ns=$(readlink /proc/self/ns/mnt)
	_kube_host_net=$(readlink /proc/self/ns/net)
	# shellcheck disable=SC2016 # the inner shell expands them
	cluster_wait 5 sh -c '[ "$(readlink /proc/$1/ns/mnt)" != "$3" ] && [ "$(readlink /proc/$2/ns/mnt)" != "$3" ] &&
		[ "$(readlink /proc/$2/ns/net)" != "$4" ]' sh "$KUBE_NS_PID" "$_kube_pid2" "$_kube_host_ns" "$_kube_host_net" ||
		_kube_unmet "the nodes' namespaces" || return 1
	readlink "/proc/$KUBE_NS_PID/ns/mnt" >"$KUBE_DIR/state/ns"
	readlink "/proc/$_kube_pid2/ns/mnt" >"$KUBE_DIR/state/ns2"
	readlink "/proc/$_kube_pid2/ns/net" >"$KUBE_DIR/state/netns2"
	# The second node: a sysfs of its network namespace (its links under
	# /sys/class/net), the cgroup hierarchies kept on it, while the mounts
	# are still private; its host name; the veth pair, with the node's end
	# as its eth0, and its loopback, where containerd's streaming server
	# listens.
	_kube_veth=vkube${_kube_id}v
	echo "$_kube_veth" >"$KUBE_DIR/state/veth"
	# shellcheck disable=SC2016 # the inner shell expands them
	if ! { nsenter -t "$_kube_pid2" -m -n -- sh -c '
		mkdir -p "$1" && mount --rbind /sys/fs/cgroup "$1" && mount -t sysfs sysfs /sys &&
			mount --rbind "$1" /sys/fs/cgroup && umount -l "$1"' sh "$KUBE_DIR/node2/.cgroup" &&
		nsenter -t "$_kube_pid2" -u -- busybox hostname "$KUBE_NODE2" &&
		ip link add "$_kube_veth" type veth peer name eth0 netns "$_kube_pid2" &&
		ip addr add "$_kube_host_ip/30" dev "$_kube_veth" && ip link set "$_kube_veth" up &&
		nsenter -t "$_kube_pid2" -n -- sh -c 'ip addr add "$1/30" dev eth0 && ip link set eth0 up && ip link set lo up' \
			sh "$_kube_node2_ip"; } >"$KUBE_DIR/log/namespace.log" 2>&1; then
		_kube_fail "could not set up the second node's network" namespace || return 1
	fi
	if ! { _kube_node_ns "$KUBE_NS_PID" "$KUBE_DIR/node" && _kube_node_ns "$_kube_pid2" "$KUBE_DIR/node2"; } \
		>>"$KUBE_DIR/log/namespace.log" 2>&1; then
		_kube_fail "could not bind the nodes' paths" namespace || return 1
	fi

	# The pods' cgroups go under a root of each node's own in every
	# hierarchy (cgroup v1, cgroupfs driver), so none is shared with
	# anything else and all of them are found again at the end.
	_kube_cg=vornet-kube-$_kube_id
	_kube_cg2=vornet-kube-$_kube_id-node2
	echo "$_kube_cg" >"$KUBE_DIR/state/cgroup"
	echo "$_kube_cg2" >"$KUBE_DIR/state/cgroup2"
	awk '{ for (i = 7; $i != "-"; i++); if ($(i + 1) == "cgroup") print $5 }' /proc/self/mountinfo \
		>"$KUBE_DIR/state/hierarchies"
	while read -r _kh; do
		for _kx in "$_kube_cg" "$_kube_cg2"; do
			mkdir -p "$_kh/$_kx" || _kube_fail "cannot make cgroup $_kh/$_kx" || return 1
			if [ -f "$_kh/cpuset.cpus" ]; then
				{ cat "$_kh/cpuset.cpus" >"$_kh/$_kx/cpuset.cpus" &&
					cat "$_kh/cpuset.mems" >"$_kh/$_kx/cpuset.mems"; } ||
					_kube_fail "cannot set up cpuset $_kh/$_kx" || return 1
			fi
		done
	done <"$KUBE_DIR/state/hierarchies"

	_kube_start etcd "$_kube_etcd_prog" --name vornet --data-dir "$KUBE_DIR/etcd" \
		--listen-client-urls "http://127.0.0.1:$_kube_etcd_port" \
		--advertise-client-urls "http://127.0.0.1:$_kube_etcd_port" \
		--listen-peer-urls "http://127.0.0.1:$_kube_peer_port" \
		--initial-advertise-peer-urls "http://127.0.0.1:$_kube_peer_port" \
		--initial-cluster "vornet=http://127.0.0.1:$_kube_peer_port" \
		--unsafe-no-fsync --log-level warn --logger zap

	# Each node's containerd, with a pod network of its own.
	_kube_bridge=vkube$_kube_id
	echo "$_kube_bridge" >"$KUBE_DIR/state/bridge"
	_kube_containerd_config "$KUBE_DIR/containerd" "$KUBE_DIR/cni/net.d"
	_kube_containerd_config "$KUBE_DIR/containerd2" "$KUBE_DIR/cni2/net.d"
	_kube_cni_config "$KUBE_DIR/cni" "$_kube_bridge" 10.244.0.0/24 &&
		_kube_cni_config "$KUBE_DIR/cni2" "$_kube_bridge" 10.244.1.0/24 ||
		_kube_fail "cannot write the CNI configuration" || return 1
	KUBE_CONTAINERD=$KUBE_DIR/node/run/containerd/containerd.sock
	export KUBE_CONTAINERD
	_kube_start containerd "$KUBE_CONTAINERD_BIN/containerd" --config "$KUBE_DIR/containerd/config.toml"
	_kube_start2 containerd2 "$KUBE_CONTAINERD_BIN/containerd" --config "$KUBE_DIR/containerd2/config.toml"

	# The registry: plain HTTP on the host's end of the veth, its storage
	# under DIR.
	cat >"$KUBE_DIR/registry.yml" <<EOF
version: 0.1
log:
  level: warn
  accesslog:
    disabled: true
storage:
  filesystem:
    rootdirectory: $KUBE_DIR/registry
  delete:
    enabled: true
  maintenance:
    uploadpurging:
      enabled: false
http:
  addr: $KUBE_REGISTRY
  secret: $(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
EOF
	_kube_start registry docker-registry serve "$KUBE_DIR/registry.yml"

	_kube_start apiserver "$KUBE_BIN/kube-apiserver" \
		--etcd-servers "http://127.0.0.1:$_kube_etcd_port" \
		--bind-address "$_kube_host_ip" --advertise-address "$_kube_host_ip" --secure-port "$_kube_api_port" \
		--endpoint-reconciler-type none --profiling=false \
		--cert-dir "$_kp" --tls-cert-file "$_kp/apiserver.crt" --tls-private-key-file "$_kp/apiserver.key" \
		--client-ca-file "$_kp/ca.crt" \
		--service-account-key-file "$_kp/sa.pub" --service-account-signing-key-file "$_kp/sa.key" \
		--service-account-issuer https://kubernetes.default.svc.cluster.local \
		--service-cluster-ip-range 10.0.0.0/24 \
		--authorization-mode Node,RBAC --enable-admission-plugins NodeRestriction --allow-privileged=true \
		--kubelet-client-certificate "$_kp/apiserver-kubelet.crt" --kubelet-client-key "$_kp/apiserver-kubelet.key" \
		--kubelet-preferred-address-types InternalIP

	_kube_step started etcd containerd registry apiserver
	# Each kubelet starts as soon as its containerd answers, while the API
	# server starts: it registers the node once it can. Its node IP is its
	# end of the veth.
	_kube_kubelet_config "$KUBE_DIR/kubelet.yaml" "$_kube_cg" "$_kube_host_ip" "$_kube_kubelet_port" "$_kube_healthz_port" \
		"$KUBE_DIR/kubelet-plugins"
	_kube_kubelet_config "$KUBE_DIR/kubelet2.yaml" "$_kube_cg2" "$_kube_node2_ip" "$_kube_kubelet2_port" "$_kube_healthz2_port" \
		"$KUBE_DIR/kubelet-plugins2"
	cluster_wait 30 cluster_ctr version ||
		_kube_unmet "containerd to answer" containerd || return 1
	_kube_start kubelet "$KUBE_BIN/kubelet" --config "$KUBE_DIR/kubelet.yaml" \
		--kubeconfig "$KUBE_DIR/kubelet.kubeconfig" --hostname-override "$KUBE_NODE" --node-ip "$_kube_host_ip"
	cluster_wait 30 cluster_ctr_on "$KUBE_NODE2" version ||
		_kube_unmet "the second node's containerd to answer" containerd2 || return 1
	_kube_start2 kubelet2 "$KUBE_BIN/kubelet" --config "$KUBE_DIR/kubelet2.yaml" \
		--kubeconfig "$KUBE_DIR/kubelet2.kubeconfig" --hostname-override "$KUBE_NODE2" --node-ip "$_kube_node2_ip"
	_kube_step containerd kubelet
	# The images, on both nodes at once, while the API server starts.
	_kube_import "busybox=$(command -v busybox)" "$KUBE_PAUSE_IMAGE" /bin/sleep 2147483647 -- \
		"$KUBE_BUSYBOX_IMAGE" /bin/sh ||
		_kube_fail "could not import the images" images images2 containerd containerd2 || return 1
	_kube_step images
	cluster_wait 60 kubectl get --raw /readyz ||
		_kube_unmet "the API server to be ready" apiserver etcd || return 1

	_kube_step apiserver ready
	# A claim created together with its volume can reach the binder
	# before the volume does; it is tried again every 2 s, not 15 s.
	_kube_start controller-manager "$KUBE_BIN/kube-controller-manager" \
		--kubeconfig "$KUBE_DIR/controller-manager.kubeconfig" --leader-elect=false \
		--secure-port 0 --profiling=false \
		--use-service-account-credentials --service-account-private-key-file "$_kp/sa.key" \
		--root-ca-file "$_kp/ca.crt" --pvclaimbinder-sync-period 2s \
		--flex-volume-plugin-dir "$KUBE_DIR/controller-plugins"
	_kube_start scheduler "$KUBE_BIN/kube-scheduler" \
		--kubeconfig "$KUBE_DIR/scheduler.kubeconfig" --leader-elect=false \
		--secure-port 0 --profiling=false

	kubectl apply -f - >"$KUBE_DIR/log/setup.log" 2>&1 <<EOF || _kube_fail "could not create the StorageClasses" setup || return 1
apiVersion: storage.k8s.io/v1
kind: StorageClass
metadata:
  name: $KUBE_STORAGE_CLASS
provisioner: kubernetes.io/no-provisioner
volumeBindingMode: Immediate
---
apiVersion: storage.k8s.io/v1
kind: StorageClass
metadata:
  name: $KUBE_STORAGE_CLASS_WAIT
provisioner: kubernetes.io/no-provisioner
volumeBindingMode: WaitForFirstConsumer
EOF
	# shellcheck disable=SC2016 # the inner shell expands them
	cluster_wait 60 sh -c '[ "$(kubectl get node "$1" "$2" -o jsonpath="{.items[*].status.conditions[?(@.type==\"Ready\")].status}")" = "True True" ]' \
		sh "$KUBE_NODE" "$KUBE_NODE2" ||
		_kube_unmet "the nodes to be Ready" kubelet kubelet2 containerd containerd2 || return 1
	_kube_step nodes ready
	cluster_wait 30 busybox wget -Y off -q -O /dev/null "http://$KUBE_REGISTRY/v2/" ||
		_kube_unmet "the registry to answer" registry || return 1
	# Its token is projected into each pod, from no Secret; a pod created
	# before the service account is there is refused.
	cluster_wait 60 kubectl get serviceaccount default ||
		_kube_unmet "the default service account" controller-manager || return 1
	_kube_step service account
}

# Helpers of cluster_down. The processes left but the holders and etcd: in
# the cluster's cgroups, and in a node's namespaces while its holder keeps
# them (the first node's mount namespace, the second's mount and network
# namespaces), read in one pass over /proc.
_kube_procs() {
	for _kq in $_kube_cg $_kube_cg2; do
		find /sys/fs/cgroup/*/"$_kq" -name cgroup.procs -exec cat {} + 2>/dev/null
	done
	_kube_held=
	[ -z "$_kube_ns" ] || [ "$(readlink "/proc/$_kube_holder/ns/mnt" 2>/dev/null)" != "$_kube_ns" ] ||
		_kube_held="$_kube_held $_kube_ns"
	[ -z "$_kube_ns2" ] || [ "$(readlink "/proc/$_kube_holder2/ns/mnt" 2>/dev/null)" != "$_kube_ns2" ] ||
		_kube_held="$_kube_held $_kube_ns2"
	[ -z "$_kube_netns2" ] || [ "$(readlink "/proc/$_kube_holder2/ns/net" 2>/dev/null)" != "$_kube_netns2" ] ||
		_kube_held="$_kube_held $_kube_netns2"
	[ -n "$_kube_held" ] || return 0
	find /proc/[0-9]*/ns/mnt /proc/[0-9]*/ns/net -maxdepth 0 -printf '%p %l\n' 2>/dev/null |
		awk -v held="$_kube_held" -v skip="$_kube_holder $_kube_holder2 ${_kube_etcd:-}" '
			BEGIN { n = split(held, h, " "); for (i = 1; i <= n; i++) ns[h[i]] = 1
				n = split(skip, k, " "); for (i = 1; i <= n; i++) no[k[i]] = 1 }
			{ split($1, p, "/") }
			($2 in ns) && !(p[3] in no) { print p[3] }'
}
# Kills them; true once there are none.
_kube_killed() {
	_kk=$(_kube_procs | sort -u)
	[ -z "$_kk" ] && return 0
	# shellcheck disable=SC2086 # a list of PIDs
	kill -9 $_kk 2>/dev/null
	return 1
}
# The cluster's cgroups; removes them, deepest first: true once gone.
_kube_cgroups() {
	for _kq in $_kube_cg $_kube_cg2; do
		find /sys/fs/cgroup -mindepth 2 -maxdepth 2 -type d -name "$_kq"
	done
}
_kube_rmcg() {
	_kube_cgroups | while read -r _kh; do
		find "$_kh" -depth -type d -exec rmdir {} + 2>/dev/null
	done
	[ -z "$(_kube_cgroups)" ]
}
# The cluster's components, in the order cluster_down stops them.
_kube_components="kubelet kubelet2 containerd containerd2 scheduler controller-manager registry apiserver"

cluster_down() {
	[ -n "${KUBE_DIR:-}" ] && [ -f "$KUBE_DIR/state/up" ] || return 0
	_ks=$KUBE_DIR/state
	_kube_watch=
	# Nothing of the cluster is kept, so nothing needs to stop gracefully:
	# the kubelets and containerd first, so nothing is restarted, then the
	# control plane; then the containers, by their cgroups, and every
	# process left in the nodes' namespaces: shims and the like. Then the
	# veth pair goes (and with it the second node's addresses), and the
	# kernel settings go back, while etcd still shows this cluster to any
	# other that starts or stops meanwhile. The holders go last: a
	# namespace cannot be replaced by another that takes its number while
	# its holder lives. With them the namespaces go, and with those every
	# mount made for the pods, every pod network namespace (and so each
	# pod's veth) and the second node's bridge.
	for _kn in $_kube_components; do
		[ -f "$_ks/pid.$_kn" ] && kill -9 "$(cat "$_ks/pid.$_kn")" 2>/dev/null
	done
	_kube_cg=$(cat "$_ks/cgroup" 2>/dev/null)
	_kube_cg2=$(cat "$_ks/cgroup2" 2>/dev/null)
	_kube_ns=$(cat "$_ks/ns" 2>/dev/null)
	_kube_ns2=$(cat "$_ks/ns2" 2>/dev/null)
	_kube_netns2=$(cat "$_ks/netns2" 2>/dev/null)
	_kube_holder=$(cat "$_ks/pid.holder" 2>/dev/null)
	_kube_holder2=$(cat "$_ks/pid.holder2" 2>/dev/null)
	_kube_etcd=$(cat "$_ks/pid.etcd" 2>/dev/null)
	cluster_wait 15 _kube_killed || _kube_say "processes left: $(_kube_procs | sort -u | tr '\n' ' ')"
	for _kn in bridge veth; do
		[ -f "$_ks/$_kn" ] || continue
		_kb=$(cat "$_ks/$_kn")
		! ip link show "$_kb" >/dev/null 2>&1 || ip link delete "$_kb" || _kube_say "cannot remove link $_kb"
	done
	[ ! -f "$_ks/sysctl" ] || _kube_sysctl restore
	[ -z "$_kube_etcd" ] || kill -9 "$_kube_etcd" 2>/dev/null
	[ -z "$_kube_holder" ] || kill -9 "$_kube_holder" 2>/dev/null
	[ -z "$_kube_holder2" ] || kill -9 "$_kube_holder2" 2>/dev/null
	for _kn in $_kube_components etcd holder holder2; do
		[ -f "$_ks/pid.$_kn" ] && wait "$(cat "$_ks/pid.$_kn")" 2>/dev/null
		rm -f "$_ks/pid.$_kn"
	done
	# The cgroups, deepest first; the kernel may take a moment after the
	# last process of one is gone.
	if [ -n "$_kube_cg$_kube_cg2" ]; then
		cluster_wait 10 _kube_rmcg || _kube_say "cgroups left: $(_kube_cgroups | tr '\n' ' ')"
	fi
	# A mount point made on the host goes once no namespace on the machine
	# mounts on it any more (another cluster's may still).
	# shellcheck disable=SC2016,SC2086 # the inner shell expands them; a list
	flock "$_kube_lock" sh -c '
		for f; do
			[ -f "$f/.vornet-test-mountpoint" ] || continue
			[ "$(ls -A "$f")" = .vornet-test-mountpoint ] || continue
			cat /proc/[0-9]*/mountinfo 2>/dev/null | awk -v p="$f" "\$5 == p { f = 1 } END { exit !f }" && continue
			rm -f "$f/.vornet-test-mountpoint" && rmdir "$f"
		done' sh $_kube_fixed
	rm -f "$_ks/up"
}

# _kube_local_pv PV PATH NODE MODE CLASS: prints a local PersistentVolume
# PV at PATH on NODE, of access mode MODE and storage class CLASS.
_kube_local_pv() {
	cat <<EOF
apiVersion: v1
kind: PersistentVolume
metadata: {name: $1}
spec:
  capacity: {storage: 1Mi}
  accessModes: [$4]
  storageClassName: $5
  local: {path: $2}
  nodeAffinity:
    required:
      nodeSelectorTerms:
      - matchExpressions: [{key: kubernetes.io/hostname, operator: In, values: [$3]}]
EOF
}

# _kube_claim CLAIM NAMESPACE MODE CLASS: prints a claim CLAIM in
# NAMESPACE, of access mode MODE and storage class CLASS.
_kube_claim() {
	cat <<EOF
apiVersion: v1
kind: PersistentVolumeClaim
metadata: {name: $1, namespace: $2}
spec:
  accessModes: [$3]
  storageClassName: $4
  resources: {requests: {storage: 1Mi}}
EOF
}

# cluster_local_volume PV CLAIM PATH [NODE [MODE]]: prints a local
# PersistentVolume PV at PATH on NODE (KUBE_NODE) and a claim CLAIM in the
# default namespace bound to it, both of access mode MODE (ReadWriteOnce),
# for kubectl apply.
cluster_local_volume() {
	_kube_local_pv "$1" "$3" "${4:-$KUBE_NODE}" "${5:-ReadWriteOnce}" "$KUBE_STORAGE_CLASS"
	echo "  claimRef: {namespace: default, name: $2}"
	echo ---
	_kube_claim "$2" default "${5:-ReadWriteOnce}" "$KUBE_STORAGE_CLASS"
	echo "  volumeName: $1"
}

# cluster_waiting_volume PV CLAIM PATH NODE MODE [NAMESPACE]: prints a
# local PersistentVolume PV at PATH on NODE, of the class that waits for
# its first consumer (KUBE_STORAGE_CLASS_WAIT), and an unbound claim CLAIM
# of that class in NAMESPACE (default), both of access mode MODE, for
# kubectl apply: the claim binds once a pod that uses it is placed.
cluster_waiting_volume() {
	_kube_local_pv "$1" "$3" "$4" "$5" "$KUBE_STORAGE_CLASS_WAIT"
	echo ---
	_kube_claim "$2" "${6:-default}" "$5" "$KUBE_STORAGE_CLASS_WAIT"
}

cluster_user() {
	[ $# -ge 1 ] || { _kube_say "usage: cluster_user NAME [GROUP...]"; return 1; }
	_ku=$1
	shift
	# One organization in the subject for each group.
	_kg=
	for _kx; do _kg="$_kg/O=$_kx"; done
	_kube_api_port=$(cat "$KUBE_DIR/state/port") && _kube_host_ip=$(cat "$KUBE_DIR/state/ip") &&
		_kube_cert "user-$_ku" "$_kg/CN=$_ku" extendedKeyUsage=clientAuth &&
		_kube_kubeconfig "$KUBE_DIR/users/$_ku.kubeconfig" "user-$_ku" &&
		echo "$KUBE_DIR/users/$_ku.kubeconfig"
}

cluster_run() {
	nsenter -t "$KUBE_NS_PID" -m -- "$@"
}

cluster_run_on() {
	[ $# -ge 2 ] || { _kube_say "usage: cluster_run_on NODE CMD [ARG...]"; return 1; }
	_kr=$1
	shift
	case $_kr in
	"$KUBE_NODE") cluster_run "$@" ;;
	"$KUBE_NODE2") nsenter -t "$(cat "$KUBE_DIR/state/pid.holder2")" -m -n -u -- "$@" ;;
	*) _kube_say "no node $_kr" && return 1 ;;
	esac
}

# Through the node's namespace, where the socket's path is short enough
# for any DIR. Without containerd's warning, on every call, that cgroup v1
# is deprecated.
cluster_ctr() {
	cluster_ctr_on "$KUBE_NODE" "$@"
}

cluster_ctr_on() {
	[ $# -ge 1 ] || { _kube_say "usage: cluster_ctr_on NODE ARG..."; return 1; }
	_kr=$1
	shift
	cluster_run_on "$_kr" env CONTAINERD_SUPPRESS_DEPRECATION_WARNINGS=1 \
		"$KUBE_CONTAINERD_BIN/ctr" -a "$KUBE_CONTAINERD_SOCKET" -n k8s.io "$@"
}

# _kube_oci ARCHIVE LAYER NAME ARG... [-- NAME ARG...]...: writes an OCI
# image archive, one layer shared by all the images in it, each with its
# own name (annotation io.containerd.image.name) and command. LAYER is
# tar=FILE (a tar of the root) or busybox=FILE: a root of just that busybox
# and a link for each of its applets, written straight into the layer.
_kube_oci() {
	_ko=$1
	shift
	python3 - "$_ko" "$(dpkg --print-architecture)" "$@" <<'PY'
import hashlib, io, json, subprocess, sys, tarfile
out, arch, layer_spec = sys.argv[1:4]
images, cur = [], None
for a in sys.argv[4:]:
    if a == "--":
        cur = None
    elif cur is None:
        cur = (a, [])
        images.append(cur)
    else:
        cur[1].append(a)
kind, path = layer_spec.split("=", 1)
if kind == "tar":
    layer = open(path, "rb").read()
else:
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w") as t:
        def add(name, type_, mode, data=b"", link=""):
            i = tarfile.TarInfo(name)
            i.type, i.mode, i.size, i.linkname = type_, mode, len(data), link
            t.addfile(i, io.BytesIO(data) if data else None)
        for d in ("bin", "etc", "dev", "proc", "sys", "root", "var"):
            add(d, tarfile.DIRTYPE, 0o755)
        add("tmp", tarfile.DIRTYPE, 0o1777)
        add("bin/busybox", tarfile.REGTYPE, 0o755, open(path, "rb").read())
        applets = subprocess.run([path, "--list"], capture_output=True, check=True).stdout.split()
        for a in applets:
            if a != b"busybox":
                add("bin/" + a.decode(), tarfile.SYMTYPE, 0o777, link="busybox")
        add("etc/passwd", tarfile.REGTYPE, 0o644, b"root:x:0:0:root:/root:/bin/sh\n")
        add("etc/group", tarfile.REGTYPE, 0o644, b"root:x:0:\n")
    layer = buf.getvalue()
def digest(data):
    return "sha256:" + hashlib.sha256(data).hexdigest()
blobs, manifests = {digest(layer): layer}, []
for name, cmd in images:
    config = json.dumps({"architecture": arch, "os": "linux",
        "rootfs": {"type": "layers", "diff_ids": [digest(layer)]},
        "config": {"Cmd": cmd, "Env": ["PATH=/bin:/sbin:/usr/bin:/usr/sbin"]}}).encode()
    manifest = json.dumps({"schemaVersion": 2, "mediaType": "application/vnd.oci.image.manifest.v1+json",
        "config": {"mediaType": "application/vnd.oci.image.config.v1+json", "digest": digest(config), "size": len(config)},
        "layers": [{"mediaType": "application/vnd.oci.image.layer.v1.tar", "digest": digest(layer), "size": len(layer)}]}).encode()
    blobs[digest(config)] = config
    blobs[digest(manifest)] = manifest
    manifests.append({"mediaType": "application/vnd.oci.image.manifest.v1+json", "digest": digest(manifest),
        "size": len(manifest), "annotations": {"io.containerd.image.name": name}})
with tarfile.open(out, "w") as t:
    def add(path, data):
        i = tarfile.TarInfo(path)
        i.size = len(data)
        t.addfile(i, io.BytesIO(data))
    add("oci-layout", b'{"imageLayoutVersion":"1.0.0"}')
    add("index.json", json.dumps({"schemaVersion": 2, "manifests": manifests}).encode())
    for d, data in blobs.items():
        add("blobs/sha256/" + d[7:], data)
PY
}

# _kube_load ARCHIVE: imports an image archive on both nodes at once.
_kube_load() {
	cluster_ctr images import "$1" >>"$KUBE_DIR/log/images.log" 2>&1 &
	_kl1=$!
	cluster_ctr_on "$KUBE_NODE2" images import "$1" >>"$KUBE_DIR/log/images2.log" 2>&1
	_kl2=$?
	wait "$_kl1" && [ "$_kl2" = 0 ]
}

# _kube_import LAYER NAME ARG... [-- NAME ARG...]...: the images of
# _kube_oci, imported on both nodes.
_kube_import() {
	_kit=$(mktemp -d "$KUBE_DIR/image.XXXXXX") || return 1
	_kube_oci "$_kit/oci.tar" "$@" && _kube_load "$_kit/oci.tar"
	_kis=$?
	rm -rf "$_kit"
	return "$_kis"
}

cluster_image() {
	[ $# -ge 3 ] || { _kube_say "usage: cluster_image NAME ROOT ARG..."; return 1; }
	_kin=$1 _kir=$2
	shift 2
	_kil=$(mktemp "$KUBE_DIR/layer.XXXXXX") || return 1
	tar -C "$_kir" --numeric-owner -cf "$_kil" . && _kube_import "tar=$_kil" "$_kin" "$@"
	_kis=$?
	rm -f "$_kil"
	return "$_kis"
}

cluster_logs() {
	for _kl in "$KUBE_DIR"/log/*.log; do
		echo "--- ${_kl##*/}"
		tail -n "${1:-30}" "$_kl"
	done
}
