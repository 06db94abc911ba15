/*
 * Pins the exact blanks, cuts and fallbacks of the customer name, billing key and zero text
 * helpers.
 */
#include "quillstone/store/names.h"

#include <gtest/gtest.h>

namespace quillstone::store {
namespace {

TEST(OrderNamesTest, AccountAndPersonalNames) {
  // In the cut case "DR ÉLODIE " takes 10 characters, leaving 25 for the last name: the letters A
  // to X and the blank after them, which the final trim drops.
  const struct {
    std::string name;
    Values order;
    std::string personal, account;
  } cases[] = {
      {"company wins", {{"COMPANY", " ACME  "}, {"F_NAME", "ANN"}}, " ANN", " ACME"},
      {"blank company",
       {{"COMPANY", "   "}, {"SALUTATION", "MS  "}, {"F_NAME", "ANN "}, {"L_NAME", "LEE  "}},
       "MS ANN LEE",
       "MS ANN LEE"},
      {"no salutation", {{"F_NAME", "ANN"}, {"L_NAME", "LEE"}}, " ANN LEE", " ANN LEE"},
      {"cut to 35 before trimming",
       {{"SALUTATION", "DR"}, {"F_NAME", "ÉLODIE"}, {"L_NAME", "ABCDEFGHIJKLMNOPQRSTUVWX YZ"}},
       "DR ÉLODIE ABCDEFGHIJKLMNOPQRSTUVWX",
       "DR ÉLODIE ABCDEFGHIJKLMNOPQRSTUVWX"},
      {"nothing", {}, "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OrderPersonalName(c.order), c.personal) << c.name;
    EXPECT_EQ(OrderAccountName(c.order), c.account) << c.name;
  }
}

TEST(OrderNamesTest, BillingKeyPadsAndCutsByCharacters) {
  EXPECT_EQ(CustomerBillingKey("(415)555-0101", "ACME "), "(415)555-0101ACME");
  EXPECT_EQ(CustomerBillingKey("555", "ACME"), "555          ACME");
  std::string accents;
  for (int i = 0; i < 34; ++i) accents += "é";
  // The phone loses " x12" at 13 characters. The 34 accents plus "A" fill the name's 35, so "B"
  // falls off; a cut at 35 bytes would land inside the 18th accent.
  EXPECT_EQ(CustomerBillingKey("(415)555-0101 x12", accents + "AB"),
            "(415)555-0101" + accents + "A");
  EXPECT_EQ(CustomerBillingKey("", ""), "");
}

TEST(OrderNamesTest, ZeroText) {
  // Covers a null value as well as an absent key.
  const Values values = {{"BLANK", "  "}, {"NONE", std::nullopt}, {"FIVE", " 5"}};
  EXPECT_EQ(zeroText(values, "BLANK"), "0");
  EXPECT_EQ(zeroText(values, "NONE"), "0");
  EXPECT_EQ(zeroText(values, "MISSING"), "0");
  EXPECT_EQ(zeroText(values, "FIVE"), " 5");
}

}  // namespace
}  // namespace quillstone::store
