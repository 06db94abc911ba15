/*
 * Converts between calendar texts and numbers: clock times to minutes of the day, date texts to
 * day counts, and both back again. Parsing first checks the shape, then reads the fields with
 * digits(), whose -1 lets one range test catch bad characters and bad values together. The weekday
 * functions build on Date and WeekdayOf, so they accept exactly the dates that Date accepts.
 */
#include "quillstone/calendar/texts.h"

#include <fmt/format.h>

#include <array>
#include <charconv>

#include "xbase/names.h"

namespace quillstone::calendar {
namespace {

using tessaly::ErrorKind;

// Shape covers the colon and the field lengths; anything wrong inside well-sized fields is a range
// error, so "1a:00" gets the second message.
constexpr ErrorKind kClockShape{"use a 24-hour HH:MM time"};
constexpr ErrorKind kClockRange{"use a valid 24-hour HH:MM time"};
constexpr ErrorKind kDate{"use a valid YYYY-MM-DD date"};
constexpr ErrorKind kWeekday{"use MON, TUE, WED, THU, FRI, SAT or SUN"};

// Starts with Sunday because the array is indexed by c_encoding, which numbers Sunday 0; another
// order would name the wrong days.
constexpr std::array<std::string_view, 7> kWeekdays = {"SUN", "MON", "TUE", "WED",
                                                       "THU", "FRI", "SAT"};
constexpr std::string_view kSpace = " \t\r\n\v\f";

// The number of a text of ASCII digits only; -1 otherwise.
int digits(std::string_view text) {
  // An empty field is no number, which is how ":30" comes to be refused.
  if (text.empty()) return -1;
  int n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    // Callers fix the length beforehand, at most four digits, so the sum stays at or below 9999.
    n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace

tessaly::Result<std::int64_t> Clock(std::string_view text) {
  text = TrimSpace(text);
  std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos) {
    return std::unexpected(tessaly::Error(kClockShape));
  }
  std::string_view hour = text.substr(0, colon);
  std::string_view minute = text.substr(colon + 1);
  // The hour may have one digit but the minute needs two: "8:05" passes and "08:5" does not.
  if (hour.size() > 2 || minute.size() != 2) return std::unexpected(tessaly::Error(kClockShape));
  int h = digits(hour);
  int m = digits(minute);
  if (h < 0 || h > 23 || m < 0 || m > 59) return std::unexpected(tessaly::Error(kClockRange));
  return h * 60 + m;
}

tessaly::Result<std::int64_t> EndClock(std::string_view text) {
  // Compared before any trimming, so " 24:00" goes on to Clock and is refused as out of range.
  if (text == "24:00") return 1440;
  return Clock(text);
}

std::string FormatClock(std::int64_t minute) {
  return fmt::format("{:02d}:{:02d}", minute / 60, minute % 60);
}

tessaly::Result<std::chrono::sys_days> Date(std::string_view text) {
  // The length test comes first and keeps the two index reads inside the text.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') {
    return std::unexpected(tessaly::Error(kDate));
  }
  int y = digits(text.substr(0, 4));
  int m = digits(text.substr(5, 2));
  int d = digits(text.substr(8, 2));
  // Catches zero fields and the -1 of non-digits in one test.
  if (y < 1 || m < 1 || d < 1) return std::unexpected(tessaly::Error(kDate));
  const std::chrono::year_month_day day{std::chrono::year(y), std::chrono::month(m),
                                        std::chrono::day(d)};
  // ok() knows the month lengths and leap years: 2024-02-29 passes, 2023-02-29 does not.
  if (!day.ok()) return std::unexpected(tessaly::Error(kDate));
  return std::chrono::sys_days(day);
}

std::string FormatDate(std::chrono::sys_days day) {
  const std::chrono::year_month_day date(day);
  return fmt::format("{:04d}-{:02d}-{:02d}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
}

std::string WeekdayOf(std::chrono::sys_days day) {
  return std::string(kWeekdays[std::chrono::weekday(day).c_encoding()]);
}

std::string Weekday(std::string_view date) {
  tessaly::Result<std::chrono::sys_days> day = Date(date);
  return day ? WeekdayOf(*day) : std::string();
}

tessaly::Result<std::string> NextWeekday(std::string_view today, std::string_view weekday) {
  TY_ASSIGN_OR_RETURN(const std::chrono::sys_days from, Date(today));
  const std::string wanted = xbase::AsciiUpper(TrimSpace(weekday));
  // Seven steps meet each weekday once, with today's own at n = 7, so falling out of the loop
  // means the text names no weekday.
  for (int n = 1; n <= 7; ++n) {
    const std::chrono::sys_days day = from + std::chrono::days(n);
    if (WeekdayOf(day) == wanted) return FormatDate(day);
  }
  return std::unexpected(tessaly::Error(kWeekday));
}

std::string_view TrimSpace(std::string_view text) {
  std::size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  // A view into the caller's text, valid as long as that text is.
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

std::optional<std::int64_t> WholeNumber(std::string_view text) {
  // from_chars takes a minus sign but no plus, so the plus is removed first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t n = 0;
  auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), n);
  // The end test refuses trailing characters such as "12x"; failed also covers numbers too large
  // for 64 bits.
  if (text.empty() || failed != std::errc{} || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return n;
}

}  // namespace quillstone::calendar
