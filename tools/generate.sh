#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# The code and manifests generated from api/: the deep copies beside the
# types and the CRDs in deploy/crd, by controller-gen at the version go.mod
# pins (a tool of the module).
#
#   tools/generate.sh           writes them (make generate)
#   tools/generate.sh --check   fails, printing what differs, when they are
#                               not what the types make (make check)
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
gen() {
	(cd "$1" && sh "$top/tools/go.sh" go tool controller-gen object:headerFile=tools/boilerplate.go.txt paths=./api/... \
		crd:crdVersions=v1 output:crd:dir="$2")
}
if [ "${1:-}" != --check ]; then
	gen "$top" deploy/crd
	exit 0
fi
# In a scratch copy of what the generator reads, so the tree is left as it is.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/tools"
cp -r "$top/go.mod" "$top/go.sum" "$top/api" "$tmp/"
cp "$top/tools/boilerplate.go.txt" "$tmp/tools/"
gen "$tmp" crd
if ! diff -ru "$top/api" "$tmp/api" || ! diff -ru "$top/deploy/crd" "$tmp/crd"; then
	echo "generate: api/ or deploy/crd is not what the types make: run make generate" >&2
	exit 1
fi
