/*
 * Checks the JSON form of definitions from both ends: a stored file must survive reading and
 * writing unchanged, and hand-written text shows how tolerant the reader is about keys and how
 * strict about number types.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tessaly/base/json_codec.h"
#include "tessaly/report/definition/definition.h"

namespace tessaly::report::definition {
namespace {

// Binary mode keeps line endings as stored, which the byte comparison needs. A file that cannot be
// opened yields an empty string, so callers check for that first.
std::string golden(const std::string& name) {
  std::ifstream file(std::string(TY_TESTDATA) + "/" + name, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(DefinitionJSON, EveryKeyRoundTripsByteForByte) {
  const std::string text = golden("definition.json");
  ASSERT_FALSE(text.empty());
  Result<Definition> definition = json::FromText<Definition>(text);
  ASSERT_TRUE(definition) << definition.error().message();
  // A variant's list given empty differs from one left out.
  ASSERT_EQ(definition->Variants.size(), 2u);
  // The presence test comes first because the list may be read only when the optional is set.
  EXPECT_TRUE(definition->Variants[0].Columns && definition->Variants[0].Columns->empty());
  EXPECT_FALSE(definition->Variants[0].Order);
  EXPECT_FALSE(definition->Variants[1].Columns);
  EXPECT_TRUE(definition->Variants[1].Order && definition->Variants[1].Order->empty());
  EXPECT_EQ(definition->Variants[0].SummaryBox, std::optional<bool>(false));
  EXPECT_FALSE(definition->Variants[1].SummaryBox);
  EXPECT_EQ(definition->Parameters[1].IgnoreValue, std::optional<std::string>(""));
  EXPECT_FALSE(definition->Parameters[0].IgnoreValue);
  // Comparing the full text also covers key order and layout, not just values.
  EXPECT_EQ(json::ToText(*definition).value(), text);
}

TEST(DefinitionJSON, ReadsMembersInAnyCaseAndIgnoresUnknownOnes) {
  Result<Definition> definition = json::FromText<Definition>(
      R"({"ID":"R","Title":"x","extra":[1],"COLUMNS":[{"Id":"A","EXPRESSION":"1","more":{}}],)"
      R"("Layout":{"KIND":"table","Blank_Records":2},"Group_Totals":false})");
  ASSERT_TRUE(definition) << definition.error().message();
  EXPECT_EQ(definition->ID, "R");
  EXPECT_EQ(definition->Title, "x");
  ASSERT_EQ(definition->Columns.size(), 1u);
  EXPECT_EQ(definition->Columns[0].ID, "A");
  EXPECT_EQ(definition->Columns[0].Expression, "1");
  EXPECT_EQ(definition->Layout.Kind, "table");
  EXPECT_EQ(definition->Layout.BlankRecords, 2);
  EXPECT_EQ(definition->GroupTotals, std::optional<bool>(false));
  EXPECT_FALSE(definition->GrossTotal);

  // A fraction is not rounded to an integer, and a number in quotes is not converted.
  EXPECT_FALSE(json::FromText<Definition>(R"({"layout":{"blank_records":1.5}})"));
  EXPECT_FALSE(json::FromText<Definition>(R"({"columns":[{"scale":"2"}]})"));
}

}  // namespace
}  // namespace tessaly::report::definition
