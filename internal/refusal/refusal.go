// SPDX-License-Identifier: Apache-2.0

// Package refusal is the one error type whose text goes to a HotMount's
// status: a condition reason and one line for the operator.
package refusal

import (
	"errors"
	"fmt"
	"strings"
	"unicode"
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
// (a newline above all) become \xNN, and the C1 controls, which terminals
// act on as they do on an escape (U+009B starts a sequence as ESC [
// does), become \uNNNN, so that what a container or a user wrote cannot
// add lines to a status, an Event, or what the plugin prints, nor move or
// erase what a terminal shows. Bytes that are not UTF-8 become U+FFFD.
func OneLine(text string) string {
	var b strings.Builder
	for _, r := range text {
		switch {
		case r < 0x20 || r == 0x7f:
			fmt.Fprintf(&b, `\x%02x`, r)
		case unicode.IsControl(r):
			fmt.Fprintf(&b, `\u%04x`, r)
		default:
			b.WriteRune(r)
		}
	}
	return b.String()
}
