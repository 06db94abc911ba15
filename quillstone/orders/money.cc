/*
 * Converts amounts and times between text, 64-bit counts and exact numbers. Reading goes through
 * the decimal reader, while sums and rounding run in GMP integers without a size limit and are
 * checked against the 64-bit range once, when the result is handed back. MoneySum rests on
 * MoneyNet and Format on Rounded, so they share those checks. No call leaves state for another.
 */
#include "quillstone/orders/money.h"

#include <fmt/format.h>

#include <vector>

#include "tessaly/base/unicode.h"
#include "tessaly/decimal/decimal.h"

namespace quillstone::orders {
namespace {

using tessaly::Error;

// The widest two-place text a document field holds (999999.99, -99999.99).
constexpr std::size_t documentFieldWidth = 9;
// 359999, the largest total whose hours still take two digits.
constexpr std::int64_t maxLineSeconds = 99 * 3600 + 59 * 60 + 59;

bool blank(std::string_view text) { return tessaly::unicode::TrimSpace(text).empty(); }

mpz_class powerOfTen(unsigned long exponent) {
  mpz_class power;
  mpz_ui_pow_ui(power.get_mpz_t(), 10, exponent);
  return power;
}

// The time part: one to three ASCII digits.
std::optional<std::int64_t> timePart(std::string_view part) {
  // Three digits cap a part at 999, so neither this loop nor the 3600-fold hours in Seconds can
  // overflow.
  if (part.empty() || part.size() > 3) return std::nullopt;
  std::int64_t value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

std::string AmountLimitError::Error() const {
  return fmt::format(
      "Calculated {} {} is outside the supported range -99999.99 to 999999.99. Reduce the "
      "quantity or price before continuing.",
      Label, Amount);
}

Result<std::int64_t> Money(std::string_view text) {
  if (blank(text)) return 0;
  return tessaly::decimal::Parse(text, 2);
}

Result<std::int64_t> MoneySum(std::span<const std::int64_t> amounts) {
  return MoneyNet(amounts, {});
}

Result<std::int64_t> MoneyNet(std::span<const std::int64_t> added,
                              std::span<const std::int64_t> taken) {
  mpz_class sum;
  for (std::int64_t amount : added) sum += static_cast<long>(amount);
  for (std::int64_t amount : taken) sum -= static_cast<long>(amount);
  // Without this test get_si would silently drop the high bits of a sum that does not fit.
  if (!sum.fits_slong_p()) return std::unexpected(Error(ErrMoneyRange));
  return sum.get_si();
}

Result<Exact> Fixed(std::string_view text, int scale) {
  if (blank(text)) return Exact();
  TY_ASSIGN_OR_RETURN(const std::int64_t units, tessaly::decimal::Parse(text, scale));
  // mpq_class does not reduce a numerator and denominator pair itself, so 2.50 at scale 2 is
  // handed to Exact as 250/100.
  return Exact(mpq_class(mpz_class(static_cast<long>(units)), powerOfTen(scale)));
}

Result<std::int64_t> Rounded(const Exact& value, int scale) {
  const mpq_class scaled = value.rational() * powerOfTen(scale);
  mpz_class quotient, remainder;
  mpz_tdiv_qr(quotient.get_mpz_t(), remainder.get_mpz_t(), scaled.get_num_mpz_t(),
              scaled.get_den_mpz_t());
  // The division truncates toward zero and the remainder takes the sign of the numerator, hence
  // abs here and sgn for the direction. At scale 2, -0.125 is -25/2: quotient -12, remainder -1,
  // and 2 >= 2 moves it to -13.
  if (2 * abs(remainder) >= scaled.get_den()) quotient += sgn(scaled.get_num());
  if (!quotient.fits_slong_p()) return std::unexpected(Error(ErrCalculationRange));
  return quotient.get_si();
}

Result<std::string> Format(const Exact& value, int scale) {
  TY_ASSIGN_OR_RETURN(const std::int64_t units, Rounded(value, scale));
  return tessaly::decimal::Format(units, scale);
}

Result<std::int64_t> Seconds(std::string_view text) {
  const std::string_view trimmed = tessaly::unicode::TrimSpace(text);
  if (trimmed.empty()) return 0;
  std::vector<std::int64_t> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t colon = trimmed.find(':', start);
    // For the last part the count runs past the end and substr clamps it; a trailing colon yields
    // an empty part, which is refused.
    const std::optional<std::int64_t> part = timePart(trimmed.substr(start, colon - start));
    if (!part || parts.size() == 3) return std::unexpected(Error(ErrTimeText));
    parts.push_back(*part);
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (parts.size() < 2) return std::unexpected(Error(ErrTimeText));
  return parts[0] * 3600 + parts[1] * 60 + (parts.size() == 3 ? parts[2] : 0);
}

Result<std::string> Duration(const Exact& seconds) {
  mpz_class whole;
  // Truncation comes before the sign test, so -1/2 becomes 0 and passes while -1 is refused.
  mpz_tdiv_q(whole.get_mpz_t(), seconds.rational().get_num_mpz_t(),
             seconds.rational().get_den_mpz_t());
  if (!whole.fits_slong_p()) return std::unexpected(Error(ErrDurationRange));
  const std::int64_t total = whole.get_si();
  if (total < 0 || total > maxLineSeconds) return std::unexpected(Error(ErrServiceDuration));
  return fmt::format("{:02d}:{:02d}:{:02d}", total / 3600, total % 3600 / 60, total % 60);
}

std::string OrderTime(std::int64_t seconds) {
  return fmt::format("{:3d}:{:02d}", seconds / 3600, seconds % 3600 / 60);
}

Status CheckDocumentAmount(std::string_view label, std::string_view amount) {
  if (amount.empty()) return {};
  TY_ASSIGN_OR_RETURN(const std::int64_t cents, tessaly::decimal::Parse(amount, 2));
  // The width is measured on the reformatted cents: 1000000 becomes 1000000.00, ten characters. A
  // minus sign takes one of the nine places.
  std::string text = tessaly::decimal::Format(cents, 2);
  if (text.size() > documentFieldWidth) {
    return std::unexpected(
        tessaly::MakeError(AmountLimitError{std::string(label), std::move(text)}));
  }
  return {};
}

}  // namespace quillstone::orders
