#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# kubectl-vornet's command line, without a cluster: help, version, usage
# errors, and kubectl's global flags handed on to kubectl, which a stand-in
# on PATH records before refusing.
#
#   tests/plugin.sh
# USERLAND_PATH and USERLAND_SH, when set, are the PATH (after the stand-in's
# directory) and the shell the plugin runs with; tests/userland.sh sets them.
# Conditions stand in single quotes on purpose: c evaluates them.
# shellcheck disable=SC2016
set -u
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/lib.sh
. "$here/lib.sh"
PLUGIN=$here/../kubectl/kubectl-vornet
W=$(mktemp -d /tmp/vornet-plugin.XXXXXX)
trap 'rm -rf "$W"' EXIT
mkdir "$W/bin"
cat >"$W/bin/kubectl" <<'FAKE'
#!/bin/sh
printf ' %s \n' "$*" >>"$KUBECTL_LOG"
echo "error: no cluster here" >&2
exit 1
FAKE
chmod 755 "$W/bin/kubectl"
export KUBECTL_LOG="$W/calls"

# p NAME STATUS STDOUT STDERR ARGS...: one run; both streams whole.
p() {
	name=$1 want_rc=$2 want_out=$3 want_err=$4
	shift 4
	: >"$KUBECTL_LOG"
	PATH=$W/bin:${USERLAND_PATH:-$PATH} "${USERLAND_SH:-sh}" "$PLUGIN" "$@" >"$W/out" 2>"$W/err" </dev/null
	rc=$?
	printf '%b' "$want_out" >"$W/want.out"
	printf '%b' "$want_err" >"$W/want.err"
	if [ "$rc" = "$want_rc" ] && cmp -s "$W/want.out" "$W/out" && cmp -s "$W/want.err" "$W/err"; then
		ok "$name"
	else
		bad "$name: status $rc, want $want_rc; out: $(cat "$W/out"); err: $(cat "$W/err")"
	fi
}

usage=$(sh "$PLUGIN" --help)
U="$usage\n"
p "--help on standard output"   0 "$U" '' --help
p "-h after a verb"             0 "$U" '' mount -h
p "version"                     0 "kubectl-vornet $(cat "$here/../VERSION")\n" '' version
p "no verb"                     1 '' "$U"
p "mount with too few words"    1 '' "$U" mount web /a
p "mount with a last word not ro" 1 '' "$U" mount web /a /b rw
p "an unknown flag"             1 '' 'vornet: unknown flag --bogus\n' --bogus umount web /a
p "an unknown flag with a value" 1 '' 'vornet: unknown flag --bogus\n' --bogus=1 umount web /a
p "a global flag without its value" 1 '' "$U" umount web /a --token
p "an unknown verb"             1 '' 'vornet: unknown verb unmount\n' unmount web /a

# Every global flag reaches each kubectl call, in either spelling; -- ends
# the flags, so a TARGET may start with a dash.
p "global flags, then --"       1 '' 'vornet: pod web: no cluster here\n' \
	--cluster c1 --user=u1 --token t1 -s https://127.0.0.1:6443 --request-timeout=5s -v 3 \
	--insecure-skip-tls-verify --certificate-authority /ca.crt --client-certificate=/c.crt \
	--client-key /c.key --tls-server-name api --as ada --as-group=ops --as-uid 7 \
	--context ctx --kubeconfig /k --timeout 20s -n team umount -- web -odd
for flag in --cluster=c1 --user=u1 --token=t1 -s=https://127.0.0.1:6443 --request-timeout=5s \
	-v=3 --insecure-skip-tls-verify --certificate-authority=/ca.crt --client-certificate=/c.crt \
	--client-key=/c.key --tls-server-name=api --as=ada --as-group=ops --as-uid=7 --context=ctx \
	--kubeconfig=/k; do
	c "  $flag on both calls" '[ "$(grep -c -- " $flag " "$KUBECTL_LOG")" = 2 ]'
done
c "  the pod asked for in its namespace" 'grep -q -- " get pod -n team web " "$KUBECTL_LOG"'
c "  --timeout is the plugin's own" '! grep -q -- "--timeout" "$KUBECTL_LOG"'
c "  the plugin's version is the project's" 'grep -qx "VERSION=$(cat "$here/../VERSION")" "$PLUGIN"'

# Which container -c may name, read from what kubectl prints for the pod:
# app containers, native sidecars (init containers that restart always) and
# ephemeral containers, each by its status. A stand-in answers for a pod on
# a cluster newer than the test cluster, which has neither.
mkdir "$W/bin2"
cat >"$W/bin2/kubectl" <<'FAKE'
#!/bin/sh
printf ' %s \n' "$*" >>"$KUBECTL_LOG"
h=$(printf '%064d' 0)
case " $* " in
*" -n vornet-system -l "*) echo "node1 vornet-node-x Running img:1" ;;
*" get pod web "*)
	printf 'default 11-22 Running node1 \n* \nr \np \n+ main\ni setup \ni sidecar Always\ne debugger\n'
	printf '= main containerd://a%s 2026-01-01T00:00:00Z\n= setup containerd://b%s \n' "${h#?}" "${h#?}"
	printf '= sidecar containerd://c%s 2026-01-01T00:00:00Z\n= debugger containerd://d%s 2026-01-01T00:00:00Z\n' "${h#?}" "${h#?}" ;;
*" exec "* | *" create "*) ;;
*) echo "error: unexpected" >&2; exit 1 ;;
esac
FAKE
chmod 755 "$W/bin2/kubectl"
sc() {
	: >"$KUBECTL_LOG"
	PATH=$W/bin2:$PATH sh "$PLUGIN" mount web "$@" /src /t >"$W/out" 2>"$W/err" </dev/null
}
tab=$(printf '\t')
while IFS=$tab read -r name want args; do
	# shellcheck disable=SC2086 # ARGS are words
	sc $args
	if [ "$want" = - ]; then
		c "$name" '[ -s "$W/err" ] && grep -q "^vornet: pod web has no container setup; it has: main, sidecar, debugger$" "$W/err"'
	else
		c "$name" 'grep -q " /vornet-node mount containerd://$want" "$KUBECTL_LOG"'
	fi
done <<EOF
without -c, the one app container	a
-c a native sidecar	c	-c sidecar
-c an ephemeral container	d	-c debugger
-c an init container that ran to its end	-	-c setup
EOF

finish
