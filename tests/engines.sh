#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Conditions stand in single quotes on purpose: c evaluates them.
# shellcheck disable=SC2016,SC2034
# The engines operators run: Docker (rootful, and with userns-remap), Podman
# (rootful, and rootless as an unprivileged user), containerd through ctr,
# and LXD (an unprivileged and a privileged container). Each is started here
# with its own state, socket and data under a scratch tmpfs, inside the
# test's own mount namespace, from a busybox root filesystem imported as an
# image; every effect is checked from inside with the engine's own exec. An
# engine that is missing or cannot start is skipped with its reason, never
# counted as passed. Everything is removed at the end, also on failure.
#
#   tests/engines.sh VORNET          (the test launchers built beside it)
set -u
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/lib.sh
. "$here/lib.sh"
# shellcheck source=tests/lxd.sh
. "$here/lxd.sh"
isolate "$0" "$@"
VORNET=$(absolute "$1")
TOOLS=$(dirname "$VORNET")
scratch engines
chmod 755 "$W"

# Paths some engines make outside the roots they are given. What is there
# now is noted; at the end, whatever is new under them goes.
OUTSIDE="/etc/docker /opt/containerd /run/containerd /run/docker /var/run/docker
	/run/containers /run/libpod /var/lib/containers /etc/containers/networks
	/var/lib/lxd /var/log/lxd /run/lxd"
for p in $OUTSIDE; do
	[ -e "$p" ] && find "$p" >>"$W/outside.before" 2>/dev/null
done
stop="$stop; clean_outside"
clean_outside() {
	for p in $OUTSIDE; do
		[ -e "$p" ] && find "$p" -depth 2>/dev/null
	done | while read -r f; do
		grep -qxF "$f" "$W/outside.before" 2>/dev/null || rm -rf "$f"
	done
}

# Users and subordinate IDs made here; taken out again at the end.
# subids NAME START: gives NAME 65536 subordinate IDs from START.
subids() {
	for f in /etc/subuid /etc/subgid; do
		echo "$1:$2:65536" >>"$f"
		stop="$stop; sed -i '/^$1:$2:65536\$/d' $f"
	done
}

# A busybox root filesystem, as a tar and as the pieces the engines want.
rootfs=$W/rootfs
make_rootfs "$rootfs"
echo keep >"$rootfs/etc/vornet.conf"
# /var/run a link to /run, as in Debian's images.
mkdir "$rootfs/run" "$rootfs/var" && ln -s /run "$rootfs/var/run"
tar -C "$rootfs" -cf "$W/rootfs.tar" .

# Sources, on a shared mount as on every systemd host: a directory with a
# submount, a key only host root may read, a place anyone may write to; a
# file; a volume anyone may write to.
mkdir -p "$W/shared" && mount -t tmpfs shared "$W/shared" && mount --make-shared "$W/shared"
S=$W/shared
mkdir -p "$S/src/sub" "$S/src/inner" "$S/vol" "$S/evol"
echo hello >"$S/src/hello"
echo secret >"$S/src/key" && chmod 600 "$S/src/key"
mount -t tmpfs sub "$S/src/sub" && echo inner >"$S/src/sub/inner"
echo filedata >"$S/file"
chmod 1777 "$S/vol" "$S/evol"
# For the attacks: a directory with no submount, a volume a container
# shares with this namespace, and setuid root launchers.
mkdir -p "$S/plain" "$S/peer" "$S/suid"
echo hello >"$S/plain/hello"
cp "$TOOLS/inside" "$TOOLS/nobody" "$S/suid" && chmod 4755 "$S/suid/inside"

# The engine and container the bash completion names beside PID $1.
completion=$here/../completions/vornet.bash
named() { bash -c '. "$1"; _vornet_engine "$2"; echo "$REPLY"' sh "$completion" "$1"; }
# The mounts here, as mount point and source, for a comparison.
mounts_here() { awk '{ print $5, $4 }' /proc/self/mountinfo | sort; }

# cases NAME PID USERNS LABEL: the cases every engine gets, with $X running
# a command inside its container. USERNS is 1 for a container in a user
# namespace of its own; LABEL is what the completion names beside its PID.
cases() {
	n=$1 pid=$2 userns=$3 label=$4
	c "$n: the completion names it ($label)" '[ "$(named "$pid")" = "$label" ]'
	t "$n: a directory with a submount, ro, at a new nested TARGET" 0 '' mount "$pid" "$S/src" /vornet/ro/dir ro
	c "$n:   seen inside with its submount" '[ "$($X cat /vornet/ro/dir/hello /vornet/ro/dir/sub/inner | tr "\n" " ")" = "hello inner " ]'
	c "$n:   writes refused inside" '! "$@" touch /vornet/ro/dir/x 2>/dev/null'
	t "$n: a directory rw onto an existing one" 0 '' mount "$pid" "$S/vol" /mnt
	c "$n:   what it writes lands in SOURCE" '$X touch /mnt/from-$pid && [ -e "$S/vol/from-$pid" ]'
	t "$n: a file at a new path" 0 '' mount "$pid" "$S/file" /vornet/file
	t "$n: a file at an existing path" 0 '' mount "$pid" "$S/file" /etc/vornet.conf
	c "$n:   both seen inside" '[ "$($X cat /vornet/file /etc/vornet.conf | tr "\n" " ")" = "filedata filedata " ]'
	c "$n: what the container mounts under TARGET stays inside" \
		'[ "$(as_root "$pid" mount-tmpfs /vornet/ro/dir/inner)" = ok ] && [ "$(awk -v p="$S/src/inner" '"'"'$5 == p'"'"' /proc/self/mountinfo)" = "" ]'
	t "$n: umount / refused" 1 'vornet: umount: Resource busy\n' umount "$pid" /
	c "$n:   the root stays writable" '$X touch /rootcheck'
	if [ "$userns" = 1 ]; then
		c "$n:   mount points are root's inside" '[ "$($X stat -c %u:%g /vornet /vornet/ro)" = "0:0
0:0" ]'
		c "$n:   host root's key refused inside" '! $X cat /vornet/ro/dir/key >/dev/null 2>&1'
		c "$n:   remount rw refused" '[ "$(as_root "$pid" remount-rw /vornet/ro/dir)" = "Operation not permitted" ]'
		c "$n:   clearing ro refused" '[ "$(as_root "$pid" clear-ro /vornet/ro/dir)" = "Operation not permitted" ]'
		c "$n:   umount of the submount refused" '[ "$(as_root "$pid" umount /vornet/ro/dir/sub)" = "Invalid argument" ]'
	fi
	if [ "$userns" != 1 ]; then
		# In our own user namespace a plain unmount takes no tree: the
		# submounts go first, the container's own one included.
		t "$n: umount of the tree refused" 1 'vornet: umount: Resource busy\n' umount "$pid" /vornet/ro/dir
		t "$n: umount of what the container mounted" 0 '' umount "$pid" /vornet/ro/dir/inner
		t "$n: umount of the submount" 0 '' umount "$pid" /vornet/ro/dir/sub
	fi
	for target in /vornet/ro/dir /mnt /vornet/file /etc/vornet.conf; do
		t "$n: umount $target" 0 '' umount "$pid" "$target"
		t "$n: umount $target again" 0 '' umount "$pid" "$target"
	done
	c "$n:   all gone inside" '[ ! -e /proc/$pid/root/vornet/ro/dir/hello ] && [ "$($X cat /etc/vornet.conf)" = keep ] && [ ! -e "/proc/$pid/root/mnt/from-$pid" ]'
	# Left in place for the engine's own stop and removal.
	t "$n: one more for the engine to tear down" 0 '' mount "$pid" "$S/src" /vornet/left ro
}

# masks PID: the mounts of PID's view that lie on proc or sysfs or are one,
# as mount point and options: the masks an engine lays over the kernel's
# settings, and proc and sys themselves.
masks() {
	awk '{
		for (i = 7; $i != "-"; i++) continue
		type[$1] = $(i + 1); up[$1] = $2; at[$1] = $5 " " $6
	} END {
		for (m in type) if (type[m] ~ /^(proc|sysfs)$/ || type[up[m]] ~ /^(proc|sysfs)$/) print at[m]
	}' "/proc/$1/mountinfo" | sort
}

# sleeper SECS: the PID of the process "sleep SECS", once there is one.
sleeper() { wait_for pgrep -xf "sleep $1" && pgrep -xf "sleep $1"; }

# attacks NAME PID USERNS: what a hostile container does to the operator's
# mounts, with $X running its commands as its root. USERNS as for cases.
attacks() {
	n=$1 pid=$2 userns=$3
	# Its root swaps the directory of a mount for a link to proc, so that
	# the operator's umount would lift a mask, the read-only /proc/sys
	# where the engine has one; it needs no capability. Links of its own
	# name the mask and the operator's mount.
	masks "$pid" >"$W/masks"
	mask=/proc/sys
	grep -q '^/proc/sys ' "$W/masks" || mask=$(grep -m1 '^/proc/.' "$W/masks" | cut -d' ' -f1)
	sub=${mask#/proc}
	t "$n: mount at /data$sub, ro" 0 '' mount "$pid" "$S/plain" "/data$sub" ro
	$X sh -c "busybox mv /data /data.old && busybox ln -s /proc /data && busybox mkdir /srv &&
		busybox ln -s $mask /srv/mask && busybox ln -s /data.old$sub /srv/mine"
	for target in "/data$sub" /srv/mask; do
		t "$n: umount $target refused" 1 'vornet: umount: Operation not permitted\n' umount "$pid" "$target"
	done
	# And each mask named as it is.
	printf 'vornet: umount: Operation not permitted\n' >"$W/want"
	taken=
	while read -r target _; do
		v umount "$pid" "$target" </dev/null
		[ "$rc" = 1 ] && [ ! -s "$W/out" ] && cmp -s "$W/want" "$W/err" || taken="$taken $target"
	done <"$W/masks"
	if [ -z "$taken" ]; then ok "$n: umount of each of its $(wc -l <"$W/masks" | tr -d " ") masks refused"; else bad "$n: umount not refused for:$taken"; fi
	c "$n:   every mask stays as it was" 'masks "$pid" | cmp -s - "$W/masks"'
	if grep -q '^/proc/sys ro' "$W/masks"; then
		# The container's own host name: harmless should it go through.
		c "$n:   /proc/sys stays read-only inside" \
			'$X sh -c "read h </proc/sys/kernel/hostname && echo \$h >/proc/sys/kernel/hostname" 2>&1 | grep -q "Read-only file system"'
	fi
	t "$n: umount of its own mount through a link" 0 '' umount "$pid" /srv/mine
	c "$n:   gone" '[ "$(mounts_at "$pid" "/data.old$sub")" = 0 ]'

	# Ordinary links lead both verbs, the last component's too.
	# Some engines mount a tmpfs on /run: counted, the one added shows.
	for target in /var/run/vornet /var/run; do
		at=/run${target#/var/run}
		had=$(mounts_at "$pid" "$at")
		t "$n: mount at $target" 0 '' mount "$pid" "$S/plain" "$target"
		c "$n:   lands at $at" '[ "$(mounts_at "$pid" "$at")" = $((had + 1)) ] && [ "$($X cat "$at/hello")" = hello ]'
		t "$n: umount $target" 0 '' umount "$pid" "$target"
		c "$n:   gone from $at" '[ "$(mounts_at "$pid" "$at")" = "$had" ]'
	done

	# proc's magic links lead out of any root; the container's own init's
	# is enough to show that none is followed.
	$X busybox ln -s /proc/1/root/tmp /magic
	t "$n: mount under a link into /proc/1/root" 1 'vornet: mkdir parent: Symbolic link loop\n' \
		mount "$pid" "$S/plain" /magic/new/dir
	t "$n: a file right under it" 1 'vornet: touch target: Symbolic link loop\n' \
		mount "$pid" "$S/file" /magic/file
	c "$n:   nothing made at its destination" '[ ! -e "/proc/$pid/root/tmp/new" ] && [ ! -e "/proc/$pid/root/tmp/file" ]'

	[ "$userns" = 1 ] || return 0
	# A process of ours in the container's mount namespace, as an
	# operator's nsenter leaves one: the container's root still owns what
	# is made there, and what is mounted is locked against it.
	spawn nsenter -t "$pid" -m sleep 1002
	t "$n: ro through a host process in its mount namespace" 0 '' mount "$spawned" "$S/plain" /vornet-ns/new/dir ro
	c "$n:   made as its root" '[ "$(as_root "$pid" stat /vornet-ns/new)" = 0:0 ]'
	c "$n:   remount rw refused" '[ "$(as_root "$pid" remount-rw /vornet-ns/new/dir)" = "Operation not permitted" ]'
	t "$n: umount through it" 0 '' umount "$spawned" /vornet-ns/new/dir
	kill "$spawned" && wait "$spawned"
	targets=${targets% "$spawned"}

	# Host root is nobody inside: its setuid programs give no one root.
	t "$n: setuid root programs, ro" 0 '' mount "$pid" "$S/suid" /vornet/suid ro
	c "$n:   give a user inside no root" \
		'[ "$($X /vornet/suid/nobody /vornet/suid/inside self stat / 2>&1)" = "inside: entering: Operation not permitted" ]'
	t "$n: umount them" 0 '' umount "$pid" /vornet/suid

	# A mount in use stays, unless only a detach can take it.
	t "$n: a mount without submounts" 0 '' mount "$pid" "$S/plain" /vornet/busy
	t "$n: a tree" 0 '' mount "$pid" "$S/src" /vornet/tree ro
	$X sh -c 'cd /vornet/busy && exec sleep 1003' </dev/null >/dev/null 2>&1 &
	client1=$!
	$X sh -c 'cd /vornet/tree && exec sleep 1004' </dev/null >/dev/null 2>&1 &
	client2=$!
	busy=$(sleeper 1003) tree=$(sleeper 1004)
	t "$n: umount of the mount, in use" 1 'vornet: umount: Resource busy\n' umount "$pid" /vornet/busy
	c "$n:   stays" '[ "$(mounts_at "$pid" /vornet/busy)" = 1 ]'
	t "$n: umount of the tree, in use" 0 '' umount "$pid" /vornet/tree
	c "$n:   gone whole" '[ "$(mounts_at "$pid" /vornet/tree)$(mounts_at "$pid" /vornet/tree/sub)" = 00 ]'
	# The clients return once their processes are gone; ended themselves
	# when those never came.
	if [ -n "$busy" ] && [ -n "$tree" ]; then kill "$busy" "$tree"; else kill "$client1" "$client2"; fi 2>/dev/null
	wait "$client1" "$client2"
	t "$n: umount of the mount, no longer in use" 0 '' umount "$pid" /vornet/busy
	c "$n:   gone" '[ "$(mounts_at "$pid" /vornet/busy)" = 0 ]'
}

# escapes NAME PID: the attacks of a container in the host's PID namespace
# whose /vol is a peer of $S/peer here, with $X as for attacks.
escapes() {
	h=$1 pid=$2
	$X sh -c "busybox ln -s /proc/$$/root$S /host && busybox ln -s /vol /data"
	t "$h: mount under a link into our root" 1 'vornet: mkdir parent: Symbolic link loop\n' \
		mount "$pid" "$S/plain" /host/escape/dir
	c "$h:   nothing made here" '[ ! -e "$S/escape" ]'
	t "$h: mount redirected into the shared volume" 1 'vornet: shared with the caller: Operation not permitted\n' \
		mount "$pid" "$S/plain" /data/x
	c "$h:   nothing mounted here" '[ "$(mounts_at $$ "$S/peer/x")" = 0 ]'
	# A mount the host made in that volume, reached through a link at the
	# operator's TARGET: unmounted there, it would go from here too.
	mkdir -p "$S/peer/hm" && mount -t tmpfs hm "$S/peer/hm"
	t "$h: mount at /op/t" 0 '' mount "$pid" "$S/plain" /op/t
	$X sh -c "busybox mv /op /op.old && busybox mkdir /op && busybox ln -s /vol/hm /op/t"
	t "$h: umount through a link to the host's mount in the volume" 1 \
		'vornet: shared with the caller: Operation not permitted\n' umount "$pid" /op/t
	c "$h:   the host's mount and ours stay" '[ "$(mounts_at $$ "$S/peer/hm")" = 1 ] && [ "$(mounts_at "$pid" /op.old/t)" = 1 ]'
	umount "$S/peer/hm"
	t "$h: mount at an ordinary place" 0 '' mount "$pid" "$S/plain" /vornet/here
	c "$h:   seen inside" '[ "$($X cat /vornet/here/hello)" = hello ]'
	t "$h: umount it" 0 '' umount "$pid" /vornet/here
}

# removed NAME: the engine's own stop and removal worked and left no mount
# behind here, against the list in $W/mounts.before. Podman's conmon runs a
# cleanup of its own once a container is gone, which may hold the storage's
# mount a moment after the removal returned: it is given time.
same_mounts() { mounts_here >"$W/mounts.after" && cmp -s "$W/mounts.before" "$W/mounts.after"; }
removed() {
	if wait_for same_mounts; then
		ok "$1: stop and removal leave no mount behind"
	else
		bad "$1: stop and removal left: $(diff "$W/mounts.before" "$W/mounts.after" | grep '^[<>]' | tr '\n' ' ')"
	fi
}

# wait_for COMMAND...: up to 30 s for COMMAND to succeed.
wait_for() {
	i=0
	while [ $i -lt 60 ]; do
		"$@" >/dev/null 2>&1 && return 0
		sleep 0.5
		i=$((i + 1))
	done
	return 1
}

echo "# Docker"
if have dockerd && have docker; then
	for remap in "" default; do
		n="docker${remap:+ userns-remap}"
		D=$W/docker$remap
		mkdir -p "$D"
		echo '{}' >"$D/daemon.json"
		if [ -n "$remap" ]; then
			# dockerd makes the user dockremap and asks for its IDs.
			stop="$stop; userdel dockremap 2>/dev/null; sed -i '/^dockremap:/d' /etc/subuid /etc/subgid"
		fi
		dockerd --config-file "$D/daemon.json" --data-root "$D/data" --exec-root "$D/exec" \
			-H "unix://$D/sock" --pidfile "$D/pid" --iptables=false --bridge=none \
			${remap:+--userns-remap=$remap} >"$W/start.log" 2>&1 &
		stop="$stop; [ -s '$D/pid' ] && kill \$(cat '$D/pid') 2>/dev/null; sleep 1"
		dk() { docker -H "unix://$D/sock" "$@"; }
		pid=
		if wait_for dk info && mounts_here >"$W/mounts.before" && dk import "$W/rootfs.tar" vornet-busybox >>"$W/start.log" 2>&1 &&
			dk run -d --name vornet-test --network none -v "$S/evol:/evol" vornet-busybox \
				/bin/sleep 1000 >>"$W/start.log" 2>&1; then
			pid=$(dk inspect -f '{{.State.Pid}}' vornet-test)
		fi
		if started "$n" "$pid"; then
			X="docker -H unix://$D/sock exec vornet-test"
			cases "$n" "$pid" "${remap:+1}" "docker $(dk inspect -f '{{.Id}}' vornet-test | cut -c1-12)"
			# Docker mounts its volumes in the container's own
			# namespace, unlocked even with userns-remap: they go.
			t "$n: umount of its own volume" 0 '' umount "$pid" /evol
			c "$n:   gone inside" '! $X grep -q " /evol " /proc/self/mountinfo'
			attacks "$n" "$pid" "${remap:+1}"
			dk rm -f vornet-test >/dev/null 2>&1
			# userns-remap allows no container in the host's PID namespace.
			if [ -z "$remap" ]; then
				pid=
				dk run -d --name vornet-host --pid=host --network none -v "$S/peer:/vol:rshared" \
					vornet-busybox /bin/sleep 1000 >"$W/start.log" 2>&1 &&
					pid=$(dk inspect -f '{{.State.Pid}}' vornet-host)
				if started "$n --pid=host" "$pid"; then
					X="docker -H unix://$D/sock exec vornet-host"
					escapes "$n --pid=host" "$pid"
				fi
				dk rm -f vornet-host >/dev/null 2>&1
			fi
			dk rmi vornet-busybox >/dev/null 2>&1
			removed "$n"
		fi
		[ -s "$D/pid" ] && kill "$(cat "$D/pid")" 2>/dev/null
		wait_for sh -c "! kill -0 $(cat "$D/pid" 2>/dev/null || echo 0) 2>/dev/null"
	done
else
	skipped "docker: needs docker.io"
fi

echo "# Podman"
if have podman; then
	for mode in rootful rootless; do
		n="podman $mode"
		# Short: Podman refuses a runroot over 50 characters.
		P=$W/$mode
		mkdir -p "$P/run"
		as_user=
		user=vornet-rootless
		[ "$mode" = rootful ] || as_user="runuser -u $user -- env HOME=$P XDG_RUNTIME_DIR=$P/run"
		# crun 1.8 refuses this host's hybrid cgroups: runc. Podman's
		# default limits exceed this machine's hard open-files limit.
		pm="$as_user podman --root $P/root --runroot $P/run/c --tmpdir $P/run/l --storage-driver overlay --runtime runc --cgroup-manager cgroupfs --events-backend file"
		stop="$stop; $pm rm -f -t 0 vornet-test vornet-host >/dev/null 2>&1; $pm rmi -f vornet-busybox >/dev/null 2>&1"
		if [ "$mode" = rootless ]; then
			# An unprivileged user with subordinate IDs of its own;
			# useradd may add some by itself, and those go too.
			useradd -M -d "$P" -s /bin/sh "$user" || { skipped "$n: useradd failed"; continue; }
			stop="$stop; pkill -KILL -u $user 2>/dev/null; sleep 0.5; userdel $user 2>/dev/null; sed -i '/^$user:/d' /etc/subuid /etc/subgid"
			subids "$user" 300000
			chown -R "$user:" "$P"
			chmod 700 "$P/run"
		fi
		pid=
		mounts_here >"$W/mounts.before"
		# shellcheck disable=SC2086 # $pm is a command line
		if $pm import "$W/rootfs.tar" vornet-busybox >"$W/start.log" 2>&1 &&
			$pm run -d --name vornet-test --network none --ulimit nofile=1024:1024 \
				--ulimit nproc=4096:4096 -v "$S/evol:/evol" vornet-busybox /bin/sleep 1000 >>"$W/start.log" 2>&1; then
			pid=$($pm inspect -f '{{.State.Pid}}' vornet-test)
		fi
		if started "$n" "$pid"; then
			X="$pm exec vornet-test"
			# shellcheck disable=SC2086
			label="podman $($pm inspect -f '{{.Id}}' vornet-test | cut -c1-12)"
			# Rootless on a cgroup v1 host, the container gets no cgroup
			# of its own, and nothing cheap can tell it.
			grep -q libpod- "/proc/$pid/cgroup" || label=
			cases "$n" "$pid" "$([ "$mode" = rootless ] && echo 1)" "$label"
			t "$n: umount of its own volume" 0 '' umount "$pid" /evol
			c "$n:   gone inside" '! $X grep -q " /evol " /proc/self/mountinfo'
			attacks "$n" "$pid" "$([ "$mode" = rootless ] && echo 1)"
			# shellcheck disable=SC2086
			$pm rm -f -t 0 vornet-test >/dev/null 2>&1
			# Rootless, the host's PID namespace and our shared mounts
			# are out of reach anyway.
			if [ "$mode" = rootful ]; then
				pid=
				# shellcheck disable=SC2086
				$pm run -d --name vornet-host --pid=host --network none --ulimit nofile=1024:1024 \
					--ulimit nproc=4096:4096 -v "$S/peer:/vol:rshared" vornet-busybox /bin/sleep 1000 >"$W/start.log" 2>&1 &&
					pid=$($pm inspect -f '{{.State.Pid}}' vornet-host)
				if started "$n --pid=host" "$pid"; then
					X="$pm exec vornet-host"
					escapes "$n --pid=host" "$pid"
				fi
				# shellcheck disable=SC2086
				$pm rm -f -t 0 vornet-host >/dev/null 2>&1
			fi
			# shellcheck disable=SC2086
			$pm rmi vornet-busybox >/dev/null 2>&1
			removed "$n"
		fi
	done
else
	skipped "podman: needs podman"
fi

echo "# containerd"
if have containerd && have ctr && have python3; then
	n="containerd (ctr)"
	C=$W/ctrd
	mkdir -p "$C"
	image=docker.io/library/vornet-busybox:latest
	# No registry is reachable: an OCI image archive of the busybox root.
	python3 - "$W/rootfs.tar" "$W/oci.tar" "$(dpkg --print-architecture)" "$image" <<'PY'
import hashlib, json, os, sys, tarfile, io
layer_path, out, arch, name = sys.argv[1:]
def blob(data):
    d = hashlib.sha256(data).hexdigest()
    return d, data
layer = open(layer_path, 'rb').read()
ld, _ = blob(layer)
config = json.dumps({"architecture": arch, "os": "linux", "rootfs": {"type": "layers", "diff_ids": ["sha256:" + ld]}, "config": {"Cmd": ["/bin/sh"]}}).encode()
cd, _ = blob(config)
manifest = json.dumps({"schemaVersion": 2, "mediaType": "application/vnd.oci.image.manifest.v1+json",
    "config": {"mediaType": "application/vnd.oci.image.config.v1+json", "digest": "sha256:" + cd, "size": len(config)},
    "layers": [{"mediaType": "application/vnd.oci.image.layer.v1.tar", "digest": "sha256:" + ld, "size": len(layer)}]}).encode()
md, _ = blob(manifest)
index = json.dumps({"schemaVersion": 2, "manifests": [{"mediaType": "application/vnd.oci.image.manifest.v1+json", "digest": "sha256:" + md, "size": len(manifest),
    "annotations": {"io.containerd.image.name": name, "org.opencontainers.image.ref.name": "latest"}}]}).encode()
with tarfile.open(out, "w") as t:
    def add(path, data):
        i = tarfile.TarInfo(path); i.size = len(data); t.addfile(i, io.BytesIO(data))
    add("oci-layout", b'{"imageLayoutVersion":"1.0.0"}')
    add("index.json", index)
    for d, data in ((ld, layer), (cd, config), (md, manifest)):
        add("blobs/sha256/" + d, data)
PY
	containerd_alone "$C" "$W/start.log"
	cpid=$!
	ct="ctr -a $C/sock"
	stop="$stop; $ct task kill -s KILL vornet-test >/dev/null 2>&1; sleep 0.5; $ct task delete vornet-test >/dev/null 2>&1; $ct container delete vornet-test >/dev/null 2>&1; kill $cpid 2>/dev/null"
	pid=
	# shellcheck disable=SC2086 # $ct is a command line
	if wait_for $ct version && mounts_here >"$W/mounts.before" &&
		$ct images import "$W/oci.tar" >>"$W/start.log" 2>&1 &&
		$ct run -d --mount "type=bind,src=$S/evol,dst=/evol,options=rbind:rw" "$image" vornet-test \
			/bin/sleep 1000 >>"$W/start.log" 2>&1; then
		pid=$($ct task ls | awk '$1 == "vornet-test" { print $2 }')
	fi
	if started "$n" "$pid"; then
		X="$ct task exec --exec-id vornet vornet-test"
		cases "$n" "$pid" "" "containerd vornet-test"
		t "$n: umount of its own bind" 0 '' umount "$pid" /evol
		c "$n:   gone inside" '! $X grep -q " /evol " /proc/self/mountinfo'
		attacks "$n" "$pid" ""
		# shellcheck disable=SC2086
		{ $ct task kill -s KILL vornet-test && sleep 0.5 && $ct task delete vornet-test &&
			$ct container delete vornet-test && $ct image rm "$image"; } >/dev/null 2>&1
		removed "$n"
	fi
	kill "$cpid" 2>/dev/null
	wait "$cpid" 2>/dev/null
else
	skipped "containerd: needs containerd and python3"
fi

echo "# LXD"
if have lxd && have lxc && have python3; then
	L=$W/lxd
	# Unprivileged containers take root's subordinate IDs, which the
	# package gives it; where they are missing, the test gives some.
	grep -q '^root:' /etc/subuid 2>/dev/null || subids root 1000000
	stop="$stop; LXD_DIR=$L/dir lxc delete -f vornet-u vornet-p >/dev/null 2>&1; LXD_DIR=$L/dir lxd shutdown >/dev/null 2>&1; kill \$lpid 2>/dev/null"
	if lxd_up "$L" "$rootfs"; then
		for mode in unprivileged privileged; do
			n="lxd $mode"
			name=vornet-u priv=
			[ "$mode" = unprivileged ] || name=vornet-p priv="-c security.privileged=true"
			pid=
			mounts_here >"$W/mounts.before"
			# shellcheck disable=SC2086 # no option for an unprivileged one
			if lxc launch vornet-busybox "$name" $priv >>"$W/start.log" 2>&1 &&
				lxc config device add "$name" evol disk source="$S/evol" path=/evol >>"$W/start.log" 2>&1; then
				pid=$(lxd_pid "$name")
			fi
			if started "$n" "$pid"; then
				X="lxc exec $name --"
				cases "$n" "$pid" "$([ "$mode" = unprivileged ] && echo 1)" "lxc $name"
				t "$n: umount of its own disk device" 0 '' umount "$pid" /evol
				c "$n:   gone inside" '! $X grep -q " /evol " /proc/self/mountinfo'
				attacks "$n" "$pid" "$([ "$mode" = unprivileged ] && echo 1)"
				lxc delete -f "$name" >/dev/null 2>&1
				removed "$n"
			fi
		done
		lxc image delete vornet-busybox >/dev/null 2>&1
	else
		skipped "lxd: did not start: $(tail -n 3 "$L/start.log" | tr '\n' ' ')"
	fi
	lxd_down
else
	skipped "lxd: needs lxd and python3"
fi

finish
