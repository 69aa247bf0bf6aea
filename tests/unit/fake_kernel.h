// SPDX-License-Identifier: Apache-2.0
// A stand-in for the kernel layer: a small tree of paths held in fixed
// arrays, and a log of every call made, one line a call.
#pragma once

#include <stddef.h>

#include "namespace/join.h"

namespace fake {

enum class node { dir, file, fifo };

// Empties the tree (the root stays) and the log.
void reset();

// Returns 0 after adding path as the given kind, -1 when the tree is full.
int add(const char *path, node kind);

// Empties the log, keeping the tree and the open descriptors.
void forget();

// Returns the calls made since reset or forget, each as "name path\n".
const char *log();

// Makes text the mount table our proc shows until the next reset; the
// text stays the caller's.
void set_mount_table(const char *text, size_t len);

// Returns what was written to standard error since reset.
const char *output();

// Returns a target as joining one leaves it, whose root is the tree's and
// whose mount table is our own: what opening the root takes.
mntns::target_ns target();

} // namespace fake
