#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Runs the project's Go, or its gofmt, with the settings every Go build
# here uses: a Go of 1.26 or later (Debian 12's golang-go is 1.19, so
# /usr/local/go is tried when PATH puts that first; GO names another), the
# module and build caches under VORNET_CACHE, so that a fresh machine
# downloads each module once, through the module proxy, as go.mod and
# go.sum pin it; and no toolchain fetched in its place, no workspace, no
# go.mod rewritten, and no GOFLAGS of the caller's reaching the bytes.
#
#   tools/go.sh go ARGS...      tools/go.sh gofmt ARGS...
set -eu
tool=$1
shift
CACHE=${VORNET_CACHE:-/var/cache/vornet}

found=
for g in ${GO:-"$(command -v go 2>/dev/null || :)" /usr/local/go/bin/go}; do
	[ -x "$g" ] || continue
	case $("$g" env GOVERSION 2>/dev/null) in
	go1.2[6-9]* | go1.[3-9][0-9]* | go[2-9]*) found=$g && break ;;
	esac
done
if [ -z "$found" ]; then
	have=$("${GO:-go}" version 2>/dev/null | head -n 1) || :
	echo "go: needs Go 1.26 or later, found ${have:-none}; set GO=/path/to/go" >&2
	exit 1
fi

unset GOFLAGS GOROOT GOBIN GOEXPERIMENT GOWORK
export GOMODCACHE="$CACHE/go/mod" GOCACHE="$CACHE/go/build" GOPATH="$CACHE/go/path"
# Vet and the tests compile as the shipped static build does, so that a
# package compiled for one serves the others from the build cache.
export GOTOOLCHAIN=local GOWORK=off GO111MODULE=on GOFLAGS="-mod=readonly -trimpath"
export CGO_ENABLED="${CGO_ENABLED:-0}"
case $tool in
go) exec "$found" "$@" ;;
gofmt) exec "$("$found" env GOROOT)/bin/gofmt" "$@" ;;
*) echo "go: runs go or gofmt, not $tool" >&2; exit 2 ;;
esac
