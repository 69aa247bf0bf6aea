// SPDX-License-Identifier: Apache-2.0

// Package policy decides whether a node path may be hot-added, and opens
// it in the node's view so that what was judged is what gets mounted.
package policy

import (
	"errors"
	"fmt"
	"os"
	"sort"
	"strings"

	"golang.org/x/sys/unix"

	"vornet.dev/vornet/api/v1alpha1"
	"vornet.dev/vornet/internal/refusal"
)

// Clean reports whether p is an absolute path without ".", "..", doubled
// or trailing slashes, or control characters.
func Clean(p string) bool {
	if !strings.HasPrefix(p, "/") {
		return false
	}
	if p == "/" {
		return true
	}
	for _, part := range strings.Split(p[1:], "/") {
		if part == "" || part == "." || part == ".." {
			return false
		}
	}
	return refusal.OneLine(p) == p
}

// Under reports whether path is prefix or lies beneath it.
func Under(path, prefix string) bool {
	return path == prefix || prefix == "/" || strings.HasPrefix(path, prefix+"/")
}

// Allow returns nil when a policy lets HotMounts in namespace ns take
// path, read-only or not as asked, else the refusal (ReasonNotAllowed).
func Allow(policies []v1alpha1.NodePathPolicy, ns, path string, readOnly bool) error {
	if !Clean(path) {
		return refusal.New(v1alpha1.ReasonNotAllowed, "node path %s is not clean: no '.', '..', doubled or trailing slashes", path)
	}
	var roOnly []string
	for _, p := range policies {
		if !contains(p.Spec.Namespaces, ns) {
			continue
		}
		for _, pp := range p.Spec.PathPrefixes {
			prefix := string(pp)
			if !Clean(prefix) || !Under(path, prefix) {
				continue
			}
			if !p.Spec.ReadOnly || readOnly {
				return nil
			}
			roOnly = append(roOnly, p.Name)
		}
	}
	if len(roOnly) > 0 {
		sort.Strings(roOnly)
		return refusal.New(v1alpha1.ReasonNotAllowed, "node path %s is allowed in namespace %s read-only only (NodePathPolicy %s): add ro", path, ns, roOnly[0])
	}
	return refusal.New(v1alpha1.ReasonNotAllowed, "no NodePathPolicy allows node path %s in namespace %s", path, ns)
}

func contains(list []string, s string) bool {
	for _, x := range list {
		if x == s {
			return true
		}
	}
	return false
}

// Open opens path (clean, absolute) O_PATH inside root, the node's root
// directory as the shim sees it. No link is followed anywhere on the way,
// not even proc's magic links: a writable directory under an allowed
// prefix must not lead elsewhere. A link is refused (ReasonNotAllowed);
// anything else is an error naming the path.
func Open(root *os.File, path string) (*os.File, error) {
	rel := strings.TrimPrefix(path, "/")
	if rel == "" {
		rel = "."
	}
	how := &unix.OpenHow{
		Flags:   unix.O_PATH | unix.O_CLOEXEC,
		Resolve: unix.RESOLVE_IN_ROOT | unix.RESOLVE_NO_SYMLINKS | unix.RESOLVE_NO_MAGICLINKS,
	}
	fd, err := unix.Openat2(int(root.Fd()), rel, how)
	if errors.Is(err, unix.ELOOP) {
		return nil, refusal.New(v1alpha1.ReasonNotAllowed, "node path %s has a symbolic link on the way: refused", path)
	}
	if err != nil {
		return nil, fmt.Errorf("node path %s: %s", path, Errno(err))
	}
	return os.NewFile(uintptr(fd), path), nil
}

// Errno is an error's text as the C library words it, capitalised as
// vornet's own lines are ("No such file or directory").
func Errno(err error) string {
	s := err.Error()
	var e unix.Errno
	if errors.As(err, &e) {
		s = e.Error()
	}
	if s == "" {
		return s
	}
	return strings.ToUpper(s[:1]) + s[1:]
}
