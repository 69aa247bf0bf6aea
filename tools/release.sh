#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Leaves a release under BUILD/release: both stripped static binaries, both
# Debian packages, the kubectl plugin's archives (one for each platform, from
# the Go builds under BUILD/go) and krew manifest, and SHA256SUMS over them.
#
#   tools/release.sh BUILD        (make release)
set -eu
build=$1
top=$(cd "$(dirname "$0")/.." && pwd)
version=$(cat "$top/VERSION")
: "${SOURCE_DATE_EPOCH:=$(git -C "$top" log -1 --format=%ct 2>/dev/null || echo 0)}"
export SOURCE_DATE_EPOCH
out=$build/release
rm -rf "$out"
mkdir -p "$out"
for arch in aarch64 x86_64; do
	install -m 0755 "$build/$arch/vornet.stripped" "$out/vornet-$version-$arch"
	sh "$top/tools/package.sh" "$arch" "$out/vornet-$version-$arch" "$out" >/dev/null
done
sh "$top/tools/krew.sh" "$build" "$out"
(cd "$out" && sha256sum vornet-* vornet_* kubectl-vornet-* vornet.yaml >SHA256SUMS)
cat "$out/SHA256SUMS"
