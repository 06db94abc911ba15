/*
 * Checks the date functions against known day numbers, refused texts and long walks through the
 * calendar. The walks use Serial and Add against each other, while the fixed day numbers pin both
 * to the right origin. Errors are compared by their full message, which also fixes which of two
 * errors is reported first.
 */
#include "tessaly/expression/civil/civil.h"

#include <gtest/gtest.h>

namespace tessaly::expression::civil {
namespace {

// The dates sit around the leap rules: 1900 has no February 29, while 2000 and year 0 do. The sum
// for 0000-03-01 adds 31 days of January and 29 of February.
TEST(SerialTest, KnownDayNumbers) {
  struct Case {
    std::string_view text;
    int64_t serial;
  } cases[] = {
      {"", 0},
      {"1970-01-01", 2440588},
      {"0000-01-01", 1721060},
      {"0000-03-01", 1721060 + 31 + 29},  // year 0 is a leap year
      {"1900-03-01", 2415080},            // 1900 is not
      {"2000-02-29", 2451604},
      {"2024-01-01", 2460311},
      {"9999-12-31", 5373484},
  };
  for (const auto& c : cases) {
    auto serial = Serial(c.text);
    // Stops the test on failure, because the next line reads the value.
    ASSERT_TRUE(serial.has_value()) << c.text << ": " << serial.error().message();
    EXPECT_EQ(*serial, c.serial) << c.text;
  }
}

// Near misses for a strict reader: missing zero padding, stray spaces, a sign in place of a digit,
// a five-digit year, and days that their month lacks.
TEST(SerialTest, RefusesWhatDoesNotReadBack) {
  for (std::string_view text : {"2024-02-30", "2023-02-29", "1900-02-29", "2024-2-9", " 2024-01-01",
                                "2024-01-01 ", "2024-13-01", "2024-00-10", "2024-01-00",
                                "2024/01/01", "10000-01-01", "+024-01-01", "2024-01-3a", "x"}) {
    auto serial = Serial(text);
    ASSERT_FALSE(serial.has_value()) << text;
    EXPECT_EQ(serial.error().message(), fmt::format("invalid calendar date \"{}\"", text));
  }
}

// Walks from `date` (day number `serial`) to day number `last` in steps of
// `step` days, checking that every date reads back to its day number; gives
// the last date reached.
std::string walk(std::string date, int64_t serial, int64_t last, int64_t step) {
  // The expected number advances by plain addition, independent of the calendar code, so an error
  // in either direction of the conversion shows up as a mismatch.
  for (;; serial += step) {
    auto read = Serial(date);
    if (!read.has_value() || *read != serial) {
      ADD_FAILURE() << date << " is not day " << serial;
      return date;
    }
    // Tested before stepping, so the walk stops at or short of the last day and does not pass it.
    if (serial + step > last) return date;
    auto next = Add(date, step);
    if (!next.has_value()) {
      ADD_FAILURE() << date << " + " << step << ": " << next.error().message();
      return date;
    }
    date = *next;
  }
}

TEST(CivilTest, DaysRoundTrip) {
  // Day by day through the first and the last 400 years (a full cycle of
  // leap rules each), and in steps of 97 days in between.
  EXPECT_EQ(walk("0000-01-01", 1721060, 1721060 + 146096, 1), "0399-12-31");
  // The returned date goes unchecked because steps of 97 do not land on the last day: 34641 steps
  // cover 3360177 of the 3360230 days and stop 53 short.
  walk("0400-01-01", 1721060 + 146097, 5373484 - 146097, 97);
  EXPECT_EQ(walk("9600-01-01", 5373484 - 146096, 5373484, 1), "9999-12-31");
}

// Covers both ends of the range and of the offset. The final case has a bad date and a bad offset
// together, and the date's error must win.
TEST(AddTest, Cases) {
  struct Case {
    std::string_view text;
    int64_t days;
    std::string_view result;  // or the error text
    bool ok;
  } cases[] = {
      {"2024-02-28", 2, "2024-03-01", true},
      {"2024-03-01", -1, "2024-02-29", true},
      {"2023-12-31", 1, "2024-01-01", true},
      {"0000-01-01", -1, "", true},
      {"0000-01-02", -1, "0000-01-01", true},
      {"", 5, "", true},
      {"", 1'000'000, "", true},
      {"2024-01-01", 1'000'000, "4761-11-28", true},
      {"9999-12-31", 0, "9999-12-31", true},
      {"9999-12-31", 1, "calendar date outside four-digit year range", false},
      {"2024-01-01", 1'000'001, "calendar day offset outside supported range", false},
      {"2024-01-01", -1'000'001, "calendar day offset outside supported range", false},
      {"2024-02-30", 1'000'001, "invalid calendar date \"2024-02-30\"", false},
  };
  for (const auto& c : cases) {
    auto result = Add(c.text, c.days);
    if (c.ok) {
      ASSERT_TRUE(result.has_value()) << c.text << " " << c.days;
      EXPECT_EQ(*result, c.result) << c.text << " " << c.days;
    } else {
      ASSERT_FALSE(result.has_value()) << c.text << " " << c.days;
      EXPECT_EQ(result.error().message(), c.result);
    }
  }
}

TEST(DifferenceTest, Cases) {
  EXPECT_EQ(Difference("2024-03-01", "2024-02-28").value(), 2);
  EXPECT_EQ(Difference("2024-02-28", "2024-03-01").value(), -2);
  EXPECT_EQ(Difference("1970-01-01", "").value(), 2440588);
  EXPECT_EQ(Difference("bad", "worse").error().message(), "invalid calendar date \"bad\"");
  // The empty text is a valid first date with number 0, so the error comes from the second.
  EXPECT_EQ(Difference("", "worse").error().message(), "invalid calendar date \"worse\"");
}

}  // namespace
}  // namespace tessaly::expression::civil
