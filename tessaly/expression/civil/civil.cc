/*
 * Converts between date texts and day numbers, so that date arithmetic becomes integer arithmetic.
 * Serial checks a text and turns it into a day number; Difference subtracts two of these, and Add
 * shifts one and formats it back. The calendar formulas count from 1970-01-01, and a fixed offset
 * links that count to the public day numbers.
 */
#include "tessaly/expression/civil/civil.h"

#include <fmt/format.h>

#include "tessaly/base/quote.h"

namespace tessaly::expression::civil {

namespace {

constexpr int64_t unixEpochSerial = 2440588;
constexpr int64_t kFirstSerial = 1721060;  // 0000-01-01
// Must stay below kFirstSerial: the empty text has day number 0, and 0 plus the largest offset has
// to fall short of the first real date for Add to return empty text again.
constexpr int64_t kMaxOffset = 1'000'000;

struct Date {
  int64_t year;
  int month;
  int day;
};

bool isLeap(int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// The month must already be within 1 to 12, as it indexes the table.
int daysInMonth(int64_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeap(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to a date, and back; the algorithms work in eras of
// 400 years starting on March 1st, so that the leap day ends a year.
int64_t daysFromCivil(Date date) {
  // January and February count towards the year before: 2024-02-29 has y = 2023 and is the last
  // day of that March-based year.
  const int64_t y = date.month <= 2 ? date.year - 1 : date.year;
  // Division truncates towards zero, so negative years are shifted first: y = -1 gives -400 / 400
  // = -1, not era 0.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t year_of_era = y - era * 400;
  const int64_t month_from_march = date.month > 2 ? date.month - 3 : date.month + 9;
  // The fraction gives the days before a month counted from March: for April, (153 * 1 + 2) / 5 =
  // 31.
  const int64_t day_of_year = (153 * month_from_march + 2) / 5 + date.day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

Date civilFromDays(int64_t days) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t day_of_era = days - era * 146097;
  // Removes leap days before dividing. On the last day of an era, (146096 - 100 + 4 - 1) / 365 is
  // 399; without the final term it would be 400.
  const int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const int64_t month_from_march = (5 * day_of_year + 2) / 153;
  const int day = static_cast<int>(day_of_year - (153 * month_from_march + 2) / 5 + 1);
  const int month =
      static_cast<int>(month_from_march < 10 ? month_from_march + 3 : month_from_march - 9);
  const int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

// Reads `count` ASCII digits at `pos`; -1 when any of them is not a digit.
int64_t readDigits(std::string_view text, size_t pos, size_t count) {
  int64_t n = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    n = n * 10 + (text[i] - '0');
  }
  return n;
}

}  // namespace

Result<int64_t> Serial(std::string_view text) {
  if (text.empty()) return 0;
  auto invalid = [&] {
    return std::unexpected(Error::New(fmt::format("invalid calendar date {}", Quote(text))));
  };
  // The length test comes first, since the fixed positions read here and in readDigits rely on ten
  // characters.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return invalid();
  const int64_t year = readDigits(text, 0, 4);
  const int64_t month = readDigits(text, 5, 2);
  const int64_t day = readDigits(text, 8, 2);
  // A failed read gives -1, which these bounds reject too. The month is tested before daysInMonth
  // uses it.
  if (year < 0 || month < 1 || month > 12 || day < 1 ||
      day > daysInMonth(year, static_cast<int>(month))) {
    return invalid();
  }
  return daysFromCivil({year, static_cast<int>(month), static_cast<int>(day)}) + unixEpochSerial;
}

Result<int64_t> Difference(std::string_view first, std::string_view second) {
  TY_ASSIGN_OR_RETURN(const int64_t a, Serial(first));
  TY_ASSIGN_OR_RETURN(const int64_t b, Serial(second));
  return a - b;
}

Result<std::string> Add(std::string_view text, int64_t days) {
  // The text is read before the offset is checked, so a bad date is reported ahead of a bad
  // offset.
  TY_ASSIGN_OR_RETURN(const int64_t serial, Serial(text));
  if (days < -kMaxOffset || days > kMaxOffset) {
    return std::unexpected(Error::New("calendar day offset outside supported range"));
  }
  const int64_t result = serial + days;
  if (result < kFirstSerial) return std::string();
  const Date date = civilFromDays(result - unixEpochSerial);
  if (date.year > 9999) {
    return std::unexpected(Error::New("calendar date outside four-digit year range"));
  }
  return fmt::format("{:04}-{:02}-{:02}", date.year, date.month, date.day);
}

}  // namespace tessaly::expression::civil
