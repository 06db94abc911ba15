/*
 * Checks CompareValues, which orders two values of one kind, and Matcher, which compiles a filter
 * against an entity and a key and then tests rows held in memory. The Matcher tests share a
 * fixture that binds a small dictionary through keycodec, takes the parts of the named key from
 * the model and hands them to Matcher::Compile, so the key a case names decides how its texts
 * compare. Refusals are expected from Compile, before there is a row to match.
 */
#include "tessaly/store/filter.h"

#include <gtest/gtest.h>

#include <limits>

#include "tessaly/value/testing.h"

namespace tessaly::store {
namespace {

// Handed to Matcher::Compile by the fixture, so the refusal tests can tell that an operator is
// turned down with the caller's own error kind.
inline constexpr ErrorKind errUnsupported{"test: unsupported operation"};

// These helpers dereference the result unchecked, so a case must give them input that the
// constructors accept.
value::Value text(std::string_view s) { return *value::NewText(s); }
// The number is units divided by ten to the power of scale: decimal(125, 2) is 1.25 and
// decimal(15, 1) is 1.5.
value::Value decimal(std::int64_t units, int scale) { return *value::NewDecimal(units, scale); }
value::Value floating(double f) { return *value::NewFloat(f); }
value::Value bytes(std::vector<std::uint8_t> b) { return value::NewBytes(b); }
value::Value timestamp(std::int64_t micros) {
  return *value::NewTimestamp(Instant{std::chrono::microseconds{micros}});
}

TEST(CompareValuesTest, OrdersEachKind) {
  struct Case {
    std::string name;
    value::Value a, b;
    int want;
  };
  // The large decimals hold the same units at scales 0 and 9. Multiplying the first by 10^9 to
  // reach a common scale would overflow 64 bits, yet the result must still be 1. Across scales,
  // 1.25 must come before 1.5 although 125 units are more than 15.
  std::vector<Case> cases = {
      {"integers", value::NewInteger(-3), value::NewInteger(2), -1},
      {"integer extremes", value::NewInteger(std::numeric_limits<std::int64_t>::min()),
       value::NewInteger(std::numeric_limits<std::int64_t>::max()), -1},
      {"decimals across scales", decimal(125, 2), decimal(15, 1), -1},
      {"equal decimals at two scales", decimal(150, 2), decimal(15, 1), 0},
      {"large decimals at scale 9", decimal(std::numeric_limits<std::int64_t>::max(), 0),
       decimal(std::numeric_limits<std::int64_t>::max(), 9), 1},
      {"negative decimals", decimal(-5, 0), decimal(-45, 1), -1},
      // By their texts 1e+06 would come before 999999.
      {"floats by value", floating(1e6), floating(999999), 1},
      {"small floats", floating(2.5e-7), floating(1e-6), -1},
      {"zero and negative zero", floating(0.0), floating(-0.0), 0},
      {"negative floats", floating(-10), floating(-9.5), -1},
      // By their Base64 texts /w== would come before AAA=.
      {"bytes byte by byte", bytes({0x00, 0x00}), bytes({0xff}), -1},
      {"a byte prefix first", bytes({0x01}), bytes({0x01, 0x00}), -1},
      {"empty bytes", bytes({}), bytes({}), 0},
      {"texts by bytes", text("B"), text("a"), -1},
      {"dates", *value::ParseDate("2023-12-31"), *value::ParseDate("2024-01-01"), -1},
      {"timestamps with and without fractions", timestamp(9'000'000), timestamp(9'500'000), -1},
      {"bools", value::NewBool(false), value::NewBool(true), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CompareValues(c.a, c.b), c.want);
    // The swapped pair must give the exact opposite, which catches an ordering that is right in
    // one direction alone; for equal values both calls must give 0.
    EXPECT_EQ(CompareValues(c.b, c.a), -c.want);
  }
}

class MatcherTest : public ::testing::Test {
 protected:
  // Both keys end in the tie-breaker ID, but "name" reads NAME through the nocase collation while
  // "city" has no part for NAME. A case picks "name" to have NAME matched without regard to letter
  // case, and "city" to have it matched byte by byte.
  MatcherTest() {
    entity_ = dict::Entity{
        .name = "people",
        .table = "PEOPLE",
        .key = {"ID"},
        .fields =
            {
                {.name = "ID", .column = "ID", .type = value::Integer},
                {.name = "NAME", .column = "NAME", .type = value::Text},
                {.name = "CITY", .column = "CITY", .type = value::Text},
                {.name = "PRICE", .column = "PRICE", .type = value::Decimal, .scale = 2},
                {.name = "SCORE", .column = "SCORE", .type = value::Float},
            },
        .search_keys =
            {
                {.name = "name",
                 .parts = {{.field = "NAME", .collation = "nocase"}},
                 .nulls = "first",
                 .tie_breaker = {"ID"}},
                {.name = "city",
                 .parts = {{.field = "CITY"}},
                 .nulls = "first",
                 .tie_breaker = {"ID"}},
            },
        .exposure = "crud",
        .delete_mode = "soft",
    };
    dict::Dictionary dictionary{.format = 1, .app = "test", .entities = {entity_}};
    Result<keycodec::Model> model = keycodec::Bind(dictionary, {});
    EXPECT_TRUE(model) << model.error().message();
    model_ = std::move(*model);
  }

  Result<Matcher> compile(std::string_view key, const Filter& filter) {
    Result<std::vector<keycodec::Part>> parts = model_->Order("people", key);
    EXPECT_TRUE(parts);
    return Matcher::Compile(entity_, *parts, filter, errUnsupported);
  }

  bool matches(std::string_view key, const Filter& filter, const record::ValueMap& row) {
    Result<Matcher> matcher = compile(key, filter);
    EXPECT_TRUE(matcher) << matcher.error().message();
    // EXPECT_TRUE records a failure but goes on, so this return keeps a failed compile from being
    // dereferenced below. The false may equal what the case wants, yet the test has failed by
    // then.
    if (!matcher) return false;
    Result<bool> matched = matcher->Matches(row);
    EXPECT_TRUE(matched) << matched.error().message();
    return matched.value_or(false);
  }

  // With a single condition, all and any mean the same, so the value of All makes no difference
  // here.
  static Filter one(std::string field, std::string_view op, value::Value operand) {
    return Filter{
        .All = true,
        .Conditions = {
            {.Field = std::move(field), .Op = std::string(op), .Value = std::move(operand)}}};
  }

  dict::Entity entity_;
  // Optional because Model has no public default constructor; the fixture's constructor fills it
  // from Bind.
  std::optional<keycodec::Model> model_;
};

TEST_F(MatcherTest, ConditionRules) {
  record::ValueMap row = {
      {"ID", value::NewInteger(1)}, {"NAME", text("Bertha")}, {"CITY", value::Null(value::Text)},
      {"PRICE", decimal(125, 2)},   {"SCORE", floating(1e6)},
  };
  struct Case {
    std::string name;
    std::string key;
    Filter filter;
    bool want;
  };
  // A null on either side makes a comparison false, even "not equal": CITY fails as a null field
  // just as NAME fails against a null operand. PRICE 1.25 equals 1250 units at scale 3, and
  // "Bertha" is less than "a" because B is byte 0x42 and a is 0x61. An empty filter matches in
  // both modes. In the nested case ID = 1 holds, and the any-group passes on the null CITY
  // although NAME is not "x".
  std::vector<Case> cases = {
      {"null matches a null field", "city", one("CITY", OpNull, text("ignored")), true},
      {"not_null on a null field", "city", one("CITY", OpNotNull, text("x")), false},
      {"null on a set field", "city", one("NAME", OpNull, value::Null(value::Text)), false},
      {"equal to null matches nothing", "city", one("NAME", OpEqual, value::Null(value::Text)),
       false},
      {"not equal to null matches nothing", "city",
       one("NAME", OpNotEqual, value::Null(value::Text)), false},
      {"a null field matches no comparison", "city", one("CITY", OpNotEqual, text("x")), false},
      {"decimals across scales", "city", one("PRICE", OpLess, decimal(15, 1)), true},
      {"decimal equal at another scale", "city", one("PRICE", OpEqual, decimal(1250, 3)), true},
      {"floats by value", "city", one("SCORE", OpGreater, floating(999999)), true},
      {"texts byte-wise", "city", one("NAME", OpLess, text("a")), true},
      {"prefix", "city", one("NAME", OpPrefix, text("Ber")), true},
      {"prefix is case-sensitive on a binary key", "city", one("NAME", OpPrefix, text("ber")),
       false},
      {"prefix through a nocase key", "name", one("NAME", OpPrefix, text("ber")), true},
      {"equal through a nocase key", "name", one("NAME", OpEqual, text("BERTHA")), true},
      {"contains", "city", one("NAME", OpContains, text("rth")), true},
      {"contains nothing else", "city", one("NAME", OpContains, text("xyz")), false},
      {"greater or equal", "city", one("PRICE", OpGreaterEqual, decimal(125, 2)), true},
      {"less or equal", "city", one("PRICE", OpLessEqual, decimal(124, 2)), false},
      {"empty filter", "city", Filter{.All = true}, true},
      {"empty any-filter", "city", Filter{.All = false}, true},
      {"any of two", "city",
       Filter{.All = false,
              .Conditions = {{.Field = "NAME", .Op = "=", .Value = text("x")},
                             {.Field = "ID", .Op = "=", .Value = value::NewInteger(1)}}},
       true},
      {"all of two", "city",
       Filter{.All = true,
              .Conditions = {{.Field = "NAME", .Op = "=", .Value = text("x")},
                             {.Field = "ID", .Op = "=", .Value = value::NewInteger(1)}}},
       false},
      {"nested groups", "city",
       Filter{.All = true,
              .Conditions = {{.Field = "ID", .Op = "=", .Value = value::NewInteger(1)}},
              .Groups = {Filter{.All = false,
                                .Conditions = {{.Field = "NAME", .Op = "=", .Value = text("x")},
                                               {.Field = "CITY", .Op = "null"}}}}},
       true},
      {"a failing nested group", "city",
       Filter{.All = true,
              .Groups = {Filter{.All = false,
                                .Conditions = {{.Field = "NAME", .Op = "=", .Value = text("x")}}},
                         Filter{}}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(matches(c.key, c.filter, row), c.want);
  }
}

TEST_F(MatcherTest, AMissingFieldIsNull) {
  EXPECT_TRUE(matches("city", one("CITY", OpNull, {}), {{"ID", value::NewInteger(1)}}));
}

TEST_F(MatcherTest, RefusesBeforeReadingAnyRow) {
  struct Case {
    std::string name;
    Filter filter;
    const ErrorKind& want;
  };
  // Prefix on ID comes with an operand of the field's own kind, so it is the operator that must be
  // refused; prefix on NAME is allowed, so there the integer operand is the error. The unknown
  // field in a group requires Compile to look into nested groups as well.
  std::vector<Case> cases = {
      {"unknown field", one("NOPE", OpEqual, text("x")), ErrUnknown},
      {"unknown field in a group", Filter{.Groups = {one("NOPE", OpNull, {})}}, ErrUnknown},
      {"unknown operator", one("NAME", "like", text("x")), errUnsupported},
      {"prefix on an integer", one("ID", OpPrefix, value::NewInteger(1)), errUnsupported},
      {"contains on a decimal", one("PRICE", OpContains, decimal(1, 0)), errUnsupported},
      {"decimal operand on an integer", one("ID", OpLess, decimal(15, 1)), value::ErrKind},
      {"text operand on a float", one("SCORE", OpEqual, text("1")), value::ErrKind},
      {"integer operand for prefix", one("NAME", OpPrefix, value::NewInteger(1)), value::ErrKind},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Matcher> matcher = compile("city", c.filter);
    // Ends the test on an unexpected success, because error() may be read from a failed result
    // alone.
    ASSERT_FALSE(matcher);
    EXPECT_TRUE(matcher.error().Is(c.want)) << matcher.error().message();
  }
}

TEST_F(MatcherTest, KnowsWhetherItHasConditions) {
  // Nested groups that hold nothing don't count as conditions, while a single condition inside a
  // group is enough.
  EXPECT_FALSE(compile("city", Filter{.Groups = {Filter{}, Filter{.All = true}}})->HasConditions());
  EXPECT_TRUE(compile("city", Filter{.Groups = {one("ID", OpNull, {})}})->HasConditions());
}

}  // namespace
}  // namespace tessaly::store
