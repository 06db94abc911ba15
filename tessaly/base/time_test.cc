/*
 * Checks the RFC 3339 formatter and parser and the civil breakdown against instants that at()
 * builds from calendar fields. Expected values come from the chrono calendar types, so a mistake
 * in the parser cannot cancel one in the formatter. Accepted and refused texts have separate
 * tests, and refusals must match the whole error message.
 */
#include "tessaly/base/time.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

using namespace std::chrono;

// Years outside 0 to 9999 work too, which the offset cases need.
Instant at(int y, int m, int d, int hh, int mm, int ss, int us = 0) {
  return time_point_cast<microseconds>(sys_days{year{y} / m / d}) + hours{hh} + minutes{mm} +
         seconds{ss} + microseconds{us};
}

TEST(Time, FormatRFC3339) {
  EXPECT_EQ(FormatRFC3339(at(2024, 3, 5, 14, 7, 9, 120)), "2024-03-05T14:07:09.00012Z");
  EXPECT_EQ(FormatRFC3339(at(2024, 3, 5, 14, 7, 9)), "2024-03-05T14:07:09Z");
  EXPECT_EQ(FormatRFC3339Micro(at(2024, 3, 5, 14, 7, 9, 120)), "2024-03-05T14:07:09.000120Z");
  EXPECT_EQ(FormatRFC3339(at(1, 1, 1, 0, 0, 0)), "0001-01-01T00:00:00Z");
  EXPECT_EQ(FormatRFC3339(at(9999, 12, 31, 23, 59, 59, 999999)), "9999-12-31T23:59:59.999999Z");
}

// An offset is subtracted to reach UTC, so midnight at +02:00 is 22:00 on the day before. That can
// carry the result past the four-digit years of the text, down to year -1 or up to 10000.
TEST(Time, ParseRFC3339) {
  struct Case {
    std::string_view text;
    Instant want;
  };
  const Case cases[] = {
      {"2024-03-05T14:07:09Z", at(2024, 3, 5, 14, 7, 9)},
      {"2024-01-01T00:00:00.1234567+02:00", at(2023, 12, 31, 22, 0, 0, 123456)},
      {"2024-01-01T00:00:00.1234567891234-01:30", at(2024, 1, 1, 1, 30, 0, 123456)},
      {"0000-01-01T00:30:00+01:00", at(-1, 12, 31, 23, 30, 0)},
      {"9999-12-31T23:00:00-01:00", at(10000, 1, 1, 0, 0, 0)},
      {"2024-02-29T23:59:59.5Z", at(2024, 2, 29, 23, 59, 59, 500000)},
  };
  for (const Case& c : cases) {
    auto got = ParseRFC3339(c.text);
    // Must stop the test here, since the next line dereferences the result.
    ASSERT_TRUE(got) << c.text << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(Time, ParseRFC3339Refusals) {
  for (std::string_view bad :
       {"", "2024-03-05", "2024-03-05 14:07:09Z", "2024-03-05T14:07:09", "2024-3-05T14:07:09Z",
        "2023-02-29T00:00:00Z", "2024-13-01T00:00:00Z", "2024-01-01T24:00:00Z",
        "2024-01-01T00:00:60Z", "2024-01-01T00:00:00.Z", "2024-01-01T00:00:00+0200",
        "2024-01-01T00:00:00z", "2024-01-01T00:00:00Z ", "+2024-01-01T00:00:00Z"}) {
    auto got = ParseRFC3339(bad);
    ASSERT_FALSE(got) << bad;
    EXPECT_EQ(got.error().message(),
              "cannot parse " + std::string(1, '"') + std::string(bad) + "\" as an RFC 3339 time");
  }
}

// This instant is -1999993 microseconds from the epoch. Rounding towards zero would give second
// -1; only rounding down gives second -2 with 7 microseconds over, which reads as 58.000007.
TEST(Time, ToCivilBeforeTheEpoch) {
  CivilTime civil = ToCivil(at(1969, 12, 31, 23, 59, 58, 7));
  EXPECT_EQ(civil.year, 1969);
  EXPECT_EQ(civil.day, 31);
  EXPECT_EQ(civil.second, 58);
  EXPECT_EQ(civil.microsecond, 7);
}

}  // namespace
}  // namespace tessaly
