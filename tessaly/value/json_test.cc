/*
 * Pins down the JSON form of a value from both directions: the exact text MarshalJSON writes, what
 * UnmarshalJSON accepts and refuses, and that reading undoes writing. Expected errors are compared
 * by kind and, mostly, by full message, so a change in how ReadJSON wraps an error shows up here.
 * The tables hold ready-made Values, and the ones from fallible constructors are dereferenced
 * directly, so their arguments must be valid.
 */
#include <gtest/gtest.h>

#include "tessaly/value/testing.h"
#include "tessaly/value/value.h"

namespace tessaly::value {
namespace {

TEST(MarshalJSONTest, WritesKindThenCanonicalText) {
  const struct {
    Value v;
    std::string_view want;
  } cases[] = {
      {Null(Date), R"({"kind":"date","value":null})"},
      {*NewText(""), R"({"kind":"text","value":""})"},
      {*NewText("a<b>&\"c\""), R"({"kind":"text","value":"a\u003cb\u003e\u0026\"c\""})"},
      {*NewDecimal(-5, 2), R"({"kind":"decimal","value":"-0.05"})"},
      {*NewFloat(1e6), R"({"kind":"float","value":"1e+06"})"},
      {NewBytes(std::vector<std::uint8_t>{0xfb, 0xff}), R"({"kind":"bytes","value":"+/8="})"},
  };
  for (const auto& c : cases) {
    Result<std::string> got = c.v.MarshalJSON();
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(MarshalJSONTest, ZeroValueHasNoJSON) {
  Result<std::string> got = Value().MarshalJSON();
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(ErrInvalid));
  EXPECT_EQ(got.error().message(), "value: invalid input: zero Value");
}

// A missing "value" member reads as null, just like an explicit null, whereas "" is a real empty
// text. Member names match in any case and any order, and extra members are ignored.
TEST(UnmarshalJSONTest, ReadsTheObject) {
  const struct {
    std::string_view json;
    Value want;
  } cases[] = {
      {R"({"kind":"text","value":""})", *NewText("")},
      {R"({"kind":"text"})", Null(Text)},
      {R"({"kind":"date","value":null})", Null(Date)},
      {R"({"value":"5","kind":"integer"})", NewInteger(5)},
      {R"({"KIND":"integer","Value":"5"})", NewInteger(5)},
      {R"({"kind":"integer","value":"5","extra":[1,{}]})", NewInteger(5)},
      {R"({"kind":"decimal","value":"1.50"})", *NewDecimal(150, 2)},
      {R"({"kind":"text","value":"a\u003cb"})", *NewText("a<b")},
  };
  for (const auto& c : cases) {
    Value got;
    Status status = got.UnmarshalJSON(c.json);
    ASSERT_TRUE(status) << c.json << ": " << status.error().message();
    EXPECT_EQ(got, c.want) << c.json;
  }
}

// The JSON text null gets past the object check and then fails for want of a kind, as does a null
// "kind". An unknown kind name shows the ErrInvalid prefix twice, because UnmarshalText adds it
// and readingFailure adds it again.
TEST(UnmarshalJSONTest, RefusalsLeaveTheTargetAlone) {
  const struct {
    std::string_view json;
    const ErrorKind& kind;
    std::string_view message;  // empty: only the kind is checked
  } cases[] = {
      {"null", ErrInvalid, "value: invalid input: missing kind"},
      {R"({"value":"x"})", ErrInvalid, "value: invalid input: missing kind"},
      {R"({"kind":null,"value":"x"})", ErrInvalid, "value: invalid input: missing kind"},
      {R"({"kind":"texts","value":"x"})", ErrInvalid,
       R"(value: invalid input: value: invalid input: unknown kind "texts")"},
      {R"({"kind":1,"value":"x"})", ErrInvalid,
       "value: invalid input: json: kind: want a string, have 1"},
      {R"({"kind":"integer","value":5})", ErrInvalid,
       "value: invalid input: json: value: want a string, have 5"},
      {"[1]", ErrInvalid, "value: invalid input: json: value: want an object, have [1]"},
      {R"({"kind":"integer")", ErrInvalid, ""},
      {"", ErrInvalid, ""},
      // A refusal of the text itself comes as Parse gives it.
      {R"({"kind":"integer","value":"x"})", ErrInvalid, R"(value: invalid input: integer "x")"},
      {R"({"kind":"date","value":"0000-01-01"})", ErrOverflow, "value: out of range: year 0"},
  };
  for (const auto& c : cases) {
    Value target = NewInteger(7);
    Status status = target.UnmarshalJSON(c.json);
    ASSERT_FALSE(status) << c.json;
    EXPECT_TRUE(status.error().Is(c.kind)) << status.error().message();
    if (!c.message.empty()) {
      EXPECT_EQ(status.error().message(), c.message);
    }
    // ReadJSON builds a separate Value, so the 7 set before the call must survive a failure at any
    // stage.
    EXPECT_EQ(target, NewInteger(7));
  }
}

TEST(UnmarshalJSONTest, ReadsBackWhatMarshalJSONWrote) {
  const Value values[] = {
      *NewText("<&>\u2028"), *NewDecimal(-1, 9),
      NewInteger(-3),        *NewDate(2024, 2, 29),
      Null(Timestamp),       NewBool(false),
      NewBytes({}),          *NewFloat(-0.0),
      Null(Float),           *NewTimestamp(Instant(std::chrono::microseconds(-1))),
  };
  for (const Value& v : values) {
    Value got;
    Status status = got.UnmarshalJSON(*v.MarshalJSON());
    ASSERT_TRUE(status) << status.error().message();
    EXPECT_EQ(got, v);
  }
}

}  // namespace
}  // namespace tessaly::value
