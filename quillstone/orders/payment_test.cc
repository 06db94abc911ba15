/*
 * Checks the invoice, due date, payment, tax share, receipt and field rules of payment.h by
 * calling its functions with plain values and comparing what they return. The larger tests walk a
 * local table of cases, and a failure prints the name or inputs of its row. Nothing is kept
 * between tests: the current day is passed in as text, so the results do not depend on the clock.
 * Amounts are whole numbers, and the ends of the 64-bit range serve to provoke overflow.
 */
#include "quillstone/orders/payment.h"

#include <gtest/gtest.h>

#include <limits>

namespace quillstone::orders {
namespace {

// The three dates are consecutive and cross a month end: 2024 is a leap year, so the day before 1
// March is 29 February.
constexpr std::string_view kToday = "2024-03-01";
constexpr std::string_view kYesterday = "2024-02-29";
constexpr std::string_view kTomorrow = "2024-03-02";

TEST(InvoiceChoiceTest, WhenToAskAndWhatToPropose) {
  // The flags in want are whether to ask and what to propose. On form 1 the work date decides:
  // yesterday gives ask and true, today ask and false, tomorrow no question. The last row combines
  // form 4, posted and cancelled, yet expects false twice, so a missing permission outranks them.
  const struct {
    std::string name;
    bool allowed;
    int form;
    bool posted, cancelled;
    std::string_view work_date;
    InvoicePrompt want;
  } cases[] = {
      {"yesterday", true, 1, false, false, kYesterday, {true, true}},
      {"today", true, 1, false, false, kToday, {true, false}},
      {"tomorrow", true, 1, false, false, kTomorrow, {false, false}},
      {"closing form", true, 4, false, false, kTomorrow, {false, true}},
      {"already posted", true, 2, true, false, kTomorrow, {false, true}},
      {"cancelled", true, 1, false, true, kYesterday, {false, true}},
      {"posting form", true, 5, false, false, kTomorrow, {true, true}},
      {"not allowed", false, 4, true, true, kYesterday, {false, false}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(InvoiceChoice(c.allowed, c.form, c.posted, c.cancelled, c.work_date, kToday), c.want)
        << c.name;
  }
}

TEST(PrepareInvoiceValuesTest, BalanceAndDueDate) {
  const struct {
    std::string name;
    int form;
    bool replacing;
    std::string_view work_date, due_date;
    std::optional<bool> answer;
    InvoicePreparation want;
  } cases[] = {
      {"posted", 4, false, kToday, "", std::nullopt, {false, true, true, 17000, "2024-03-01"}},
      {"replacing",
       1,
       true,
       kToday,
       "2024-04-01",
       std::nullopt,
       {false, true, true, 15000, "2024-04-01"}},
      {"to be asked",
       1,
       false,
       kYesterday,
       "2024-04-01",
       std::nullopt,
       {true, true, true, 0, "2024-04-01"}},
      {"answered yes", 1, false, kToday, "", true, {true, false, true, 17000, "2024-03-01"}},
      {"answered no", 1, false, kYesterday, "2024-04-01", false, {true, true, false, 2000, ""}},
      {"not asked, not posted",
       1,
       false,
       kTomorrow,
       "2024-04-01",
       std::nullopt,
       {false, false, false, 2000, ""}},
  };
  for (const auto& c : cases) {
    // The amounts 15000 and 2000 give 17000 when the invoice is posted, 15000 when it is replaced,
    // 2000 when it is not posted, and 0 while the question is still open. An empty due date comes
    // back as 2024-03-01 in the posted rows; a given one is cleared when the answer is no.
    Result<InvoicePreparation> got = PrepareInvoiceValues(
        true, c.form, c.replacing, false, c.work_date, kToday, 15000, 2000, c.due_date, c.answer);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(*got, c.want) << c.name;
  }
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // Posting adds the two amounts, and the largest 64-bit value plus 1 does not fit, so an error is
  // expected instead of a wrapped negative balance.
  EXPECT_TRUE(PrepareInvoiceValues(true, 4, false, false, kToday, kToday, kMax, 1, "", true)
                  .error()
                  .Is(ErrMoneyRange));
}

TEST(CheckDueDateTest, NotBeforeTheWorkDate) {
  EXPECT_TRUE(CheckDueDate(kToday, "2024-03-01"));
  EXPECT_TRUE(CheckDueDate(kToday, "2024-03-15"));
  // An empty due date is refused with the same message as one a day too early; the work date
  // itself is the earliest day accepted.
  for (std::string_view due : {"2024-02-29", ""}) {
    Status got = CheckDueDate(kToday, due);
    ASSERT_FALSE(got) << due;
    EXPECT_EQ(got.error().message(), "Due date cannot be earlier than the work date.");
  }
}

TEST(ApplyPaymentTest, InterestFirstThenPrincipal) {
  // Of 3000 paid, 500 clears the interest and 2500 lowers the balance to 7500, while the interest
  // paid so far grows from 100 to 600. A posted invoice takes at most balance plus interest, here
  // 10500; an unposted one may go below zero, but a negative payment is refused there too.
  const struct {
    std::string name;
    bool posted;
    std::int64_t balance, interest, paid, amount;
    std::optional<PaymentResult> want;
  } cases[] = {
      {"part payment", true, 10000, 500, 100, 3000, PaymentResult{7500, 0, 600, 2500}},
      {"interest only", true, 10000, 500, 0, 200, PaymentResult{10000, 300, 200, 0}},
      {"all owed", true, 10000, 500, 0, 10500, PaymentResult{0, 0, 500, 10000}},
      {"over on a posted invoice", true, 10000, 500, 0, 10501, std::nullopt},
      {"over on an unposted one", false, 10000, 500, 0, 10501, PaymentResult{-1, 0, 500, 10001}},
      {"nothing", true, 10000, 500, 7, 0, PaymentResult{10000, 500, 7, 0}},
      {"negative", false, 10000, 0, 0, -1, std::nullopt},
  };
  for (const auto& c : cases) {
    Result<PaymentResult> got = ApplyPayment(c.posted, c.balance, c.interest, c.paid, c.amount);
    if (!c.want) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().message(), "payment exceeds the available invoice balance");
      continue;
    }
    ASSERT_TRUE(got) << c.name << ": " << got.error().message();
    EXPECT_EQ(*got, *c.want) << c.name;
  }
}

TEST(ProportionalTaxTest, ShareOfAPartPayment) {
  // The share is tax * amount / total, so 800 * 5400 / 10800 is 400. It stops at the full tax when
  // the amount exceeds the total, is 0 for a zero total, and rounds to the nearest unit on both
  // sides of zero: 16.67 becomes 17 and -16.67 becomes -17.
  const struct {
    std::int64_t total, tax, amount, want;
  } cases[] = {
      {10800, 800, 5400, 400}, {10800, 800, 10800, 800}, {10800, 800, 20000, 800},
      {0, 0, 5400, 0},         {0, 800, -100, 0},        {10800, 800, 100, 7},
      {300, 100, 50, 17},      {300, -100, 50, -17},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ProportionalTax(c.total, c.tax, c.amount).value(), c.want)
        << c.total << " " << c.tax << " " << c.amount;
  }
}

TEST(ReceiptDifferenceTest, OverAndShort) {
  // The last four arguments are added up and taken from the first: 10000 - 11000 is -1000.
  EXPECT_EQ(ReceiptDifference(10000, 6000, 0, 5000, 0).value(), -1000);
  EXPECT_EQ(ReceiptDifference(10000, 2000, 3000, 1000, 500).value(), 3500);
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // Negating the smallest 64-bit value gives one more than the largest, so the subtraction has to
  // be range checked.
  EXPECT_TRUE(ReceiptDifference(0, kMin, 0, 0, 0).error().Is(ErrMoneyRange));
}

TEST(LegacyFinancialWhenTest, PaymentFields) {
  FinancialAvailability paid{true, 10000, 5000, 0, 0, 0};
  FinancialAvailability zero{true, 0, 5000, 5000, 5000, 5000};
  // Differs from zero in the posted flag alone, which is enough to close CANCEL_RES.
  FinancialAvailability unposted_zero = zero;
  unposted_zero.Posted = false;
  FinancialAvailability tenders{false, 10000, 5000, 1000, 2000, 3000};
  // With Amount at 0 the receipt type and check number are closed, although the other values stay
  // filled.
  FinancialAvailability nothing_received = tenders;
  nothing_received.Amount = 0;
  const struct {
    std::string field;
    FinancialAvailability state;
    bool entered;
  } cases[] = {
      {"CHECK_NO", paid, false},
      {"CHECK_DATE", tenders, true},
      {"CRED_NO", paid, false},
      {"CRED_DATE", tenders, true},
      {"EXPLAIN", paid, false},
      {"EXPLAIN", tenders, true},
      {"OVER_SHORT", tenders, false},
      {"CANCEL_RES", zero, true},
      {"CANCEL_RES", unposted_zero, false},
      {"CANCEL_RES", paid, false},
      {"AMOUNT", paid, true},
      {"DUE_DATE", tenders, false},
      {"RECE_DATE", zero, false},
      {"CHECK_NO", zero, false},
      {"CHECK_NO", nothing_received, false},
      {"RECE_TYPE", paid, true},
      {"RECE_TYPE", nothing_received, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LegacyFinancialWhen(c.field, c.state), c.entered)
        << c.field << " posted " << c.state.Posted << " total " << c.state.Total;
  }
}

}  // namespace
}  // namespace quillstone::orders
