/*
 * Checks the contract window from the dialog's texts to the finished dates, the two kinds of
 * refusal, and the JSON form. The cases go through ContractWindowFromGETs, so parsing, range
 * checks and date arithmetic are tested together. A dialog that is still open is tested on
 * contractDuration directly, because ContractWindowFromGETs closes the dialog itself.
 */
#include "quillstone/editor/contract_window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "quillstone/store/errors.h"
#include "tessaly/base/json_codec.h"

namespace quillstone::editor {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// All five fields are present in the result, so an empty argument tests an empty text and not an
// absent field.
entry::Values answer(std::string months, std::string monthly, std::string first_bill,
                     std::string frequency, std::string installments) {
  return {{"MONTHS", months},
          {"MONTHLY", monthly},
          {"FIRST_BILL_DATE", first_bill},
          {"BILL_FREQUENCY", frequency},
          {"INSTALLMENTS", installments}};
}

// The cases cover billing from a month's last day, a frequency of 3 and of 0, a bad bill date that
// is ignored without monthly billing, and counts of zero or empty text. In the fourth, 2024-03-31
// plus one month is 2024-04-30, and two days less is 2024-04-28.
TEST(ContractWindowTest, WindowsOfTheDialogsAnswers) {
  struct Case {
    std::string first;
    entry::Values texts;
    bool cancelled;
    std::string end;
    std::vector<std::string> billing;
  };
  const std::vector<Case> cases = {
      {"2024-01-15", answer("12", "true", "2024-01-31", "1", "12"), false, "2025-01-13",
       {"2024-01-31", "2024-02-29", "2024-03-31", "2024-04-30", "2024-05-31", "2024-06-30",
        "2024-07-31", "2024-08-31", "2024-09-30", "2024-10-31", "2024-11-30", "2024-12-31"}},
      {"2024-01-15", answer("12", "true", "2024-01-15", "3", "4"), false, "2025-01-13",
       {"2024-01-15", "2024-04-15", "2024-07-15", "2024-10-15"}},
      {"2024-01-15", answer("2", "true", "2024-01-20", "0", "3"), false, "2024-03-13",
       {"2024-01-20", "2024-01-20", "2024-01-20"}},
      {"2024-03-31", answer("1", "false", "bad", "9", "12"), false, "2024-04-28", {}},
      {"2024-01-15", answer("0", "true", "", "1", "0"), false, "2024-01-13", {}},
      {"2024-01-15", answer("", "true", "2024-01-15", "", ""), false, "2024-01-13", {}},
      // Escape: 0 months and no billing jobs, whatever the dialog held.
      {"2024-01-15", answer("12", "true", "2024-01-15", "1", "12"), true, "2024-01-13", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.end);
    const auto window = ContractWindowFromGETs(c.first, c.texts, c.cancelled);
    // Stops the test before the window is dereferenced, and prints the error's message.
    ASSERT_TRUE(window) << window.error().message();
    EXPECT_EQ(window->Start, c.first);
    EXPECT_EQ(window->End, c.end);
    EXPECT_EQ(window->BillingDates, c.billing);
  }
  // A cancelled dialog has the same end and empty billing list as the cases with 0 months, so the
  // duration itself is checked to show that the dialog's 12 and "true" were dropped.
  const auto cancelled =
      ContractWindowFromGETs("2024-01-15", answer("12", "true", "2024-01-15", "1", "12"), true);
  EXPECT_EQ(cancelled->Duration.Months, 0);
  EXPECT_FALSE(cancelled->Duration.Monthly);
}

// The first two cases fail while the texts are parsed, the others in resolveContractWindow, which
// is why the expected error kinds differ.
TEST(ContractWindowTest, RefusesUnreadableAndOutOfRangeAnswers) {
  struct Case {
    std::string first;
    entry::Values texts;
    const tessaly::ErrorKind* want;
  };
  // 100 months, a frequency of 10 and 100 installments are each one past the limit. Among the
  // dates, 2024-02-30 does not exist, and two days before 0001-01-01 falls outside the years that
  // are accepted.
  const std::vector<Case> cases = {
      {"2024-01-15", answer("12", "yes", "", "1", "1"), &entry::ErrInvalidFormTransition},
      {"2024-01-15", answer("1.5", "false", "", "1", "1"), &entry::ErrInvalidFormTransition},
      {"2024-01-15", answer("100", "false", "", "1", "1"), &store::ErrInvalid},
      {"2024-01-15", answer("12", "true", "2024-01-15", "10", "1"), &store::ErrInvalid},
      {"2024-01-15", answer("12", "true", "2024-01-15", "1", "100"), &store::ErrInvalid},
      {"2024-01-15", answer("12", "true", "", "1", "1"), &store::ErrInvalid},
      {"2024-02-30", answer("12", "false", "", "1", "1"), &store::ErrInvalid},
      {"0001-01-01", answer("0", "false", "", "0", "0"), &store::ErrInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first + " " + c.texts.at("MONTHS").value());
    const auto window = ContractWindowFromGETs(c.first, c.texts, false);
    ASSERT_FALSE(window);
    EXPECT_TRUE(window.error().Is(*c.want)) << window.error().message();
  }
  // Closed keeps its default of false, so result() refuses before it looks at the texts.
  EXPECT_FALSE(contractDuration{.Values = answer("1", "true", "", "1", "1")}.result());
}

// Comparing the whole text fixes the member names, their order and the nesting of Duration;
// reading it back must then give an equal window.
TEST(ContractWindowTest, TravelsAsJSON) {
  const contractResolvedWindow window = ContractWindowFromGETs(
      "2024-01-15", answer("1", "true", "2024-01-31", "1", "1"), false).value();
  const std::string text = tessaly::json::ToText(window).value();
  EXPECT_EQ(text,
            R"({"Start":"2024-01-15","End":"2024-02-13","Duration":{"Months":1,"Monthly":true,)"
            R"("FirstBillDate":"2024-01-31","BillFrequency":1,"Installments":1},)"
            R"("BillingDates":["2024-01-31"]})");
  EXPECT_EQ(tessaly::json::FromText<contractResolvedWindow>(text).value(), window);
}

}  // namespace
}  // namespace quillstone::editor
