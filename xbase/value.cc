/*
 * Turns dates between calendar parts, day numbers and the eight-character text of a field.
 * DateFromText only splits the digits and leaves it to DateFromCivil to reject impossible dates,
 * while DateToText goes the other way through CivilFromDate. Input that is no date from year 1 to
 * 9999 ends as the empty date, day 0, and not as an error.
 */
#include "xbase/value.h"

#include <fmt/format.h>

namespace xbase {
namespace {

constexpr int kMinYear = 1;
constexpr int kMaxYear = 9999;
constexpr std::int64_t kFirstDay = 1721426;  // 0001-01-01
constexpr std::int64_t kLastDay = 5373484;   // 9999-12-31

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

}  // namespace

Date DateFromCivil(int year, int month, int day) {
  if (year < kMinYear || year > kMaxYear || month < 1 || month > 12 || day < 1 ||
      day > daysInMonth(year, month)) {
    return Date{};
  }
  // Fliegel and Van Flandern's day number of a Gregorian date.
  int a = (month - 14) / 12;
  // The division in `a` truncates toward zero, so it is -1 for January and February and 0 from
  // March on: the two months count as the end of the year before.
  int jdn = (1461 * (year + 4800 + a)) / 4 + (367 * (month - 2 - 12 * a)) / 12 -
            (3 * ((year + 4900 + a) / 100)) / 4 + day - 32075;
  return Date{jdn};
}

Date DateFromDay(std::int64_t day) {
  if (day < kFirstDay || day > kLastDay) return Date{};
  return Date{static_cast<std::int32_t>(day)};
}

void CivilFromDate(Date date, int& year, int& month, int& day) {
  // Richards' inverse of the day number, valid for every day from 1 on.
  std::int64_t j = date.day;
  std::int64_t f = j + 1401 + (((4 * j + 274277) / 146097) * 3) / 4 - 38;
  std::int64_t e = 4 * f + 3;
  std::int64_t g = (e % 1461) / 4;
  std::int64_t h = 5 * g + 2;
  day = static_cast<int>((h % 153) / 5 + 1);
  month = static_cast<int>((h / 153 + 2) % 12 + 1);
  year = static_cast<int>(e / 1461 - 4716 + (12 + 2 - month) / 12);
}

std::string DateToText(Date date) {
  if (date.empty()) return std::string(8, ' ');
  int year, month, day;
  CivilFromDate(date, year, month, day);
  if (year < 0 || year > 9999) return fmt::format("{:04}{:02}{:02}", year, month, day);
  // Keys of dates are made of this text, once for every record of a build.
  std::string text(8, '0');
  for (auto [value, end] : {std::pair{year, 4}, std::pair{month, 6}, std::pair{day, 8}}) {
    // Digits are filled in from the right, and the zeros already there stay as padding: day 7
    // writes a 7 at position 7 and leaves the 0 at position 6.
    for (int at = end - 1; value > 0; --at, value /= 10) text[at] = static_cast<char>('0' + value % 10);
  }
  return text;
}

Date DateFromText(std::string_view text) {
  if (text.size() != 8) return Date{};
  int parts[3] = {0, 0, 0};
  static constexpr int kStart[] = {0, 4, 6};
  static constexpr int kLength[] = {4, 2, 2};
  for (int p = 0; p < 3; ++p) {
    for (int i = 0; i < kLength[p]; ++i) {
      char c = text[kStart[p] + i];
      if (c < '0' || c > '9') return Date{};
      parts[p] = parts[p] * 10 + (c - '0');
    }
  }
  return DateFromCivil(parts[0], parts[1], parts[2]);
}

}  // namespace xbase
