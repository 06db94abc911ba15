/*
 * Checks that the kind names survive a trip through MarshalText and UnmarshalText, and that
 * numbers and names outside the real set are refused with ErrInvalid. The names are spelled out
 * here rather than taken from the table in kind.cc, so renaming or reordering an entry there
 * fails.
 */
#include "tessaly/value/kind.h"

#include <gtest/gtest.h>

#include "tessaly/value/errors.h"

namespace tessaly::value {
namespace {

TEST(KindTest, NamesRoundTripAsText) {
  const struct {
    Kind kind;
    std::string_view name;
  } cases[] = {
      {Text, "text"},           {Decimal, "decimal"}, {Integer, "integer"}, {Date, "date"},
      {Timestamp, "timestamp"}, {Bool, "bool"},       {Bytes, "bytes"},     {Float, "float"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(c.kind.Valid());
    EXPECT_EQ(c.kind.String(), c.name);
    Result<std::string> text = c.kind.MarshalText();
    ASSERT_TRUE(text) << text.error().message();
    EXPECT_EQ(*text, c.name);
    Kind read;
    ASSERT_TRUE(read.UnmarshalText(c.name));
    EXPECT_EQ(read, c.kind);
  }
}

TEST(KindTest, NumbersOutsideTheEightHaveNoName) {
  // The numbers just below and just above the valid range, and the largest that 8 bits can hold.
  for (std::uint8_t number : {0, 9, 255}) {
    const Kind kind(number);
    EXPECT_FALSE(kind.Valid());
    EXPECT_EQ(kind.String(), fmt::format("kind({})", number));
    Result<std::string> text = kind.MarshalText();
    ASSERT_FALSE(text);
    EXPECT_TRUE(text.error().Is(ErrInvalid));
    EXPECT_EQ(text.error().message(), fmt::format("value: invalid input: kind {}", number));
  }
}

TEST(KindTest, UnmarshalTextRefusesOtherNamesAndKeepsTheKind) {
  for (std::string_view name : {"Text", "TEXT", " text", "", "int", "kind(1)"}) {
    SCOPED_TRACE(name);
    // Starts from a real kind other than the default, so that both a reset to zero and a partial
    // match would be noticed.
    Kind kind = Date;
    Status status = kind.UnmarshalText(name);
    ASSERT_FALSE(status);
    EXPECT_TRUE(status.error().Is(ErrInvalid));
    EXPECT_EQ(kind, Date);
  }
  Kind kind;
  EXPECT_EQ(kind.UnmarshalText("Text").error().message(),
            "value: invalid input: unknown kind \"Text\"");
}

}  // namespace
}  // namespace tessaly::value
