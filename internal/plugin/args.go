// SPDX-License-Identifier: Apache-2.0

package plugin

import (
	"fmt"
	"strings"
	"time"

	"vornet.dev/vornet/api/v1alpha1"
)

// Usage is what -h prints, and a usage error on standard error.
const Usage = `usage: kubectl vornet mount  POD [-c CONTAINER] [-n NAMESPACE] SOURCE TARGET [ro]
       kubectl vornet umount POD [-c CONTAINER] [-n NAMESPACE] TARGET
       kubectl vornet list   POD [-n NAMESPACE]
       kubectl vornet version
       SOURCE: a path on the pod's node, or pvc:CLAIM
       --timeout DURATION: how long a claim's holder pod may take to start (60s)
       kubectl's global flags (--context, --server, --token, ...) apply as to kubectl
`

// request is one command line, parsed: the verb and its words.
type request struct {
	verb      string
	pod       string
	container string
	source    v1alpha1.HotMountSource
	target    string
	readOnly  bool
	timeout   time.Duration
}

// errUsage asks for the usage text on standard error and status 1.
type errUsage struct{}

func (errUsage) Error() string { return "usage" }

// parseWords turns the words after the verb (flags already taken out)
// into a request: mount POD SOURCE TARGET [ro], umount POD TARGET,
// list POD, version.
func parseWords(verb string, words []string) (*request, error) {
	r := &request{verb: verb}
	switch verb {
	case "mount":
		if len(words) != 3 && !(len(words) == 4 && words[3] == "ro") {
			return nil, errUsage{}
		}
		r.pod, r.target, r.readOnly = words[0], words[2], len(words) == 4
		if claim, ok := strings.CutPrefix(words[1], "pvc:"); ok {
			if claim == "" {
				return nil, errUsage{}
			}
			r.source.Claim = claim
		} else {
			r.source.NodePath = words[1]
		}
	case "umount":
		if len(words) != 2 {
			return nil, errUsage{}
		}
		r.pod, r.target = words[0], words[1]
	case "list":
		if len(words) != 1 {
			return nil, errUsage{}
		}
		r.pod = words[0]
	case "version":
		if len(words) != 0 {
			return nil, errUsage{}
		}
	default:
		return nil, fmt.Errorf("unknown verb %s", verb)
	}
	return r, nil
}

// sourceText is SOURCE as the operator typed it.
func sourceText(s v1alpha1.HotMountSource) string {
	if s.Claim != "" {
		return "pvc:" + s.Claim
	}
	return s.NodePath
}
