#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Leaves the kubectl plugin's archive and its krew manifest in OUTDIR:
# kubectl-vornet-VERSION.tar.gz (the plugin, its completion helper and the
# license) and vornet.yaml. The plugin is a shell script, so every platform
# of the manifest names the same archive.
#
#   tools/krew.sh OUTDIR
#
# RELEASE_URL is where the release's files are published; the manifest's
# URIs are the archive's name under it. HOMEPAGE is the project's page.
# Timestamps are SOURCE_DATE_EPOCH, owners 0, entries in a fixed order and
# gzip stores no name or time, so the same tree gives the same bytes.
set -eu
out=$1
top=$(cd "$(dirname "$0")/.." && pwd)
version=$(cat "$top/VERSION")
: "${SOURCE_DATE_EPOCH:=$(git -C "$top" log -1 --format=%ct 2>/dev/null || echo 0)}"
: "${HOMEPAGE:=https://example.org/vornet}"
: "${RELEASE_URL:=$HOMEPAGE/releases/v$version}"
archive=kubectl-vornet-$version.tar.gz

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
umask 022
install -m 0755 "$top/kubectl/kubectl-vornet" "$top/kubectl/kubectl_complete-vornet" "$stage/"
install -m 0644 "$top/LICENSE" "$stage/"
mkdir -p "$out"
(cd "$stage" && tar --format=ustar --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner \
	-cf - LICENSE kubectl-vornet kubectl_complete-vornet) | gzip -9n >"$out/$archive"
sum=$(sha256sum "$out/$archive" | cut -d ' ' -f 1)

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

    SOURCE is a path on the pod's node, or pvc:CLAIM. The plugin runs vornet
    on the pod's node through the vornet-node DaemonSet.
  caveats: |
    The vornet-node DaemonSet must run on the cluster first (deploy/ in
    vornet's source tree). Whoever may use this plugin is root on every node.
    For shell completion, put kubectl_complete-vornet, which krew keeps
    beside the plugin under ~/.krew/store/vornet/v$version/, on PATH.
  platforms:
EOF
	for os in darwin linux; do
		for arch in amd64 arm64; do
			cat <<EOF
  - selector:
      matchLabels:
        os: $os
        arch: $arch
    uri: $RELEASE_URL/$archive
    sha256: $sum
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
	done
} >"$out/vornet.yaml"
