// SPDX-License-Identifier: Apache-2.0

// Package controller is vornet's node component: on each node it
// reconciles the HotMounts of that node's pods.
package controller

import (
	"fmt"
	"os"
)

// Main runs the controller with its command line and returns the exit
// status.
func Main(args []string) int {
	fmt.Fprintln(os.Stderr, "vornet-node controller: not built yet")
	return 1
}
