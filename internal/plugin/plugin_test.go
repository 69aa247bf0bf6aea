// SPDX-License-Identifier: Apache-2.0

package plugin

import (
	"bytes"
	"errors"
	"strings"
	"testing"
	"time"
	"unicode"

	"github.com/spf13/cobra"
	apierrors "k8s.io/apimachinery/pkg/api/errors"
	metav1 "k8s.io/apimachinery/pkg/apis/meta/v1"
	"k8s.io/apimachinery/pkg/runtime/schema"

	"vornet.dev/vornet/api/v1alpha1"
)

// The command lines that end before any request: usage, help, version,
// and flags kubectl would refuse too.
func TestCommandLine(t *testing.T) {
	tests := []struct {
		args         []string
		rc           int
		stdout, errs string
	}{
		{[]string{"-h"}, 0, Usage, ""},
		{[]string{"mount", "--help"}, 0, Usage, ""},
		{[]string{"version"}, 0, "kubectl-vornet 0.1.0\n", ""},
		{[]string{}, 1, "", Usage},
		{[]string{"mount", "web", "/src"}, 1, "", Usage},
		{[]string{"mount", "web", "/src", "/t", "rw"}, 1, "", Usage},
		{[]string{"mount", "web", "pvc:", "/t"}, 1, "", Usage},
		{[]string{"umount", "web"}, 1, "", Usage},
		{[]string{"list"}, 1, "", Usage},
		{[]string{"version", "x"}, 1, "", Usage},
		{[]string{"mount", "web", "/s", "/t", "-c"}, 1, "", Usage},
		{[]string{"remount", "web"}, 1, "", "vornet: unknown verb remount\n"},
		{[]string{"--bogus", "mount"}, 1, "", "vornet: unknown flag --bogus\n"},
		{[]string{"--timeout", "soon", "list", "web"}, 1, "", "*"},
	}
	for _, tt := range tests {
		t.Run(strings.Join(tt.args, " "), func(t *testing.T) {
			var out, errs bytes.Buffer
			rc := Main(tt.args, &out, &errs)
			if rc != tt.rc || out.String() != tt.stdout || (tt.errs != "*" && errs.String() != tt.errs) ||
				(tt.errs == "*" && strings.Count(errs.String(), "\n") != 1) {
				t.Errorf("status %d, stdout %q, stderr %q", rc, out.String(), errs.String())
			}
		})
	}
}

// Flags stand anywhere after the verb, -- ends them, and SOURCE says a
// claim by pvc:.
func TestWords(t *testing.T) {
	tests := []struct {
		args []string
		want request
	}{
		{[]string{"mount", "web", "pvc:data", "/d", "ro"}, request{verb: "mount", pod: "web", source: v1alpha1.HotMountSource{Claim: "data"}, target: "/d", readOnly: true}},
		{[]string{"mount", "web", "-c", "side", "/srv", "--", "-odd"}, request{verb: "mount", pod: "web", container: "side", source: v1alpha1.HotMountSource{NodePath: "/srv"}, target: "-odd"}},
		{[]string{"umount", "-n", "team", "web", "--timeout=5s", "/d"}, request{verb: "umount", pod: "web", target: "/d", timeout: 5 * time.Second}},
	}
	for _, tt := range tests {
		var got *request
		cmd, st := newCommand(&bytes.Buffer{})
		cmd.RunE = func(_ *cobra.Command, words []string) error {
			r, err := parseWords(words[0], words[1:])
			if err == nil {
				r.container, r.timeout = st.container, st.timeout
				got = r
			}
			return err
		}
		cmd.SetArgs(tt.args)
		if err := cmd.Execute(); err != nil || got == nil {
			t.Errorf("%v: %v", tt.args, err)
			continue
		}
		if tt.want.timeout == 0 {
			tt.want.timeout = 60 * time.Second
		}
		if *got != tt.want {
			t.Errorf("%v: got %+v, want %+v", tt.args, *got, tt.want)
		}
	}
}

func TestMessages(t *testing.T) {
	forbidden := apierrors.NewForbidden(schema.GroupResource{Resource: "pods"}, "web", errors.New(`User "bob" cannot get resource "pods"`))
	hm := &v1alpha1.HotMount{ObjectMeta: metav1.ObjectMeta{Name: "web-1", UID: "u1"},
		Spec: v1alpha1.HotMountSpec{Source: v1alpha1.HotMountSource{Claim: "data"}}}
	tests := []struct{ got, want string }{
		{podError(apierrors.NewNotFound(schema.GroupResource{Resource: "pods"}, "web"), "web", "team", false).Error(), "no pod web"},
		{podError(apierrors.NewNotFound(schema.GroupResource{Resource: "pods"}, "web"), "web", "team", true).Error(), "no pod web in namespace team"},
		{podError(forbidden, "web", "team", false).Error(), `pod web: pods "web" is forbidden: User "bob" cannot get resource "pods"`},
		{timedOut(hm, "Unschedulable: 0/2 nodes are available", time.Minute).Error(), ""},
	}
	for i, tt := range tests[:3] {
		if tt.got != tt.want {
			t.Errorf("%d: got %q, want %q", i, tt.got, tt.want)
		}
	}
	if got := tests[3].got; !strings.HasPrefix(got, "holder pod vornet-holder-") || !strings.HasSuffix(got, " for claim data did not start within 1m0s: Unschedulable: 0/2 nodes are available") {
		t.Errorf("timed out: %q", got)
	}
	hm.Spec.Source = v1alpha1.HotMountSource{NodePath: "/srv"}
	if got := timedOut(hm, "", time.Minute).Error(); got != "no answer from vornet's node component within 1m0s (kubectl describe hotmount web-1)" {
		t.Errorf("node path timed out: %q", got)
	}
}

// What the cluster holds is data in the table: a control character in a
// field cannot make a line of its own.
func TestTable(t *testing.T) {
	rows := []v1alpha1.HotMount{
		{Spec: v1alpha1.HotMountSpec{Container: "main", Target: "/hot/conf", Source: v1alpha1.HotMountSource{NodePath: "/srv/conf"}, ReadOnly: true}},
		{Spec: v1alpha1.HotMountSpec{Target: "/hot/x\nmain  /etc  /  rw  -", Source: v1alpha1.HotMountSource{Claim: "data"}},
			Status: v1alpha1.HotMountStatus{Container: "side", Holder: "vornet-holder-1"}},
	}
	var out bytes.Buffer
	writeTable(&out, rows)
	want := "CONTAINER  TARGET                          SOURCE     MODE  HOLDER\n" +
		"main       /hot/conf                       /srv/conf  ro    -\n" +
		`side       /hot/x\x0amain  /etc  /  rw  -  pvc:data   rw    vornet-holder-1` + "\n"
	if out.String() != want {
		t.Errorf("got\n%s\nwant\n%s", out.String(), want)
	}
	// C1 controls (CSI), DEL and a byte that is no UTF-8 (a raw CSI) in
	// a HotMount made before admission refused them.
	out.Reset()
	writeTable(&out, []v1alpha1.HotMount{{Spec: v1alpha1.HotMountSpec{Container: "main", Target: "/hot/x\u009bA\u009b2K\x7f\x9bG",
		Source: v1alpha1.HotMountSource{NodePath: "/srv/\u0085"}}}})
	line := strings.Split(out.String(), "\n")[1]
	if !strings.Contains(line, `/hot/x\u009bA\u009b2K\x7f`+"\uFFFDG") || !strings.Contains(line, `/srv/\u0085`) {
		t.Errorf("C1 controls: got %q", line)
	}
	for _, r := range out.String() {
		if r != '\n' && unicode.IsControl(r) {
			t.Errorf("a control character %U printed raw: %q", r, out.String())
		}
	}
}
