// Decimal amounts as bare 64-bit units at a scale of 0..8 digits: money in
// cents at scale 2, rates and quantities at their own scales. This toolbox
// turns such amounts into text and back and multiplies two of them with
// exactly one rounding. It reads what users type and what legacy data files
// hold, so it is more lenient than value::ParseDecimal: blanks around the
// number are trimmed and "5." and ".5" are accepted.
//
// Errors are plain texts without an error kind; a quoted text in them is the
// caller's text exactly as given. Every function is pure and safe to call
// from any thread.
#ifndef TESSALY_DECIMAL_DECIMAL_H_
#define TESSALY_DECIMAL_DECIMAL_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "tessaly/base/error.h"

namespace tessaly::decimal {

// The units of `text` at `scale`: an optional sign, digits and at most one
// point, with digits on at least one side of it. Fraction digits beyond the
// scale must be zeros. Refusals: "unsupported decimal scale %d", "blank
// numeric value", "invalid decimal %q", "%q exceeds %d decimal places",
// "decimal out of range %q".
Result<std::int64_t> Parse(std::string_view text, int scale);

// The text of units at `scale`, the same as the canonical text of a decimal
// value: 5 at scale 2 is 0.05, -5 is -0.05, 0 is 0.00. A scale outside 0..8
// is a programming error and stops the program.
std::string Format(std::int64_t units, int scale);

// a × b, with a at a_scale and b at b_scale, as units at out_scale. The
// product is exact and rounded once, half away from zero; only the result
// has to fit 64 bits ("decimal multiplication overflow"). Every scale must be
// 0..8 ("unsupported decimal scale %d", for the first that is not).
Result<std::int64_t> MultiplyRounded(std::int64_t a, int a_scale, std::int64_t b, int b_scale,
                                     int out_scale);

}  // namespace tessaly::decimal

#endif  // TESSALY_DECIMAL_DECIMAL_H_
