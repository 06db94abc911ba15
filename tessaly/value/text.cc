// Canonical text of values and the parsers that read it back.
#include <algorithm>
#include <charconv>
#include <limits>

#include "tessaly/base/hash.h"
#include "tessaly/base/quote.h"
#include "tessaly/value/units.h"
#include "tessaly/value/value.h"

namespace tessaly::value {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool allDigits(std::string_view text) {
  for (char c : text) {
    if (!isDigit(c)) return false;
  }
  return true;
}

// The decimal text of units at a scale: the digits of the magnitude, padded
// to at least scale+1 digits with the point before the last scale digits.
// Written backwards into a buffer, so that every decimal of a large report
// costs one string and no formatting machinery.
std::string formatDecimal(std::int64_t units, int scale) {
  // 20 digits of the largest magnitude, or scale+1 <= 10, a point and a sign.
  char buffer[24];
  char* const end = buffer + sizeof buffer;
  char* at = end;
  std::uint64_t magnitude = internal::magnitudeOf(units);
  int written = 0;
  do {
    *--at = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
    if (++written == scale) *--at = '.';
  } while (magnitude != 0 || written <= scale);
  if (units < 0) *--at = '-';
  return std::string(at, end);
}

// Writes the last `width` digits of `number`, zeros in front, just before
// `end`.
void padded(char* end, int number, int width) {
  for (int i = 0; i < width; ++i, number /= 10) *--end = static_cast<char>('0' + number % 10);
}

// Reads decimal digits as an unsigned magnitude; false when it exceeds
// `limit`.
bool readMagnitude(std::string_view digits, std::uint64_t limit, std::uint64_t& out) {
  std::uint64_t magnitude = 0;
  for (char c : digits) {
    const std::uint64_t digit = c - '0';
    if (magnitude > (limit - digit) / 10) return false;
    magnitude = magnitude * 10 + digit;
  }
  out = magnitude;
  return true;
}

Result<Value> parseInteger(std::string_view text) {
  std::string_view digits = text;
  const bool negative = !digits.empty() && digits.front() == '-';
  if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
  if (digits.empty() || !allDigits(digits)) {
    return std::unexpected(Errorf("{}: integer {}", ErrInvalid, Quote(text)));
  }
  std::uint64_t magnitude;
  if (!readMagnitude(digits, internal::maxMagnitude(negative), magnitude)) {
    return std::unexpected(Errorf("{}: integer {}", ErrOverflow, Quote(text)));
  }
  return NewInteger(internal::withSign(magnitude, negative));
}

// Parse of a decimal: the scale is the number of characters written after
// the first point.
Result<Value> parseDecimalText(std::string_view text) {
  const std::size_t point = text.find('.');
  const std::size_t scale = point == std::string_view::npos ? 0 : text.size() - point - 1;
  if (scale > MaxScale) return std::unexpected(Errorf("{}: {}", ErrScale, scale));
  return ParseDecimal(text, static_cast<int>(scale));
}

Result<Value> parseTimestamp(std::string_view text) {
  Result<Instant> instant = ParseRFC3339(text);
  if (!instant) return std::unexpected(Errorf("{}: timestamp {}", ErrInvalid, Quote(text)));
  return NewTimestamp(*instant);
}

Result<Value> parseBool(std::string_view text) {
  if (text == "true") return NewBool(true);
  if (text == "false") return NewBool(false);
  return std::unexpected(Errorf("{}: bool {}", ErrInvalid, Quote(text)));
}

Result<Value> parseBytes(std::string_view text) {
  Result<std::vector<std::uint8_t>> bytes = Base64Decode(text);
  if (!bytes) return std::unexpected(Errorf("{}: bytes", ErrInvalid));
  return NewBytes(*bytes);
}

// The decimal exponent of the first significant digit of a non-zero number
// text that from_chars read (1.5e3 gives 3, -0.02 gives -2), saturating far
// beyond the range of a double: enough to tell an underflow from an overflow.
std::int64_t leadingExponent(std::string_view text) {
  const std::size_t e = text.find_first_of("eE");
  std::string_view mantissa = text.substr(0, e);
  if (mantissa.starts_with('-')) mantissa.remove_prefix(1);
  const std::int64_t point =
      static_cast<std::int64_t>(std::min(mantissa.find('.'), mantissa.size()));
  const std::int64_t first = static_cast<std::int64_t>(mantissa.find_first_not_of("0."));
  std::int64_t leading = first < point ? point - first - 1 : point - first;
  if (e != std::string_view::npos) {
    std::string_view digits = text.substr(e + 1);
    const bool negative = digits.starts_with('-');
    if (digits.starts_with('-') || digits.starts_with('+')) digits.remove_prefix(1);
    std::int64_t exponent = 0;
    if (std::from_chars(digits.data(), digits.data() + digits.size(), exponent).ec != std::errc()) {
      exponent = std::numeric_limits<std::int32_t>::max();
    }
    leading += negative ? -exponent : exponent;
  }
  return leading;
}

Result<Value> parseFloat(std::string_view text) {
  // from_chars takes no "+" sign; a second sign after it stays refused.
  std::string_view number = text;
  if (number.starts_with('+') && !number.substr(1).starts_with('-')) number.remove_prefix(1);
  double parsed = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), parsed);
  if (ec == std::errc::result_out_of_range && end == number.data() + number.size() &&
      leadingExponent(number) < 0) {
    // Nearer to zero than to the smallest double, so it reads as zero.
    parsed = number.starts_with('-') ? -0.0 : 0.0;
  } else if (ec != std::errc() || end != number.data() + number.size()) {
    return std::unexpected(Errorf("{}: float {}", ErrInvalid, Quote(text)));
  }
  return NewFloat(parsed);
}

}  // namespace

std::string Value::String() const {
  if (null_) return "";
  switch (kind_.number()) {
    case value::Text.number():
      return std::string(content());
    case value::Decimal.number():
      return formatDecimal(units_, scale_);
    case value::Integer.number(): {
      char buffer[24];
      const auto written = std::to_chars(buffer, buffer + sizeof buffer, units_);
      return std::string(buffer, written.ptr);
    }
    case value::Date.number(): {
      // YYYY-MM-DD: the year is 1..9999, so four digits always hold it.
      const CivilDate date = *DateParts();
      char text[10];
      padded(text + 10, date.day, 2);
      text[7] = '-';
      padded(text + 7, date.month, 2);
      text[4] = '-';
      padded(text + 4, date.year, 4);
      return std::string(text, sizeof text);
    }
    case value::Timestamp.number():
      return FormatRFC3339Micro(*Time());
    case value::Bool.number():
      return units_ == 1 ? "true" : "false";
    case value::Bytes.number():
      return Base64Encode(*Bytes());
    case value::Float.number():
      return FormatFloat(float_);
    default:
      return "";
  }
}

Result<Value> ParseDecimal(std::string_view text, int scale) {
  if (scale < 0 || scale > MaxScale) return std::unexpected(Errorf("{}: {}", ErrScale, scale));
  std::string_view rest = text;
  const bool negative = rest.starts_with('-');
  if (rest.starts_with('-') || rest.starts_with('+')) rest.remove_prefix(1);

  const std::size_t point = rest.find('.');
  const std::string_view whole = rest.substr(0, point);
  std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : rest.substr(point + 1);
  if (whole.empty() || (point != std::string_view::npos && fraction.empty()) || !allDigits(whole) ||
      !allDigits(fraction)) {
    return std::unexpected(Errorf("{}: decimal {}", ErrInvalid, Quote(text)));
  }

  if (fraction.size() > static_cast<std::size_t>(scale)) {
    if (fraction.find_first_not_of('0', scale) != std::string_view::npos) {
      return std::unexpected(
          Errorf("{}: {} has more than {} decimal places", ErrPrecision, Quote(text), scale));
    }
    fraction = fraction.substr(0, scale);
  }

  std::string digits(whole);
  digits.append(fraction);
  digits.append(scale - fraction.size(), '0');
  std::uint64_t magnitude;
  if (!readMagnitude(digits, internal::maxMagnitude(negative), magnitude)) {
    return std::unexpected(Errorf("{}: decimal {}", ErrOverflow, Quote(text)));
  }
  return NewDecimal(internal::withSign(magnitude, negative), scale);
}

Result<Value> ParseDate(std::string_view text) {
  const bool shaped = text.size() == 10 && text[4] == '-' && text[7] == '-' &&
                      allDigits(text.substr(0, 4)) && allDigits(text.substr(5, 2)) &&
                      allDigits(text.substr(8, 2));
  if (!shaped) return std::unexpected(Errorf("{}: date {}", ErrInvalid, Quote(text)));
  auto number = [&](std::size_t at, std::size_t width) {
    int n = 0;
    std::from_chars(text.data() + at, text.data() + at + width, n);
    return n;
  };
  return NewDate(number(0, 4), number(5, 2), number(8, 2));
}

Result<Value> Parse(Kind kind, std::string_view text) {
  switch (kind.number()) {
    case Text.number():
      return NewText(text);
    case Decimal.number():
      return parseDecimalText(text);
    case Integer.number():
      return parseInteger(text);
    case Date.number():
      return ParseDate(text);
    case Timestamp.number():
      return parseTimestamp(text);
    case Bool.number():
      return parseBool(text);
    case Bytes.number():
      return parseBytes(text);
    case Float.number():
      return parseFloat(text);
    default:
      return std::unexpected(Errorf("{}: kind {}", ErrInvalid, kind.number()));
  }
}

}  // namespace tessaly::value
