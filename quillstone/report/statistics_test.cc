// The catalogue's figures, counted over the document as written: how many
// definitions of each table and layout, and how often every member of every
// element is used. A report copied wrongly, or a member lost or added,
// changes one of them.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <span>

#include "tessaly/base/embed.h"
#include "tessaly/base/json.h"
#include "tessaly/base/unicode.h"

namespace quillstone::report {

// Declared by hand, so its namespace and signature must match the definition for the test to link.
// SetUp takes the first file of the span, which therefore must not be empty.
std::span<const tessaly::EmbeddedFile> EmbeddedCatalogue();

namespace {

using Json = nlohmann::json;
using Counts = std::map<std::string, int>;

// The member of `object` named `name` without regard to case; null when
// absent.
const Json& member(const Json& object, std::string_view name) {
  // The function returns a reference, so the null it hands out has to outlive the call. Callers
  // may test it with is_null or loop over it, which runs zero times.
  static const Json absent;
  for (const auto& [key, value] : object.items()) {
    // Just the key is lowered, so `name` must be passed in lower case: "Layout" would match
    // nothing. The reference returned points into the tree and lasts as long as the tree does.
    if (tessaly::unicode::ToLower(key) == name) return value;
  }
  return absent;
}

// The elements of the list member `name` of every object in `objects`.
std::vector<const Json*> elements(const std::vector<const Json*>& objects, std::string_view name) {
  std::vector<const Json*> out;
  for (const Json* object : objects) {
    // The pointers refer to the tree, not to copies, and follow document order. A missing member
    // adds nothing, since looping over a JSON null yields no elements.
    for (const Json& element : member(*object, name)) out.push_back(&element);
  }
  return out;
}

// How many of `objects` carry each member.
Counts uses(const std::vector<const Json*>& objects) {
  Counts counts;
  for (const Json* object : objects) {
    // Presence is what counts: a member holding null or an empty list still adds one. That is why
    // the figure for a list member can exceed the number of elements found in it.
    for (const auto& [key, value] : object->items()) ++counts[tessaly::unicode::ToLower(key)];
  }
  return counts;
}

// How many of `objects` have each text value in member `name` ("" when
// absent).
Counts values(const std::vector<const Json*>& objects, std::string_view name) {
  Counts counts;
  for (const Json* object : objects) {
    const Json& value = member(*object, name);
    // A value that is present but not text also lands under "", together with the absent ones. The
    // counts therefore add up to the size of `objects`.
    ++counts[value.is_string() ? value.get<std::string>() : ""];
  }
  return counts;
}

// Views into the parsed document, owning nothing. Leaves are the definitions without a "children"
// member, and variants are gathered from the leaves alone.
struct Catalogue {
  std::vector<const Json*> definitions;
  std::vector<const Json*> leaves;
  std::vector<const Json*> variants;
};

// Parses the catalogue anew for each test, as GoogleTest builds a fresh fixture per test. SetUp
// first fills document_, then walks it for definitions and leaves, and last collects the variants
// from those leaves.
class Statistics : public ::testing::Test {
 protected:
  void SetUp() override {
    auto tree = tessaly::json::Parse(EmbeddedCatalogue().front().bytes);
    // A fatal failure here leaves SetUp at once, and GoogleTest then skips the test body, so no
    // test counts an empty catalogue.
    ASSERT_TRUE(tree) << tree.error().message();
    // The walk below stores pointers into document_, so the tree must be in its final place first
    // and stay unmodified afterwards.
    document_ = std::move(*tree);
    // A std::function because the lambda calls itself through the captured name. A parent is
    // recorded before its children.
    std::function<void(const Json&)> walk = [&](const Json& report) {
      catalogue_.definitions.push_back(&report);
      const Json& children = member(report, "children");
      // An empty "children" list is not null, so such a definition would be counted among the
      // definitions but not among the leaves.
      if (children.is_null()) catalogue_.leaves.push_back(&report);
      for (const Json& child : children) walk(child);
    };
    for (const Json& report : document_) walk(report);
    // Depends on the finished walk, because it reads the leaves gathered there.
    catalogue_.variants = elements(catalogue_.leaves, "variants");
  }

  // Owns the tree that the pointers in catalogue_ refer to.
  Json document_;
  Catalogue catalogue_;
};

// The totals hang together: 37 top-level definitions and 18 nested ones make 55, and 51 leaves
// plus the 4 definitions with children make 55 again. EXPECT rather than ASSERT lets one run show
// all figures that moved.
TEST_F(Statistics, Definitions) {
  const auto& all = catalogue_.definitions;
  const auto& leaves = catalogue_.leaves;
  EXPECT_EQ(document_.size(), 37);
  EXPECT_EQ(all.size(), 55);
  EXPECT_EQ(leaves.size(), 51);
  // Map equality is exact both ways, so a table name not listed here fails the test just as a
  // wrong count does. The figures add up to the 55 definitions.
  EXPECT_EQ(values(all, "table"), (Counts{{"ORDERS", 36},
                                          {"REGISTER", 5},
                                          {"CUSTOMER", 5},
                                          {"CATALOG", 4},
                                          {"PERSON", 2},
                                          {"SOURCES", 2},
                                          {"CONTRACT", 1}}));
  // The "" entry is the leaves that name no dataset: 43 + 5 + 2 + 1 = 51.
  EXPECT_EQ(values(leaves, "dataset"),
            (Counts{{"", 43}, {"OR_LINES", 5}, {"TE_LINES", 2}, {"REGISTER", 1}}));
  std::vector<const Json*> layouts;
  // A leaf without a layout would add the shared null, which then counts under "". No "" entry is
  // expected below, so each of the 51 leaves must have a layout with a kind and an orientation.
  for (const Json* leaf : leaves) layouts.push_back(&member(*leaf, "layout"));
  EXPECT_EQ(values(layouts, "kind"),
            (Counts{{"table", 29}, {"form", 17}, {"labels", 4}, {"matrix", 1}}));
  EXPECT_EQ(values(layouts, "orientation"), (Counts{{"landscape", 34}, {"portrait", 17}}));
  EXPECT_EQ(values(leaves, "scope"), (Counts{{"", 45}, {"current", 5}, {"header", 1}}));
  EXPECT_EQ(values(leaves, "output"), (Counts{{"", 43}, {"documents", 7}, {"csv", 1}}));
  std::vector<const Json*> sources;
  for (const Json* report : all) {
    // Definitions without a source are left out here instead of being counted under "", so the
    // files add up to 54 and not 55.
    if (!member(*report, "source").is_null()) sources.push_back(&member(*report, "source"));
  }
  EXPECT_EQ(values(sources, "file"),
            (Counts{{"brisel/REPORTS.PRG", 43}, {"brisel/EXTERNAL.PRG", 6}, {"brisel/RC.PRG", 5}}));
  // Taken over parents and leaves together. "columns", "order" and "layout" stand at 51, the
  // number of leaves, while "id", "table" and "title" reach all 55.
  EXPECT_EQ(uses(all), (Counts{{"id", 55},
                               {"table", 55},
                               {"title", 55},
                               {"source", 54},
                               {"columns", 51},
                               {"order", 51},
                               {"layout", 51},
                               {"condition", 44},
                               {"parameters", 43},
                               {"groups", 41},
                               {"title_template", 29},
                               {"variants", 19},
                               {"gross_total", 19},
                               {"group_totals", 14},
                               {"hide_header", 12},
                               {"dataset", 8},
                               {"output", 8},
                               {"scope", 6},
                               {"summary_only", 5},
                               {"total_anyhow", 5},
                               {"selection_prompt", 4},
                               {"selection_default", 4},
                               {"children", 4},
                               {"original_groups", 1},
                               {"input_order", 1},
                               {"summary_title", 1},
                               {"distinct_by", 1},
                               {"before_distinct", 1}}));
}

// Columns are counted over leaves and variants together, parameters over leaves alone. Adding one
// column to a leaf moves 510 to 511 and the 622 figures to 623, so several expectations change at
// once.
TEST_F(Statistics, ColumnsAndParameters) {
  const auto columns = elements(catalogue_.leaves, "columns");
  const auto variant_columns = elements(catalogue_.variants, "columns");
  EXPECT_EQ(columns.size(), 510);
  EXPECT_EQ(variant_columns.size(), 112);
  // A copy of the pointers, so that `columns` keeps its own 510 while the joined list reaches 510
  // + 112 = 622.
  std::vector<const Json*> every_column = columns;
  every_column.insert(every_column.end(), variant_columns.begin(), variant_columns.end());
  EXPECT_EQ(uses(every_column), (Counts{{"id", 622},
                                        {"title", 622},
                                        {"expression", 622},
                                        {"aggregate", 611},
                                        {"width", 535},
                                        {"scale", 503},
                                        {"band", 314},
                                        {"average_expression", 117},
                                        {"zero_blank", 44},
                                        {"numeric_summary", 10},
                                        {"total_label", 8},
                                        {"summary_title", 5}}));
  // The 11 columns under "" are those without an aggregate: 622 columns less the 611 uses of that
  // member above. A column that says "none" is counted apart from them.
  EXPECT_EQ(values(every_column, "aggregate"),
            (Counts{{"none", 356}, {"both", 123}, {"sum", 130}, {"average", 2}, {"", 11}}));

  const auto parameters = elements(catalogue_.leaves, "parameters");
  EXPECT_EQ(uses(parameters), (Counts{{"name", 263},       {"title", 263},
                                      {"kind", 263},       {"default", 263},
                                      {"prompt", 262},     {"panel", 102},
                                      {"group", 96},       {"ignore", 95},
                                      {"min", 94},         {"max", 94},
                                      {"width", 70},       {"uppercase", 68},
                                      {"choices", 63},     {"escape_default", 51},
                                      {"when", 51},        {"scale", 32},
                                      {"allow_empty", 29}, {"range_to", 21},
                                      {"date_clock", 9},   {"hidden", 5},
                                      {"keep_to", 4},      {"ignore_value", 4},
                                      {"hint", 3},         {"help", 2},
                                      {"default_by", 2},   {"digits", 1}}));
  // The kinds add up to the 263 parameters, and the 63 of kind "choice" equal the 63 uses of
  // "choices" above.
  EXPECT_EQ(values(parameters, "kind"),
            (Counts{{"date", 89}, {"text", 69}, {"choice", 63}, {"number", 34}, {"boolean", 8}}));
}

TEST_F(Statistics, VariantsGroupsLayoutsAndOrders) {
  const auto& variants = catalogue_.variants;
  int varied = 0;
  // Counts leaves that carry the member, not variants, so 19 leaves share the 42 variants. It
  // agrees with the 19 uses of "variants" in the Definitions test.
  for (const Json* leaf : catalogue_.leaves) varied += member(*leaf, "variants").is_null() ? 0 : 1;
  EXPECT_EQ(variants.size(), 42);
  EXPECT_EQ(varied, 19);
  // A variant's members other than "parameter", "value" and "layout" are optional. Twelve variants
  // carry "groups" yet hold 10 groups between them, so some carry an empty list.
  EXPECT_EQ(uses(variants), (Counts{{"parameter", 42},
                                    {"value", 42},
                                    {"layout", 42},
                                    {"order", 16},
                                    {"groups", 12},
                                    {"columns", 8},
                                    {"summary_only", 7},
                                    {"hide_header", 6},
                                    {"gross_total", 6},
                                    {"summary_box", 5},
                                    {"condition", 5},
                                    {"title_template", 2},
                                    {"group_totals", 1},
                                    {"output", 1},
                                    {"distinct_by", 1},
                                    {"before_distinct", 1}}));
  EXPECT_EQ(values(variants, "parameter"), (Counts{{"SORT", 11},
                                                   {"FORMAT", 10},
                                                   {"OUTPUT", 6},
                                                   {"MODE", 6},
                                                   {"DETAILS", 6},
                                                   {"COSTING", 1},
                                                   {"DAILY", 1},
                                                   {"MATCH", 1}}));

  // Not const, because the variants' groups are appended below. The size check of 29 has to come
  // before that, as the list then grows to 39.
  auto groups = elements(catalogue_.leaves, "groups");
  const auto variant_groups = elements(variants, "groups");
  EXPECT_EQ(groups.size(), 29);
  EXPECT_EQ(variant_groups.size(), 10);
  groups.insert(groups.end(), variant_groups.begin(), variant_groups.end());
  EXPECT_EQ(uses(groups), (Counts{{"title", 39},
                                  {"expression", 39},
                                  {"hide_title", 16},
                                  {"header", 16},
                                  {"new_page", 9},
                                  {"footer", 4},
                                  {"summary_footer", 1}}));
  // Counts the entries inside the headers, not the groups: the 16 groups with a header hold 34
  // entries in all.
  EXPECT_EQ(
      values(elements(groups, "header"), "role"),
      (Counts{{"company", 9}, {"address", 5}, {"title", 10}, {"summary", 6}, {"addresses", 4}}));

  std::vector<const Json*> layouts;
  for (const Json* leaf : catalogue_.leaves) layouts.push_back(&member(*leaf, "layout"));
  // Variants bring layouts of their own, so 51 leaves and 42 variants give the 93 uses of "kind"
  // and "orientation".
  for (const Json* variant : variants) layouts.push_back(&member(*variant, "layout"));
  EXPECT_EQ(uses(layouts), (Counts{{"kind", 93},
                                   {"orientation", 93},
                                   {"label_columns", 16},
                                   {"compact_totals", 5},
                                   {"grand_summary_box", 1},
                                   {"page_per_record", 1}}));

  const auto terms = elements(catalogue_.leaves, "order");
  const auto variant_terms = elements(variants, "order");
  EXPECT_EQ(terms.size(), 88);
  EXPECT_EQ(variant_terms.size(), 30);
  // The three terms belong to a single definition, since "input_order" is used once in the
  // Definitions test.
  EXPECT_EQ(elements(catalogue_.leaves, "input_order").size(), 3);
  EXPECT_EQ(uses(terms), (Counts{{"expression", 88}, {"descending", 1}}));
  // Kept apart from the leaves' terms, so a term moved from a report to one of its variants shows
  // up in both counts.
  EXPECT_EQ(uses(variant_terms), (Counts{{"expression", 30}, {"descending", 5}}));
}

}  // namespace
}  // namespace quillstone::report
