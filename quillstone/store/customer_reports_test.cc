/*
 * Checks the derived columns, the phone mask and the prompt defaults of the customer reports.
 * Table cases cover cutting, padding and the dash rules, and single cases cover missing widths, an
 * empty date and the two ways a prompt can lack a merge or keep its own range.
 */
#include "quillstone/store/customer_reports.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillstone::store {
namespace {

namespace definition = tessaly::report::definition;

// The name key is 15 + 15 and the postal key 10 + 20 characters wide, which is why an empty
// customer gives 30 blanks for each.
const std::map<std::string, int> kWidths = {
    {"L_NAME", 15}, {"F_NAME", 15}, {"ZIP", 10}, {"CITY", 20}};

TEST(CustomerReportDerivedTest, KeysPostcodeContactAndToday) {
  // The postal key and the printed code are expected separately because they differ: 123-45 stays
  // as it is in the key, padded to 30, while the printed code is "123 45". In the long-name case
  // 20 letters are cut to 15, and Ann is padded with 12 blanks.
  const struct {
    std::string name;
    std::map<std::string, std::optional<std::string>> values;
    std::string nameKey;
    std::string zipKey;
    std::string postcode;
  } cases[] = {
      {"no names", {}, std::string(30, ' '), std::string(30, ' '), ""},
      {"a long last name is cut",
       {{"L_NAME", "ABCDEFGHIJKLMNOPQRST"}, {"F_NAME", "Ann"}},
       "ABCDEFGHIJKLMNOAnn" + std::string(12, ' '), std::string(30, ' '), ""},
      {"zip plus four keeps its dash",
       {{"ZIP", "12345-6789"}, {"CITY", "Springfield"}},
       std::string(30, ' '), "12345-6789Springfield" + std::string(9, ' '), "12345-6789"},
      {"seven characters keep the dash", {{"ZIP", "K1A-0B1"}}, std::string(30, ' '),
       "K1A-0B1" + std::string(23, ' '), "K1A-0B1"},
      {"a short code loses it", {{"ZIP", "123-45"}}, std::string(30, ' '),
       "123-45" + std::string(24, ' '), "123 45"},
      {"a blank seventh character loses it", {{"ZIP", "12345- 678"}}, std::string(30, ' '),
       "12345- 678" + std::string(20, ' '), "12345  678"},
      {"a trailing dash becomes a blank", {{"ZIP", "12345-"}}, std::string(30, ' '),
       "12345-" + std::string(24, ' '), "12345 "},
  };
  for (const auto& c : cases) {
    const auto got = CustomerReportDerived(c.values, "2024-05-06", kWidths);
    EXPECT_EQ(got.at("R.NAME_KEY").Text(), c.nameKey) << c.name;
    EXPECT_EQ(got.at("R.ZIP_KEY").Text(), c.zipKey) << c.name;
    EXPECT_EQ(got.at("R.POSTCODE").Text(), c.postcode) << c.name;
    // Only the kind is checked here; the empty date further down must give the null kind instead.
    EXPECT_EQ(got.at("R.TODAY").Kind(), tessaly::expression::Kind::kDate) << c.name;
  }
  // The empty width map affects the keys alone: the contact line is built from the full texts, so
  // it still holds all three parts.
  const auto named = CustomerReportDerived(
      {{"SALUTATION", "Mrs"}, {"F_NAME", "Ann"}, {"L_NAME", "Lee"}}, "", {});
  EXPECT_EQ(named.at("R.CONTACT").Text(), "Mrs Ann Lee");
  EXPECT_EQ(named.at("R.NAME_KEY").Text(), "") << "a field without a width is an empty piece";
  EXPECT_EQ(named.at("R.TODAY").Kind(), tessaly::expression::Kind::kNull);
}

// The cases mix letter case and outer blanks to show that both are ignored, and the first shows
// that without a profile the country does not matter.
TEST(CustomerPhonePictureTest, FollowsTheCountry) {
  const struct {
    bool profile;
    std::string country;
    std::string picture;
  } cases[] = {
      {false, "US", "@K!"},
      {true, "us", "@K (999)999-9999"},
      {true, "  Canada ", "@K (999)999-9999"},
      {true, "", "@K (999)999-9999"},
      {true, "u.k.", "@K!"},
      {true, " Australia", "@K!"},
      {true, "NEW ZEALAND", "@K!"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CustomerPhonePicture(c.profile, c.country), c.picture) << c.country;
  }
}

// Builds a prompt whose parameters the tests below address by position, 0 to 3, so their order
// must stay. The defaults A and Z stand out from the codes the tests pass in, which shows whether
// a default was replaced or kept.
definition::Definition customerPrompt(std::string id) {
  definition::Definition report;
  report.ID = std::move(id);
  report.Parameters = {{.Name = "ZIP_FROM", .Default = "A"},
                       {.Name = "ZIP_TO", .Default = "Z"},
                       {.Name = "MERGE_VERSION"},
                       {.Name = "MATCH",
                        .Choices = {{.Value = "Y", .Title = "Yes"}, {.Value = "N", .Title = "No"}}}};
  return report;
}

TEST(CustomerReportDefaultsTest, PostalRangeVersionAndMatch) {
  definition::Definition labels = customerPrompt("CUSTOMER_LABELS");
  CustomerReportDefaults(labels, "01001", "99950", "ab12", true);
  EXPECT_EQ(labels.Parameters[0].Default, "01001");
  EXPECT_EQ(labels.Parameters[1].Default, "99950");
  EXPECT_EQ(labels.Parameters[2].Default, "ab12");
  EXPECT_FALSE(labels.Parameters[3].Hidden);
  EXPECT_EQ(labels.Parameters[3].Choices.size(), 2u);

  definition::Definition unmerged = customerPrompt("CUSTOMER_LABELS");
  CustomerReportDefaults(unmerged, "", "", "", false);
  // An empty first code still replaces the A.
  EXPECT_EQ(unmerged.Parameters[0].Default, "");
  EXPECT_TRUE(unmerged.Parameters[3].Hidden);
  ASSERT_EQ(unmerged.Parameters[3].Choices.size(), 1u);
  EXPECT_EQ(unmerged.Parameters[3].Choices[0].Value, "N");
  EXPECT_EQ(unmerged.Parameters[3].Choices[0].Title, "No");

  // The codes passed in are real ones, so finding A and Z afterwards proves that this report's
  // range was skipped.
  definition::Definition listing = customerPrompt("CUSTOMER_LIST");
  CustomerReportDefaults(listing, "01001", "99950", "", false);
  EXPECT_EQ(listing.Parameters[0].Default, "A");
  EXPECT_EQ(listing.Parameters[1].Default, "Z");
}

}  // namespace
}  // namespace quillstone::store
