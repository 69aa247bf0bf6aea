// SPDX-License-Identifier: Apache-2.0

// kubectl-vornet is the kubectl plugin: kubectl vornet mount, umount, list
// and version. See the README's Kubernetes section.
package main

import (
	"os"

	"vornet.dev/vornet/internal/plugin"
)

func main() {
	os.Exit(plugin.Main(os.Args[1:], os.Stdout, os.Stderr))
}
