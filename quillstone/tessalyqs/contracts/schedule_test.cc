/*
 * Tests the frequency dialogs, the decisions built from questions, and the whole review run step
 * by step. The review tests pass one draft through successive calls, because the state between
 * questions lives in that draft's working memory. Two helpers carry them: one accepts the duration
 * to reach the first frequency question, the other wraps an answer as a resumed evaluation.
 * Refusals run on clones, since a refused answer also clears the stored state.
 */
#include "quillstone/tessalyqs/contracts/schedule.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quillstone/store/errors.h"
#include "quillstone/tessalyqs/contracts/duration.h"
#include "quillstone/tessalyqs/contracts/visit_dates_testing.h"
#include "tessaly/value/errors.h"

namespace quillstone::tessalyqs {
namespace {

namespace record = tessaly::record;
namespace value = tessaly::value;
namespace work = tessaly::work;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using testing::date;

TEST(FrequencyDialogsTest, DeclaresTheDayAndDateDialogs) {
  // Describes a dialog by its first field only; the second date field is checked after the loop.
  struct Expected {
    std::string name, title, field, label, picture;
    value::Kind kind;
  };
  // Compared by index, so the order of frequencyDialogs is part of what is tested.
  const std::vector<Expected> expected = {
      {"qs_days_1", "Service days", "DAYS", "Day of week (1 = Sunday)", "9", value::Text},
      {"qs_days_3", "Service days", "DAYS", "Days of week (1 = Sunday)", "9,9", value::Text},
      {"qs_days_5", "Service days", "DAYS", "Days of week (1 = Sunday)", "9,9,9", value::Text},
      {"qs_days_2", "Service days", "DAYS", "Day of month", "99", value::Text},
      {"qs_dates_1", "Service dates", "DATE1", "Service date 1", "", value::Date},
      {"qs_dates_2", "Service dates", "DATE1", "Service date 1", "", value::Date},
  };
  const std::vector<tessaly::dict::Dialog> dialogs = frequencyDialogs();
  ASSERT_EQ(dialogs.size(), expected.size());
  for (std::size_t i = 0; i < dialogs.size(); ++i) {
    const tessaly::dict::Dialog& dialog = dialogs[i];
    EXPECT_EQ(dialog.name, expected[i].name);
    EXPECT_EQ(dialog.title, expected[i].title);
    // Stops here on an empty list, since the checks below index the first field.
    ASSERT_FALSE(dialog.fields.empty());
    EXPECT_EQ(dialog.fields[0].name, expected[i].field);
    EXPECT_EQ(dialog.fields[0].label, expected[i].label);
    EXPECT_EQ(dialog.fields[0].picture, expected[i].picture);
    EXPECT_EQ(dialog.fields[0].type, expected[i].kind);
    EXPECT_EQ(dialog.fields[0].blank, expected[i].kind == value::Date ? "null" : "empty");
    // Date fields are declared without a width, so only text fields are compared with their
    // picture's length.
    if (expected[i].kind == value::Text) {
      EXPECT_EQ(dialog.fields[0].width, static_cast<int>(expected[i].picture.size()));
    }
    ASSERT_EQ(dialog.groups.size(), 1U);
    EXPECT_EQ(dialog.groups[0].title, "");
  }
  // Index 5 is the two-date dialog. Its group must list both field names in order, as the group
  // refers to fields by name.
  EXPECT_EQ(dialogs[5].fields.size(), 2U);
  EXPECT_EQ(dialogs[5].fields[1].label, "Service date 2");
  EXPECT_THAT(dialogs[5].groups[0].fields, ElementsAre("DATE1", "DATE2"));
}

// Feeds real frequency questions into frequencyDecision, so the input names and pictures on one
// side are checked against the dialog names on the other.
TEST(FrequencyDecisionTest, PicksTheDialogAndTheQuestionText) {
  struct Case {
    std::string frequency, dialog, question;
    record::ValueMap initial;
  };
  // The initial values follow from the start date 2024-01-10, a Wednesday. With 1 for Sunday that
  // is day 4 for frequency 52, day of month 10 for 0.5, and the 10th and 24th for 24. For 260 the
  // days are those to exclude, 1 and 7, Sunday and Saturday.
  for (const Case& c : std::vector<Case>{
           {"12",
            "qs_dates_1",
            "Enter the starting service date.",
            {{"DATE1", date("2024-01-10")}}},
           {"24",
            "qs_dates_2",
            "Enter the starting service date.",
            {{"DATE1", date("2024-01-10")}, {"DATE2", date("2024-01-24")}}},
           {"0.5", "qs_days_2", "Service Date", {{"DAYS", value::NewText("10").value()}}},
           {"52", "qs_days_1", "Service Day", {{"DAYS", value::NewText("4").value()}}},
           {"165", "qs_days_5", "Service Days", {{"DAYS", value::NewText("2,3,4").value()}}},
           {"260", "qs_days_3", "Days to exclude", {{"DAYS", value::NewText("1,7").value()}}},
       }) {
    const auto prompt = editor::contractFrequencyQuestion(c.frequency, "Yard", "2024-01-10");
    ASSERT_TRUE(prompt) << c.frequency;
    // Message is left empty, so the question text has to come from the input's label without its
    // colon or, for dates, from the fixed sentence.
    const entry::Question question{.Inputs = prompt->Inputs,
                                   .Title = prompt->Title,
                                   .Code = "co_frequency_0001",
                                   .Key = "facts"};
    const auto decision = frequencyDecision(question);
    ASSERT_TRUE(decision) << c.frequency << ": " << decision.error().message();
    EXPECT_EQ(decision->ID, "co_frequency_0001");
    EXPECT_EQ(decision->Facts, "facts");
    EXPECT_EQ(decision->Title, prompt->Title);
    EXPECT_EQ(decision->Question, c.question) << c.frequency;
    // A decision has either a dialog or buttons, not both.
    EXPECT_THAT(decision->Buttons, IsEmpty());
    ASSERT_TRUE(decision->Dialog) << c.frequency;
    EXPECT_EQ(decision->Dialog->Name, c.dialog);
    EXPECT_EQ(decision->Dialog->Initial, c.initial) << c.frequency;
    EXPECT_TRUE(decision->Validate()) << c.frequency;
  }

  // The invalid-frequency notice has one button; a message asked again is
  // kept; an empty date opens as null, an unreadable one is refused.
  const auto notice = frequencyDecision({.CancelChoice = "ok",
                                         .Title = "Contract frequency",
                                         .Options = {{"ok", "OK"}},
                                         .Default = "ok",
                                         .Code = "co_frequency_0002",
                                         .Message = "Invalid Frequency in line 2",
                                         .Key = "facts"});
  ASSERT_TRUE(notice);
  // Without inputs there is no dialog to open, only the button.
  EXPECT_FALSE(notice->Dialog);
  EXPECT_EQ(notice->Buttons, (std::vector<work::Button>{{"ok", "OK"}}));
  EXPECT_EQ(notice->Default, "ok");
  EXPECT_EQ(notice->Cancel, "ok");
  EXPECT_EQ(notice->Question, "Invalid Frequency in line 2");

  // The date input has no value at all, which must open as a null of the date kind.
  entry::Question again{.Inputs = {{.Name = "DATE1", .Type = "date"}},
                        .Code = "co_frequency_0001",
                        .Message = "Check the entered recurrence values."};
  const auto reasked = frequencyDecision(again);
  ASSERT_TRUE(reasked);
  // The message takes precedence over the fixed sentence for dates.
  EXPECT_EQ(reasked->Question, "Check the entered recurrence values.");
  EXPECT_EQ(reasked->Dialog->Initial->at("DATE1"), value::Null(value::Date));
  // Well formed but not a real day: February 2024 ends on the 29th. One such value fails the whole
  // decision.
  again.Inputs[0].Value = "2024-02-30";
  EXPECT_FALSE(frequencyDecision(again));
}

// Runs the schedule review to its first frequency question: the duration
// accepted with its initial values.
tessaly::Result<contractScheduleReview> firstFrequencyQuestion(record::Draft& draft) {
  // An evaluation without a resumed answer starts the review over, so the draft may already have
  // been asked before.
  TY_ASSIGN_OR_RETURN(contractScheduleReview asked, reviewContractSchedule(draft, {}));
  if (!asked.Decision) return asked;
  const work::Decision duration = *asked.Decision;
  // Sends back the dialog's own initial values, which accepts the proposed duration unchanged.
  const work::Answer answer = testing::dialogAnswer(duration, *duration.Dialog->Initial);
  // An answer from the duration dialog still counts as opening. The same call therefore goes on to
  // the first frequency question, or to the finished result when no line needs one.
  return reviewContractSchedule(
      draft, {.Resume = tessaly::entry::ResumeInput{
                  .DialogValues = answer.DialogValues, .Answer = answer, .Dialog = answer.Dialog}});
}

// The dialog name and values are given beside the answer because the review reads both places: it
// checks the resumed dialog name, and takes the resumed values for a cancelled dialog but the
// answer's own for a completed one.
tessaly::entry::Eval resumedWith(const work::Answer& answer) {
  return {.Resume = tessaly::entry::ResumeInput{
              .DialogValues = answer.DialogValues, .Answer = answer, .Dialog = answer.Dialog}};
}

// Neither two daily lines nor an empty contract leads to a frequency question, so the review must
// finish on the duration's answer.
TEST(ContractScheduleReviewTest, DailyLinesOrNoneAskOnlyTheDuration) {
  for (const std::vector<std::string>& frequencies :
       {std::vector<std::string>{"365", "365"}, std::vector<std::string>{}}) {
    record::Draft draft = testing::contractDraft("2024-01-10", frequencies);
    const auto asked = reviewContractSchedule(draft, {});
    ASSERT_TRUE(asked && asked->Decision);
    EXPECT_EQ(asked->Decision->ID, "qs_contract_duration");
    const auto done = firstFrequencyQuestion(draft);
    ASSERT_TRUE(done) << done.error().message();
    EXPECT_FALSE(done->Decision);
    // The end is inclusive: 365 days counted from 2024-01-10 end on 2025-01-08, as 2024 has a 29
    // February.
    EXPECT_EQ(done->Window.End, "2025-01-08");
    // Two daily lines still give 365 entries, not 730, because the plan holds one entry per day.
    EXPECT_EQ(done->Recurrence.Plan.Days.size(), frequencies.empty() ? 0U : 365U);
    // Working may be unset when nothing was ever stored, so it is tested before the lookup.
    EXPECT_FALSE(draft.Working && draft.Working->contains("qs.contract.schedule"));
  }
}

TEST(ContractScheduleReviewTest, ACancelledDialogCountsWithTheValuesItHeld) {
  record::Draft draft = testing::contractDraft("2024-01-10", {"52"});
  const auto asked = firstFrequencyQuestion(draft);
  ASSERT_TRUE(asked && asked->Decision) << (asked ? "no question" : asked.error().message());
  EXPECT_EQ(asked->Decision->Dialog->Name, "qs_days_1");
  // The state has to be there while a question is open, or the next answer would be a conflict.
  ASSERT_TRUE(draft.Working && draft.Working->contains("qs.contract.schedule"));
  // The final argument marks the answer as cancelled, with day 2 as the value the dialog held.
  const auto done = reviewContractSchedule(
      draft, resumedWith(testing::dialogAnswer(*asked->Decision,
                                               {{"DAYS", value::NewText("2").value()}}, true)));
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_FALSE(done->Decision);
  ASSERT_FALSE(done->Recurrence.Plan.Days.empty());
  // Day 2 is Monday, and the first Monday from Wednesday 2024-01-10 is the 15th. The proposed day
  // 4 would have given the 10th, so this date shows that the held value was used.
  EXPECT_EQ(done->Recurrence.Plan.Days.front().Date, "2024-01-15");  // a Monday
  EXPECT_FALSE(draft.Working->contains("qs.contract.schedule"));
}

// Conflicts come from an answer that belongs elsewhere, invalid records from values that do not
// fit. Either way the review is over and its state must be gone.
TEST(ContractScheduleReviewTest, RefusesAnswersThatDoNotFitTheQuestionOrTheContract) {
  record::Draft draft = testing::contractDraft("2024-01-10", {"52", "12"});
  const auto asked = firstFrequencyQuestion(draft);
  ASSERT_TRUE(asked && asked->Decision);
  const work::Decision question = *asked->Decision;
  const record::ValueMap days = {{"DAYS", value::NewText("2").value()}};
  work::Answer other_facts = testing::dialogAnswer(question, days);
  // The decision ID still matches; only the facts differ, which must be enough to refuse the
  // answer.
  other_facts.Facts = "other";
  work::Answer other_dialog = testing::dialogAnswer(question, days);
  // Names a dialog that is declared, but not the one this question opened.
  other_dialog.Dialog = "qs_days_3";
  struct Case {
    const char* name;
    work::Answer answer;
    const tessaly::ErrorKind* error;
  };
  // The integer 2 reads the same as the text "2" but is of another kind, and values are not
  // converted.
  for (const Case& c : std::vector<Case>{
           {"other facts", other_facts, &store::ErrConflict},
           {"other dialog", other_dialog, &store::ErrConflict},
           {"value of another kind",
            testing::dialogAnswer(question, {{"DAYS", value::NewInteger(2)}}), &store::ErrInvalid},
           {"value missing", testing::dialogAnswer(question, {}), &store::ErrInvalid},
       }) {
    // The first refusal would erase the state and turn the later cases into conflicts, so each
    // case gets its own clone.
    record::Draft copy = record::CloneDraft(draft);
    const auto done = reviewContractSchedule(copy, resumedWith(c.answer));
    ASSERT_FALSE(done) << c.name;
    EXPECT_TRUE(done.error().Is(*c.error)) << c.name << ": " << done.error().message();
    EXPECT_FALSE(copy.Working->contains("qs.contract.schedule")) << c.name;
  }

  // A line edited, or the state lost, while the question is open.
  record::Draft edited = record::CloneDraft(draft);
  (*(*edited.Lines)["contract_services"]->at(1).Values)["AREA"] = value::NewText("Attic").value();
  record::Draft lost = record::CloneDraft(draft);
  // Without the state even a fitting answer has no question to belong to.
  lost.Working->clear();
  // Both drafts get an answer that fits the open question, so the conflict can only come from the
  // draft. The edited area changes the fingerprint, and the stored state no longer matches it.
  for (record::Draft* changed : {&edited, &lost}) {
    const auto done =
        reviewContractSchedule(*changed, resumedWith(testing::dialogAnswer(question, days)));
    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error().Is(store::ErrConflict)) << done.error().message();
  }
}

}  // namespace
}  // namespace quillstone::tessalyqs
