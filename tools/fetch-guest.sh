#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Fetches what the AArch64 guests boot: Debian's arm64 cloud kernels of three
# releases with their FUSE and overlay modules where they are modules (the
# suite's FUSE servers and overlays over them),
# busybox-static:arm64, and strace:arm64 with the C library it needs (for
# the suite's fault injection). Everything lands in a cache outside the
# work tree, so a second run downloads nothing.
#
#   tools/fetch-guest.sh [SUITE...]     (default: bullseye bookworm trixie)
#
# Packages come through apt from the mirror this machine already uses, with
# the archive keyring checking every index; nothing is installed.
set -eu

CACHE=${VORNET_CACHE:-/var/cache/vornet}
mkdir -p "$CACHE"
[ $# -gt 0 ] || set -- bullseye bookworm trixie

# shellcheck source=tools/apt-private.sh
. "$(dirname "$0")/apt-private.sh"

fetch_suite() {
	suite=$1
	out=$CACHE/$suite
	if [ -s "$out/vmlinuz" ] && [ -d "$out/modules" ] &&
		{ [ "$suite" != bookworm ] || [ -x "$CACHE/userland/strace" ]; }; then
		return 0
	fi
	dir=$CACHE/apt-$suite
	mkdir -p "$dir/lists/partial" "$dir/cache/archives/partial" "$out"
	printf 'deb [arch=arm64] %s %s main\n' "$(mirror)" "$suite" >"$dir/sources.list"
	apt_private "$suite" apt-get update >/dev/null
	image=$(apt_private "$suite" apt-cache depends linux-image-cloud-arm64:arm64 2>/dev/null |
		sed -n 's/^ *Depends: \(linux-image-[0-9][^: ]*\).*/\1/p' | head -n 1)
	[ -n "$image" ] || { echo "fetch-guest: no arm64 cloud kernel in $suite" >&2; exit 1; }
	tmp=$(mktemp -d)
	(cd "$tmp" && apt_private "$suite" apt-get download "$image:arm64" >/dev/null)
	[ "$suite" = bookworm ] &&
		(cd "$tmp" && apt_private "$suite" apt-get download busybox-static:arm64 \
			strace:arm64 libc6:arm64 >/dev/null)
	for deb in "$tmp"/*.deb; do dpkg-deb -x "$deb" "$tmp/x"; done
	cp "$tmp"/x/boot/vmlinuz-* "$out/vmlinuz"
	rm -rf "$out/modules"
	mkdir "$out/modules"
	for name in fuse overlay; do
		module=$(find "$tmp/x/lib/modules" "$tmp/x/usr/lib/modules" -name "$name.ko*" 2>/dev/null | head -n 1)
		case $module in
		*.xz) xz -dc "$module" >"$out/modules/$name.ko" ;;
		*.zst) zstd -qdc "$module" >"$out/modules/$name.ko" ;;
		?*) cp "$module" "$out/modules/$name.ko" ;;
		esac
	done
	printf '%s\n' "$image" >"$out/name"
	if [ "$suite" = bookworm ]; then
		cp "$tmp/x/bin/busybox" "$CACHE/busybox"
		mkdir -p "$CACHE/userland"
		cp -L "$tmp/x/lib/ld-linux-aarch64.so.1" "$tmp/x/lib/aarch64-linux-gnu/libc.so.6" \
			"$tmp/x/usr/bin/strace" "$CACHE/userland/"
	fi
	rm -rf "$tmp"
	echo "fetch-guest: $suite: $image"
}

for s in "$@"; do fetch_suite "$s"; done
# Every guest runs bookworm's busybox and strace, whichever kernels it boots.
[ -x "$CACHE/userland/strace" ] || fetch_suite bookworm
