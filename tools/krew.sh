#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Leaves the kubectl plugin's archives and their krew manifest in OUTDIR:
# kubectl-vornet-VERSION-OS-ARCH.tar.gz for linux and darwin, amd64 and
# arm64 (the plugin built for that platform, its completion helper and the
# license), and vornet.yaml with one platform for each archive.
#
#   tools/krew.sh BUILD OUTDIR          (after the Go builds: make release)
#
# The plugin comes from BUILD/go/OS-ARCH/. The completion helper does too
# when it is a Go command; otherwise it is the script in kubectl/, the same
# for every platform. RELEASE_URL is where the release's files are
# published; the manifest's URIs are the archives' names under it.
# HOMEPAGE is the project's page. Timestamps are SOURCE_DATE_EPOCH, owners
# 0, entries in a fixed order and gzip stores no name or time, so the same
# tree gives the same bytes.
set -eu
build=$1 out=$2
top=$(cd "$(dirname "$0")/.." && pwd)
version=$(cat "$top/VERSION")
: "${SOURCE_DATE_EPOCH:=$(git -C "$top" log -1 --format=%ct 2>/dev/null || echo 0)}"
: "${HOMEPAGE:=https://example.org/vornet}"
: "${RELEASE_URL:=$HOMEPAGE/releases/v$version}"
platforms="darwin-amd64 darwin-arm64 linux-amd64 linux-arm64"

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
umask 022
mkdir -p "$out"
for p in $platforms; do
	bin=$build/go/$p
	helper=$bin/kubectl_complete-vornet
	[ -f "$helper" ] || helper=$top/kubectl/kubectl_complete-vornet
	for f in "$bin/kubectl-vornet" "$helper"; do
		[ -f "$f" ] || { echo "krew: no $f: build the plugin first (make release)" >&2; exit 1; }
	done
	mkdir "$stage/$p"
	install -m 0755 "$bin/kubectl-vornet" "$helper" "$stage/$p/"
	install -m 0644 "$top/LICENSE" "$stage/$p/"
	(cd "$stage/$p" && tar --format=ustar --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner \
		-cf - LICENSE kubectl-vornet kubectl_complete-vornet) | gzip -9n >"$out/kubectl-vornet-$version-$p.tar.gz"
done

{
	cat <<EOF
apiVersion: krew.googlecontainertools.github.com/v1alpha2
kind: Plugin
metadata:
  name: vornet
spec:
  version: v$version
  homepage: $HOMEPAGE
  shortDescription: Hot-add a node path or a PVC to a running pod
  description: |
    Adds a directory or file of the pod's node, or a PersistentVolumeClaim,
    to a container of a running pod, and takes it out again, without
    restarting the pod:

      kubectl vornet mount  POD [-c CONTAINER] SOURCE TARGET [ro]
      kubectl vornet umount POD [-c CONTAINER] TARGET

    SOURCE is a path on the pod's node, or pvc:CLAIM. The vornet-node
    DaemonSet mounts it on the pod's node.
  caveats: |
    The vornet-node DaemonSet must run on the cluster first (deploy/ in
    vornet's source tree). For shell completion, put kubectl_complete-vornet,
    which krew keeps beside the plugin under
    ~/.krew/store/vornet/v$version/, on PATH.
  platforms:
EOF
	for p in $platforms; do
		archive=kubectl-vornet-$version-$p.tar.gz
		cat <<EOF
  - selector:
      matchLabels:
        os: ${p%-*}
        arch: ${p#*-}
    uri: $RELEASE_URL/$archive
    sha256: $(sha256sum "$out/$archive" | cut -d ' ' -f 1)
    files:
    - from: kubectl-vornet
      to: .
    - from: kubectl_complete-vornet
      to: .
    - from: LICENSE
      to: .
    bin: kubectl-vornet
EOF
	done
} >"$out/vornet.yaml"
