/*
 * Checks the date review at three levels: the dialog and the decisions built for it, whole saves
 * through requireContractVisits, and single calls of reviewContractVisits that resume from working
 * memory. The save tests script an answer for each decision and then compare both the order of the
 * questions and the resulting jobs. The working-memory test feeds each returned decision back as
 * an answer, so its steps depend on one another and on the draft they share. Service numbers start
 * at 1 in field names and planned days, but at 0 in the Services of a finished job.
 */
#include "quillstone/tessalyqs/contracts/visit_dates.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quillstone/store/errors.h"
#include "quillstone/tessalyqs/contracts/visit_dates_testing.h"

namespace quillstone::tessalyqs {
namespace {

namespace record = tessaly::record;
namespace value = tessaly::value;
namespace work = tessaly::work;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using testing::date;

// Keeps the order of the jobs, so the ElementsAre checks on it also prove that the jobs come out
// by date.
std::vector<std::string> datesOf(const store::contractGenerationChoices& choices) {
  std::vector<std::string> dates;
  for (const store::contractJobSelection& job : choices.Jobs) dates.push_back(job.Date);
  return dates;
}

TEST(ContractVisitDialogTest, DeclaresTheDateAndEveryService) {
  const tessaly::dict::Dialog dialog = contractVisitDialog();
  EXPECT_EQ(dialog.name, "qs_contract_date");
  EXPECT_EQ(dialog.title, "Please confirm Dates and Services");
  // DATE sits at index 0 and is followed by 99 services, so the index of a service field equals
  // its line number.
  ASSERT_EQ(dialog.fields.size(), 100U);
  EXPECT_EQ(dialog.fields[0].name, "DATE");
  EXPECT_EQ(dialog.fields[0].label, "Date");
  EXPECT_EQ(dialog.fields[0].type, value::Date);
  EXPECT_EQ(dialog.fields[0].blank, "null");
  EXPECT_TRUE(dialog.fields[0].required);
  EXPECT_EQ(dialog.fields[1].name, "SERVICE_001");
  EXPECT_EQ(dialog.fields[99].name, "SERVICE_099");
  EXPECT_EQ(dialog.fields[99].type, value::Bool);
  EXPECT_EQ(dialog.fields[99].picture, "Y");
  EXPECT_EQ(dialog.fields[99].blank, "empty");
  // The service label is blank in the declaration because the question supplies it, as "Area 1,
  // Spray" in the next test.
  EXPECT_EQ(dialog.fields[99].label, "");
  ASSERT_EQ(dialog.groups.size(), 1U);
  EXPECT_EQ(dialog.groups[0].title, "");
  EXPECT_EQ(dialog.groups[0].fields.size(), 100U);
}

TEST(ContractVisitDialogTest, AQuestionShowsOnlyTheContractsLines) {
  // Twelve lines are far fewer than the 99 the dialog declares, which shows that the decision
  // follows the question's inputs: 12 services and the date make 13.
  std::vector<store::Values> services;
  for (int i = 1; i <= 12; ++i) {
    services.push_back({{"AREA", "Area " + std::to_string(i)}, {"I_NAME", "Spray"}});
  }
  editor::ContractAnswers answers;
  const auto step = editor::ReviewContractDates("identity", services, false, {},
                                                {{"2024-01-10", {2, 12}}}, {}, answers);
  ASSERT_TRUE(step && step->Question);
  const auto decision = contractDateGetList(*step->Question);
  ASSERT_TRUE(decision) << decision.error().message();
  EXPECT_EQ(decision->ID, "co_service_date_0001");
  EXPECT_EQ(decision->Facts, "identity");
  EXPECT_EQ(decision->Title, "Please confirm Dates and Services");
  EXPECT_EQ(decision->Question, "Day: Wednesday");
  EXPECT_THAT(decision->Buttons, IsEmpty());
  EXPECT_TRUE(decision->Validate());
  ASSERT_TRUE(decision->Dialog && decision->Dialog->GetList && decision->Dialog->Initial);
  const work::DialogRef& dialog = *decision->Dialog;
  EXPECT_EQ(dialog.Name, "qs_contract_date");
  EXPECT_EQ(dialog.AcceptLabel, "OK");
  EXPECT_EQ(dialog.CancelLabel, "OK ALL");
  ASSERT_EQ(dialog.GetList->size(), 13U);
  EXPECT_EQ(dialog.GetList->front(), (work::GET{"DATE", "Date"}));
  EXPECT_EQ(dialog.GetList->at(1), (work::GET{"SERVICE_001", "Area 1, Spray"}));
  EXPECT_EQ(dialog.GetList->back().Name, "SERVICE_012");
  EXPECT_EQ(dialog.Initial->size(), 13U);
  EXPECT_EQ(dialog.Initial->at("DATE"), date("2024-01-10"));
  EXPECT_EQ(dialog.Initial->at("SERVICE_001"), value::NewBool(false));
  EXPECT_EQ(dialog.Initial->at("SERVICE_002"), value::NewBool(true));
  EXPECT_EQ(dialog.Initial->at("SERVICE_012"), value::NewBool(true));

  // Input 0 is the date and input 1 the first service. Without a value the date becomes a null of
  // its own kind and the decision is still built, but "maybe" can't be read as a yes/no value and
  // makes the whole call fail.
  entry::Question emptied = *step->Question;
  emptied.Inputs[0].Value.reset();
  EXPECT_EQ(contractDateGetList(emptied)->Dialog->Initial->at("DATE"), value::Null(value::Date));
  emptied.Inputs[1].Value = "maybe";
  EXPECT_FALSE(contractDateGetList(emptied));
}

// The dialog values of a day's decision with the date and the services
// replaced.
record::ValueMap dayValues(const work::Decision& decision, std::optional<std::string_view> day,
                           const std::map<std::string, bool>& services = {}) {
  // Starting from the initial values keeps every input of the day present with its right kind,
  // which step demands before it records an answer. The decision must therefore have a dialog with
  // initial values. No `day` gives a null date, the case the walk asks again.
  record::ValueMap values = *decision.Dialog->Initial;
  values["DATE"] = day ? date(*day) : value::Null(value::Date);
  for (const auto& [name, done] : services) values[name] = value::NewBool(done);
  return values;
}

// One contract through the save's runs: lines with the frequencies 12, 7
// and 52 over two months billed monthly.
TEST(ContractSaveReviewTest, AsksEachQuestionOnceInOrderThroughTheRuns) {
  // The three lines take different paths: the first asks for a starting date, the second is
  // reported as invalid and acknowledged with a button, and the third asks for a weekday. Together
  // with the two refused answers scripted below, this covers each way a question can be answered
  // or come back.
  const record::Draft contract = testing::contractDraft("2024-01-10", {"12", "7", "52"});
  std::map<std::string, int> asked;
  const auto answer = [&](const work::Decision& decision) -> work::Answer {
    if (decision.ID == "qs_contract_duration") {
      return testing::dialogAnswer(decision, {{"MONTHS", value::NewInteger(2)},
                                              {"MONTHLY", value::NewBool(true)},
                                              {"FIRST_BILL_DATE", date("2024-01-31")},
                                              {"BILL_FREQUENCY", value::NewInteger(1)},
                                              {"INSTALLMENTS", value::NewInteger(2)}});
    }
    // Counts how often each question has been put, so that the script can give a refused answer
    // the first time and an accepted one after that. The duration returns earlier and isn't
    // counted.
    const int times = ++asked[decision.ID];
    if (decision.ID == "co_frequency_0002") return testing::buttonAnswer(decision, "ok");
    if (decision.ID == "co_frequency_0003") {
      // Weekday 8 first, which is asked again.
      return testing::dialogAnswer(decision,
                                   {{"DAYS", value::NewText(times == 1 ? "8" : "4").value()}});
    }
    if (decision.ID.starts_with("co_frequency_")) {
      return testing::dialogAnswer(decision, *decision.Dialog->Initial);
    }
    if (decision.ID == "co_service_date_0001") {
      // First with no date, then moved a day on with the weekly line
      // cleared.
      if (times == 1) return testing::dialogAnswer(decision, dayValues(decision, std::nullopt));
      // 2024-01-10 is planned with both the first and the third line. Clearing SERVICE_003 leaves
      // the first line alone on the moved day, which is job 0 below.
      return testing::dialogAnswer(decision,
                                   dayValues(decision, "2024-01-11", {{"SERVICE_003", false}}));
    }
    if (decision.ID == "co_service_date_0002") {
      return testing::dialogAnswer(decision, *decision.Dialog->Initial);
    }
    // The third day is taken with the monthly line ticked, and the rest
    // as planned.
    return testing::dialogAnswer(decision,
                                 dayValues(decision, "2024-01-24", {{"SERVICE_001", true}}), true);
  };
  const testing::ScriptedSave save = testing::runScriptedSave(contract, answer);
  ASSERT_TRUE(save.Result) << save.Result.error().message();

  std::vector<std::string> ids;
  for (const work::Decision& decision : save.Asked) ids.push_back(decision.ID);
  // Two IDs appear twice in a row, one for each refused answer. Each question comes back directly
  // after its refusal, and no question from before it is put again.
  EXPECT_THAT(ids,
              ElementsAre("qs_contract_duration", "co_frequency_0001", "co_frequency_0002",
                          "co_frequency_0003", "co_frequency_0003", "co_service_date_0001",
                          "co_service_date_0001", "co_service_date_0002", "co_service_date_0003"));
  const work::Decision& starting = save.Asked[1];
  EXPECT_EQ(starting.Dialog->Name, "qs_dates_1");
  EXPECT_EQ(starting.Question, "Enter the starting service date.");
  EXPECT_EQ(starting.Dialog->Initial->at("DATE1"), date("2024-01-10"));
  const work::Decision& invalid = save.Asked[2];
  EXPECT_EQ(invalid.Question, "Invalid Frequency in line 2");
  EXPECT_EQ(invalid.Buttons, (std::vector<work::Button>{{"ok", "OK"}}));
  const work::Decision& weekly = save.Asked[3];
  EXPECT_EQ(weekly.Dialog->Name, "qs_days_1");
  EXPECT_EQ(weekly.Question, "Service Day");
  EXPECT_EQ(weekly.Dialog->Initial->at("DAYS"), value::NewText("4").value());  // Wednesday
  // Asking again changes the text and shows the refused value 8 as the initial one, while ID and
  // facts stay the same, so it is still the same question.
  EXPECT_EQ(save.Asked[4].Question, "Check the entered recurrence values.");
  EXPECT_EQ(save.Asked[4].Dialog->Initial->at("DAYS"), value::NewText("8").value());
  EXPECT_EQ(save.Asked[4].Facts, weekly.Facts);
  EXPECT_EQ(save.Asked[5].Question, "Day: Wednesday");
  EXPECT_EQ(save.Asked[6].Question, "Choose a service date.");
  EXPECT_EQ(save.Asked[6].Dialog->Initial->at("DATE"), value::Null(value::Date));
  EXPECT_EQ(save.Asked[7].Question, "Day: Wednesday");
  // Moving the first day to the 11th doesn't shift the days after it: the second is still planned
  // for Wednesday the 17th.
  EXPECT_EQ(save.Asked[7].Dialog->Initial->at("DATE"), date("2024-01-17"));
  EXPECT_EQ(save.Asked[7].Dialog->Initial->at("SERVICE_001"), value::NewBool(false));
  EXPECT_EQ(save.Asked[7].Dialog->Initial->at("SERVICE_003"), value::NewBool(true));
  // The date and three services, so the invalid second line is still offered for ticking although
  // no plan day includes it.
  EXPECT_EQ(save.Asked[7].Dialog->GetList->size(), 4U);

  // Wednesdays up to 2024-03-08, the second of each month with the
  // monthly line too.
  const store::contractGenerationChoices& choices = *save.Result;
  EXPECT_THAT(datesOf(choices),
              ElementsAre("2024-01-11", "2024-01-17", "2024-01-24", "2024-01-31", "2024-02-07",
                          "2024-02-14", "2024-02-21", "2024-02-28", "2024-03-06"));
  // Index 0 is the first line and index 2 the third. Job 2 has both because SERVICE_001 was ticked
  // by hand before "OK ALL", and job 5 because 2024-02-14 is the second Wednesday of February. Job
  // 8 falls on the first Wednesday of March, and the second one, the 13th, lies past the end of
  // the window.
  EXPECT_THAT(choices.Jobs[0].Services, ElementsAre(0));
  EXPECT_THAT(choices.Jobs[1].Services, ElementsAre(2));
  EXPECT_THAT(choices.Jobs[2].Services, ElementsAre(0, 2));
  EXPECT_THAT(choices.Jobs[3].Services, ElementsAre(2));
  EXPECT_THAT(choices.Jobs[5].Services, ElementsAre(0, 2));
  EXPECT_THAT(choices.Jobs[8].Services, ElementsAre(2));
  EXPECT_TRUE(choices.Monthly);
  EXPECT_THAT(choices.BillingDates, ElementsAre("2024-01-31", "2024-02-29"));

  // Every run reproduces the same questions: the recorded answers settle
  // a fresh run without asking.
  record::Draft again = record::CloneDraft(contract);
  testing::RecordedUnit unit(save.Answers);
  const auto rerun = requireContractVisits(tessaly::Context::Background(), unit, again);
  ASSERT_TRUE(rerun) << rerun.error().message();
  EXPECT_EQ(*rerun, choices);
}

TEST(ContractSaveReviewTest, AnUnansweredQuestionStopsTheRunWithRequiresOwnError) {
  const record::Draft contract = testing::contractDraft("2024-01-10", {"365"});
  // With no recorded answers the first question already ends the run, and that is the duration,
  // asked ahead of any frequency or visit.
  const std::map<std::pair<std::string, std::string>, work::Answer> none;
  record::Draft draft = record::CloneDraft(contract);
  testing::RecordedUnit unit(none);
  const auto stopped = requireContractVisits(tessaly::Context::Background(), unit, draft);
  ASSERT_FALSE(stopped);
  const auto* required = stopped.error().As<work::DecisionRequired>();
  ASSERT_NE(required, nullptr);
  EXPECT_EQ(required->Decision.ID, "qs_contract_duration");
  EXPECT_EQ(stopped.error().message(), "decision required: qs_contract_duration");
}

TEST(ContractSaveReviewTest, EscapeOnTheDurationAsksNoVisit) {
  // Cancelling the duration is a valid answer and not an error. The schedule review still runs to
  // its end, so the frequency question of the second line is put, but no day is left to confirm
  // and the result has neither jobs nor billing dates.
  const record::Draft contract = testing::contractDraft("2024-01-10", {"365", "52"});
  const testing::ScriptedSave save =
      testing::runScriptedSave(contract, [](const work::Decision& decision) {
        if (decision.ID == "qs_contract_duration") {
          return testing::dialogAnswer(decision, *decision.Dialog->Initial, true);
        }
        return testing::dialogAnswer(decision, *decision.Dialog->Initial);
      });
  ASSERT_TRUE(save.Result) << save.Result.error().message();
  EXPECT_EQ(save.Asked.size(), 2U);  // the duration and the weekly line
  EXPECT_THAT(save.Result->Jobs, IsEmpty());
  EXPECT_FALSE(save.Result->Monthly);
  EXPECT_THAT(save.Result->BillingDates, IsEmpty());
}

// The review as field entry resumes it, holding its state in working
// memory from one answer to the next.
TEST(ContractVisitsReviewTest, ResumesFromWorkingMemoryAndRefusesAContractChangedMeanwhile) {
  record::Draft draft = testing::contractDraft("2024-01-10", {"365", "365"});
  // Builds the input that contractReviewQuestions::ask would give. The dialog name matters most:
  // reviewContractVisits uses it to tell a date answer from a schedule answer.
  const auto resumed = [](const work::Answer& answer) {
    return tessaly::entry::Eval{
        .Resume = tessaly::entry::ResumeInput{
            .DialogValues = answer.DialogValues, .Answer = answer, .Dialog = answer.Dialog}};
  };
  // An empty evaluation starts with the schedule review, so the first decision is the duration.
  auto step = reviewContractVisits(draft, {});
  ASSERT_TRUE(step && step->Decision);
  record::ValueMap duration = *step->Decision->Dialog->Initial;
  duration["MONTHS"] = value::NewInteger(1);
  duration["MONTHLY"] = value::NewBool(false);
  // This answer comes from the duration dialog, so the call finishes the schedule, which has no
  // more questions for these two lines, and opens the date review in the same step. Its state is
  // in working memory from here on.
  step = reviewContractVisits(draft, resumed(testing::dialogAnswer(*step->Decision, duration)));
  ASSERT_TRUE(step && step->Decision) << (step ? "no question" : step.error().message());
  EXPECT_EQ(step->Decision->ID, "co_service_date_0001");
  ASSERT_TRUE(draft.Working && draft.Working->contains("qs.contract.dates"));

  const work::Decision first_day = *step->Decision;
  step = reviewContractVisits(
      draft, resumed(testing::dialogAnswer(first_day, *first_day.Dialog->Initial)));
  ASSERT_TRUE(step && step->Decision);
  EXPECT_EQ(step->Decision->ID, "co_service_date_0002");
  const work::Decision second_day = *step->Decision;

  // An answer to a day already settled is not an answer to this one.
  record::Draft copy = record::CloneDraft(draft);
  auto refused = reviewContractVisits(
      copy, resumed(testing::dialogAnswer(first_day, *first_day.Dialog->Initial)));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(store::ErrConflict));
  EXPECT_FALSE(copy.Working->contains("qs.contract.dates"));

  // A line edited between two answers.
  copy = record::CloneDraft(draft);
  (*(*copy.Lines)["contract_services"]->at(0).Values)["AREA"] = value::NewText("Attic").value();
  refused = reviewContractVisits(
      copy, resumed(testing::dialogAnswer(second_day, *second_day.Dialog->Initial)));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(store::ErrConflict));

  // OK ALL settles the rest as planned and clears the state.
  step = reviewContractVisits(
      draft, resumed(testing::dialogAnswer(second_day, *second_day.Dialog->Initial, true)));
  ASSERT_TRUE(step) << step.error().message();
  EXPECT_FALSE(step->Decision);
  // 22 days in January, from the 10th to the 31st, and 8 in February give 30 jobs, although only
  // the first day was confirmed singly.
  EXPECT_EQ(step->Choices.Jobs.size(), 30U);  // 2024-01-10 to 2024-02-08
  EXPECT_THAT(step->Choices.Jobs.back().Services, ElementsAre(0, 1));
  EXPECT_FALSE(draft.Working->contains("qs.contract.dates"));

  // This draft never stored a review. An answer from the date dialog is refused there and doesn't
  // start a new review.
  record::Draft lost = testing::contractDraft("2024-01-10", {"365"});
  refused = reviewContractVisits(
      lost, resumed(testing::dialogAnswer(second_day, *second_day.Dialog->Initial)));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(store::ErrConflict));
}

TEST(ContractVisitsReviewTest, ANewReviewNeedsASettledRecurrence) {
  const editor::contractResolvedWindow window{.Start = "2024-01-10", .End = "2024-02-08"};
  // A default recurrence has no identity, which is enough for a refusal even without warnings. The
  // next case has an identity and fails on its warning alone.
  EXPECT_FALSE(newContractDateReview(window, {}));
  editor::ContractRecurrence recurrence{.Identity = "facts"};
  recurrence.Plan.Warnings = {{1, "Invalid Frequency in line 1"}};
  const auto unsettled = newContractDateReview(window, recurrence);
  ASSERT_FALSE(unsettled);
  EXPECT_TRUE(unsettled.error().Is(store::ErrInvalid));
  recurrence.Plan.Warnings.clear();
  const auto review = newContractDateReview(window, recurrence);
  ASSERT_TRUE(review);
  // SHA-256 gives 32 bytes, written as 64 hex digits. The same window and recurrence must give the
  // same digest each time, as the answers are tied to it.
  EXPECT_EQ(review->Identity.size(), 64U);
  EXPECT_EQ(review->Identity, newContractDateReview(window, recurrence)->Identity);
  // Only the planned days change here while the recurrence keeps the identity "facts", so the
  // review's digest has to cover the plan itself.
  recurrence.Plan.Days = {{"2024-01-10", {1}}};
  EXPECT_NE(review->Identity, newContractDateReview(window, recurrence)->Identity);
}

}  // namespace
}  // namespace quillstone::tessalyqs
