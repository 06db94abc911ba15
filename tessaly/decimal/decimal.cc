/*
 * Turns decimal text into 64-bit units and back, and multiplies two such amounts. Reading and
 * multiplying work on GMP integers, which grow as needed, and narrow to 64 bits in one last step,
 * toUnits, so a large intermediate value is no error as long as the result fits. Both check their
 * scales through scaleFactor first and return an error, while Format stops the program on a bad
 * scale.
 */
#include "tessaly/decimal/decimal.h"

#include <gmpxx.h>

#include <optional>

#include "tessaly/base/check.h"
#include "tessaly/base/quote.h"
#include "tessaly/base/unicode.h"
#include "tessaly/value/value.h"

namespace tessaly::decimal {
namespace {

constexpr int maxScale = 8;

// toUnits relies on this: fits_slong_p tests the range of long, which must be the range of the
// units.
static_assert(sizeof(long) == sizeof(std::int64_t), "GMP's signed long must hold 64 bits");

bool validScale(int scale) { return scale >= 0 && scale <= maxScale; }

// 10^exponent, exactly.
mpz_class powerOfTen(unsigned long exponent) {
  mpz_class power;
  mpz_ui_pow_ui(power.get_mpz_t(), 10, exponent);
  return power;
}

// 10^scale for a scale of this toolbox.
Result<mpz_class> scaleFactor(int scale) {
  if (!validScale(scale)) {
    return std::unexpected(Errorf("unsupported decimal scale {}", scale));
  }
  return powerOfTen(scale);
}

// The number written in ASCII decimal digits; 0 for none.
mpz_class readDigits(std::string_view digits) {
  // Needed for "5." and ".5", where one side is empty: the mpz_class constructor throws on an
  // empty string.
  if (digits.empty()) return 0;
  return mpz_class(std::string(digits), 10);
}

// Also true for an empty text, so Parse tests for missing digits itself.
bool allDigits(std::string_view text) {
  return text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The number as 64-bit units, when it fits.
std::optional<std::int64_t> toUnits(const mpz_class& number) {
  if (!number.fits_slong_p()) return std::nullopt;
  return number.get_si();
}

}  // namespace

Result<std::int64_t> Parse(std::string_view text, int scale) {
  TY_ASSIGN_OR_RETURN(const mpz_class factor, scaleFactor(scale));
  std::string_view rest = unicode::TrimSpace(text);
  if (rest.empty()) return std::unexpected(Error::New("blank numeric value"));
  const bool negative = rest.starts_with('-');
  if (rest.starts_with('-') || rest.starts_with('+')) rest.remove_prefix(1);

  const std::size_t point = rest.find('.');
  const std::string_view whole = rest.substr(0, point);
  std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : rest.substr(point + 1);
  if (fraction.find('.') != std::string_view::npos || (whole.empty() && fraction.empty()) ||
      !allDigits(whole) || !allDigits(fraction)) {
    return std::unexpected(Errorf("invalid decimal {}", Quote(text)));
  }
  if (fraction.size() > static_cast<std::size_t>(scale)) {
    if (fraction.find_first_not_of('0', scale) != std::string_view::npos) {
      return std::unexpected(Errorf("{} exceeds {} decimal places", Quote(text), scale));
    }
    // Only zeros are cut here. The cut also keeps the exponent scale - fraction.size() below from
    // falling under zero.
    fraction = fraction.substr(0, scale);
  }

  // "12.5" at scale 2 is 12 × 100 + 5 × 10^(2-1) = 1250.
  mpz_class amount =
      readDigits(whole) * factor + readDigits(fraction) * powerOfTen(scale - fraction.size());
  // Negated before the range check, because the smallest 64-bit number has a magnitude one above
  // the largest.
  if (negative) amount = -amount;
  const std::optional<std::int64_t> units = toUnits(amount);
  if (!units) return std::unexpected(Errorf("decimal out of range {}", Quote(text)));
  return *units;
}

std::string Format(std::int64_t units, int scale) {
  if (!validScale(scale)) Fatal("invalid decimal scale");
  return value::NewDecimal(units, scale)->String();
}

Result<std::int64_t> MultiplyRounded(std::int64_t a, int a_scale, std::int64_t b, int b_scale,
                                     int out_scale) {
  for (int scale : {a_scale, b_scale, out_scale}) TY_TRY(scaleFactor(scale));
  mpz_class product = mpz_class(a) * b;
  const int scale = a_scale + b_scale;
  if (scale > out_scale) {
    const mpz_class divisor = powerOfTen(scale - out_scale);
    mpz_class quotient, remainder;
    // The division truncates and the remainder keeps the product's sign: -125 by 10 gives -12 and
    // -5, and 2 × 5 >= 10 makes it -13. The step takes its sign from the product because the
    // quotient may be 0.
    mpz_tdiv_qr(quotient.get_mpz_t(), remainder.get_mpz_t(), product.get_mpz_t(),
                divisor.get_mpz_t());
    // Half away from zero: a remainder of at least half the divisor moves the
    // truncated quotient one step away from zero.
    if (2 * abs(remainder) >= divisor) quotient += sgn(product);
    product = quotient;
  } else if (scale < out_scale) {
    product *= powerOfTen(out_scale - scale);
  }
  const std::optional<std::int64_t> units = toUnits(product);
  if (!units) return std::unexpected(Error::New("decimal multiplication overflow"));
  return *units;
}

}  // namespace tessaly::decimal
