#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Builds the node component's container image from the release binaries and
# the node component's Go builds, for arm64 (the product) and amd64 (for the
# tests here), as one OCI image
# archive whose image index holds both: BUILD/image/vornet-VERSION.oci.tar,
# named vornet:VERSION. `ctr images import` takes it (--all-platforms or
# --platform), and `skopeo copy --all` pushes it as one multi-architecture
# image (make push).
#
#   tools/image.sh BUILD          (after tools/release.sh and the Go builds
#                                  BUILD/go/linux-ARCH/vornet-node; make image)
#
# One layer and nothing from a base image: the node component
# /vornet-node (its entrypoint; "controller" for the DaemonSet, "hold" for
# holder pods), the release /vornet beside it, and Debian's static busybox
# for nsenter, which the node component runs vornet through. Every
# timestamp is SOURCE_DATE_EPOCH and owners are root, so the same inputs
# give the same bytes.
set -eu
build=$1
top=$(cd "$(dirname "$0")/.." && pwd)
version=$(cat "$top/VERSION")
: "${SOURCE_DATE_EPOCH:=$(git -C "$top" log -1 --format=%ct 2>/dev/null || echo 0)}"
export SOURCE_DATE_EPOCH
CACHE=${VORNET_CACHE:-/var/cache/vornet}
# nsenter is what the node component runs vornet through. The rest is for
# an administrator who execs in to mend things by hand (the break-glass
# role; node root either way): a shell, and enough to find a process and
# read its mounts in /proc and end a stuck one. They cost nothing in size
# (links to the one busybox) and give no one anything: exec is granted to
# no one by default, holder pods run only the hold verb, and the pod has
# the host's PIDs and the capabilities to enter their namespaces, so its
# own shell is no step up.
applets="sh cat grep kill ls nsenter ps"

# shellcheck source=tools/apt-private.sh
. "$top/tools/apt-private.sh"

# Debian's busybox-static for both architectures, through apt with the
# archive keyring checking the index; cached beside the other downloads.
bb=$CACHE/image
if [ ! -x "$bb/busybox-amd64" ] || [ ! -x "$bb/busybox-arm64" ]; then
	dir=$CACHE/apt-image
	mkdir -p "$dir/lists/partial" "$dir/cache/archives/partial" "$bb"
	printf 'deb [arch=amd64,arm64] %s bookworm main\n' "$(mirror)" >"$dir/sources.list"
	apt_private image apt-get update >/dev/null
	tmp=$(mktemp -d)
	trap 'rm -rf "$tmp"' EXIT
	(cd "$tmp" && apt_private image apt-get download busybox-static:amd64 busybox-static:arm64 >/dev/null)
	for a in amd64 arm64; do
		dpkg-deb -x "$tmp"/busybox-static_*_"$a".deb "$tmp/$a"
		cp "$tmp/$a/bin/busybox" "$bb/busybox-$a"
	done
fi
# Both come from one source package, so the amd64 one answers for both.
have=$("$bb/busybox-amd64" --list)
for a in $applets; do
	printf '%s\n' "$have" | grep -qx "$a" || { echo "image: busybox-static has no $a" >&2; exit 1; }
done

for a in amd64 arm64; do
	[ -s "$build/go/linux-$a/vornet-node" ] ||
		{ echo "image: no $build/go/linux-$a/vornet-node: make image builds it" >&2; exit 1; }
done
out=$build/image
archive=$out/vornet-$version.oci.tar
mkdir -p "$out"
# Archives of older builds, one for each architecture, would only mislead.
rm -f "$out"/vornet-*.oci.tar
# shellcheck disable=SC2086 # one word per applet
python3 - "$version" "$SOURCE_DATE_EPOCH" "$build/release/vornet-$version" "$bb/busybox" \
	"$build/go/linux-" "$archive" $applets <<'PY'
import gzip, hashlib, io, json, sys, tarfile, time
version, epoch, vornet, busybox, node, out = sys.argv[1:7]
applets = sys.argv[7:]
epoch = int(epoch)
created = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(epoch))

def info(name, kind=tarfile.REGTYPE, mode=0o644, size=0, link=""):
    i = tarfile.TarInfo(name)
    i.type, i.mode, i.size, i.linkname, i.mtime = kind, mode, size, link, epoch
    i.uid = i.gid = 0
    i.uname = i.gname = "root"
    return i

def add(t, name, data=None, mode=0o644, kind=tarfile.REGTYPE, link=""):
    if data is None:
        t.addfile(info(name, kind, mode, 0, link))
    else:
        t.addfile(info(name, kind, mode, len(data)), io.BytesIO(data))

def digest(data):
    return "sha256:" + hashlib.sha256(data).hexdigest()

def js(obj):
    return json.dumps(obj, sort_keys=True, separators=(",", ":")).encode()

def descriptor(media, data, **extra):
    return dict(mediaType=media, digest=digest(data), size=len(data), **extra)

blobs = {}

def blob(data):
    blobs[digest(data)] = data
    return data

# One image for each architecture: the root filesystem as one layer, its
# config and its manifest. The arm64 platform says variant v8, as the
# multi-architecture images in public registries do; containerd takes
# arm64 and arm64/v8 for one another either way, and some older clients
# pick only the one that names it.
manifests = []
for oci, machine in (("amd64", "x86_64"), ("arm64", "aarch64")):
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.USTAR_FORMAT) as t:
        add(t, "bin", kind=tarfile.DIRTYPE, mode=0o755)
        add(t, "bin/busybox", open(busybox + "-" + oci, "rb").read(), 0o755)
        for a in sorted(applets):
            add(t, "bin/" + a, kind=tarfile.SYMTYPE, mode=0o777, link="busybox")
        add(t, "vornet", open(vornet + "-" + machine, "rb").read(), 0o755)
        add(t, "vornet-node", open(node + oci + "/vornet-node", "rb").read(), 0o755)
    layer_tar = raw.getvalue()
    gz = io.BytesIO()
    with gzip.GzipFile(filename="", mode="wb", fileobj=gz, mtime=epoch, compresslevel=9) as g:
        g.write(layer_tar)
    layer = blob(gz.getvalue())
    platform = {"architecture": oci, "os": "linux"}
    if oci == "arm64":
        platform["variant"] = "v8"
    config = blob(js(dict(platform, created=created,
        config={"Entrypoint": ["/vornet-node"], "Cmd": ["controller"], "Env": ["PATH=/bin"],
            "Labels": {"org.opencontainers.image.title": "vornet",
                "org.opencontainers.image.version": version,
                "org.opencontainers.image.licenses": "Apache-2.0"}},
        rootfs={"type": "layers", "diff_ids": [digest(layer_tar)]},
        history=[{"created": created, "created_by": "tools/image.sh"}])))
    manifest = blob(js({"schemaVersion": 2, "mediaType": "application/vnd.oci.image.manifest.v1+json",
        "config": descriptor("application/vnd.oci.image.config.v1+json", config),
        "layers": [descriptor("application/vnd.oci.image.layer.v1.tar+gzip", layer)]}))
    manifests.append(descriptor("application/vnd.oci.image.manifest.v1+json", manifest, platform=platform))

# The image index over both is a blob too, so that what a registry gets
# (skopeo copy --all) is that list under its own digest; the layout's
# index.json only names it, for containerd's import and for skopeo.
index = blob(js({"schemaVersion": 2, "mediaType": "application/vnd.oci.image.index.v1+json",
    "manifests": manifests}))
top = js({"schemaVersion": 2, "mediaType": "application/vnd.oci.image.index.v1+json",
    "manifests": [descriptor("application/vnd.oci.image.index.v1+json", index,
        annotations={"io.containerd.image.name": "docker.io/library/vornet:" + version,
            "org.opencontainers.image.ref.name": version})]})

with tarfile.open(out, "w", format=tarfile.USTAR_FORMAT) as t:
    add(t, "oci-layout", b'{"imageLayoutVersion":"1.0.0"}')
    add(t, "index.json", top)
    add(t, "blobs", kind=tarfile.DIRTYPE, mode=0o755)
    add(t, "blobs/sha256", kind=tarfile.DIRTYPE, mode=0o755)
    for d in sorted(blobs):
        add(t, "blobs/sha256/" + d[7:], blobs[d])
PY
echo "$archive"
