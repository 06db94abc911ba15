/*
 * Exercises Compile and two queries on its result: which fields the report reads and whether its
 * condition holds. The refusals are a table of small changes, each applied to a new copy of the
 * same minimal report, with the expected error text beside it. The other tests start from that
 * minimal report too and put their own expressions into it.
 */
#include "tessaly/report/definition/compile.h"

#include <gtest/gtest.h>

#include <functional>

#include "tessaly/report/definition/testing.h"

namespace tessaly::report::definition {
namespace {

// The key `1` parses and reads no field, so only the number of keys can make a definition fail.
std::vector<Order> orders(std::size_t n) { return std::vector<Order>(n, Order{.Expression = "1"}); }

TEST(Compile, RefusesInStepOrder) {
  struct Case {
    std::string name;
    std::function<void(Definition&)> change;
    // Empty when the changed definition must compile.
    std::string message;
  };
  // The cases follow the order of Compile's checks, and several limits are tested on both sides of
  // the edge: a title of 160 bytes passes, one of 161 does not. The unchanged first case proves
  // that the base compiles, so a refusal further down is due to its change. In the syntax errors,
  // 1:4 is the place just after the three characters of `1 +`.
  const Case cases[] = {
      {"smallest", [](Definition&) {}, ""},
      {"13 input order keys with original groups",
       [](Definition& d) {
         // The flag and the single group are both right here, so that only the 13th key breaks a
         // rule.
         d.InputOrder = orders(13);
         d.OriginalGroups = true;
         d.Groups = {Group{.Expression = "1"}};
       },
       "invalid original group ordering"},
      {"input order with original groups",
       [](Definition& d) {
         // The same arrangement with one key fewer, the longest input order accepted.
         d.InputOrder = orders(12);
         d.OriginalGroups = true;
         d.Groups = {Group{.Expression = "1"}};
       },
       ""},
      {"input order without original groups", [](Definition& d) { d.InputOrder = orders(1); },
       "invalid original group ordering"},
      {"original groups without groups", [](Definition& d) { d.OriginalGroups = true; },
       "invalid original group ordering"},
      {"original groups with two groups",
       [](Definition& d) {
         // Both groups are valid in themselves; it is their number that OriginalGroups does not
         // allow.
         d.OriginalGroups = true;
         d.Groups = {Group{.Expression = "1"}, Group{.Expression = "2"}};
       },
       "invalid original group ordering"},
      {"summary title of 161 bytes", [](Definition& d) { d.SummaryTitle = std::string(161, 's'); },
       "invalid report summary title"},
      {"scope Current", [](Definition& d) { d.Scope = "Current"; }, "unsupported report scope"},
      {"scope header", [](Definition& d) { d.Scope = "header"; }, ""},
      {"output html", [](Definition& d) { d.Output = "html"; }, "unsupported report output"},
      {"dataset lines", [](Definition& d) { d.Dataset = "lines"; }, "invalid report dataset"},
      {"dataset LINES", [](Definition& d) { d.Dataset = "LINES"; }, ""},
      {"title of 160 bytes", [](Definition& d) { d.Title = std::string(160, 't'); }, ""},
      {"title of 161 bytes", [](Definition& d) { d.Title = std::string(161, 't'); },
       "invalid report definition"},
      {"empty title", [](Definition& d) { d.Title.clear(); }, "invalid report definition"},
      {"id of 64 characters", [](Definition& d) { d.ID = "R" + std::string(63, 'X'); }, ""},
      {"id of 65 characters", [](Definition& d) { d.ID = "R" + std::string(64, 'X'); },
       "invalid report definition"},
      {"lower-case table", [](Definition& d) { d.Table = "t"; }, "invalid report definition"},
      {"no columns", [](Definition& d) { d.Columns.clear(); }, "invalid report definition"},
      {"9 groups", [](Definition& d) { d.Groups.assign(9, Group{.Expression = "1"}); },
       "invalid report definition"},
      {"12 order keys", [](Definition& d) { d.Order = orders(12); }, ""},
      {"13 order keys", [](Definition& d) { d.Order = orders(13); }, "invalid report definition"},
      {"layout grid", [](Definition& d) { d.Layout.Kind = "grid"; }, "unsupported report layout"},
      {"orientation wide", [](Definition& d) { d.Layout.Orientation = "wide"; },
       "unsupported report orientation"},
      {"blank records 9", [](Definition& d) { d.Layout.BlankRecords = 9; }, ""},
      {"blank records 10", [](Definition& d) { d.Layout.BlankRecords = 10; },
       "invalid blank report entries"},
      {"blank records -1", [](Definition& d) { d.Layout.BlankRecords = -1; },
       "invalid blank report entries"},
      {"parameter", [](Definition& d) { d.Parameters = {Parameter{.Name = "P", .Kind = "text"}}; },
       "invalid report parameter"},
      {"repeated column id", [](Definition& d) { d.Columns.push_back(d.Columns[0]); },
       "invalid report column A"},
      {"width 80, scale 8, band 32",
       [](Definition& d) {
         // All three upper bounds at once are still accepted; the cases after this one go one past
         // each bound, and below zero for the width.
         d.Columns[0].Width = 80;
         d.Columns[0].Scale = 8;
         d.Columns[0].Band = 32;
       },
       ""},
      {"width 81", [](Definition& d) { d.Columns[0].Width = 81; }, "invalid report column A"},
      {"width -1", [](Definition& d) { d.Columns[0].Width = -1; }, "invalid report column A"},
      {"scale 9", [](Definition& d) { d.Columns[0].Scale = 9; }, "invalid report column A"},
      {"band 33", [](Definition& d) { d.Columns[0].Band = 33; }, "invalid report column A"},
      {"aggregate Sum", [](Definition& d) { d.Columns[0].Aggregate = "Sum"; },
       "invalid aggregate for A"},
      {"column expression 1 +", [](Definition& d) { d.Columns[0].Expression = "1 +"; },
       "A: report expression: 1:4: expected operand, found end of expression"},
      {"column without expression", [](Definition& d) { d.Columns[0].Expression.clear(); },
       "A: invalid report expression length"},
      {"average expression 1 +", [](Definition& d) { d.Columns[0].AverageExpression = "1 +"; },
       "report expression: 1:4: expected operand, found end of expression"},
      {"order expression 1 +", [](Definition& d) { d.Order = {Order{.Expression = "1 +"}}; },
       "report expression: 1:4: expected operand, found end of expression"},
      {"order without expression", [](Definition& d) { d.Order = {Order{}}; },
       "invalid report expression length"},
      {"header role logo",
       [](Definition& d) {
         // The expression is valid, so the refusal can come from the role alone.
         d.Groups = {Group{.Expression = "1", .Header = {{.Role = "logo", .Expression = "1"}}}};
       },
       "invalid report group header role"},
      {"summary footer 1 +",
       [](Definition& d) { d.Groups = {Group{.Expression = "1", .SummaryFooter = {"1 +"}}}; },
       "report expression: 1:4: expected operand, found end of expression"},
      {"condition 1 +", [](Definition& d) { d.Condition = "1 +"; },
       "report expression: 1:4: expected operand, found end of expression"},
      {"before_distinct alone", [](Definition& d) { d.BeforeDistinct = "true"; },
       "before_distinct requires distinct_by"},
      {"distinct_by alone", [](Definition& d) { d.DistinctBy = "A"; }, ""},
  };
  for (const Case& c : cases) {
    // Built anew for each case, so that no change leaks into the next one.
    Definition definition = tableReport({Column{.ID = "A", .Expression = "1"}});
    c.change(definition);
    Result<Compiled> compiled = Compile(definition);
    // Success is compared as an empty text, so one line covers both outcomes and an unexpected
    // error shows its message.
    EXPECT_EQ(compiled ? "" : compiled.error().message(), c.message) << c.name;
  }
}

TEST(Compile, FieldsAreSortedWithoutRepeats) {
  Definition definition = tableReport({Column{.ID = "A", .Expression = "1"}});
  // The names come from a column, the condition, a group and its footer. Five mentions in mixed
  // case fold to three names, since `name`, `NAME` and `Name` are all NAME.
  definition.Columns[0].Expression = "name";
  definition.Condition = "P.FROM <= NAME";
  definition.Groups = {Group{.Expression = "Name", .Footer = {"city"}}};
  Result<Compiled> compiled = Compile(definition);
  ASSERT_TRUE(compiled) << compiled.error().message();
  EXPECT_EQ(compiled->Fields(), (std::vector<std::string>{"CITY", "NAME", "P.FROM"}));
}

TEST(Compile, MatchesTheCondition) {
  Result<Compiled> plain = Compile(tableReport({Column{.ID = "A", .Expression = "1"}}));
  // With no condition there is nothing to evaluate, so even a row without values matches.
  EXPECT_TRUE(plain->Matches({}, "").value());

  Definition definition = tableReport({Column{.ID = "A", .Expression = "1"}});
  definition.Condition = "AMOUNT > 10";
  Result<Compiled> compiled = Compile(definition);
  ASSERT_TRUE(compiled);
  // AMOUNT is present but null; comparing it with 10 then counts as no match rather than as an
  // error.
  EXPECT_FALSE(compiled->Matches({{"AMOUNT", expression::Value()}}, "").value());
  EXPECT_TRUE(compiled->Matches({{"AMOUNT", expression::Integer(11)}}, "").value());

  // A bare field parses as a condition, since the type of its value is known only when a row is at
  // hand; the refusal therefore comes from Matches and not from Compile. A Compiled report holds
  // its own copy of the definition, so the changed one has to be compiled again to take effect.
  definition.Condition = "AMOUNT";
  compiled = Compile(definition);
  EXPECT_EQ(compiled->Matches({{"AMOUNT", expression::Integer(1)}}, "").error().message(),
            "expected a logical condition, got number");
}

}  // namespace
}  // namespace tessaly::report::definition
