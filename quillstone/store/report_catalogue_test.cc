/*
 * Checks the three report rules against fixed examples. The two country rules differ on purpose in
 * these tables: the tax label ignores case, the postal-code group does not.
 */
#include "quillstone/store/report_catalogue.h"

#include <gtest/gtest.h>

namespace quillstone::store {
namespace {

TEST(ReportTaxLabel, ByCountry) {
  const struct {
    std::string_view country, label;
  } cases[] = {
      {"U.K.", "VAT"},        {" u.k. ", "VAT"}, {"Canada", "GST"}, {"AUSTRALIA", "GST"},
      {"new zealand", "GST"}, {"UK", "TAX"},     {"", "TAX"},       {"USA", "TAX"},
  };
  // Trimming and case folding do not make spellings equal: "UK" without its dots falls through to
  // TAX.
  for (const auto& c : cases) EXPECT_EQ(ReportTaxLabel(c.country), c.label) << c.country;
}

TEST(WithoutSalesSign, DropsTheQuestionAndReadsBoth) {
  tessaly::report::definition::Definition report;
  report.Parameters.resize(3);
  report.Parameters[0].Name = "FROM";
  report.Parameters[1].Name = "SALES";
  report.Parameters[2].Name = "TO";
  // The answer occurs twice, so this also checks that the replacement goes on after the first hit.
  report.Condition = R"(P.SALES == "B" || (P.SALES == "P") == (QUANTITY > 0))";
  report.Variants.resize(1);
  // The variant holds the same text as a guard: it must come out unchanged.
  report.Variants[0].Condition = "P.SALES == \"B\"";
  WithoutSalesSign(report);
  ASSERT_EQ(report.Parameters.size(), 2U);
  EXPECT_EQ(report.Parameters[0].Name, "FROM");
  EXPECT_EQ(report.Parameters[1].Name, "TO");
  EXPECT_EQ(report.Condition, R"("B" == "B" || ("B" == "P") == (QUANTITY > 0))");
  EXPECT_EQ(report.Variants[0].Condition, "P.SALES == \"B\"");

  // With no SALES parameter the list stays intact, yet the condition is still rewritten, here
  // where the answer is the whole text.
  tessaly::report::definition::Definition plain;
  plain.Parameters.resize(1);
  plain.Parameters[0].Name = "FROM";
  plain.Condition = "P.SALES";
  WithoutSalesSign(plain);
  EXPECT_EQ(plain.Parameters.size(), 1U);
  EXPECT_EQ(plain.Condition, "\"B\"");
}

// Bytes are cut, not characters, and the country is matched exactly once
// trimmed.
TEST(PerformanceZIP, ByCountry) {
  const struct {
    std::string_view zip, country, group;
  } cases[] = {
      {"12345-6789", "U.S.", "12345"},
      {"K1A 0B1", "CANADA", "K1A"},
      {"123", "U.S.", "123"},
      {"12345-6789", "u.s.", "12345-6789"},
      {"12345-6789", "  U.S. ", "12345"},
      {"K1A 0B1", "Canada", "K1A 0B1"},
      {"SW1A 1AA", "U.K.", "SW1A 1AA"},
      {"SW1A 1AA", "", "SW1A 1AA"},
      {"", "U.S.", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PerformanceZIP(c.zip, c.country), c.group) << c.zip << " / " << c.country;
  }
}

}  // namespace
}  // namespace quillstone::store
