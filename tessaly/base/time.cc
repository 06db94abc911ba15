/*
 * Converts between instants in UTC and their RFC 3339 text, and supplies the system clock. Both
 * formatters split the instant with ToCivil and differ just in how they print the fraction.
 * ParseRFC3339 moves one position through the text from left to right, checks the ranges, and then
 * subtracts the zone offset to get UTC. Instants count microseconds, so finer digits are dropped.
 */
#include "tessaly/base/time.h"

#include <fmt/format.h>

#include "tessaly/base/quote.h"

namespace tessaly {
namespace {

using std::chrono::days;
using std::chrono::microseconds;
using std::chrono::seconds;

bool isLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be 1 to 12, as it indexes the table; the parser checks that first.
  return month == 2 && isLeap(year) ? 29 : kDays[month - 1];
}

// Reads exactly `count` ASCII digits at `pos`; false when there are fewer.
bool readDigits(std::string_view text, std::size_t& pos, std::size_t count, int& value) {
  // The position moves only when all digits were read, so a failure leaves it where it was.
  if (pos + count > text.size()) return false;
  value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  pos += count;
  return true;
}

bool expect(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

std::string formatDateTime(const CivilTime& civil) {
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", civil.year, civil.month, civil.day,
                     civil.hour, civil.minute, civil.second);
}

}  // namespace

CivilTime ToCivil(Instant instant) {
  // Rounds down and not towards zero, so times before 1970 work: one microsecond before the epoch
  // falls on 1969-12-31 with a positive time of day, 23:59:59.999999.
  auto day = std::chrono::floor<days>(instant);
  std::chrono::year_month_day date{day};
  auto of_day = instant - day;
  auto secs = std::chrono::duration_cast<seconds>(of_day);
  return CivilTime{
      .year = static_cast<int>(date.year()),
      .month = static_cast<int>(static_cast<unsigned>(date.month())),
      .day = static_cast<int>(static_cast<unsigned>(date.day())),
      .hour = static_cast<int>(secs.count() / 3600),
      .minute = static_cast<int>(secs.count() / 60 % 60),
      .second = static_cast<int>(secs.count() % 60),
      .microsecond = static_cast<int>((of_day - secs).count()),
  };
}

std::string FormatRFC3339(Instant instant) {
  CivilTime civil = ToCivil(instant);
  std::string out = formatDateTime(civil);
  if (civil.microsecond != 0) {
    // The leading zeros matter and the trailing ones do not: 5000 microseconds become 005000 and
    // then .005. The value is not zero here, so a digit remains.
    std::string fraction = fmt::format("{:06}", civil.microsecond);
    fraction.erase(fraction.find_last_not_of('0') + 1);
    out += '.';
    out += fraction;
  }
  out += 'Z';
  return out;
}

std::string FormatRFC3339Micro(Instant instant) {
  CivilTime civil = ToCivil(instant);
  return fmt::format("{}.{:06}Z", formatDateTime(civil), civil.microsecond);
}

Result<Instant> ParseRFC3339(std::string_view text) {
  auto refuse = [&] {
    return std::unexpected(
        Error::New(fmt::format("cannot parse {} as an RFC 3339 time", Quote(text))));
  };
  std::size_t pos = 0;
  int year, month, day, hour, minute, second;
  if (!readDigits(text, pos, 4, year) || !expect(text, pos, '-') ||
      !readDigits(text, pos, 2, month) || !expect(text, pos, '-') ||
      !readDigits(text, pos, 2, day) || !expect(text, pos, 'T') ||
      !readDigits(text, pos, 2, hour) || !expect(text, pos, ':') ||
      !readDigits(text, pos, 2, minute) || !expect(text, pos, ':') ||
      !readDigits(text, pos, 2, second)) {
    return refuse();
  }
  // The order counts: the month is known to be valid before daysInMonth uses it. A leap second
  // written as 60 is refused.
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 ||
      minute > 59 || second > 59) {
    return refuse();
  }

  // Fraction: up to nine digits count; further digits are read and ignored.
  std::int64_t nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    std::size_t first = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Stopping at nine digits also keeps the number from overflowing on a very long fraction.
      if (pos - first < 9) nanos = nanos * 10 + (text[pos] - '0');
      ++pos;
    }
    if (pos == first) return refuse();
    // Scales a short fraction to nanoseconds: .5 is read as 5 and multiplied by ten 8 times,
    // giving 500000000.
    for (std::size_t n = pos - first; n < 9; ++n) nanos *= 10;
  }

  int offset_seconds = 0;
  if (pos < text.size() && text[pos] == 'Z') {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    int sign = text[pos] == '-' ? -1 : 1;
    ++pos;
    int offset_hours, offset_minutes;
    if (!readDigits(text, pos, 2, offset_hours) || !expect(text, pos, ':') ||
        !readDigits(text, pos, 2, offset_minutes) || offset_hours > 23 || offset_minutes > 59) {
      return refuse();
    }
    // +05:30 gives 19800 seconds, and -05:30 the same below zero.
    offset_seconds = sign * (offset_hours * 3600 + offset_minutes * 60);
  } else {
    return refuse();
  }
  // Anything after the zone makes the whole text invalid.
  if (pos != text.size()) return refuse();

  std::chrono::sys_days date = std::chrono::year{year} / month / day;
  auto local = std::chrono::time_point_cast<microseconds>(date) + std::chrono::hours{hour} +
               std::chrono::minutes{minute} + seconds{second} + microseconds{nanos / 1000};
  // The offset says how far local time is ahead of UTC, so it is taken away: 12:00+02:00 becomes
  // 10:00 UTC.
  return local - seconds{offset_seconds};
}

const Clock& SystemClock() {
  class System final : public Clock {
   public:
    Instant Now() const override {
      return std::chrono::floor<microseconds>(std::chrono::system_clock::now());
    }
  };
  // Made on the first call and kept until the program ends, so callers may hold on to the
  // reference.
  static const System clock;
  return clock;
}

}  // namespace tessaly
