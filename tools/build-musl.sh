#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Builds the C library the AArch64 binary links against: musl from Debian's
# own source package, compiled with branch protection, so that the final
# executable can carry the BTI property (Debian's libc.a is built without
# it, and one object without the property takes it off the whole file).
# Built once into a cache outside the work tree.
#
#   tools/build-musl.sh        (VORNET_CACHE, default /var/cache/vornet)
#
# The source comes through apt from the mirror this machine already uses,
# with the archive keyring checking the index that names its files' hashes.
set -eu

CACHE=${VORNET_CACHE:-/var/cache/vornet}
out=$CACHE/musl-aarch64-bti
[ ! -s "$out/lib/musl-gcc.specs" ] || exit 0
# shellcheck source=tools/apt-private.sh
. "$(dirname "$0")/apt-private.sh"

dir=$CACHE/apt-source
mkdir -p "$dir/lists/partial" "$dir/cache/archives/partial"
printf 'deb-src %s bookworm main\n' "$(mirror)" >"$dir/sources.list"
apt_private source apt-get update >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && apt_private source apt-get source --download-only musl >/dev/null)
# apt has checked every file against the signed index. dpkg-source also
# tries the upstream tarball's own signature, whose key the archive
# keyring does not hold, and says so: that goes to the log.
dpkg-source -q -x "$work"/musl_*.dsc "$work/src" >"$work/log" 2>&1 || { cat "$work/log" >&2; exit 1; }

# musl's assembly has no landing pads and no property note. Every function
# it defines gets a BTI landing pad (hint 34, "bti c", a no-op on cores
# without BTI), and every file the note that says it has them and keeps the
# return-address signing of its callers intact (BTI and PAC).
for f in "$work"/src/src/*/aarch64/*.[sS] "$work"/src/crt/aarch64/*.s; do
	awk '
	FNR == NR {
		if (match($0, /^[ \t]*\.type[ \t]+[A-Za-z0-9_.]+[ \t]*,[ \t]*[%@]function/)) {
			name = $0
			sub(/^[ \t]*\.type[ \t]+/, "", name)
			sub(/[ \t]*,.*/, "", name)
			fn[name] = 1
		}
		next
	}
	{ print }
	/^[A-Za-z0-9_.]+:[ \t]*$/ {
		label = $0
		sub(/:.*/, "", label)
		if (label in fn) print "\thint 34"
	}
	END {
		print ".pushsection .note.gnu.property, \"a\""
		print ".balign 8"
		print ".long 4, 16, 5"
		print ".asciz \"GNU\""
		print ".long 0xc0000000, 4, 3, 0"
		print ".popsection"
	}' "$f" "$f" >"$f.bti"
	mv "$f.bti" "$f"
done

# The compiler's notes on musl's code are musl's business: kept in a log,
# shown only when the build fails.
cd "$work/src"
rm -rf "$out.new"
if ! { ./configure --target=aarch64-linux-gnu CROSS_COMPILE=aarch64-linux-gnu- \
	CFLAGS="-Os -mbranch-protection=standard" --prefix="$out.new" --disable-shared &&
	make -j"$(nproc)" && make install; } >>"$work/log" 2>&1; then
	tail -n 30 "$work/log" >&2
	echo "build-musl: the build failed" >&2
	exit 1
fi
# Debian's specs for the cross compiler, with its headers and libraries
# moved here.
sed -e "s|/usr/include/aarch64-linux-musl|$out/include|g" -e "s|/usr/lib/aarch64-linux-musl|$out/lib|g" \
	/usr/lib/aarch64-linux-musl/musl-gcc.specs >"$out.new/lib/musl-gcc.specs"
mv "$out.new" "$out"
echo "build-musl: $(sed -n 's/^Version: //p' "$work"/musl_*.dsc) with branch protection in $out"
