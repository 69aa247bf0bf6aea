#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Installs the Debian packages that building and testing need, when some are
# missing. Safe to run again: with everything present it only looks.
#
#   tools/deps.sh [demo]     (demo: only what the host build and demo need)
set -eu

packages="cmake ninja-build make gcc g++ gcc-aarch64-linux-gnu g++-aarch64-linux-gnu
	musl-tools musl-dev musl-dev:arm64 binutils-aarch64-linux-gnu
	util-linux strace shellcheck dpkg-dev
	googletest libgtest-dev clang libclang-rt-14-dev
	qemu-system-arm cpio xz-utils
	bubblewrap runc systemd-container lxc lxc-templates busybox-static python3
	docker.io podman containerd lxd uidmap containernetworking-plugins openssl iproute2 procps
	pkg-config libseccomp-dev
	mandoc lintian hyperfine time skopeo docker-registry original-awk yash jq"
# The demo builds the host's binary and runs it against a stand-in
# container: a C++ toolchain with musl, and util-linux's unshare.
[ "${1:-}" != demo ] || packages="cmake ninja-build make gcc g++ musl-tools musl-dev util-linux"

missing=
for p in $packages; do
	dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' ||
		missing="$missing $p"
done
[ -n "$missing" ] || exit 0

[ "$(id -u)" = 0 ] || { echo "deps: missing:$missing; run as root to install" >&2; exit 1; }
case $missing in *:arm64*)
	dpkg --print-foreign-architectures | grep -qx arm64 || dpkg --add-architecture arm64 ;;
esac
echo "deps: installing$missing"
apt-get update -q >/dev/null
# The engines' packages would start their daemons; the tests start their
# own, so nothing starts while installing.
policy=/usr/sbin/policy-rc.d
if [ ! -e "$policy" ]; then
	printf '#!/bin/sh\nexit 101\n' >"$policy" && chmod 755 "$policy"
	trap 'rm -f "$policy"' EXIT
fi
# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing >/dev/null
