# SPDX-License-Identifier: Apache-2.0
# A stand-in for kube-scheduler on the single-node test cluster, which runs
# none: pods of a DaemonSet or a Deployment name no node, so something must
# bind them. Every pod that names no node is bound to KUBE_NODE as soon as
# the API server reports it, unless its node affinity names another node
# (a DaemonSet's pod for a node object without a kubelet). POSIX sh, to be
# sourced after cluster_up.
#
#   bind_start LOG     starts watching; LOG gets what went wrong
#   bind_stop          stops it (safe to call twice)

bind_start() {
	_bind_fifo=$KUBE_DIR/bind.fifo
	rm -f "$_bind_fifo"
	mkfifo "$_bind_fifo" || return 1
	kubectl get pods -A --field-selector spec.nodeName= --watch -o jsonpath='{.metadata.namespace} {.metadata.name} {.spec.affinity.nodeAffinity.requiredDuringSchedulingIgnoredDuringExecution.nodeSelectorTerms[*].matchFields[*].values[*]}{"\n"}' \
		>"$_bind_fifo" 2>>"$1" &
	_bind_watch=$!
	while read -r _bn _bp _bonly; do
		[ -z "$_bonly" ] || [ "$_bonly" = "$KUBE_NODE" ] || continue
		printf '{"apiVersion":"v1","kind":"Binding","metadata":{"name":"%s","namespace":"%s"},"target":{"apiVersion":"v1","kind":"Node","name":"%s"}}\n' \
			"$_bp" "$_bn" "$KUBE_NODE" | kubectl create -f - >/dev/null 2>>"$1"
	done <"$_bind_fifo" &
	_bind_loop=$!
}

bind_stop() {
	[ -z "${_bind_watch:-}" ] || kill "$_bind_watch" 2>/dev/null
	[ -z "${_bind_loop:-}" ] || kill "$_bind_loop" 2>/dev/null
	_bind_watch='' _bind_loop=''
}
