/*
 * Turns rule questions into work decisions and checks the dialog, buttons and defaults that come
 * out, then checks the add-on bonus arithmetic and the hooks of the add-on dialog. Questions with
 * inputs come from one helper, while the plain question is built in place and later given options.
 * The dialog's hooks run on a hand-made draft without a store, so what they propose or refuse has
 * to follow from the dialog's own values.
 */
#include "quillstone/tessalyqs/orderform/technician_questions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillstone::tessalyqs {
namespace {

// The inputs hold "12.5", with one decimal, so that a test can see the dialog bring the amount to
// two.
entry::Question withInputs(std::vector<std::string> names) {
  entry::Question out{.Title = "Compensation", .Code = "minimum_T001.LABOR", .Message = "Why?"};
  out.Key = "facts";
  for (std::string& name : names) out.Inputs.push_back({.Name = std::move(name), .Value = "12.5"});
  return out;
}

// The names and their order choose the dialog: SALES, RATE, BONUS opens the add-on box, but the
// same three starting with RATE are refused as an error.
TEST(TechnicianQuestionsTest, DialogsOfQuestionsWithInputs) {
  struct Case {
    std::vector<std::string> inputs;
    std::string dialog, error;
  } cases[] = {
      {{"COMPENSATION"}, "qs_compensation_amount", ""},
      {{"SALES", "RATE", "BONUS"}, "qs_technician_addon", ""},
      {{"RATE", "SALES", "BONUS"}, "", "unknown technician GetBox"},
      {{"COMPENSATION", "BONUS"}, "", "unknown technician GetBox"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dialog);
    auto decision = technicianWorkDecision(withInputs(c.inputs));
    if (!c.error.empty()) {
      ASSERT_FALSE(decision);
      EXPECT_EQ(decision.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(decision) << decision.error().message();
    EXPECT_EQ(decision->ID, "qs.order.technician.minimum_T001.LABOR");
    EXPECT_EQ(decision->Facts, "facts");
    ASSERT_TRUE(decision->Dialog);
    EXPECT_EQ(decision->Dialog->Name, c.dialog);
    // The input's "12.5" has become "12.50" by the time it is an initial value.
    EXPECT_EQ(decision->Dialog->Initial->at(c.inputs.front()).String(), "12.50");
    EXPECT_TRUE(decision->Buttons.empty());
  }
}

TEST(TechnicianQuestionsTest, ButtonsOfPlainQuestions) {
  // Without options the question gets Yes and No, and both the default and the cancel choice are
  // "no", so leaving it confirms nothing.
  entry::Question plain{.Title = "Double booking", .Code = "conflict_T002.TECH", .Message = "Book?"};
  auto yesNo = technicianWorkDecision(plain);
  ASSERT_TRUE(yesNo) << yesNo.error().message();
  EXPECT_EQ(yesNo->Buttons, (std::vector<tessaly::work::Button>{{"yes", "Yes"}, {"no", "No"}}));
  EXPECT_EQ(yesNo->Default, "no");
  EXPECT_EQ(yesNo->Cancel, "no");
  EXPECT_EQ(yesNo->Question, "Book?");

  plain.Options = {{"select", "Select"}, {"add", "Add"}, {"accept", "Accept"}, {"review", "Review"}};
  plain.Default = "select";
  plain.CancelChoice = "review";
  auto options = technicianWorkDecision(plain);
  ASSERT_TRUE(options);
  ASSERT_EQ(options->Buttons.size(), 4u);
  EXPECT_EQ(options->Buttons[1].ID, "add");
  EXPECT_EQ(options->Default, "select");
  EXPECT_EQ(options->Cancel, "review");
}

TEST(TechnicianQuestionsTest, AddonBonusProposal) {
  struct Case {
    // The rate is a percentage and the result is rounded to cents: 10.01 at 33.33 is 3.336333, so
    // 3.34, and the negative amount mirrors it. Blank or unreadable sales count as zero instead of
    // failing.
    std::string sales, rate, bonus;
  } cases[] = {{"1000.00", "12.50", "125.00"},
               {"10.01", "33.33", "3.34"},
               {"-10.01", "33.33", "-3.34"},
               {"", "12.50", "0.00"},
               {"abc", "12.50", "0.00"}};
  for (const Case& c : cases) {
    auto bonus = technicianAddonBonus(c.sales, c.rate);
    ASSERT_TRUE(bonus) << bonus.error().message();
    EXPECT_EQ(bonus->String(), c.bonus) << c.sales << " x " << c.rate;
  }
}

TEST(TechnicianQuestionsTest, AddonDialogEntry) {
  const OrderTechnicianAddonEntry entry;
  const tessaly::app::Session session;
  tessaly::record::Draft dialog;
  dialog.Values = tessaly::record::ValueMap{
      {"SALES", tessaly::value::ParseDecimal("1000.00", 2).value()},
      {"RATE", tessaly::value::ParseDecimal("12.50", 2).value()}};
  auto proposed = entry.Prepare(tessaly::Context::Background(), session, nullptr, dialog,
                                {.Field = "BONUS"});
  ASSERT_TRUE(proposed) << proposed.error().message();
  EXPECT_EQ(proposed->Patch.at("BONUS").String(), "125.00");

  struct Case {
    // The cases share one draft, so the refused RATE of 100.00 is overwritten by -99.99 before
    // SALES is tried.
    std::string field, entered, message;
  } cases[] = {{"RATE", "100.00", "Amount exceeds the field limit."},
               {"RATE", "-99.99", ""},
               {"SALES", "1234.5", "Amount exceeds the field limit."},
               {"BONUS", "99999.99", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field + " " + c.entered);
    // The scale is the number of digits typed after the point: "1234.5" has six characters with
    // the point at index 4, so 6 - 4 - 1 gives 1.
    const int scale = c.entered.find('.') == std::string::npos
                          ? 0
                          : static_cast<int>(c.entered.size() - c.entered.find('.') - 1);
    (*dialog.Values)[c.field] = tessaly::value::ParseDecimal(c.entered, scale).value();
    auto left = entry.Valid(tessaly::Context::Background(), session, nullptr, dialog,
                            {.Field = c.field});
    ASSERT_TRUE(left) << left.error().message();
    EXPECT_EQ(left->Message, c.message);
  }
  // A field the dialog does not know is an error, not a message for the user.
  auto other = entry.Valid(tessaly::Context::Background(), session, nullptr, dialog,
                           {.Field = "TECH"});
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message(), "unknown technician add-on field");
}

}  // namespace
}  // namespace quillstone::tessalyqs
