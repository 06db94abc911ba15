// Helpers shared by the files of the expression package; not for callers.
#ifndef TESSALY_EXPRESSION_INTERNAL_H_
#define TESSALY_EXPRESSION_INTERNAL_H_

#include <gmpxx.h>

#include <expected>
#include <string>
#include <string_view>

#include "tessaly/base/error.h"
#include "tessaly/expression/value.h"

namespace tessaly::expression {

// The plain error with a fixed text, ready to return.
inline std::unexpected<Error> fail(std::string_view message) {
  return std::unexpected(Error::New(std::string(message)));
}

// True when the numerator or the denominator of `number` is wider than
// kMaxNumberBits. Cheap: GMP knows the exact bit length.
inline bool tooLarge(const mpq_class& number) {
  return mpz_sizeinbase(number.get_num_mpz_t(), 2) > static_cast<size_t>(kMaxNumberBits) ||
         mpz_sizeinbase(number.get_den_mpz_t(), 2) > static_cast<size_t>(kMaxNumberBits);
}

// Rational for a number already in lowest terms, as every GMP operation
// leaves its result: no second reduction.
Value canonicalRational(mpq_class number);

// The number as Rat reads it, without a copy: null reads as zero, and other
// kinds fail as Rat does.
Result<const mpq_class*> numberOf(const Value& v);

// `number` times 10^scale (scale 0 or more), rounded to an integer half
// away from zero: the digits that FormatNumber writes, with their sign.
mpz_class roundedUnits(const mpq_class& number, int scale);

}  // namespace tessaly::expression

#endif  // TESSALY_EXPRESSION_INTERNAL_H_
