// Exact numbers for order arithmetic: a rational of arbitrary precision that
// every rate, quantity, percentage and time per unit is carried in, so that
// a figure is rounded only once, where it is stored or shown. No binary
// floating point is involved anywhere.
//
// An Exact is a value; copies are independent and may be used on any thread.
#ifndef QUILLSTONE_ORDERS_EXACT_H_
#define QUILLSTONE_ORDERS_EXACT_H_

#include <gmpxx.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillstone::orders {

class Exact {
 public:
  Exact() = default;          // zero
  Exact(std::int64_t whole);  // NOLINT(google-explicit-constructor)
  explicit Exact(mpq_class rational);

  // Reads the text of a stored exact number: a signed integer ("25",
  // "-3"), a fraction with a slash and a non-zero denominator ("100/3"), or
  // a plain decimal ("12.5", ".5", "-2."). At most 2048 characters; blanks,
  // base prefixes and exponents are refused. Nothing when it does not read.
  static std::optional<Exact> Read(std::string_view text);

  // The exact number's own text: an integer, or a reduced fraction n/d.
  std::string Text() const;

  int Sign() const { return sgn(q_); }
  bool IsZero() const { return Sign() == 0; }
  const mpq_class& rational() const { return q_; }

  friend Exact operator+(const Exact& a, const Exact& b) { return Exact(mpq_class(a.q_ + b.q_)); }
  friend Exact operator-(const Exact& a, const Exact& b) { return Exact(mpq_class(a.q_ - b.q_)); }
  friend Exact operator*(const Exact& a, const Exact& b) { return Exact(mpq_class(a.q_ * b.q_)); }
  // The divisor must not be zero.
  friend Exact operator/(const Exact& a, const Exact& b);
  friend bool operator==(const Exact& a, const Exact& b) { return a.q_ == b.q_; }

 private:
  mpq_class q_;
};

}  // namespace quillstone::orders

#endif  // QUILLSTONE_ORDERS_EXACT_H_
