# SPDX-License-Identifier: Apache-2.0
# vornet's deploy/ on the test cluster of cluster.sh, for tests/kubernetes.sh
# and tools/bench-kube.sh. POSIX sh, to be sourced after cluster_up, with
# $top (the tree), $version and $W (a scratch directory) set.
#
#   hm_deploy BUILD    Pushes BUILD's image to the cluster's registry with
#                      make push and applies deploy/ through an overlay
#                      pinned to the pushed digest; returns once the CRDs
#                      are established and the DaemonSet runs on both
#                      nodes, else prints why and returns 1. Sets
#                      HM_METRICS_PORT, where the controller serves its
#                      metrics.
#
# The test cluster runs no service proxy and its pod networks have no
# route, so the node component reaches the API server the way the nodes
# do: on the host's network (each node's own), with the server's address
# given in KUBERNETES_SERVICE_HOST and _PORT, and its ports taken from the
# cluster's own block so that clusters on one machine do not meet. Nothing
# else of deploy/ changes.
# shellcheck disable=SC2154 # top and version are the caller's

hm_deploy() {
	_hm_repo=$KUBE_REGISTRY/vornet/node
	_hm_digest=$(make -s -C "$top" push BUILD="$1" IMAGE="$_hm_repo:$version" PUSH_FLAGS=--dest-tls-verify=false 2>"$W/push.log")
	case $_hm_digest in
	sha256:*) ;;
	*) echo "hm_deploy: make push: $_hm_digest $(cat "$W/push.log")"; return 1 ;;
	esac
	_hm_server=$(kubectl config view --minify -o jsonpath='{.clusters[0].cluster.server}')
	_hm_hostport=${_hm_server#https://}
	_hm_port=${_hm_hostport##*:}
	HM_METRICS_PORT=$((_hm_port + 47))
	_hm_probes=$((_hm_port + 48))
	rm -rf "$W/deploy" "$W/overlay"
	cp -r "$top/deploy" "$W/deploy"
	mkdir "$W/overlay"
	cat >"$W/overlay/kustomization.yaml" <<EOF
resources: [../deploy]
images:
  - {name: vornet, newName: $_hm_repo, digest: $_hm_digest}
patches:
  - target: {kind: DaemonSet, name: vornet-node}
    patch: |-
      - {op: add, path: /spec/template/spec/hostNetwork, value: true}
      - {op: add, path: /spec/template/spec/containers/0/args, value: ["--metrics-bind-address=:$HM_METRICS_PORT", "--health-probe-bind-address=:$_hm_probes"]}
      - {op: replace, path: /spec/template/spec/containers/0/ports, value: [{name: metrics, containerPort: $HM_METRICS_PORT}, {name: probes, containerPort: $_hm_probes}]}
      - {op: add, path: /spec/template/spec/containers/0/env/-, value: {name: KUBERNETES_SERVICE_HOST, value: "${_hm_hostport%:*}"}}
      - {op: add, path: /spec/template/spec/containers/0/env/-, value: {name: KUBERNETES_SERVICE_PORT, value: "$_hm_port"}}
EOF
	if ! kubectl apply -k "$W/overlay" >"$W/apply.log" 2>&1; then
		# The CRDs' kinds are known only once they are established.
		kubectl wait --for=condition=Established crd/hotmounts.vornet.dev crd/nodepathpolicies.vornet.dev --timeout=60s >/dev/null 2>&1
		kubectl apply -k "$W/overlay" >"$W/apply.log" 2>&1 || { echo "hm_deploy: apply: $(cat "$W/apply.log")"; return 1; }
	fi
	kubectl wait --for=condition=Established crd/hotmounts.vornet.dev crd/nodepathpolicies.vornet.dev --timeout=60s >/dev/null 2>&1 ||
		{ echo "hm_deploy: the CRDs are not established"; return 1; }
	if ! kubectl -n vornet-system rollout status ds/vornet-node --timeout=180s >"$W/rollout.log" 2>&1; then
		echo "hm_deploy: the DaemonSet: $(cat "$W/rollout.log"); $(kubectl -n vornet-system get pods -o wide 2>&1 | tr '\n' ' ')"
		kubectl -n vornet-system logs -l app.kubernetes.io/name=vornet-node --tail=20 2>&1
		return 1
	fi
	echo "ok   deploy/ applied, pinned to $_hm_digest; the node component runs on both nodes"
}
