#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Conditions stand in single quotes on purpose: c evaluates them.
# shellcheck disable=SC2016,SC2034
# Reads both binaries' ELF files and checks what the build promises: static,
# position-independent, hardened, and free of the C++ runtime; and the Go
# commands': static, stripped, no build ID.
#
#   tests/elf.sh BUILD_DIR
set -u
BUILD=${1:?usage: tests/elf.sh BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
W=$(mktemp -d)
trap 'rm -rf "$W"' EXIT
# shellcheck source=tests/lib.sh
. "$here/lib.sh"

# Every object compiled here carries the branch-protection property.
objects_marked() {
	find "$1" -path "*vornet_*" -name "*.o" >"$W/objs"
	[ -s "$W/objs" ] || return 1
	while read -r o; do
		readelf -nW "$o" | grep -q "$2" || return 1
	done <"$W/objs"
}

# The disassembly of one function.
body() {
	awk -v f="<$1>:" '$2 == f { on = 1; next } on && /^$/ { exit } on' "$W/dis"
}

for arch in aarch64 x86_64; do
	bin=$BUILD/$arch/vornet
	objs=$BUILD/$arch/CMakeFiles
	case $arch in
	aarch64) tools=aarch64-linux-gnu- machine=AArch64 entry=paciasp feature='AArch64 feature: BTI, PAC' ;;
	x86_64) tools='' machine=X86-64 entry=endbr64 feature='x86 feature: IBT, SHSTK' ;;
	esac
	readelf -hW "$bin" >"$W/h"
	readelf -lW "$bin" >"$W/l"
	readelf -dW "$bin" >"$W/d"
	"${tools}nm" "$bin" >"$W/nm"
	"${tools}objdump" -d --no-show-raw-insn "$bin" >"$W/dis"
	echo "# $arch"
	c "$arch: the machine"                'grep -q "Machine:.*$machine" "$W/h"'
	c "$arch: static-pie"                 'grep -q "Type:.*DYN" "$W/h" && grep -q "FLAGS_1.*PIE" "$W/d"'
	c "$arch: no program interpreter"     '! grep -q INTERP "$W/l"'
	c "$arch: no shared library"          '! grep -q NEEDED "$W/d"'
	c "$arch: full RELRO"                 'grep -q GNU_RELRO "$W/l" && grep -q "FLAGS.*BIND_NOW" "$W/d"'
	c "$arch: a stack that cannot run code" 'grep GNU_STACK "$W/l" | grep -q " RW  "'
	c "$arch: stack canaries"             'grep -q " __stack_chk_fail$" "$W/nm"'
	c "$arch: branch protection compiled in" 'objects_marked "$objs" "$feature"'
	c "$arch: and in the verbs' code"     'body _ZN5verbs9run_mountEiPPc | grep -q "$entry"'
	c "$arch: no C++ runtime"             '! grep -Eq " (_ZSt|_ZNSt|__cxa_|__gxx_|_Znw|_Zdl)" "$W/nm"'
	c "$arch: no heap allocator"          '! grep -Eq " (malloc|calloc|realloc)$" "$W/nm"'
done
# The Go commands built so far (make builds this host's; release and image
# the rest): static, stripped, and without the build ID that would differ
# between two builds.
for bin in "$BUILD"/go/linux-*/*; do
	[ -f "$bin" ] || continue
	name=${bin#"$BUILD"/go/}
	readelf -lW "$bin" >"$W/l"
	readelf -dW "$bin" >"$W/d" 2>&1
	readelf -SW "$bin" >"$W/s"
	readelf -nW "$bin" >"$W/n"
	c "$name: static, no program interpreter" '! grep -q INTERP "$W/l" && ! grep -q NEEDED "$W/d"'
	c "$name: stripped, with no Go build ID" '! grep -q "\.symtab" "$W/s" && ! grep -qiE "buildid|build_id" "$W/n"'
done
# The AArch64 file carries BTI and PAC, C library included, and so does the
# control that proves the guests enforce it.
c "aarch64: the file says BTI, PAC"      'readelf -nW "$BUILD/aarch64/vornet" | grep -q "AArch64 feature: BTI, PAC"'
c "aarch64: the BTI control says so too" 'readelf -nW "$BUILD/aarch64/bti-trap" | grep -q "AArch64 feature: BTI, PAC"'
finish
