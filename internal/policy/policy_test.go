// SPDX-License-Identifier: Apache-2.0

package policy

import (
	"os"
	"path/filepath"
	"testing"

	metav1 "k8s.io/apimachinery/pkg/apis/meta/v1"

	"vornet.dev/vornet/api/v1alpha1"
	"vornet.dev/vornet/internal/refusal"
)

func pol(name string, ro bool, ns []string, prefixes ...string) v1alpha1.NodePathPolicy {
	return v1alpha1.NodePathPolicy{ObjectMeta: metav1.ObjectMeta{Name: name},
		Spec: v1alpha1.NodePathPolicySpec{Namespaces: ns, PathPrefixes: toPrefixes(prefixes), ReadOnly: ro}}
}

func TestAllow(t *testing.T) {
	policies := []v1alpha1.NodePathPolicy{
		pol("srv", false, []string{"team-a"}, "/srv/a", "/data"),
		pol("certs", true, []string{"team-a", "team-b"}, "/etc/certs"),
	}
	tests := []struct {
		name, ns, path string
		ro             bool
		want           string
	}{
		{"the prefix itself", "team-a", "/srv/a", false, ""},
		{"beneath it", "team-a", "/srv/a/x/y", false, ""},
		{"a look-alike sibling is not beneath", "team-a", "/srv/ab", false, "no NodePathPolicy allows node path /srv/ab in namespace team-a"},
		{"another namespace", "team-b", "/srv/a", false, "no NodePathPolicy allows node path /srv/a in namespace team-b"},
		{"a read-only policy, ro", "team-b", "/etc/certs/tls", true, ""},
		{"a read-only policy, rw", "team-b", "/etc/certs/tls", false, "node path /etc/certs/tls is allowed in namespace team-b read-only only (NodePathPolicy certs): add ro"},
		{"dot-dot out of a prefix", "team-a", "/srv/a/../../etc", false, "node path /srv/a/../../etc is not clean: no '.', '..', doubled or trailing slashes"},
		{"no policy at all for /", "team-a", "/", false, "no NodePathPolicy allows node path / in namespace team-a"},
		{"a newline", "team-a", "/srv/a/x\ny", false, `node path /srv/a/x\x0ay is not clean: no '.', '..', doubled or trailing slashes`},
	}
	for _, tt := range tests {
		t.Run(tt.name, func(t *testing.T) {
			err := Allow(policies, tt.ns, tt.path, tt.ro)
			got := ""
			if err != nil {
				got = err.Error()
				if r := refusal.As(err); r == nil || r.Reason != v1alpha1.ReasonNotAllowed {
					t.Errorf("not a NotAllowed refusal: %v", err)
				}
			}
			if got != tt.want {
				t.Errorf("got %q\nwant %q", got, tt.want)
			}
		})
	}
	if Allow([]v1alpha1.NodePathPolicy{pol("all", false, []string{"x"}, "/")}, "x", "/anything/at/all", false) != nil {
		t.Error("prefix / allows nothing")
	}
}

// Links anywhere on the way are refused, whatever they point at, and the
// path is resolved inside the root given.
func TestOpen(t *testing.T) {
	root := t.TempDir()
	must := func(err error) {
		t.Helper()
		if err != nil {
			t.Fatal(err)
		}
	}
	must(os.MkdirAll(filepath.Join(root, "srv/a/dir"), 0o755))
	must(os.WriteFile(filepath.Join(root, "srv/a/file"), []byte("x"), 0o644))
	must(os.Symlink("/etc", filepath.Join(root, "srv/a/escape")))
	must(os.Symlink("dir", filepath.Join(root, "srv/a/inner")))
	must(os.Symlink("/proc/self/root", filepath.Join(root, "srv/a/magic")))
	r, err := os.Open(root)
	must(err)
	defer r.Close()
	tests := []struct {
		path, want string
	}{
		{"/srv/a/dir", ""},
		{"/srv/a/file", ""},
		{"/srv/a/escape/passwd", "node path /srv/a/escape/passwd has a symbolic link on the way: refused"},
		{"/srv/a/escape", "node path /srv/a/escape has a symbolic link on the way: refused"},
		{"/srv/a/inner", "node path /srv/a/inner has a symbolic link on the way: refused"},
		{"/srv/a/magic/etc", "node path /srv/a/magic/etc has a symbolic link on the way: refused"},
		{"/srv/a/missing", "node path /srv/a/missing: No such file or directory"},
	}
	for _, tt := range tests {
		f, err := Open(r, tt.path)
		got := ""
		if err != nil {
			got = err.Error()
		} else {
			f.Close()
		}
		if got != tt.want {
			t.Errorf("%s: got %q, want %q", tt.path, got, tt.want)
		}
	}
}

func toPrefixes(list []string) []v1alpha1.PathPrefix {
	var out []v1alpha1.PathPrefix
	for _, p := range list {
		out = append(out, v1alpha1.PathPrefix(p))
	}
	return out
}
