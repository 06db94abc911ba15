/*
 * Drives the receipt planner from fixture to finished plan. The fixtures make a customer, invoices
 * and jobs; `review` seals them into a context, and `paying` builds a policy that carries that
 * context's fingerprint, so a test changes just the part it is about. `refusal` flattens a plan's
 * outcome to one text for comparison. The last test replays random payments against its own copy
 * of the balances and checks the tax rounding with separately written arithmetic.
 */
#include "quillstone/store/receipt_plan.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <random>

#include "quillstone/store/invoice.h"

namespace quillstone::store {
namespace {

// Loaded once on first use and kept for the whole run, so the table reference that `registers`
// hands out stays valid in every test.
const schema::Catalog& catalog() {
  static const schema::Catalog loaded = schema::LoadRuntime().value();
  return loaded;
}

const schema::Table& registers() { return *catalog().Table("REGISTER"); }

// SITE_BILL "B" is what lets the review accept this customer. WORK_DATE is set nine days before
// the business date so that a test can tell which of the two a receipt's RECE_DATE came from.
Record billingCustomer() {
  return Record{.ID = 7,
                .Version = 3,
                .Values = {{"PHONE", "(415)555-0101"},
                           {"ACCT_NAME", "ACME"},
                           {"SITE_BILL", "B"},
                           {"WORK_DATE", "2026-03-01"}}};
}

// An open posted invoice at version 2. Entries in `more` win, because emplace leaves a key that is
// already there alone: passing DUE_DATE "2026-04-01" keeps it over the default below. An
// application must name version 2 to be accepted.
Record invoice(std::int64_t id, std::string balance, std::string interest = "0.00",
               Values more = {}) {
  more.emplace("POSTED", "true");
  more.emplace("WORK_ORDER", fmt::format("{:05d}", id));
  more.emplace("INVOICE_NO", fmt::format("9{:05d}", id));
  more.emplace("BALANCE", balance);
  more.emplace("INTEREST", interest);
  more.emplace("INT_PAID", "0.00");
  // The total defaults to the balance, an invoice on which nothing has been paid. Tests of tax
  // shares override it, as the total is the divisor of the share.
  more.emplace("WORK_TOTAL", balance);
  more.emplace("TAX_TOTAL", "0.00");
  more.emplace("OTHER_TAX", "0.00");
  // Before the business date of 2026-03-10, so by default the whole balance is due.
  more.emplace("DUE_DATE", "2026-03-01");
  return Record{.ID = id, .Version = 2, .Values = std::move(more)};
}

// An unposted order at version 1. It carries a TAX_TOTAL of 1.00 on purpose: a job's application
// must show no tax although the order has some.
Record job(std::int64_t id, std::string total) {
  return Record{.ID = id,
                .Version = 1,
                .Values = {{"POSTED", "false"},
                           {"WORK_ORDER", fmt::format("{:05d}", id)},
                           {"WORK_TOTAL", total},
                           {"TAX_TOTAL", "1.00"},
                           {"BALANCE", total}}};
}

// A context under which a receipt carries no company: an empty policy company is planned, and "01"
// is refused. It is static because `review` takes it by reference as a default argument.
const OrderSaveChoicesContext& companiesOff() {
  static const OrderSaveChoicesContext context = BuildOrderSaveChoices("ann", 1, 1, "", "shared");
  return context;
}

ReceiptAllocationContext review(const std::vector<Record>& orders,
                                const OrderSaveChoicesContext& company = companiesOff()) {
  return BuildReceiptReview("ann", "2026-03-10", billingCustomer(), company, orders).value();
}

// A moment in March 2026 counted from midnight UTC, with the zone left at its default.
ZonedTime at(int day, int hour, int minute) {
  return ZonedTime{.At = tessaly::Instant(std::chrono::sys_days(std::chrono::year(2026) / 3 / day)) +
                         std::chrono::hours(hour) + std::chrono::minutes(minute)};
}

ReceiptDraftPolicy paying(const ReceiptAllocationContext& context, std::string amount,
                          std::vector<ReceiptApplication> applications) {
  return ReceiptDraftPolicy{.BusinessClock = at(10, 14, 5),
                            .Context = context.Fingerprint,
                            .Today = "2026-03-10",
                            .CustomerID = context.Customer.ID,
                            .Receipt = {{"AMOUNT", amount}, {"CASH_AMN", amount}},
                            .Applications = std::move(applications)};
}

// "planned" for a success, "FIELD: message" for the first field of a validation error, and
// otherwise the plain error message, which for the sentinel errors equals their text.
std::string refusal(const Result<ReceiptPlan>& plan) {
  if (plan) return "planned";
  if (const auto* fields = plan.error().As<ValidationError>()) {
    return fields->Fields.begin()->first + ": " + fields->Fields.begin()->second;
  }
  return plan.error().message();
}

TEST(ReceiptPlanTest, ReviewOfTheCustomer) {
  // A zero balance makes this invoice closed: it is missing from the targets and the counts below.
  Record paid = invoice(1, "0.00");
  Record later = invoice(2, "40.00", "2.50", {{"DUE_DATE", "2026-04-01"}});
  // A blank due date counts as due. With `later` not yet due, Balance is 40.00 + 60.00 = 100.00
  // while Due is 60.00.
  Record undated = invoice(3, "60.00", "0.00", {{"DUE_DATE", ""}});
  Record interest_only = invoice(4, "0.005");
  const std::vector<Record> all = {paid, later, undated, job(5, "25.00")};
  const ReceiptAllocationContext context = review(all);
  EXPECT_EQ(context.Balance, "100.00");
  EXPECT_EQ(context.Due, "60.00");
  EXPECT_EQ(context.Interest, "2.50");
  EXPECT_EQ(context.OpenInvoices, 2);
  EXPECT_EQ(context.OpenJobs, 1);
  ASSERT_EQ(context.Targets.size(), 3u);
  // The paid invoice is dropped and the rest keep their reading order: 2, 3, then job 5.
  EXPECT_EQ(context.Targets[0].ID, 2);
  EXPECT_EQ(context.Targets[2].ID, 5);
  EXPECT_EQ(context.Fingerprint.size(), 64u);

  auto text = context.ToJSON();
  ASSERT_TRUE(text);
  auto back = ReceiptAllocationContext::FromJSON(*text);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, context);

  // A paid invoice is no target, but its version is sealed.
  std::vector<Record> touched = all;
  touched[0].Version = 9;
  EXPECT_NE(review(touched).Fingerprint, context.Fingerprint);
  // Only the actor differs here, the company context still being the one built for "ann", so the
  // actor itself must enter the seal.
  EXPECT_NE(BuildReceiptReview("bob", "2026-03-10", billingCustomer(), companiesOff(), all)
                ->Fingerprint,
            context.Fingerprint);

  // The balance of 0.005 is finer than a cent; the review must fail on it, not round it.
  EXPECT_FALSE(BuildReceiptReview("ann", "2026-03-10", billingCustomer(), companiesOff(),
                                  {interest_only}));
  Record site = billingCustomer();
  site.Values["SITE_BILL"] = "S";
  Record deleted = billingCustomer();
  deleted.Deleted = true;
  // Each row breaks one precondition: no actor, a well-formed date that is no calendar day, a
  // customer that is not a billing one, a deleted customer, and one without an ID.
  for (const auto& [actor, today, customer] :
       std::vector<std::tuple<std::string, std::string, Record>>{
           {"", "2026-03-10", billingCustomer()},
           {"ann", "2026-02-30", billingCustomer()},
           {"ann", "2026-03-10", site},
           {"ann", "2026-03-10", deleted},
           {"ann", "2026-03-10", Record{.Values = billingCustomer().Values}}}) {
    auto refused = BuildReceiptReview(actor, today, customer, companiesOff(), all);
    ASSERT_FALSE(refused) << actor << today;
    EXPECT_TRUE(refused.error().Is(ErrInvalid));
  }
}

TEST(ReceiptPlanTest, CumulativeTaxShares) {
  const ReceiptAllocationContext context =
      review({invoice(1, "100.00", "0.00", {{"TAX_TOTAL", "10.00"}, {"OTHER_TAX", "5.00"}}),
              invoice(2, "100.00", "0.00", {{"TAX_TOTAL", "10.00"}, {"OTHER_TAX", "5.00"}})});
  auto plan = PlanReceipt(registers(), context,
                          paying(context, "66.66",
                                 {{.OrderID = 1, .Version = 2, .Amount = "33.33"},
                                  {.OrderID = 2, .Version = 2, .Amount = "33.33"}}));
  ASSERT_TRUE(plan) << refusal(plan);
  ASSERT_EQ(plan->Effects.size(), 2u);
  // Each application carries exactly 333.3 cents of the first tax. The running sum is rounded, not
  // the share: 333.3 gives 333, then 666.6 gives 667, which leaves 334 for the second.
  EXPECT_EQ(plan->Effects[0].Tax, 333);
  EXPECT_EQ(plan->Effects[1].Tax, 334);
  // The same rule can favour the first application: 166.65 rounds to 167, the sum of 333.3 to 333,
  // so the second gets 166.
  EXPECT_EQ(plan->Effects[0].Tax2, 167);
  EXPECT_EQ(plan->Effects[1].Tax2, 166);
  EXPECT_EQ(Text(plan->Values, "TAX_PAID"), "6.67");
  EXPECT_EQ(Text(plan->Values, "TAX2_PAID"), "3.33");
  EXPECT_EQ(Text(plan->Values, "REMAINDER"), "0.00");
  EXPECT_EQ(Text(plan->Values, "OVER_SHORT"), "0.00");
  EXPECT_EQ(Text(plan->Values, "LAST_TIME"), "14:05");
  // The receipt names its customer by PHONE, not by the record's ID.
  EXPECT_EQ(Text(plan->Values, "CUST_ID"), "(415)555-0101");
  EXPECT_EQ(Text(plan->Values, "RECE_DATE"), "2026-03-01");
  // Split over two invoices: neither takes the receipt's number.
  EXPECT_FALSE(plan->OrderPatch(plan->Effects[0], "000123").contains("RECEIPT_NO"));
  EXPECT_EQ(Text(plan->OrderPatch(plan->Effects[1], "000123"), "BALANCE"), "66.67");
}

TEST(ReceiptPlanTest, Applications) {
  const Record taxed = invoice(1, "100.00", "12.00",
                               {{"WORK_TOTAL", "100.00"}, {"TAX_TOTAL", "8.00"},
                                {"OTHER_TAX", "2.00"}, {"INT_PAID", "1.00"}});
  const ReceiptAllocationContext context = review({taxed, job(5, "25.00")});

  auto partial = PlanReceipt(registers(), context,
                             paying(context, "30.00", {{.OrderID = 1, .Version = 2, .Amount = "30.00"}}));
  ASSERT_TRUE(partial) << refusal(partial);
  const ReceiptEffect& first = partial->Effects.at(0);
  // Interest is paid first: 12.00 of the 30.00 clears it, and 18.00 lowers the balance from 100.00
  // to 82.00. INT_PAID grows from 1.00 to 13.00.
  EXPECT_EQ(first.Principal, 1800);
  EXPECT_EQ(first.Interest, 1200);
  EXPECT_EQ(Text(first.After.Values, "BALANCE"), "82.00");
  EXPECT_EQ(Text(first.After.Values, "INTEREST"), "0.00");
  EXPECT_EQ(Text(first.After.Values, "INT_PAID"), "13.00");
  // The share is measured on the whole amount applied, interest included: 30.00 of 100.00 carries
  // 2.40 of the 8.00 tax.
  EXPECT_EQ(first.Tax, 240);
  // One application took the whole receipt and the invoice is posted, so the order gets the
  // receipt's number.
  EXPECT_EQ(Text(partial->OrderPatch(first, "000123"), "RECEIPT_NO"), "000123");
  EXPECT_EQ(Text(partial->OrderPatch(first, "000123"), "LAST_DATE"), "2026-03-10");

  // Paying at least the total takes the whole of both taxes; the second
  // application starts from the first one's result.
  auto whole = PlanReceipt(registers(), context,
                           paying(context, "112.00",
                                  {{.OrderID = 1, .Version = 2, .Amount = "12.00"},
                                   {.OrderID = 1, .Version = 2, .Amount = "100.00"}}));
  ASSERT_TRUE(whole) << refusal(whole);
  // Both applications name version 2, the version in the context; a plan does not raise it between
  // steps. What is chained is the record, so the second sees an interest of 0.00.
  EXPECT_EQ(whole->Effects[1].Before, whole->Effects[0].After);
  // The 12.00 goes wholly to interest and still carries 12% of the 8.00 tax.
  EXPECT_EQ(whole->Effects[0].Tax, 96);
  EXPECT_EQ(whole->Effects[1].Tax, 800);
  EXPECT_EQ(whole->Effects[1].Tax2, 200);
  EXPECT_EQ(Text(whole->Effects[1].After.Values, "BALANCE"), "0.00");

  // A job takes no tax and may go below zero.
  auto prepaid = PlanReceipt(registers(), context,
                             paying(context, "40.00", {{.OrderID = 5, .Version = 1, .Amount = "40.00"}}));
  ASSERT_TRUE(prepaid) << refusal(prepaid);
  EXPECT_EQ(prepaid->Effects[0].Tax, 0);
  EXPECT_EQ(Text(prepaid->Effects[0].After.Values, "BALANCE"), "-15.00");
  EXPECT_EQ(Text(prepaid->Values, "TAX_PAID"), "0.00");
  // The job took the whole receipt, yet it is not posted, so it gets no number.
  EXPECT_FALSE(prepaid->OrderPatch(prepaid->Effects[0], "000123").contains("RECEIPT_NO"));
}

TEST(ReceiptPlanTest, ReceiptValues) {
  const ReceiptAllocationContext context = review({invoice(1, "100.00")});
  ReceiptDraftPolicy refund = paying(context, "-20.00", {});
  // Replacing the map also drops the CASH_AMN that `paying` set, which leaves the check as the
  // only tender.
  refund.Receipt = {{"AMOUNT", "-20.00"}, {"EXPLAIN", "returned part"}, {"RECE_DATE", ""},
                    {"CHECK_AMN", "5"}};
  auto planned = PlanReceipt(registers(), context, refund);
  ASSERT_TRUE(planned) << refusal(planned);
  EXPECT_TRUE(planned->Effects.empty());
  EXPECT_EQ(planned->Amount, -2000);
  // Nothing is applied, so the whole amount remains. OVER_SHORT is the amount less the tender:
  // -20.00 - 5.00 = -25.00.
  EXPECT_EQ(Text(planned->Values, "REMAINDER"), "-20.00");
  EXPECT_EQ(Text(planned->Values, "OVER_SHORT"), "-25.00");
  EXPECT_EQ(Text(planned->Values, "EXPLAIN"), "RETURNED PART");
  EXPECT_EQ(Text(planned->Values, "CHECK_AMN"), "5.00");
  // An empty RECE_DATE is treated like a missing one and filled from the customer's WORK_DATE.
  EXPECT_EQ(Text(planned->Values, "RECE_DATE"), "2026-03-01");

  ReceiptAllocationContext undated = context;
  // The stored fingerprint is left as it was and the plan still goes through: the planner compares
  // the text and does not seal the context anew. Without a WORK_DATE the receipt falls back to
  // Today.
  undated.Customer.Values.erase("WORK_DATE");
  auto today = PlanReceipt(registers(), undated, refund);
  ASSERT_TRUE(today);
  EXPECT_EQ(Text(today->Values, "RECE_DATE"), "2026-03-10");
}

TEST(ReceiptPlanTest, Refusals) {
  const ReceiptAllocationContext context = review({invoice(1, "100.00"), job(5, "25.00")});
  const std::string invalid(ErrInvalid.text());
  const std::string changed(ErrConflict.text());
  const ReceiptApplication all{.OrderID = 1, .Version = 2, .Amount = "100.00"};
  // Applies one change to a policy known to plan, so that a refusal can come only from that
  // change. The first expectation below proves the unchanged policy.
  auto with = [&](auto change) {
    ReceiptDraftPolicy policy = paying(context, "100.00", {all});
    change(policy);
    return refusal(PlanReceipt(registers(), context, policy));
  };
  EXPECT_EQ(with([](ReceiptDraftPolicy&) {}), "planned");
  EXPECT_EQ(with([](ReceiptDraftPolicy& p) { p.CustomerID = 8; }), invalid);
  EXPECT_EQ(with([](ReceiptDraftPolicy& p) { p.Today = "2026-3-10"; }), invalid);
  // One minute past midnight on the 11th disagrees with a Today of the 10th.
  EXPECT_EQ(with([](ReceiptDraftPolicy& p) { p.BusinessClock = at(11, 0, 1); }), invalid);
  EXPECT_EQ(with([](ReceiptDraftPolicy& p) { p.Context = "other"; }), changed);
  EXPECT_EQ(with([](ReceiptDraftPolicy& p) { p.Company = "01"; }), invalid);
  // CUST_ID is set by the plan and is not among the fields a user may enter.
  EXPECT_EQ(with([](ReceiptDraftPolicy& p) { p.Receipt["CUST_ID"] = "1"; }), invalid);
  EXPECT_EQ(with([](ReceiptDraftPolicy& p) { p.Receipt["AMOUNT"] = "1.234"; }),
            "AMOUNT: \"1.234\" exceeds 2 decimal places");
  EXPECT_EQ(with([](ReceiptDraftPolicy& p) { p.Receipt["CHECK_NO"] = "123456789012"; }),
            "CHECK_NO: maximum 11 characters");
  EXPECT_EQ(with([](ReceiptDraftPolicy& p) { p.Receipt["CHECK_DATE"] = "tomorrow"; }),
            "CHECK_DATE: use a valid YYYY-MM-DD date");
  EXPECT_EQ(with([](ReceiptDraftPolicy& p) { p.Applications[0].Version = 3; }), changed);
  // An order missing from the targets is reported like one whose version moved, as a conflict.
  EXPECT_EQ(with([](ReceiptDraftPolicy& p) { p.Applications[0].OrderID = 2; }), changed);
  EXPECT_EQ(with([](ReceiptDraftPolicy& p) { p.Applications[0].Amount = "60.00"; }),
            "_allocation: Apply the entire receipt before saving.");
  EXPECT_EQ(with([](ReceiptDraftPolicy& p) { p.Applications[0].Amount = "100.01"; }),
            "_allocation: Apply a positive amount no greater than the remaining receipt.");
  EXPECT_EQ(with([](ReceiptDraftPolicy& p) { p.Applications[0].Amount = "0"; }),
            "_allocation: Apply a positive amount no greater than the remaining receipt.");
  // The receipt's amount is raised along with the application, so the check against the remaining
  // receipt passes and the invoice's own limit of 100.00 is reached.
  EXPECT_EQ(with([](ReceiptDraftPolicy& p) {
              p.Receipt = {{"AMOUNT", "120.00"}};
              p.Applications[0].Amount = "120.00";
            }),
            "_allocation: payment exceeds the available invoice balance");
  EXPECT_EQ(with([](ReceiptDraftPolicy& p) {
              p.Receipt = {{"AMOUNT", "-20.00"}};
              p.Applications[0].Amount = "-20.00";
            }),
            invalid);

  // 999 applications are planned, 1,000 refused.
  std::vector<ReceiptApplication> many(999, {.OrderID = 5, .Version = 1, .Amount = "0.01"});
  // A job has no upper limit on what it takes, so one order can serve all 999 cents.
  ReceiptDraftPolicy most = paying(context, "9.99", many);
  EXPECT_EQ(refusal(PlanReceipt(registers(), context, most)), "planned");
  many.push_back(many.back());
  // The amount matches the thousand applications exactly; the count alone is refused.
  EXPECT_EQ(refusal(PlanReceipt(registers(), context, paying(context, "10.00", many))), invalid);

  const OrderSaveChoicesContext on = BuildOrderSaveChoices("ann", 1, 1, "3", "company");
  const ReceiptAllocationContext companies = review({invoice(1, "100.00")}, on);
  ReceiptDraftPolicy policy = paying(companies, "100.00", {all});
  policy.Company = "3";
  // Here a company is required, and it must have two digits: "3" fails although it is the user's
  // default, while "00" is accepted and stored.
  EXPECT_EQ(refusal(PlanReceipt(registers(), companies, policy)),
            "COMPANY_ID: Choose a company number from 00 to 99.");
  policy.Company = "00";
  EXPECT_EQ(refusal(PlanReceipt(registers(), companies, policy)), "planned");
  EXPECT_EQ(Text(PlanReceipt(registers(), companies, policy)->Values, "COMPANY_ID"), "00");

  // Company numbering is on but the user has no default company, which is refused even for an
  // otherwise valid receipt.
  const ReceiptAllocationContext counters =
      review({invoice(1, "100.00")}, BuildOrderSaveChoices("ann", 1, 1, "", "company"));
  auto refused = PlanReceipt(registers(), counters, paying(counters, "100.00", {all}));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(ErrInvalid));
  EXPECT_EQ(refused.error().message(), std::string("invalid record: ") + std::string(kNoDefaultCompany));

  const schema::Table* orders_table = catalog().Table("ORDERS");
  ASSERT_NE(orders_table, nullptr);
  EXPECT_EQ(refusal(PlanReceipt(*orders_table, context, paying(context, "100.00", {all}))),
            invalid);
}

// The cents of an exact amount rounded half away from zero, computed apart
// from the plan's own rounding.
std::int64_t halfAway(const mpq_class& value) {
  // Adds half a unit before a truncating division, on the absolute value so that halves move away
  // from zero. For -5/2 this gives (10 + 2) / 4 = 3, hence -3.
  mpz_class twice_num = 2 * abs(value.get_num()) + value.get_den();
  mpz_class twice_den = 2 * value.get_den();
  mpz_class rounded = twice_num / twice_den;
  return (sgn(value) < 0 ? -rounded : rounded).get_si();
}

TEST(ReceiptPlanTest, CumulativeRoundingProperty) {
  // A fixed seed makes a failing round repeat on the next run.
  std::mt19937_64 random(20260310);
  auto between = [&](std::int64_t low, std::int64_t high) {
    return std::uniform_int_distribution<std::int64_t>(low, high)(random);
  };
  for (int round = 0; round < 300; ++round) {
    std::vector<Record> invoices;
    // The test's own copy of what is still open, lowered with each payment; the context keeps the
    // starting amounts.
    std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>> open;  // balance, interest
    const int count = static_cast<int>(between(1, 6));
    for (int i = 1; i <= count; ++i) {
      const std::int64_t total = between(100, 500000);
      const std::int64_t tax = between(0, total - 1);
      const std::int64_t tax2 = between(0, total - 1);
      const std::int64_t balance = between(1, total);
      const std::int64_t interest = between(0, 3) == 0 ? 0 : between(0, 5000);
      invoices.push_back(invoice(i, moneyText(balance), moneyText(interest),
                                 {{"WORK_TOTAL", moneyText(total)},
                                  {"TAX_TOTAL", moneyText(tax)},
                                  {"OTHER_TAX", moneyText(tax2)}}));
      open[i] = {balance, interest};
    }
    const ReceiptAllocationContext context = review(invoices);
    std::vector<ReceiptApplication> applications;
    std::int64_t amount = 0;
    const int steps = static_cast<int>(between(1, 12));
    for (int step = 0; step < steps; ++step) {
      const std::int64_t id = between(1, count);
      auto& [balance, interest] = open[id];
      // Skips an order paid in full, for which `between(1, 0)` would be an invalid range.
      if (balance + interest < 1) continue;
      const std::int64_t paid = between(1, balance + interest);
      // Interest before principal, as the plan does it; any other split would let the copy drift
      // and produce payments the plan refuses.
      const std::int64_t on_interest = std::min(paid, interest);
      interest -= on_interest;
      balance -= paid - on_interest;
      amount += paid;
      applications.push_back({.OrderID = id, .Version = 2, .Amount = moneyText(paid)});
    }
    if (applications.empty()) continue;
    auto plan = PlanReceipt(registers(), context, paying(context, moneyText(amount), applications));
    ASSERT_TRUE(plan) << refusal(plan);

    mpq_class exact1 = 0;
    mpq_class exact2 = 0;
    std::int64_t taxes1 = 0;
    std::int64_t taxes2 = 0;
    for (const ReceiptEffect& effect : plan->Effects) {
      const Values& order = effect.Before.Values;
      const std::int64_t total = money(order, "WORK_TOTAL").value();
      mpq_class share1 = receiptTaxFraction(total, money(order, "TAX_TOTAL").value(),
                                            effect.Amount).rational();
      mpq_class share2 = receiptTaxFraction(total, money(order, "OTHER_TAX").value(),
                                            effect.Amount).rational();
      // A share is the difference of two rounded running sums, each at most half a cent off, so it
      // can miss its exact value by up to one cent but no more.
      EXPECT_LE(abs(mpq_class(effect.Tax - share1)), 1);
      EXPECT_LE(abs(mpq_class(effect.Tax2 - share2)), 1);
      EXPECT_EQ(effect.Principal + effect.Interest, effect.Amount);
      exact1 += share1;
      exact2 += share2;
      taxes1 += effect.Tax;
      taxes2 += effect.Tax2;
    }
    EXPECT_EQ(moneyText(taxes1), Text(plan->Values, "TAX_PAID"));
    EXPECT_EQ(moneyText(taxes2), Text(plan->Values, "TAX2_PAID"));
    // However many applications there are, the total equals the exact sum rounded once.
    EXPECT_EQ(taxes1, halfAway(exact1));
    EXPECT_EQ(taxes2, halfAway(exact2));
  }
}

}  // namespace
}  // namespace quillstone::store
