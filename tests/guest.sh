#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Runs the black-box suite with the shipped AArch64 binary inside real AArch64
# kernels: Debian's arm64 cloud kernels under qemu-system-aarch64 (software
# emulation, no network), with a busybox initramfs. Each guest streams its
# console here; its last line is the suite's closing line.
#
#   tests/guest.sh BUILD_DIR          (KERNELS="bullseye bookworm trixie")
#
# Exit status 0 only when every guest booted, ran the suite and passed.
set -u

BUILD=${1:?usage: tests/guest.sh BUILD_DIR}
KERNELS=${KERNELS:-bullseye bookworm trixie}
CACHE=${VORNET_CACHE:-/var/cache/vornet}
BOUND=${GUEST_SECONDS:-600}
here=$(cd "$(dirname "$0")" && pwd)

# shellcheck disable=SC2086
sh "$here/../tools/fetch-guest.sh" $KERNELS || exit 1

work=$(mktemp -d /tmp/vornet-guest.XXXXXX)
trap 'rm -rf "$work"' EXIT

# The initramfs: busybox, the binaries under test and the suite. Its /init
# moves everything onto a tmpfs first, since pivot_root, which the suite's
# pivoted target uses, does not work from the initial rootfs.
root=$work/root
mkdir -p "$root/lib/aarch64-linux-gnu" "$root/bin" "$root/dev" "$root/proc" "$root/sys" "$root/tmp" "$root/new" "$root/vornet/tests"
cp "$CACHE/busybox" "$CACHE/userland/strace" "$root/bin/"
cp "$CACHE/userland/ld-linux-aarch64.so.1" "$root/lib/"
cp "$CACHE/userland/libc.so.6" "$root/lib/aarch64-linux-gnu/"
mkdir -p "$root/vornet/tools"
cp "$BUILD/vornet" "$root/vornet/"
cp "$BUILD/noargv" "$BUILD/nobody" "$BUILD/userns" "$BUILD/inside" "$BUILD/euid" "$BUILD/bti-trap" "$root/vornet/tools/"
cp "$here/suite.sh" "$here/faults.sh" "$here/lib.sh" "$root/vornet/tests/"
mknod -m 600 "$root/dev/console" c 5 1
cat >"$root/init" <<'INIT'
#!/bin/busybox sh
/bin/busybox mount -t tmpfs -o mode=0755 root /new
/bin/busybox cp -a /bin /lib /dev /init2 /vornet /new/
/bin/busybox mkdir /new/proc /new/sys /new/tmp
exec /bin/busybox switch_root /new /init2
INIT
cat >"$root/init2" <<'INIT'
#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mount -t tmpfs tmp /tmp
# FUSE and overlays, where these kernels build them as modules: the suite's
# hostile containers serve the one and stack the other over it.
for m in /vornet/modules/*.ko; do [ ! -e "$m" ] || insmod "$m"; done
echo "guest: Linux $(uname -r) $(uname -m)"
cd /vornet || exit 1
# BTI must be enforced here, or the suite proves nothing about it.
./tools/bti-trap
trap=$?
if [ "$trap" = 132 ]; then echo "guest: BTI enforced: the control died of SIGILL"; else echo "guest: BTI NOT enforced: the control exited $trap"; fi
sh tests/suite.sh ./vornet ./tools
suite=$((trap != 132 || $?))
sh tests/faults.sh ./vornet ./tools
echo "guest-status: $((suite | $?))"
poweroff -f
INIT
sed -i 's|/bin/busybox cp -a /bin /lib /dev /init2 /vornet /new/|/bin/busybox cp -a /bin /lib /dev /init2 /vornet /new/|' "$root/init"
chmod 755 "$root/init" "$root/init2"

passed=0 failed=0 skipped=0 bad=
for k in $KERNELS; do
	log=$work/$k.log
	echo "== guest $k: $(cat "$CACHE/$k/name")"
	# The kernel's own modules go with it.
	rm -rf "$root/vornet/modules" && cp -r "$CACHE/$k/modules" "$root/vornet/modules"
	(cd "$root" && find . | cpio -o -H newc --quiet | gzip -1) >"$work/initrd.gz"
	start=$(date +%s)
	timeout -k 5 "$BOUND" qemu-system-aarch64 -M virt -cpu max,pauth-impdef=on -m 768 -smp 1 \
		-display none -monitor none -serial stdio -net none -no-reboot \
		-kernel "$CACHE/$k/vmlinuz" -initrd "$work/initrd.gz" \
		-append "console=ttyAMA0 panic=-1 quiet rdinit=/init" </dev/null 2>&1 |
		tr -d '\r' | tee "$log" | grep -v '^\[ *[0-9.]*\]'
	secs=$(($(date +%s) - start))
	status=$(sed -n 's/^guest-status: \([0-9]*\)$/\1/p' "$log")
	if [ -z "$status" ]; then
		why="ended after ${secs}s without a result"
		[ "$secs" -lt "$BOUND" ] || why="hung: no result within ${BOUND}s"
		seen=$(grep -m 1 'Kernel panic' "$log" ||
			grep -v -e '^qemu-system' -e '^$' "$log" | tail -n 1)
		echo "guest $k ($(cat "$CACHE/$k/name")): $why; last seen: $seen"
		bad="$bad $k"
		continue
	fi
	echo "guest $k: status $status in ${secs}s"
	[ "$status" = 0 ] || bad="$bad $k"
	# Every closing line the guest printed counts.
	grep -E '^[0-9]+ passed, [0-9]+ failed, [0-9]+ skipped$' "$log" >"$work/closing"
	while read -r p _ f _ sk _; do
		passed=$((passed + p)) failed=$((failed + f)) skipped=$((skipped + sk))
	done <"$work/closing"
done
[ -z "$bad" ] || echo "guests that failed:$bad"
echo "aarch64: $passed passed, $((failed + $(echo "$bad" | wc -w))) failed, $skipped skipped"
[ -z "$bad" ]
