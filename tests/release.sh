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
c "the release holds binaries, packages, the plugin and sums" \
	'[ -s "$one/SHA256SUMS" ] && [ "$(wc -l <"$one/SHA256SUMS")" = 6 ] && (cd "$one" && sha256sum -c --quiet SHA256SUMS)'
c "both builds are byte-identical"  'cmp -s "$one/SHA256SUMS" "$two/SHA256SUMS" && diff -r "$one" "$two" >/dev/null'
c "no build path in the binaries"   '[ -f "$one/vornet-$version-x86_64" ] && ! grep -aq -e "$W" "$one"/vornet-* "$two"/vornet-*'
c "the binaries are stripped"       '! readelf -SW "$one/vornet-$version-x86_64" | grep -q "\.symtab"'
# A second make in a built copy says nothing but the sizes.
make -C "$W/a" --no-print-directory >"$W/again" 2>&1
c "a second make prints only the sizes" \
	'[ "$(grep -cvE "^(aarch64|x86_64) +[0-9]+ bytes stripped " "$W/again")" = 0 ] && [ "$(wc -l <"$W/again")" = 2 ]'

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
tgz=$one/kubectl-vornet-$version.tar.gz yaml=$one/vornet.yaml
# Name, mode, owner, group and time of each entry, in the archive's order.
python3 -c '
import sys, tarfile
for m in tarfile.open(sys.argv[1]):
    print(m.name, oct(m.mode), m.uid, m.gid, m.uname or "-", m.mtime, m.type == tarfile.REGTYPE)' "$tgz" >"$W/entries" 2>&1
e="$SOURCE_DATE_EPOCH True"
c "the archive holds the plugin, its helper and the license, owned by 0" \
	'[ "$(cat "$W/entries")" = "$(printf "%s\n" "LICENSE 0o644 0 0 - $e" "kubectl-vornet 0o755 0 0 - $e" "kubectl_complete-vornet 0o755 0 0 - $e")" ]'
mkdir "$W/plugin" && tar xzf "$tgz" -C "$W/plugin"
c "  as they stand in the tree" \
	'cmp -s "$W/plugin/LICENSE" "$W/a/LICENSE" && cmp -s "$W/plugin/kubectl-vornet" "$W/a/kubectl/kubectl-vornet" && cmp -s "$W/plugin/kubectl_complete-vornet" "$W/a/kubectl/kubectl_complete-vornet"'
c "  compressed with no name or time" '[ "$(od -An -tx1 -j4 -N4 "$tgz" | tr -d " ")" = 00000000 ]'
sum=$(sha256sum "$tgz" | cut -d " " -f 1)
c "the manifest's every sha256 is the archive's" \
	'[ "$(grep -c "^    sha256: $sum\$" "$yaml")" = 4 ] && [ "$(grep -c "sha256:" "$yaml")" = 4 ]'
c "  at one URI under the default RELEASE_URL" \
	'[ "$(grep "^    uri: " "$yaml" | sort -u)" = "    uri: https://example.org/vornet/releases/v$version/kubectl-vornet-$version.tar.gz" ]'
c "  for linux and darwin, amd64 and arm64" \
	'[ "$(awk "/os:/ { o = \$2 } /arch:/ { print o, \$2 }" "$yaml" | tr "\n" " ")" = "darwin amd64 darwin arm64 linux amd64 linux arm64 " ]'
c "  the same in both builds"           'cmp -s "$yaml" "$two/vornet.yaml" && grep -q "^  version: v$version\$" "$yaml"'
RELEASE_URL=https://downloads.test/v9 sh "$top/tools/krew.sh" "$W/krew" >/dev/null 2>&1
c "RELEASE_URL sets the URIs, and the archive stays the same" \
	'cmp -s "$tgz" "$W/krew/kubectl-vornet-$version.tar.gz" && [ "$(grep -c "^    uri: https://downloads.test/v9/kubectl-vornet-$version.tar.gz\$" "$W/krew/vornet.yaml")" = 4 ]'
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
