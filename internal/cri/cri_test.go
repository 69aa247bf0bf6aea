// SPDX-License-Identifier: Apache-2.0

package cri

import (
	"errors"
	"strings"
	"testing"
)

func TestSplitID(t *testing.T) {
	hex := strings.Repeat("0a", 32)
	tests := []struct {
		in, want string
	}{
		{"containerd://" + hex, hex},
		{"cri-o://" + hex, hex},
		{hex, ""},
		{"containerd://" + hex[:63], ""},
		{"containerd://" + strings.ToUpper(hex), ""},
		{"containerd://" + hex[:62] + "/x", ""},
	}
	for _, tt := range tests {
		got, err := SplitID(tt.in)
		if got != tt.want || (err == nil) != (tt.want != "") {
			t.Errorf("SplitID(%q) = %q, %v", tt.in, got, err)
		}
	}
}

func TestParseInfo(t *testing.T) {
	if pid, err := ParseInfo(`{"sandboxID":"x","pid":4242,"removing":false}`); pid != 4242 || err != nil {
		t.Errorf("got %d %v", pid, err)
	}
	if _, err := ParseInfo(`{"pid":0}`); !errors.Is(err, ErrNotRunning) {
		t.Errorf("pid 0: %v", err)
	}
	if _, err := ParseInfo(`not json`); err == nil {
		t.Error("no error for text")
	}
}
