/*
 * Tests the filter code from the inside out: matches on pairs of single values, then predicates
 * over whole records, then criteriaFor on its own and joined with a predicate. The tables of cases
 * each run through one loop, which names the failing case in its message. Everything above matches
 * uses the JOBS table of the test helpers, where by_name is the key order with a derived column:
 * its strict normaliser upper-cases the name and refuses "!".
 */
#include "tessaly/store/zarerid/filter.h"

#include <gtest/gtest.h>

#include "tessaly/store/zarerid/errors.h"
#include "tessaly/store/zarerid/filter_test_util.h"

namespace tessaly::store::zarerid {
namespace {

using testing::All;
using testing::Any;
using testing::Cond;
using testing::Date;
using testing::Decimal;
using testing::Jobs;
using testing::Text;

value::Value Int(std::int64_t n) { return value::NewInteger(n); }

// Both results are dereferenced unchecked, so the text must be a valid RFC 3339 time.
value::Value Stamp(std::string_view text) { return *value::NewTimestamp(*ParseRFC3339(text)); }

TEST(Matches, ComparesEachKind) {
  struct Case {
    value::Value v;
    std::string op;
    value::Value operand;
    bool want;
  };
  // Some rows only hold under one way of comparing. 10 is above 9 as an integer, but "10" sorts
  // before "9" as text. 922337203685477580 and the same number plus 0.1 would round to one double,
  // so "<" needs exact arithmetic. 10:00 at +02:00 is 08:00 UTC and so before 09:00Z, although its
  // written hour is later.
  const Case cases[] = {
      {Int(10), ">", Int(9), true},
      {Text("10"), "<", Text("9"), true},
      {Int(-3), "<", Int(2), true},
      {Decimal("1.5", 1), "=", Decimal("1.50", 2), true},
      {Decimal("-0.05", 2), "<", Decimal("0.00", 2), true},
      {Decimal("12.30", 2), ">=", Int(12), true},
      {Int(12), "!=", Decimal("12.000", 3), false},
      {Int(922337203685477580), "<", Decimal("922337203685477580.1", 1), true},
      {Date("2023-12-31"), "<", Date("2024-01-01"), true},
      {Stamp("2024-01-01T10:00:00+02:00"), "<", Stamp("2024-01-01T09:00:00Z"), true},
      {value::NewBool(false), "<", value::NewBool(true), true},
      {Text("Straße"), "prefix", Text("Stra"), true},
      {Text("Straße"), "prefix", Text("stra"), false},
      {Text("Straße"), "contains", Text("aß"), true},
      {Text("Straße"), "contains", Text(""), true},
      {Text(""), "contains", Text("a"), false},
      {value::Null(value::Text), "null", Text("x"), true},
      {Text(""), "null", value::Null(value::Text), false},
      {Text(""), "not_null", value::Null(value::Text), true},
      {value::Null(value::Integer), "!=", Int(1), false},
      {Int(1), "!=", value::Null(value::Integer), false},
      {value::Null(value::Integer), "=", value::Null(value::Integer), false},
      {Int(1), "like", Int(1), false},
  };
  for (const Case& c : cases) {
    // The field name "f" is arbitrary, since matches reads only the operator and the value of the
    // condition.
    EXPECT_EQ(matches(c.v, Cond("f", c.op, c.operand)), c.want)
        << c.v.String() << " " << c.op << " " << c.operand.String();
  }
}

TEST(Predicate, RefusesWhatTheTableCannotAnswer) {
  struct Case {
    std::string name;
    store::Filter filter;
    const ErrorKind* fails;  // none: accepted
  };
  // Each refused row breaks one rule only: the decimal operands of "contains" and "prefix" have
  // the field's kind, so the operator alone is at fault. The nested row shows that For is stricter
  // than matches, which would compare a decimal with an integer, and that an error inside a group
  // reaches the caller.
  const Case cases[] = {
      {"a field the table does not bind", All({Cond("nope", "=", Int(1))}), &ErrUnknown},
      {"contains on a decimal", All({Cond("price", "contains", Decimal("1.00", 2))}),
       &ErrUnsupported},
      {"prefix on a decimal", All({Cond("price", "prefix", Decimal("1.00", 2))}), &ErrUnsupported},
      {"an operator outside the list", All({Cond("cust", "like", Text("A"))}), &ErrUnsupported},
      {"text for an integer", All({Cond("qty", "=", Text("5"))}), &value::ErrKind},
      {"a refusal in a nested group", All({}, {Any({Cond("qty", ">", Decimal("1.0", 1))})}),
       &value::ErrKind},
      {"a null of any kind", All({Cond("qty", "=", value::Null(value::Text))}), nullptr},
      {"null ignores its value", All({Cond("qty", "null", Text("x"))}), nullptr},
      {"the key field", All({Cond("id", ">", Int(3))}), nullptr},
  };
  Jobs jobs;
  for (const Case& c : cases) {
    criteria found;
    Result<predicate> got = predicate::For(jobs.bound(), c.filter, found);
    if (c.fails == nullptr) {
      // The streamed message is evaluated only when the expectation fails, so error() is not
      // called on a result that holds a predicate.
      EXPECT_TRUE(got) << c.name << ": " << got.error().message();
      continue;
    }
    // This has to be an ASSERT, because the next line reads error(), which a successful result
    // does not have.
    ASSERT_FALSE(got) << c.name;
    EXPECT_TRUE(got.error().Is(*c.fails)) << c.name << ": " << got.error().message();
  }
}

// Sets only cust and qty; a condition on another field would see a null.
record::Record job(std::string cust, std::int64_t qty) {
  return record::Record{.Entity = "jobs",
                        .Values = record::ValueMap{{"cust", Text(cust)}, {"qty", Int(qty)}}};
}

TEST(Predicate, JoinsTermsByAllAndAny) {
  struct Case {
    std::string name;
    std::optional<store::Filter> filter;
    std::vector<bool> want;  // for AB 5, AB 9, CD 5, and a record without values
  };
  // In the "any" row AB 5 fails both conditions, AB 9 passes by its quantity and CD 5 by its
  // customer. In the nested row the record without values satisfies the inner null test, but its
  // missing qty reads as null and fails "= 5", so the outer "all" rejects it.
  const Case cases[] = {
      {"no filter", std::nullopt, {true, true, true, true}},
      {"an empty all", All({}), {true, true, true, true}},
      {"an empty any", Any({}), {true, true, true, true}},
      {"all",
       All({Cond("cust", "=", Text("AB")), Cond("qty", "<", Int(9))}),
       {true, false, false, false}},
      {"any",
       Any({Cond("cust", "=", Text("CD")), Cond("qty", ">=", Int(9))}),
       {false, true, true, false}},
      {"a nested any under all",
       All({Cond("qty", "=", Int(5))},
           {Any({Cond("cust", "=", Text("CD")), Cond("cust", "null", {})})}),
       {false, false, true, false}},
      {"an equality with a null value",
       All({Cond("cust", "=", value::Null(value::Text))}),
       {false, false, false, false}},
      {"null on a missing value", All({Cond("cust", "null", {})}), {false, false, false, true}},
  };
  // The order of these records is the order of the flags in each case's want.
  const record::Record records[] = {job("AB", 5), job("AB", 9), job("CD", 5),
                                    record::Record{.Entity = "jobs"}};
  Jobs jobs;
  for (const Case& c : cases) {
    // Declared before the predicate, which keeps a pointer to it, and new for each case so that no
    // error carries over.
    criteria found;
    Result<predicate> accepts = predicate::For(jobs.bound(), c.filter, found);
    ASSERT_TRUE(accepts) << c.name << ": " << accepts.error().message();
    std::vector<bool> got;
    for (const record::Record& r : records) got.push_back((*accepts)(r));
    EXPECT_EQ(got, c.want) << c.name;
  }
}

TEST(Criteria, NormalizeTheValuesOfDerivedColumns) {
  Jobs jobs;
  // Of the four outer conditions only the first may change: the second is a null test, the third
  // has a null value, and cust is no part of by_name. The group holds another name condition, so
  // normalisation has to reach nested filters as well.
  const store::Filter filter =
      All({Cond("name", "=", Text("ab")), Cond("name", "null", Text("ab")),
           Cond("name", "=", value::Null(value::Text)), Cond("cust", "=", Text("ab"))},
          {Any({Cond("name", "prefix", Text("c"))})});

  auto got = criteriaFor(jobs.bound(), "by_name", false, filter);
  ASSERT_TRUE(got) << got.error().message();
  auto& [found, normalized] = *got;
  EXPECT_EQ(found.columns.size(), 1u);
  EXPECT_TRUE(found.columns.contains("name"));
  ASSERT_TRUE(normalized);
  EXPECT_TRUE(normalized->All);
  std::vector<std::string> values;
  for (const store::Condition& c : normalized->Conditions) values.push_back(c.Value.String());
  EXPECT_EQ(values, (std::vector<std::string>{"AB", "ab", "", "ab"}));
  // The text alone does not tell a null from an empty value, so the null flag is checked
  // separately.
  EXPECT_TRUE(normalized->Conditions[2].Value.IsNull());
  ASSERT_EQ(normalized->Groups.size(), 1u);
  EXPECT_FALSE(normalized->Groups[0].All);
  EXPECT_EQ(normalized->Groups[0].Conditions[0].Value.String(), "C");
  // The caller's filter must still hold its own spelling, since normalize works on a copy.
  EXPECT_EQ(filter.Conditions[0].Value.String(), "ab");

  // Two different ways to empty criteria: by_cust has no derived part, while by_name has one that
  // raw switches off.
  for (auto [key, raw] : {std::pair("by_cust", false), std::pair("by_name", true)}) {
    auto same = criteriaFor(jobs.bound(), key, raw, filter);
    ASSERT_TRUE(same) << key << ": " << same.error().message();
    EXPECT_TRUE(same->first.columns.empty()) << key;
    EXPECT_EQ(same->second->Conditions[0].Value.String(), "ab") << key;
  }

  auto none = criteriaFor(jobs.bound(), "by_name", false, std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->second);

  auto unknown = criteriaFor(jobs.bound(), "nope", false, filter);
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().Is(keycodec::ErrDefinition)) << unknown.error().message();

  // The outer filter has no conditions of its own, so the refusal of "a!" can only come up through
  // the recursion into its group.
  auto refused =
      criteriaFor(jobs.bound(), "by_name", false, All({}, {All({Cond("name", "=", Text("a!"))})}));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(value::ErrInvalid)) << refused.error().message();
}

TEST(Criteria, PredicateComparesKeyValuesAndKeepsTheLatestError) {
  Jobs jobs;
  auto got = criteriaFor(jobs.bound(), "by_name", false,
                         Any({Cond("name", "=", Text("aB")), Cond("name", "null", {})}));
  ASSERT_TRUE(got) << got.error().message();
  // The reference binding matters: found stays the object inside got, and the predicate below
  // keeps its address.
  auto& [found, normalized] = *got;
  Result<predicate> accepts = predicate::For(jobs.bound(), normalized, found);
  ASSERT_TRUE(accepts) << accepts.error().message();
  auto named = [](value::Value name) {
    return record::Record{.Entity = "jobs", .Values = record::ValueMap{{"name", name}}};
  };

  // The filter's "aB" was normalised to "AB", and the record's "Ab" is turned into "AB" before the
  // comparison, so they match although neither original equals the other.
  EXPECT_TRUE((*accepts)(named(Text("Ab"))));
  EXPECT_FALSE((*accepts)(named(Text("Ac"))));
  EXPECT_TRUE((*accepts)(named(value::Null(value::Text))));
  // Neither the mismatch nor the null name counts as an error; only a value the key column refuses
  // sets err.
  EXPECT_FALSE(found.err);

  // The refused name fails the equality and is not null, so both members of the "any" fail and the
  // record is rejected, with the reason left in found.err.
  EXPECT_FALSE((*accepts)(named(Text("x!"))));
  ASSERT_TRUE(found.err);
  EXPECT_TRUE(found.err->Is(value::ErrInvalid)) << found.err->message();
  // An integer in the text field is refused with another error kind, which shows that the later
  // error replaces the earlier one.
  EXPECT_FALSE((*accepts)(named(Int(7))));
  EXPECT_TRUE(found.err->Is(value::ErrKind)) << found.err->message();
}

}  // namespace
}  // namespace tessaly::store::zarerid
