#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Conditions stand in single quotes on purpose: c evaluates them.
# shellcheck disable=SC2016,SC2034
# The main mount and umount scenarios against processes inside real
# container runtimes, each started and torn down here. A runtime that cannot
# start on this machine is skipped with its reason, never counted as passed.
#
#   tests/runtimes.sh VORNET
set -u
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/lib.sh
. "$here/lib.sh"
isolate "$0" "$@"
VORNET=$(absolute "$1")
# The test launchers are built beside the tool.
TOOLS=$(dirname "$VORNET")
scratch runtimes
# A source directory and file; a share whose submount is locked wherever a
# user namespace copies it; a plain directory for targets. For the user
# namespaces: a source with a key only host root may read, a submount and a
# directory anyone may write to, and a volume anyone may write to.
mkdir -p "$W/src" "$W/share/sub" "$W/mnt" "$W/usrc/sub" "$W/vol" "$W/umnt"
echo hello >"$W/src/hello"
echo filedata >"$W/file"
mount -t tmpfs sub "$W/share/sub"
echo secret >"$W/usrc/key" && chmod 600 "$W/usrc/key"
mount -t tmpfs sub "$W/usrc/sub" && mkdir "$W/usrc/sub/drop" && chmod 1777 "$W/usrc/sub/drop"
echo hello >"$W/vol/hello" && chmod 1777 "$W/vol"
chown 100000:100000 "$W/umnt"
# Setuid root launchers, for a user inside a user namespace.
mkdir "$W/suid" && cp "$TOOLS/inside" "$TOOLS/nobody" "$W/suid" && chmod 4755 "$W/suid/inside"
chmod 755 "$W"

# Subordinate IDs for root, which LXC's unprivileged containers need once
# newuidmap is installed; only lines added here are taken out again.
for f in /etc/subuid /etc/subgid; do
	grep -qx 'root:100000:65536' "$f" 2>/dev/null && continue
	echo 'root:100000:65536' >>"$f" && stop="$stop; sed -i '/^root:100000:65536\$/d' $f"
done

# The PID of the process whose command line is exactly "sleep N", with or
# without a directory before the program. Its own name must be sleep too: a
# launcher's command line may end in the same words.
find_sleep() {
	i=0
	while [ $i -lt 100 ]; do
		for p in /proc/[0-9]*; do
			[ "$(cat "$p/comm" 2>/dev/null)" = sleep ] || continue
			case "$({ tr '\0' ' ' <"$p/cmdline"; } 2>/dev/null)" in
			"sleep $1 " | */"sleep $1 ")
				echo "${p#/proc/}"
				return 0
				;;
			esac
		done
		sleep 0.1
		i=$((i + 1))
	done
	return 1
}

# scenario NAME PID BASE [LOCKED]: a directory read-only and a file appear at
# BASE inside PID's view with the right content, go again with umount, a
# second umount is silent, and LOCKED, a mount locked into the container's
# user namespace, cannot be removed and says so.
scenario() {
	n=$1 pid=$2 base=$3 locked=${4:-}
	t "$n: mount a directory, ro"  0 '' mount "$pid" "$W/src" "$base/vornet/dir" ro
	c "$n:   seen inside, read-only" '[ "$(cat "/proc/$pid/root$base/vornet/dir/hello")" = hello ] && options_at "$pid" "$base/vornet/dir" | grep -q "^ro"'
	t "$n: mount a file"           0 '' mount "$pid" "$W/file" "$base/vornet/file"
	c "$n:   seen inside"          '[ "$(cat "/proc/$pid/root$base/vornet/file")" = filedata ]'
	t "$n: umount the directory"   0 '' umount "$pid" "$base/vornet/dir"
	t "$n: umount the file"        0 '' umount "$pid" "$base/vornet/file"
	c "$n:   both gone"            '[ "$(mounts_at "$pid" "$base/vornet/dir")$(mounts_at "$pid" "$base/vornet/file")" = 00 ]'
	t "$n: a second umount"        0 '' umount "$pid" "$base/vornet/dir"
	[ -n "$locked" ] || return 0
	t "$n: a locked mount"         1 'vornet: umount: Invalid argument\n' umount "$pid" "$locked"
	c "$n:   stays"                '[ "$(mounts_at "$pid" "$locked")" = 1 ]'
}

# userns_scenario NAME PID BASE: a container in a user namespace of its own
# gets what its root would expect, at new paths under BASE where its root
# may create. Its root is host ID root_id.
userns_scenario() {
	n=$1 pid=$2 base=$3/vn
	root_id=$(awk '$1 == 0 { print $2; exit }' "/proc/$pid/uid_map")
	overflow=65534:65534 refused="Permission denied"
	[ "$root_id" != 0 ] || overflow=0:0 refused=ok
	t "$n: ro at a new nested TARGET" 0 '' mount "$pid" "$W/usrc" "$base/ro/dir" ro
	c "$n:   parents are root's inside" '[ "$(as_root "$pid" stat "$base")$(as_root "$pid" stat "$base/ro")" = 0:00:0 ]'
	c "$n:   host root's 0600 key as $overflow: $refused" \
		'[ "$(as_root "$pid" stat "$base/ro/dir/key")" = $overflow ] && [ "$(as_root "$pid" read "$base/ro/dir/key")" = "$refused" ]'
	c "$n:   the submount is there" '[ "$(mounts_at "$pid" "$base/ro/dir/sub")" = 1 ]'
	c "$n:   remount rw refused" '[ "$(as_root "$pid" remount-rw "$base/ro/dir")" = "Operation not permitted" ]'
	c "$n:   clearing ro refused" '[ "$(as_root "$pid" clear-ro "$base/ro/dir")" = "Operation not permitted" ]'
	c "$n:   umount of the submount refused" '[ "$(as_root "$pid" umount "$base/ro/dir/sub")" = "Invalid argument" ]'
	c "$n:   writes refused" '[ "$(as_root "$pid" write "$base/ro/dir/sub/drop/new")" = "Read-only file system" ]'
	t "$n: rw at a new TARGET" 0 '' mount "$pid" "$W/vol" "$base/rw"
	c "$n:   host root's files as $overflow" '[ "$(as_root "$pid" stat "$base/rw/hello")" = $overflow ]'
	c "$n:   what it writes is its own ($root_id) on the host" \
		'[ "$(as_root "$pid" write "$base/rw/new-$pid")" = ok ] && [ "$(stat -c %u "$W/vol/new-$pid")" = "$root_id" ]'
	t "$n: umount the ro tree" 0 '' umount "$pid" "$base/ro/dir"
	t "$n: umount the rw one" 0 '' umount "$pid" "$base/rw"
	c "$n:   both gone" '[ "$(mounts_at "$pid" "$base/ro/dir")$(mounts_at "$pid" "$base/ro/dir/sub")$(mounts_at "$pid" "$base/rw")" = 000 ]'
	t "$n: a second umount" 0 '' umount "$pid" "$base/ro/dir"
	c "$n:   the mount points are root's inside" '[ "$(as_root "$pid" stat "$base/ro/dir")$(as_root "$pid" stat "$base/rw")" = 0:00:0 ]'
	# A process of ours that joined only the container's mount namespace
	# stands for the container: what is made is its root's, and locked.
	spawn nsenter -t "$pid" -m sleep 1000
	t "$n: ro through a host process in its mount namespace" 0 '' mount "$spawned" "$W/src" "$base/ns/dir" ro
	c "$n:   made as its root" '[ "$(as_root "$pid" stat "$base/ns")" = 0:0 ]'
	c "$n:   remount rw refused" '[ "$(as_root "$pid" remount-rw "$base/ns/dir")" = "Operation not permitted" ]'
	t "$n: umount through it" 0 '' umount "$spawned" "$base/ns/dir"
	kill "$spawned" && wait "$spawned"
	targets=${targets% "$spawned"}
	# A mount without submounts stays while one of its processes works in
	# it: only a detach could take it, from under that process.
	t "$n: a mount to be busy" 0 '' mount "$pid" "$W/src" "$base/busy"
	# shellcheck disable=SC2016 # the inner shell expands it
	spawn nsenter -t "$pid" -U -m sh -c 'cd "$1" && exec sleep 1000' sh "$base/busy"
	t "$n: umount while in use" 1 'vornet: umount: Resource busy\n' umount "$pid" "$base/busy"
	c "$n:   stays" '[ "$(mounts_at "$pid" "$base/busy")" = 1 ]'
	kill "$spawned" && wait "$spawned"
	targets=${targets% "$spawned"}
	t "$n: umount once left" 0 '' umount "$pid" "$base/busy"
	c "$n:   gone" '[ "$(mounts_at "$pid" "$base/busy")" = 0 ]'
}

# attacks NAME PID USERNS: a hostile root inside, with $X running its
# commands, against the operator's mounts; USERNS when it has a user
# namespace of its own.
attacks() {
	n=$1 pid=$2 userns=$3
	# It swaps the directory of a mount for a link to proc, so that the
	# operator's umount would lift the read-only /proc/sys.
	t "$n: mount at /data/sys, ro" 0 '' mount "$pid" "$W/src" /data/sys ro
	$X sh -c 'busybox mv /data /data.old && busybox ln -s /proc /data && busybox ln -s /data.old/sys /data.old/mine'
	for target in /data/sys /proc/keys; do
		t "$n: umount $target refused" 1 'vornet: umount: Operation not permitted\n' umount "$pid" "$target"
	done
	c "$n:   /proc/sys and /proc/keys stay masked" \
		'options_at "$pid" /proc/sys | grep -q "^ro," && [ "$(mounts_at "$pid" /proc/keys)" = 1 ]'
	t "$n: umount of its own through a link" 0 '' umount "$pid" /data.old/mine
	c "$n:   gone" '[ "$(mounts_at "$pid" /data.old/sys)" = 0 ]'
	[ -n "$userns" ] || return 0
	# Host root is nobody inside: its setuid programs give no one root.
	t "$n: setuid root programs, ro" 0 '' mount "$pid" "$W/suid" /mnt/suid ro
	c "$n:   give a user inside no root" \
		'[ "$($X /mnt/suid/nobody /mnt/suid/inside self stat / 2>&1)" = "inside: entering: Operation not permitted" ]'
}

echo "# unshare"
spawn unshare -m --propagation private sleep 1000
scenario "unshare" "$spawned" "$W/mnt"
spawn unshare -Urm --propagation private sleep 1000
scenario "unshare -Urm" "$spawned" "$W/mnt" "$W/share/sub"
userns_scenario "unshare -Urm" "$spawned" "$W/mnt"
spawn "$TOOLS/userns" 100000 unshare -m --propagation private sleep 1000
scenario "unshare, IDs shifted" "$spawned" "$W/umnt" "$W/share/sub"
userns_scenario "unshare, IDs shifted" "$spawned" "$W/umnt"
spawn_pivoted "$W/upivot" "$TOOLS/userns" 100000
scenario "a root it mounted itself" "$spawned" ""
userns_scenario "a root it mounted itself" "$spawned" ""

echo "# a pivot_root'ed process"
spawn_pivoted "$W/pivot"
scenario "pivot_root" "$spawned" ""

echo "# bubblewrap"
if have bwrap; then
	for userns in "" --unshare-user; do
		n="bwrap${userns:+ $userns}"
		# shellcheck disable=SC2086
		bwrap $userns --unshare-pid --ro-bind /usr /usr --symlink usr/bin /bin \
			--symlink usr/lib /lib --symlink usr/lib64 /lib64 --proc /proc --dev /dev \
			--tmpfs /tmp --bind "$W/share" /share sleep 1010 >"$W/start.log" 2>&1 &
		pid=$(find_sleep 1010)
		if started "$n" "$pid"; then
			targets="$targets $pid"
			scenario "$n" "$pid" /tmp ${userns:+/share/sub}
			[ -z "$userns" ] || userns_scenario "$n" "$pid" /tmp
			kill "$pid"
		fi
	done
else
	skipped "bubblewrap: not installed"
fi

echo "# runc"
if have runc && have busybox && have python3; then
	for userns in "" user; do
		n="runc${userns:+ with a user namespace}"
		b=$W/runc$userns
		make_rootfs "$b/rootfs"
		# A user-namespaced container's files belong to its own IDs.
		[ -z "$userns" ] || chown -R 100000:100000 "$b/rootfs"
		# The container's whole configuration, written here so that it does
		# not hang on the defaults of whichever runc is installed.
		python3 - "$b/config.json" "$W" "$userns" <<'PY'
import json, sys
path, w, userns = sys.argv[1:]
caps = ["CAP_CHOWN", "CAP_DAC_OVERRIDE", "CAP_FOWNER", "CAP_KILL", "CAP_SETGID", "CAP_SETUID"]
tmpfs = ["nosuid", "strictatime", "mode=755", "size=65536k"]
c = {
    "ociVersion": "1.0.2",
    "process": {
        "terminal": False,
        "user": {"uid": 0, "gid": 0},
        "args": ["sleep", "1020"],
        "env": ["PATH=/bin"],
        "cwd": "/",
        "capabilities": {k: caps for k in ("bounding", "effective", "permitted")},
        "noNewPrivileges": True,
    },
    "root": {"path": "rootfs", "readonly": False},
    "hostname": "vornet-test",
    "mounts": [
        {"destination": "/proc", "type": "proc", "source": "proc"},
        {"destination": "/dev", "type": "tmpfs", "source": "tmpfs", "options": tmpfs},
        {"destination": "/share", "type": "bind", "source": w + "/share", "options": ["rbind"]},
    ],
    "linux": {
        "namespaces": [{"type": t} for t in ("pid", "ipc", "uts", "mount")],
        # Some of the masks of runc's own default.
        "maskedPaths": ["/proc/keys", "/proc/timer_list"],
        "readonlyPaths": ["/proc/sys", "/proc/sysrq-trigger"],
    },
}
if userns:
    c["linux"]["namespaces"].append({"type": "user"})
    c["linux"]["uidMappings"] = [{"containerID": 0, "hostID": 100000, "size": 65536}]
    c["linux"]["gidMappings"] = [{"containerID": 0, "hostID": 100000, "size": 65536}]
json.dump(c, open(path, "w"))
PY
		id=vornet-test$userns
		runc --root "$W/runc-state" run -d --bundle "$b" "$id" </dev/null >"$W/start.log" 2>&1
		pid=$(runc --root "$W/runc-state" state "$id" 2>/dev/null | sed -n 's/.*"pid": *\([0-9]*\).*/\1/p')
		if started "$n" "$pid"; then
			stop="$stop; runc --root '$W/runc-state' delete -f '$id' >/dev/null 2>&1"
			scenario "$n" "$pid" /mnt ${userns:+/share/sub}
			# Without noNewPrivileges, as an engine's exec: setuid works.
			X="runc --root $W/runc-state exec --no-new-privs=false $id"
			attacks "$n" "$pid" "$userns"
			if [ -n "$userns" ]; then
				userns_scenario "$n" "$pid" /mnt
				# /dev is a tmpfs that the container's user namespace
				# mounted, and it maps no host root: created as the
				# container's root, the mount points are welcome there.
				t "$n: a TARGET on the container's own tmpfs" 0 '' mount "$pid" "$W/src" /dev/vornet/dir
				c "$n:   root's inside" '[ "$(as_root "$pid" stat /dev/vornet)" = 0:0 ]'
			fi
			runc --root "$W/runc-state" delete -f "$id" >/dev/null 2>&1
		fi
	done
else
	skipped "runc: needs runc, busybox and python3"
fi

echo "# systemd-nspawn"
if have systemd-nspawn && have busybox; then
	for userns in "" --private-users=pick; do
		n="nspawn${userns:+ --private-users}"
		# Its own duration: the last run's sleep may still be on its way out.
		secs=1030
		[ -z "$userns" ] || secs=1031
		r=$W/nspawn$userns
		make_rootfs "$r"
		# shellcheck disable=SC2086
		systemd-nspawn --quiet --register=no --keep-unit --as-pid2 -D "$r" \
			$userns ${userns:+--private-users-ownership=chown} \
			--bind="$W/share:/share" /bin/sleep "$secs" </dev/null >"$W/start.log" 2>&1 &
		nspawn=$!
		stop="$stop; kill $nspawn 2>/dev/null"
		pid=$(find_sleep "$secs")
		if started "$n" "$pid"; then
			scenario "$n" "$pid" /mnt ${userns:+/share/sub}
			if [ -n "$userns" ]; then
				userns_scenario "$n" "$pid" /mnt
				t "$n: a TARGET on its own /tmp" 0 '' mount "$pid" "$W/src" /tmp/vornet/dir
				c "$n:   root's inside" '[ "$(as_root "$pid" stat /tmp/vornet)" = 0:0 ]'
			fi
		fi
		kill "$nspawn" 2>/dev/null
		wait "$nspawn" 2>/dev/null
	done
else
	skipped "systemd-nspawn: needs systemd-nspawn and busybox"
fi

echo "# LXC"
if have lxc-create && have busybox; then
	for idmap in "" unprivileged; do
		n="lxc${idmap:+ $idmap}"
		lxc=$W/lxc$idmap
		mkdir -p "$lxc"
		# Unprivileged: its root is host ID 100000, and the template
		# gives it its files.
		printf 'lxc.net.0.type = empty\n' >"$lxc/conf"
		[ -z "$idmap" ] || printf 'lxc.idmap = u 0 100000 65536\nlxc.idmap = g 0 100000 65536\n' >>"$lxc/conf"
		pid=
		if lxc-create -P "$lxc" -n vornet-test -t busybox -f "$lxc/conf" >"$W/start.log" 2>&1; then
			printf 'lxc.mount.entry = %s share none rbind,create=dir 0 0\n' "$W/share" >>"$lxc/vornet-test/config"
			lxc-start -P "$lxc" -n vornet-test -d >"$W/start.log" 2>&1
			pid=$(lxc-info -P "$lxc" -n vornet-test -pH 2>/dev/null)
		fi
		if started "$n" "$pid"; then
			stop="$stop; lxc-stop -P '$lxc' -n vornet-test -k >/dev/null 2>&1"
			scenario "$n" "$pid" /mnt ${idmap:+/share/sub}
			[ -z "$idmap" ] || userns_scenario "$n" "$pid" /mnt
			lxc-stop -P "$lxc" -n vornet-test -k >/dev/null 2>&1
		fi
	done
else
	skipped "lxc: needs lxc and busybox"
fi

finish
