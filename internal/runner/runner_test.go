// SPDX-License-Identifier: Apache-2.0

package runner

import (
	"context"
	"errors"
	"os"
	"path/filepath"
	"strings"
	"testing"
	"time"
)

// A stand-in for nsenter that runs the program at fd 4 after the -- with
// the words after it, as nsenter would once joined.
const fakeNsenter = `#!/bin/sh
shift 2
exec "$@"
`

func runnerWith(t *testing.T, vornet string, deadline time.Duration) *Runner {
	t.Helper()
	dir := t.TempDir()
	ns := filepath.Join(dir, "nsenter")
	v := filepath.Join(dir, "vornet")
	if err := os.WriteFile(ns, []byte(fakeNsenter), 0o755); err != nil {
		t.Fatal(err)
	}
	if err := os.WriteFile(v, []byte(vornet), 0o755); err != nil {
		t.Fatal(err)
	}
	r, err := Open(ns, v, deadline)
	if err != nil {
		t.Fatal(err)
	}
	return r
}

func TestRun(t *testing.T) {
	dev, _ := os.Open(os.DevNull)
	defer dev.Close()
	tests := []struct {
		name, script string
		deadline     time.Duration
		want         string
	}{
		{"success", "#!/bin/sh\n[ \"$1 $2 $3 $4 $5\" = 'mount self/fd/5 /proc/self/fd/6 /t ro' ] || { echo \"vornet: argv $*\" >&2; exit 1; }\n", time.Second, ""},
		{"its one line, without vornet:", "#!/bin/sh\necho 'vornet: stat source: No such file or directory' >&2\necho more >&2\nexit 1\n", time.Second, "stat source: No such file or directory"},
		{"no line", "#!/bin/sh\nexit 3\n", time.Second, "vornet: exit status 3"},
		{"killed at the deadline, with what it started", "#!/bin/sh\nsleep 30 &\nwait\n", 200 * time.Millisecond, "vornet did not finish within 200ms and was killed: timed out"},
	}
	for _, tt := range tests {
		t.Run(tt.name, func(t *testing.T) {
			r := runnerWith(t, tt.script, tt.deadline)
			start := time.Now()
			err := r.Mount(context.Background(), dev, dev, dev, "/t", true)
			got := ""
			if err != nil {
				got = err.Error()
			}
			if got != tt.want {
				t.Errorf("got %q, want %q", got, tt.want)
			}
			if time.Since(start) > tt.deadline+2*time.Second {
				t.Errorf("took %s", time.Since(start))
			}
			if strings.Contains(tt.name, "killed") && !errors.Is(err, ErrTimedOut) {
				t.Errorf("not ErrTimedOut: %v", err)
			}
		})
	}
}
