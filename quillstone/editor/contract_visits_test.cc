/*
 * Checks the day-by-day confirmation of visits by answering each returned question into a
 * ContractAnswers and running the review again. Most tests share one plan of three days for two
 * services and use a review that replays the answers from the first day. The last test keeps a
 * single walk alive instead and compares it at each step with such a replay. Malformed answers and
 * malformed plans are expected to fail as invalid records, while an unusable date only repeats the
 * question.
 */
#include "quillstone/editor/contract_visits.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quillstone/store/errors.h"

namespace quillstone::editor {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::string_view kIdentity = "identity";

// The first service has trailing blanks, which the expected label "Kitchen, Spray" lacks.
const std::vector<store::Values> kServices = {
    {{"AREA", "Kitchen   "}, {"I_NAME", "Spray   "}},
    {{"AREA", "Yard"}, {"I_NAME", "Traps"}},
};
// Three Mondays; lines count from 1, so the middle day serves both services and the others one
// each.
const std::vector<contracts::ServiceDay> kDays = {
    {"2024-01-01", {1}}, {"2024-01-08", {1, 2}}, {"2024-01-15", {2}}};
// The tests expect these dates back unchanged in the choices; the review does not compare them
// with the plan.
const std::vector<std::string> kBilling = {"2024-01-31", "2024-02-29"};

tessaly::Result<ContractDatesReview> review(
    ContractAnswers& answers, const std::vector<contracts::ServiceDay>& days = kDays) {
  return ReviewContractDates(kIdentity, kServices, true, kBilling, days, {}, answers);
}

// Stores what Advance looks up for a day. The Key of the question becomes the approval, so an
// answer fits only a review with the same identity.
void answer(ContractAnswers& answers, const entry::Question& question, entry::Values values,
            std::string choice = "ok") {
  answers.Approved[question.Code] = question.Key;
  answers.Approved[question.Code + "_choice"] = std::move(choice);
  answers.Details[question.Code] = std::move(values);
}

// Without a date, DATE is still recorded but holds no value, which is how a cleared date field
// looks to the review.
entry::Values entered(std::optional<std::string> date, std::string first, std::string second) {
  return {{"DATE", std::move(date)}, {"SERVICE_001", first}, {"SERVICE_002", second}};
}

// Keeps the order of the jobs, so the tests also see that jobs follow the plan.
std::vector<std::string> datesOf(const store::contractGenerationChoices& choices) {
  std::vector<std::string> dates;
  for (const store::contractJobSelection& job : choices.Jobs) dates.push_back(job.Date);
  return dates;
}

TEST(ContractVisitReviewTest, AsksEachDayWithItsPlanThenGivesTheEnteredJobs) {
  ContractAnswers answers;
  auto step = review(answers);
  ASSERT_TRUE(step) << step.error().message();
  ASSERT_TRUE(step->Question);
  const entry::Question& first = *step->Question;
  EXPECT_EQ(first.Code, "co_service_date_0001");
  EXPECT_EQ(first.Key, kIdentity);
  EXPECT_EQ(first.Title, "Please confirm Dates and Services");
  EXPECT_EQ(first.Message, "Day: Monday");
  EXPECT_EQ(first.Default, "ok");
  EXPECT_EQ(first.CancelChoice, "all");
  ASSERT_EQ(first.Options.size(), 2U);
  EXPECT_EQ(first.Options[1].Label, "OK ALL");
  ASSERT_EQ(first.Inputs.size(), 3U);
  EXPECT_EQ(first.Inputs[0].Type, "date");
  EXPECT_EQ(first.Inputs[0].Value, "2024-01-01");
  EXPECT_EQ(first.Inputs[1].Name, "SERVICE_001");
  EXPECT_EQ(first.Inputs[1].Label, "Kitchen, Spray");
  EXPECT_EQ(first.Inputs[1].Type, "checkbox");
  EXPECT_EQ(first.Inputs[1].Value, "true");
  EXPECT_EQ(first.Inputs[2].Value, "false");

  // A date moved off the plan is kept; the next day still shows its own.
  answer(answers, first, entered("2024-01-02", "true", "true"));
  step = review(answers);
  ASSERT_TRUE(step && step->Question);
  EXPECT_EQ(step->Question->Code, "co_service_date_0002");
  EXPECT_EQ(step->Question->Inputs[0].Value, "2024-01-08");
  // Every box cleared still makes a job.
  answer(answers, *step->Question, entered("2024-01-08", "false", "false"));
  step = review(answers);
  ASSERT_TRUE(step && step->Question);
  answer(answers, *step->Question, entered("2024-01-15", "false", "true"));
  step = review(answers);
  ASSERT_TRUE(step) << step.error().message();
  EXPECT_FALSE(step->Question);
  EXPECT_THAT(datesOf(step->Choices), ElementsAre("2024-01-02", "2024-01-08", "2024-01-15"));
  EXPECT_THAT(step->Choices.Jobs[0].Services, ElementsAre(0, 1));
  EXPECT_THAT(step->Choices.Jobs[1].Services, IsEmpty());
  EXPECT_THAT(step->Choices.Jobs[2].Services, ElementsAre(1));
  EXPECT_TRUE(step->Choices.Monthly);
  EXPECT_EQ(step->Choices.BillingDates, kBilling);
}

// One answer settles the whole plan: the days after it have no entries in the answers and are
// never asked.
TEST(ContractVisitReviewTest, OkAllTakesTheDayShownAsEnteredAndTheRestAsPlanned) {
  ContractAnswers answers;
  auto step = review(answers);
  ASSERT_TRUE(step && step->Question);
  answer(answers, *step->Question, entered("2024-01-03", "false", "true"), "all");
  step = review(answers);
  ASSERT_TRUE(step) << step.error().message();
  EXPECT_FALSE(step->Question);
  // The first job has the entered 2024-01-03 and not the planned 2024-01-01; the later two keep
  // their planned dates.
  EXPECT_THAT(datesOf(step->Choices), ElementsAre("2024-01-03", "2024-01-08", "2024-01-15"));
  EXPECT_THAT(step->Choices.Jobs[0].Services, ElementsAre(1));
  // Taken from the plan, lines {1, 2} become services 0 and 1.
  EXPECT_THAT(step->Choices.Jobs[1].Services, ElementsAre(0, 1));
  EXPECT_THAT(step->Choices.Jobs[2].Services, ElementsAre(1));
}

TEST(ContractVisitReviewTest, AnInvalidDateAsksTheSameDayAgainAsTheUserLeftIt) {
  // Two ways for a date to be unusable: no value at all, and 2024-02-30, a day that does not
  // exist, since that February has 29 days.
  for (const std::optional<std::string>& date :
       {std::optional<std::string>(), std::optional<std::string>("2024-02-30")}) {
    ContractAnswers answers;
    auto step = review(answers);
    ASSERT_TRUE(step && step->Question);
    // The boxes are the reverse of the first day's plan, so the checks below can tell entered
    // values from planned ones.
    answer(answers, *step->Question, entered(date, "false", "true"));
    step = review(answers);
    ASSERT_TRUE(step && step->Question);
    EXPECT_EQ(step->Question->Code, "co_service_date_0001");
    EXPECT_EQ(step->Question->Message, "Choose a service date.");
    // Compared as optionals: a date recorded without a value must come back without one, not as
    // the planned 2024-01-01.
    EXPECT_EQ(step->Question->Inputs[0].Value, date);
    EXPECT_EQ(step->Question->Inputs[1].Value, "false");
    EXPECT_EQ(step->Question->Inputs[2].Value, "true");
    // The approval must be gone, or a caller would take the day for answered while it is being
    // asked again.
    EXPECT_EQ(answers.Approved.count("co_service_date_0001"), 0U);
  }
}

TEST(ContractVisitReviewTest, AnswersOfAnotherReviewDoNotCount) {
  ContractAnswers answers;
  auto step = review(answers);
  ASSERT_TRUE(step && step->Question);
  answer(answers, *step->Question, entered("2024-01-01", "true", "false"));
  // Only the approval is changed; button and details stay recorded. The message "Day: Monday"
  // below shows that the day is asked afresh and not as a correction.
  answers.Approved["co_service_date_0001"] = "another identity";
  step = review(answers);
  ASSERT_TRUE(step && step->Question);
  EXPECT_EQ(step->Question->Code, "co_service_date_0001");
  EXPECT_EQ(step->Question->Message, "Day: Monday");
}

// An empty plan is valid and settles at once, with no jobs but with the billing dates carried
// through.
TEST(ContractVisitReviewTest, NoPlannedDayAsksNothing) {
  ContractAnswers answers;
  auto step = review(answers, {});
  ASSERT_TRUE(step) << step.error().message();
  EXPECT_FALSE(step->Question);
  EXPECT_THAT(step->Choices.Jobs, IsEmpty());
  EXPECT_EQ(step->Choices.BillingDates, kBilling);
}

TEST(ContractVisitReviewTest, MalformedAnswersAndPlansAreInvalidRecords) {
  struct Case {
    const char* name;
    std::string choice;
    entry::Values values;
  };
  // Each case breaks one part of an otherwise good answer: a button the question does not offer, a
  // box text other than "true" or "false", and a missing SERVICE_002.
  for (const Case& c : std::vector<Case>{
           {"choice", "cancel", entered("2024-01-01", "true", "false")},
           {"service text", "ok", entered("2024-01-01", "yes", "false")},
           {"service missing", "ok", {{"DATE", "2024-01-01"}, {"SERVICE_001", "true"}}},
       }) {
    ContractAnswers answers;
    auto step = review(answers);
    ASSERT_TRUE(step && step->Question);
    answer(answers, *step->Question, c.values, c.choice);
    step = review(answers);
    ASSERT_FALSE(step) << c.name;
    EXPECT_TRUE(step.error().Is(store::ErrInvalid)) << c.name;
  }

  EXPECT_TRUE(validateContractDates(kDays, {{2, "Invalid Frequency in line 2"}}, 2));
  struct PlanCase {
    const char* name;
    std::vector<contracts::ServiceDay> days;
    std::vector<contracts::Warning> warnings;
  };
  for (const PlanCase& c : std::vector<PlanCase>{
           {"date", {{"2024-02-30", {1}}}, {}},
           {"line 0", {{"2024-01-01", {0}}}, {}},
           {"line past the services", {{"2024-01-01", {3}}}, {}},
           {"line twice", {{"2024-01-01", {1, 1}}}, {}},
           {"warning line", {}, {{3, "Invalid Frequency in line 3"}}},
       }) {
    const tessaly::Status checked = validateContractDates(c.days, c.warnings, 2);
    ASSERT_FALSE(checked) << c.name;
    EXPECT_TRUE(checked.error().Is(store::ErrInvalid)) << c.name;
    ContractAnswers answers;
    // The same plans must also be refused through the full review, where Start fails before any
    // answer is read.
    EXPECT_FALSE(ReviewContractDates(kIdentity, kServices, false, {}, c.days, c.warnings, answers))
        << c.name;
  }
  ContractAnswers answers;
  // The plan is good here, so the refusal comes from the empty identity alone.
  EXPECT_FALSE(ReviewContractDates("", kServices, false, {}, kDays, {}, answers));
}

// The walk sees each new answer once, while the replay reads all answers again; both must ask the
// same day and end with the same choices.
TEST(ContractVisitReviewTest, AWalkGoesOnFromWhereItStoppedAsAFreshWalkWould) {
  ContractAnswers answers;
  auto walk = ContractDateWalk::Start(kIdentity, kServices, true, kBilling, kDays, {});
  ASSERT_TRUE(walk);
  bool settled = false;
  // Five passes are expected: day 1, day 2, day 2 again, day 3, and the settled result. The limit
  // of 10 ends the test if the walk never settles.
  for (std::size_t asked = 0; asked < 10 && !settled; ++asked) {
    auto step = walk->Advance(kDays, answers);
    // Copied after Advance, so the replay sees an approval the walk has just withdrawn, and what
    // the replay itself withdraws does not reach the walk's answers.
    ContractAnswers copy = answers;
    auto fresh = review(copy);
    ASSERT_TRUE(step && fresh);
    EXPECT_EQ(step->Question.has_value(), fresh->Question.has_value());
    EXPECT_EQ(step->Choices, fresh->Choices);
    settled = !step->Question;
    if (settled) break;
    EXPECT_EQ(step->Question->Code, fresh->Question->Code);
    EXPECT_EQ(step->Question->Key, fresh->Question->Key);
    // The second day is first answered with no date and asked again; the
    // approval it loses then makes a fresh walk ask it as planned.
    const bool again = step->Question->Message == "Choose a service date.";
    if (!again) {
      // Skipped for a repeated question, where the walk shows the entered values and the replay
      // the planned ones.
      EXPECT_EQ(step->Question->Inputs, fresh->Question->Inputs);
    }
    // True only when the second day is asked for the first time; the repeated question gets a real
    // date, so the loop can move on.
    const bool retry = step->Question->Code == "co_service_date_0002" && !again;
    // The last digit of the code counts from 1: "co_service_date_0002" gives '2' - '1' = 1, the
    // index of the second day. This holds for plans of up to nine days.
    const std::size_t day = step->Question->Code.back() - '1';
    answer(answers, *step->Question,
           entered(retry ? std::nullopt : std::optional(kDays[day].Date), "true", "true"));
  }
  EXPECT_TRUE(settled);
}

}  // namespace
}  // namespace quillstone::editor
