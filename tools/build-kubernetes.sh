#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Builds the programs the Kubernetes tests run their two-node cluster with,
# at the versions the modules under tools/kubernetes/ pin:
#
#   tools/kubernetes/go.mod          kube-apiserver, kube-controller-manager,
#                                    kube-scheduler, the kubelet, kubectl,
#                                    and etcd at the version Kubernetes
#                                    itself requires (with Debian 12's 3.4
#                                    the API server finds no watch progress
#                                    requests and reads around its cache)
#   tools/kubernetes/containerd/     containerd, its runc shim and ctr
#   tools/kubernetes/runc/           runc, with seccomp (libseccomp, static)
#
# Each module is a build graph of its own, as its authors release it: one
# graph for all would move containerd's and runc's dependencies to the
# versions Kubernetes needs and the other way round.
#
# Into the cache outside the work tree (VORNET_CACHE, default
# /var/cache/vornet), each set under a folder named by its version:
#   kubernetes-VERSION/bin  etcd-VERSION/bin  containerd-VERSION/bin
#   runc-VERSION/bin
# Built once: a second run finds them and does nothing, and one started
# while another builds waits for it (make check starts one early, in the
# background, so that the build overlaps the tests before the cluster's).
# The modules come through the Go module proxy into a module cache under
# VORNET_CACHE, checked against go.sum, and Go's build cache lives there
# too, so that a build after the first is offline.
#
#   tools/build-kubernetes.sh
set -eu

top=$(cd "$(dirname "$0")/.." && pwd)
mods=$top/tools/kubernetes
CACHE=${VORNET_CACHE:-/var/cache/vornet}

# pinned MODDIR MODULE: the version of MODULE that MODDIR's go.mod requires.
pinned() {
	awk -v m="$2" '$1 == "require" && $2 == m { print $3 } $1 == m && $2 ~ /^v/ { print $2 }' "$1/go.mod" | head -n 1
}
kube=$(pinned "$mods" k8s.io/kubernetes)
etcd=$(pinned "$mods" go.etcd.io/etcd/server/v3)
containerd=$(pinned "$mods/containerd" github.com/containerd/containerd/v2)
runc=$(pinned "$mods/runc" github.com/opencontainers/runc)
for v in "$kube" "$etcd" "$containerd" "$runc"; do
	case $v in v[0-9]*) ;; *) echo "build-kubernetes: cannot read the versions in $mods" >&2; exit 1 ;; esac
done
kube=${kube#v} etcd=${etcd#v} containerd=${containerd#v} runc=${runc#v}

mkdir -p "$CACHE"
exec 9>"$CACHE/kubernetes-$kube.lock"
flock 9
# built DIR PROGRAMS: whether DIR/bin has every one of PROGRAMS (a list).
built() {
	for p in $2; do [ -x "$1/bin/$p" ] || return 1; done
}
kube_programs="kube-apiserver kube-controller-manager kube-scheduler kubelet kubectl"
containerd_programs="containerd containerd-shim-runc-v2 ctr"
built "$CACHE/kubernetes-$kube" "$kube_programs" && built "$CACHE/etcd-$etcd" etcd &&
	built "$CACHE/containerd-$containerd" "$containerd_programs" && built "$CACHE/runc-$runc" runc && exit 0

# A Go of 1.26 or later, whatever PATH puts first: Debian 12's is 1.19.
gobin=
for g in "$(command -v go 2>/dev/null || :)" /usr/local/go/bin/go; do
	[ -x "$g" ] || continue
	case $("$g" env GOVERSION 2>/dev/null) in
	go1.2[6-9]* | go1.[3-9][0-9]* | go[2-9]*) gobin=$g && break ;;
	esac
done
[ -n "$gobin" ] || { echo "build-kubernetes: needs Go 1.26 or later (found: $(go version 2>&1))" >&2; exit 1; }

# Only the pinned modules, whatever Go settings the caller has, and no
# toolchain fetched in the Go found above's place.
unset GOFLAGS GOROOT GOBIN GOEXPERIMENT GOOS GOARCH GOWORK
export GOMODCACHE="$CACHE/go/mod" GOCACHE="$CACHE/go/build" GOPATH="$CACHE/go/path"
# The module cache writable, so that a plain rm -rf clears the cache.
export GOTOOLCHAIN=local GOWORK=off GO111MODULE=on GOFLAGS="-mod=readonly -modcacherw"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
log=$work/log

# keep NAME VERSION: moves what was built into work/NAME to the cache
# as NAME-VERSION/bin, in one step for the folder.
keep() {
	rm -rf "$CACHE/$1-$2.new"
	mkdir -p "$CACHE/$1-$2.new"
	mv "$work/$1" "$CACHE/$1-$2.new/bin"
	rm -rf "${CACHE:?}/$1-$2"
	mv "$CACHE/$1-$2.new" "$CACHE/$1-$2"
}
# gobuild MODDIR [ARG...]: go build in MODDIR, reproducibly: no paths of
# this machine, no build IDs, no VCS stamps, nice.
gobuild() {
	d=$1
	shift
	(cd "$d" && nice "$gobin" build -trimpath -buildvcs=false "$@") >>"$log" 2>&1 || {
		tail -n 30 "$log" >&2
		echo "build-kubernetes: the build in $d failed" >&2
		exit 1
	}
}
t0=$(date +%s)

if ! built "$CACHE/kubernetes-$kube" "$kube_programs" || ! built "$CACHE/etcd-$etcd" etcd; then
	# Version stamps as the release's own build sets them, the date being
	# the release tag's, so that two builds agree.
	date=$(cd "$mods" && "$gobin" list -m -f '{{.Time.UTC.Format "2006-01-02T15:04:05Z"}}' k8s.io/kubernetes 2>>"$log") || {
		tail -n 5 "$log" >&2
		exit 1
	}
	minor=${kube#*.}
	minor=${minor%%.*}
	ldflags="-s -w -buildid="
	for v in k8s.io/component-base/version k8s.io/client-go/pkg/version; do
		ldflags="$ldflags -X $v.gitVersion=v$kube -X $v.gitMajor=${kube%%.*} -X $v.gitMinor=$minor"
		ldflags="$ldflags -X $v.gitTreeState=clean -X $v.buildDate=$date"
	done
	packages=
	for p in $kube_programs; do packages="$packages k8s.io/kubernetes/cmd/$p"; done
	mkdir -p "$work/kubernetes" "$work/etcd"
	# shellcheck disable=SC2086 # a list
	CGO_ENABLED=0 gobuild "$mods" -tags selinux,notest,grpcnotrace -ldflags "$ldflags" -o "$work/kubernetes/" $packages
	CGO_ENABLED=0 gobuild "$mods" -ldflags "-s -w -buildid=" -o "$work/etcd/etcd" go.etcd.io/etcd/server/v3
	keep kubernetes "$kube"
	keep etcd "$etcd"
fi

if ! built "$CACHE/containerd-$containerd" "$containerd_programs"; then
	x=github.com/containerd/containerd/v2/version
	mkdir -p "$work/containerd"
	for p in $containerd_programs; do
		tags=urfave_cli_no_docs,osusergo,netgo,static_build
		# The shim has no use for gRPC's tracing, as upstream builds it.
		[ "$p" != containerd-shim-runc-v2 ] || tags=$tags,no_grpc
		CGO_ENABLED=0 gobuild "$mods/containerd" -tags "$tags" \
			-ldflags "-s -w -buildid= -X $x.Version=v$containerd -X $x.Package=github.com/containerd/containerd/v2" \
			-o "$work/containerd/$p" "github.com/containerd/containerd/v2/cmd/$p"
	done
	keep containerd "$containerd"
fi

if ! built "$CACHE/runc-$runc" runc; then
	# runc needs cgo (its namespace setup runs as C before Go starts) and
	# libseccomp; linked statically, as its release is, so that nothing of
	# the machine's libraries counts.
	pkg-config --exists libseccomp || { echo "build-kubernetes: runc needs libseccomp-dev and pkg-config" >&2; exit 1; }
	mkdir -p "$work/runc"
	CGO_ENABLED=1 gobuild "$mods/runc" -buildmode=pie -tags "seccomp urfave_cli_no_docs netgo osusergo" \
		-ldflags "-s -w -buildid= -linkmode external -extldflags -static-pie" \
		-o "$work/runc/runc" github.com/opencontainers/runc
	keep runc "$runc"
fi

echo "build-kubernetes: Kubernetes $kube, etcd $etcd, containerd $containerd, runc $runc in $CACHE ($(($(date +%s) - t0)) s)"
