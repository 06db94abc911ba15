/*
 * Runs the clock, date and weekday functions over tables of good and bad texts. outcome() flattens
 * a result into one string, either its value or its error message, so a table column can hold both
 * kinds. The date table reads the result directly, because a day is checked by formatting it back.
 */
#include "quillstone/calendar/texts.h"

#include <gtest/gtest.h>

#include <string>

namespace quillstone::calendar {
namespace {

// The minute a result holds, or its error's text.
template <class T>
std::string outcome(const tessaly::Result<T>& got) {
  if (!got) return got.error().message();
  // The choice has to be made at compile time, since std::to_string has no overload for a string.
  if constexpr (std::is_same_v<T, std::string>) {
    return *got;
  } else {
    return std::to_string(*got);
  }
}

TEST(ClockTest, ReadsHoursAndMinutes) {
  const std::string shape = "use a 24-hour HH:MM time";
  const std::string range = "use a valid 24-hour HH:MM time";
  struct Case {
    std::string text;
    std::string clock;
    // Differs from clock in the "24:00" case alone; " 24:00" is refused by both because the end
    // form is matched without trimming.
    std::string end;
  } cases[] = {
      {" \t07:30 ", "450", "450"}, {"8:05", "485", "485"},   {"00:00", "0", "0"},
      {"23:59", "1439", "1439"},   {"08:5", shape, shape},   {"08:05:00", shape, shape},
      {"0800", shape, shape},      {"008:00", shape, shape}, {"24:00", range, "1440"},
      {" 24:00", range, range},    {"12:60", range, range},  {"1a:00", range, range},
      {":30", range, range},       {"+8:00", range, range},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(outcome(Clock(c.text)), c.clock);
    EXPECT_EQ(outcome(EndClock(c.text)), c.end);
  }
  // 485 is 8 * 60 + 5, and both parts are padded to two digits.
  EXPECT_EQ(FormatClock(485), "08:05");
  EXPECT_EQ(FormatClock(1440), "24:00");
}

TEST(DateTest, DatesAndWeekdays) {
  const std::string invalid = "use a valid YYYY-MM-DD date";
  struct Case {
    std::string text;
    bool valid;
    std::string weekday;
  } cases[] = {
      {"2024-01-01", true, "MON"}, {"2024-02-29", true, "THU"}, {"0001-01-01", true, "MON"},
      {"9999-12-31", true, "FRI"}, {"2024-02-30", false, ""},   {"2023-02-29", false, ""},
      {"2024-2-01", false, ""},    {"0000-01-01", false, ""},   {"2024-01-01 ", false, ""},
      {"2024-00-10", false, ""},   {"2024/01/01", false, ""},   {"", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    tessaly::Result<std::chrono::sys_days> day = Date(c.text);
    EXPECT_EQ(day.has_value(), c.valid);
    if (day) {
      // Date accepts a single spelling of a day, so formatting must give back the very same text.
      EXPECT_EQ(FormatDate(*day), c.text);
    } else {
      EXPECT_EQ(day.error().message(), invalid);
    }
    // Outside the branches on purpose: a refused text must yield an empty weekday, not an error.
    EXPECT_EQ(Weekday(c.text), c.weekday);
  }
}

TEST(DateTest, NextWeekday) {
  const std::string weekday = "use MON, TUE, WED, THU, FRI, SAT or SUN";
  struct Case {
    std::string today;
    std::string weekday;
    // The date found, or the error's text. MON asked on Monday 2024-01-01 gives the 8th, a full
    // week on, and "MONDAY" is not shortened to fit.
    std::string want;
  } cases[] = {
      {"2024-01-01", " mon ", "2024-01-08"},
      {"2024-01-01", "TUE", "2024-01-02"},
      {"2024-01-01", "sun", "2024-01-07"},
      {"2024-12-31", "Wed", "2025-01-01"},
      {"2024-01-01", "MONDAY", weekday},
      {"2024-01-01", "", weekday},
      {"2024-02-30", "MON", "use a valid YYYY-MM-DD date"},
  };
  for (const Case& c : cases) {
    // Several cases share the same today, so the trace names both inputs.
    SCOPED_TRACE(c.today + " " + c.weekday);
    EXPECT_EQ(outcome(NextWeekday(c.today, c.weekday)), c.want);
  }
}

}  // namespace
}  // namespace quillstone::calendar
