# SPDX-License-Identifier: Apache-2.0
# Starting LXD for the engines' test and the benchmark: a daemon of its own
# in a given folder, a dir pool with no network, and a busybox image. POSIX
# sh, to be sourced.

# lxd_up DIR ROOTFS: starts LXD in DIR (LXD_DIR is exported) with ROOTFS
# imported as the image vornet-busybox, leaving the daemon's PID in lpid.
# Returns nonzero when it did not come up; its words are in DIR/start.log.
lxd_up() {
	mkdir -p "$1/dir" "$1/pool" "$1/img"
	tar -C "$2" -czf "$1/img/rootfs.tar.gz" .
	printf 'architecture: %s\ncreation_date: 1700000000\nproperties:\n  description: busybox\n' \
		"$(uname -m)" >"$1/img/metadata.yaml"
	tar -C "$1/img" -czf "$1/img/meta.tar.gz" metadata.yaml
	export LXD_DIR="$1/dir"
	# LXD reaches for an image server when it starts: a dead proxy.
	HTTPS_PROXY=http://127.0.0.1:9 HTTP_PROXY=http://127.0.0.1:9 \
		lxd --group root --logfile "$1/log" >"$1/start.log" 2>&1 &
	lpid=$!
	# A dir pool and no network: init --auto would make a NAT bridge.
	lxd waitready --timeout 60 >>"$1/start.log" 2>&1 && lxd init --preseed >>"$1/start.log" 2>&1 <<YAML &&
storage_pools:
- name: default
  driver: dir
  config:
    source: $1/pool
profiles:
- name: default
  devices:
    root:
      path: /
      pool: default
      type: disk
YAML
		lxc image import "$1/img/meta.tar.gz" "$1/img/rootfs.tar.gz" --alias vornet-busybox >>"$1/start.log" 2>&1
}

# lxd_pid NAME: the PID of instance NAME's first process.
lxd_pid() {
	lxc query "/1.0/instances/$1/state" | python3 -c 'import json, sys; print(json.load(sys.stdin)["pid"])'
}

# lxd_down: stops the daemon lxd_up started.
lxd_down() {
	lxd shutdown >/dev/null 2>&1 || kill "$lpid" 2>/dev/null
	wait "$lpid" 2>/dev/null
	unset LXD_DIR
}
