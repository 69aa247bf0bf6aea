// SPDX-License-Identifier: Apache-2.0

// vornet-node is vornet's node component, one static binary with two verbs:
//
//	vornet-node controller [flags]   the DaemonSet's process: reconciles
//	                                 the HotMounts of its node's pods
//	vornet-node hold                 a holder pod's process: waits until
//	                                 SIGTERM, then exits 0
package main

import (
	"fmt"
	"os"
	"os/signal"
	"syscall"

	"vornet.dev/vornet/internal/controller"
)

const usage = `usage: vornet-node controller [flags]   (the DaemonSet's process; -h for its flags)
       vornet-node hold                  (a holder pod's process)
`

func main() {
	if len(os.Args) < 2 {
		fmt.Fprint(os.Stderr, usage)
		os.Exit(1)
	}
	switch os.Args[1] {
	case "hold":
		hold()
	case "controller":
		os.Exit(controller.Main(os.Args[2:]))
	case "-h", "--help", "help":
		fmt.Print(usage)
	default:
		fmt.Fprint(os.Stderr, usage)
		os.Exit(1)
	}
}

// hold keeps a holder pod's container, and so its claim, until the kubelet
// stops it. SIGTERM ends it with status 0, which its restart policy
// (OnFailure) leaves ended, and at once rather than after the grace period
// a PID 1 without handlers costs.
func hold() {
	sig := make(chan os.Signal, 1)
	signal.Notify(sig, syscall.SIGTERM, syscall.SIGINT)
	<-sig
	os.Exit(0)
}
