/*
 * Drives reviewContractPay the way a form would: a call without a resume raises the first
 * question, and each later call feeds back an answer built from the decision before it. The draft
 * carries the answers given so far from call to call, so the same draft has to be passed on until
 * the review yields a policy or sends the user back to a row. The refusal cases check which error
 * kind a resume gets when it does not fit that state. The last test takes a settled policy to
 * contractReview::jobs(), which accepts it only for the review, choices and planned jobs it
 * belongs to.
 */
#include "quillstone/tessalyqs/contracts/pay_review.h"

#include <gtest/gtest.h>

#include "quillstone/store/errors.h"
#include "quillstone/tessalyqs/orders/working_json.h"
#include "tessaly/value/value.h"

namespace quillstone::tessalyqs {
namespace {

namespace value = tessaly::value;
namespace work = tessaly::work;
using contracts::contractAssignmentReview;
using contracts::contractGeneratedTechnicianReview;

// SMITH on generated job 1 with wages 30 below a minimum of 40 and a
// commissionable total of 35; JONES on the same job, booked elsewhere.
contractAssignmentReview review() {
  // The amounts chain two questions. A wage of 30 under the minimum of 40.00 raises the first;
  // accepting the increase makes the wage 40.00, which is above the commissionable 35.00 and
  // raises the second. Left at 30, the wage passes both limits.
  contractGeneratedTechnicianReview smith{.Instance = 0,
                                          .TemplateRow = 0,
                                          .Name = "SMITH",
                                          .Date = "2025-03-03",
                                          .Slot = "09:00",
                                          .Context = {.PersonID = 4,
                                                      .PersonVersion = 1,
                                                      .MinimumLabor = "40.00",
                                                      .MinimumCommission = "0.00"},
                                          .Duration = "001:30",
                                          .Commissionable = "35.00",
                                          .WagesBasis = "30",
                                          .CommissionBasis = "0"};
  // The copy keeps instance 0, the date, the slot and the commissionable 35.00. With no minimum
  // and a wage of 10, this row raises no wage question, so the booking conflict is the one thing
  // asked about it.
  contractGeneratedTechnicianReview jones = smith;
  jones.TemplateRow = 1;
  jones.Name = "JONES";
  jones.Context.PersonID = 5;
  jones.Context.MinimumLabor = "0.00";
  jones.WagesBasis = "10";
  jones.Context.Conflicts = {{.ID = 8, .OrderID = 80, .Number = "J-101", .Duration = "001:00"}};
  // The tests for jobs() name this fingerprint as the policy's Review, which ties a policy to the
  // assignments it was settled on.
  return contractAssignmentReview{.Rows = {smith, jones}, .Fingerprint = std::string(64, 'b')};
}

// Starts with no base and no working values, so a first call on it finds no earlier answers.
tessaly::record::Draft contract() {
  tessaly::record::Draft draft;
  draft.Entity = "CONTRACT";
  return draft;
}

// The resume of `decision` answered with `button`, or from its dialog.
tessaly::entry::Eval resumed(const work::Decision& decision, std::string button,
                             std::string dialog = "", bool cancelled = false,
                             tessaly::record::ValueMap values = {}) {
  // ID and facts are taken from the decision, so an answer fits its question by default. The
  // refusal cases get a misfit by altering a copy of the decision before passing it in.
  work::Answer answer{.DecisionID = decision.ID,
                      .Cancelled = cancelled,
                      .Button = std::move(button),
                      .Values = std::move(values),
                      .Facts = decision.Facts};
  tessaly::entry::Eval eval;
  eval.Resume = tessaly::entry::ResumeInput{.Answer = answer, .Dialog = std::move(dialog)};
  return eval;
}

// The amount is given in cents: 3500 becomes 35.00.
tessaly::record::ValueMap compensation(std::int64_t cents) {
  return {{"COMPENSATION", value::NewDecimal(cents, 2).value()}};
}

// Working is optional and is tested first, since a draft that was never asked anything has none to
// look in.
bool holdsAnswers(const tessaly::record::Draft& draft) {
  return draft.Working && draft.Working->contains(std::string(kContractPayAnswers));
}

// Follows one draft through three questions, two for SMITH and one for JONES, and then checks the
// pay rows the resulting policy produces.
TEST(ReviewContractPayBindingTest, AsksEachQuestionAsADecisionUntilThePolicySettles) {
  const contractAssignmentReview assignments = review();
  tessaly::record::Draft draft = contract();
  auto step = reviewContractPay(draft, assignments, {});
  ASSERT_TRUE(step) << step.error().message();
  ASSERT_TRUE(step->Entry.Decision);
  EXPECT_FALSE(step->Policy);
  // Copied out because step is assigned again by the next call, while the answer still needs this
  // decision's ID and facts.
  const work::Decision minimum = *step->Entry.Decision;
  EXPECT_EQ(minimum.ID, "qs.order.technician.contract_pay_0_0_minimum_wages");
  EXPECT_EQ(minimum.Severity, work::Severity::Warning);
  EXPECT_EQ(minimum.Default, "increase");
  EXPECT_EQ(minimum.Cancel, "keep");
  ASSERT_EQ(minimum.Buttons.size(), 2U);
  // The open question leaves its state in the draft; without it the next resume would be refused
  // as a conflict.
  EXPECT_TRUE(holdsAnswers(draft));

  step = reviewContractPay(draft, assignments, resumed(minimum, "increase"));
  // The message reads error() only when step failed, because an expected that holds a value has no
  // error to read.
  ASSERT_TRUE(step && step->Entry.Decision) << (step ? "" : step.error().message());
  const work::Decision excess = *step->Entry.Decision;
  EXPECT_EQ(excess.ID, "qs.order.technician.contract_pay_0_0_excess_wages");
  ASSERT_TRUE(excess.Dialog);
  EXPECT_EQ(excess.Dialog->Name, "qs_compensation_amount");
  // The dialog opens on the raised wage of 40.00, not on the original 30.
  EXPECT_EQ(excess.Dialog->Initial->at("COMPENSATION").String(), "40.00");

  // A dialog answer carries the dialog's name and a value in place of a button. The 35.00 entered
  // equals the commissionable total, so it is no longer in excess and the review moves on to row
  // 1.
  step = reviewContractPay(
      draft, assignments, resumed(excess, "", "qs_compensation_amount", false, compensation(3500)));
  ASSERT_TRUE(step && step->Entry.Decision) << (step ? "" : step.error().message());
  const work::Decision booked = *step->Entry.Decision;
  EXPECT_EQ(booked.ID, "qs.order.technician.contract_pay_0_1_conflicts");
  EXPECT_EQ(booked.Question,
            "JONES on 2025-03-03, 09:00\nAlready assigned to job J-101 (duration "
            "001:00).");

  step = reviewContractPay(draft, assignments, resumed(booked, "continue"));
  ASSERT_TRUE(step) << step.error().message();
  // With the last conflict accepted, nothing is left to ask: the step accepts, names no field to
  // focus and hands out the policy.
  EXPECT_FALSE(step->Entry.Decision);
  EXPECT_TRUE(step->Entry.Accept);
  EXPECT_TRUE(step->Entry.Focus.empty());
  ASSERT_TRUE(step->Policy);
  // Settling removes the answers from the draft; from here on the policy alone carries the
  // choices.
  EXPECT_FALSE(holdsAnswers(draft));

  // Both rows belong to instance 0, so the plan needs one job for their pay to land on. Pay is
  // then looked up by that instance number and holds the rows in template order.
  contractReview settled{.Assignments = assignments, .Preserve = true, .Pay = step->Policy};
  settled.ContractGeneration.Instances.resize(1);
  auto jobs = settled.jobs();
  ASSERT_TRUE(jobs) << jobs.error().message();
  ASSERT_EQ(jobs->Pay.size(), 1U);
  const std::vector<store::Values>& rows = jobs->Pay.at(0);
  ASSERT_EQ(rows.size(), 2U);
  EXPECT_EQ(store::Text(rows[0], "TECH"), "SMITH");
  // SMITH gets the 35.00 entered in the dialog, neither the basis of 30 nor the raised 40.00.
  // JONES keeps the basis of 10, written with two decimals.
  EXPECT_EQ(store::Text(rows[0], "LABOR"), "35.00");
  EXPECT_EQ(store::Text(rows[1], "TECH"), "JONES");
  EXPECT_EQ(store::Text(rows[1], "LABOR"), "10.00");
}

// Cancelling the amount dialog settles the question rather than aborting the review: the wage
// stays at the raised 40.00.
TEST(ReviewContractPayBindingTest, CancelledCompensationKeepsTheCalculation) {
  const contractAssignmentReview assignments{.Rows = {review().Rows[0]},
                                             .Fingerprint = review().Fingerprint};
  tessaly::record::Draft draft = contract();
  auto step = reviewContractPay(draft, assignments, {});
  ASSERT_TRUE(step && step->Entry.Decision);
  step = reviewContractPay(draft, assignments, resumed(*step->Entry.Decision, "increase"));
  ASSERT_TRUE(step && step->Entry.Decision);
  // The answer is cancelled and yet carries 1.00, which proves that a cancelled dialog's value is
  // ignored and not just absent.
  step = reviewContractPay(
      draft, assignments,
      resumed(*step->Entry.Decision, "", "qs_compensation_amount", true, compensation(100)));
  ASSERT_TRUE(step && step->Policy) << (step ? "no policy" : step.error().message());
  auto resolved = assignments.Resolve(step->Policy->Choices);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(store::Text(resolved->Rows[0].Values, "LABOR"), "40.00");
}

// ErrConflict is expected where a resume does not match the question or answers the draft holds,
// ErrInvalid where it does match but its button or amount cannot be used.
TEST(ReviewContractPayBindingTest, RefusesResumesThatDoNotFit) {
  const contractAssignmentReview assignments = review();
  tessaly::record::Draft asked = contract();
  auto first = reviewContractPay(asked, assignments, {});
  ASSERT_TRUE(first && first->Entry.Decision);
  const work::Decision minimum = *first->Entry.Decision;
  // Each copy differs from the real question in one respect, the ID here and the facts below, so
  // each case tests one check.
  work::Decision other = minimum;
  other.ID = "qs.order.technician.contract_pay_0_1_conflicts";
  work::Decision stale = minimum;
  stale.Facts = std::string(64, 'c');

  // The copy is advanced to the excess question while asked stays at the minimum question, which
  // gives the cases two different starting points.
  tessaly::record::Draft at_excess = asked;
  auto second = reviewContractPay(at_excess, assignments, resumed(minimum, "increase"));
  ASSERT_TRUE(second && second->Entry.Decision);
  const work::Decision excess = *second->Entry.Decision;

  // One draft has no answers at all, the other has readable JSON whose content is not a usable set
  // of answers.
  tessaly::record::Draft lost = contract();
  tessaly::record::Draft garbled = contract();
  putWorkingText(garbled, kContractPayAnswers, "{\"Approved\":null}");

  struct Case {
    std::string name;
    tessaly::record::Draft draft;
    tessaly::entry::Eval eval;
    const tessaly::ErrorKind* want;
  };
  tessaly::entry::Eval no_answer;
  no_answer.Resume = tessaly::entry::ResumeInput{};
  // The amounts are in cents, so the last case enters 100000.00, which the field refuses, whereas
  // the 35.00 of the dialog case above it would be accepted from the right dialog.
  const std::vector<Case> cases = {
      {"answers lost", lost, resumed(minimum, "increase"), &store::ErrConflict},
      {"answers without both maps", garbled, resumed(minimum, "increase"), &store::ErrConflict},
      {"a resume without an answer", asked, no_answer, &store::ErrConflict},
      {"an answer to another question", asked, resumed(other, "continue"), &store::ErrConflict},
      {"an answer for other facts", asked, resumed(stale, "increase"), &store::ErrConflict},
      {"an answer no option offers", asked, resumed(minimum, "apply"), &store::ErrInvalid},
      {"the amount from another dialog", at_excess,
       resumed(excess, "", "qs_technician_addon", false, compensation(3500)), &store::ErrConflict},
      {"an accepted dialog without an amount", at_excess,
       resumed(excess, "", "qs_compensation_amount"), &store::ErrInvalid},
      {"more than the field holds", at_excess,
       resumed(excess, "", "qs_compensation_amount", false, compensation(10000000)),
       &store::ErrInvalid},
  };
  for (const Case& c : cases) {
    // The review changes the draft it is given, so each case works on its own copy.
    tessaly::record::Draft draft = c.draft;
    auto step = reviewContractPay(draft, assignments, c.eval);
    ASSERT_FALSE(step) << c.name;
    EXPECT_TRUE(step.error().Is(*c.want)) << c.name << ": " << step.error().message();
  }
}

// JONES is the only row here, at index 0 of the list but with TemplateRow 1. The expected focus
// TECH2 therefore follows the template row, counted from one, and not the place in the list.
TEST(ReviewContractPayBindingTest, ReviewingATechnicianFocusesItsRow) {
  const contractAssignmentReview assignments{.Rows = {review().Rows[1]},
                                             .Fingerprint = review().Fingerprint};
  tessaly::record::Draft draft = contract();
  auto step = reviewContractPay(draft, assignments, {});
  ASSERT_TRUE(step && step->Entry.Decision);
  const work::Decision booked = *step->Entry.Decision;
  // The dialog's Escape chooses the cancel button.
  step = reviewContractPay(draft, assignments, resumed(booked, "", "", true));
  ASSERT_TRUE(step) << step.error().message();
  EXPECT_TRUE(step->Entry.Accept);
  EXPECT_EQ(step->Entry.Focus, "TECH2");
  // Going back to the row ends the review without a policy and drops the answers, so a later save
  // starts its questions afresh.
  EXPECT_FALSE(step->Policy);
  EXPECT_FALSE(holdsAnswers(draft));
}

TEST(ContractReviewJobsTest, ThePolicyMustMatchTheReview) {
  const contractAssignmentReview assignments = review();
  // Resolving the same choices first yields the fingerprint that the policy has to carry. SMITH's
  // increase is declined, so 30 stays below 35.00 and no excess question follows; JONES's conflict
  // is accepted.
  const contracts::ContractGeneratedPayPolicy settled = [&] {
    auto resolved = assignments.Resolve({{.Instance = 0, .TemplateRow = 0, .IncreaseWages = false},
                                         {.Instance = 0, .TemplateRow = 1, .Conflicts = true}});
    // EXPECT is used because ASSERT returns without a value, which a lambda returning a policy
    // cannot do.
    EXPECT_TRUE(resolved && !resolved->Question);
    return contracts::ContractGeneratedPayPolicy{
        .Review = assignments.Fingerprint,
        .Fingerprint = resolved ? resolved->Fingerprint : "",
        .Choices = {{.Instance = 0, .TemplateRow = 0, .IncreaseWages = false},
                    {.Instance = 0, .TemplateRow = 1, .Conflicts = true}}};
  }();
  // Takes the review by value and adds one planned job per flag, so an empty list gives a plan
  // without jobs.
  const auto withJobs = [](contractReview r, std::vector<bool> billing) {
    for (const bool b : billing) r.ContractGeneration.Instances.push_back({.Billing = b});
    return r;
  };

  struct Case {
    std::string name;
    contractReview review;
    const tessaly::ErrorKind* want;
  };
  contractReview stale_review =
      withJobs({.Assignments = assignments, .Preserve = true, .Pay = settled}, {false});
  stale_review.Pay->Review = std::string(64, 'e');
  contractReview moved =
      withJobs({.Assignments = assignments, .Preserve = true, .Pay = settled}, {false});
  moved.Pay->Fingerprint = std::string(64, 'e');
  contractReview unsettled =
      withJobs({.Assignments = assignments, .Preserve = true, .Pay = settled}, {false});
  // Dropping the last choice leaves JONES's conflict unanswered, so resolving the choices comes
  // back with a question.
  unsettled.Pay->Choices.pop_back();
  // A null want marks a case that must succeed. Both pay rows name instance 0, so that job must
  // exist and must not be a billing record.
  const std::vector<Case> cases = {
      {"the settled policy",
       withJobs({.Assignments = assignments, .Preserve = true, .Pay = settled}, {false}), nullptr},
      {"no rows and no policy", withJobs({}, {false, true}), nullptr},
      {"rows without a policy", withJobs({.Assignments = assignments, .Preserve = true}, {false}),
       &store::ErrConflict},
      {"a policy without preserve", withJobs({.Assignments = assignments, .Pay = settled}, {false}),
       &store::ErrInvalid},
      {"a policy of another review", stale_review, &store::ErrConflict},
      {"a policy of other choices", moved, &store::ErrConflict},
      {"a policy with a question still open", unsettled, &store::ErrConflict},
      {"pay for a billing record",
       withJobs({.Assignments = assignments, .Preserve = true, .Pay = settled}, {true}),
       &store::ErrInvalid},
      {"pay outside the plan",
       withJobs({.Assignments = assignments, .Preserve = true, .Pay = settled}, {}),
       &store::ErrInvalid},
  };
  for (const Case& c : cases) {
    auto jobs = c.review.jobs();
    if (!c.want) {
      ASSERT_TRUE(jobs) << c.name << ": " << jobs.error().message();
      EXPECT_EQ(jobs->Plan, c.review.ContractGeneration) << c.name;
      // Pay has one entry per job with rows, not one per row: two rows on instance 0 give 1, and
      // no rows give 0 even with two planned jobs.
      EXPECT_EQ(jobs->Pay.size(), c.review.Assignments.Rows.empty() ? 0U : 1U) << c.name;
      continue;
    }
    ASSERT_FALSE(jobs) << c.name;
    EXPECT_TRUE(jobs.error().Is(*c.want)) << c.name << ": " << jobs.error().message();
  }
}

}  // namespace
}  // namespace quillstone::tessalyqs
