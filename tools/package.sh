#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Builds the Debian package for one architecture with dpkg-deb, from the
# stripped static binary, the man page and the bash completion.
#
#   tools/package.sh aarch64|x86_64 BINARY OUTDIR
#
# Every timestamp is SOURCE_DATE_EPOCH, owners are root, and compression
# carries no names or times, so the same inputs give the same bytes.
set -eu
arch=$1 bin=$2 out=$3
top=$(cd "$(dirname "$0")/.." && pwd)
version=$(cat "$top/VERSION")
: "${SOURCE_DATE_EPOCH:=$(git -C "$top" log -1 --format=%ct 2>/dev/null || echo 0)}"
export SOURCE_DATE_EPOCH
case $arch in
aarch64) debarch=arm64 ;;
x86_64) debarch=amd64 ;;
*) echo "package: unknown architecture $arch" >&2; exit 2 ;;
esac

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
root=$stage/vornet_${version}_$debarch
umask 022
install -D -m 0755 "$bin" "$root/usr/bin/vornet"
install -d "$root/usr/share/man/man8" "$root/usr/share/doc/vornet" \
	"$root/usr/share/bash-completion/completions" "$root/usr/share/lintian/overrides" \
	"$root/DEBIAN"
gzip -9n <"$top/man/vornet.8" >"$root/usr/share/man/man8/vornet.8.gz"
gzip -9n <"$top/packaging/changelog" >"$root/usr/share/doc/vornet/changelog.gz"
install -m 0644 "$top/packaging/copyright" "$root/usr/share/doc/vornet/copyright"
install -m 0644 "$top/completions/vornet.bash" "$root/usr/share/bash-completion/completions/vornet"
install -m 0644 "$top/packaging/lintian-overrides" "$root/usr/share/lintian/overrides/vornet"
chmod 0644 "$root/usr/share/man/man8/vornet.8.gz" "$root/usr/share/doc/vornet/changelog.gz"
size=$(du -sk --apparent-size "$root/usr" | cut -f1)
cat >"$root/DEBIAN/control" <<CONTROL
Package: vornet
Version: $version
Architecture: $debarch
Maintainer: vornet developers <vornet@example.org>
Installed-Size: $size
Section: admin
Priority: optional
Description: add a mount to a running process, or take it out again
 vornet clones a directory or file, with every mount beneath it, as the
 caller sees it, and attaches it inside the mount namespace of a process
 that is already running, usually a container; it removes it again just
 as simply. One static executable, no configuration.
CONTROL
find "$root" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
mkdir -p "$out"
dpkg-deb --root-owner-group -Zxz --build "$root" "$out/vornet_${version}_$debarch.deb" >/dev/null
echo "$out/vornet_${version}_$debarch.deb"
