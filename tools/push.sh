#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Pushes the node component's image, both architectures under one image
# index, from BUILD/image/vornet-VERSION.oci.tar (make image) to a registry,
# and prints the digest the registry now serves it under: the one line on
# standard output, for pinning deploy/ to it. PUSH_FLAGS go to skopeo as
# they are: --dest-tls-verify=false for a registry over plain HTTP,
# --dest-creds or --dest-authfile for one that wants a login.
#
#   tools/push.sh BUILD REGISTRY/REPO:TAG        (make push IMAGE=...)
set -eu
usage() {
	echo "usage: make push IMAGE=REGISTRY/REPO:TAG [PUSH_FLAGS=SKOPEO-FLAGS]" >&2
	exit 2
}
[ $# = 2 ] || usage
build=$1 image=$2
# A name, not a transport or a flag: the docker:// is added here.
case $image in "" | -* | *://*) usage ;; esac
top=$(cd "$(dirname "$0")/.." && pwd)
archive=$build/image/vornet-$(cat "$top/VERSION").oci.tar
[ -s "$archive" ] || { echo "push: no $archive: make image first" >&2; exit 1; }
command -v skopeo >/dev/null || { echo "push: needs skopeo (apt-get install skopeo)" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# The list and every manifest in it go as they are, or not at all: the
# digest is then the one the reproducible build gave, the same from
# every machine that builds this tree.
# shellcheck disable=SC2086 # flags, one word each
skopeo copy --quiet --all --preserve-digests --digestfile "$tmp/digest" ${PUSH_FLAGS:-} \
	"oci-archive:$archive" "docker://$image" >&2
digest=$(cat "$tmp/digest")
case $digest in sha256:*) ;; *) echo "push: skopeo gave no digest" >&2; exit 1 ;; esac
echo "$digest"
