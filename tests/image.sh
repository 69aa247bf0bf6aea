#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# The node component's image on its way to a cluster: the archive of make
# image holds one image index of linux/amd64 and linux/arm64, each with a
# config of that platform and a layer whose vornet, vornet-node and busybox
# are of that architecture and nothing else; two builds are byte-identical;
# containerd imports it, with exactly its blobs, and runs both programs;
# make push puts it in a real registry (Debian's docker-registry, plain
# HTTP on loopback) and prints the digest the registry serves the index
# under; and deploy/ renders with the tested kubectl's (1.37's) kustomize
# as shipped and pinned to that digest, by editing its images entry or by
# an overlay.
#
#   tests/image.sh BUILD        (as root; after make image)
#
# Conditions stand in single quotes on purpose: c evaluates them.
# shellcheck disable=SC2016,SC2034
set -u
here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
# shellcheck source=tests/lib.sh
. "$here/lib.sh"
[ "$(id -u)" = 0 ] || { echo "image: run as root" >&2; exit 1; }
build=$(cd "${1:-build}" && pwd)
version=$(cat "$top/VERSION")
archive=$build/image/vornet-$version.oci.tar
[ -s "$archive" ] || { echo "image: no $archive: make image first" >&2; exit 1; }
W=$(mktemp -d /tmp/vornet-image.XXXXXX)
pids=
# The registry and containerd stop, and what containerd mounted and did
# not take away goes, before the files do.
cleanup() {
	for p in $pids; do
		kill "$p" 2>/dev/null
		wait "$p" 2>/dev/null
	done
	awk -v w="$W/" 'index($2, w) == 1 { print $2 }' /proc/self/mounts | sort -r | xargs -r umount -l
	rm -rf "$W"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# facts ARCHIVE: what an OCI archive holds, a line each. "entries N" and
# "top MEDIATYPE DIGEST NAME REF" for index.json; "blobs ok", or the first
# blob whose name is not its digest or that is missing; for each image of
# the index "image PLATFORM CONFIG-PLATFORM VORNET-ELF NODE-ELF BUSYBOX-ELF
# VORNET-SHA256 NODE-SHA256 DIFF-ID-OK ENTRYPOINT CMD", and "file PLATFORM
# NAME MODE TARGET" for each entry of its layer.
facts() {
	python3 - "$1" <<'PY'
import gzip, hashlib, io, json, sys, tarfile
t = tarfile.open(sys.argv[1])
files = {m.name: t.extractfile(m).read() for m in t.getmembers() if m.isfile()}
blob = lambda d: files.get("blobs/sha256/" + d.split(":", 1)[1])
bad = [n for n, data in files.items() if n.startswith("blobs/sha256/")
       and hashlib.sha256(data).hexdigest() != n.rsplit("/", 1)[1]]
top = json.loads(files["index.json"])
print("entries", len(top["manifests"]))
d = top["manifests"][0]
a = d.get("annotations", {})
print("top", d["mediaType"], d["digest"], a.get("io.containerd.image.name"), a.get("org.opencontainers.image.ref.name"))
plat = lambda p: "/".join(x for x in (p.get("os"), p.get("architecture"), p.get("variant")) if x)
elf = {62: "x86_64", 183: "aarch64"}
machine = lambda data: elf.get(int.from_bytes(data[18:20], "little"), "?") if data[:4] == b"\x7fELF" else "not-elf"
sha = lambda data: hashlib.sha256(data).hexdigest()
for m in json.loads(blob(d["digest"]) or b'{"manifests":[]}')["manifests"]:
    man = json.loads(blob(m["digest"]))
    config = json.loads(blob(man["config"]["digest"]))
    raw = gzip.decompress(blob(man["layers"][0]["digest"]))
    root = tarfile.open(fileobj=io.BytesIO(raw))
    read = lambda name: root.extractfile(name).read()
    diff = config["rootfs"]["diff_ids"] == ["sha256:" + sha(raw)]
    for x in [m] + [man["config"]] + man["layers"]:
        if blob(x["digest"]) is None or len(blob(x["digest"])) != x["size"]:
            bad.append(x["digest"])
    p = plat(m.get("platform", {}))
    print("image", p, plat(config), machine(read("vornet")), machine(read("vornet-node")), machine(read("bin/busybox")),
          sha(read("vornet")), sha(read("vornet-node")), "diff-ok" if diff else "diff-bad",
          ",".join(config["config"]["Entrypoint"]), ",".join(config["config"]["Cmd"]))
    for e in root.getmembers():
        print("file", p, e.name, oct(e.mode), e.linkname or "-")
print("blobs", "bad:" + bad[0] if bad else "ok")
PY
}
# Each image's field N, in the index's order, a line each.
column() { awk -v n="$2" '$1 == "image" { print $n }' "$1"; }
# Each release binary's sha256, a line each: vornet-VERSION-ARCH for
# x86_64 and aarch64, or the Go builds' PROGRAM for amd64 and arm64.
sums() {
	case $1 in
	vornet) for a in x86_64 aarch64; do sha256sum <"$build/release/vornet-$version-$a"; done ;;
	*) for a in amd64 arm64; do sha256sum <"$build/go/linux-$a/$1"; done ;;
	esac | cut -d " " -f 1
}

echo "# the archive"
facts "$archive" >"$W/facts" 2>&1 || bad "reading the archive: $(cat "$W/facts")"
c "index.json names one image index, vornet:$version" \
	'grep -qx "entries 1" "$W/facts" && grep -qx "top application/vnd.oci.image.index.v1+json sha256:[0-9a-f]\{64\} docker.io/library/vornet:$version $version" "$W/facts"'
c "every blob is there, of the size named, under its own digest" 'grep -qx "blobs ok" "$W/facts"'
platforms=$(printf '%s\n' linux/amd64 linux/arm64/v8)
machines=$(printf '%s\n' x86_64 aarch64)
same "the index holds exactly linux/amd64 and linux/arm64" "$platforms" "$(column "$W/facts" 2)"
same "each config says its manifest's platform" "$platforms" "$(column "$W/facts" 3)"
same "each vornet is of that architecture" "$machines" "$(column "$W/facts" 4)"
same "each vornet-node is of that architecture" "$machines" "$(column "$W/facts" 5)"
same "each busybox is of that architecture" "$machines" "$(column "$W/facts" 6)"
same "each vornet is the release binary" "$(sums vornet)" "$(column "$W/facts" 7)"
same "each vornet-node is the node component's build" "$(sums vornet-node)" "$(column "$W/facts" 8)"
same "each layer is what its config's diff_id says" "$(printf '%s\n' diff-ok diff-ok)" "$(column "$W/facts" 9)"
same "each starts the node component's controller" "$(printf '%s\n' "/vornet-node controller" "/vornet-node controller")" \
	"$(awk '$1 == "image" { print $10, $11 }' "$W/facts")"
# The layer as a list: busybox for nsenter and a person's break-glass
# shell, vornet and the node component, all root's, nothing more.
layer=$(printf '%s\n' "bin 0o755 -" "bin/busybox 0o755 -"; for a in cat grep kill ls nsenter ps sh; do
	echo "bin/$a 0o777 busybox"; done; printf '%s\n' "vornet 0o755 -" "vornet-node 0o755 -")
for p in $platforms; do
	same "the $p layer holds busybox, vornet and vornet-node alone" \
		"$layer" "$(awk -v p="$p" '$1 == "file" && $2 == p { print $3, $4, $5 }' "$W/facts")"
done
index=$(awk '$1 == "top" { print $3 }' "$W/facts")

echo "# two builds"
# Another path, umask and time zone each time: none may reach the bytes.
for b in one "two and longer"; do
	mkdir -p "$W/$b"
	ln -s "$build/release" "$W/$b/release"
	ln -s "$build/go" "$W/$b/go"
done
if ! { (umask 077 && TZ=UTC sh "$top/tools/image.sh" "$W/one") &&
	(umask 022 && TZ=Pacific/Kiritimati sh "$top/tools/image.sh" "$W/two and longer"); } >"$W/build.log" 2>&1; then
	bad "tools/image.sh: $(cat "$W/build.log")"
fi
c "two runs of tools/image.sh give the same bytes" \
	'[ -s "$W/one/image/vornet-$version.oci.tar" ] && cmp -s "$W/one/image/vornet-$version.oci.tar" "$W/two and longer/image/vornet-$version.oci.tar"'
same "each makes one archive and nothing else" "vornet-$version.oci.tar" "$(ls "$W/one/image")"

echo "# containerd"
if have containerd && have ctr; then
	C=$W/ctrd
	mkdir -p "$C"
	containerd_alone "$C" "$C/log"
	pids="$pids $!"
	ct() { timeout 60 ctr -a "$C/sock" "$@"; }
	i=0
	until ct version >/dev/null 2>&1 || [ $i -ge 100 ]; do sleep 0.1; i=$((i + 1)); done
	name=docker.io/library/vornet:$version
	blobs=$(tar -tf "$archive" | sed -n "s|^blobs/sha256/\(.\)|sha256:\1|p" | sort)
	for how in "--platform linux/amd64" --all-platforms; do
		# Synchronously, so that no collection runs into the import after.
		ct images rm --sync "$name" >/dev/null 2>&1
		# shellcheck disable=SC2086 # the flag and its value
		ct images import $how "$archive" >"$W/import" 2>&1 || bad "ctr images import $how: $(cat "$W/import")"
		same "ctr images import $how takes it, as the index of both platforms" \
			"$name $index linux/amd64,linux/arm64/v8" "$(ct images ls | awk 'NR > 1 { print $1, $3, $6 }')"
	done
	# The importer also stores the archive's index.json, the root of what it
	# imported, which no image names. ctr drops its lease on it when it
	# ends and leaves the collection to containerd's schedule, which waits
	# longer the longer the last collection took: milliseconds on an idle
	# machine, past the listing below on a loaded one. A lease removed
	# with --sync collects at once, so the store then holds what the image
	# names and nothing more.
	ct leases create --id settle >/dev/null && ct leases rm --sync settle >/dev/null
	same "  with every blob of both platforms, and nothing else" "$blobs" "$(ct content ls -q | sort)"
	ct run --rm "$name" vornet-image /vornet </dev/null >"$W/run" 2>&1
	c "its vornet runs here" 'head -n 1 "$W/run" | grep -qx "usage:"'
	# A holder pod's process: it waits, deaf to every signal (a namespace
	# user may exec into a holder and signal it), until it is killed.
	# Up to 30 s to start, for a machine as loaded as make check makes it,
	# and 3 s more for it to ignore signals: the Go runtime and the
	# packages' init come first, 0.3 s at a load of 17 here, and a SIGTERM
	# before that kills it.
	ct run --rm "$name" vornet-hold /vornet-node hold </dev/null >"$W/hold" 2>&1 &
	holder=$!
	i=0
	until ct task ls 2>/dev/null | grep -q "^vornet-hold .* RUNNING$" || [ $i -ge 300 ]; do sleep 0.1; i=$((i + 1)); done
	sleep 3
	c "its vornet-node holds" 'ct task ls | grep -q "^vornet-hold .* RUNNING$"'
	for sig in SIGTERM SIGINT SIGHUP SIGQUIT SIGUSR1; do ct task kill -s "$sig" vornet-hold >/dev/null 2>&1; done
	sleep 1
	c "  and ignores SIGTERM, SIGINT, SIGHUP, SIGQUIT and SIGUSR1" 'ct task ls | grep -q "^vornet-hold .* RUNNING$"'
	ct task kill -s SIGKILL vornet-hold >/dev/null 2>&1
	wait "$holder"
	rc=$?
	c "  until SIGKILL ends it, silently" '[ $rc = 137 ] && [ ! -s "$W/hold" ]'
else
	skipped "containerd (needs containerd and ctr)"
fi

echo "# make push"
if have skopeo && have docker-registry; then
	port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
	reg=127.0.0.1:$port
	mkdir -p "$W/registry"
	cat >"$W/registry.yml" <<EOF
version: 0.1
log:
  level: error
storage:
  filesystem:
    rootdirectory: $W/registry
http:
  addr: $reg
EOF
	docker-registry serve "$W/registry.yml" >"$W/registry.log" 2>&1 &
	pids="$pids $!"
	i=0
	until python3 -c 'import sys, urllib.request; urllib.request.urlopen(sys.argv[1], timeout=1)' \
		"http://$reg/v2/" 2>/dev/null || [ $i -ge 100 ]; do sleep 0.1; i=$((i + 1)); done
	repo=$reg/vornet/node
	make -s -C "$top" push BUILD="$build" IMAGE="$repo:$version" PUSH_FLAGS=--dest-tls-verify=false >"$W/out" 2>"$W/err"
	rc=$?
	digest=$(cat "$W/out")
	c "make push prints one line, a digest" '[ $rc = 0 ] && [ "$(wc -l <"$W/out")" = 1 ] && printf "%s\n" "$digest" | grep -qx "sha256:[0-9a-f]\{64\}"'
	c "  the index's, as built" '[ "$digest" = "$index" ]'
	skopeo inspect --raw --tls-verify=false "docker://$repo:$version" >"$W/raw" 2>&1
	c "  the tag serves that index" '[ "sha256:$(sha256sum <"$W/raw" | cut -d " " -f 1)" = "$digest" ]'
	same "  of both platforms" "application/vnd.oci.image.index.v1+json amd64 arm64" \
		"$(python3 -c 'import json, sys; i = json.load(open(sys.argv[1])); print(i["mediaType"], *sorted(m["platform"]["architecture"] for m in i["manifests"]))' "$W/raw" 2>&1)"
	for a in amd64 arm64; do
		skopeo inspect --tls-verify=false --override-arch "$a" "docker://$repo@$digest" >"$W/inspect" 2>&1
		c "  the $a image is there by the digest" 'grep -q "\"Architecture\": \"$a\"" "$W/inspect"'
	done
	# The case, the status, IMAGE, the build to push from, and a pattern for
	# what goes to stderr; stdout stays empty.
	while IFS='|' read -r name want image from err; do
		PUSH_FLAGS=--dest-tls-verify=false sh "$top/tools/push.sh" "$from" "$image" >"$W/out" 2>"$W/err"
		rc=$?
		c "push refused: $name" '[ $rc = "$want" ] && [ ! -s "$W/out" ] && grep -q -- "$err" "$W/err"'
	done <<EOF
no image|2||$build|^usage: make push IMAGE=REGISTRY/REPO:TAG
a flag for the image|2|--all|$build|^usage: 
a transport in the image|2|docker://$repo:x|$build|^usage: 
no registry there|1|127.0.0.1:1/vornet:x|$build|connection refused
no archive built|1|$repo:x|$W/nothing|^push: no $W/nothing/image/vornet-$version.oci.tar: make image first
EOF
else
	skipped "make push (needs skopeo and docker-registry: make deps)"
	digest=sha256:$(printf '%064d' 0) repo=registry.test/vornet/node
fi

echo "# deploy/ through kustomize"
kubectl=${VORNET_CACHE:-/var/cache/vornet}/kubernetes-1.37.3/bin/kubectl
[ -x "$kubectl" ] || sh "$top/tools/build-kubernetes.sh" >"$W/kube.log" 2>&1
if [ -x "$kubectl" ]; then
	images() { "$kubectl" kustomize "$1" 2>&1 | sed -n 's/^ *image: //p'; }
	same "it lists every manifest in deploy/" \
		"$(cd "$top/deploy" && find . -name "*.yaml" ! -name kustomization.yaml | sed "s|^\./||" | sort)" \
		"$(sed -n "/^resources:/,/^[a-z]/s/^  - //p" "$top/deploy/kustomization.yaml" | sort)"
	same "as shipped it names the image make image builds" "vornet:$version" "$(images "$top/deploy")"
	# Pinned the two ways the README shows: its images entry edited, and an
	# overlay that names deploy/ among its resources (kustomize 5 has no
	# bases: any more).
	cp -r "$top/deploy" "$W/edited"
	sed -i "s|^    newName: vornet\$|    newName: $repo|; s|^    newTag: .*|    digest: $digest|" "$W/edited/kustomization.yaml"
	mkdir "$W/overlay"
	cp -r "$top/deploy" "$W/overlay/deploy"
	printf 'resources:\n  - deploy\nimages:\n  - name: vornet\n    newName: %s\n    digest: %s\n' "$repo" "$digest" >"$W/overlay/kustomization.yaml"
	for d in edited overlay; do
		same "pinned by digest ($d), the DaemonSet runs $repo@$digest" "$repo@$digest" "$(images "$W/$d")"
	done
else
	skipped "kubectl kustomize (no kubectl 1.37.3: $(tail -n 1 "$W/kube.log"))"
fi
finish
