#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Conditions stand in single quotes on purpose: c evaluates them after the
# run. Variables set here are read by the helpers in lib.sh.
# shellcheck disable=SC2016,SC2034
# The black-box suite: runs a vornet binary as root against real processes in
# real mount namespaces. Everything happens inside a private mount namespace
# of the suite's own, on a scratch tmpfs, so the host's mounts stay as they
# were whatever the outcome.
#
#   tests/suite.sh VORNET [TOOLS]
#
# TOOLS is the folder with the test launchers noargv (an empty argument
# vector) and nobody (an unprivileged caller); without it those cases are
# skipped.
set -u

[ $# -ge 1 ] || { echo "usage: tests/suite.sh VORNET [TOOLS]" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/lib.sh
. "$here/lib.sh"
isolate "$0" "$@"
VORNET=$(absolute "$1")
TOOLS=${2:+$(cd "$2" && pwd)}
scratch suite
cd "$W" || exit 1

# Sources, in the caller's view only: a directory with a submount, a plain
# directory, a file, a link to the directory, and an unbindable mount.
mkdir -p src/sub plain other unb callonly tp
echo hello >src/hello
mount -t tmpfs sub src/sub && echo inner >src/sub/inner
echo hello >plain/hello
echo other >other/other
echo filedata >file
ln -s src link
mount -t tmpfs unb unb && mount --make-unbindable unb
# A source with an unbindable mount inside, over a file of the host's that
# a clone would bare; and one beside it whose name begins the same.
mkdir -p hides/sub hid && echo covered >hides/sub/covered && echo beside >hid/f
mount -t tmpfs hsub hides/sub && mount --make-unbindable hides/sub
# A shared mount, as / is on every systemd host, with a source in it; and a
# key only host root may read.
mkdir -p shared && mount -t tmpfs shared shared && mount --make-shared shared
mkdir -p shared/src/later shared/src/inner && echo hello >shared/src/hello
echo secret >src/key && chmod 600 src/key
mkdir src/drop && chmod 1777 src/drop
# What ro stops no I/O on: a device node and a socket only host root may use.
mknod src/null c 1 3 && chmod 600 src/null
[ -z "$TOOLS" ] || { "$TOOLS/inside" $$ bind "$W/src/sock" >/dev/null && chmod 600 src/sock; }

# mount_setattr came with Linux 5.12: before it, ro must fail cleanly.
# Before 5.12 a writable clone also passes through a scratch namespace.
ro_ok=1 staged=0
case $(uname -r) in [1-4].* | 5.[0-9].* | 5.1[01].*) ro_ok='' staged=1 ;; esac
# From 6.8 the kernel names a mount's peer group by itself (statmount):
# the target's mount table is read only before.
table=0
case $(uname -r) in [1-5].* | 6.[0-7].*) table=1 ;; esac

spawn_pivoted "$W/root"
R=$spawned
# A rootless container's shape: root of a user namespace whose IDs are
# 100000 and up on the host, in a root filesystem it mounted itself.
UR=
if [ -n "$TOOLS" ]; then
	mkdir "$W/hostonly"
	CARRY=$W/hostonly spawn_pivoted "$W/uroot" "$TOOLS/userns" 100000
	UR=$spawned
fi
# owner PID PATH: the owner of PATH in the host's terms.
owner() { stat -c %u:%g "/proc/$1/root$2"; }
spawn unshare -m --propagation private sleep 1000
P=$spawned
# Mounted after P exists, so P's view of callonly is an empty directory.
mount -t tmpfs callonly callonly && echo caller >callonly/f

echo "# command line"
U="usage:\n  $VORNET mount  PID SOURCE TARGET [ro]\n  $VORNET umount PID TARGET\n"
t "no arguments"                1 "$U"
t "mount alone"                 1 "$U" mount
t "umount alone"                1 "$U" umount
t "a lone unknown word"         1 "$U" bogus
t "an unknown verb"             1 'vornet: unknown verb bogus\n' bogus 1
t "the verb in capitals"        1 'vornet: unknown verb MOUNT\n' MOUNT "$R" "$W/src" /x
t "the verb with a letter more" 1 'vornet: unknown verb umountx\n' umountx "$R" /x
t "a dash word"                 1 'vornet: unknown verb -h\n' -h 1
t "umount without TARGET"       1 'vornet: umount requires TARGET\n' umount "$R"
t "mount with a PID only"       1 'vornet: mount requires SOURCE TARGET\n' mount "$R"
t "mount without TARGET"        1 'vornet: mount requires SOURCE TARGET\n' mount "$R" "$W/src"
t "umount ignores extra words"  0 '' umount "$R" /nothing extra words
if [ -n "$TOOLS" ]; then
	# Kernels from 5.18 on pass an empty name instead of none at all.
	timeout 10 "$TOOLS/noargv" "$VORNET" >"$W/out" 2>"$W/err"
	rc=$?
	c "an empty argument vector gives the usage text" \
		'[ $rc = 1 ] && { printf "%b" "usage:\n   mount  PID SOURCE TARGET [ro]\n   umount PID TARGET\n" | cmp -s - "$W/err" ||
			printf "%b" "usage:\n  vornet mount  PID SOURCE TARGET [ro]\n  vornet umount PID TARGET\n" | cmp -s - "$W/err"; }'
else
	skipped "an empty argument vector (needs the noargv launcher)"
fi

echo "# joining a namespace"
D60=123456789012345678901234567890123456789012345678901234567890
D57=123456789012345678901234567890123456789012345678901234567
# "/proc/self", slashes and "ns/net" make exactly 63 bytes, so the cut drops
# the "/ns/mnt" and leaves a namespace file of the wrong kind.
NET=self///////////////////////////////////////////////ns/net
t "no such process"       1 'vornet: open /proc/999999999/ns/mnt: No such file or directory\n' umount 999999999 /x
t "an empty PID"          1 'vornet: open /proc//ns/mnt: No such file or directory\n' umount '' /x
t "a PID cut at 63 bytes" 1 "vornet: open /proc/$D57: No such file or directory\n" umount "$D60" /x
t "not a mount namespace" 1 "vornet: setns /proc/$NET: Invalid argument\n" umount "$NET" /x
t "a PID with a slash"    0 '' umount "$R/../$R" /nothing
# A text that leads to a pipe nobody writes to: looked at, never opened.
mkdir -p "/proc/$R/root/pp/ns" && mkfifo "/proc/$R/root/pp/ns/mnt" "/proc/$R/root/pipe"
t "a PID text that names a pipe" 1 "vornet: setns /proc/$R/root/pp/ns/mnt: Invalid argument\n" umount "$R/root/pp" /x
CUT=$R/root
while [ ${#CUT} -lt 53 ]; do CUT=$CUT/; done
CUT=${CUT}pipe
t "  cut to a pipe at 63 bytes"  1 "vornet: setns /proc/$CUT: Invalid argument\n" umount "$CUT" /x
ti "setns refused"        setns EPERM 1 "vornet: setns /proc/$R/ns/mnt: Operation not permitted\n" umount "$R" /x
if [ -n "$TOOLS" ]; then
	PRE=$TOOLS/nobody
	t "an unprivileged caller" 1 'vornet: setns /proc/self/ns/mnt: Operation not permitted\n' umount self /x
	PRE=
else
	skipped "an unprivileged caller (needs the nobody launcher)"
fi

echo "# mount"
t "a directory"                  0 '' mount "$R" "$W/src" /d1
c "  seen inside"                '[ "$(cat /proc/$R/root/d1/hello)" = hello ]'
c "  with its submount"          '[ "$(cat /proc/$R/root/d1/sub/inner)" = inner ]'
c "  TARGET not in our view"     '[ ! -e /d1 ] && [ ! -e "$W/root/d1" ]'
if [ -n "$ro_ok" ]; then
t "read-only"                    0 '' mount "$R" "$W/src" /d2 ro
c "  every mount of the clone"   'options_at $R /d2 | grep -q "^ro" && options_at $R /d2/sub | grep -q "^ro"'
c "  writes refused"             '! (echo x >/proc/$R/root/d2/new) 2>/dev/null && ! (echo x >/proc/$R/root/d2/sub/new) 2>/dev/null'
t "words after ro"               0 '' mount "$R" "$W/plain" /d4 ro more
c "  still read-only"            'options_at $R /d4 | grep -q "^ro"'
else
t "read-only before Linux 5.12"  1 'vornet: mount_setattr ro: Function not implemented\n' mount "$R" "$W/src" /d2/t ro
c "  nothing created"            '[ ! -e /proc/$R/root/d2 ]'
t "a plain mount there"          0 '' mount "$R" "$W/plain" /d4
fi
t "a sixth word other than ro"   0 '' mount "$R" "$W/src" /d3 RO
c "  leaves it writable"         'options_at $R /d3 | grep -q "^rw" && echo x >/proc/$R/root/d3/new'
t "a symbolic link to a dir"     0 '' mount "$R" "$W/link" /l1
c "  followed, TARGET a dir"     '[ -d /proc/$R/root/l1 ] && [ "$(cat /proc/$R/root/l1/hello)" = hello ]'
t "a relative SOURCE"            0 '' mount "$R" plain /rs
c "  from our working directory" '[ "$(cat /proc/$R/root/rs/hello)" = hello ]'
t "a relative TARGET"            0 '' mount "$R" "$W/plain" rel/dir
c "  from the target's root"     '[ "$(cat /proc/$R/root/rel/dir/hello)" = hello ] && [ ! -e "$W/rel" ]'
t "missing parents"              0 '' mount "$R" "$W/plain" /p/a/b/c/t
c "  created"                    '[ "$(cat /proc/$R/root/p/a/b/c/t/hello)" = hello ]'
t "parents that exist"           0 '' mount "$R" "$W/plain" /p/a/b/u
t "a trailing slash"             0 '' mount "$R" "$W/plain" /ts/d/
c "  mounted on the directory"   '[ "$(mounts_at $R /ts/d)" = 1 ]'
# A hardened root's umask must not reach what is made for the container.
mask=$(umask)
umask 027
t "under umask 027"              0 '' mount "$R" "$W/plain" /um/a/t
t "  a file"                     0 '' mount "$R" "$W/file" /um/a/f
umask "$mask"
t "  umount both"                0 '' umount "$R" /um/a/t
v umount "$R" /um/a/f
c "  parents and TARGET 0755, the file 0644" \
	'[ "$(stat -c %a /proc/$R/root/um /proc/$R/root/um/a /proc/$R/root/um/a/t /proc/$R/root/um/a/f | tr "\n" " ")" = "755 755 755 644 " ]'
t "a caller-only mount"          0 '' mount "$P" "$W/callonly" "$W/tp/co"
c "  SOURCE is the caller's"     '[ "$(cat /proc/$P/root$W/tp/co/f)" = caller ]'
c "  TARGET is the target's"     '[ "$(mounts_at $P $W/tp/co)" = 1 ] && [ "$(mounts_at self $W/tp/co)" = 0 ]'

echo "# mount a file"
echo keep >"/proc/$R/root/f2"
mkfifo "/proc/$R/root/fifo"
t "a new file"                   0 '' mount "$R" "$W/file" /f/f1
c "  seen inside"                '[ "$(cat /proc/$R/root/f/f1)" = filedata ] && [ -f /proc/$R/root/f/f1 ]'
t "over an existing file"        0 '' mount "$R" "$W/file" /f2
c "  seen inside"                '[ "$(cat /proc/$R/root/f2)" = filedata ]'
t "  unmounted"                  0 '' umount "$R" /f2
c "  the file is untouched"      '[ "$(cat /proc/$R/root/f2)" = keep ]'
t "over a named pipe"            0 '' mount "$R" "$W/file" /fifo
c "  seen inside"                '[ "$(cat /proc/$R/root/fifo)" = filedata ]'

echo "# the TARGET length limit"
L4095=$(long_path 4095 ok)
L4096=$(long_path 4096 no)
t "4095 bytes"                   0 '' mount "$R" "$W/plain" "$L4095"
c "  mounted there"              '[ "$(mounts_at $R "$L4095")" = 1 ]'
t "4096 bytes"                   1 'vornet: target too long: Filename too long\n' mount "$R" "$W/plain" "$L4096"
c "  nothing created"            '[ ! -e /proc/$R/root/no ]'

echo "# mount failures"
: >"/proc/$R/root/pf"
mkdir "/proc/$R/root/td"
: >"/proc/$R/root/mf"
t "no SOURCE"                    1 'vornet: stat source: No such file or directory\n' mount "$R" "$W/missing" /s1/t
c "  nothing created"            '[ ! -e /proc/$R/root/s1 ]'
t "an unbindable SOURCE"         1 'vornet: open_tree: Invalid argument\n' mount "$R" "$W/unb" /s2/t
c "  nothing created"            '[ ! -e /proc/$R/root/s2 ]'
t "an unbindable mount under SOURCE" 1 'vornet: unbindable mount under source: Invalid argument\n' mount "$R" "$W/hides" /s3/t ${ro_ok:+ro}
c "  nothing created, so nothing it covers is seen" '[ ! -e /proc/$R/root/s3 ]'
t "a SOURCE beside one, its name the same at first" 0 '' mount "$R" "$W/hid" /s4/t
c "  mounted"                    '[ "$(cat /proc/$R/root/s4/t/f)" = beside ]'
t "a file as a parent"           1 'vornet: mkdir parent: Not a directory\n' mount "$R" "$W/src" /pf/x/t
t "a file as the dir's parent"   1 'vornet: mkdir target: Not a directory\n' mount "$R" "$W/src" /pf/t
t "a file as the file's parent"  1 'vornet: touch target: Not a directory\n' mount "$R" "$W/file" /pf/t
t "a directory at a file TARGET" 1 'vornet: touch target: Is a directory\n' mount "$R" "$W/file" /td
t "a trailing slash, file"       1 'vornet: touch target: Is a directory\n' mount "$R" "$W/file" /tf/d/
c "  its parents stay"           '[ -d /proc/$R/root/tf/d ]'
t "a file at a dir TARGET"       1 'vornet: move_mount: Invalid argument\n' mount "$R" "$W/src" /mf
t "an empty TARGET, dir"         1 'vornet: mkdir target: No such file or directory\n' mount "$R" "$W/src" ''
t "an empty TARGET, file"        1 'vornet: touch target: No such file or directory\n' mount "$R" "$W/file" ''
ti "no mount_setattr"            mount_setattr ENOSYS 1 'vornet: mount_setattr ro: Function not implemented\n' mount "$R" "$W/src" /i1/t ro &&
c "  nothing created"            '[ ! -e /proc/$R/root/i1 ]'
# Before 5.12 the scratch namespace's two attaches come first.
PRE="strace -f -qq -o /dev/null -e trace=move_mount -e inject=move_mount:error=ENOMEM:when=$((staged ? 3 : 1))"
t "move_mount refused"           1 'vornet: move_mount: Out of memory\n' mount "$R" "$W/src" /i2/t
PRE=
have strace &&
c "  the mount point stays"      '[ -d /proc/$R/root/i2/t ] && [ "$(mounts_at $R /i2/t)" = 0 ]'
ti "open_tree refused"           open_tree EPERM 1 'vornet: open_tree: Operation not permitted\n' mount "$R" "$W/src" /i3/t
# Every step on SOURCE comes before anything of the target is looked at.
ti "mount_setattr refused, no such process" mount_setattr ENOMEM 1 'vornet: mount_setattr slave: Out of memory\n' mount 999999999 "$W/src" /x
ti "setns refused during mount"  setns EPERM 1 "vornet: setns /proc/$R/ns/mnt: Operation not permitted\n" mount "$R" "$W/src" /i4/t &&
c "  nothing created"            '[ ! -e /proc/$R/root/i3 ] && [ ! -e /proc/$R/root/i4 ]'

echo "# umount"
t "stack a first mount"          0 '' mount "$R" "$W/plain" /u1
t "stack a second mount"         0 '' mount "$R" "$W/other" /u1
t "umount"                       0 '' umount "$R" /u1
c "  only the top one went"      '[ "$(mounts_at $R /u1)" = 1 ] && [ "$(cat /proc/$R/root/u1/hello)" = hello ]'
t "umount again"                 0 '' umount "$R" /u1
c "  the mount point stays"      '[ "$(mounts_at $R /u1)" = 0 ] && [ -d /proc/$R/root/u1 ]'
t "a third time"                 0 '' umount "$R" /u1
t "a file mount"                 0 '' umount "$R" /f/f1
c "  the empty file stays"       '[ -f /proc/$R/root/f/f1 ] && [ ! -s /proc/$R/root/f/f1 ]'
t "never mounted"                0 '' umount "$R" /p/a
t "no such TARGET"               0 '' umount "$R" /no/such/target
t "an empty TARGET"              0 '' umount "$R" ''
t "a relative TARGET"            0 '' umount "$R" rel/dir
c "  gone"                       '[ "$(mounts_at $R /rel/dir)" = 0 ]'
t "a mount with submounts"       1 'vornet: umount: Resource busy\n' umount "$R" /d1
c "  stays"                      '[ "$(mounts_at $R /d1)" = 1 ]'
ti "a busy mount"                umount2 EBUSY 1 'vornet: umount: Resource busy\n' umount "$R" /d4
ti "a refused umount"            umount2 EPERM 1 'vornet: umount: Operation not permitted\n' umount "$R" /d4
# A mount used between every two expiring calls: the tool gives up.
ti "a mount never left alone"    umount2 EAGAIN 1 'vornet: umount: Resource temporarily unavailable\n' umount "$R" /d4 &&
c "  after a bounded number of calls" '[ "$(strace -f -qq -e trace=umount2 -e inject=umount2:error=EAGAIN "$VORNET" umount "$R" /d4 2>&1 | grep -c "umount2(")" = 8 ]'

echo "# a locked mount"
spawn unshare -Urm sleep 1000
L=$spawned
t "a mount locked into a user namespace" 1 'vornet: umount: Invalid argument\n' umount "$L" "$W"
c "  stays"                      '[ "$(mounts_at $L "$W")" = 1 ]'
t "no mount point there"         0 '' umount "$L" "$W/plain"
ti "EINVAL on no mount point"    umount2 EINVAL 0 '' umount "$R" /p

echo "# a process with a root directory of its own"
# Jailed in a directory of its namespace's tree: TARGET is where it looks.
mkdir "$W/jail"
spawn unshare -m --propagation private sh -c '
	for d in bin sbin lib lib64 usr; do
		if [ -L "/$d" ]; then ln -s "$(readlink "/$d")" "$1/$d"
		elif [ -d "/$d" ]; then mkdir "$1/$d" && mount -o rbind "/$d" "$1/$d"; fi
	done
	exec chroot "$1" sleep 1000' sh "$W/jail"
J=$spawned
t "mount into a chrooted process" 0 '' mount "$J" "$W/plain" "$W/jt/d"
c "  where it looks"              '[ "$(cat /proc/$J/root$W/jt/d/hello)" = hello ] && [ "$(mounts_at $J "$W/jt/d")" = 1 ]'
c "  not on its namespace's tree" '[ ! -e "$W/jt" ]'
t "  umount"                      0 '' umount "$J" "$W/jt/d"
c "  gone"                        '[ "$(mounts_at $J "$W/jt/d")" = 0 ]'
t "umount of its root"            1 'vornet: umount: Resource busy\n' umount "$J" /
t "mount onto its root"           1 'vornet: move_mount: Resource busy\n' mount "$J" "$W/plain" /

echo "# one-way propagation"
master() { awk -v p="$2" '$5 == p { print ($7 ~ /^master:/) }' "/proc/$1/mountinfo"; }
t "a directory from a shared mount" 0 '' mount "$R" "$W/shared/src" /pg
c "  a slave of where it came from" '[ "$(master $R /pg)" = 1 ]'
if [ -n "$ro_ok" ]; then
t "  read-only"                     0 '' mount "$R" "$W/shared/src" /pgr ro
c "  private: it receives nothing"  '[ "$(master $R /pgr)" = 0 ]'
fi
if [ -n "$TOOLS" ]; then
	t "into a user namespace"       0 '' mount "$UR" "$W/shared/src" /pgu
	c "  a slave too"               '[ "$(master $UR /pgu)" = 1 ]'
	if [ -n "$ro_ok" ]; then
		t "  read-only"             0 '' mount "$UR" "$W/shared/src" /pgur ro
		c "  private too"           '[ "$(master $UR /pgur)" = 0 ]'
	fi
	c "the container mounts under it" '[ "$(as_root $R mount-tmpfs /pg/inner)" = ok ] && [ "$(as_root $UR mount-tmpfs /pgu/inner)" = ok ]'
	c "  nothing comes back to SOURCE" '[ "$(mounts_at self "$W/shared/src/inner")" = 0 ]'
else
	skipped "one-way propagation from inside (needs the launchers)"
fi
mount -t tmpfs later shared/src/later
c "a later mount under SOURCE still appears inside" \
	'[ "$(mounts_at $R /pg/later)" = 1 ] && { [ -z "$UR" ] || [ "$(mounts_at $UR /pgu/later)" = 1 ]; }'
if [ -n "$ro_ok" ]; then
	# Propagated, it would be writable whatever the clone's flags.
	c "  but not in a read-only one"  '[ "$(mounts_at $R /pgr/later)" = 0 ] && { [ -z "$UR" ] || [ "$(mounts_at $UR /pgur/later)" = 0 ]; }'
	c "  nor can either container write there" \
		'[ "$(as_root $R write /pgr/later/x)" = "Read-only file system" ] && { [ -z "$UR" ] || [ "$(as_root $UR write /pgur/later/x)" = "Read-only file system" ]; }'
fi

echo "# the root"
ln -s / "/proc/$R/root/rootlink"
for target in / /.. // /rootlink; do
	t "umount $target"             1 'vornet: umount: Resource busy\n' umount "$R" "$target"
done
t "umount . (the root)"          1 'vornet: umount: Resource busy\n' umount "$R" .
t "mount onto /"                 1 'vornet: move_mount: Resource busy\n' mount "$R" "$W/src" /
t "mount onto a link to /"       1 'vornet: move_mount: Resource busy\n' mount "$R" "$W/src" /rootlink
c "  nothing on the root; it and SOURCE stay writable" \
	'[ "$(mounts_at $R /)" = 1 ] && echo x >/proc/$R/root/rw && echo x >"$W/src/rw"'
if [ -n "$TOOLS" ]; then
	# A link the container flips between the root and a mount of ours while
	# the operator unmounts through it: never the root.
	v mount "$R" "$W/plain" /fr
	"$TOOLS/inside" "$R" flip /frl / /fr >/dev/null 2>&1 &
	flipper=$!
	i=0
	while [ $i -lt 100 ]; do v umount "$R" /frl; i=$((i + 1)); done
	kill "$flipper" && wait "$flipper"
	c "a link flipped to / in a loop, 100 umounts: the root stays" \
		'[ "$(mounts_at $R /)" = 1 ] && echo x >/proc/$R/root/rw'
else
	skipped "a link flipped to / (needs the inside launcher)"
fi
if [ -n "$TOOLS" ]; then
	mkdir "/proc/$R/root/rootbind"
	c "a bind of / elsewhere"    '[ "$(as_root $R bind-root /rootbind)" = ok ]'
	t "  is no root: umount"     0 '' umount "$R" /rootbind
	c "  gone"                   '[ "$(mounts_at $R /rootbind)" = 0 ]'
	t "umount / in a user namespace" 1 'vornet: umount: Resource busy\n' umount "$UR" /
	c "  the root stays"         '[ "$(mounts_at $UR /)" = 1 ] && [ "$(as_root $UR write /rw)" = ok ]'
fi

echo "# a target in another user namespace"
if [ -n "$TOOLS" ]; then
	# A volume the container owns, on a mount with the usual restrictions.
	mkdir -p plainu && mount -t tmpfs -o nosuid,nodev,noexec plainu plainu &&
		echo hello >plainu/hello && chown 100000:100000 plainu
	if [ -n "$ro_ok" ]; then
		t "ro at a new nested TARGET" 0 '' mount "$UR" "$W/src" /n/e/t ro
		c "  parents are root's inside" '[ "$(owner $UR /n)" = 100000:100000 ] && [ "$(owner $UR /n/e)" = 100000:100000 ]'
		c "  submounts present"      '[ "$(mounts_at $UR /n/e/t/sub)" = 1 ]'
		# Its root gets what an unprivileged user of the host would.
		c "  host root's files show as the overflow ID" \
			'[ "$(as_root $UR stat /n/e/t/key)" = 65534:65534 ] && ! grep -q idmapped /proc/$UR/mountinfo'
		c "  host root's 0600 file refused" '[ "$(as_root $UR read /n/e/t/key)" = "Permission denied" ]'
		c "  host root's 0600 device refused" \
			'[ "$(as_root $UR read /n/e/t/null)" = "Permission denied" ] && [ "$(as_root $UR write /n/e/t/null)" = "Permission denied" ]'
		c "  host root's 0600 socket refused" '[ "$(as_root $UR connect /n/e/t/sock)" = "Permission denied" ]'
		c "  remount rw refused"     '[ "$(as_root $UR remount-rw /n/e/t)" = "Operation not permitted" ]'
		c "  clearing ro refused"    '[ "$(as_root $UR clear-ro /n/e/t)" = "Operation not permitted" ]'
		c "  umount of a submount refused" '[ "$(as_root $UR umount /n/e/t/sub)" = "Invalid argument" ]'
		c "  writes refused"         '[ "$(as_root $UR write /n/e/t/drop/new)" = "Read-only file system" ]'
		t "  umount"                 0 '' umount "$UR" /n/e/t
		c "  the whole tree gone"    '[ "$(mounts_at $UR /n/e/t)$(mounts_at $UR /n/e/t/sub)" = 00 ]'
		t "  umount again"           0 '' umount "$UR" /n/e/t
		c "  the mount point is root's inside" '[ "$(owner $UR /n/e/t)" = 100000:100000 ]'
	else
		t "ro before Linux 5.12"     1 'vornet: mount_setattr ro: Function not implemented\n' mount "$UR" "$W/src" /n/e/t ro
		c "  nothing created"        '[ ! -e /proc/$UR/root/n ]'
	fi
	t "an unbindable mount under SOURCE, refused here too" 1 'vornet: unbindable mount under source: Invalid argument\n' \
		mount "$UR" "$W/hides" /hd/t ${ro_ok:+ro}
	c "  the covered file unseen inside" '[ "$(as_root $UR read /hd/t/sub/covered)" = "No such file or directory" ]'
	t "rw at a new TARGET"           0 '' mount "$UR" "$W/plainu" /w/t
	c "  made as root inside"        '[ "$(owner $UR /w)" = 100000:100000 ]'
	c "  host root's files show as the overflow ID" '[ "$(as_root $UR stat /w/t/hello)" = 65534:65534 ]'
	c "  the container writes as itself" '[ "$(as_root $UR write /w/t/new)" = ok ] && [ "$(stat -c %u:%g "$W/plainu/new")" = 100000:100000 ]'
	c "  nosuid, nodev, noexec stay" '[ "$(as_root $UR remount-rw /w/t)" = "Operation not permitted" ]'
	t "a file at a new TARGET"       0 '' mount "$UR" "$W/file" /w/f
	c "  seen inside"                '[ "$(cat /proc/$UR/root/w/f)" = filedata ]'
	# /carried belongs to host root, whom the namespace does not map.
	t "where its root may not create" 1 'vornet: mkdir parent: Permission denied\n' mount "$UR" "$W/src" /carried/no/t
	c "  nothing made"               '[ ! -e "$W/hostonly/no" ]'
	t "umount the directory"         0 '' umount "$UR" /w/t
	t "umount the file"              0 '' umount "$UR" /w/f
	c "  both gone"                  '[ "$(mounts_at $UR /w/t)$(mounts_at $UR /w/f)" = 00 ]'
else
	skipped "user namespaces (need the userns and inside launchers)"
fi

echo "# a hostile container"
# Each attack is made from inside, as the container's root; the operator's
# commands are the routine ones. M is a rootful container with the masks
# runtimes lay over proc and sys.
if [ -n "$TOOLS" ]; then
	MASKS=1 spawn_pivoted "$W/mroot"
	M=$spawned
	masked=
	for mask in /proc/sys /proc/sysrq-trigger /proc/kcore /proc/timer_list /proc/keys /sys/firmware; do
		[ "$(mounts_at "$M" "$mask")" = 1 ] && masked="$masked $mask"
	done
	# Each mask is still there, and /proc/sys still read-only.
	masks_stay() {
		for mask in $masked; do [ "$(mounts_at "$M" "$mask")" = 1 ] || return 1; done
		options_at "$M" /proc/sys | grep -q "^ro"
	}
	c "the masks are in place" '[ -n "$masked" ] && masks_stay'
	t "mount at /data/sys"            0 '' mount "$M" "$W/plain" /data/sys ${ro_ok:+ro}
	c "/data swapped for a link to /proc" '[ "$(as_root $M rename /data /data.old)" = ok ] && [ "$(as_root $M symlink /data /proc)" = ok ]'
	t "  umount /data/sys"            1 'vornet: umount: Operation not permitted\n' umount "$M" /data/sys
	for mask in $masked; do
		as_root "$M" symlink /srv "$(dirname "$mask")" >/dev/null
		t "umount $mask"              1 'vornet: umount: Operation not permitted\n' umount "$M" "$mask"
		as_root "$M" symlink /srvx "$mask" >/dev/null
		t "  through a last link"     1 'vornet: umount: Operation not permitted\n' umount "$M" /srvx
		t "  through a parent link"   1 'vornet: umount: Operation not permitted\n' umount "$M" "/srv/$(basename "$mask")"
	done
	"$TOOLS/inside" "$M" flip /data /proc /data.old >/dev/null 2>&1 &
	flipper=$!
	i=0
	while [ $i -lt 100 ]; do v umount "$M" /data/sys; i=$((i + 1)); done
	kill "$flipper" && wait "$flipper"
	c "a link flipped in a loop, 100 umounts: the masks stay" 'masks_stay'
	as_root "$M" symlink /data /data.old >/dev/null
	v mount "$M" "$W/plain" /data/sys
	as_root "$M" symlink /mine /data/sys >/dev/null
	t "umount through an ordinary link to our mount" 0 '' umount "$M" /mine
	c "  gone"                        '[ "$(mounts_at $M /data.old/sys)" = 0 ]'

	# With the host's PIDs in view, /proc/PID/root of a process of ours is
	# our own root; the container's root may not follow it, nor may we.
	mkdir "$W/hostdir"
	as_root "$M" symlink /evil "/proc/$$/root$W/hostdir" >/dev/null
	t "mount through a magic link"    1 'vornet: mkdir parent: Symbolic link loop\n' mount "$M" "$W/plain" /evil/x/t
	t "  a file"                      1 'vornet: touch target: Symbolic link loop\n' mount "$M" "$W/file" /evil/nologin
	as_root "$M" symlink /evil2 "/proc/$$/root$W/hostdir/made" >/dev/null
	t "  the last component"          1 'vornet: mkdir target: Symbolic link loop\n' mount "$M" "$W/plain" /evil2
	c "  nothing made in our view"    '[ -z "$(ls -A "$W/hostdir")" ]'

	# A device node renamed to where a dangling link points, again and
	# again, while the operator mounts a file there: nothing may open it.
	mkdir "/proc/$M/root/race" && ln -s x "/proc/$M/root/race/t"
	"$TOOLS/inside" "$M" race-node /race >"$W/opens" 2>&1 &
	racer=$!
	i=0
	while [ $i -lt 200 ]; do
		v mount "$M" "$W/file" /race/t
		v umount "$M" /race/t
		i=$((i + 1))
	done
	kill "$racer" && wait "$racer"
	c "a device node raced under a link, 200 mounts: never opened" '[ "$(cat "$W/opens")" = 0 ]'

	# A volume shared with our namespace (bidirectional propagation): a
	# mount redirected into it would appear here and in every peer.
	mkdir "$W/vol" && mount -t tmpfs vol "$W/vol" && mount --make-shared "$W/vol"
	CARRY=$W/vol PROPAGATION=shared spawn_pivoted "$W/vroot"
	V=$spawned
	mkdir "/proc/$V/root/data"
	c "the container links /data to its shared volume" '[ "$(as_root $V rename /data /data.old)" = ok ] && [ "$(as_root $V symlink /data /carried)" = ok ]'
	t "  mount at /data/leak"         1 'vornet: shared with the caller: Operation not permitted\n' mount "$V" "$W/src" /data/leak
	c "  nothing mounted in our view" '[ "$(mounts_at self "$W/vol/leak")" = 0 ]'
	if [ "$table" = 0 ] && have strace; then
		# The third statx asks for the mount's unique ID: without it, as
		# before 6.8, the target's mount table says the same.
		PRE="strace -f -qq -o /dev/null -e trace=statx -e inject=statx:error=ENOSYS:when=3"
		t "  the same from the mount table" 1 'vornet: shared with the caller: Operation not permitted\n' mount "$V" "$W/src" /data/leak2
		PRE=
		c "  nothing mounted in our view" '[ "$(mounts_at self "$W/vol/leak2")" = 0 ]'
	fi
	t "  a mount elsewhere in it"     0 '' mount "$V" "$W/src" /elsewhere
	# Unmounting there would take the host's mount from the host too.
	mkdir "$W/vol/hm" && mount -t tmpfs hm "$W/vol/hm"
	t "  mount at /op/t"              0 '' mount "$V" "$W/plain" /op/t
	c "  /op moved aside, /op/t a link to the host's mount in the volume" \
		'[ "$(as_root $V rename /op /op.old)" = ok ] && mkdir /proc/$V/root/op && [ "$(as_root $V symlink /op/t /carried/hm)" = ok ]'
	t "  umount /op/t"                1 'vornet: shared with the caller: Operation not permitted\n' umount "$V" /op/t
	c "  the host's mount and ours stay" '[ "$(mounts_at self "$W/vol/hm")" = 1 ] && [ "$(mounts_at $V /op.old/t)" = 1 ]'
	# One stacked on the volume itself hangs from the volume, which is shared.
	mount -t tmpfs stacked "$W/vol"
	as_root "$V" symlink /op/t /carried >/dev/null
	t "  umount of a host mount stacked on it" 1 'vornet: shared with the caller: Operation not permitted\n' umount "$V" /op/t
	c "  it stays"                    '[ "$(mounts_at self "$W/vol")" = 2 ]'
	umount "$W/vol"
	# A container whose own root is shared inside itself, as systemd makes
	# it: peers only of its own mounts.
	spawn_pivoted "$W/sroot"
	S=$spawned
	nsenter -t "$S" -m mount --make-rshared /
	t "a container shared inside itself" 0 '' mount "$S" "$W/src" /x
	c "  mounted"                     '[ "$(cat /proc/$S/root/x/hello)" = hello ]'

	echo "# links the container has as it should"
	mkdir -p "/proc/$M/root/run" "/proc/$M/root/var" "/proc/$M/root/etc"
	ln -s /run "/proc/$M/root/var/run"
	echo real >"/proc/$M/root/etc/real.conf"
	ln -s real.conf "/proc/$M/root/etc/app.conf"
	ln -s new.conf "/proc/$M/root/etc/dangling.conf"
	t "mount at /var/run"             0 '' mount "$M" "$W/plain" /var/run
	c "  lands on /run"               '[ "$(mounts_at $M /run)" = 1 ] && [ -L /proc/$M/root/var/run ]'
	t "  umount /var/run"             0 '' umount "$M" /var/run
	c "  gone"                        '[ "$(mounts_at $M /run)" = 0 ]'
	t "a file at a link to a file"    0 '' mount "$M" "$W/file" /etc/app.conf
	c "  on the file, the link kept"  '[ "$(mounts_at $M /etc/real.conf)" = 1 ] && [ -L /proc/$M/root/etc/app.conf ]'
	t "  umount through the link"     0 '' umount "$M" /etc/app.conf
	t "a file at a link to nothing"   0 '' mount "$M" "$W/file" /etc/dangling.conf
	c "  made where it points"        '[ "$(mounts_at $M /etc/new.conf)" = 1 ] && [ -f /proc/$M/root/etc/new.conf ]'
	t "mount at a parent link"        0 '' mount "$M" "$W/plain" /var/run/sub
	c "  lands under /run"            '[ "$(mounts_at $M /run/sub)" = 1 ]'

	echo "# places umount would not clear, and magic links"
	for mask in $masked; do
		case $mask in /proc/kcore | /proc/timer_list | /proc/keys)
			t "a file over the $mask mask" 1 'vornet: move_mount: Operation not permitted\n' mount "$M" "$W/file" "$mask" ;;
		esac
	done
	t "a directory over /sys/firmware" 1 'vornet: move_mount: Operation not permitted\n' mount "$M" "$W/plain" /sys/firmware
	c "  the masks alone there"       'masks_stay && [ "$(mounts_at $M /sys/firmware)" = 1 ]'
	t "mount at /proc/self/cwd"     1 'vornet: mkdir target: Symbolic link loop\n' mount "$M" "$W/plain" /proc/self/cwd
	t "umount at /proc/self/cwd"    1 'vornet: umount: Symbolic link loop\n' umount "$M" /proc/self/cwd
	c "  nothing mounted in its view" '[ "$(mounts_at $M "$W")" = 0 ]'

	echo "# umount acts on what it found"
	if have strace; then
		# The container renames TARGET's parent while the operator's
		# umount is between finding TARGET and removing it: the worker's
		# third openat2 (the fourth before 6.8, after the mount table)
		# holds what it found, to remove it, and is held up there.
		v mount "$R" "$W/plain" /rn/t
		(
			# The worker sleeps in that openat2 (437) when two looks a
			# tenth of a second apart find a process of the tool there.
			in_openat2() {
				for p in /proc/[0-9]*; do
					[ "$(readlink "$p/exe" 2>/dev/null)" = "$VORNET" ] &&
						read -r nr _ 2>/dev/null <"$p/syscall" && [ "$nr" = 437 ] && return 0
				done
				return 1
			}
			i=0
			while [ $i -lt 100 ] && ! { in_openat2 && sleep 0.1 && in_openat2; }; do
				sleep 0.05
				i=$((i + 1))
			done
			as_root "$R" rename /rn /rn2 >/dev/null
		) &
		renamer=$!
		PRE="strace -f -qq -o /dev/null -e trace=openat2 -e inject=openat2:delay_enter=3000000:when=$((3 + table))"
		t "umount while its parent is renamed" 0 '' umount "$R" /rn/t
		PRE=
		wait "$renamer"
		c "  gone where it went"      '[ -d /proc/$R/root/rn2/t ] && [ "$(mounts_at $R /rn2/t)" = 0 ]'
	fi
	# A certificate rotated on the host: SOURCE replaced by a rename.
	echo old >"$W/cert" && echo new >"$W/cert.new"
	t "a file whose SOURCE the host replaces" 0 '' mount "$R" "$W/cert" /etc/cert.pem
	mv "$W/cert.new" "$W/cert"
	t "  umount"                      0 '' umount "$R" /etc/cert.pem
	c "  gone"                        '[ "$(mounts_at $R /etc/cert.pem)" = 0 ]'

	if [ -n "$UR" ]; then
		echo "# a user-namespaced container, hostile"
		# One of our own processes in the container's mount namespace, as
		# an operator's nsenter -m leaves one: the container decides.
		spawn nsenter -t "$UR" -m sleep 1000
		N=$spawned
		t "mount into our process in its namespace" 0 '' mount "$N" "$W/plainu" /nsn/t ${ro_ok:+ro}
		t "  a file"                    0 '' mount "$N" "$W/file" /nsn/f
		c "  locked against it"         '[ "$(as_root $UR remount-rw /nsn/t)" = "Operation not permitted" ]'
		t "  umount"                    0 '' umount "$N" /nsn/t
		t "  umount the file"           0 '' umount "$N" /nsn/f
		c "  TARGETs and parent made as the container's root: 0:0 inside" \
			'[ "$(as_root $UR stat /nsn)$(as_root $UR stat /nsn/t)$(as_root $UR stat /nsn/f)" = 0:00:00:0 ]'
		c "  which may remove them"     '[ "$(as_root $UR rename /nsn /nsn.gone)" = ok ]'
		# A FUSE filesystem of its own whose server never answers, where
		# TARGET leads: whatever steps into it waits for that server. It
		# stays for the rest, so what follows walks past a served mount.
		# The device as a container given it has it: anyone may open it.
		mkdir "$W/dev" && mknod -m 666 "$W/dev/fuse" c 10 229
		DEVDIR=$W/dev "$TOOLS/inside" "$UR" fuse /fz >"$W/fuse" 2>&1 &
		stop="$stop; kill $! 2>/dev/null"
		i=0
		while [ $i -lt 50 ] && [ ! -s "$W/fuse" ]; do sleep 0.1; i=$((i + 1)); done
		if [ "$(cat "$W/fuse")" = ok ]; then
			t "mount past a FUSE filesystem that never answers" 1 'vornet: mkdir parent: Remote I/O error\n' mount "$UR" "$W/plainu" /fz/x/t
			t "  onto it"               1 'vornet: mkdir target: Remote I/O error\n' mount "$UR" "$W/plainu" /fz
			t "  umount in it"          1 'vornet: umount: Remote I/O error\n' umount "$UR" /fz/x
			as_root "$UR" symlink /fzl /fz >/dev/null
			t "  through a link"        1 'vornet: mkdir target: Remote I/O error\n' mount "$UR" "$W/plainu" /fzl/t
			t "  a mount elsewhere"     0 '' mount "$UR" "$W/plainu" /nf/../nf2/t
			c "  there"                 '[ "$(mounts_at $UR /nf2/t)" = 1 ]'
			t "  its umount"            0 '' umount "$UR" /nf2/t/
			c "  gone"                  '[ "$(mounts_at $UR /nf2/t)" = 0 ]'
			# The Kubernetes node script reads the links of a TARGET, as
			# host root, to name it. The same stalled server in the rootful
			# container, where host root is let through to it: the script
			# follows the link and looks at nothing under the mount.
			node=$here/../image/vornet-node
			DEVDIR=$W/dev "$TOOLS/inside" "$R" fuse /fzr >"$W/fuser" 2>&1 &
			server=$!
			i=0
			while [ $i -lt 50 ] && [ ! -s "$W/fuser" ]; do sleep 0.1; i=$((i + 1)); done
			if [ -f "$node" ] && [ "$(cat "$W/fuser")" = ok ]; then
				as_root "$R" symlink /fzrl /fzr >/dev/null
				sed -n '/^under() {/,/^}/p; /^resolve() {/,/^}/p' "$node" >"$W/resolve.sh"
				c "  the node script names a TARGET past it at once" \
					'[ "$(timeout 10 sh -c ". \"\$1\"; pid=\$2; resolve /fzrl/./t" sh "$W/resolve.sh" "$R")" = /fzr/t ]'
			fi
			# What follows in the rootful container walks no served mount.
			nsenter -t "$R" -m umount -l /fzr 2>/dev/null
			kill "$server" 2>/dev/null
		else
			skipped "a FUSE filesystem in the way: $(cat "$W/fuse")"
		fi
		if [ -n "$ro_ok" ]; then
			cp "$TOOLS/euid" "$W/src/euid" && chmod 4755 "$W/src/euid"
			t "a host set-user-ID program, ro" 0 '' mount "$UR" "$W/src" /suid ro
			c "  runs as the caller inside" '[ "$(as_root $UR exec-as-1000 /suid/euid)" = 1000 ]'
			rm "$W/src/euid"
		fi
		t "a mount without submounts"   0 '' mount "$UR" "$W/plainu" /held
		"$TOOLS/inside" "$UR" hold /held >/dev/null 2>&1 &
		holder=$!
		sleep 0.3
		t "  umount while a process is inside" 1 'vornet: umount: Resource busy\n' umount "$UR" /held
		c "  stays"                     '[ "$(mounts_at $UR /held)" = 1 ]'
		kill "$holder" && wait "$holder"
		t "  umount once it left"       0 '' umount "$UR" /held
		c "  gone"                      '[ "$(mounts_at $UR /held)" = 0 ]'
		# Where set-user-ID programs may be traced, every change of IDs
		# makes a process traceable until it says no again. Slowed down
		# there, vornet is watched from inside for a way in.
		if have strace && [ -w /proc/sys/fs/suid_dumpable ]; then
			dumpable=$(cat /proc/sys/fs/suid_dumpable)
			echo 1 >/proc/sys/fs/suid_dumpable
			"$TOOLS/inside" "$UR" peek vornet >"$W/peeks" 2>&1 &
			peeker=$!
			PRE="strace -f -qq -o /dev/null -e trace=setns,setresuid,setresgid,setfsuid,setgroups -e inject=setns,setresuid,setresgid,setfsuid,setgroups:delay_exit=200000"
			t "mount, each change of IDs slowed down" 0 '' mount "$UR" "$W/plainu" /pk
			t "  umount"                0 '' umount "$UR" /pk
			t "  the same through our process in its namespace" 0 '' mount "$N" "$W/plainu" /pkn
			t "    umount"              0 '' umount "$N" /pkn
			PRE=
			kill "$peeker" && wait "$peeker"
			echo "$dumpable" >/proc/sys/fs/suid_dumpable
			c "  its memory never opened from inside" '[ "$(cat "$W/peeks")" = 0 ]'
		else
			skipped "tracing while IDs change (needs strace and fs.suid_dumpable)"
		fi
		# A decoy of its own stacked on ours, to keep ours unseen.
		t "a mount the container stacks a decoy on" 0 '' mount "$UR" "$W/plainu" /dk
		c "  the decoy"                 '[ "$(as_root $UR mount-tmpfs /dk)" = ok ] && [ "$(mounts_at $UR /dk)" = 2 ]'
		t "  umount"                    0 '' umount "$UR" /dk
		c "  both gone"                 '[ "$(mounts_at $UR /dk)" = 0 ]'
		t "  umount again"              0 '' umount "$UR" /dk
	fi
else
	skipped "a hostile container (needs the inside launcher)"
fi

echo "# no wait a container controls"
# A user-namespaced container of its own, H, with /dev/fuse, as rootless
# engines give it, makes the operator's commands meet filesystems that
# never answer, or a lock held by a process that waits on one. Whatever it
# does, vornet ends by itself within its deadline (10 s), with one line,
# and takes no step after the one that was stuck.
if [ -n "$TOOLS" ]; then
	spawn_pivoted "$W/hroot" "$TOOLS/userns" 100000
	H=$spawned
	# started NAME OUT: waits for a server's first word in OUT.
	serving() {
		i=0
		while [ $i -lt 50 ] && [ ! -s "$2" ]; do sleep 0.1; i=$((i + 1)); done
		[ "$(head -n 1 "$2")" = ok ] || { skipped "$1: $(cat "$2")"; return 1; }
	}
	DEVDIR=$W/dev "$TOOLS/inside" "$H" fuse /fz >"$W/fz" 2>&1 &
	never=$!
	stop="$stop; kill $never 2>/dev/null"
	if serving "a FUSE filesystem that never answers" "$W/fz"; then
		# (a) Its root stacked with a tmpfs: the namespace's root is that
		# tmpfs, and its table from there lists nothing beneath it.
		c "the container stacks a tmpfs on its own root" '[ "$(as_root $H stack-root /)" = ok ]'
		t "mount past a FUSE mount under the stacked root" 1 'vornet: mkdir parent: Remote I/O error\n' mount "$H" "$W/plainu" /fz/x/t
		t "  umount in it"              1 'vornet: umount: Remote I/O error\n' umount "$H" /fz/x
		t "  a mount beside it"         0 '' mount "$H" "$W/plainu" /beside/t
		t "  its umount"                0 '' umount "$H" /beside/t
		# (b) A process that took as its root the root of a second mount
		# namespace of the container's, where the FUSE mount lives.
		DEVDIR=$W/dev "$TOOLS/inside" "$H" fuse-ns /fz2 >"$W/fz2" 2>&1 &
		other=$!
		stop="$stop; kill $other 2>/dev/null"
		if serving "a FUSE filesystem in a second namespace" "$W/fz2"; then
			"$TOOLS/inside" "$H" chroot-hold "/proc/$other/root" >"$W/ch" 2>&1 &
			chrooted=$!
			targets="$targets $chrooted"
			# From 6.8 the kernel tells that its root is no mount of its
			# namespace; before, the walk into the FUSE mount there ends
			# at the deadline.
			if ! serving "a root in the second namespace" "$W/ch"; then
				:
			elif [ "$table" = 0 ]; then
				t "mount through a root in another namespace" 1 'vornet: open root: Invalid argument\n' mount "$chrooted" "$W/plainu" /fz2/x/t
				t "  umount"                1 'vornet: open root: Invalid argument\n' umount "$chrooted" /fz2/x
			else
				tstuck "mount through a root in another namespace" 1 'vornet: mkdir parent: Operation timed out\n' \
					'kill $other' mount "$chrooted" "$W/plainu" /fz2/x/t
				tstuck "  umount"           1 'vornet: umount: Operation timed out\n' \
					'kill $other' umount "$chrooted" /fz2/x
			fi
		fi
	fi
	# (c) and (d): overlays whose lower layer is a FUSE filesystem that
	# answers only what mounting needs, each its own: a worker stuck in
	# one holds its lock until its server ends. Unprivileged overlays came
	# with Linux 5.11.
	DEVDIR=$W/dev "$TOOLS/inside" "$H" fuse-half /fc >"$W/fc" 2>&1 &
	half_c=$!
	DEVDIR=$W/dev "$TOOLS/inside" "$H" fuse-half /fd >"$W/fd" 2>&1 &
	half_d=$!
	stop="$stop; kill $half_c $half_d 2>/dev/null"
	overlay=
	if serving "a FUSE filesystem that answers half" "$W/fc" && serving "a second one" "$W/fd"; then
		as_root "$H" mkdir /etc >/dev/null
		overlay=$(as_root "$H" overlay /ovlc /fc /upc)
		[ "$overlay" != ok ] || overlay=$(as_root "$H" overlay /ovl /fd /etc)
	fi
	if [ "$overlay" = ok ]; then
		tstuck "umount past an overlay over one" 1 'vornet: umount: Operation timed out\n' \
			'release_fuse "$H" /fc "$half_c"' umount "$H" /ovlc/y
		# A copy-up into /etc, the overlay's upper layer, stalls on the
		# FUSE layer while it holds /etc's lock: no FUSE or overlay mount
		# lies on the way to /etc/x.
		"$TOOLS/inside" "$H" mkdir /ovl/d/x >"$W/copyup" 2>&1 &
		copyup=$!
		sleep 0.5
		tstuck "mount under a directory a stalled copy-up holds" 1 'vornet: mkdir target: Operation timed out\n' \
			'release_fuse "$H" /fd "$half_d"' mount "$H" "$W/plainu" /etc/x
		# killed SIGNAL ARGS: vornet run with ARGS, stuck there, and killed
		# with SIGNAL once its worker waits: how it ended.
		killed() {
			sig=$1
			shift
			"$VORNET" "$@" >/dev/null 2>&1 &
			caller=$!
			i=0
			while [ $i -lt 50 ] && [ -z "$(workers "$caller")" ]; do sleep 0.1; i=$((i + 1)); done
			sleep 0.3
			kill "-$sig" "$caller"
			ends "$caller" 30 || { echo "still there"; release_fuse "$H" /fd "$half_d"; }
			wait "$caller"
			echo "status $?"
		}
		c "  SIGTERM ends it at once"   '[ "$(killed TERM mount "$H" "$W/plainu" /etc/y)" = "status 143" ]'
		c "  SIGKILL ends it at once"   '[ "$(killed KILL mount "$H" "$W/plainu" /etc/z)" = "status 137" ]'
		c "  its workers, and the one from the overlay, wait in the kernel" '[ "$(live_tools)" = 4 ]'
		release_fuse "$H" /fd "$half_d"
		release_fuse "$H" /fc "$half_c"
		wait "$copyup"
		i=0
		while [ $i -lt 50 ] && [ "$(live_tools)" != 0 ]; do sleep 0.1; i=$((i + 1)); done
		c "  once their waits are over, no worker is left" '[ "$(live_tools)" = 0 ]'
		c "  and none took a step after the stuck one" \
			'for x in x y z; do [ ! -e "/proc/$H/root/etc/$x" ] && [ "$(mounts_at $H /etc/$x)" = 0 ] || exit 1; done'
		t "  a mount there now"         0 '' mount "$H" "$W/plainu" /etc/x
		t "  its umount"                0 '' umount "$H" /etc/x
	else
		skipped "overlays over FUSE in a user namespace, which Linux has from 5.11 ($(uname -r)): ${overlay:-no server}"
	fi
else
	skipped "waits a container controls (needs the inside launcher)"
fi

echo "# discipline"
if have strace; then
	strace -f -qq -o "$W/trace" "$VORNET" mount "$R" "$W/src" /disc/t ${ro_ok:+ro} 2>"$W/err"
	c "a traced mount works"     '[ $? = 0 ] && [ ! -s "$W/err" ]'
	c "no heap"                  '! grep -Eq "^[0-9]+ +(brk|mmap|mremap)\(" "$W/trace"'
	c "one worker process, no thread" \
		'[ "$(grep -Ec "^[0-9]+ +(clone|clone3|fork|vfork)\(" "$W/trace")" = 1 ] && ! grep -Eq "^[0-9]+ +clone3?\(.*CLONE_(VM|THREAD)" "$W/trace"'
	c "every descriptor close-on-exec" \
		'! grep -E "^[0-9]+ +(open|openat|openat2)\(" "$W/trace" | grep -v O_CLOEXEC | grep -q . && grep -q "open_tree(.*OPEN_TREE_CLOEXEC" "$W/trace"'
	# SOURCE once cloned, the namespace as first held and the owner of the
	# namespace (our own); in the worker the namespace once joined and the
	# clone once attached (the standard descriptors go at once, with
	# close_range, and neither end of the worker's pipe needs closing).
	# Before 6.8 also our mount table, read for unbindable mounts under
	# SOURCE, and the target's, read for FUSE mounts and for the peer
	# group; before 5.12 the scratch namespace's tmpfs, its context and the
	# first clone.
	c "descriptors closed"       '[ "$(grep -Ec "^[0-9]+ +close\(" "$W/trace")" = $((5 + 3 * table + 3 * staged)) ]'
	c "untraceable before joining" \
		'grep -Eq "^[0-9]+ +prctl\(PR_SET_DUMPABLE, SUID_DUMP_DISABLE" "$W/trace" &&
			[ "$(grep -Enm1 "prctl\(PR_SET_DUMPABLE" "$W/trace" | cut -d: -f1)" -lt "$(grep -Enm1 "setns\(" "$W/trace" | cut -d: -f1)" ]'
	# After the join only our own proc's mount table is opened for reading;
	# everything of the target's is held O_PATH, never opened.
	c "nothing of the target's opened" \
		'! sed -n "/setns(/,\$p" "$W/trace" | grep -E "^[0-9]+ +(open|openat|openat2)\(" | grep -v O_PATH | grep -v "\"mountinfo\"" | grep -q .'
else
	skipped "discipline (needs strace)"
fi
if have readelf; then
	c "statically linked"        '! readelf -lW "$VORNET" | grep -q INTERP && ! readelf -dW "$VORNET" | grep -q NEEDED'
else
	skipped "statically linked (needs readelf)"
fi

finish
