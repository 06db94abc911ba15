/*
 * Pins the conversion between expression values and typed values in both directions, for results
 * as well as refusals. The cases build their inputs with the typed constructors and the expression
 * constructors, pass them through FromTyped or ToTyped, and compare the outcome. Each table loop
 * first asserts success or failure, because reading the value or the error is only valid on the
 * matching side of the Result. The last test chains the two functions, so a change to one
 * direction that the other does not follow shows up there.
 */
#include "tessaly/expression/typed.h"

#include <gtest/gtest.h>

#include <optional>

#include "tessaly/value/errors.h"
#include "tessaly/value/testing.h"

namespace tessaly::expression {
namespace {

TEST(FromTypedTest, Kinds) {
  // Takes a Result so that constructors that can fail and those that return a plain value, such as
  // NewInteger, go through one call.
  auto from = [](Result<value::Value> typed) { return FromTyped(typed.value()); };

  auto v = from(value::NewDecimal(-1234, 2));
  ASSERT_TRUE(v.has_value());
  // -1234/100 shares the factor 2, hence -617/50. GMP's equality compares numerator and
  // denominator, so an unreduced rational would not match.
  EXPECT_EQ(*v->Number(), mpq_class(-617, 50));
  // The exact number is -9223372036.854775808. String shows at most 8 decimals, so the ninth
  // digit, 8, rounds the last shown one from 0 up to 1.
  v = from(value::NewDecimal(INT64_MIN, 9));
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->String(), "-9223372036.85477581");

  v = from(value::NewInteger(INT64_MIN));
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->String(), "-9223372036854775808");

  v = from(value::NewText("  a b"));
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->Kind(), Kind::kText);
  EXPECT_EQ(v->Text(), "  a b");

  // An empty typed text stays a text and must not turn into null, which is what the Date
  // constructor makes of empty text.
  v = from(value::NewText(""));
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->Kind(), Kind::kText);

  v = from(value::NewDate(2024, 2, 9));
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->Kind(), Kind::kDate);
  EXPECT_EQ(v->Text(), "2024-02-09");

  v = from(value::NewBool(true));
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->Kind(), Kind::kBool);
  EXPECT_TRUE(v->Boolean());

  // The expression null carries no kind, so these five typed nulls become indistinguishable; a
  // caller going back has to supply the kind again.
  for (value::Kind kind : {value::Text, value::Decimal, value::Integer, value::Date, value::Bool}) {
    v = FromTyped(value::Null(kind));
    ASSERT_TRUE(v.has_value()) << kind.String();
    EXPECT_EQ(v->Kind(), Kind::kNull) << kind.String();
  }
}

// A null does not escape the kind check: null timestamps and floats fail just as filled ones do. A
// default-constructed typed value has no usable kind and is reported as kind(0).
TEST(FromTypedTest, RefusesKindsWithoutCounterpart) {
  struct Case {
    value::Value typed;
    std::string_view kind;
  } cases[] = {
      {value::NewTimestamp(Instant{}).value(), "timestamp"},
      {value::Null(value::Timestamp), "timestamp"},
      {value::NewBytes({}), "bytes"},
      {value::NewFloat(1.5).value(), "float"},
      {value::Null(value::Float), "float"},
      {value::Value(), "kind(0)"},
  };
  for (const auto& c : cases) {
    auto v = FromTyped(c.typed);
    ASSERT_FALSE(v.has_value()) << c.kind;
    // The kind is checked apart from the wording, since callers recognise a failure by its kind.
    EXPECT_TRUE(v.error().Is(value::ErrKind));
    EXPECT_EQ(v.error().message(),
              fmt::format("value: wrong kind for operation: expression input {}", c.kind));
  }
}

// Decimal units are the number times 10^scale: 12.3 at scale 2 is 1230, and -1/4 at scale 9 is
// -250000000. Trailing spaces make no difference in the typed text, so "ab  " has to equal
// NewText("ab"). A null yields the typed null at a valid scale.
TEST(ToTypedTest, Converts) {
  struct Case {
    Value v;
    value::Kind kind;
    int scale;
    value::Value want;
  } cases[] = {
      {Numeric("12.3").value(), value::Decimal, 2, value::NewDecimal(1230, 2).value()},
      {Integer(7), value::Decimal, 0, value::NewDecimal(7, 0).value()},
      {Numeric("-1/4").value(), value::Decimal, 9, value::NewDecimal(-250000000, 9).value()},
      {Integer(7), value::Integer, 0, value::NewInteger(7)},
      {Numeric("-9223372036854775808").value(), value::Integer, 0, value::NewInteger(INT64_MIN)},
      {Text("ab  "), value::Text, 0, value::NewText("ab").value()},
      {Date("2024-02-29"), value::Date, 0, value::NewDate(2024, 2, 29).value()},
      {Boolean(false), value::Bool, 0, value::NewBool(false)},
      {Value(), value::Bool, 0, value::Null(value::Bool)},
      {Value(), value::Decimal, 9, value::Null(value::Decimal)},
      {Value(), value::Text, 0, value::Null(value::Text)},
  };
  for (const auto& c : cases) {
    auto typed = ToTyped(c.v, c.kind, c.scale);
    ASSERT_TRUE(typed.has_value()) << c.v.String() << ": " << typed.error().message();
    EXPECT_EQ(*typed, c.want) << c.v.String();
  }
}

TEST(ToTypedTest, Refusals) {
  // 2^63 is 9223372036854775808, one above INT64_MAX, so it has to be built from a GMP integer
  // instead of Integer().
  const auto two_to_63 = Rational(mpq_class(mpz_class(1) << 63));
  // The decimal 92233720368547758.08 at scale 2 needs exactly 2^63 units and so overflows by one.
  // The row with Integer(1), Text and scale 1 is wrong in both scale and kind; it fixes that the
  // scale error wins.
  struct Case {
    Value v;
    value::Kind kind;
    int scale;
    const ErrorKind& error;
    // The whole message: empty for the kind's text alone, none when the
    // typed constructor words it.
    std::optional<std::string_view> message;
  } cases[] = {
      {Numeric("12.345").value(), value::Decimal, 2, value::ErrPrecision, ""},
      {Numeric("1/3").value(), value::Integer, 0, value::ErrPrecision, ""},
      {two_to_63, value::Integer, 0, value::ErrOverflow, ""},
      {Numeric("92233720368547758.08").value(), value::Decimal, 2, value::ErrOverflow, ""},
      {Value(), value::Decimal, 10, value::ErrScale, ""},
      {Value(), value::Decimal, -1, value::ErrScale, ""},
      {Value(), value::Integer, 2, value::ErrScale, ""},
      {Integer(1), value::Text, 1, value::ErrScale, ""},
      {Value(), value::Timestamp, 0, value::ErrKind,
       "value: wrong kind for operation: expression output timestamp"},
      {Value(), value::Kind(42), 0, value::ErrKind,
       "value: wrong kind for operation: expression output kind(42)"},
      {Text("2024-01-01"), value::Date, 0, value::ErrKind,
       "value: wrong kind for operation: expression text to date"},
      {Integer(1), value::Text, 0, value::ErrKind,
       "value: wrong kind for operation: expression number to text"},
      {Date("2024-01-01"), value::Text, 0, value::ErrKind,
       "value: wrong kind for operation: expression date to text"},
      {Boolean(true), value::Integer, 0, value::ErrKind,
       "value: wrong kind for operation: expression bool to integer"},
      // The typed constructors' own refusals pass through.
      {Text(std::string("a\0b", 3)), value::Text, 0, value::ErrInvalid, std::nullopt},
      {Date("0000-01-01"), value::Date, 0, value::ErrOverflow, std::nullopt},
      {Date("2024-02-30"), value::Date, 0, value::ErrInvalid, std::nullopt},
  };
  for (const auto& c : cases) {
    auto typed = ToTyped(c.v, c.kind, c.scale);
    ASSERT_FALSE(typed.has_value()) << c.v.String() << " to " << c.kind.String();
    EXPECT_TRUE(typed.error().Is(c.error)) << typed.error().message();
    if (c.message) {
      // An empty message stands for the bare text of the error kind, with no detail appended.
      EXPECT_EQ(typed.error().message(), c.message->empty() ? c.error.text() : *c.message);
    }
  }
}

TEST(TypedTest, RoundTrip) {
  for (const value::Value& typed :
       {value::NewDecimal(-1234, 2).value(), value::NewInteger(INT64_MAX),
        value::NewText("x").value(), value::NewDate(1, 1, 1).value(),
        value::NewDate(9999, 12, 31).value(), value::NewBool(true), value::Null(value::Date)}) {
    // The scale has to be given again because the expression value keeps only the reduced number:
    // -12.34 is held as -617/50, with no trace of its two decimals. The typed null of a date
    // likewise regains its kind from this argument.
    auto back =
        ToTyped(FromTyped(typed).value(), typed.Kind(), typed.Kind() == value::Decimal ? 2 : 0);
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_EQ(*back, typed);
  }
}

}  // namespace
}  // namespace tessaly::expression
