/*
 * Checks how variants are matched and merged and how the title is filled. The cases start from a
 * one-column table report, give it base values that differ from the variant's, and compare the
 * merged result. Most variants come from `on`, which sets just the match and a layout, so a test
 * states only the fields it is about.
 */
#include "tessaly/report/definition/variant.h"

#include <gtest/gtest.h>

#include "tessaly/report/definition/testing.h"

namespace tessaly::report::definition {
namespace {

const Layout kPortrait{.Kind = "table", .Orientation = "portrait"};

// The layout is given here because ApplyVariant copies it whole, even from a variant that sets
// nothing else.
Variant on(std::string parameter, std::string value) {
  return Variant{.Parameter = std::move(parameter), .Value = std::move(value), .Layout = kPortrait};
}

// Reduces an order to its expressions so that it can be compared with a plain list of strings.
std::vector<std::string> orderOf(const Definition& definition) {
  std::vector<std::string> keys;
  for (const Order& order : definition.Order) keys.push_back(order.Expression);
  return keys;
}

TEST(SelectVariant, AppliesEveryMatchInOrder) {
  Definition definition = tableReport({Column{.ID = "A", .Expression = "1"}});
  definition.Order = {Order{.Expression = "BASE"}};
  Variant first = on("SORT", "1");
  first.Order = std::vector<Order>{{.Expression = "ONE"}};
  first.Condition = "FIRST";
  Variant second = on("SORT", "2");
  second.Order = std::vector<Order>{{.Expression = "TWO"}};
  Variant also_second = on("SORT", "2");
  also_second.Order = std::vector<Order>{{.Expression = "LATER"}};
  Variant unanswered = on("MODE", "");
  unanswered.Output = "csv";
  Variant both = on("SORT", "1");
  both.Order = std::vector<Order>{{.Expression = "AGAIN"}};
  definition.Variants = {first, second};

  EXPECT_EQ(orderOf(SelectVariant({{"SORT", "2"}, {"MODE", "x"}}, definition)),
            std::vector<std::string>{"TWO"});
  // With no answers SORT counts as empty, which equals neither "1" nor "2", so the base order
  // stays.
  EXPECT_EQ(orderOf(SelectVariant({}, definition)), std::vector<std::string>{"BASE"});

  // All three match SORT=1 with MODE absent. The first sets the order ONE and the condition FIRST,
  // the second matches because an absent MODE reads as empty, and the third replaces the order
  // with AGAIN. Its own condition is empty, so FIRST survives.
  definition.Variants = {first, unanswered, both};
  const Definition chosen = SelectVariant({{"SORT", "1"}}, definition);
  EXPECT_EQ(orderOf(chosen), std::vector<std::string>{"AGAIN"});
  EXPECT_EQ(chosen.Condition, "FIRST");
  EXPECT_EQ(chosen.Output, "csv");
  // Applying variants does not use them up; the result still carries the list.
  EXPECT_EQ(chosen.Variants.size(), 3u);
}

TEST(ApplyVariant, ReplacesWhatTheVariantGives) {
  Definition definition = tableReport({Column{.ID = "A", .Expression = "1"}});
  definition.Order = {Order{.Expression = "BASE"}};
  definition.Groups = {Group{.Expression = "G"}};
  definition.Layout.BlankRecords = 3;
  definition.DistinctBy = "K";
  definition.BeforeDistinct = "OK";
  definition.Condition = "KEEP";
  definition.GroupTotals = true;
  definition.SummaryBox = true;

  const Definition layout_only = ApplyVariant(definition, on("P", ""));
  // The 3 blank records are lost because the layout is replaced as a whole, not merged field by
  // field.
  EXPECT_EQ(layout_only.Layout.BlankRecords, 0);
  EXPECT_EQ(orderOf(layout_only), std::vector<std::string>{"BASE"});
  EXPECT_EQ(layout_only.Groups.size(), 1u);
  EXPECT_EQ(layout_only.Condition, "KEEP");
  EXPECT_EQ(layout_only.GroupTotals, std::optional<bool>(true));
  EXPECT_TRUE(layout_only.SummaryBox);
  EXPECT_EQ(layout_only.BeforeDistinct, "OK");

  Variant cleared = on("P", "");
  // These lists are present but empty, which differs from absent: order and groups are emptied,
  // columns are kept.
  cleared.Order = std::vector<Order>{};
  cleared.Groups = std::vector<Group>{};
  cleared.Columns = std::vector<Column>{};
  cleared.DistinctBy = "OTHER";
  // A given false must override the base value true, so presence is what counts, not truth.
  cleared.GroupTotals = false;
  cleared.GrossTotal = false;
  cleared.SummaryBox = false;
  cleared.SummaryOnly = true;
  cleared.HideHeader = true;
  const Definition result = ApplyVariant(definition, cleared);
  EXPECT_TRUE(result.Order.empty());
  EXPECT_TRUE(result.Groups.empty());
  EXPECT_EQ(result.Columns.size(), 1u);
  EXPECT_EQ(result.DistinctBy, "OTHER");
  // The base "OK" goes with the old distinct key, since the variant brings a new key and no
  // BeforeDistinct.
  EXPECT_EQ(result.BeforeDistinct, "");
  EXPECT_EQ(result.GroupTotals, std::optional<bool>(false));
  EXPECT_EQ(result.GrossTotal, std::optional<bool>(false));
  EXPECT_FALSE(result.SummaryBox);
  EXPECT_TRUE(result.SummaryOnly);
  EXPECT_TRUE(result.HideHeader);

  Variant columns = on("P", "");
  columns.Columns =
      std::vector<Column>{{.ID = "B", .Expression = "2"}, {.ID = "C", .Expression = "3"}};
  EXPECT_EQ(ApplyVariant(definition, columns).Columns.size(), 2u);
}

TEST(SelectVariant, FillsTheTitleTemplate) {
  Definition definition = tableReport({Column{.ID = "A", .Expression = "1"}});
  definition.TitleTemplate = "Orders {FROM}-{TO} by {SORT}, {SORT} again, {OTHER}";
  Parameter sort{.Name = "SORT", .Title = "Sort", .Kind = "choice"};
  // Two choices share the value D, so the expected "day" shows that the first one is taken.
  sort.Choices = {{"D", "day"}, {"D", "date"}};
  definition.Parameters = {Parameter{.Name = "FROM", .Kind = "text"},
                           Parameter{.Name = "TO", .Kind = "text"}, sort};
  // FROM has no answer and becomes ALL, both uses of {SORT} are filled, and {OTHER} stays because
  // no parameter has that name.
  EXPECT_EQ(SelectVariant({{"TO", "Z"}, {"SORT", "D"}}, definition).Title,
            "Orders ALL-Z by day, day again, {OTHER}");

  // The variant's template replaces the base one before filling, and N matches no choice, so the
  // answer itself appears.
  Variant templated = on("SORT", "N");
  templated.TitleTemplate = "By {SORT}";
  definition.Variants = {templated};
  EXPECT_EQ(SelectVariant({{"SORT", "N"}}, definition).Title, "By N");
  // Without an answer the variant does not match either, so no template is left and the fixed
  // title stands.
  definition.TitleTemplate.clear();
  EXPECT_EQ(SelectVariant({}, definition).Title, "Report");
}

}  // namespace
}  // namespace tessaly::report::definition
