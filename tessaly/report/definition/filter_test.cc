/*
 * Drives Predicate through a table of filters and rows, then checks the JSON form of Filter. A
 * table entry gives one expected string, which is either the outcome for the row or the message of
 * an error, whether Prepare or Apply raised it. The helpers build the filters: one makes a single
 * condition and nested a chain of groups.
 */
#include "tessaly/report/definition/filter.h"

#include <gtest/gtest.h>

#include "tessaly/base/json_codec.h"

namespace tessaly::report::definition {
namespace {

using expression::Value;

// Names are upper-case because Prepare folds a condition's field before looking it up here.
const FieldKinds kKinds{{"NAME", "text"}, {"AMOUNT", "number"}, {"DUE", "date"}, {"PAID", "bool"}};

// Match stays empty, so the filter works as "all" until a test sets it.
Filter one(std::string field, std::string op, std::string value = "") {
  return Filter{.Conditions = {{std::move(field), std::move(op), std::move(value)}}};
}

// A filter `levels` groups deep below the top.
Filter nested(int levels) {
  Filter top;
  Filter* at = &top;
  // Moves down into the group just added. Each Groups list gets a single element, so no later
  // insertion moves the filter that the pointer refers to. nested(2) gives a top filter, a group
  // and a group inside it.
  for (int i = 0; i < levels; ++i) at = &at->Groups.emplace_back();
  return top;
}

TEST(Filter, PreparesAndApplies) {
  struct Case {
    std::string name;
    Filter filter;
    std::map<std::string, Value> row;
    // "true", "false" or the error's message.
    std::string want;
  };
  const std::map<std::string, Value> abc{{"NAME", expression::Text("ABC")}};
  // The same name in the other case, to tell the operators that ignore case from the exact "eq".
  const std::map<std::string, Value> lower{{"NAME", expression::Text("abc")}};
  Filter many(one("NAME", "eq", "x"));
  // With the filter itself counted, 99 conditions make exactly 100 nodes, the most that is
  // accepted. The further condition in too_many makes 101 and is refused.
  many.Conditions.resize(99, many.Conditions[0]);
  Filter too_many = many;
  too_many.Conditions.push_back(many.Conditions[0]);
  Filter any_of = one("NAME", "eq", "x");
  any_of.Match = "any";
  // On the row ABC the condition "eq x" fails and this group passes, as "starts" ignores case. The
  // same members therefore give true under "any" and false under "all".
  any_of.Groups = {one("NAME", "starts", "a")};
  Filter all_of = any_of;
  all_of.Match = "all";
  // Entries that expect Prepare to fail can leave the row empty, since Apply is not reached.
  // Several pairs sit on either side of a boundary, such as 8 and 9 levels of groups. Null amounts
  // compare as zero: "ge 0" holds and "lt 0" does not. The sharp s entries show that upper-casing
  // does not turn it into SS, so it matches only itself.
  const Case cases[] = {
      {"empty filter", {}, abc, "true"},
      {"any without members", {.Match = "any"}, abc, "true"},
      {"match ALL", {.Match = "ALL"}, abc, "invalid filter match mode"},
      {"field in lower case", one("name", "eq", "ABC"), abc, "true"},
      {"unknown field", one("city", "eq", "x"), abc, "unknown report filter field CITY"},
      {"unknown operator", one("NAME", "like", "x"), abc, "unknown report filter operator"},
      {"value too long", one("NAME", "eq", std::string(4097, 'x')), abc,
       "report condition value is too long"},
      {"starts ignores case", one("NAME", "starts", "ab"), abc, "true"},
      {"starts ignores case, lower row", one("NAME", "starts", "ab"), lower, "true"},
      {"ends", one("NAME", "ends", "BC"), lower, "true"},
      {"contains", one("NAME", "contains", "x"), abc, "false"},
      {"eq is exact", one("NAME", "eq", "abc"), lower, "true"},
      {"eq is exact, upper row", one("NAME", "eq", "abc"), abc, "false"},
      {"sharp s against SS",
       one("NAME", "contains", "\u00df"),
       {{"NAME", expression::Text("STRASSE")}},
       "false"},
      {"sharp s against itself",
       one("NAME", "contains", "\u00df"),
       {{"NAME", expression::Text("Stra\u00dfe")}},
       "true"},
      {"contains on a number",
       one("AMOUNT", "contains", "1"),
       {},
       "text condition on non-text report field"},
      {"12.50 against 12.5",
       one("AMOUNT", "eq", "12.50"),
       {{"AMOUNT", expression::Numeric("12.5").value()}},
       "true"},
      {"twelve", one("AMOUNT", "eq", "twelve"), {}, "invalid exact number \"twelve\""},
      {"null as zero", one("AMOUNT", "ge", "0"), {{"AMOUNT", Value()}}, "true"},
      {"lt on a number", one("AMOUNT", "lt", "0"), {{"AMOUNT", Value()}}, "false"},
      {"bool TRUE", one("PAID", "eq", "TRUE"), {}, "use true or false for report logical filter"},
      {"bool true", one("PAID", "ne", "true"), {{"PAID", expression::Boolean(false)}}, "true"},
      {"30 February", one("DUE", "eq", "2024-02-30"), {}, "invalid calendar date \"2024-02-30\""},
      {"empty date", one("DUE", "eq", ""), {{"DUE", Value()}}, "true"},
      {"empty date against a date",
       one("DUE", "eq", ""),
       {{"DUE", expression::Date("2024-02-01")}},
       "false"},
      {"date order",
       one("DUE", "le", "2024-02-01"),
       {{"DUE", expression::Date("2024-01-31")}},
       "true"},
      {"empty", one("NAME", "empty"), {{"NAME", expression::Text("  ")}}, "true"},
      {"not_empty on a number",
       one("AMOUNT", "not_empty", "junk"),
       {{"AMOUNT", expression::Integer(0)}},
       "false"},
      {"99 conditions", many, abc, "false"},
      {"100 conditions", too_many, abc, "too many report conditions"},
      {"8 levels of groups", nested(8), abc, "true"},
      {"9 levels of groups", nested(9), abc, "report filter is too complex"},
      {"any takes a group", any_of, abc, "true"},
      {"all needs every member", all_of, abc, "false"},
      {"row missing a declared field", one("AMOUNT", "eq", "1"), abc,
       "report row is missing AMOUNT"},
      {"compare across kinds",
       one("NAME", "eq", "x"),
       {{"NAME", expression::Integer(1)}},
       "expected a number, got text"},
  };
  for (const Case& c : cases) {
    Result<Predicate> predicate = Predicate::Prepare(c.filter, kKinds);
    if (!predicate) {
      // A failed Prepare leaves no predicate to apply, so its message is the case's outcome. An
      // entry that expects "true" or "false" fails here with the message shown.
      EXPECT_EQ(predicate.error().message(), c.want) << c.name;
      continue;
    }
    Result<bool> kept = predicate->Apply(c.row);
    // Folds the three outcomes into one string, so a row error such as "report row is missing
    // AMOUNT" is compared like a plain result.
    EXPECT_EQ(kept ? (*kept ? "true" : "false") : kept.error().message(), c.want) << c.name;
  }
}

TEST(Filter, JSONWritesMatchAlwaysAndListsWhenSet) {
  // The outer Match is left empty and the inner filter has no lists, which covers both the member
  // that is always written and the lists that are left out.
  const Filter filter{.Conditions = {{"NAME", "eq", ""}}, .Groups = {Filter{.Match = "any"}}};
  const std::string text = json::ToText(filter).value();
  EXPECT_EQ(text, R"({"match":"","conditions":[{"field":"NAME","operator":"eq","value":""}],)"
                  R"("groups":[{"match":"any"}]})");
  // Reading the text and writing it again must give the same bytes, so the lists that were left
  // out have to come back empty.
  EXPECT_EQ(json::ToText(json::FromText<Filter>(text).value()).value(), text);
}

}  // namespace
}  // namespace tessaly::report::definition
