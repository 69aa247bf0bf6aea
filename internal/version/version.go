// SPDX-License-Identifier: Apache-2.0

// Package version is the release's version, kept equal to the file VERSION
// at the top of the tree (a test checks).
package version

// Version is the release's version; a release build sets it from VERSION
// with -ldflags -X.
var Version = "0.1.0"
