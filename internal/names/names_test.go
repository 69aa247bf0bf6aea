// SPDX-License-Identifier: Apache-2.0

package names

import (
	"strings"
	"testing"

	"k8s.io/apimachinery/pkg/util/validation"
)

func TestHotMount(t *testing.T) {
	long := strings.Repeat("a", 39) + "-" + strings.Repeat("b", 200)
	tests := []struct {
		name string
		a, b [3]string
		same bool
	}{
		{"one target however cleanly spelt", [3]string{"web", "main", "/a/b"}, [3]string{"web", "main", "/a//./b/"}, true},
		{"other container", [3]string{"web", "main", "/a"}, [3]string{"web", "side", "/a"}, false},
		{"other target", [3]string{"web", "main", "/a"}, [3]string{"web", "main", "/b"}, false},
		{"parts do not run together", [3]string{"web", "ma", "in/a"}, [3]string{"web", "main", "/a"}, false},
		{"a long pod name, cut", [3]string{long, "c", "/x"}, [3]string{long + "c", "c", "/x"}, false},
	}
	for _, tt := range tests {
		t.Run(tt.name, func(t *testing.T) {
			x, y := HotMount(tt.a[0], tt.a[1], tt.a[2]), HotMount(tt.b[0], tt.b[1], tt.b[2])
			if (x == y) != tt.same {
				t.Errorf("%q and %q: same %v, want %v", x, y, x == y, tt.same)
			}
			for _, n := range []string{x, y} {
				if errs := validation.IsDNS1123Subdomain(n); len(errs) > 0 {
					t.Errorf("%q is no object name: %v", n, errs)
				}
			}
		})
	}
}

func TestHolder(t *testing.T) {
	a, b := Holder("0c6f1d8e-1111-4e4e-9a9a-000000000001"), Holder("0c6f1d8e-1111-4e4e-9a9a-000000000002")
	if a == b || len(a) > 63 || len(validation.IsDNS1123Label(a)) > 0 {
		t.Errorf("holder names %q and %q", a, b)
	}
}
