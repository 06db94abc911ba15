/*
 * Reads stored number text into GMP rationals and writes them back. Read checks the characters
 * itself, builds a fraction and passes it to the constructor that reduces it, which the arithmetic
 * operators also go through. Text and equality therefore work on lowest terms.
 */
#include "quillstone/orders/exact.h"

#include "tessaly/base/check.h"

namespace quillstone::orders {
namespace {

static_assert(sizeof(long) == sizeof(std::int64_t), "GMP's signed long must hold 64 bits");

constexpr std::size_t maxExactText = 2048;

bool allDigits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The digits as a number; `digits` holds ASCII digits only, so GMP's own
// leniency (blanks, base prefixes) never comes into play.
mpz_class readDigits(std::string_view digits) {
  if (digits.empty()) return 0;
  return mpz_class(std::string(digits), 10);
}

}  // namespace

Exact::Exact(std::int64_t whole) : q_(static_cast<long>(whole)) {}

// GMP compares rationals correctly only in reduced form: 50/100 becomes 1/2 here.
Exact::Exact(mpq_class rational) : q_(std::move(rational)) { q_.canonicalize(); }

std::optional<Exact> Exact::Read(std::string_view text) {
  if (text.empty() || text.size() > maxExactText) return std::nullopt;
  const bool negative = text.front() == '-';
  if (text.front() == '-' || text.front() == '+') text.remove_prefix(1);

  mpq_class q;
  if (const std::size_t slash = text.find('/'); slash != std::string_view::npos) {
    const std::string_view numerator = text.substr(0, slash);
    const std::string_view denominator = text.substr(slash + 1);
    if (!allDigits(numerator) || !allDigits(denominator)) return std::nullopt;
    mpz_class d = readDigits(denominator);
    // This also catches "5/000". It must precede the fraction, since reducing one with a zero
    // denominator is a division by zero.
    if (d == 0) return std::nullopt;
    q = mpq_class(readDigits(numerator), d);
  } else {
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    // One side of the point may be empty and reads as 0, but "." alone, or a bare sign, is
    // refused.
    if (whole.empty() && fraction.empty()) return std::nullopt;
    if ((!whole.empty() && !allDigits(whole)) || (!fraction.empty() && !allDigits(fraction))) {
      return std::nullopt;
    }
    // "12.5" has one fraction digit, so the scale is 10 and the value (12 * 10 + 5) / 10, reduced
    // to 25/2.
    mpz_class scale;
    mpz_ui_pow_ui(scale.get_mpz_t(), 10, fraction.size());
    q = mpq_class(readDigits(whole) * scale + readDigits(fraction), scale);
  }
  if (negative) q = -q;
  return Exact(std::move(q));
}

std::string Exact::Text() const { return q_.get_str(10); }

Exact operator/(const Exact& a, const Exact& b) {
  if (b.IsZero()) tessaly::Fatal("orders: division by zero");
  return Exact(mpq_class(a.q_ / b.q_));
}

}  // namespace quillstone::orders
