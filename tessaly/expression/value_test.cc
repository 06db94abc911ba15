/*
 * Checks how expression values are read from text, built, displayed, tested for emptiness,
 * compared and formatted. Numeric cases are compared as exact GMP rationals, not as display text,
 * because display rounds to 8 decimals and would hide small errors. Expected rationals come from
 * GMP's own parser through Q, so the reader under test does not produce its own reference. Error
 * cases compare the full message, which makes the wording part of the contract.
 */
#include "tessaly/expression/value.h"

#include <gtest/gtest.h>

#include <string>

#include "tessaly/base/quote.h"

namespace tessaly::expression {
namespace {

// GMP does not reduce a rational it reads from a string. Expected values compared with == must
// therefore be written in lowest terms, whereas the inputs to FormatNumber need not be.
mpq_class Q(const char* text) { return mpq_class(text); }

// For 2.5e-3 the digits are 25 with one after the point, so the power of ten is -1 - 3 = -4 and
// 25/10000 reduces to 1/400. In 0x1.8e1 the e is a digit: 0x18e1 is 6369, and three digits after
// the point divide by 16^3 = 4096. A plain leading 0 means base 8 only beside a slash, so 017 is
// 17 but 010/1 is 8.
TEST(NumericTest, ReadsExactly) {
  struct Case {
    std::string_view text;
    const char* rational;  // in lowest terms, as GMP reads it
  } cases[] = {
      {"12.50", "25/2"},
      {"-.5", "-1/2"},
      {"+3", "3"},
      {"5.", "5"},
      {"0.1", "1/10"},
      {"2.5e-3", "1/400"},
      {"1e2", "100"},
      {"1E+2", "100"},
      {"1_000", "1000"},
      {"1_0.0_1", "1001/100"},
      {"017", "17"},
      {"0_17", "17"},
      {"-0", "0"},
      {"-0.0e5", "0"},
      {"0x1F", "31"},
      {"0X_1f", "31"},
      {"0x1e3", "483"},  // e is a hexadecimal digit
      {"0x1.8e1", "6369/4096"},
      {"0x1.8p1", "3"},
      {"0x.8", "1/2"},
      {"0x1P-2", "1/4"},
      {"0b101", "5"},
      {"0B1.1", "3/2"},
      {"0b1e1", "10"},
      {"0o17", "15"},
      {"0O7.4", "15/2"},
      {"1p3", "8"},
      {"1.5p1", "3"},
      {"3/4", "3/4"},
      {"2/4", "1/2"},
      {"-6/4", "-3/2"},
      {"+1/3", "1/3"},
      {"010/1", "8"},
      {"0x10/0b10", "8"},
      {"0o10/0_10", "1"},
      {"-0/5", "0"},
  };
  for (const auto& c : cases) {
    auto v = Numeric(c.text);
    ASSERT_TRUE(v.has_value()) << c.text << ": " << v.error().message();
    ASSERT_EQ(v->Kind(), Kind::kNumber);
    // Equality holds only for reduced rationals, so this also checks that 2/4 is stored as 1/2.
    EXPECT_EQ(*v->Number(), Q(c.rational)) << c.text;
  }
}

// The refusals come from different stages. In 0x1e+2 the e is a digit, so the scan stops at the
// plus, which starts no exponent. 08/1 fails because 8 is no base-8 digit. 0.5e1000001 has an
// effective power of 1000000 and passes the exponent limit, but the number is then over the size
// bound. The last exponent does not fit 64 bits and is saturated while being read.
TEST(NumericTest, RefusesQuotingTheText) {
  for (std::string_view text : {"",
                                " 1",
                                "1 ",
                                "1,5",
                                "1.2.3",
                                "1/0",
                                "1/-2",
                                "1/+2",
                                "abc",
                                ".",
                                "+",
                                "-",
                                "1e",
                                "1e+",
                                "1e_5",
                                "1__0",
                                "_1",
                                "1_",
                                "1_.5",
                                "1._5",
                                "0x",
                                "0x_",
                                "0x1_",
                                "0xg",
                                "0b2",
                                "0o8",
                                "08/1",
                                "09/1",
                                "1/2.5",
                                "1/2/3",
                                "1/",
                                "/2",
                                "--1",
                                "0x1e+2",
                                "1i",
                                "1e1000001",
                                "1e-1000001",
                                "0x1p10000001",
                                "0.5e1000001",
                                "Inf",
                                "1e9999999999999999999"}) {
    auto v = Numeric(text);
    ASSERT_FALSE(v.has_value()) << text;
    EXPECT_EQ(v.error().message(), "invalid exact number " + Quote(text));
  }
}

TEST(NumericTest, ExponentLimitsCountTheFractionDigits) {
  // The effective power is the exponent less the fraction digits: within
  // the exponent limits, though over the size bound here.
  EXPECT_EQ(Numeric("0.001e1000003").error().message(), "invalid exact number \"0.001e1000003\"");
  // Three fraction digits cancel the exponent 3, leaving 1 times 10^0.
  EXPECT_EQ(*Numeric("0.001e3").value().Number(), 1);
  // The digits 15 are divided by 10 for the point and by 2 for the exponent: 15/20 is 3/4.
  EXPECT_EQ(*Numeric("1.5p-1").value().Number(), mpq_class(3, 4));
}

TEST(NumericTest, SizeBound) {
  // 10^99999 (100,000 digits, 332,190 bits) is accepted, 10^100000
  // (332,193 bits) is refused, and so is its reciprocal.
  auto big = Numeric("1e99999");
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ(mpz_sizeinbase(big->Number()->get_num_mpz_t(), 10), 100000u);
  EXPECT_TRUE(Numeric("1e-99999").has_value());
  EXPECT_FALSE(Numeric("1e100000").has_value());
  EXPECT_FALSE(Numeric("1e-100000").has_value());
  // 2^332191 has 332192 bits, exactly the limit; one more doubling exceeds it.
  EXPECT_TRUE(Numeric("0x1p332191").has_value());
  EXPECT_FALSE(Numeric("0x1p332192").has_value());
  // The denominator is bounded as well as the numerator.
  EXPECT_FALSE(Numeric("1/" + std::string(100001, '7')).has_value());
  // Two million digits amount to about 6.6 million bits, more than four times the bound, so the
  // text is refused before any conversion to an integer.
  EXPECT_FALSE(Numeric(std::string(2'000'000, '7')).has_value());
  // The bound applies to the number in lowest terms: leading zeros and
  // trailing fraction zeros cost nothing.
  EXPECT_EQ(*Numeric(std::string(200000, '0') + "1").value().Number(), 1);
  // These 150001 digits are about 498,000 bits, over the bound but under four times it, so they
  // are converted and then reduce to 1.
  EXPECT_EQ(*Numeric("1." + std::string(150000, '0')).value().Number(), 1);
}

// Numbers are formatted at 8 decimals and then lose trailing zeros. Stripping stops at the point,
// so 300.00000000 becomes 300 and not 3. A negative number that rounds to zero shows no sign, and
// 0.000000005 is exactly half a unit and rounds away from zero.
TEST(ValueTest, String) {
  struct Case {
    Value value;
    std::string_view text;
  } cases[] = {
      {Numeric("2.5").value(), "2.5"},
      {Numeric("2.50").value(), "2.5"},
      {Integer(100), "100"},
      {Integer(300), "300"},
      {Integer(0), "0"},
      {Integer(-7), "-7"},
      {Numeric("1/3").value(), "0.33333333"},
      {Numeric("2/3").value(), "0.66666667"},
      {Numeric("-2/3").value(), "-0.66666667"},
      {Numeric("-0.000000001").value(), "0"},
      {Numeric("0.000000005").value(), "0.00000001"},
      {Boolean(true), "Yes"},
      {Boolean(false), "No"},
      {Value(), ""},
      {Text("  a b "), "  a b "},
      {Date("2024-01-31"), "2024-01-31"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value.String(), c.text);
}

TEST(ValueTest, Constructors) {
  EXPECT_EQ(Date("").Kind(), Kind::kNull);
  EXPECT_EQ(Date("x").Kind(), Kind::kDate);
  EXPECT_EQ(Text("").Kind(), Kind::kText);
  EXPECT_EQ(Value().Kind(), Kind::kNull);
  EXPECT_EQ(Value().Number(), nullptr);
  // mpq_class(2, 4) is not reduced by GMP, so Rational has to do it.
  EXPECT_EQ(*Rational(mpq_class(2, 4)).Number(), mpq_class(1, 2));
  EXPECT_EQ(*Integer(INT64_MIN).Number(), mpq_class(mpz_class("-9223372036854775808")));
  // Copies share one rational; Rat hands out a copy of its own.
  const Value v = Integer(5);
  const Value copy = v;
  // Compares addresses, not numbers: both values must point to the same rational.
  EXPECT_EQ(copy.Number(), v.Number());
  mpq_class r = v.Rat().value();
  // Changing the returned rational must leave v at 5; otherwise the change would reach other
  // copies as well.
  r += 1;
  EXPECT_EQ(*v.Number(), 5);
}

// A stored decimal's units and scale give the number its text denotes, in
// lowest terms, at every scale and at the ends of the units' range.
TEST(ValueTest, DecimalIsItsUnitsOverAPowerOfTen) {
  // Scale 19 is the last one handled in machine words, as 10^19 still fits 64 unsigned bits; scale
  // 25 takes the GMP path. For -30 at 19 the common factor is 10, giving -3/10^18.
  const struct {
    std::int64_t units;
    int scale;
    const char* number;
  } cases[] = {
      {0, 2, "0"},
      {1250, 2, "25/2"},
      {-5, 1, "-1/2"},
      {7, 0, "7"},
      {INT64_MAX, 0, "9223372036854775807"},
      {INT64_MIN, 18, "-9223372036854775808/1000000000000000000"},
      {INT64_MIN, 19, "-9223372036854775808/10000000000000000000"},
      {-30, 19, "-3/1000000000000000000"},
      {123, 25, "123/10000000000000000000000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    const Value v = Decimal(c.units, c.scale);
    ASSERT_EQ(v.Kind(), Kind::kNumber);
    mpq_class expected(c.number);
    // The strings are written as units over the power of ten, so they must be reduced before
    // comparing.
    expected.canonicalize();
    EXPECT_EQ(*v.Number(), expected);
    // Zero at scale 2 must be 0/1, not 0/100: the common factor of 0 and 100 is 100.
    EXPECT_EQ(v.Number()->get_den(), expected.get_den());
  }
}

// Null counts as 0 and as false, but nothing else is coerced: the text "1" is not parsed as a
// number, and the number 1 is not a truth value.
TEST(ValueTest, RatAndTruth) {
  EXPECT_EQ(Value().Rat().value(), 0);
  EXPECT_EQ(Integer(4).Rat().value(), 4);
  EXPECT_EQ(Text("1").Rat().error().message(), "expected a number, got text");
  EXPECT_EQ(Date("2024-01-01").Rat().error().message(), "expected a number, got date");
  EXPECT_EQ(Boolean(true).Rat().error().message(), "expected a number, got bool");

  EXPECT_FALSE(Value().Truth().value());
  EXPECT_TRUE(Boolean(true).Truth().value());
  EXPECT_EQ(Integer(1).Truth().error().message(), "expected a logical condition, got number");
  EXPECT_EQ(Text("").Truth().error().message(), "expected a logical condition, got text");
}

TEST(ValueTest, Empty) {
  EXPECT_TRUE(Text("   ").Empty());
  // U+3000 is the ideographic space, so trimming has to cover Unicode white space and not just
  // ASCII.
  EXPECT_TRUE(Text("\t\u3000\n").Empty());
  EXPECT_TRUE(Integer(0).Empty());
  EXPECT_TRUE(Boolean(false).Empty());
  EXPECT_TRUE(Value().Empty());
  EXPECT_FALSE(Date("2024-01-01").Empty());
  // A text is judged by its characters, so "0" is not empty although the number 0 is.
  EXPECT_FALSE(Text("0").Empty());
  EXPECT_FALSE(Numeric("0.001").value().Empty());
  EXPECT_FALSE(Boolean(true).Empty());
}

// 1/3 and 0.33333333 display alike yet differ by 1/300000000, and the comparison must see it.
// Texts compare by byte, so "a" (0x61) sorts after "B" (0x42), and a date equals a text with the
// same content.
TEST(CompareTest, Cases) {
  struct Case {
    Value a, b;
    int result;
  } cases[] = {
      {Value(), Integer(0), 0},
      {Integer(-1), Value(), -1},
      {Numeric("1/3").value(), Numeric("0.33333333").value(), 1},
      {Text("abc"), Text("abd"), -1},
      {Text("ab"), Text("abc"), -1},
      {Text("a"), Text("B"), 1},
      {Text("\xC3\xA9"), Text("z"), 1},  // bytes compare unsigned
      {Boolean(true), Value(), 1},
      {Boolean(false), Value(), 0},
      {Boolean(true), Boolean(true), 0},
      {Date("2024-01-31"), Date("2024-02-01"), -1},
      {Value(), Text(""), 0},
      {Value(), Text("a"), -1},
      {Date("2024-01-01"), Text("2024-01-01"), 0},
  };
  for (const auto& c : cases) {
    auto r = Compare(c.a, c.b);
    ASSERT_TRUE(r.has_value()) << c.a.String() << " " << c.b.String();
    EXPECT_EQ(*r, c.result) << c.a.String() << " " << c.b.String();
  }
  EXPECT_EQ(Compare(Text("10"), Integer(9)).error().message(), "expected a number, got text");
  // The number rule is applied before the bool rule, so a bool beside a number fails as a
  // non-number.
  EXPECT_EQ(Compare(Integer(9), Boolean(true)).error().message(), "expected a number, got bool");
  EXPECT_EQ(Compare(Date("2024-01-01"), Boolean(true)).error().message(),
            "expected a logical condition, got date");
}

// 2345/1000 at 2 gives 234500 / 1000 = 234, remainder 500; twice the remainder reaches the
// denominator, so the result is 235 units, or 2.35. A negative scale acts as 0, and short results
// are padded with zeros before the point is inserted.
TEST(FormatNumberTest, Cases) {
  struct Case {
    const char* number;
    int scale;
    std::string_view text;
  } cases[] = {
      {"2345/1000", 2, "2.35"},
      {"-2345/1000", 2, "-2.35"},
      {"-4/1000", 2, "0.00"},
      {"1/3", 4, "0.3333"},
      {"2/3", 0, "1"},
      {"5", 2, "5.00"},
      {"5/100", 1, "0.1"},
      {"5/2", -3, "3"},
      {"-5/2", 0, "-3"},
      {"-1/2", 0, "-1"},
      {"-1/3", 0, "0"},
      {"1234567", 0, "1234567"},
      {"1/100000000", 8, "0.00000001"},
      {"0", 3, "0.000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatNumber(Q(c.number), c.scale), c.text) << c.number << " at " << c.scale;
  }
}

// The result is not symmetric: SMITHSON against SMITH is 0, but the reverse is -1. It suits range
// bounds, not sorting.
TEST(PrefixCompareTest, Cases) {
  EXPECT_EQ(PrefixCompare("SMITHSON", "SMITH"), 0);
  EXPECT_EQ(PrefixCompare("SMA", "SMITH"), -1);
  EXPECT_EQ(PrefixCompare("x", ""), 0);
  EXPECT_EQ(PrefixCompare("SMITH", "SMITHSON"), -1);
  EXPECT_EQ(PrefixCompare("SMZ", "SMITH"), 1);
  EXPECT_EQ(PrefixCompare("", ""), 0);
}

}  // namespace
}  // namespace tessaly::expression
