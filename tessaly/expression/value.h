// Value is what an expression computes with: a text, an exact rational
// number, a date, a logical value or null.
//
// Numbers are exact: sums, products and quotients never lose a digit, and a
// number is rounded only where a function, a display or a conversion asks
// for it (FormatNumber). A Value is immutable once made and cheap to copy;
// a number's rational is shared between copies and never changed, so values
// may be passed between threads freely.
//
// This is not the typed value of tessaly/value; typed.h converts between the
// two.
#ifndef TESSALY_EXPRESSION_VALUE_H_
#define TESSALY_EXPRESSION_VALUE_H_

#include <gmpxx.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "tessaly/base/error.h"

namespace tessaly::expression {

enum class Kind : std::uint8_t { kNull, kText, kNumber, kDate, kBool };

// "null", "text", "number", "date" or "bool": the name errors use.
std::string_view KindName(Kind kind);

// Numbers are exact, but the numerator and the denominator of a number that
// a literal or an operation makes may hold at most this many bits (at most
// 100,000 decimal digits), so that no formula can exhaust memory.
inline constexpr long kMaxNumberBits = 332'192;

class Value {
 public:
  // null.
  Value() = default;

  expression::Kind Kind() const { return kind_; }
  // The content of a text or a date; empty for the other kinds.
  const std::string& Text() const { return text_; }
  // The rational of a number; null for the other kinds.
  const mpq_class* Number() const { return number_.get(); }
  // The content of a bool; false for the other kinds.
  bool Boolean() const { return boolean_; }

  // The number as a rational the caller owns: null gives 0; a text, date or
  // bool fails with "expected a number, got %s" (the kind).
  Result<mpq_class> Rat() const;

  // null gives false, a bool its content; any other kind fails with
  // "expected a logical condition, got %s" (the kind).
  Result<bool> Truth() const;

  // The display text, never an error: "Yes" or "No" for a bool; a number at
  // up to 8 decimals without trailing zeros (2.5, 300, 0.33333333); the
  // content of a text or date; the empty text for null.
  std::string String() const;

  // True for null, false, the number zero, and a text or date that is empty
  // after removing leading and trailing white space.
  bool Empty() const;

 private:
  friend Value Text(std::string text);
  friend Value Date(std::string text);
  friend Value Boolean(bool flag);
  friend Value Rational(mpq_class number);
  friend Value canonicalRational(mpq_class number);

  expression::Kind kind_ = expression::Kind::kNull;
  bool boolean_ = false;
  std::string text_;
  std::shared_ptr<const mpq_class> number_;
};

// A text, unchanged (spaces, case and all).
Value Text(std::string text);

// A date. The text is not checked here (every producer writes YYYY-MM-DD;
// the calendar functions check it); the empty text gives null.
Value Date(std::string text);

Value Boolean(bool flag);

// A number holding its own copy of `number` in lowest terms; the
// denominator must not be zero.
Value Rational(mpq_class number);

// The number n/1.
Value Integer(std::int64_t n);

// The number units / 10^scale, as a stored decimal holds it; `scale` is
// not negative.
Value Decimal(std::int64_t units, int scale);

// The number a text denotes, exactly. Accepted are a fraction, an optionally
// signed integer "/" an unsigned integer that is not zero, each in decimal or
// with a prefix 0b, 0o, 0x or a plain leading 0 (base 8 in this form only:
// 010/1 is eight); and a decimal number, an optional sign and a mantissa of
// digits with at most one "." (5., .5, 12.50), optionally an exponent "e"
// and a signed decimal integer. The mantissa may instead carry a prefix 0b,
// 0o or 0x (a plain leading 0 stays decimal: 017 is seventeen), and the
// exponent may be a power of two written with "p"; a base-16 mantissa takes
// only "p". A single "_" may stand between digits or after a prefix.
// Effective powers of ten beyond 1,000,000 in magnitude and of two beyond
// 10,000,000 are refused, as is a number beyond kMaxNumberBits. Fails with
// "invalid exact number %q" (the text).
Result<Value> Numeric(std::string_view text);

// Three-way ordering (-1, 0, 1). When either value is a number both are
// compared as numbers (null counts as 0, other kinds fail as Rat does);
// else when either is a bool both are compared as truth values, true being
// greater (null counts as false, other kinds fail as Truth does); else the
// texts are compared byte by byte, so dates order chronologically and null
// equals the empty text.
Result<int> Compare(const Value& a, const Value& b);

// `number` in fixed point with `scale` decimals (none when the scale is 0 or
// negative), rounded half away from zero, without a sign when it rounds to
// zero and without thousands separators: 2.345 at 2 is 2.35, -0.004 at 2 is
// 0.00, 2/3 at 0 is 1.
std::string FormatNumber(const mpq_class& number, int scale);

// 0 when `left` begins with `right` (an empty `right` included), else the
// byte-wise comparison of the two (-1 or 1): a range bound compared this way
// matches every text that begins with it.
int PrefixCompare(std::string_view left, std::string_view right);

}  // namespace tessaly::expression

#endif  // TESSALY_EXPRESSION_VALUE_H_
