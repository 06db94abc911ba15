/*
 * Carries values between value::Value and the expression's own Value. Both directions first refuse
 * the kinds that bridged leaves out, and null crosses either way. Numbers leaving through ToTyped
 * pass unitsOf, which fails rather than rounds.
 */
#include "tessaly/expression/typed.h"

#include <gmpxx.h>

#include <string>

#include "tessaly/value/errors.h"

namespace tessaly::expression {

namespace {

mpz_class powerOfTen(int exponent) {
  mpz_class power;
  // The exponent must not be negative, as the cast would make it huge; ToTyped checks the scale
  // first.
  mpz_ui_pow_ui(power.get_mpz_t(), 10, static_cast<unsigned long>(exponent));
  return power;
}

bool bridged(value::Kind kind) {
  return kind == value::Text || kind == value::Decimal || kind == value::Integer ||
         kind == value::Date || kind == value::Bool;
}

// The units of `number` at `scale`, exactly.
Result<int64_t> unitsOf(const mpq_class& number, int scale) {
  const mpq_class scaled = number * powerOfTen(scale);
  // 12.34 at scale 2 becomes 1234 and passes; 12.345 becomes 2469/2 and is refused.
  if (scaled.get_den() != 1) return std::unexpected(Error(value::ErrPrecision));
  // Tested first because get_si would silently keep only the low bits.
  if (!scaled.get_num().fits_slong_p()) return std::unexpected(Error(value::ErrOverflow));
  return scaled.get_num().get_si();
}

}  // namespace

Result<Value> FromTyped(const value::Value& typed) {
  const value::Kind kind = typed.Kind();
  if (!bridged(kind)) {
    return std::unexpected(Errorf("{}: expression input {}", value::ErrKind, kind.String()));
  }
  if (typed.IsNull()) return Value();
  if (kind == value::Text) return Text(typed.String());
  if (kind == value::Decimal) {
    TY_ASSIGN_OR_RETURN(const value::ScaledUnits d, typed.DecimalUnits());
    return Decimal(d.units, d.scale);
  }
  if (kind == value::Integer) {
    TY_ASSIGN_OR_RETURN(const int64_t n, typed.Integer());
    return Integer(n);
  }
  if (kind == value::Date) return Date(typed.String());
  TY_ASSIGN_OR_RETURN(const bool flag, typed.Bool());
  return Boolean(flag);
}

Result<value::Value> ToTyped(const Value& v, value::Kind kind, int scale) {
  if (!bridged(kind)) {
    return std::unexpected(Errorf("{}: expression output {}", value::ErrKind, kind.String()));
  }
  // Only Decimal takes a scale; the other kinds accept just 0, so 2.5 to Integer fails in unitsOf.
  const int max_scale = kind == value::Decimal ? value::MaxScale : 0;
  if (scale < 0 || scale > max_scale) return std::unexpected(Error(value::ErrScale));
  // The result is a null of the requested kind.
  if (v.Kind() == Kind::kNull) return value::Null(kind);

  if (kind == value::Text && v.Kind() == Kind::kText) return value::NewText(v.Text());
  if ((kind == value::Decimal || kind == value::Integer) && v.Kind() == Kind::kNumber) {
    TY_ASSIGN_OR_RETURN(const int64_t units, unitsOf(*v.Number(), scale));
    if (kind == value::Integer) return value::NewInteger(units);
    return value::NewDecimal(units, scale);
  }
  if (kind == value::Date && v.Kind() == Kind::kDate) return value::Parse(value::Date, v.Text());
  if (kind == value::Bool && v.Kind() == Kind::kBool) return value::NewBool(v.Boolean());
  // Kinds are not converted into one another: a number asked for as Text ends here.
  return std::unexpected(
      Errorf("{}: expression {} to {}", value::ErrKind, KindName(v.Kind()), kind.String()));
}

}  // namespace tessaly::expression
