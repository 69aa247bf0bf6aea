// SPDX-License-Identifier: Apache-2.0

// Package names derives the names and labels of vornet's objects. Every name
// is a function of what it stands for, so that an answer lost on the way
// (a create that timed out) can never leave a second object behind.
package names

import (
	"crypto/sha256"
	"encoding/hex"
	"path"
	"strings"
)

const (
	// FinalizerUnmount keeps a HotMount until its mount is gone.
	FinalizerUnmount = "vornet.dev/unmount"
	// LabelHolder is on every holder pod and its disruption budget, and
	// names the holder: the budget selects by it, and nobody but the
	// controller may set it (an admission policy checks).
	LabelHolder = "vornet.dev/holder"
	// LabelNode names the node whose controller made the holder, so each
	// controller watches its own holders only.
	LabelNode = "vornet.dev/node"
	// LabelAppName is the usual app name label; holders carry HolderApp.
	LabelAppName = "app.kubernetes.io/name"
	// HolderApp is the app name of holder pods.
	HolderApp = "vornet-holder"
	// LabelPartOf marks everything vornet makes.
	LabelPartOf = "app.kubernetes.io/part-of"
	// PartOf is the value of LabelPartOf.
	PartOf = "vornet"
	// DefaultContainerAnnotation is kubectl's own: it may name a pod's
	// default container, matched exactly against the pod's containers.
	DefaultContainerAnnotation = "kubectl.kubernetes.io/default-container"
	// FieldManager is the field manager of every write.
	FieldManager = "vornet"
)

// digest is the first n hexadecimal digits of SHA-256 over the parts, each
// ended by a NUL so that no two lists of parts run together alike.
func digest(n int, parts ...string) string {
	h := sha256.New()
	for _, p := range parts {
		h.Write([]byte(p))
		h.Write([]byte{0})
	}
	return hex.EncodeToString(h.Sum(nil))[:n]
}

// HotMount returns the name kubectl vornet gives the HotMount of one pod,
// container and TARGET: the pod's name cut to 40 characters, and 16
// hexadecimal digits of a hash of all three. TARGET counts as written,
// cleaned only of what the text itself says ("//", "/./", a trailing
// slash, ".." taken lexically); what links in the container make of it
// is the controller's business.
func HotMount(pod, container, target string) string {
	prefix := pod
	if len(prefix) > 40 {
		prefix = prefix[:40]
	}
	prefix = strings.TrimRight(prefix, "-.")
	return prefix + "-" + digest(16, pod, container, path.Clean(target))
}

// Holder returns the name of the holder pod of the HotMount with this UID:
// a new HotMount, even of the same name, gets a holder of its own.
func Holder(hotMountUID string) string {
	return "vornet-holder-" + digest(20, hotMountUID)
}
