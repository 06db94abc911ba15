#include "tessaly/expression/value.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

#include "tessaly/base/quote.h"
#include "tessaly/base/unicode.h"
#include "tessaly/expression/internal.h"

namespace tessaly::expression {

namespace {

constexpr int64_t kMaxPowerOfTen = 1'000'000;
constexpr int64_t kMaxPowerOfTwo = 10'000'000;
// Exponents are read with saturation at this magnitude: far beyond both
// limits, yet safe from overflow when the fraction digits are subtracted.
constexpr int64_t kExponentCeiling = 1'000'000'000'000'000;

Error invalidNumber(std::string_view text) {
  return Error::New(fmt::format("invalid exact number {}", Quote(text)));
}

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

bool isDigit(char c, int base) { return digitValue(c) < base; }

// The digits of one number in its base, without separators.
struct Digits {
  std::string digits;
  int64_t fraction = 0;  // how many of them follow the point
};

// Reads digits of `base` from `pos` until a character that is not a digit,
// a separator or (when `point` allows one) the first ".". A "_" must follow
// a digit, or the prefix when `after_prefix`, and precede a digit; false
// when one does not.
bool scanDigits(std::string_view text, size_t& pos, int base, bool after_prefix, bool point,
                Digits& out) {
  bool seen_point = false;
  bool after_digit = after_prefix;
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (c == '_') {
      if (!after_digit || pos + 1 >= text.size() || !isDigit(text[pos + 1], base)) return false;
      after_digit = false;
    } else if (c == '.' && point && !seen_point) {
      seen_point = true;
      after_digit = false;
    } else if (isDigit(c, base)) {
      out.digits += c;
      if (seen_point) ++out.fraction;
      after_digit = true;
    } else {
      break;
    }
  }
  return true;
}

// Reads a base prefix 0b, 0o or 0x (either case) at `pos`; 0 when there is
// none.
int readPrefix(std::string_view text, size_t& pos) {
  if (pos + 1 >= text.size() || text[pos] != '0') return 0;
  int base = 0;
  switch (text[pos + 1]) {
    case 'b':
    case 'B':
      base = 2;
      break;
    case 'o':
    case 'O':
      base = 8;
      break;
    case 'x':
    case 'X':
      base = 16;
      break;
    default:
      return 0;
  }
  pos += 2;
  return base;
}

// Bits of the number that `digits` denote in `base`, at most one too many.
double digitBits(const std::string& digits, int base) {
  const size_t first = digits.find_first_not_of('0');
  return first == std::string::npos ? 0 : (digits.size() - first) * std::log2(base);
}

// Digits that would take far more than the size bound before any reduction
// are refused unread, so that a long text costs no long conversion.
bool tooManyDigits(const std::string& digits, int base) {
  return digitBits(digits, base) > 4.0 * kMaxNumberBits;
}

mpz_class digitsValue(const std::string& digits, int base) {
  mpz_class n;
  if (!digits.empty()) mpz_set_str(n.get_mpz_t(), digits.c_str(), base);
  return n;
}

// One integer of the fraction form: decimal, or with a prefix, where a
// plain leading 0 means base 8.
bool readInteger(std::string_view text, bool sign, mpz_class& out) {
  size_t pos = 0;
  bool negative = false;
  if (sign && !text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    pos = 1;
  }
  int base = readPrefix(text, pos);
  const bool after_prefix = base != 0;
  if (base == 0) base = pos + 1 < text.size() && text[pos] == '0' ? 8 : 10;
  Digits d;
  if (!scanDigits(text, pos, base, after_prefix, false, d) || pos != text.size() ||
      d.digits.empty() || tooManyDigits(d.digits, base)) {
    return false;
  }
  out = digitsValue(d.digits, base);
  if (negative) out = -out;
  return true;
}

Result<Value> readNumber(std::string_view text, mpq_class number) {
  number.canonicalize();
  if (tooLarge(number)) return std::unexpected(invalidNumber(text));
  return canonicalRational(std::move(number));
}

Result<Value> readFraction(std::string_view text, size_t slash) {
  mpz_class num, den;
  if (!readInteger(text.substr(0, slash), true, num) ||
      !readInteger(text.substr(slash + 1), false, den) || den == 0) {
    return std::unexpected(invalidNumber(text));
  }
  return readNumber(text, mpq_class(num, den));
}

// Reads the exponent's signed decimal digits from `pos` to the end.
bool readExponent(std::string_view text, size_t pos, int64_t& out) {
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }
  Digits d;
  if (!scanDigits(text, pos, 10, false, false, d) || pos != text.size() || d.digits.empty()) {
    return false;
  }
  int64_t n = 0;
  for (char c : d.digits) n = std::min(n * 10 + (c - '0'), kExponentCeiling);
  out = negative ? -n : n;
  return true;
}

Result<Value> readDecimal(std::string_view text) {
  size_t pos = 0;
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    pos = 1;
  }
  int base = readPrefix(text, pos);
  const bool after_prefix = base != 0;
  if (base == 0) base = 10;
  Digits mantissa;
  if (!scanDigits(text, pos, base, after_prefix, true, mantissa) || mantissa.digits.empty()) {
    return std::unexpected(invalidNumber(text));
  }

  // The point divides by base^fraction, the exponent multiplies by 10^e or
  // 2^p; both are gathered as powers of 5 and 2 (10^e = 5^e * 2^e).
  const int64_t point_bits = base == 16 ? 4 : base == 8 ? 3 : 1;
  int64_t exp5 = base == 10 ? -mantissa.fraction : 0;
  int64_t exp2 = -mantissa.fraction * point_bits;
  if (pos < text.size()) {
    const char e = text[pos];
    int64_t exponent = 0;
    const bool ten = (e == 'e' || e == 'E') && base != 16;
    if ((!ten && e != 'p' && e != 'P') || !readExponent(text, pos + 1, exponent)) {
      return std::unexpected(invalidNumber(text));
    }
    if (ten) exp5 += exponent;
    exp2 += exponent;
  }
  if (std::abs(exp5) > kMaxPowerOfTen || std::abs(exp2) > kMaxPowerOfTwo) {
    return std::unexpected(invalidNumber(text));
  }

  if (tooManyDigits(mantissa.digits, base)) return std::unexpected(invalidNumber(text));

  mpz_class num = digitsValue(mantissa.digits, base);
  mpz_class den = 1;
  mpz_class five_power;
  mpz_ui_pow_ui(five_power.get_mpz_t(), 5, static_cast<unsigned long>(std::abs(exp5)));
  if (exp5 > 0) num *= five_power;
  if (exp5 < 0) den = five_power;
  if (exp2 > 0) num <<= static_cast<mp_bitcnt_t>(exp2);
  if (exp2 < 0) den <<= static_cast<mp_bitcnt_t>(-exp2);
  if (negative) num = -num;
  return readNumber(text, mpq_class(num, den));
}

Error notNumber(Kind kind) {
  return Error::New(fmt::format("expected a number, got {}", KindName(kind)));
}

Error notLogical(Kind kind) {
  return Error::New(fmt::format("expected a logical condition, got {}", KindName(kind)));
}

}  // namespace

std::string_view KindName(Kind kind) {
  switch (kind) {
    case Kind::kText:
      return "text";
    case Kind::kNumber:
      return "number";
    case Kind::kDate:
      return "date";
    case Kind::kBool:
      return "bool";
    case Kind::kNull:
      break;
  }
  return "null";
}

Value Text(std::string text) {
  Value v;
  v.kind_ = Kind::kText;
  v.text_ = std::move(text);
  return v;
}

Value Date(std::string text) {
  Value v;
  if (text.empty()) return v;
  v.kind_ = Kind::kDate;
  v.text_ = std::move(text);
  return v;
}

Value Boolean(bool flag) {
  Value v;
  v.kind_ = Kind::kBool;
  v.boolean_ = flag;
  return v;
}

Value Rational(mpq_class number) {
  number.canonicalize();
  return canonicalRational(std::move(number));
}

Value canonicalRational(mpq_class number) {
  Value v;
  v.kind_ = Kind::kNumber;
  v.number_ = std::make_shared<const mpq_class>(std::move(number));
  return v;
}

Value Integer(std::int64_t n) {
  // n/1 is in lowest terms already.
  mpq_class number;
  mpz_set_si(number.get_num_mpz_t(), n);
  return canonicalRational(std::move(number));
}

Value Decimal(std::int64_t units, int scale) {
  // Up to 10^19 the power and the common factor are found in machine
  // words: a report converts a decimal of every row it reads.
  constexpr int kWordScale = 19;
  if (scale >= 0 && scale <= kWordScale) {
    std::uint64_t power = 1;
    for (int i = 0; i < scale; ++i) power *= 10;
    // The magnitude as unsigned, so that the most negative count has one.
    const std::uint64_t magnitude = units < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(units)
                                              : static_cast<std::uint64_t>(units);
    const std::uint64_t common = std::gcd(magnitude, power);
    static_assert(sizeof(unsigned long) == sizeof(std::uint64_t));
    mpq_class number;
    mpz_set_ui(number.get_num_mpz_t(), magnitude / common);
    if (units < 0) mpz_neg(number.get_num_mpz_t(), number.get_num_mpz_t());
    mpz_set_ui(number.get_den_mpz_t(), power / common);
    return canonicalRational(std::move(number));
  }
  mpz_class power;
  mpz_ui_pow_ui(power.get_mpz_t(), 10, static_cast<unsigned long>(scale));
  mpz_class numerator;
  mpz_set_si(numerator.get_mpz_t(), units);
  return Rational(mpq_class(numerator, power));
}

Result<Value> Numeric(std::string_view text) {
  const size_t slash = text.find('/');
  if (slash != std::string_view::npos) return readFraction(text, slash);
  return readDecimal(text);
}

Result<const mpq_class*> numberOf(const Value& v) {
  static const mpq_class kZero;
  switch (v.Kind()) {
    case Kind::kNull:
      return &kZero;
    case Kind::kNumber:
      return v.Number();
    default:
      return std::unexpected(notNumber(v.Kind()));
  }
}

Result<mpq_class> Value::Rat() const {
  TY_ASSIGN_OR_RETURN(const mpq_class* number, numberOf(*this));
  return *number;
}

Result<bool> Value::Truth() const {
  switch (kind_) {
    case Kind::kNull:
      return false;
    case Kind::kBool:
      return boolean_;
    default:
      return std::unexpected(notLogical(kind_));
  }
}

std::string Value::String() const {
  switch (kind_) {
    case Kind::kBool:
      return boolean_ ? "Yes" : "No";
    case Kind::kNumber: {
      std::string text = FormatNumber(*number_, 8);
      text.erase(text.find_last_not_of('0') + 1);
      if (text.back() == '.') text.pop_back();
      return text;
    }
    default:
      return text_;
  }
}

bool Value::Empty() const {
  switch (kind_) {
    case Kind::kNull:
      return true;
    case Kind::kBool:
      return !boolean_;
    case Kind::kNumber:
      return sgn(*number_) == 0;
    default:
      return unicode::TrimSpace(text_).empty();
  }
}

Result<int> Compare(const Value& a, const Value& b) {
  if (a.Kind() == Kind::kNumber || b.Kind() == Kind::kNumber) {
    TY_ASSIGN_OR_RETURN(const mpq_class* x, numberOf(a));
    TY_ASSIGN_OR_RETURN(const mpq_class* y, numberOf(b));
    const int c = cmp(*x, *y);
    return (c > 0) - (c < 0);
  }
  if (a.Kind() == Kind::kBool || b.Kind() == Kind::kBool) {
    TY_ASSIGN_OR_RETURN(const bool x, a.Truth());
    TY_ASSIGN_OR_RETURN(const bool y, b.Truth());
    return static_cast<int>(x) - static_cast<int>(y);
  }
  const int c = a.Text().compare(b.Text());
  return (c > 0) - (c < 0);
}

mpz_class roundedUnits(const mpq_class& number, int scale) {
  mpz_class magnitude = abs(number.get_num());
  if (scale > 0) {
    mpz_class factor;
    mpz_ui_pow_ui(factor.get_mpz_t(), 10, static_cast<unsigned long>(scale));
    magnitude *= factor;
  }
  mpz_class quotient, remainder;
  mpz_tdiv_qr(quotient.get_mpz_t(), remainder.get_mpz_t(), magnitude.get_mpz_t(),
              number.get_den_mpz_t());
  if (2 * remainder >= number.get_den()) ++quotient;
  return sgn(number) < 0 ? mpz_class(-quotient) : quotient;
}

std::string FormatNumber(const mpq_class& number, int scale) {
  if (scale < 0) scale = 0;
  const mpz_class units = roundedUnits(number, scale);
  std::string text = mpz_class(abs(units)).get_str();
  const size_t decimals = static_cast<size_t>(scale);
  if (decimals > 0) {
    if (text.size() <= decimals) text.insert(0, decimals + 1 - text.size(), '0');
    text.insert(text.size() - decimals, ".");
  }
  if (sgn(units) < 0) text.insert(0, "-");
  return text;
}

int PrefixCompare(std::string_view left, std::string_view right) {
  if (left.starts_with(right)) return 0;
  return left < right ? -1 : 1;
}

}  // namespace tessaly::expression
