# SPDX-License-Identifier: Apache-2.0
# apt with a private sources list and state, for fetching from Debian's
# archive without touching the machine's own apt setup: the mirror this
# machine already uses, the archive keyring checking every index. POSIX sh,
# to be sourced; CACHE names the folder that holds the private state.

mirror() {
	# The machine's own Debian mirror, in either sources format.
	m=$(sed -n 's/^URIs:[[:space:]]*\([^[:space:]]*\/debian\)\/*$/\1/p' \
		/etc/apt/sources.list.d/*.sources 2>/dev/null | head -n 1)
	[ -n "$m" ] || m=$(sed -n 's/^deb[[:space:]]\{1,\}\(\[[^]]*\][[:space:]]\{1,\}\)\{0,1\}\([^[:space:]]*\/debian\)\/*[[:space:]].*/\2/p' \
		/etc/apt/sources.list 2>/dev/null | head -n 1)
	[ -n "$m" ] || { echo "apt-private: no Debian mirror in the apt sources" >&2; exit 1; }
	printf '%s\n' "$m"
}

# apt_private NAME apt-get|apt-cache ARGS...: apt on the private state
# CACHE/apt-NAME, whose sources.list the caller writes.
apt_private() {
	name=$1 tool=$2
	shift 2
	dir=$CACHE/apt-$name
	"$tool" -q -o Dir::Etc::sourcelist="$dir/sources.list" -o Dir::Etc::sourceparts=- \
		-o Dir::State::Lists="$dir/lists" -o Dir::Cache="$dir/cache" \
		-o APT::Architectures::=arm64 -o APT::Sandbox::User=root -o Debug::NoLocking=1 "$@"
}
