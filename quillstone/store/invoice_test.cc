/*
 * Checks the rules for posting an invoice: the plan for the order header and its quick receipt,
 * the customer's visit statistics, and the sealed set of invoice rights. Most tests are tables of
 * cases whose inputs change a few fields of a shared order, so a case's name and its changed
 * fields show which rule it covers. Plans are compared as whole JSON texts and statistics as whole
 * patches, so an extra field fails a test just as a wrong one does. Failures are compared by their
 * field messages or error text. The functions get the date and clock as arguments, which keeps the
 * expected results fixed.
 */
#include "quillstone/store/invoice.h"

#include <gtest/gtest.h>

#include "tessaly/base/hash.h"
#include "tessaly/base/json_codec.h"

namespace quillstone::store {
namespace {

using namespace std::chrono_literals;

// Loaded on first use and shared from then on, so the planning cases do not each load the schema.
const schema::Catalog& catalog() {
  static const schema::Catalog loaded = schema::Load().value();
  return loaded;
}

// 14:05 UTC read five hours west of it.
const ZonedTime kClock{
    .At = tessaly::Instant(std::chrono::sys_days(std::chrono::year(2024) / 3 / 1) + 14h + 5min),
    .Offset = -5h};

// Figures left out stay empty strings, not "0.00". An empty subtotal ends up as a BASE_PRICE of
// 0.00 in the plan.
orders::Totals figures(std::string total, std::string subtotal = "", std::string tax1 = "",
                       std::string tax2 = "") {
  orders::Totals totals;
  totals.Total = std::move(total);
  totals.Subtotal = std::move(subtotal);
  totals.Tax1 = std::move(tax1);
  totals.Tax2 = std::move(tax2);
  return totals;
}

// Works on a copy, so the shared base values stay as they are. A change to nullopt keeps the key
// with no value rather than removing it.
Values with(Values values, const Values& changes) {
  for (const auto& [key, value] : changes) values[key] = value;
  return values;
}

// Turns a validation error into "FIELD=message;" pairs. Any other error gives an empty string,
// which tells the caller to compare the plain message instead.
std::string fields(const Error& error) {
  const ValidationError* invalid = error.As<ValidationError>();
  if (invalid == nullptr) return "";
  std::string text;
  for (const auto& [key, message] : invalid->Fields) text += key + "=" + message + ";";
  return text;
}

// The balance is the new total plus what the stored order still owed, less the part of a receipt
// that goes to principal: 150.00 + 10.00 gives 160.00. Interest is paid first, so 155.00 against
// 150.00 and 5.00 of interest leaves zero, while 4.00 pays interest only and no tax. Tax is shared
// out in proportion: 100.00 of 150.00 carries 8.00 of the 12.00.
TEST(PlanInitialInvoiceTest, Plans) {
  const Values order = {
      {"WORK_DATE", "2024-03-01"},     {"DUE_DATE", "2024-03-31"}, {"TYPE", "J"},
      {"BILL_PHONE", "(415)555-0101"}, {"BILL_TO", "ACME"},        {"COMPANY_ID", "01"}};
  // Subtotal and tax add up to the total: 138.00 + 12.00 = 150.00.
  const orders::Totals totals = figures("150.00", "138.00", "12.00", "0.00");
  // The stored BASE_PRICE of 108.00 differs from the new subtotal on purpose: the posted header
  // must show 138.00, the net of the new totals.
  const Values stored = {{"BASE_PRICE", "108.00"}, {"TAX_TOTAL", "8.00"},
                         {"OTHER_TAX", "0.00"},    {"BALANCE", "0.00"},
                         {"INTEREST", "5.00"},     {"INV_DATE", "2024-01-15"}};
  const struct {
    std::string name;
    // Zero stands for a new order without stored values; 7 is an order already on file.
    std::int64_t previous_id;
    // The due date is checked against the work date in current. An empty or earlier one is refused
    // with the same message, though an estimate with a zero total passes without one and turns
    // from type E into C.
    Values previous, current;
    orders::Totals totals;
    // When not empty, the invoice replaces a voided one: it keeps the stored INV_DATE and the old
    // balance of 40.00 is not added. That balance is still parsed, so "4x" fails even though its
    // value would go unused.
    std::string replacement;
    // The quick receipt as entered. OVER_SHORT is recomputed, so 100.00 against 120.00 in cash
    // gives -20.00 whatever was typed. RECE_DATE defaults to the due date. One cent over balance
    // and interest is refused, as is a negative amount, a field outside the allowed set, or any
    // receipt on a zero total. An overlong field is reported before a bad date, so only CHECK_NO
    // shows when both are wrong.
    Values receipt;
    // With a receipt already stored, the 40.00 still lowers the balance from 100.00 to 60.00, but
    // the plan holds no second receipt and its Amount is 0.
    bool has_receipt;
    // Amounts outside Header and Receipt are whole cents, and Interest is written only when it is
    // not zero.
    std::string want;  // the plan's JSON, or the error's fields, or its text
  } cases[] = {
      {"new order without receipt",
       0,
       {},
       order,
       totals,
       "",
       {},
       false,
       R"({"Header":{"BALANCE":"150.00","BASE_PRICE":"138.00","ESTIMATE":"false","INV_DATE":"2024-03-01","POSTED":"true","TYPE":"J","WORK_TOTAL":"150.00"},"Receipt":null,"Balance":15000,"Amount":0,"Tax":0,"Tax2":0})"},
      {"stored job posts the net its taxes were computed on",
       7,
       with(stored, {{"BALANCE", "10.00"}}),
       order,
       totals,
       "",
       {},
       false,
       R"({"Header":{"BALANCE":"160.00","BASE_PRICE":"138.00","ESTIMATE":"false","INV_DATE":"2024-03-01","POSTED":"true","TYPE":"J","WORK_TOTAL":"150.00"},"Receipt":null,"Balance":16000,"Amount":0,"Tax":0,"Tax2":0})"},
      {"replacement",
       7,
       with(stored, {{"BALANCE", "40.00"}}),
       order,
       totals,
       "void-3",
       {},
       false,
       R"({"Header":{"BALANCE":"150.00","BASE_PRICE":"138.00","ESTIMATE":"false","INV_DATE":"2024-01-15","POSTED":"true","TYPE":"J","WORK_TOTAL":"150.00"},"Receipt":null,"Balance":15000,"Amount":0,"Tax":0,"Tax2":0})"},
      {"replacement still reads the old balance",
       7,
       with(stored, {{"BALANCE", "4x"}}),
       order,
       totals,
       "void-3",
       {},
       false,
       "invalid decimal \"4x\""},
      {"zero estimate becomes a cancellation",
       0,
       {},
       with(order, {{"TYPE", "E"}, {"DUE_DATE", std::nullopt}}),
       figures("0.00"),
       "",
       {},
       false,
       R"({"Header":{"BALANCE":"0.00","BASE_PRICE":"0.00","ESTIMATE":"false","INV_DATE":"2024-03-01","POSTED":"true","TYPE":"C","WORK_TOTAL":"0.00"},"Receipt":null,"Balance":0,"Amount":0,"Tax":0,"Tax2":0})"},
      {"zero redo stays a redo",
       0,
       {},
       with(order, {{"TYPE", "R"}}),
       figures("0.00"),
       "",
       {},
       false,
       R"({"Header":{"BALANCE":"0.00","BASE_PRICE":"0.00","ESTIMATE":"false","INV_DATE":"2024-03-01","POSTED":"true","TYPE":"R","WORK_TOTAL":"0.00"},"Receipt":null,"Balance":0,"Amount":0,"Tax":0,"Tax2":0})"},
      {"receipt on a zero total",
       0,
       {},
       order,
       figures("0.00"),
       "",
       {{"AMOUNT", "1.00"}},
       false,
       "invalid record"},
      {"tendered above the amount",
       0,
       {},
       order,
       totals,
       "",
       {{"AMOUNT", "100.00"}, {"CASH_AMN", "120.00"}, {"OVER_SHORT", "7.00"}},
       false,
       R"({"Header":{"BALANCE":"50.00","BASE_PRICE":"138.00","ESTIMATE":"false","INV_DATE":"2024-03-01","POSTED":"true","TYPE":"J","WORK_TOTAL":"150.00"},"Receipt":{"AMOUNT":"100.00","CASH_AMN":"120.00","CHECK_AMN":null,"CHECK_DATE":null,"CHECK_NO":null,"COMPANY_ID":"01","CRED_AMN":null,"CRED_DATE":null,"CRED_NO":null,"CUST_ID":"(415)555-0101","CUST_NAME":"ACME","EXPLAIN":null,"LAST_DATE":"2024-03-01","LAST_TIME":"09:05","OTHER_AMN":null,"OVER_SHORT":"-20.00","RECE_DATE":"2024-03-31","RECE_DESC":null,"RECE_TYPE":"Q","REMAINDER":"0.00","TAX2_PAID":"0.00","TAX_PAID":"8.00"},"Balance":5000,"Amount":10000,"Tax":800,"Tax2":0})"},
      {"receipt of the balance and interest",
       7,
       stored,
       with(order, {{"DUE_DATE", "2024-03-01"}}),
       figures("150.00", "138.00", "12.00", "x"),
       "",
       {{"AMOUNT", "155.00"}, {"CHECK_AMN", "155.00"}, {"RECE_DATE", "2024-03-02"}},
       false,
       R"({"Header":{"BALANCE":"0.00","BASE_PRICE":"138.00","ESTIMATE":"false","INTEREST":"0.00","INT_PAID":"5.00","INV_DATE":"2024-03-01","POSTED":"true","TYPE":"J","WORK_TOTAL":"150.00"},"Receipt":{"AMOUNT":"155.00","CASH_AMN":null,"CHECK_AMN":"155.00","CHECK_DATE":null,"CHECK_NO":null,"COMPANY_ID":"01","CRED_AMN":null,"CRED_DATE":null,"CRED_NO":null,"CUST_ID":"(415)555-0101","CUST_NAME":"ACME","EXPLAIN":null,"LAST_DATE":"2024-03-01","LAST_TIME":"09:05","OTHER_AMN":null,"OVER_SHORT":"0.00","RECE_DATE":"2024-03-02","RECE_DESC":null,"RECE_TYPE":"Q","REMAINDER":"0.00","TAX2_PAID":"0.00","TAX_PAID":"12.00"},"Balance":0,"Amount":15500,"Interest":500,"Tax":1200,"Tax2":0})"},
      {"receipt within the interest pays no tax",
       7,
       with(stored, {{"INT_PAID", "1.00"}}),
       order,
       totals,
       "",
       {{"AMOUNT", "4.00"}, {"CASH_AMN", "4.00"}},
       false,
       R"({"Header":{"BALANCE":"150.00","BASE_PRICE":"138.00","ESTIMATE":"false","INTEREST":"1.00","INT_PAID":"5.00","INV_DATE":"2024-03-01","POSTED":"true","TYPE":"J","WORK_TOTAL":"150.00"},"Receipt":{"AMOUNT":"4.00","CASH_AMN":"4.00","CHECK_AMN":null,"CHECK_DATE":null,"CHECK_NO":null,"COMPANY_ID":"01","CRED_AMN":null,"CRED_DATE":null,"CRED_NO":null,"CUST_ID":"(415)555-0101","CUST_NAME":"ACME","EXPLAIN":null,"LAST_DATE":"2024-03-01","LAST_TIME":"09:05","OTHER_AMN":null,"OVER_SHORT":"0.00","RECE_DATE":"2024-03-31","RECE_DESC":null,"RECE_TYPE":"Q","REMAINDER":"0.00","TAX2_PAID":"0.00","TAX_PAID":"0.00"},"Balance":15000,"Amount":400,"Interest":400,"Tax":0,"Tax2":0})"},
      {"negative receipt",
       0,
       {},
       order,
       totals,
       "",
       {{"AMOUNT", "-1.00"}, {"CASH_AMN", "-1.00"}},
       false,
       "R.AMOUNT=Enter a payment amount of 0.00 or more.;"},
      {"one cent above",
       7,
       stored,
       order,
       totals,
       "",
       {{"AMOUNT", "155.01"}},
       false,
       "R.AMOUNT=Quick receipt cannot exceed the invoice balance including recorded interest.;"},
      {"no due date",
       0,
       {},
       with(order, {{"DUE_DATE", ""}}),
       totals,
       "",
       {},
       false,
       "DUE_DATE=Due date cannot precede the work date.;"},
      {"due date before the work date",
       0,
       {},
       with(order, {{"DUE_DATE", "2024-02-29"}}),
       totals,
       "",
       {},
       false,
       "DUE_DATE=Due date cannot precede the work date.;"},
      {"receipt already on file",
       0,
       {},
       order,
       figures("100.00"),
       "",
       {{"AMOUNT", "40.00"}},
       true,
       R"({"Header":{"BALANCE":"60.00","BASE_PRICE":"0.00","ESTIMATE":"false","INV_DATE":"2024-03-01","POSTED":"true","TYPE":"J","WORK_TOTAL":"100.00"},"Receipt":null,"Balance":6000,"Amount":0,"Tax":0,"Tax2":0})"},
      {"unknown receipt field",
       0,
       {},
       order,
       totals,
       "",
       {{"GL_NO", "1"}},
       false,
       "invalid record"},
      {"bad check date",
       0,
       {},
       order,
       totals,
       "",
       {{"CHECK_DATE", "2024-02-30"}, {"CHECK_NO", "123456789012"}},
       false,
       "R.CHECK_NO=maximum 11 characters;"},
      {"bad check date alone",
       0,
       {},
       order,
       totals,
       "",
       {{"CHECK_DATE", "2024-02-30"}},
       false,
       "R.CHECK_DATE=use a valid YYYY-MM-DD date;"},
  };
  for (const auto& c : cases) {
    const Record previous{.ID = c.previous_id, .Values = c.previous};
    const Record current{.ID = c.previous_id, .Values = c.current};
    // Today matches the work date in these cases. The clock supplies LAST_TIME, 09:05 after the
    // five-hour offset.
    const OrderFinancePolicy policy{.BusinessClock = kClock,
                                    .ReplacementContext = c.replacement,
                                    .Today = "2024-03-01",
                                    .Receipt = c.receipt};
    const Result<InitialInvoicePlan> plan =
        PlanInitialInvoice(catalog(), previous, current, c.totals, policy, c.has_receipt);
    if (!plan) {
      const std::string got = fields(plan.error());
      // A plan that fails where JSON is wanted still fails the test, because the error text cannot
      // equal the JSON.
      EXPECT_EQ(got.empty() ? plan.error().message() : got, c.want) << c.name;
      continue;
    }
    EXPECT_EQ(tessaly::json::ToText(*plan).value(), c.want) << c.name;
  }
}

// Covers values a round trip could lose: a negative balance and a header field that is present
// without a value.
TEST(PlanInitialInvoiceTest, ReadsItsJSONBackWithoutRegardToCase) {
  const InitialInvoicePlan plan{.Header = {{"POSTED", "true"}, {"TYPE", std::nullopt}},
                                .Receipt = Values{{"AMOUNT", "1.00"}},
                                .Balance = -5,
                                .Amount = 100,
                                .Tax = 7,
                                .Tax2 = 1};
  const std::string text = tessaly::json::ToText(plan).value();
  EXPECT_EQ(tessaly::json::FromText<InitialInvoicePlan>(text).value(), plan);
  // Member names match in any case, as "balance" and "TAX2" show. Members that are missing, and a
  // null receipt, keep their defaults.
  const auto lower = tessaly::json::FromText<InitialInvoicePlan>(
      R"({"header":{"POSTED":"true"},"receipt":null,"balance":3,"TAX2":2})");
  EXPECT_EQ(lower.value(),
            (InitialInvoicePlan{.Header = {{"POSTED", "true"}}, .Balance = 3, .Tax2 = 2}));
}

// A visit raises TIMES and folds the new total into the average: three visits at 100.00 and one at
// 150.00 give 112.50. The average wait covers the gaps between visits, one fewer than the visits,
// so (20 * 2 - 10) / 3 = 10. A redo, type R, counts no visit and changes LAST_WORK and the credit
// only.
TEST(InvoiceCustomerStatisticsTest, Patches) {
  const Values order = {{"WORK_ORDER", "12345"},
                        {"WORK_TOTAL", "150.00"},
                        {"WORK_DATE", "2024-03-01"},
                        {"TYPE", "J"}};
  // A customer with one visit at 50.00 on the given date. The second visit makes the first gap, so
  // the average wait equals the last wait, and the average total is (50.00 + 150.00) / 2 = 100.00.
  auto after = [](std::string last_date) {
    return Values{{"TIMES", "1"}, {"AVG_TOTAL", "50.00"}, {"WORK_DATE", std::move(last_date)}};
  };
  const struct {
    std::string name;
    // A blank TIMES reads as zero, which makes this the first job and sets MASTER_JOB. The count
    // stops at 999, and a stored count above that or below zero is an invalid record, unless the
    // order is a redo, which never looks at it.
    Values order, customer;
    // Only a billing customer gets an overpayment as credit: the first job has a balance of -100
    // but no CREDIT_BAL in its patch.
    bool billing;
    // In whole cents, negative when overpaid: -500 raises a credit of 10.00 to 15.00.
    std::int64_t balance;
    // Waits from -999 to 9999 days are kept and those outside become 0, as the cases one day
    // either side show. WORK_DATE never moves back: an order dated before the last job leaves the
    // later date in place.
    Values want;
    std::string error;
  } cases[] = {
      {"first job",
       order,
       {{"TIMES", "  "}},
       false,
       -100,
       {{"LAST_WORK", "PLUMB"},
        {"TIMES", "1"},
        {"LAST_JOB", "12345"},
        {"LAST_TOTAL", "150.00"},
        {"MASTER_JOB", "12345"},
        {"AVG_TOTAL", "150.00"},
        {"WORK_DATE", "2024-03-01"}},
       ""},
      {"count kept at 999",
       order,
       {{"TIMES", "999"}, {"AVG_TOTAL", "100.00"}, {"AVG_WAIT", "7"}, {"WORK_DATE", "2024-02-20"}},
       false,
       0,
       {{"LAST_WORK", "PLUMB"},
        {"TIMES", "999"},
        {"LAST_JOB", "12345"},
        {"LAST_TOTAL", "150.00"},
        {"AVG_TOTAL", "100.05"},
        {"LAST_WAIT", "10"},
        {"AVG_WAIT", "7"},
        {"WORK_DATE", "2024-03-01"}},
       ""},
      {"count above 999", order, {{"TIMES", "1000"}}, false, 0, {}, "invalid record"},
      {"negative count", order, {{"TIMES", "-1"}}, false, 0, {}, "invalid record"},
      {"redo with an overpayment",
       with(order, {{"TYPE", "R"}}),
       {{"CREDIT_BAL", "10.00"}, {"TIMES", "1000"}},
       true,
       -500,
       {{"LAST_WORK", "PLUMB"}, {"CREDIT_BAL", "15.00"}},
       ""},
      {"10000 days apart",
       order,
       after("1996-10-14"),
       false,
       0,
       {{"LAST_WORK", "PLUMB"},
        {"TIMES", "2"},
        {"LAST_JOB", "12345"},
        {"LAST_TOTAL", "150.00"},
        {"AVG_TOTAL", "100.00"},
        {"LAST_WAIT", "0"},
        {"AVG_WAIT", "0"},
        {"WORK_DATE", "2024-03-01"}},
       ""},
      {"9999 days apart",
       order,
       after("1996-10-15"),
       false,
       0,
       {{"LAST_WORK", "PLUMB"},
        {"TIMES", "2"},
        {"LAST_JOB", "12345"},
        {"LAST_TOTAL", "150.00"},
        {"AVG_TOTAL", "100.00"},
        {"LAST_WAIT", "9999"},
        {"AVG_WAIT", "9999"},
        {"WORK_DATE", "2024-03-01"}},
       ""},
      {"order before the last job",
       order,
       {{"TIMES", "3"}, {"AVG_TOTAL", "100.00"}, {"AVG_WAIT", "20"}, {"WORK_DATE", "2024-03-11"}},
       false,
       0,
       {{"LAST_WORK", "PLUMB"},
        {"TIMES", "4"},
        {"LAST_JOB", "12345"},
        {"LAST_TOTAL", "150.00"},
        {"AVG_TOTAL", "112.50"},
        {"LAST_WAIT", "-10"},
        {"AVG_WAIT", "10"},
        {"WORK_DATE", "2024-03-11"}},
       ""},
      {"999 days before the last job",
       order,
       after("2026-11-25"),
       false,
       0,
       {{"LAST_WORK", "PLUMB"},
        {"TIMES", "2"},
        {"LAST_JOB", "12345"},
        {"LAST_TOTAL", "150.00"},
        {"AVG_TOTAL", "100.00"},
        {"LAST_WAIT", "-999"},
        {"AVG_WAIT", "-999"},
        {"WORK_DATE", "2026-11-25"}},
       ""},
      {"1000 days before the last job",
       order,
       after("2026-11-26"),
       false,
       0,
       {{"LAST_WORK", "PLUMB"},
        {"TIMES", "2"},
        {"LAST_JOB", "12345"},
        {"LAST_TOTAL", "150.00"},
        {"AVG_TOTAL", "100.00"},
        {"LAST_WAIT", "0"},
        {"AVG_WAIT", "0"},
        {"WORK_DATE", "2026-11-26"}},
       ""},
      {"later job without a work date",
       with(order, {{"WORK_DATE", std::nullopt}}),
       after("2024-01-01"),
       false,
       0,
       {},
       "invalid calendar date \"\""},
  };
  for (const auto& c : cases) {
    const Result<Values> patch = InvoiceCustomerStatistics(
        {.Values = c.order}, {.Values = c.customer}, "PLUMB", c.billing, c.balance);
    // An expected error ends the case here, because a failed result holds no patch to compare.
    if (!c.error.empty()) {
      ASSERT_FALSE(patch) << c.name;
      EXPECT_EQ(patch.error().message(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(patch) << c.name << ": " << patch.error().message();
    EXPECT_EQ(*patch, c.want) << c.name;
  }
}

// A replacement is a correction, not a visit: posting a job at 150.00 and
// replacing it at 90.00 leaves the statistics of a job posted at 90.00.
TEST(ReplacementCustomerStatisticsTest, ACorrectionIsNoVisit) {
  // The customer's 3 visits at 110.00 average make 330.00. Taking out 150.00 and adding 90.00
  // leaves 270.00, so the average becomes 90.00 while TIMES stays 3 and drops out of the patch.
  const Values replaced = {{"WORK_ORDER", "12345"},
                           {"WORK_TOTAL", "150.00"},
                           {"WORK_DATE", "2024-03-01"},
                           {"TYPE", "J"}};
  Values replacement = replaced;
  replacement["WORK_TOTAL"] = "90.00";
  // Copied from the replacement, so it costs 90.00 as well. Moving the job five days earlier cuts
  // its wait from 10 to 5, and the average over two gaps becomes (40 - 10 + 5) / 2 = 17.5, rounded
  // to 18.
  Values moved = replacement;
  moved["WORK_DATE"] = "2024-02-25";
  // A repair counts no visit, so the old one is taken away: 2 visits remain, at (330.00 - 150.00)
  // / 2 = 90.00.
  Values repair = replacement;
  repair["TYPE"] = "R";
  // Three visits, the last 12345 on 2024-03-01 at 150.00 after 10 days.
  const Values last = {{"TIMES", "3"},           {"AVG_TOTAL", "110.00"},    {"LAST_JOB", "12345"},
                       {"LAST_TOTAL", "150.00"}, {"LAST_WORK", "TILE"},      {"LAST_WAIT", "10"},
                       {"AVG_WAIT", "20"},       {"WORK_DATE", "2024-03-01"}};
  // The customer has a later job on record, so replacing 12345 may touch only the average, not the
  // LAST_ fields.
  Values older = last;
  older["LAST_JOB"] = "12400";
  older["WORK_DATE"] = "2024-04-02";
  // A customer who only pays the bill, the invoice posted for it without a
  // visit counted.
  const Values payer = {{"SITE_BILL", "B"}, {"TIMES", "0"}, {"AVG_TOTAL", "0.00"},
                        {"LAST_JOB", ""},    {"LAST_TOTAL", "0.00"}, {"MASTER_JOB", ""}};
  const struct {
    std::string name;
    // Null when the customer had no part in the replaced invoice. The new one then counts as an
    // ordinary visit: TIMES becomes 4, the average (330.00 + 90.00) / 4 = 105.00, and a gap of 0
    // days brings the average wait to 40 / 3, rounded to 13.
    const Values* replaced;
    // Null when the new invoice belongs to another customer, which removes the visit just as a
    // repair does.
    const Values* replacement;
    Values customer;
    Values want;
  } cases[] = {
      {"the last job",
       &replaced,
       &replacement,
       last,
       {{"AVG_TOTAL", "90.00"},
        {"LAST_JOB", "12345"},
        {"LAST_TOTAL", "90.00"},
        {"LAST_WORK", "PLUMB"}}},
      {"an older job", &replaced, &replacement, older, {{"AVG_TOTAL", "90.00"}}},
      {"the last job moved five days earlier",
       &replaced,
       &moved,
       last,
       {{"AVG_TOTAL", "90.00"},
        {"LAST_JOB", "12345"},
        {"LAST_TOTAL", "90.00"},
        {"LAST_WORK", "PLUMB"},
        {"WORK_DATE", "2024-02-25"},
        {"LAST_WAIT", "5"},
        {"AVG_WAIT", "18"}}},
      {"no longer this customer's",
       &replaced,
       nullptr,
       last,
       {{"TIMES", "2"}, {"AVG_TOTAL", "90.00"}}},
      {"replaced by a repair", &replaced, &repair, last, {{"TIMES", "2"}, {"AVG_TOTAL", "90.00"}}},
      {"a customer it counted no visit for", &replaced, &replacement, payer, {}},
      {"a customer it counted no visit for, replaced by a repair", &replaced, &repair, payer, {}},
      {"never counted",
       nullptr,
       &replacement,
       last,
       {{"LAST_WORK", "PLUMB"},
        {"TIMES", "4"},
        {"LAST_JOB", "12345"},
        {"LAST_TOTAL", "90.00"},
        {"AVG_TOTAL", "105.00"},
        {"LAST_WAIT", "0"},
        {"AVG_WAIT", "13"},
        {"WORK_DATE", "2024-03-01"}}},
  };
  for (const auto& c : cases) {
    // Adds the case name to each failure below, so the assertions need not repeat it.
    SCOPED_TRACE(c.name);
    // Both records are built even when unused, because the call takes pointers to them; the null
    // is chosen in the call itself.
    const Record before{.Values = c.replaced ? *c.replaced : Values{}};
    const Record after{.Values = c.replacement ? *c.replacement : Values{}};
    const Result<Values> patch = ReplacementCustomerStatistics(
        c.replaced ? &before : nullptr, c.replacement ? &after : nullptr, {.Values = c.customer},
        "PLUMB", false, 0);
    ASSERT_TRUE(patch) << patch.error().message();
    EXPECT_EQ(*patch, c.want);
  }
}

// The fingerprint is the SHA-256 of the context's JSON with the fingerprint itself blanked. The
// "stale" value therefore leaves no trace, and sealing a sealed context again gives the same
// result. Reordering or renaming JSON members would change every fingerprint.
TEST(SealOrderFinanceContextTest, FingerprintsTheWholeContext) {
  const OrderFinanceContext base{.ProfileID = 3,
                                 .Version = 9,
                                 .AllowInvoice = true,
                                 .DefaultCompany = "02",
                                 .Fingerprint = "stale"};
  const OrderFinanceContext sealed = SealOrderFinanceContext(base, "10", "ANNA", false);
  EXPECT_EQ(sealed.Fingerprint,
            tessaly::Sha256Hex(R"({"ProfileID":3,"Version":9,"AllowInvoice":true,)"
                               R"("ModifyInvoice":false,"DeleteInvoice":false,"TestDate":false,)"
                               R"("DefaultCompany":"02","Fingerprint":""})"));
  EXPECT_EQ(SealOrderFinanceContext(sealed, "10", "ANNA", false), sealed);

  const struct {
    std::string name;
    // A plain function pointer is enough because the lambdas capture nothing.
    void (*change)(OrderFinanceContext&);
  } changes[] = {
      {"allow", [](OrderFinanceContext& c) { c.AllowInvoice = false; }},
      {"modify", [](OrderFinanceContext& c) { c.ModifyInvoice = true; }},
      {"delete", [](OrderFinanceContext& c) { c.DeleteInvoice = true; }},
      {"version", [](OrderFinanceContext& c) { c.Version = 10; }},
      {"company", [](OrderFinanceContext& c) { c.DefaultCompany = "03"; }},
  };
  for (const auto& c : changes) {
    // Starts from the base each time, so a differing fingerprint can come only from the one field
    // changed.
    OrderFinanceContext changed = base;
    c.change(changed);
    EXPECT_NE(SealOrderFinanceContext(changed, "10", "ANNA", false).Fingerprint, sealed.Fingerprint)
        << c.name;
  }
  // The rights left out read as false, the value they have in the sealed context, so the two
  // compare equal.
  const auto read = tessaly::json::FromText<OrderFinanceContext>(
      R"({"profileid":3,"VERSION":9,"allowInvoice":true,"DefaultCompany":"02","fingerprint":")" +
      sealed.Fingerprint + "\"}");
  EXPECT_EQ(read.value(), sealed);
}

// Either level 99 or the user name SUPERVISOR grants all three rights. The name is compared
// without regard to case or surrounding blanks, but the level must match exactly, so "99 " does
// not count. The user STUDENT goes by the tutorial flag instead: refused at level 99 without it,
// granted at level 10 with it.
TEST(SealOrderFinanceContextTest, SupervisorsHoldEveryInvoiceRight) {
  const struct {
    std::string level, user;
    bool tutorial, supervisor;
  } cases[] = {
      {"99", "ANNA", false, true},   {"10", " supervisor ", false, true},
      {"99 ", "ANNA", false, false}, {"99", " Student", false, false},
      {"10", "STUDENT", true, true},
  };
  for (const auto& c : cases) {
    // The context starts with no rights set, so any right found afterwards was granted by sealing.
    const OrderFinanceContext sealed =
        SealOrderFinanceContext({.TestDate = true}, c.level, c.user, c.tutorial);
    EXPECT_EQ(sealed.AllowInvoice && sealed.ModifyInvoice && sealed.DeleteInvoice, c.supervisor)
        << c.level << "/" << c.user;
    // TestDate is not one of the invoice rights and must come through unchanged for supervisors
    // and others alike.
    EXPECT_TRUE(sealed.TestDate);
  }
}

}  // namespace
}  // namespace quillstone::store
