/*
 * Pins down the decimal toolbox with tables of inputs and exact results, one table for accepted
 * input and one for refusals. Each table is walked by a loop that checks first whether the call
 * succeeded and then the units or the whole error text. The rows crowd around the edges: the ends
 * of the 64-bit range, scales just outside 0..8, and remainders of exactly half a unit.
 */
#include "tessaly/decimal/decimal.h"

#include <gtest/gtest.h>

#include <limits>

namespace tessaly::decimal {
namespace {

// The ends of the 64-bit range serve as inputs and as expected results, to show where a result
// stops fitting.
constexpr std::int64_t kMinInt64 = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMaxInt64 = std::numeric_limits<std::int64_t>::max();

TEST(ParseTest, ReadsWhatUsersType) {
  const struct {
    std::string_view text;
    int scale;
    std::int64_t want;
  } cases[] = {
      {" \t12.5\t ", 2, 1250},
      {"12.", 2, 1200},
      {".5", 2, 50},
      {"+.5", 2, 50},
      {"-.5", 2, -50},
      {"-0", 2, 0},
      {"1.2300", 2, 123},
      {"007", 0, 7},
      {"\u00a012\u3000", 0, 12},  // Unicode white space is trimmed too
      {"-92233720368547758.08", 2, kMinInt64},
      {"92233720368547758.07", 2, kMaxInt64},
      {"0.00000001", 8, 1},
  };
  for (const auto& c : cases) {
    Result<std::int64_t> got = Parse(c.text, c.scale);
    // ASSERT leaves the test here, before the next line would read units from a failed result. The
    // streamed error is evaluated only on failure.
    ASSERT_TRUE(got) << c.text << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

// The messages quote the text as given, so " 1.235 " keeps the blanks that were trimmed for
// reading.
TEST(ParseTest, Refusals) {
  const struct {
    std::string_view text;
    int scale;
    std::string_view message;
  } cases[] = {
      {"", 2, "blank numeric value"},
      {" \t\n", 2, "blank numeric value"},
      {"-", 2, R"(invalid decimal "-")"},
      {".", 2, R"(invalid decimal ".")"},
      {"-.", 2, R"(invalid decimal "-.")"},
      {"1.2.3", 2, R"(invalid decimal "1.2.3")"},
      {"1e5", 2, R"(invalid decimal "1e5")"},
      {"1,000", 2, R"(invalid decimal "1,000")"},
      {"12 5", 2, R"(invalid decimal "12 5")"},
      {"--5", 2, R"(invalid decimal "--5")"},
      {"\xd9\xa1", 0, "invalid decimal \"\xd9\xa1\""},  // a non-ASCII digit
      {" 1.235 ", 2, R"(" 1.235 " exceeds 2 decimal places)"},
      {"1.5", 0, R"("1.5" exceeds 0 decimal places)"},
      {"92233720368547758.08", 2, R"(decimal out of range "92233720368547758.08")"},
      {"-9223372036854775809", 0, R"(decimal out of range "-9223372036854775809")"},
      {"0", 9, "unsupported decimal scale 9"},
      {"0", -1, "unsupported decimal scale -1"},
      {"", 9, "unsupported decimal scale 9"},  // the scale is checked first
  };
  for (const auto& c : cases) {
    Result<std::int64_t> got = Parse(c.text, c.scale);
    // The streamed *got is evaluated only when the assertion fails, which is when there are units
    // to show.
    ASSERT_FALSE(got) << c.text << " gave " << *got;
    EXPECT_EQ(got.error().message(), c.message);
  }
}

// The smallest number is here because it has no positive 64-bit counterpart; text made by negating
// the units first would overflow.
TEST(FormatTest, WritesCanonicalDecimalText) {
  const struct {
    std::int64_t units;
    int scale;
    std::string_view want;
  } cases[] = {
      {5, 2, "0.05"},
      {-5, 2, "-0.05"},
      {0, 2, "0.00"},
      {1234, 0, "1234"},
      {-1, 8, "-0.00000001"},
      {kMinInt64, 0, "-9223372036854775808"},
      {kMinInt64, 8, "-92233720368.54775808"},
  };
  for (const auto& c : cases) EXPECT_EQ(Format(c.units, c.scale), c.want);
}

// EXPECT_DEATH runs the call in a child process and matches the pattern against its error output,
// so the stop does not end the test run.
TEST(FormatDeathTest, StopsOnAnUnsupportedScale) {
  EXPECT_DEATH(Format(1, 9), "invalid decimal scale");
  EXPECT_DEATH(Format(1, -1), "invalid decimal scale");
}

// Each row's product has a_scale + b_scale fraction digits and is then brought to out_scale. For 3
// × 333 at scales 0 and 3, 999 is divided by 10 for scale 2: 99 remainder 9, rounded to 100.
TEST(MultiplyRoundedTest, RoundsOnceHalfAwayFromZero) {
  const struct {
    std::int64_t a;
    int a_scale;
    std::int64_t b;
    int b_scale;
    int out_scale;
    std::int64_t want;
  } cases[] = {
      {3, 0, 333, 3, 2, 100},         // 3 × 0.333 = 0.999 → 1.00
      {-125, 3, 1, 0, 2, -13},        // -0.125 → -0.13
      {125, 3, 1, 0, 2, 13},          // 0.125 → 0.13
      {124, 3, 1, 0, 2, 12},          // 0.124 → 0.12
      {-124, 3, 1, 0, 2, -12},        // -0.124 → -0.12
      {15, 1, 2, 0, 3, 3000},         // 1.5 × 2 = 3.000
      {15, 1, 2, 0, 1, 30},           // already at the scale
      {1999, 2, 1999, 2, 2, 39960},   // 19.99² = 399.6001 → 399.60
      {-1, 8, -1, 8, 0, 0},           // 10^-16 rounds to zero
      {5, 8, 1, 8, 8, 0},             // 5 × 10^-16 is below half a unit at scale 8
      {50'000'000, 8, 1, 8, 8, 1},    // exactly half a unit rounds up
      {-50'000'000, 8, 1, 8, 8, -1},  // and down below zero
      // The exact product is far beyond 64 bits; the division brings it back.
      {kMaxInt64, 8, 100'000'000, 8, 8, kMaxInt64},
      {kMinInt64, 8, 100'000'000, 8, 8, kMinInt64},
      {kMaxInt64, 8, 50'000'000, 8, 8, 4611686018427387904},  // ...903.5 rounds up
      {kMinInt64, 8, 50'000'000, 8, 8, -4611686018427387904},
      {kMinInt64, 0, 1, 8, 8, kMinInt64},
  };
  for (const auto& c : cases) {
    Result<std::int64_t> got = MultiplyRounded(c.a, c.a_scale, c.b, c.b_scale, c.out_scale);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, c.want) << c.a << "e-" << c.a_scale << " × " << c.b << "e-" << c.b_scale;
  }
}

// The first rows carry several bad scales at once and show the order of the checks: a, then b,
// then the result's. The overflow rows start at the nearest miss: the smallest number times -1 is
// one above the largest. In the last row the product itself fits, and raising it from scale 0 to 1
// is what overflows.
TEST(MultiplyRoundedTest, Refusals) {
  const struct {
    std::int64_t a;
    int a_scale;
    std::int64_t b;
    int b_scale;
    int out_scale;
    std::string_view message;
  } cases[] = {
      {1, 9, 1, -1, 10, "unsupported decimal scale 9"},
      {1, 0, 1, -1, 10, "unsupported decimal scale -1"},
      {1, 0, 1, 0, 10, "unsupported decimal scale 10"},
      {kMaxInt64, 0, 2, 0, 0, "decimal multiplication overflow"},
      {kMinInt64, 0, -1, 0, 0, "decimal multiplication overflow"},
      {kMaxInt64, 8, kMaxInt64, 8, 8, "decimal multiplication overflow"},
      {kMaxInt64, 0, 1, 0, 1, "decimal multiplication overflow"},
  };
  for (const auto& c : cases) {
    Result<std::int64_t> got = MultiplyRounded(c.a, c.a_scale, c.b, c.b_scale, c.out_scale);
    ASSERT_FALSE(got) << *got;
    EXPECT_EQ(got.error().message(), c.message);
  }
}

}  // namespace
}  // namespace tessaly::decimal
