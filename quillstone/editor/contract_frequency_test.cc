/*
 * Plays the user of a contract save: a review is run, its question is answered into the same
 * ContractAnswers, and the review is run again until it returns a plan instead of a question. The
 * answers object carries the progress from one call to the next, so each step must get the same
 * one. The table test at the end leaves the review out and checks how the values entered for a
 * single line become a rule or are refused.
 */
#include "quillstone/editor/contract_frequency.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quillstone/store/errors.h"

namespace quillstone::editor {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Passed as the fingerprint; the tests expect it back as the Key of a question and as the Identity
// of the finished recurrence.
constexpr std::string_view kFacts = "facts";

// The default area ends in blanks, so the expected titles also show that the name is trimmed.
store::Values serviceLine(std::string frequency, std::string area = "Kitchen   ") {
  return {{"FREQUENCY", std::move(frequency)}, {"AREA", std::move(area)}};
}

// Records an answer under the entries a review reads: the question's Key, the button and the
// values. Answering the same code again overwrites them, which is how the weekday 8 below is
// replaced by 2.
void approve(ContractAnswers& answers, const entry::Question& question, entry::Values values,
             std::string choice = "ok") {
  answers.Approved[question.Code] = question.Key;
  answers.Approved[question.Code + "_choice"] = std::move(choice);
  answers.Details[question.Code] = std::move(values);
}

// The default window runs from 2024-01-10 to 2024-02-08: 22 days of January and 8 of February, so
// 30 days with both ends counted.
tessaly::Result<ContractRecurrenceReview> review(const std::vector<store::Values>& lines,
                                        ContractAnswers& answers,
                                        std::string_view end = "2024-02-08", int months = 1) {
  return ReviewContractRecurrence(kFacts, lines, "2024-01-10", end, months, answers);
}

std::vector<std::string> datesOf(const contracts::Plan& plan) {
  std::vector<std::string> dates;
  for (const contracts::ServiceDay& day : plan.Days) dates.push_back(day.Date);
  return dates;
}

TEST(ContractFrequencyReviewTest, AsksLineByLineThenPlans) {
  const std::vector<store::Values> lines = {serviceLine("12"), serviceLine("7"),
                                            serviceLine("52", "Yard")};
  ContractAnswers answers;
  auto step = review(lines, answers);
  ASSERT_TRUE(step) << step.error().message();
  ASSERT_TRUE(step->Question);
  EXPECT_EQ(step->Question->Code, "co_frequency_0001");
  EXPECT_EQ(step->Question->Title, "Please specify Start Date for Kitchen");
  EXPECT_EQ(step->Question->Key, kFacts);
  ASSERT_EQ(step->Question->Inputs.size(), 1U);
  EXPECT_EQ(step->Question->Inputs[0].Name, "DATE1");
  EXPECT_EQ(step->Question->Inputs[0].Type, "date");
  EXPECT_EQ(step->Question->Inputs[0].Value, "2024-01-10");
  approve(answers, *step->Question, {{"DATE1", "2024-01-10"}}, "cancel");

  step = review(lines, answers);
  ASSERT_TRUE(step && step->Question);
  EXPECT_EQ(step->Question->Code, "co_frequency_0002");
  EXPECT_EQ(step->Question->Message, "Invalid Frequency in line 2");
  EXPECT_THAT(step->Question->Inputs, IsEmpty());
  EXPECT_EQ(step->Question->Options.size(), 1U);
  // An acknowledgement has no inputs, so its recorded values are empty.
  approve(answers, *step->Question, {});

  step = review(lines, answers);
  ASSERT_TRUE(step && step->Question);
  EXPECT_EQ(step->Question->Code, "co_frequency_0003");
  EXPECT_EQ(step->Question->Title, "Please specify Day of Week for Yard");
  EXPECT_EQ(step->Question->Inputs[0].Value, "4");  // 2024-01-10 is a Wednesday
  EXPECT_EQ(step->Question->Inputs[0].InputPicture, "9");

  // A weekday of 8 is asked again with the text as entered.
  approve(answers, *step->Question, {{"DAYS", "8"}});
  step = review(lines, answers);
  ASSERT_TRUE(step && step->Question);
  EXPECT_EQ(step->Question->Code, "co_frequency_0003");
  EXPECT_EQ(step->Question->Message, "Check the entered recurrence values.");
  EXPECT_EQ(step->Question->Inputs[0].Value, "8");
  // The refused value costs the line its approval, so the review cannot finish until the line is
  // answered anew.
  EXPECT_EQ(answers.Approved.count("co_frequency_0003"), 0U);

  approve(answers, *step->Question, {{"DAYS", "2"}});
  step = review(lines, answers);
  ASSERT_TRUE(step) << step.error().message();
  EXPECT_FALSE(step->Question);
  EXPECT_EQ(step->Recurrence.Identity, kFacts);
  EXPECT_EQ(datesOf(step->Recurrence.Plan),
            (std::vector<std::string>{"2024-01-10", "2024-01-15", "2024-01-22", "2024-01-29",
                                      "2024-02-05"}));
  EXPECT_THAT(step->Recurrence.Plan.Warnings, IsEmpty());
  // The 2 is the line's place counted from 1, not an index into the lines.
  EXPECT_THAT(step->Recurrence.ReviewedWarnings,
              ElementsAre(contracts::Warning{2, "Invalid Frequency in line 2"}));
}

// A line without an area is asked for by the item it serves.
TEST(ContractFrequencyReviewTest, ALineWithoutAnAreaIsNamedByItsItem) {
  // Blanks alone count as no area, so the title falls back to I_NAME, again without its trailing
  // blanks.
  store::Values line = serviceLine("1", "    ");
  line["I_NAME"] = "SPOT DYEING  ";
  ContractAnswers answers;
  const auto step = review({line}, answers);
  ASSERT_TRUE(step && step->Question);
  EXPECT_EQ(step->Question->Title, "Please specify Date this month for SPOT DYEING");
}

// Covers reviews that end on the first call. A daily line gives one service day per date, with
// both ends of the window included.
TEST(ContractFrequencyReviewTest, NothingToAskForDailyLines) {
  ContractAnswers answers;
  const auto none = review({}, answers);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->Question);
  const auto daily = review({serviceLine("365")}, answers, "2024-01-11");
  ASSERT_TRUE(daily);
  EXPECT_FALSE(daily->Question);
  EXPECT_EQ(datesOf(daily->Recurrence.Plan), (std::vector<std::string>{"2024-01-10", "2024-01-11"}));
  // An empty fingerprint is refused even when there is no line to ask about.
  EXPECT_FALSE(ReviewContractRecurrence("", {}, "2024-01-10", "2024-01-11", 1, answers));
  // The start needs a two-digit month: 2024-1-10 is refused although it names a real day.
  EXPECT_FALSE(ReviewContractRecurrence(kFacts, {serviceLine("365")}, "2024-1-10", "2024-01-11",
                                        1, answers));
}

TEST(ContractFrequencyPromptTest, RulesFromTheEnteredValues) {
  struct Case {
    std::string frequency;
    std::string first;
    entry::Values values;
    std::optional<contracts::Rule> want;  // none: refused
  };
  // For frequency 1 the entered day is set into the month of the first date: 5 with 2024-04-10
  // gives 2024-04-05, although that lies before the first date. April has no day 31, which gives
  // an empty date and not a refusal. The number of weekdays must fit the code: 104 takes two and
  // 165 three, so "2,5" passes for one and fails for the other.
  const std::vector<Case> cases = {
      {"1", "2024-04-10", {{"DAYS", "31"}}, contracts::Rule{"1", "", {""}}},
      {"1", "2024-04-10", {{"DAYS", "05"}}, contracts::Rule{"1", "", {"2024-04-05"}}},
      // A dialog answers "5 " as "5": the day, not a refusal.
      {"1", "2024-04-10", {{"DAYS", "5"}}, contracts::Rule{"1", "", {"2024-04-05"}}},
      {"1", "2024-04-10", {{"DAYS", "123"}}, std::nullopt},
      {"24", "2024-01-03", {{"DATE1", "2024-01-03"}, {"DATE2", "2024-01-17"}},
       contracts::Rule{"24", "", {"2024-01-03", "2024-01-17"}}},
      {"24", "2024-01-03", {{"DATE1", "2024-02-30"}}, std::nullopt},
      {"165", "2024-01-03", {{"DAYS", "2,5"}}, std::nullopt},
      {"104", "2024-01-03", {{"DAYS", "2,5"}}, contracts::Rule{"104", "2,5", {}}},
      {"104", "2024-01-03", {{"DAYS", "2"}}, std::nullopt},
      {"165", "2024-01-03", {{"DAYS", "2,3,4"}}, contracts::Rule{"165", "2,3,4", {}}},
      {"208", "2024-01-03", {}, contracts::Rule{"208", "", {}}},
      {"312", "2024-01-03", {{"DAYS", "0"}}, std::nullopt},
      {"26", "2024-01-03", {{"DAYS", "7"}}, contracts::Rule{"26", "7", {}}},
  };
  for (const Case& c : cases) {
    // The trace shows the first entered value, and value() throws on an empty optional, so a new
    // case needs a text there or no values at all.
    SCOPED_TRACE(c.frequency + " " + (c.values.empty() ? "" : c.values.begin()->second.value()));
    const auto prompt = contractFrequencyQuestion(c.frequency, "Area", c.first);
    ASSERT_TRUE(prompt);
    const auto rule = prompt->rule(c.frequency, c.first, c.values);
    // A refused case has no rule to compare, so it must leave the loop body before *rule and
    // *c.want are read.
    if (!c.want) {
      ASSERT_FALSE(rule);
      EXPECT_TRUE(rule.error().Is(store::ErrInvalid));
      continue;
    }
    ASSERT_TRUE(rule) << rule.error().message();
    EXPECT_EQ(*rule, *c.want);
  }
  const auto twice = contractFrequencyQuestion("24", "Area", "2024-01-03");
  ASSERT_EQ(twice->Inputs.size(), 2U);
  // The second date is proposed 14 days after the first: 3 + 14 = 17.
  EXPECT_EQ(twice->Inputs[1].Value, "2024-01-17");
  EXPECT_EQ(contractFrequencyQuestion("1", "Area", "2024-01-03")->Inputs[0].Value, "03");
  // An invalid frequency still yields a prompt, marked by -1, and not an error; the review needs
  // that prompt to ask for the acknowledgement.
  EXPECT_EQ(contractFrequencyQuestion("7", "Area", "2024-01-03")->Code, -1);
}

}  // namespace
}  // namespace quillstone::editor
