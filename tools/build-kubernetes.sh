#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Builds the Kubernetes server programs the Kubernetes test runs its
# two-node cluster with (kube-apiserver, kube-controller-manager,
# kube-scheduler and the kubelet) from Debian's own source package, with Debian's Go, and takes
# kubectl of the same release from Debian's kubernetes-client package.
# Debian ships no server binaries of this release, and no registry beyond
# Debian's archive is reachable. Built once into a cache outside the work
# tree; a second run finds them there and does nothing, and one started
# while another builds waits for it (make check starts one early, in the
# background, so that the build overlaps the tests before the cluster's).
#
#   tools/build-kubernetes.sh        (VORNET_CACHE, default /var/cache/vornet)
#
# The source comes through apt from the mirror this machine already uses,
# with the archive keyring checking the index that names its files' hashes.
# A cold build takes about fifteen minutes on two idle cores, longer while
# other builds share them.
set -eu

CACHE=${VORNET_CACHE:-/var/cache/vornet}
version=1.20.2
out=$CACHE/kubernetes-$version
programs="kube-apiserver kube-controller-manager kube-scheduler kubelet"
mkdir -p "$CACHE"
exec 9>"$CACHE/kubernetes-$version.lock"
flock 9
done_already=1
for p in $programs kubectl; do [ -x "$out/bin/$p" ] || done_already=; done
[ -z "$done_already" ] || exit 0
command -v go >/dev/null || { echo "build-kubernetes: needs Go (golang-go)" >&2; exit 1; }
# shellcheck source=tools/apt-private.sh
. "$(dirname "$0")/apt-private.sh"

arch=$(dpkg --print-architecture)
dir=$CACHE/apt-kubernetes
mkdir -p "$dir/lists/partial" "$dir/cache/archives/partial"
printf 'deb [arch=%s] %s bookworm main\ndeb-src %s bookworm main\n' "$arch" "$(mirror)" "$(mirror)" >"$dir/sources.list"
apt_private kubernetes apt-get update >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && apt_private kubernetes apt-get source --download-only kubernetes >/dev/null &&
	apt_private kubernetes apt-get download "kubernetes-client:$arch" >/dev/null)
# Bookworm's package is 1.20.5+really1.20.2: make sure that is what came.
case $(sed -n 's/^Version: //p' "$work"/kubernetes_*.dsc) in
*really$version-*) ;;
*) echo "build-kubernetes: the archive's kubernetes is not $version" >&2; exit 1 ;;
esac
# apt has checked every file against the signed index; dpkg-source's note
# that it cannot check the upstream signature goes to the log.
dpkg-source -q -x "$work"/kubernetes_*.dsc "$work/src" >"$work/log" 2>&1 || { cat "$work/log" >&2; exit 1; }
dpkg-deb -x "$work"/kubernetes-client_*.deb "$work/client"

cd "$work/src"
# The vendor list was written by Go 1.15, which put some packages under a
# "# path => replacement" line that names no version; Go 1.16 and later
# take every package to belong to the versioned module line above it and
# refuse the file. Each package goes to the versioned module whose path is
# the longest prefix of its own, and the version-less replacement lines,
# which only record the replacements, go to the end.
awk '
/^# / && $3 == "=>" { tail = tail $0 "\n"; next }
/^# / { n++; head[n] = $0; mod[n] = $2; cur = n; next }
/^##/ { head[cur] = head[cur] "\n" $0; next }
{ pkg[++np] = $0 }
END {
	for (i = 1; i <= np; i++) {
		best = 0
		for (j = 1; j <= n; j++)
			if ((pkg[i] == mod[j] || index(pkg[i], mod[j] "/") == 1) &&
				(!best || length(mod[j]) > length(mod[best])))
				best = j
		if (!best) { print "no module for " pkg[i] > "/dev/stderr"; exit 1 }
		body[best] = body[best] pkg[i] "\n"
	}
	for (j = 1; j <= n; j++) printf "%s\n%s", head[j], body[j]
	printf "%s", tail
}' vendor/modules.txt >"$work/modules.txt"
mv "$work/modules.txt" vendor/modules.txt

# Static programs, built from the vendored sources only, whatever Go
# settings the caller has; Go's cache lives and dies with the build.
unset GOFLAGS
export CGO_ENABLED=0 GOCACHE="$work/gocache" GOPATH="$work/gopath" HOME="$work"
vx='k8s.io/component-base/version'
vc='k8s.io/client-go/pkg/version'
minor=${version#*.}
minor=${minor%%.*}
# The build date is the source's own, so two builds agree.
date=$(date -u -d "@$(stat -c %Y go.mod)" +%Y-%m-%dT%H:%M:%SZ)
ldflags="-s -w -buildid="
for v in "$vx" "$vc"; do
	ldflags="$ldflags -X $v.gitVersion=v$version -X $v.gitMajor=${version%%.*} -X $v.gitMinor=$minor"
	ldflags="$ldflags -X $v.gitTreeState=clean -X $v.buildDate=$date"
done
packages=
for p in $programs; do packages="$packages ./cmd/$p"; done
# The API server's OpenAPI definitions are generated, not shipped. The
# generator is built here and put where the project's make rules expect it
# (they would copy it there with rsync); the rules, which work in GOPATH
# mode, then run it over the tree.
# shellcheck disable=SC2086 # $packages is a list
if ! { mkdir -p _output/bin &&
	GO111MODULE=on nice go build -mod=vendor -o _output/bin/openapi-gen ./vendor/k8s.io/kube-openapi/cmd/openapi-gen &&
	GO111MODULE=off nice make gen_openapi &&
	GO111MODULE=on nice go build -mod=vendor -trimpath -tags selinux,notest -ldflags "$ldflags" -o "$work/bin/" $packages; } >>"$work/log" 2>&1; then
	tail -n 30 "$work/log" >&2
	echo "build-kubernetes: the build failed" >&2
	exit 1
fi
# kubectl is unpacked, not installed: the package would clash with any
# other kubectl on the machine, and the tests want the server's release.
cp "$work/client/usr/bin/kubectl" "$work/bin/kubectl"
rm -rf "$out.new"
mkdir -p "$out.new"
mv "$work/bin" "$out.new/bin"
rm -rf "$out"
mv "$out.new" "$out"
echo "build-kubernetes: $("$out/bin/kube-apiserver" --version) in $out"
