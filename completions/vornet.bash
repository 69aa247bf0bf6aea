# SPDX-License-Identifier: Apache-2.0
# bash completion for vornet
#
#   vornet mount  PID SOURCE TARGET [ro]
#   vornet umount PID TARGET
#
# PIDs are offered with their command names, and the engine and container
# they run in where the cgroup tells, while more than one matches, and
# inserted bare once one does. SOURCE completes in our own view; TARGET in
# the target's: its files for mount, its mount points for umount.

# Sets REPLY to the engine and container that process $1 runs in, as far as
# its cgroup path tells without asking any engine; empty when it does not.
_vornet_engine()
{
	local cgroup
	REPLY=
	cgroup=$(<"/proc/$1/cgroup") 2>/dev/null || return 0
	if [[ $cgroup =~ kubepods.*[-/:]([0-9a-f]{12})[0-9a-f]{52} ]]; then
		REPLY="kubernetes ${BASH_REMATCH[1]}"
	elif [[ $cgroup =~ docker[-/]([0-9a-f]{12})[0-9a-f]{52} ]]; then
		REPLY="docker ${BASH_REMATCH[1]}"
	elif [[ $cgroup =~ libpod-([0-9a-f]{12})[0-9a-f]{52} ]]; then
		REPLY="podman ${BASH_REMATCH[1]}"
	elif [[ $cgroup =~ lxc\.payload[./]([^/[:space:]]+) ]]; then
		REPLY="lxc ${BASH_REMATCH[1]}"
	elif [[ $cgroup =~ machine-([^/[:space:]]+)\.scope ]]; then
		REPLY="nspawn ${BASH_REMATCH[1]//\\x2d/-}"
	elif [[ $cgroup =~ :/default/([^/[:space:]]+)($|[[:space:]]) ]]; then
		REPLY="containerd ${BASH_REMATCH[1]}"
	fi
	return 0
}

_vornet_pids()
{
	local cur=$1 p comm REPLY
	local -a found=()
	for p in /proc/[0-9]*; do
		p=${p#/proc/}
		[[ $p == "$cur"* ]] || continue
		read -r comm 2>/dev/null <"/proc/$p/comm" || continue
		_vornet_engine "$p"
		found+=("$p ($comm${REPLY:+, $REPLY})")
	done
	if ((${#found[@]} == 1)); then
		COMPREPLY=("${found[0]%% *}")
	else
		COMPREPLY=("${found[@]}")
	fi
}

_vornet_target_paths()
{
	local pid=$1 cur=$2 root=/proc/$1/root
	[[ -r $root/ ]] || return
	local -a found=()
	mapfile -t found < <(cd "$root" 2>/dev/null && compgen -f -- "${cur#/}")
	local f
	for f in "${found[@]}"; do
		if [[ $cur == /* ]]; then f=/$f; fi
		if [[ -d $root/${f#/} ]]; then f=$f/; fi
		COMPREPLY+=("$f")
	done
	compopt -o nospace 2>/dev/null
}

_vornet_mount_points()
{
	local pid=$1 cur=$2
	local -a found=()
	mapfile -t found < <(awk '{ print $5 }' "/proc/$pid/mountinfo" 2>/dev/null)
	local m
	for m in "${found[@]}"; do
		[[ $m == "$cur"* ]] && COMPREPLY+=("$m")
	done
}

_vornet()
{
	local cur=${COMP_WORDS[COMP_CWORD]}
	local verb=${COMP_WORDS[1]:-} pid=${COMP_WORDS[2]:-}
	COMPREPLY=()
	case $COMP_CWORD in
	1) mapfile -t COMPREPLY < <(compgen -W "mount umount" -- "$cur") ;;
	2) [[ $verb == mount || $verb == umount ]] && _vornet_pids "$cur" ;;
	3)
		case $verb in
		mount) compopt -o filenames 2>/dev/null; mapfile -t COMPREPLY < <(compgen -f -- "$cur") ;;
		umount) _vornet_mount_points "$pid" "$cur" ;;
		esac
		;;
	4) [[ $verb == mount ]] && _vornet_target_paths "$pid" "$cur" ;;
	5) [[ $verb == mount ]] && mapfile -t COMPREPLY < <(compgen -W "ro" -- "$cur") ;;
	esac
	return 0
}
complete -F _vornet vornet
