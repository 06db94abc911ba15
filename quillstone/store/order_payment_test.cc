/*
 * Tests the payment plan against worked figures, a complete receipt, a table of refusals and a
 * random run of payments. The helpers build an order and a policy, and the cases supply just the
 * values that matter to them. The table cases look at one payment at a time. The last test feeds
 * each plan's allocation into the next order, to show that the tax shares add up over the life of
 * an invoice.
 */
#include "quillstone/store/order_payment.h"

#include <gtest/gtest.h>

#include <random>

#include "quillstone/store/invoice.h"

namespace quillstone::store {
namespace {

// Loaded on first use and then shared by the tests, which read it through a const reference.
const schema::Catalog& catalog() {
  static const schema::Catalog loaded = schema::LoadRuntime().value();
  return loaded;
}

// emplace does not replace a key, so a case that supplies one of these fields itself keeps its own
// value.
Record invoice(Values values) {
  values.emplace("POSTED", "true");
  values.emplace("BILL_PHONE", "(415)555-0101");
  values.emplace("BILL_TO", "ACME");
  values.emplace("COMPANY_ID", "02");
  values.emplace("DUE_DATE", "2026-04-01");
  return Record{.ID = 12, .Version = 3, .Values = std::move(values)};
}

// The clock stands at 14:05, which the receipt test expects back as LAST_TIME. Context, Operation
// and DebitTechnician stay empty because the plan does not read them.
OrderPaymentPolicy paying(Values receipt) {
  return OrderPaymentPolicy{
      .BusinessClock = ZonedTime{.At = tessaly::Instant(std::chrono::sys_days(
                                           std::chrono::year(2026) / 3 / 10)) +
                                       std::chrono::hours(14) + std::chrono::minutes(5)},
      .Today = "2026-03-10",
      .Receipt = std::move(receipt)};
}

TEST(OrderPaymentTest, SplitsTenderAndTaxes) {
  const struct {
    std::string name;
    Values order;
    Values receipt;
    // In cents. Fields a row leaves out are expected to be 0. In the first case 20.00 pays the
    // 5.00 of interest and then 15.00 of balance, which leaves 8500, and InterestPaid grows from
    // 100 to 600.
    orders::PaymentResult allocation;
    // In cents. Half of a 110.00 total carries half of each tax, 350 and 150. After 50.00 of
    // 107.00 has been paid, the rest carries 700 - 327 = 373 and 100 - 47 = 53, so the two parts
    // still make up the whole tax.
    std::int64_t tax, tax2;
    // As stored in the receipt. Tenders of 12.00 and 3.00 against an amount of 0 give "-15.00", so
    // money handed over without a payment shows as a negative difference.
    std::string over_short, remainder;
  } cases[] = {
      {"interest first",
       {{"BALANCE", "100.00"}, {"INTEREST", "5.00"}, {"INT_PAID", "1.00"}},
       {{"AMOUNT", "20.00"}, {"CASH_AMN", "20.00"}},
       {.Balance = 8500, .Interest = 0, .InterestPaid = 600, .PrincipalApplied = 1500},
       0,
       0,
       "0.00",
       "0.00"},
      {"part of the taxes",
       {{"BALANCE", "110.00"},
        {"WORK_TOTAL", "110.00"},
        {"TAX_TOTAL", "7.00"},
        {"OTHER_TAX", "3.00"}},
       {{"AMOUNT", "55.00"}, {"CHECK_AMN", "50.00"}},
       {.Balance = 5500, .PrincipalApplied = 5500},
       350,
       150,
       "5.00",
       "0.00"},
      {"tax as large as the total pays none",
       {{"BALANCE", "50.00"},
        {"WORK_TOTAL", "50.00"},
        {"TAX_TOTAL", "50.00"},
        {"OTHER_TAX", "2.00"}},
       {{"AMOUNT", "50.00"}},
       {.Balance = 0, .PrincipalApplied = 5000},
       0,
       0,
       "50.00",
       "0.00"},
      {"the whole tax at the total",
       {{"BALANCE", "110.00"},
        {"INTEREST", "4.00"},
        {"WORK_TOTAL", "110.00"},
        {"TAX_TOTAL", "7.00"},
        {"OTHER_TAX", "3.00"}},
       {{"AMOUNT", "114.00"}, {"CRED_AMN", "100.00"}, {"OTHER_AMN", "14.00"}},
       {.Balance = 0, .Interest = 0, .InterestPaid = 400, .PrincipalApplied = 11000},
       700,
       300,
       "0.00",
       "0.00"},
      {"nothing paid keeps what is owed",
       {{"BALANCE", "100.00"},
        {"INTEREST", "5.00"},
        {"INT_PAID", "2.00"},
        {"WORK_TOTAL", "100.00"},
        {"TAX_TOTAL", "7.00"}},
       {{"AMOUNT", "0"}, {"CASH_AMN", "12.00"}, {"CHECK_AMN", "3.00"}},
       {.Balance = 10000, .Interest = 500, .InterestPaid = 200},
       0,
       0,
       "-15.00",
       "0.00"},
      {"taxes of what the principal pays after earlier payments",
       {{"BALANCE", "57.00"},
        {"WORK_TOTAL", "107.00"},
        {"TAX_TOTAL", "7.00"},
        {"OTHER_TAX", "1.00"}},
       {{"AMOUNT", "57.00"}},
       {.Balance = 0, .PrincipalApplied = 5700},
       373,
       53,
       "57.00",
       "0.00"},
      {"interest paid carries no tax",
       {{"BALANCE", "107.00"},
        {"INTEREST", "10.00"},
        {"WORK_TOTAL", "107.00"},
        {"TAX_TOTAL", "7.00"}},
       {{"AMOUNT", "60.00"}},
       {.Balance = 5700, .Interest = 0, .InterestPaid = 1000, .PrincipalApplied = 5000},
       327,
       0,
       "60.00",
       "0.00"},
  };
  for (const auto& c : cases) {
    auto plan = PlanOrderPayment(catalog(), invoice(c.order), paying(c.receipt));
    // Stops here on a refusal, because the lines below read through the plan.
    ASSERT_TRUE(plan) << c.name << ": " << plan.error().message();
    EXPECT_EQ(plan->Allocation, c.allocation) << c.name;
    EXPECT_EQ(plan->Tax, c.tax) << c.name;
    EXPECT_EQ(plan->Tax2, c.tax2) << c.name;
    // The receipt holds the taxes as text and the plan holds them as cents; both must state the
    // same figure.
    EXPECT_EQ(Text(plan->Receipt, "TAX_PAID"), moneyText(c.tax)) << c.name;
    EXPECT_EQ(Text(plan->Receipt, "TAX2_PAID"), moneyText(c.tax2)) << c.name;
    EXPECT_EQ(Text(plan->Receipt, "OVER_SHORT"), c.over_short) << c.name;
    EXPECT_EQ(Text(plan->Receipt, "REMAINDER"), c.remainder) << c.name;
  }
}

TEST(OrderPaymentTest, ReceiptValues) {
  // The typed values are deliberately not in stored form: an amount without decimals, a check
  // number with trailing blanks and an empty date.
  auto plan = PlanOrderPayment(catalog(), invoice({{"BALANCE", "100.00"}}),
                               paying({{"AMOUNT", "20"},
                                       {"CHECK_NO", "1042  "},
                                       {"CHECK_DATE", ""},
                                       {"RECE_DESC", "deposit"}}));
  ASSERT_TRUE(plan) << plan.error().message();
  EXPECT_EQ(plan->Amount, 2000);
  // Compares the complete map, so an unexpected extra field fails too. CHECK_DATE must be absent
  // rather than empty, and RECE_DATE comes from the order's due date.
  EXPECT_EQ(plan->Receipt, (Values{{"RECE_DATE", "2026-04-01"},
                                   {"AMOUNT", "20.00"},
                                   {"CHECK_NO", "1042"},
                                   {"RECE_DESC", "deposit"},
                                   {"OVER_SHORT", "20.00"},
                                   {"CUST_ID", "(415)555-0101"},
                                   {"CUST_NAME", "ACME"},
                                   {"COMPANY_ID", "02"},
                                   {"LAST_DATE", "2026-03-10"},
                                   {"LAST_TIME", "14:05"},
                                   {"REMAINDER", "0.00"},
                                   {"TAX_PAID", "0.00"},
                                   {"TAX2_PAID", "0.00"}}));

  // The helper supplies a due date by default, so it has to be removed again to reach the case
  // where neither side has a date.
  Record undated = invoice({{"BALANCE", "100.00"}});
  undated.Values.erase("DUE_DATE");
  plan = PlanOrderPayment(catalog(), undated, paying({{"AMOUNT", "20"}, {"RECE_DATE", ""}}));
  ASSERT_TRUE(plan) << plan.error().message();
  // Looks for the key itself, since Text could not tell a missing date from an empty one.
  EXPECT_FALSE(plan->Receipt.contains("RECE_DATE"));
  // A typed date must be used even when there is no due date to fall back on. AMOUNT is left out,
  // which also shows that a plan is possible without one.
  plan = PlanOrderPayment(catalog(), undated, paying({{"RECE_DATE", "2026-03-09"}}));
  ASSERT_TRUE(plan) << plan.error().message();
  EXPECT_EQ(Text(plan->Receipt, "RECE_DATE"), "2026-03-09");
}

TEST(OrderPaymentTest, Refusals) {
  const struct {
    std::string name;
    Values order;
    // Several values sit just past a limit: 100.01 is one cent above the balance, and the check
    // number has 12 characters where 11 fit. RECEIPT_NO is a field name that may not be typed at
    // all.
    Values receipt;
    std::string field;  // empty for a plain ErrInvalid
    std::string message;
  } cases[] = {
      {"above balance and interest",
       {{"BALANCE", "100.00"}},
       {{"AMOUNT", "100.01"}},
       "R.AMOUNT",
       "payment exceeds the available invoice balance"},
      {"a negative amount",
       {{"BALANCE", "100.00"}, {"INTEREST", "5.00"}},
       {{"AMOUNT", "-5.00"}},
       "R.AMOUNT",
       "Enter a payment amount of 0.00 or more."},
      {"receipt number", {{"BALANCE", "100.00"}}, {{"AMOUNT", "1"}, {"RECEIPT_NO", "7"}}, "", ""},
      {"nothing owed", {{"BALANCE", "0.00"}, {"INTEREST", "5.00"}}, {{"AMOUNT", "1"}}, "", ""},
      {"a date the field refuses",
       {{"BALANCE", "100.00"}},
       {{"CHECK_DATE", "2026-13-01"}},
       "R.CHECK_DATE",
       "use a valid YYYY-MM-DD date"},
      {"too long a check number",
       {{"BALANCE", "100.00"}},
       {{"CHECK_NO", "123456789012"}},
       "R.CHECK_NO",
       "maximum 11 characters"},
  };
  for (const auto& c : cases) {
    auto plan = PlanOrderPayment(catalog(), invoice(c.order), paying(c.receipt));
    ASSERT_FALSE(plan) << c.name;
    // Holds for both kinds of refusal, so this check alone cannot tell a validation error from a
    // plain ErrInvalid; the pointer below does.
    EXPECT_TRUE(plan.error().Is(ErrInvalid)) << c.name;
    const auto* problems = plan.error().As<ValidationError>();
    if (c.field.empty()) {
      // A plain refusal must carry no field messages, and there is nothing further to compare.
      EXPECT_EQ(problems, nullptr) << c.name;
      continue;
    }
    ASSERT_NE(problems, nullptr) << c.name;
    // Comparing the whole map also proves that no second field is reported.
    EXPECT_EQ(problems->Fields, (std::map<std::string, std::string>{{c.field, c.message}}))
        << c.name;
  }
  // Unreadable stored interest must stop the plan instead of counting as 0. Just the failure is
  // checked here, not its kind.
  EXPECT_FALSE(PlanOrderPayment(catalog(), invoice({{"BALANCE", "100.00"}, {"INTEREST", "x"}}),
                                paying({{"AMOUNT", "1"}})));
}

// Payments taken one after another until the invoice is settled: each
// splits interest first, and the tax parts of all of them never pass
// either tax and sum to it exactly once BALANCE is 0.
TEST(OrderPaymentTest, SuccessivePaymentsPayEachTaxOnce) {
  // The fixed seed repeats the same figures on each run with the same standard library, so a
  // failure can be reproduced.
  std::mt19937_64 random(20260310);
  auto between = [&random](std::int64_t low, std::int64_t high) {
    return std::uniform_int_distribution<std::int64_t>(low, high)(random);
  };
  for (int i = 0; i < 300; ++i) {
    // Starting at 2 and keeping both taxes below the total means the plan takes its tax branch. A
    // tax equal to the total would give shares of 0, and the sums at the end could not match.
    const std::int64_t total = between(2, 600000);
    const std::int64_t tax = between(0, total - 1);
    const std::int64_t tax2 = between(0, total - 1);
    // At least one cent is owed, as the plan requires. A balance below the total stands for an
    // invoice that is already partly paid.
    std::int64_t balance = between(1, total);
    std::int64_t interest = between(0, 5000);
    std::int64_t paid = between(0, 5000);
    // What payments before these took: the shares of the principal paid.
    std::int64_t taxes = orders::ProportionalTax(total, tax, total - balance).value();
    std::int64_t taxes2 = orders::ProportionalTax(total, tax2, total - balance).value();
    // Names the drawn amounts in failure messages, since random cases have no name of their own.
    const std::string figures = moneyText(balance) + " of " + moneyText(total) + " tax " +
                                moneyText(tax) + "/" + moneyText(tax2);
    for (int payment = 0; balance > 0; ++payment) {
      // Rebuilt for each payment from the figures the previous plan returned, just as a caller
      // would write them back to the order.
      const Values order = {{"BALANCE", moneyText(balance)}, {"INTEREST", moneyText(interest)},
                            {"INT_PAID", moneyText(paid)},   {"WORK_TOTAL", moneyText(total)},
                            {"TAX_TOTAL", moneyText(tax)},   {"OTHER_TAX", moneyText(tax2)}};
      const std::int64_t owed = balance + interest;
      // The sixth payment takes everything still owed, so the loop ends. Earlier ones are drawn
      // from 1 cent up to the full debt and may settle the invoice sooner.
      const std::int64_t amount = payment == 5 ? owed : between(1, owed);
      auto plan =
          PlanOrderPayment(catalog(), invoice(order), paying({{"AMOUNT", moneyText(amount)}}));
      ASSERT_TRUE(plan) << figures << ": " << plan.error().message();
      const orders::PaymentResult& after = plan->Allocation;
      // Each cent of the amount must land in either interest or principal.
      EXPECT_EQ(after.InterestPaid - paid + after.PrincipalApplied, amount) << figures;
      EXPECT_EQ(after.Balance, balance - after.PrincipalApplied) << figures;
      taxes += plan->Tax;
      taxes2 += plan->Tax2;
      // Checked after each payment and not just at the end, so an excess that a later payment
      // would even out is still found.
      EXPECT_LE(taxes, tax) << figures;
      EXPECT_LE(taxes2, tax2) << figures;
      // These three carry over to the next round; the total and both taxes stay fixed for the
      // whole invoice.
      balance = after.Balance;
      interest = after.Interest;
      paid = after.InterestPaid;
    }
    // The shares form a chain in which each payment starts where the last one stopped, so their
    // sum is the share of the full total, which is the tax itself.
    EXPECT_EQ(taxes, tax) << figures;
    EXPECT_EQ(taxes2, tax2) << figures;
  }
}

}  // namespace
}  // namespace quillstone::store
