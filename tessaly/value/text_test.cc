/*
 * Tests the canonical text of values and the parsers that read it, first one function at a time
 * and then as a round trip. The cases gather at the edges: both ends of the 64-bit range, the
 * largest decimal scale, years 1 and 9999, and floats that underflow or overflow. Refusals are
 * checked by error kind and by exact message, and the message also tells which layer refused: the
 * parsers quote the input, while the constructors they call word their own errors.
 */
#include <gtest/gtest.h>

#include <limits>

#include "tessaly/value/testing.h"
#include "tessaly/value/value.h"

namespace tessaly::value {
namespace {

using std::chrono::microseconds;

// Its magnitude is one more than that of the largest int64, so it cannot be negated in 64 signed
// bits; it exercises the unsigned magnitude used for printing and parsing.
constexpr std::int64_t kMinInt64 = std::numeric_limits<std::int64_t>::min();

// These helpers dereference the constructor's result without looking at it, so they take only
// arguments the constructor accepts.
Value decimal(std::int64_t units, int scale) { return *NewDecimal(units, scale); }
Value timestamp(std::int64_t micros) { return *NewTimestamp(Instant(microseconds(micros))); }
Value bytes(std::vector<std::uint8_t> content) { return NewBytes(content); }

// For 5 units at scale 2, formatDecimal writes backwards: 5, then 0 and the point, then one more
// 0, giving "0.05". Timestamps show six fraction digits even when these are zero. Floats change to
// exponent form between 999999 and 1e6, and between 0.0001 and 0.00001. Nulls, the zero Value,
// empty text and empty bytes share the text "", so text alone cannot tell them apart.
TEST(StringTest, CanonicalText) {
  const struct {
    Value v;
    std::string_view want;
  } cases[] = {
      {*NewText("a b"), "a b"},
      {decimal(5, 2), "0.05"},
      {decimal(-5, 2), "-0.05"},
      {decimal(0, 2), "0.00"},
      {decimal(1200, 0), "1200"},
      {decimal(-1, 9), "-0.000000001"},
      {decimal(123456789, 9), "0.123456789"},
      {decimal(kMinInt64, 0), "-9223372036854775808"},
      {decimal(kMinInt64, 9), "-9223372036.854775808"},
      {NewInteger(-42), "-42"},
      {NewInteger(kMinInt64), "-9223372036854775808"},
      {*NewDate(2024, 3, 5), "2024-03-05"},
      {*NewDate(1, 1, 1), "0001-01-01"},
      {*NewDate(9999, 12, 31), "9999-12-31"},
      {timestamp(1709647629000120), "2024-03-05T14:07:09.000120Z"},
      {timestamp(0), "1970-01-01T00:00:00.000000Z"},
      {timestamp(-1), "1969-12-31T23:59:59.999999Z"},
      {NewBool(true), "true"},
      {NewBool(false), "false"},
      {bytes({1, 2, 3, 255}), "AQID/w=="},
      {bytes({}), ""},
      {*NewFloat(1e6), "1e+06"},
      {*NewFloat(999999), "999999"},
      {*NewFloat(123456), "123456"},
      {*NewFloat(1234567), "1.234567e+06"},
      {*NewFloat(0.0001), "0.0001"},
      {*NewFloat(0.00001), "1e-05"},
      {*NewFloat(0.000015), "1.5e-05"},
      {*NewFloat(0.1), "0.1"},
      {*NewFloat(2.5), "2.5"},
      {*NewFloat(0), "0"},
      {*NewFloat(-0.0), "-0"},
      {Null(Decimal), ""},
      {Null(Bool), ""},
      {Value(), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.v.String(), c.want);
}

// Surplus fraction digits are cut when they are zeros, and missing ones are filled in: "1.2300"
// and "1.2" at scale 2 become 123 and 120 units. A decimal is held as integer units, so "-0.00"
// loses its sign. "-9223372036.854775808" at scale 9 joins into the digits of the smallest int64
// and still fits.
TEST(ParseDecimalTest, ReadsExactlyAtTheScale) {
  const struct {
    std::string_view text;
    int scale;
    std::string_view want;
  } cases[] = {
      {"1.230", 2, "1.23"},
      {"1.2300", 2, "1.23"},
      {"1.2", 2, "1.20"},
      {"+1", 2, "1.00"},
      {"-0", 0, "0"},
      {"-0.00", 2, "0.00"},
      {"007", 0, "7"},
      {"-9223372036854775808", 0, "-9223372036854775808"},
      {"9223372036854775807", 0, "9223372036854775807"},
      {"-9223372036.854775808", 9, "-9223372036.854775808"},
      {"0.000000001", 9, "0.000000001"},
  };
  for (const auto& c : cases) {
    Result<Value> got = ParseDecimal(c.text, c.scale);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->String(), c.want);
    // The scale is the one asked for, not the number of places written in the text.
    EXPECT_EQ(got->DecimalUnits()->scale, c.scale);
  }
}

// "92233720368547758.08" looks far from the limit, but at scale 2 its digits join into
// 9223372036854775808, one more than the largest int64. The scale is checked before the text, so
// "x" at scale -1 reports ErrScale rather than ErrInvalid. Digits are compared as single ASCII
// bytes, which is why a digit from another script is refused.
TEST(ParseDecimalTest, Refusals) {
  const struct {
    std::string_view text;
    int scale;
    const ErrorKind& kind;
    std::string_view message;
  } cases[] = {
      {"1.235", 2, ErrPrecision,
       R"(value: would lose precision: "1.235" has more than 2 decimal places)"},
      {"1.001", 0, ErrPrecision,
       R"(value: would lose precision: "1.001" has more than 0 decimal places)"},
      {"9223372036854775808", 0, ErrOverflow,
       R"(value: out of range: decimal "9223372036854775808")"},
      {"-9223372036854775809", 0, ErrOverflow,
       R"(value: out of range: decimal "-9223372036854775809")"},
      {"92233720368547758.08", 2, ErrOverflow,
       R"(value: out of range: decimal "92233720368547758.08")"},
      {"1", 10, ErrScale, "value: scale outside 0..MaxScale: 10"},
      {"x", -1, ErrScale, "value: scale outside 0..MaxScale: -1"},
      {"5.", 2, ErrInvalid, R"(value: invalid input: decimal "5.")"},
      {".5", 2, ErrInvalid, R"(value: invalid input: decimal ".5")"},
      {" 1", 2, ErrInvalid, R"(value: invalid input: decimal " 1")"},
      {"1 ", 2, ErrInvalid, R"(value: invalid input: decimal "1 ")"},
      {"1.2.3", 2, ErrInvalid, R"(value: invalid input: decimal "1.2.3")"},
      {"", 2, ErrInvalid, R"(value: invalid input: decimal "")"},
      {"-", 2, ErrInvalid, R"(value: invalid input: decimal "-")"},
      {"+-1", 2, ErrInvalid, R"(value: invalid input: decimal "+-1")"},
      {"1e5", 2, ErrInvalid, R"(value: invalid input: decimal "1e5")"},
      {"1,5", 2, ErrInvalid, R"(value: invalid input: decimal "1,5")"},
      {"\xd9\xa1", 0, ErrInvalid,
       "value: invalid input: decimal \"\xd9\xa1\""},  // ARABIC-INDIC ONE
  };
  for (const auto& c : cases) {
    Result<Value> got = ParseDecimal(c.text, c.scale);
    ASSERT_FALSE(got) << got->String();
    EXPECT_TRUE(got.error().Is(c.kind)) << got.error().message();
    EXPECT_EQ(got.error().message(), c.message);
  }
}

// A quoted date in the message means the shape check in ParseDate failed; an unquoted one means
// the shape was right and NewDate refused the day, as for 29 February 2023. The sign in "+024"
// fills a digit's place and must be caught by the shape check. Year 0 is well formed but out of
// range, hence ErrOverflow.
TEST(ParseDateTest, ReadsExactlyYearMonthDay) {
  EXPECT_EQ(ParseDate("2024-02-29")->String(), "2024-02-29");
  const struct {
    std::string_view text;
    const ErrorKind& kind;
    std::string_view message;
  } cases[] = {
      {"2023-02-29", ErrInvalid, "value: invalid input: date 2023-02-29"},
      {"2024-2-29", ErrInvalid, R"(value: invalid input: date "2024-2-29")"},
      {"2024/02/29", ErrInvalid, R"(value: invalid input: date "2024/02/29")"},
      {"2024-02-29 ", ErrInvalid, R"(value: invalid input: date "2024-02-29 ")"},
      {"+024-02-29", ErrInvalid, R"(value: invalid input: date "+024-02-29")"},
      {"0000-01-01", ErrOverflow, "value: out of range: year 0"},
  };
  for (const auto& c : cases) {
    Result<Value> got = ParseDate(c.text);
    ASSERT_FALSE(got) << got->String();
    EXPECT_TRUE(got.error().Is(c.kind)) << got.error().message();
    EXPECT_EQ(got.error().message(), c.message);
  }
}

// Parse takes a decimal's scale from the text, so "0.050" is 50 units at scale 3, not 5 at scale
// 2. Timestamps are moved to UTC and cut, not rounded, to microseconds: .000001999 gives 1. For
// "1e-400" from_chars reports out of range, and leadingExponent gives -400, which marks an
// underflow that reads as zero.
TEST(ParseTest, ReadsEachKind) {
  const struct {
    Kind kind;
    std::string_view text;
    Value want;
  } cases[] = {
      {Text, "abc  ", *NewText("abc")},
      {Text, "", *NewText("")},
      {Decimal, "0.050", decimal(50, 3)},
      {Decimal, "1.50", decimal(150, 2)},
      {Decimal, "-12", decimal(-12, 0)},
      {Decimal, "0.123456789", decimal(123456789, 9)},
      {Integer, "+5", NewInteger(5)},
      {Integer, "-9223372036854775808", NewInteger(kMinInt64)},
      {Integer, "007", NewInteger(7)},
      {Date, "2024-03-05", *NewDate(2024, 3, 5)},
      {Timestamp, "2024-01-01T00:00:00.1234567+02:00",
       *Parse(Timestamp, "2023-12-31T22:00:00.123456Z")},
      {Timestamp, "2024-01-01T00:00:00-05:30", *Parse(Timestamp, "2024-01-01T05:30:00Z")},
      {Timestamp, "0001-01-01T01:00:00+01:00", timestamp(-62135596800000000)},
      {Timestamp, "1970-01-01T00:00:00.000001999Z", timestamp(1)},
      {Bool, "true", NewBool(true)},
      {Bool, "false", NewBool(false)},
      {Bytes, "AQID/w==", bytes({1, 2, 3, 255})},
      {Bytes, "", bytes({})},
      {Float, "2.5", *NewFloat(2.5)},
      {Float, "+2.5", *NewFloat(2.5)},
      {Float, "-1.5e-05", *NewFloat(-1.5e-5)},
      {Float, ".5", *NewFloat(0.5)},
      {Float, "1E3", *NewFloat(1000)},
      {Float, "1e-400", *NewFloat(0)},  // nearer to zero than to any other double
      {Float, "-1e-400", *NewFloat(-0.0)},
  };
  for (const auto& c : cases) {
    Result<Value> got = Parse(c.kind, c.text);
    ASSERT_TRUE(got) << c.kind.String() << " " << c.text << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.kind.String() << " " << c.text;
  }
  // The table's expected value for this input comes from Parse as well, so the text is compared
  // here to check the result independently.
  EXPECT_EQ(Parse(Timestamp, "2024-01-01T00:00:00.1234567+02:00")->String(),
            "2023-12-31T22:00:00.123456Z");
  // The doubles 0.0 and -0.0 compare equal, so the sign is checked separately.
  EXPECT_TRUE(std::signbit(*Parse(Float, "-1e-400")->Float()));
}

// from_chars reads "NaN" and "Inf", and it is NewFloat that refuses them, hence the unquoted
// "+Inf" in the message. With "0x1p3" and "1e" it stops after the first digit, and the leftover
// characters cause the refusal. Timestamp years are judged after the offset is applied: one minute
// past the start of year 1 at +00:01 is fine, but the start itself falls in year 0. "AQID_w=="
// uses the URL-safe Base64 alphabet, which is not accepted.
TEST(ParseTest, Refusals) {
  const struct {
    Kind kind;
    std::string_view text;
    const ErrorKind& error;
    std::string_view message;
  } cases[] = {
      {Text, "a\xff", ErrInvalid, "value: invalid input: text is not valid UTF-8"},
      {Decimal, "0.0000000001", ErrScale, "value: scale outside 0..MaxScale: 10"},
      {Decimal, "1.2.3", ErrInvalid, R"(value: invalid input: decimal "1.2.3")"},
      {Decimal, "5.", ErrInvalid, R"(value: invalid input: decimal "5.")"},
      {Integer, "1_000", ErrInvalid, R"(value: invalid input: integer "1_000")"},
      {Integer, "", ErrInvalid, R"(value: invalid input: integer "")"},
      {Integer, "-", ErrInvalid, R"(value: invalid input: integer "-")"},
      {Integer, "1.0", ErrInvalid, R"(value: invalid input: integer "1.0")"},
      {Integer, " 1", ErrInvalid, R"(value: invalid input: integer " 1")"},
      {Integer, "9223372036854775808", ErrOverflow,
       R"(value: out of range: integer "9223372036854775808")"},
      {Integer, "-9223372036854775809", ErrOverflow,
       R"(value: out of range: integer "-9223372036854775809")"},
      {Date, "2024-13-01", ErrInvalid, "value: invalid input: date 2024-13-01"},
      {Timestamp, "2024-01-01 00:00:00Z", ErrInvalid,
       R"(value: invalid input: timestamp "2024-01-01 00:00:00Z")"},
      {Timestamp, "2024-01-01T00:00:00", ErrInvalid,
       R"(value: invalid input: timestamp "2024-01-01T00:00:00")"},
      {Timestamp, "0001-01-01T00:00:00+00:01", ErrOverflow,
       "value: out of range: timestamp year 0"},
      {Timestamp, "9999-12-31T23:59:59-00:01", ErrOverflow,
       "value: out of range: timestamp year 10000"},
      {Timestamp, "0000-06-01T00:00:00Z", ErrOverflow, "value: out of range: timestamp year 0"},
      {Bool, "TRUE", ErrInvalid, R"(value: invalid input: bool "TRUE")"},
      {Bool, "1", ErrInvalid, R"(value: invalid input: bool "1")"},
      {Bytes, "AQID/w=", ErrInvalid, "value: invalid input: bytes"},
      {Bytes, "AQID_w==", ErrInvalid, "value: invalid input: bytes"},
      {Float, "NaN", ErrInvalid, "value: invalid input: float NaN"},
      {Float, "Inf", ErrInvalid, "value: invalid input: float +Inf"},
      {Float, "-infinity", ErrInvalid, "value: invalid input: float -Inf"},
      {Float, "1e400", ErrInvalid, R"(value: invalid input: float "1e400")"},
      {Float, "-1e400", ErrInvalid, R"(value: invalid input: float "-1e400")"},
      {Float, "0x1p3", ErrInvalid, R"(value: invalid input: float "0x1p3")"},
      {Float, "1e", ErrInvalid, R"(value: invalid input: float "1e")"},
      {Float, "+-1", ErrInvalid, R"(value: invalid input: float "+-1")"},
      {Float, "", ErrInvalid, R"(value: invalid input: float "")"},
      {Float, " 1", ErrInvalid, R"(value: invalid input: float " 1")"},
      {Kind(), "x", ErrInvalid, "value: invalid input: kind 0"},
      {Kind(9), "x", ErrInvalid, "value: invalid input: kind 9"},
  };
  for (const auto& c : cases) {
    Result<Value> got = Parse(c.kind, c.text);
    // When a case is wrongly accepted, the value it produced is printed.
    ASSERT_FALSE(got) << c.kind.String() << " " << c.text << " gave " << got->String();
    EXPECT_TRUE(got.error().Is(c.error)) << got.error().message();
    EXPECT_EQ(got.error().message(), c.message);
  }
}

// Parse of a value's kind and canonical text gives the value back.
TEST(ParseTest, ReadsBackCanonicalText) {
  // The two large timestamps are the first microsecond of year 1 and the last of year 9999; 5e-324
  // and 1.7976931348623157e308 are the smallest and largest positive doubles.
  const Value values[] = {
      *NewText("  x"),
      decimal(kMinInt64, 9),
      decimal(0, 3),
      decimal(-7, 0),
      NewInteger(kMinInt64),
      *NewDate(1, 1, 1),
      *NewDate(9999, 12, 31),
      timestamp(-62135596800000000),
      timestamp(253402300799999999),
      NewBool(true),
      bytes({0, 1, 254, 255}),
      *NewFloat(0.1),
      *NewFloat(-1.5e-300),
      *NewFloat(5e-324),
      *NewFloat(1.7976931348623157e308),
      *NewFloat(-0.0),
  };
  for (const Value& v : values) {
    // Parse is given no scale, so this works for decimals only because String writes all the
    // fraction digits: zero at scale 3 is "0.000", which reads back at scale 3.
    Result<Value> got = Parse(v.Kind(), v.String());
    ASSERT_TRUE(got) << v.String() << ": " << got.error().message();
    EXPECT_EQ(*got, v);
  }
}

}  // namespace
}  // namespace tessaly::value
