/*
 * Checks how a filter becomes a key range on a tag and how that range goes into a request. The
 * first test gives apply ready-made scopes and compares the JSON it leaves; the second runs scope
 * over filters on the fixture's tags and compares the four members of the result. A bound may be
 * wider than its filter but must not cut off a matching key, and residual records that conditions
 * remain for the predicate. The query walks and key counts of the store rest on both steps.
 */
#include "tessaly/store/zarerid/scope.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tessaly/store/zarerid/filter_test_util.h"

namespace tessaly::store::zarerid {
namespace {

using testing::All;
using testing::Any;
using testing::Cond;
using testing::Date;
using testing::Jobs;
using testing::Text;

// The flags residual and empty stay out of the request: they steer the caller, so a scope with
// only those set leaves the arguments as they were.
TEST(KeyScope, ApplySendsOnlyTheBoundsThatAreSet) {
  struct Case {
    keyScope scope;
    // Compared as exact text, which works because nlohmann::json keeps object members sorted by
    // name: high comes before low, and low before tag, whatever order they were added in.
    std::string want;
  };
  // Bounds travel as lower-case hex, two digits a byte, since key bytes need not be UTF-8 and dump
  // throws on a string that is not. "A", NUL and 0xff become 4100ff; the explicit length 3 keeps
  // the NUL from ending the string.
  const Case cases[] = {
      {{}, R"({"tag":"T"})"},
      {{.residual = true, .empty = true}, R"({"tag":"T"})"},
      {{.low = std::string("A\x00\xff", 3)}, R"({"low":"4100ff","tag":"T"})"},
      {{.high = "20240101"}, R"({"high":"3230323430313031","tag":"T"})"},
      {{.low = "\x7f", .high = "\x80"}, R"({"high":"80","low":"7f","tag":"T"})"},
  };
  for (const Case& c : cases) {
    nlohmann::json arguments = {{"tag", "T"}};
    c.scope.apply(arguments);
    EXPECT_EQ(arguments.dump(), c.want) << c.want;
  }
}

// The tags of the fixture: BYCUST "CUST+KIND+DTOS(DUE)", BYCDUE
// "CUST+DTOS(DUE)", BYDUE " dtos(due) + cust", BYCK "CUST+KIND" with Prefix
// "CUST". CUST is 4 wide, KIND 2.
TEST(KeyScope, BoundsTheLeadingKeyParts) {
  struct Case {
    std::string name;
    std::string tag;
    // No filter, an empty all and an empty any give the same result: no bounds and nothing
    // residual.
    std::optional<store::Filter> filter;
    keyScope want;
  };
  // The tag's parts are taken in key order, whatever the order of the conditions. An equality is
  // padded to its column, so AB then X gives "AB  X ", and lets the next part be bounded; a prefix
  // is not padded. High takes in keys that begin with it: "AB  " as both bounds spans that
  // customer's keys. Dates tighten exactly: from >= 1 and 10 January, <= 1 March and < 1 February
  // come 20240110 and 20240131. Text ranges keep the named value even for < and >, so they stay
  // residual. After an equality, kind >= X lifts only low, to "AB  X", while high stays "AB  ".
  const std::vector<Case> cases = {
      {"no filter", "BYCUST", std::nullopt, {}},
      {"an empty all filter", "BYCUST", All({}), {}},
      {"an empty any filter", "BYCUST", Any({}), {}},
      {"any of two conditions",
       "BYCUST",
       Any({Cond("cust", "=", Text("AB")), Cond("cust", "=", Text("CD"))}),
       {.residual = true}},
      {"any of one condition is all of it",
       "BYCUST",
       Any({Cond("cust", "=", Text("AB"))}),
       {.low = "AB  ", .high = "AB  "}},
      {"a condition on the second part alone",
       "BYCUST",
       All({Cond("kind", "=", Text("X"))}),
       {.residual = true}},
      {"equalities on the first two parts",
       "BYCUST",
       All({Cond("kind", "=", Text("X")), Cond("cust", "=", Text("AB"))}),
       {.low = "AB  X ", .high = "AB  X "}},
      {"an equality then a date range",
       "BYCDUE",
       All({Cond("due", ">=", Date("2024-01-05")), Cond("cust", "=", Text("AB")),
            Cond("due", "<=", Date("2024-02-10"))}),
       {.low = "AB  20240105", .high = "AB  20240210"}},
      {"a lone <= on a leading date keeps blank dates out",
       "BYDUE",
       All({Cond("due", "<=", Date("2024-01-31"))}),
       {.low = "00010101", .high = "20240131"}},
      {"< takes the day before",
       "BYDUE",
       All({Cond("due", "<", Date("2024-03-01"))}),
       {.low = "00010101", .high = "20240229"}},
      {"> takes the day after",
       "BYDUE",
       All({Cond("due", ">", Date("2023-12-31"))}),
       {.low = "20240101"}},
      {"several ranges on one date combine",
       "BYDUE",
       All({Cond("due", ">=", Date("2024-01-01")), Cond("due", "<=", Date("2024-03-01")),
            Cond("due", ">=", Date("2024-01-10")), Cond("due", "<", Date("2024-02-01"))}),
       {.low = "20240110", .high = "20240131"}},
      {"< on the first day", "BYDUE", All({Cond("due", "<", Date("0001-01-01"))}), {.empty = true}},
      {"> on the last day",
       "BYCDUE",
       All({Cond("cust", "=", Text("AB")), Cond("due", ">", Date("9999-12-31"))}),
       {.empty = true}},
      {"an equality on a date part",
       "BYDUE",
       All({Cond("due", "=", Date("2024-01-05")), Cond("cust", "=", Text("AB"))}),
       {.low = "20240105AB  ", .high = "20240105AB  "}},
      {"a prefix on the last part bounded",
       "BYCUST",
       All({Cond("cust", "=", Text("AB")), Cond("kind", "prefix", Text("X"))}),
       {.low = "AB  X", .high = "AB  X"}},
      {"a prefix longer than the column",
       "BYCUST",
       All({Cond("cust", "prefix", Text("ABCDE"))}),
       {.residual = true}},
      {"a prefix outside the code page gives way to the next",
       "BYCUST",
       All({Cond("cust", "prefix", Text("中")), Cond("cust", "prefix", Text("Ä"))}),
       {.low = "\xC4", .high = "\xC4", .residual = true}},
      {"an equality in the code page",
       "BYCUST",
       All({Cond("cust", "=", Text("Äb"))}),
       {.low = "\xC4"
               "b  ",
        .high = "\xC4"
                "b  "}},
      {"an ordered text comparison bounds one side and leaves the rest to the predicate",
       "BYCUST",
       All({Cond("cust", ">=", Text("AB"))}),
       {.low = "AB", .residual = true}},
      {"text ranges on both sides",
       "BYCUST",
       All({Cond("cust", "<", Text("CD")), Cond("cust", ">", Text("AB")),
            Cond("cust", "<=", Text("CE"))}),
       {.low = "AB", .high = "CD", .residual = true}},
      {"a text range after an equality",
       "BYCUST",
       All({Cond("cust", "=", Text("AB")), Cond("kind", ">=", Text("X"))}),
       {.low = "AB  X", .high = "AB  ", .residual = true}},
      {"a text range longer than its column",
       "BYCUST",
       All({Cond("cust", "<=", Text("ABCDEF"))}),
       {.high = "ABCD", .residual = true}},
      {"a lower bound ends above ASCII at a character outside it",
       "BYCUST",
       All({Cond("cust", ">=", Text("A\u00c4"))}),
       {.low = "A\x80", .residual = true}},
      {"an upper bound ends before a character outside ASCII",
       "BYCUST",
       All({Cond("cust", "<=", Text("A\u00c4"))}),
       {.high = "A", .residual = true}},
      {"an upper bound ends before a control character",
       "BYCUST",
       All({Cond("cust", "<", Text("A\tB"))}),
       {.high = "A", .residual = true}},
      {"an upper bound on a text outside ASCII bounds nothing",
       "BYCUST",
       All({Cond("cust", "<", Text("\u00c4b"))}),
       {.residual = true}},
      {"an equality too long for its column ends the walk",
       "BYCUST",
       All({Cond("cust", "=", Text("ABCDE")), Cond("cust", "prefix", Text("A"))}),
       {.residual = true}},
      {"an equality with a null value",
       "BYCUST",
       All({Cond("cust", "=", value::Null(value::Text))}),
       {.residual = true}},
      {"a condition on a field outside the key",
       "BYCUST",
       All({Cond("cust", "=", Text("AB")), Cond("qty", "=", value::NewInteger(5))}),
       {.low = "AB  ", .high = "AB  ", .residual = true}},
      {"a tag's prefix bounds only its parts",
       "BYCK",
       All({Cond("cust", "=", Text("AB")), Cond("kind", "=", Text("X"))}),
       {.low = "AB  ", .high = "AB  ", .residual = true}},
      {"conditions of nested all and single groups",
       "BYCUST",
       All({Cond("cust", "=", Text("AB"))}, {Any({Cond("kind", "=", Text("X"))})}),
       {.low = "AB  X ", .high = "AB  X "}},
      {"a nested group of alternatives bounds nothing itself",
       "BYCUST",
       All({Cond("cust", "=", Text("AB"))},
           {Any({Cond("kind", "=", Text("X")), Cond("kind", "=", Text("Y"))})}),
       {.low = "AB  ", .high = "AB  ", .residual = true}},
      {"a range beside a group of alternatives",
       "BYCUST",
       All({Cond("cust", ">=", Text("AB"))},
           {Any({Cond("qty", "=", value::NewInteger(1)), Cond("qty", "null", {})})}),
       {.low = "AB", .residual = true}},
      {"only alternatives", "BYCUST", All({}, {Any({Cond("cust", "=", Text("AB")),
                                                    Cond("cust", "=", Text("CD"))})}),
       {.residual = true}},
      {"record-number order", "", All({Cond("cust", "=", Text("AB"))}), {.residual = true}},
      {"a tag the table does not have",
       "NOPE",
       All({Cond("cust", "=", Text("AB"))}),
       {.residual = true}},
  };
  Jobs jobs;
  for (const Case& c : cases) {
    // An empty or unknown tag is no error here, only a scope without bounds; in a select,
    // findOrder has refused unknown keys before this call. The filter goes in as the case spells
    // it, where query and countKeys pass the one criteriaFor returns.
    keyScope got = scope(jobs.bound(), jobs.widths(), c.tag, c.filter);
    EXPECT_EQ(got.low, c.want.low) << c.name;
    EXPECT_EQ(got.high, c.want.high) << c.name;
    // A walk by tag charges each row it reads to the budget only when this is set, so a flag
    // wrongly false would let a walk that discards rows run on unchecked.
    EXPECT_EQ(got.residual, c.want.residual) << c.name;
    // When this is set, a select by tag reads no rows and countKeys answers 0 without a request.
    // Such cases also expect both bounds unset, even where an equality on cust came before the
    // impossible date.
    EXPECT_EQ(got.empty, c.want.empty) << c.name;
  }
}

}  // namespace
}  // namespace tessaly::store::zarerid
