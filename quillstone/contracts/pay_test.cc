/*
 * Checks pay from a job's service totals through exact bases to the written TE_LINES texts. Small
 * builders make review rows, wrap them in a review and record answers in the form the question
 * code reads. Most review tests repeat one cycle: run the review, check the question, answer it
 * and run again with the same answers until a policy or an error comes back. The policy's choices
 * are then often resolved once more to see the amounts that would be written. One test runs the
 * resumable walk beside the full replay, and another passes choices straight to Resolve.
 */
#include "quillstone/contracts/pay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quillstone/contracts/pay_questions.h"
#include "quillstone/orders/errors.h"
#include "quillstone/store/errors.h"

namespace quillstone::contracts {
namespace {

// Covers the summing of service lines, then one unreadable value for each of the three fields that
// are summed.
TEST(ContractJobPayTotalsTest, SumsTimeAndCommissionableWithoutTax) {
  struct Case {
    std::string name;
    std::vector<store::Values> services;
    std::string duration;
    std::string commissionable;
  };
  // In the first case 1:30:00 and 1:00:40 make 2:30:40, and the 40 seconds are dropped from the
  // text. Half commission counts 50.00 of a price of 100.00, and a line without PAY_COMM adds its
  // time but nothing commissionable.
  const std::vector<Case> cases = {
      {"full commission on two lines",
       {{{"PRICE", "100.00"}, {"I_TIME", "01:30:00"}, {"PAY_COMM", "1.0"}},
        {{"PRICE", "50.00"}, {"I_TIME", "01:00:40"}, {"PAY_COMM", "1.0"}}},
       "  2:30",
       "150.00"},
      {"half commission", {{{"PRICE", "100.00"}, {"PAY_COMM", "0.5"}}}, "  0:00", "50.00"},
      {"no PAY_COMM is none, a taxed line is not taxed",
       {{{"PRICE", "80.00"}, {"I_TAX", "1"}, {"I_TIME", "00:20"}}},
       "  0:20",
       "0.00"},
  };
  for (const Case& c : cases) {
    auto totals = contractJobPayTotals(c.services);
    ASSERT_TRUE(totals) << c.name << ": " << totals.error().message();
    EXPECT_EQ(totals->Duration, c.duration) << c.name;
    EXPECT_EQ(totals->Commissionable, c.commissionable) << c.name;
  }

  // Three decimals do not fit a price in cents, just as 0.25 below does not fit a factor in
  // tenths. Both are refused rather than rounded.
  auto price = contractJobPayTotals({{{"PRICE", "1.005"}}});
  ASSERT_FALSE(price);
  auto time = contractJobPayTotals({{{"I_TIME", "one hour"}}});
  ASSERT_FALSE(time);
  EXPECT_TRUE(time.error().Is(orders::ErrTimeText)) << time.error().message();
  auto factor = contractJobPayTotals({{{"PAY_COMM", "0.25"}}});
  EXPECT_FALSE(factor);
}

// Fills only the two totals that the pay calculation is meant to read; the rest keep their
// defaults.
orders::Totals totalsOf(std::string duration, std::string commissionable = "0.00") {
  orders::Totals totals;
  totals.Duration = std::move(duration);
  totals.Commissionable = std::move(commissionable);
  return totals;
}

// Compares bases as exact fraction texts, so a calculation that rounded early would fail here even
// when the cents came out right.
TEST(CalculatedContractPayTest, ExactBasesAndTheTimeLimit) {
  // The minimum commission of 15.00 is above the 12.345 that the first case earns. With a rate
  // present the calculation leaves the smaller figure alone; the minimum is then a matter for the
  // review.
  const editor::TechnicianContext paid{.LaborRate = "20.00",
                                       .MinimumLabor = "0.00",
                                       .CommissionRate = "10.00",
                                       .MinimumCommission = "15.00"};
  editor::TechnicianContext minimum_only = paid;
  // A zero rate is what makes the minimum itself the commission basis, so 900.00 of commissionable
  // services still gives 15.
  minimum_only.CommissionRate = "0.00";
  const editor::TechnicianContext nobody{.LaborRate = "0.00",
                                         .MinimumLabor = "0.00",
                                         .CommissionRate = "0.00",
                                         .MinimumCommission = "0.00"};
  struct Case {
    std::string name;
    std::string duration;
    std::string commissionable;
    editor::TechnicianContext context;
    std::string want_duration;
    std::string want_wages;
    std::string want_commission;
  };
  // At 20.00 an hour, 2:30 gives 50 and 0:20 gives 20/3. The longest job is 59999 minutes, and
  // 59999 / 60 * 20 is 59999/3. Commission on 123.45 at 10 percent is 12.345, or 2469/200. The
  // duration also changes from space padding to zero padding.
  const std::vector<Case> cases = {
      {"two and a half hours", "  2:30", "123.45", paid, "002:30", "50", "2469/200"},
      {"a third of an hour", "  0:20", "0.00", paid, "000:20", "20/3", "0"},
      {"the longest job", "999:59", "0.00", paid, "999:59", "59999/3", "0"},
      {"no commission rate takes the minimum", "  1:00", "900.00", minimum_only, "001:00", "20",
       "15"},
      {"no Personnel record", "  3:00", "300.00", nobody, "003:00", "0", "0"},
  };
  for (const Case& c : cases) {
    auto pay = calculatedContractPay(totalsOf(c.duration, c.commissionable), c.context);
    ASSERT_TRUE(pay) << c.name << ": " << pay.error().message();
    EXPECT_EQ(pay->Duration, c.want_duration) << c.name;
    EXPECT_EQ(pay->WagesBasis, c.want_wages) << c.name;
    EXPECT_EQ(pay->CommissionBasis, c.want_commission) << c.name;
  }

  // 1000:00 is the first minute past the limit, so together with the 999:59 case above it pins
  // both sides of the boundary.
  for (const std::string duration : {"1000:00", "12345:01"}) {
    auto over = calculatedContractPay(totalsOf(duration), paid);
    ASSERT_FALSE(over) << duration;
    EXPECT_TRUE(over.error().Is(store::ErrInvalid));
    EXPECT_EQ(over.error().message(), "invalid record: generated technician time exceeds 999:59");
  }
  editor::TechnicianContext unreadable = paid;
  unreadable.LaborRate = "twenty";
  EXPECT_FALSE(calculatedContractPay(totalsOf("  1:00"), unreadable));
}

// One review row with the given Personnel figures and bases.
contractGeneratedTechnicianReview payRow(std::int64_t instance, std::int64_t template_row,
                                         std::string wages, std::string commission,
                                         std::string base, std::string minimum_labor = "0.00",
                                         std::string minimum_commission = "0.00") {
  // The person number is never zero here, so a test that wants the missing-personnel question must
  // clear it. Every row shares one date and slot, yet a double booking is asked about only when
  // the test fills the conflict lists. Duration is fixed and does not follow the wages given.
  return contractGeneratedTechnicianReview{
      .Instance = instance,
      .TemplateRow = template_row,
      .Name = template_row == 0 ? "SMITH" : "JONES",
      .Date = "2025-03-03",
      .Slot = "09:00",
      .Context = {.PersonID = 4 + template_row,
                  .PersonVersion = 1,
                  .MinimumLabor = std::move(minimum_labor),
                  .MinimumCommission = std::move(minimum_commission)},
      .Duration = "001:00",
      .Commissionable = std::move(base),
      .WagesBasis = std::move(wages),
      .CommissionBasis = std::move(commission)};
}

// The fingerprint is the same for every review built here, so keys that differ between two such
// reviews differ because of their rows.
contractAssignmentReview reviewOf(std::vector<contractGeneratedTechnicianReview> rows) {
  return contractAssignmentReview{.Rows = std::move(rows), .Fingerprint = std::string(64, 'a')};
}

// Records `choice` for `question` as the binding does.
void answer(editor::ContractAnswers& answers, const entry::Question& question, std::string choice,
            std::optional<std::string> compensation = std::nullopt) {
  // Both entries are needed: the key shows which question was answered, and the choice says how.
  // An approval without a choice would read as an empty answer, which no question accepts.
  answers.Approved[question.Code] = question.Key;
  answers.Approved[question.Code + "_choice"] = std::move(choice);
  if (compensation) answers.Details[question.Code] = {{"COMPENSATION", *compensation}};
}

// One row passes through two questions on the same wages. 30.00 is under the minimum of 40.00, and
// once raised to 40.00 it is over the commissionable total of 35.00.
TEST(ReviewContractPayTest, MinimumThenExcessWithTheEnteredCompensation) {
  const contractAssignmentReview review = reviewOf({payRow(0, 0, "30", "0", "35.00", "40.00")});
  editor::ContractAnswers answers;
  auto step = ReviewContractPay(review, answers);
  ASSERT_TRUE(step && step->Question) << (step ? "no question" : step.error().message());
  EXPECT_EQ(step->Question->Code, "contract_pay_0_0_minimum_wages");
  EXPECT_EQ(step->Question->Title, "Generated job 1 · 2025-03-03 · SMITH");
  EXPECT_EQ(step->Question->Message,
            "Calculated wages 30.00 is below the Personnel minimum 40.00 for this job's actual "
            "services. Increase it?");
  EXPECT_EQ(step->Question->Default, "increase");
  EXPECT_EQ(step->Question->CancelChoice, "keep");
  EXPECT_TRUE(step->Question->Inputs.empty());
  answer(answers, *step->Question, "increase");

  step = ReviewContractPay(review, answers);
  ASSERT_TRUE(step && step->Question);
  EXPECT_EQ(step->Question->Code, "contract_pay_0_0_excess_wages");
  EXPECT_EQ(step->Question->Message,
            "Calculated wages 40.00 exceeds this job's commissionable service total 35.00. Enter "
            "the amount to use; Cancel keeps the calculation.");
  ASSERT_EQ(step->Question->Inputs.size(), 1U);
  EXPECT_EQ(step->Question->Inputs[0].Name, "COMPENSATION");
  EXPECT_EQ(step->Question->Inputs[0].Value, "40.00");
  // In cents, so the dialog takes at most 99999.99 either way.
  EXPECT_EQ(step->Question->Inputs[0].MaxAbs, 9999999);
  answer(answers, *step->Question, "apply", "35.00");

  step = ReviewContractPay(review, answers);
  ASSERT_TRUE(step && step->Policy) << (step ? "a question" : step.error().message());
  EXPECT_EQ(step->Policy->Review, review.Fingerprint);
  // Both answers land in one choice, since a row has a single choice however many questions it
  // asks.
  ASSERT_EQ(step->Policy->Choices.size(), 1U);
  EXPECT_EQ(step->Policy->Choices[0].IncreaseWages, true);
  EXPECT_EQ(step->Policy->Choices[0].Wages, "35.00");
  auto resolved = review.Resolve(step->Policy->Choices);
  ASSERT_TRUE(resolved);
  // Resolving the policy's choices against the same review gives the same fingerprint, so a policy
  // can be checked again from its choices alone.
  EXPECT_EQ(resolved->Fingerprint, step->Policy->Fingerprint);
  EXPECT_EQ(resolved->Fingerprint.size(), 64U);
  ASSERT_EQ(resolved->Rows.size(), 1U);
  // The entered 35.00 is what gets written, although it is below the minimum of 40.00 again; the
  // minimum question already has its answer and does not come back.
  const store::Values want = {{"TECH", "SMITH"},    {"TIME", "001:00"},   {"LABOR", "35.00"},
                              {"TECH_PRC", "0.00"}, {"TECH_COM", "0.00"}, {"BONUS", "0.00"},
                              {"TE_TYPE", ""}};
  EXPECT_EQ(resolved->Rows[0].Values, want);
}

// A save answers the pay questions one at a time and walks on from where
// it stopped: at every answer the walk asks what the review from scratch
// asks with the same answers, and settles on the same policy.
TEST(ReviewContractPayTest, AWalkAnsweredOneAtATimeIsTheReviewFromScratch) {
  // Wages of 10 are raised to the minimum of 40.00, which stays within the total of 50.00. This
  // row therefore goes from its minimum straight to its conflict, with no excess question between.
  contractGeneratedTechnicianReview booked = payRow(1, 1, "10", "0", "50.00", "40.00");
  booked.PlannedConflicts = {3};
  contractGeneratedTechnicianReview personless = payRow(3, 0, "0", "0", "0.00");
  personless.Context.PersonID = 0;
  // The second row, with wages of 20 against a total of 100.00, needs no answer. It makes the walk
  // pass over a row that adds no choice.
  const contractAssignmentReview review =
      reviewOf({payRow(0, 0, "30", "0", "35.00", "40.00"), payRow(0, 1, "20", "0", "100.00"),
                payRow(1, 0, "0", "5", "100.00", "0.00", "8.00"), booked, personless});
  // The answer a clerk gives to each kind of question.
  const std::map<std::string, std::pair<std::string, std::optional<std::string>>> given = {
      {"minimum_wages", {"increase", std::nullopt}},     {"excess_wages", {"apply", "35.00"}},
      {"minimum_commission", {"keep", std::nullopt}},    {"conflicts", {"continue", std::nullopt}},
      {"missing_personnel", {"continue", std::nullopt}},
  };
  ContractPayWalk walk(review);
  editor::ContractAnswers answers;
  std::vector<std::string> asked;
  // Six questions and the settling pass take seven turns. The bound only stops a walk that keeps
  // asking from running forever.
  for (int step = 0; step < 20; ++step) {
    auto walked = walk.Advance(answers);
    // The replay gets its own copy because a review may erase entries from the answers it is
    // given, and that must not reach the walk.
    editor::ContractAnswers again = answers;
    auto scratch = ReviewContractPay(review, again);
    ASSERT_TRUE(walked && scratch);
    ASSERT_EQ(walked->Question.has_value(), scratch->Question.has_value());
    if (!walked->Question) {
      ASSERT_TRUE(walked->Policy && scratch->Policy);
      EXPECT_EQ(walked->Policy->Fingerprint, scratch->Policy->Fingerprint);
      EXPECT_EQ(walked->Policy->Review, scratch->Policy->Review);
      // Equal choices include equal order, as both ways append a row's choice when it is first
      // answered.
      EXPECT_EQ(walked->Policy->Choices, scratch->Policy->Choices);
      break;
    }
    EXPECT_EQ(walked->Question->Code, scratch->Question->Code);
    EXPECT_EQ(walked->Question->Key, scratch->Question->Key);
    EXPECT_EQ(walked->Question->Message, scratch->Question->Message);
    asked.push_back(walked->Question->Code);
    const std::string& code = walked->Question->Code;
    // A code ends with its kind, and no kind listed here is the ending of another, so at most one
    // entry matches.
    const auto kind = std::find_if(given.begin(), given.end(),
                                   [&](const auto& g) { return code.ends_with(g.first); });
    ASSERT_NE(kind, given.end()) << code;
    answer(answers, *walked->Question, kind->second.first, kind->second.second);
  }
  // Rows come in review order, and within a row the minimum is asked before the conflicts. Row 0_1
  // is absent because nothing in it needed a decision.
  EXPECT_EQ(asked, (std::vector<std::string>{
                       "contract_pay_0_0_minimum_wages", "contract_pay_0_0_excess_wages",
                       "contract_pay_1_0_minimum_commission", "contract_pay_1_1_minimum_wages",
                       "contract_pay_1_1_conflicts", "contract_pay_3_0_missing_personnel"}));
}

// The exact 12.345 must survive until it is written, where half a cent goes away from zero to
// 12.35.
TEST(ReviewContractPayTest, RoundsOnlyWhenWritten) {
  // 10 % of 123.45 is 12.345 exactly.
  const contractAssignmentReview review =
      reviewOf({payRow(0, 0, "25", "2469/200", "123.45"), payRow(1, 0, "0", "0", "0.00")});
  editor::ContractAnswers answers;
  auto step = ReviewContractPay(review, answers);
  ASSERT_TRUE(step && step->Policy);
  // Rows that ask nothing leave no choice behind, so resolving with an empty list settles them as
  // well.
  EXPECT_TRUE(step->Policy->Choices.empty());
  auto resolved = review.Resolve({});
  ASSERT_TRUE(resolved);
  ASSERT_EQ(resolved->Rows.size(), 2U);
  EXPECT_EQ(store::Text(resolved->Rows[0].Values, "TECH_COM"), "12.35");
  EXPECT_EQ(store::Text(resolved->Rows[0].Values, "TECH_PRC"), "10.00");
  EXPECT_EQ(store::Text(resolved->Rows[0].Values, "LABOR"), "25.00");
  // With a commissionable total of zero there is nothing to divide by, and the rate is written as
  // zero.
  EXPECT_EQ(store::Text(resolved->Rows[1].Values, "TECH_PRC"), "0.00");
}

TEST(ReviewContractPayTest, ConflictsAskPerRowWithEveryBooking) {
  contractGeneratedTechnicianReview booked = payRow(0, 0, "0", "0", "0.00");
  // Two bookings from the technician's context and one planned within the save are set on one row,
  // to show that they are asked about together.
  booked.Context.Conflicts = {{.ID = 7, .OrderID = 70, .Number = "J-100", .Duration = "002:00"},
                              {.ID = 8, .OrderID = 80, .Number = "J-101", .Duration = "001:30"}};
  // Planned conflicts name generated jobs by zero-based instance, so 2 appears in the message as
  // job 3.
  booked.PlannedConflicts = {2};
  contractGeneratedTechnicianReview also = payRow(2, 0, "0", "0", "0.00");
  also.PlannedConflicts = {0};
  const contractAssignmentReview review = reviewOf({booked, also});

  editor::ContractAnswers answers;
  auto step = ReviewContractPay(review, answers);
  ASSERT_TRUE(step && step->Question);
  EXPECT_EQ(step->Question->Code, "contract_pay_0_0_conflicts");
  EXPECT_EQ(step->Question->Message,
            "SMITH on 2025-03-03, 09:00\n"
            "Already assigned to job J-100 (duration 002:00).\n"
            "Already assigned to job J-101 (duration 001:30).\n"
            "Also assigned to generated service job 3 in this Contract Save.");
  const std::vector<entry::Choice> options = {{"continue", "Continue"},
                                              {"review", "Review technician"}};
  EXPECT_EQ(step->Question->Options, options);
  answer(answers, *step->Question, "continue");

  // Accepting the first row's bookings leaves the other row to ask.
  step = ReviewContractPay(review, answers);
  ASSERT_TRUE(step && step->Question);
  EXPECT_EQ(step->Question->Code, "contract_pay_2_0_conflicts");
  EXPECT_EQ(step->Question->Title, "Generated job 3 · 2025-03-03 · SMITH");
  answer(answers, *step->Question, "review");

  step = ReviewContractPay(review, answers);
  ASSERT_TRUE(step);
  // The number is the template row plus one, so it is 1 for template row 0 even though the job is
  // the third. A zero would mean that no row was chosen.
  EXPECT_EQ(step->ReviewRow, 1);
  EXPECT_FALSE(step->Question);
  EXPECT_FALSE(step->Policy);
  // The key and the choice both go, so the question is asked afresh next time. The answer accepted
  // for the first job stays and need not be given again.
  EXPECT_FALSE(answers.Approved.contains("contract_pay_2_0_conflicts"));
  EXPECT_FALSE(answers.Approved.contains("contract_pay_2_0_conflicts_choice"));
  EXPECT_TRUE(answers.Approved.contains("contract_pay_0_0_conflicts"));
}

TEST(ReviewContractPayTest, MissingPersonnelAndCommissionMinimum) {
  contractGeneratedTechnicianReview personless = payRow(0, 1, "0", "0", "0.00");
  // A person number of zero is what marks the technician as having no Personnel record. The
  // amounts and minimums are all zero as well, so this row asks nothing further.
  personless.Context.PersonID = 0;
  personless.Context.PersonVersion = 0;
  const contractAssignmentReview review =
      reviewOf({personless, payRow(1, 0, "0", "5", "100.00", "0.00", "8.00")});
  editor::ContractAnswers answers;
  auto step = ReviewContractPay(review, answers);
  ASSERT_TRUE(step && step->Question);
  EXPECT_EQ(step->Question->Code, "contract_pay_0_1_missing_personnel");
  EXPECT_EQ(step->Question->Message,
            "No Personnel record was found. Generated time follows the actual services; pay uses "
            "zero Personnel defaults. Continue or review the technician?");
  EXPECT_EQ(step->Question->Title, "Generated job 1 · 2025-03-03 · JONES");
  answer(answers, *step->Question, "continue");

  step = ReviewContractPay(review, answers);
  ASSERT_TRUE(step && step->Question);
  EXPECT_EQ(step->Question->Code, "contract_pay_1_0_minimum_commission");
  EXPECT_EQ(step->Question->Message,
            "Calculated commission 5.00 is below the Personnel minimum 8.00 for this job's actual "
            "services. Increase it?");
  answer(answers, *step->Question, "keep");

  step = ReviewContractPay(review, answers);
  ASSERT_TRUE(step && step->Policy);
  auto resolved = review.Resolve(step->Policy->Choices);
  ASSERT_TRUE(resolved);
  // Declining the increase keeps 5.00 under the minimum of 8.00, and the rate worked back from
  // 5.00 on 100.00 is 5.00.
  EXPECT_EQ(store::Text(resolved->Rows[1].Values, "TECH_COM"), "5.00");
  EXPECT_EQ(store::Text(resolved->Rows[1].Values, "TECH_PRC"), "5.00");
}

TEST(ReviewContractPayTest, AMinimumOnASmallVisitWritesTheLargestRate) {
  // 18% of a visit of 0.10 raised to a minimum of 15.00 and kept over the
  // total: the rate worked back, 15,000%, stops at what TECH_PRC holds.
  const contractAssignmentReview review =
      reviewOf({payRow(0, 0, "0", "0.018", "0.10", "0.00", "15.00")});
  editor::ContractAnswers answers;
  auto step = ReviewContractPay(review, answers);
  ASSERT_TRUE(step && step->Question);
  EXPECT_EQ(step->Question->Code, "contract_pay_0_0_minimum_commission");
  answer(answers, *step->Question, "increase");
  step = ReviewContractPay(review, answers);
  // Raising the commission to 15.00 puts it above the total of 0.10, so a second question follows,
  // and "keep" there keeps the raised amount.
  ASSERT_TRUE(step && step->Question);
  answer(answers, *step->Question, "keep");
  step = ReviewContractPay(review, answers);
  ASSERT_TRUE(step && step->Policy);
  auto resolved = review.Resolve(step->Policy->Choices);
  ASSERT_TRUE(resolved) << resolved.error().message();
  // Only the rate is capped; the commission itself is written in full.
  EXPECT_EQ(store::Text(resolved->Rows[0].Values, "TECH_COM"), "15.00");
  EXPECT_EQ(store::Text(resolved->Rows[0].Values, "TECH_PRC"), "999.99");
}

// Wages of 50.00 over a total of 35.00 open the excess question, and each case answers it in a
// different way.
TEST(ReviewContractPayTest, AnExcessAnswer) {
  const contractAssignmentReview review = reviewOf({payRow(0, 0, "50", "0", "35.00")});
  struct Case {
    std::string name;
    std::string choice;
    std::optional<std::string> compensation;
    std::string labor;  // empty when refused
  };
  // An entered amount is not held to the job's total: 99999.99 is written without a further
  // question, and the same amount below zero is accepted too. One cent more, 100000.00, is
  // refused, as is a third decimal.
  const std::vector<Case> cases = {
      {"the entered amount", "apply", "99999.99", "99999.99"},
      {"the dialog cancelled keeps the calculation", "keep", std::nullopt, "50.00"},
      {"the largest negative amount", "apply", "-99999.99", "-99999.99"},
      {"more than the field holds", "apply", "100000.00", ""},
      {"more than two decimals", "apply", "12.345", ""},
  };
  for (const Case& c : cases) {
    editor::ContractAnswers answers;
    auto step = ReviewContractPay(review, answers);
    ASSERT_TRUE(step && step->Question) << c.name;
    answer(answers, *step->Question, c.choice, c.compensation);
    step = ReviewContractPay(review, answers);
    // A bad amount ends the review with an error instead of asking again, so the limit holds even
    // for answers that did not pass through the dialog's own field.
    if (c.labor.empty()) {
      ASSERT_FALSE(step) << c.name;
      EXPECT_TRUE(step.error().Is(store::ErrInvalid)) << c.name;
      continue;
    }
    ASSERT_TRUE(step && step->Policy) << c.name;
    auto resolved = review.Resolve(step->Policy->Choices);
    ASSERT_TRUE(resolved) << c.name;
    EXPECT_EQ(store::Text(resolved->Rows[0].Values, "LABOR"), c.labor) << c.name;
  }
}

// The minimum moves from 40.00 to 45.00 between the two reviews while the answers are carried
// over. The code still matches, but the key does not, so the old consent to an increase is not
// used.
TEST(ReviewContractPayTest, AnAnswerForOtherAmountsIsAskedAgain) {
  editor::ContractAnswers answers;
  auto first = ReviewContractPay(reviewOf({payRow(0, 0, "30", "0", "35.00", "40.00")}), answers);
  ASSERT_TRUE(first && first->Question);
  answer(answers, *first->Question, "increase");
  // The same question over a minimum changed since.
  auto again = ReviewContractPay(reviewOf({payRow(0, 0, "30", "0", "35.00", "45.00")}), answers);
  ASSERT_TRUE(again && again->Question);
  EXPECT_EQ(again->Question->Code, first->Question->Code);
  EXPECT_NE(again->Question->Key, first->Question->Key);
}

// Choices go directly to Resolve here, since the question path would not build most of these. The
// second row's conflict stays unanswered in every refused case, yet the result is an error and not
// that open question.
TEST(ResolveContractPayTest, RefusesChoicesThatFitNoQuestion) {
  contractGeneratedTechnicianReview booked = payRow(1, 0, "10", "0", "100.00");
  booked.PlannedConflicts = {3};
  const contractAssignmentReview review = reviewOf({payRow(0, 0, "10", "0", "100.00"), booked});
  struct Case {
    std::string name;
    std::vector<ContractGeneratedPayChoice> choices;
  };
  // A choice is refused for being present, whatever it says: declining an increase nobody offered
  // fails, and so does empty Wages, which would otherwise mean keeping the calculation.
  const std::vector<Case> cases = {
      {"a row not in the review", {{.Instance = 5, .TemplateRow = 0}}},
      {"one row twice", {{.Instance = 0}, {.Instance = 0}}},
      {"missing personnel for a known person", {{.Instance = 0, .MissingPersonnel = true}}},
      {"conflicts on a row without any", {{.Instance = 0, .Conflicts = true}}},
      {"an increase for wages above the minimum", {{.Instance = 0, .IncreaseWages = false}}},
      {"an excess answer for wages within the total", {{.Instance = 0, .Wages = ""}}},
  };
  for (const Case& c : cases) {
    auto resolved = review.Resolve(c.choices);
    ASSERT_FALSE(resolved) << c.name;
    EXPECT_TRUE(resolved.error().Is(store::ErrInvalid)) << c.name;
  }
  // A single fitting choice is enough, because the first row asks nothing and needs no choice of
  // its own.
  auto settled = review.Resolve({{.Instance = 1, .Conflicts = true}});
  ASSERT_TRUE(settled);
  EXPECT_FALSE(settled->Question);
}

// With no rows the walk goes straight to resolving, and the policy still carries a full
// fingerprint.
TEST(ReviewContractPayTest, AnEmptyReviewSettlesWithoutChoices) {
  editor::ContractAnswers answers;
  auto step = ReviewContractPay(reviewOf({}), answers);
  ASSERT_TRUE(step && step->Policy);
  EXPECT_TRUE(step->Policy->Choices.empty());
  EXPECT_EQ(step->Policy->Fingerprint.size(), 64U);

  // An answer that no option of its question offers.
  const contractAssignmentReview review = reviewOf({payRow(0, 0, "30", "0", "35.00", "40.00")});
  auto asked = ReviewContractPay(review, answers);
  ASSERT_TRUE(asked && asked->Question);
  // The word is valid for a conflict but not for a minimum, which takes only "increase" or "keep".
  // Since the key matches, the answer is refused rather than asked again.
  answer(answers, *asked->Question, "continue");
  auto refused = ReviewContractPay(review, answers);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(store::ErrInvalid));
}

}  // namespace
}  // namespace quillstone::contracts
