// SPDX-License-Identifier: Apache-2.0

// vornet-node is vornet's node component, one static binary with two verbs:
//
//	vornet-node controller [flags]   the DaemonSet's process: reconciles
//	                                 the HotMounts of its node's pods
//	vornet-node hold                 a holder pod's process: waits, deaf
//	                                 to every signal, until it is killed
package main

import (
	"fmt"
	"os"
	"os/signal"
	"time"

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
// kills it. The namespace user may exec into the holder, which is in their
// namespace, and signal it; a holder that ended on a signal would have the
// kubelet unmount its claim under a live mount. So it ignores every signal:
// as its container's first process, it then receives none from inside the
// container, not even SIGKILL, and from outside only SIGKILL, which is how
// the kubelet ends it once the node component deletes the pod (after its
// grace period). Should it end anyway, its restart policy (Always) starts
// it again in the same pod, whose volume stays.
func hold() {
	signal.Ignore()
	for {
		time.Sleep(time.Hour)
	}
}
