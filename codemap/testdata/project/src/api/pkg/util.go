// Package pkg formats	values for the demo.
package pkg

import "fmt"

func Format(v int) string {
	return fmt.Sprint(v)
}
