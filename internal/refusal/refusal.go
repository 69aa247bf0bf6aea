// SPDX-License-Identifier: Apache-2.0

// Package refusal is the one error type whose text goes to a HotMount's
// status: a condition reason and one line for the operator.
package refusal

import (
	"errors"
	"fmt"
	"strings"
)

// Error is a refusal: Reason is one of the Mounted condition's reasons,
// Message the line kubectl vornet prints after "vornet: ".
type Error struct {
	Reason  string
	Message string
}

func (e *Error) Error() string { return e.Message }

// New returns a refusal whose message is made by fmt.Sprintf and kept to
// one line.
func New(reason, format string, args ...any) *Error {
	return &Error{Reason: reason, Message: OneLine(fmt.Sprintf(format, args...))}
}

// As returns the refusal in err's chain, or nil.
func As(err error) *Error {
	var r *Error
	if errors.As(err, &r) {
		return r
	}
	return nil
}

// OneLine makes text one line that nothing can steer: control characters
// (a newline above all) become \xNN, so that what a container or a user
// wrote cannot add lines to a status, an Event, or what the plugin prints.
func OneLine(text string) string {
	var b strings.Builder
	for _, r := range text {
		if r < 0x20 || r == 0x7f {
			fmt.Fprintf(&b, `\x%02x`, r)
			continue
		}
		b.WriteRune(r)
	}
	return b.String()
}
