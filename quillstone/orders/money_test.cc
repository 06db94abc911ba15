/*
 * Pins the results, rounding and error texts of the money and time functions, in many tests
 * through a table of inputs run in a loop. Expected failures stand in the tables as nullopt or as
 * the text of the error. The rows gather at boundaries: the ends of the 64-bit range, exact
 * halves, nine-character amounts and 99:59:59.
 */
#include "quillstone/orders/money.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace quillstone::orders {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Dereferences without a check, so the text must be one that Exact::Read accepts.
Exact exact(std::string_view text) { return *Exact::Read(text); }

TEST(MoneyTest, ReadsCentsWithoutRounding) {
  const struct {
    std::string_view text;
    std::int64_t want;
  } cases[] = {{"", 0}, {"   ", 0}, {"12.5", 1250}, {"12.500", 1250}, {"-0.05", -5}};
  for (const auto& c : cases) {
    Result<std::int64_t> got = Money(c.text);
    ASSERT_TRUE(got) << c.text << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.text;
  }
  // The expected message keeps the leading space, since errors quote the text untrimmed. 12.500
  // passes above because its third place is zero.
  Result<std::int64_t> got = Money(" 12.505");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "\" 12.505\" exceeds 2 decimal places");
}

TEST(MoneySumTest, ChecksTheRangeOnTheExactSum) {
  // The last three rows leave the 64-bit range part way and come back, so a check on the running
  // sum would fail them.
  const struct {
    std::vector<std::int64_t> amounts;
    std::optional<std::int64_t> want;
  } cases[] = {
      {{}, 0},
      {{kMax, 1}, std::nullopt},
      {{kMin, -1}, std::nullopt},
      {{kMax, 1, -2}, kMax - 1},
      {{1, kMax, -2}, kMax - 1},
      {{kMin, -5, 10}, kMin + 5},
  };
  for (const auto& c : cases) {
    Result<std::int64_t> got = MoneySum(c.amounts);
    if (!c.want) {
      ASSERT_FALSE(got);
      EXPECT_TRUE(got.error().Is(ErrMoneyRange));
      EXPECT_EQ(got.error().message(), "money total exceeds supported range");
      continue;
    }
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, *c.want);
  }
}

TEST(MoneyNetTest, TakesWithoutNegating) {
  // -1 - kMin is -1 + 2^63, exactly kMax, although -kMin alone does not fit; taken from 0 the
  // result is one too large.
  EXPECT_EQ(MoneyNet({-1}, {kMin}).value(), kMax);
  EXPECT_EQ(MoneyNet({10000}, {6000, 5000}).value(), -1000);
  EXPECT_TRUE(MoneyNet({0}, {kMin}).error().Is(ErrMoneyRange));
}

TEST(RoundedTest, HalfAwayFromZeroOnce) {
  // The 0.0049 row catches rounding twice: by way of three places it would become 0.005 and then 1
  // cent instead of 0.
  const struct {
    std::string_view value;
    int scale;
    std::int64_t want;
  } cases[] = {
      {"1/3", 2, 33},   {"2/3", 2, 67},   {"0.005", 2, 1},    {"-0.005", 2, -1},
      {"0.0049", 2, 0}, {"0.125", 2, 13}, {"-0.125", 2, -13}, {"-1/3", 2, -33},
      {"5/2", 0, 3},    {"-5/2", 0, -3},  {"12", 0, 12},
  };
  for (const auto& c : cases) {
    Result<std::int64_t> got = Rounded(exact(c.value), c.scale);
    ASSERT_TRUE(got) << c.value;
    EXPECT_EQ(*got, c.want) << c.value << " at " << c.scale;
  }
  // Times 100 this is 2^63, one above kMax, while its negative is kMin and still fits.
  Result<std::int64_t> huge = Rounded(exact("92233720368547758.08"), 2);
  ASSERT_FALSE(huge);
  EXPECT_TRUE(huge.error().Is(ErrCalculationRange));
  EXPECT_TRUE(Rounded(exact("-92233720368547758.08"), 2));
}

TEST(FormatTest, RoundsThenWritesAllPlaces) {
  // Rounded gives 124900 units at scale 4, and the trailing zeros stay in the text.
  EXPECT_EQ(Format(exact("1249/100"), 4).value(), "12.4900");
  EXPECT_EQ(Format(exact("1/8"), 2).value(), "0.13");
  EXPECT_EQ(Format(exact("-1/8"), 2).value(), "-0.13");
  EXPECT_EQ(Format(Exact(), 2).value(), "0.00");
}

TEST(FixedTest, ReadsAtTheScaleExactly) {
  EXPECT_EQ(Fixed("  ", 2).value(), Exact());
  EXPECT_EQ(Fixed("2.50", 2).value(), exact("5/2"));
  EXPECT_EQ(Fixed("1.5", 0).error().message(), "\"1.5\" exceeds 0 decimal places");
}

TEST(CheckDocumentAmountTest, NineCharactersAtTwoPlaces) {
  // One cent beyond either of the first two amounts needs a tenth character.
  const struct {
    std::string_view amount;
    std::string_view limited;  // the amount of the limit error; empty when it passes
  } cases[] = {
      {"999999.99", ""},
      {"-99999.99", ""},
      {"", ""},
      {"1000000.00", "1000000.00"},
      {"-100000.00", "-100000.00"},
  };
  for (const auto& c : cases) {
    Status got = CheckDocumentAmount("line amount", c.amount);
    if (c.limited.empty()) {
      EXPECT_TRUE(got) << c.amount;
      continue;
    }
    ASSERT_FALSE(got) << c.amount;
    const AmountLimitError* limit = got.error().As<AmountLimitError>();
    ASSERT_NE(limit, nullptr);
    EXPECT_EQ(limit->Label, "line amount");
    EXPECT_EQ(limit->Amount, c.limited);
  }
  // Input without decimals shows that the message carries the reformatted amount.
  Status big = CheckDocumentAmount("line amount", "1000000");
  EXPECT_EQ(big.error().message(),
            "Calculated line amount 1000000.00 is outside the supported range -99999.99 to "
            "999999.99. Reduce the quantity or price before continuing.");
  Status abc = CheckDocumentAmount("total", "abc");
  ASSERT_FALSE(abc);
  // An unreadable text keeps the reader's error, which this null tells apart from a limit error.
  EXPECT_EQ(abc.error().As<AmountLimitError>(), nullptr);
  EXPECT_EQ(abc.error().message(), "invalid decimal \"abc\"");
}

TEST(SecondsTest, ReadsHoursMinutesAndSeconds) {
  // Minutes may exceed 59, so 0:75 is 75 * 60 = 4500, and 100:00 reads although Duration refuses
  // its 360000 seconds.
  const struct {
    std::string_view text;
    std::optional<std::int64_t> want;
  } cases[] = {
      {"1:30", 5400},
      {" 1:30:15 ", 5415},
      {"", 0},
      {"0:75", 4500},
      {"100:00", 360000},
      {"90", std::nullopt},
      {"1:2:3:4", std::nullopt},
      {"1:", std::nullopt},
      {"1234:00", std::nullopt},
      {"1:3a", std::nullopt},
      {"+1:30", std::nullopt},
  };
  for (const auto& c : cases) {
    Result<std::int64_t> got = Seconds(c.text);
    if (!c.want) {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error().message(), "use HH:MM or HH:MM:SS");
      continue;
    }
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(*got, *c.want) << c.text;
  }
}

TEST(DurationTest, LineTimeUpTo99Hours) {
  // Fractions are cut toward zero, so -1/2 passes as 0. The last value leaves 64 bits and meets
  // that error before the service range is tested.
  const struct {
    std::string_view seconds;
    std::string_view want;  // the text, or the error's text
  } cases[] = {
      {"359999", "99:59:59"},
      {"5415.9", "01:30:15"},
      {"0", "00:00:00"},
      {"360000", "service duration must fit 00:00:00 through 99:59:59"},
      {"-1", "service duration must fit 00:00:00 through 99:59:59"},
      {"-1/2", "00:00:00"},
      {"92233720368547758080", "duration exceeds supported range"},
  };
  for (const auto& c : cases) {
    Result<std::string> got = Duration(exact(c.seconds));
    EXPECT_EQ(got ? *got : got.error().message(), c.want) << c.seconds;
  }
}

TEST(OrderTimeTest, HoursRightAlignedMinutesTwoDigits) {
  // 5459 seconds is 1:30:59, and the 59 seconds are dropped, not rounded up to 1:31.
  EXPECT_EQ(OrderTime(5459), "  1:30");
  EXPECT_EQ(OrderTime(360000), "100:00");
  EXPECT_EQ(OrderTime(0), "  0:00");
}

}  // namespace
}  // namespace quillstone::orders
