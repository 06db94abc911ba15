/*
 * Makes values from checked input, reads their content back, rescales decimals and compares
 * values. Each factory checks its arguments and then fills a Value whose content word is a union,
 * so the kind it sets decides which member later code may read. Non-empty text and bytes go into a
 * counted buffer that copies share. Dates and timestamps rest on one pair of calendar conversions:
 * a date stores its day number, while a timestamp stores microseconds and is converted only to
 * check its year. The accessors pass through want before they touch the content.
 */
#include "tessaly/value/value.h"

#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>

#include "tessaly/base/quote.h"
#include "tessaly/base/utf8.h"
#include "tessaly/value/units.h"

namespace tessaly::value {
namespace {

// Day number of 1970-01-01, the Unix epoch, counted from 0001-01-01 = 0.
constexpr std::int64_t civilShift = 719162;

constexpr std::int64_t microsPerDay = std::int64_t{86'400} * 1'000'000;

// Powers of ten 10^0..10^MaxScale.
constexpr std::array<std::uint64_t, MaxScale + 1> powersOfTen = {
    1, 10, 100, 1'000, 10'000, 100'000, 1'000'000, 10'000'000, 100'000'000, 1'000'000'000,
};

bool isLeapYear(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Any month without a case gets 31 days, numbers outside 1..12 included, so the caller must check
// the month first, as NewDate does.
int daysInMonth(std::int64_t year, int month) {
  switch (month) {
    case 2:
      return isLeapYear(year) ? 29 : 28;
    case 4:
    case 6:
    case 9:
    case 11:
      return 30;
    default:
      return 31;
  }
}

// Floor division, for the era arithmetic on days before year 0.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a / b - (a % b < 0 ? 1 : 0); }

// Day number of a proleptic Gregorian date, 0001-01-01 = 0. Years are counted
// from March, so that the leap day ends the year and each 400-year era has
// the same 146097 days.
std::int64_t dayNumber(std::int64_t year, int month, int day) {
  if (month <= 2) --year;
  const std::int64_t era = floorDiv(year, 400);
  const std::int64_t year_of_era = year - era * 400;
  const std::int64_t month_from_march = month > 2 ? month - 3 : month + 9;
  // Five months from March have 153 days (31+30+31+30+31), so the fraction gives the days before
  // the month: 0 for March, 31 for April, 61 for May. 2024-03-05 is day 4 of its year and gets day
  // number 738949.
  const std::int64_t day_of_year = (153 * month_from_march + 2) / 5 + day - 1;
  const std::int64_t day_of_era =
      year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // 0000-03-01 starts era 0; 0001-01-01 comes 306 days later.
  return era * 146097 + day_of_era - 306;
}

// The year has 64 bits because NewTimestamp asks for it before it knows that the year is in range.
struct LongDate {
  std::int64_t year;
  int month;
  int day;
};

// The inverse of dayNumber, for any day number.
LongDate civilFromDayNumber(std::int64_t number) {
  const std::int64_t from_march_zero = number + 306;
  const std::int64_t era = floorDiv(from_march_zero, 146097);
  const std::int64_t day_of_era = from_march_zero - era * 146097;
  // Takes out the leap days before dividing by 365. The last day of era year 3 is 1460, and (1460
  // - 1) / 365 gives 3, where 1460 / 365 would give 4.
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // Inverts the month formula of dayNumber: day 30 gives 152 / 153 = 0, March, and day 31 gives
  // 157 / 153 = 1, April.
  const std::int64_t month_from_march = (5 * day_of_year + 2) / 153;
  const int day = static_cast<int>(day_of_year - (153 * month_from_march + 2) / 5 + 1);
  const int month =
      static_cast<int>(month_from_march < 10 ? month_from_march + 3 : month_from_march - 9);
  const std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

}  // namespace

// The count starts at 1 for the Shared being made, so that its own release frees the block when no
// copy was taken.
Value::Shared::Shared(std::string_view bytes)
    : block_(new (::operator new(sizeof(Block) + bytes.size())) Block{1}) {
  std::memcpy(reinterpret_cast<char*>(block_) + sizeof(Block), bytes.data(), bytes.size());
}

void Value::Shared::free(Block* block) {
  // The block was placed in raw storage larger than a Block, so it is destroyed and its storage
  // released in two steps; a plain delete would not match.
  block->~Block();
  ::operator delete(block);
}

Result<Value> NewText(std::string_view text) {
  if (!utf8::Valid(text)) {
    return std::unexpected(Errorf("{}: text is not valid UTF-8", ErrInvalid));
  }
  if (text.find('\0') != std::string_view::npos) {
    return std::unexpected(Errorf("{}: text contains NUL", ErrInvalid));
  }
  // Trimming by bytes cannot cut a character, since in UTF-8 the byte 0x20 is never part of a
  // longer sequence.
  const std::size_t end = text.find_last_not_of(' ');
  text = end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
  Value v(Text, 0);
  v.size_ = text.size();
  if (!text.empty()) v.data_ = Value::Shared(text);
  return v;
}

Result<Value> NewDecimal(std::int64_t units, int scale) {
  // Checked as an int, before the narrowing below: a scale of 256 would become 0 in eight bits.
  if (scale < 0 || scale > MaxScale) return std::unexpected(Errorf("{}: {}", ErrScale, scale));
  Value v(Decimal, units);
  v.scale_ = static_cast<std::uint8_t>(scale);
  return v;
}

Value NewInteger(std::int64_t number) { return Value(Integer, number); }

Result<Value> NewDate(int year, int month, int day) {
  if (year < 1 || year > 9999) return std::unexpected(Errorf("{}: year {}", ErrOverflow, year));
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) {
    return std::unexpected(Errorf("{}: date {:04}-{:02}-{:02}", ErrInvalid, year, month, day));
  }
  return Value(Date, dayNumber(year, month, day));
}

Result<Value> NewTimestamp(Instant instant) {
  const std::int64_t micros = instant.time_since_epoch().count();
  // Floor division puts instants before 1970 on the right day: -1 microsecond is day -1,
  // 1969-12-31. With truncation the microsecond before 0001-01-01 would count as year 1 and be
  // accepted.
  const std::int64_t year = civilFromDayNumber(floorDiv(micros, microsPerDay) + civilShift).year;
  if (year < 1 || year > 9999) {
    return std::unexpected(Errorf("{}: timestamp year {}", ErrOverflow, year));
  }
  return Value(Timestamp, micros);
}

Result<Value> NewFloat(double number) {
  if (!std::isfinite(number)) {
    return std::unexpected(Errorf("{}: float {}", ErrInvalid, FormatFloat(number)));
  }
  Value v(Float, 0);
  v.float_ = number;
  return v;
}

Value NewBool(bool flag) { return Value(Bool, flag ? 1 : 0); }

Value NewBytes(std::span<const std::uint8_t> bytes) {
  Value v(Bytes, 0);
  v.size_ = bytes.size();
  if (!bytes.empty()) {
    v.data_ = Value::Shared(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  return v;
}

Value Null(Kind kind) {
  if (!kind.Valid()) return Value();
  Value v(kind, 0);
  v.null_ = true;
  return v;
}

Status Value::want(value::Kind kind) const {
  // The kind is compared before the null flag, so a null of another kind is reported by its kind.
  if (kind_ != kind) {
    return std::unexpected(Errorf("{}: have {}, want {}", ErrKind, kind_.String(), kind.String()));
  }
  if (null_) return std::unexpected(Errorf("{}: null {}", ErrKind, kind.String()));
  return {};
}

Result<std::string> Value::Text() const {
  TY_TRY(want(value::Text));
  return std::string(content());
}

Result<ScaledUnits> Value::DecimalUnits() const {
  TY_TRY(want(value::Decimal));
  return ScaledUnits{units_, scale_};
}

Result<std::int64_t> Value::Integer() const {
  TY_TRY(want(value::Integer));
  return units_;
}

Result<CivilDate> Value::DateParts() const {
  TY_TRY(want(value::Date));
  // Dates are made only for years 1..9999, so the parts fit an int.
  const LongDate date = civilFromDayNumber(units_);
  return CivilDate{static_cast<int>(date.year), date.month, date.day};
}

Result<Instant> Value::Time() const {
  TY_TRY(want(value::Timestamp));
  return Instant(std::chrono::microseconds(units_));
}

Result<bool> Value::Bool() const {
  TY_TRY(want(value::Bool));
  return units_ == 1;
}

Result<std::vector<std::uint8_t>> Value::Bytes() const {
  TY_TRY(want(value::Bytes));
  const std::string_view bytes = content();
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

Result<double> Value::Float() const {
  TY_TRY(want(value::Float));
  return float_;
}

Result<Value> Value::Rescale(int scale, Rounding rounding) const {
  // Only the kind is checked here, because want would also refuse null decimals, which may be
  // rescaled.
  if (kind_ != value::Decimal) {
    return std::unexpected(Errorf("{}: rescale {}", ErrKind, kind_.String()));
  }
  if (scale < 0 || scale > MaxScale) return std::unexpected(Errorf("{}: {}", ErrScale, scale));
  if (rounding != Rounding::HalfAwayFromZero) {
    return std::unexpected(Errorf("{}: rounding mode {}", ErrInvalid, static_cast<int>(rounding)));
  }
  Value out = *this;
  out.scale_ = static_cast<std::uint8_t>(scale);
  if (null_ || scale == scale_) return out;

  const bool negative = units_ < 0;
  const std::uint64_t old_magnitude = internal::magnitudeOf(units_);
  if (scale > scale_) {
    const std::uint64_t factor = powersOfTen[scale - scale_];
    // Dividing the limit avoids a product that could wrap. From scale 0 to 1, -922337203685477580
    // still fits and -922337203685477581 is refused.
    if (old_magnitude > internal::maxMagnitude(negative) / factor) {
      return std::unexpected(Errorf("{}: rescale {} to scale {}", ErrOverflow, String(), scale));
    }
    out.units_ = internal::withSign(old_magnitude * factor, negative);
    return out;
  }
  // Half away from zero: a remainder of at least half the divisor rounds the
  // magnitude up. The quotient is at most 2^63 / 10, so the step cannot
  // overflow.
  const std::uint64_t divisor = powersOfTen[scale_ - scale];
  std::uint64_t new_magnitude = old_magnitude / divisor;
  const std::uint64_t remainder = old_magnitude % divisor;
  // 1005 from scale 3 to 2 gives 100 remainder 5, and 5 >= 10 - 5 makes it 101. For 1004, 4 >= 6
  // is false and 100 stays.
  if (remainder >= divisor - remainder) ++new_magnitude;
  out.units_ = internal::withSign(new_magnitude, negative);
  return out;
}

bool Value::Equal(const Value& other) const {
  if (kind_ != other.kind_ || null_ != other.null_) return false;
  // Returns before the content, so null decimals are equal even when their scales differ.
  if (null_) return true;
  if (kind_ == value::Text || kind_ == value::Bytes) return content() == other.content();
  if (kind_ == value::Decimal) return units_ == other.units_ && scale_ == other.scale_;
  if (kind_ == value::Float) return float_ == other.float_;
  return units_ == other.units_;
}

}  // namespace tessaly::value
