// The error kinds of the value layer. Every failure of a constructor, parser
// or accessor in this package wraps exactly one of them, so callers test with
// err.Is(value::ErrOverflow) however the error was wrapped on its way up.
#ifndef TESSALY_VALUE_ERRORS_H_
#define TESSALY_VALUE_ERRORS_H_

#include "tessaly/base/error.h"

namespace tessaly::value {

// Malformed text, NUL, invalid UTF-8, a bad date, a non-finite float, an
// unknown kind or rounding mode, the zero Value in JSON.
inline constexpr ErrorKind ErrInvalid{"value: invalid input"};
// 64-bit overflow, a year outside 1..9999.
inline constexpr ErrorKind ErrOverflow{"value: out of range"};
// Non-zero fraction digits beyond the scale.
inline constexpr ErrorKind ErrPrecision{"value: would lose precision"};
// A typed accessor used on another kind or on null; rescaling a non-decimal.
inline constexpr ErrorKind ErrKind{"value: wrong kind for operation"};
// A decimal scale outside 0..MaxScale.
inline constexpr ErrorKind ErrScale{"value: scale outside 0..MaxScale"};

}  // namespace tessaly::value

#endif  // TESSALY_VALUE_ERRORS_H_
