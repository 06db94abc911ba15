// The bridge between expression values and the typed values of
// tessaly/value, for callers that feed typed inputs to an expression and
// store what it computes (calculated fields, report columns).
//
// Failures are recognisable as the typed values' error kinds: ErrKind for a
// kind that has no counterpart, ErrScale, ErrPrecision and ErrOverflow for
// a number that does not fit; the typed constructors' own errors pass
// through unchanged.
#ifndef TESSALY_EXPRESSION_TYPED_H_
#define TESSALY_EXPRESSION_TYPED_H_

#include "tessaly/base/error.h"
#include "tessaly/expression/value.h"
#include "tessaly/value/value.h"

namespace tessaly::expression {

// The expression value of a typed text, decimal (exactly units / 10^scale),
// integer, date (its YYYY-MM-DD text) or bool; a typed null of those kinds
// gives null. Any other kind, null or not, fails with
// "value: wrong kind for operation: expression input %s" (the kind).
Result<Value> FromTyped(const value::Value& typed);

// The typed value of `kind` at `scale` (0 to MaxScale for a decimal, 0 for
// the others) that `v` stands for. Null gives the typed null of the kind,
// so a null checks the kind and scale alone. A number is never rounded: one
// with more fraction digits than the scale fails with ErrPrecision, and one
// whose units do not fit 64 bits with ErrOverflow. A value of another kind
// than `kind` fails with "value: wrong kind for operation: expression %s to
// %s" (the two kinds).
Result<value::Value> ToTyped(const Value& v, value::Kind kind, int scale);

}  // namespace tessaly::expression

#endif  // TESSALY_EXPRESSION_TYPED_H_
