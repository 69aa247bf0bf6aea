#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Conditions stand in single quotes on purpose: c evaluates them.
# shellcheck disable=SC2016,SC2034
# Releases and installs: two release builds from clean copies of the tree,
# at different paths, are byte-identical; the packages are lintian-clean;
# the kubectl plugin's archive holds what its krew manifest says;
# make install and uninstall honour DESTDIR and PREFIX; and the amd64
# package installs with dpkg, runs, and goes again without a trace.
#
#   tests/release.sh        (as root, from the top of the tree)
set -u
here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
W=$(mktemp -d /tmp/vornet-release.XXXXXX)
trap 'rm -rf "$W"' EXIT
# shellcheck source=tests/lib.sh
. "$here/lib.sh"
version=$(cat "$top/VERSION")
SOURCE_DATE_EPOCH=$(git -C "$top" log -1 --format=%ct 2>/dev/null || echo 0)
export SOURCE_DATE_EPOCH

echo "# two release builds"
for copy in a "bb/a longer path"; do
	mkdir -p "$W/$copy"
	# The tree as it stands, without what git ignores (the build among it).
	(cd "$top" && git ls-files -z --cached --others --exclude-standard | xargs -0 tar cf -) |
		tar xf - -C "$W/$copy"
	make -C "$W/$copy" release >"$W/release.log" 2>&1 || { cat "$W/release.log"; bad "make release in $copy"; }
done
one=$W/a/build/release two="$W/bb/a longer path/build/release"
c "the release holds binaries, packages, the plugin for four platforms and sums" \
	'[ -s "$one/SHA256SUMS" ] && [ "$(wc -l <"$one/SHA256SUMS")" = 9 ] && (cd "$one" && sha256sum -c --quiet SHA256SUMS)'
same "both builds are byte-identical" "$(cd "$one" && sha256sum ./*)" "$(cd "$two" && sha256sum ./*)"
c "no build path in the binaries"   '[ -f "$one/vornet-$version-x86_64" ] && ! grep -aq -e "$W" "$one"/vornet-* "$two"/vornet-*'
c "the binaries are stripped"       '! readelf -SW "$one/vornet-$version-x86_64" | grep -q "\.symtab"'
# A second make in a built copy says nothing but the sizes: both vornet
# binaries', and those of the Go commands for this host.
make -C "$W/a" --no-print-directory >"$W/again" 2>&1
host=linux-$(case $(uname -m) in aarch64) echo arm64 ;; *) echo amd64 ;; esac)
same "a second make prints only the sizes" \
	"$(for a in aarch64 x86_64; do echo "$a N bytes stripped build/$a/vornet"; done
		for cmd in "$W/a"/cmd/*; do echo "go N bytes build/go/$host/${cmd##*/}"; done)" \
	"$(sed -E 's/ +/ /g; s/ [0-9]+ bytes/ N bytes/' "$W/again")"

echo "# the packages"
c "two packages"                    '[ -f "$one/vornet_${version}_amd64.deb" ] && [ -f "$one/vornet_${version}_arm64.deb" ]'
if have lintian; then
	for deb in "$one"/*.deb; do
		lintian --tag-display-limit 0 "$deb" 2>/dev/null | grep -E '^[EW]:' >"$W/lintian"
		c "lintian: ${deb##*/}" '[ ! -s "$W/lintian" ]'
	done
else
	skipped "lintian (not installed)"
fi
if dpkg-query -W vornet >/dev/null 2>&1; then
	skipped "installing the package (a vornet package is already installed)"
else
	deb=$one/vornet_${version}_amd64.deb
	dpkg -i "$deb" >"$W/dpkg" 2>&1
	c "dpkg -i installs it"             '[ "$(dpkg-query -W -f="\${Status}" vornet)" = "install ok installed" ]'
	timeout 10 /usr/bin/vornet >"$W/out" 2>"$W/err"
	c "it runs from /usr/bin"            '[ $? = 1 ] && head -n 1 "$W/err" | grep -qx "usage:" && grep -q "/usr/bin/vornet umount PID TARGET" "$W/err"'
	c "with its man page and completion" '[ -f /usr/share/man/man8/vornet.8.gz ] && [ -f /usr/share/bash-completion/completions/vornet ]'
	dpkg -r vornet >"$W/dpkg" 2>&1
	c "dpkg -r removes it cleanly"       '! dpkg-query -W -f="\${Status}" vornet 2>/dev/null | grep -q "ok installed" && [ ! -e /usr/bin/vornet ] && [ ! -e /usr/share/doc/vornet ]'
	dpkg -P vornet >/dev/null 2>&1
fi

echo "# the kubectl plugin for krew"
yaml=$one/vornet.yaml
platforms="darwin-amd64 darwin-arm64 linux-amd64 linux-arm64"
mkdir "$W/plugin"
for p in $platforms; do
	tgz=$one/kubectl-vornet-$version-$p.tar.gz
	# Name, mode, owner, group and time of each entry, in the archive's order.
	python3 -c '
import sys, tarfile
for m in tarfile.open(sys.argv[1]):
    print(m.name, oct(m.mode), m.uid, m.gid, m.uname or "-", m.mtime, m.type == tarfile.REGTYPE)' "$tgz" >"$W/entries" 2>&1
	e="$SOURCE_DATE_EPOCH True"
	same "$p: the archive holds the plugin, its helper and the license, owned by 0" \
		"$(printf "%s\n" "LICENSE 0o644 0 0 - $e" "kubectl-vornet 0o755 0 0 - $e" "kubectl_complete-vornet 0o755 0 0 - $e")" "$(cat "$W/entries")"
	c "  compressed with no name or time" '[ "$(od -An -tx1 -j4 -N4 "$tgz" | tr -d " ")" = 00000000 ]'
	mkdir "$W/plugin/$p" && tar xzf "$tgz" -C "$W/plugin/$p"
	helper=$W/a/build/go/$p/kubectl_complete-vornet
	[ -f "$helper" ] || helper=$W/a/kubectl/kubectl_complete-vornet
	c "  the license, the plugin built for it and the completion helper" \
		'cmp -s "$W/plugin/$p/LICENSE" "$W/a/LICENSE" && cmp -s "$W/plugin/$p/kubectl-vornet" "$W/a/build/go/$p/kubectl-vornet" && cmp -s "$W/plugin/$p/kubectl_complete-vornet" "$helper"'
done
# What each plugin is: the executable format and machine its header names.
# shellcheck disable=SC2086 # one word a platform
python3 -c '
import sys
for p in sys.argv[2:]:
    b = open(sys.argv[1] + "/" + p + "/kubectl-vornet", "rb").read()
    if b[:4] == b"\x7fELF":
        m = {62: "x86_64", 183: "aarch64"}.get(int.from_bytes(b[18:20], "little"), "?")
        print(p, "elf", m)
    elif b[:4] == b"\xcf\xfa\xed\xfe":
        print(p, "mach-o", {0x1000007: "x86_64", 0x100000c: "arm64"}.get(int.from_bytes(b[4:8], "little"), "?"))
    else:
        print(p, "unknown")' "$W/plugin" $platforms >"$W/formats" 2>&1
same "each plugin is an executable of its platform" \
	"$(printf '%s\n' "darwin-amd64 mach-o x86_64" "darwin-arm64 mach-o arm64" "linux-amd64 elf x86_64" "linux-arm64 elf aarch64")" \
	"$(cat "$W/formats")"
for p in linux-amd64 linux-arm64; do
	c "  $p: static, with no build ID" \
		'! readelf -lW "$W/plugin/$p/kubectl-vornet" | grep -q INTERP && ! readelf -nW "$W/plugin/$p/kubectl-vornet" | grep -qiE "buildid|build_id"'
done
c "  with no build path" '! grep -rqa -e "$W" "$W/plugin"'
"$W/plugin/linux-amd64/kubectl-vornet" version >"$W/version" 2>&1
same "the plugin says the release's version" "kubectl-vornet $version" "$(cat "$W/version")"
# os, arch, URI and sha256 of each platform in the manifest, in its order.
entries() {
	awk '/^  - selector:/ { o = a = "" } $1 == "os:" { o = $2 } $1 == "arch:" { a = $2 }
		$1 == "uri:" { u = $2 } $1 == "sha256:" { print o "-" a, u, $2 }' "$1"
}
for p in $platforms; do
	archive=kubectl-vornet-$version-$p.tar.gz
	echo "$p https://example.org/vornet/releases/v$version/$archive $(sha256sum <"$one/$archive" | cut -d " " -f 1)"
done >"$W/want"
same "the manifest names each archive for its platform, with its sha256, under the default RELEASE_URL" \
	"$(cat "$W/want")" "$(entries "$yaml")"
c "  the same in both builds"           'cmp -s "$yaml" "$two/vornet.yaml" && grep -q "^  version: v$version\$" "$yaml"'
RELEASE_URL=https://downloads.test/v9 sh "$top/tools/krew.sh" "$W/a/build" "$W/krew" >/dev/null 2>&1
same "RELEASE_URL sets the URIs, and the archives stay the same" \
	"$(sed "s| https://example.org/vornet/releases/v$version/| https://downloads.test/v9/|" "$W/want")" "$(entries "$W/krew/vornet.yaml")"
# krew reads the manifest as YAML: every platform installs the three files
# and links the plugin.
if python3 -c 'import yaml' 2>/dev/null; then
	python3 -c '
import sys, yaml
m = yaml.safe_load(open(sys.argv[1]))
assert m["apiVersion"] == "krew.googlecontainertools.github.com/v1alpha2" and m["kind"] == "Plugin"
assert m["metadata"]["name"] == "vornet" and m["spec"]["version"] == "v" + sys.argv[2]
s = m["spec"]
assert s["homepage"] and 0 < len(s["shortDescription"]) <= 50 and s["description"]
for p in s["platforms"]:
    l = p["selector"]["matchLabels"]
    assert p["uri"].endswith("/kubectl-vornet-%s-%s-%s.tar.gz" % (sys.argv[2], l["os"], l["arch"])), p["uri"]
    assert p["bin"] == "kubectl-vornet"
    assert [f["from"] for f in p["files"]] == ["kubectl-vornet", "kubectl_complete-vornet", "LICENSE"]
    assert all(f["to"] == "." for f in p["files"])
' "$yaml" "$version" >"$W/yaml" 2>&1
	c "the manifest is a krew Plugin that links kubectl-vornet" '[ ! -s "$W/yaml" ]'
else
	skipped "the manifest as YAML (python3 has no yaml module)"
fi

echo "# make install"
d=$W/destdir
make -C "$W/a" install DESTDIR="$d" PREFIX=/opt/vn >/dev/null 2>&1
c "install honours DESTDIR and PREFIX" \
	'[ -x "$d/opt/vn/bin/vornet" ] && [ -f "$d/opt/vn/share/man/man8/vornet.8" ] && [ -f "$d/opt/vn/share/bash-completion/completions/vornet" ]'
c "the installed binary runs"         'timeout 10 "$d/opt/vn/bin/vornet" umount 2>&1 | grep -q usage'
make -C "$W/a" uninstall DESTDIR="$d" PREFIX=/opt/vn >/dev/null 2>&1
c "uninstall takes it all away"       '[ -d "$d" ] && [ -z "$(find "$d" -type f)" ]'
finish
