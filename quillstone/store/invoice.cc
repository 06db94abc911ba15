/*
 * Plans the first posting of an order's invoice and works out how the posting, or a later
 * correction, changes the customer's statistics. PlanInitialInvoice checks the entered receipt,
 * splits it between interest and balance and returns the header and receipt values; the statistics
 * functions return a patch of customer fields. Nothing is stored here: callers get values back and
 * apply them. Amounts are whole cents in 64-bit integers, turned into text as they enter a record,
 * and averages are computed exactly and rounded once. The TY macros leave a function at the first
 * error, so a failed call yields no partial plan or patch.
 */
#include "quillstone/store/invoice.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "quillstone/orders/money.h"
#include "quillstone/orders/payment.h"
#include "quillstone/orders/values.h"
#include "quillstone/store/order_payment.h"
#include "quillstone/store/security.h"
#include "quillstone/store/values.h"
#include "tessaly/base/hash.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/base/quote.h"
#include "tessaly/base/unicode.h"
#include "tessaly/decimal/decimal.h"
#include "tessaly/expression/civil/civil.h"

namespace quillstone::store {

namespace json = tessaly::json;
using orders::Exact;
using tessaly::Errorf;

// SealOrderFinanceContext hashes this very text. Renaming, reordering or adding a member changes
// every fingerprint, even of a context whose values are the same.
Status OrderFinanceContext::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "ProfileID", ProfileID));
  TY_TRY(json::WriteMember(out, "Version", Version));
  TY_TRY(json::WriteMember(out, "AllowInvoice", AllowInvoice));
  TY_TRY(json::WriteMember(out, "ModifyInvoice", ModifyInvoice));
  TY_TRY(json::WriteMember(out, "DeleteInvoice", DeleteInvoice));
  TY_TRY(json::WriteMember(out, "TestDate", TestDate));
  TY_TRY(json::WriteMember(out, "DefaultCompany", DefaultCompany));
  TY_TRY(json::WriteMember(out, "Fingerprint", Fingerprint));
  out.EndObject();
  return {};
}

Result<OrderFinanceContext> OrderFinanceContext::ReadJSON(const nlohmann::json& tree,
                                                          std::string_view where) {
  OrderFinanceContext context;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  // Without an object the defaults are returned as a success, not as an error.
  if (!present) return context;
  TY_TRY(json::ReadMember(tree, "ProfileID", context.ProfileID));
  TY_TRY(json::ReadMember(tree, "Version", context.Version));
  TY_TRY(json::ReadMember(tree, "AllowInvoice", context.AllowInvoice));
  TY_TRY(json::ReadMember(tree, "ModifyInvoice", context.ModifyInvoice));
  TY_TRY(json::ReadMember(tree, "DeleteInvoice", context.DeleteInvoice));
  TY_TRY(json::ReadMember(tree, "TestDate", context.TestDate));
  TY_TRY(json::ReadMember(tree, "DefaultCompany", context.DefaultCompany));
  TY_TRY(json::ReadMember(tree, "Fingerprint", context.Fingerprint));
  return context;
}

// Returns the context with its final rights and a fingerprint over all its other fields. The
// rights are settled first so that the hash covers them; any change made after sealing leaves the
// fingerprint out of step with the contents.
OrderFinanceContext SealOrderFinanceContext(OrderFinanceContext context, std::string_view level,
                                            std::string_view profile_user, bool tutorial) {
  const Values profile = {{"LEVEL", std::string(level)}, {"USER_NAME", std::string(profile_user)}};
  // A supervisor gets all three rights whatever was passed in; for anyone else the flags stay as
  // the caller set them.
  if (SupervisorProfile(profile, tutorial)) {
    context.AllowInvoice = true;
    context.ModifyInvoice = true;
    context.DeleteInvoice = true;
  }
  // The fingerprint is itself a member of the hashed text. Emptying it first makes the result
  // independent of an earlier seal, so sealing twice gives the same value.
  context.Fingerprint.clear();
  json::Writer out;
  // Texts, numbers and flags only: writing cannot fail.
  (void)context.WriteJSON(out);
  context.Fingerprint = tessaly::Sha256Hex(out.text());
  return context;
}

Status InitialInvoicePlan::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "Header", Header));
  TY_TRY(json::WriteMember(out, "Receipt", Receipt));
  TY_TRY(json::WriteMember(out, "Balance", Balance));
  TY_TRY(json::WriteMember(out, "Amount", Amount));
  // Interest alone goes through the omitting writer, so a reader of this JSON must not count on
  // the member being there.
  TY_TRY(json::WriteMemberOmitEmpty(out, "Interest", Interest));
  TY_TRY(json::WriteMember(out, "Tax", Tax));
  TY_TRY(json::WriteMember(out, "Tax2", Tax2));
  out.EndObject();
  return {};
}

Result<InitialInvoicePlan> InitialInvoicePlan::ReadJSON(const nlohmann::json& tree,
                                                        std::string_view where) {
  InitialInvoicePlan plan;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  if (!present) return plan;
  TY_TRY(json::ReadMember(tree, "Header", plan.Header));
  TY_TRY(json::ReadMember(tree, "Receipt", plan.Receipt));
  TY_TRY(json::ReadMember(tree, "Balance", plan.Balance));
  TY_TRY(json::ReadMember(tree, "Amount", plan.Amount));
  TY_TRY(json::ReadMember(tree, "Interest", plan.Interest));
  TY_TRY(json::ReadMember(tree, "Tax", plan.Tax));
  TY_TRY(json::ReadMember(tree, "Tax2", plan.Tax2));
  return plan;
}

// Reads a money field as cents; a text that orders::Money refuses ends the calling function with
// that error. moneyOrZero is the lenient counterpart.
Result<std::int64_t> money(const Values& values, std::string_view field) {
  return orders::Money(Text(values, field));
}

// Legacy counters may be blank, which counts as 0; any other text must parse as a number without
// decimals.
Result<std::int64_t> legacyInteger(std::string_view text) {
  if (tessaly::unicode::TrimSpace(text).empty()) return 0;
  return tessaly::decimal::Parse(text, 0);
}

// The inverse of money(): 1250 becomes "12.50".
std::string moneyText(std::int64_t cents) { return tessaly::decimal::Format(cents, 2); }

namespace {

// The quick-receipt fields the order form may enter, in checking order.
constexpr std::array<std::string_view, 13> kReceiptFields = {
    "RECE_DATE", "AMOUNT",   "CHECK_AMN", "CHECK_NO", "CHECK_DATE", "CRED_AMN",  "CRED_NO",
    "CRED_DATE", "CASH_AMN", "OTHER_AMN", "EXPLAIN",  "RECE_DESC",  "OVER_SHORT"};

// The entered receipt, every allowed field present, each checked against
// its REGISTER field but kept as entered.
Result<Values> enteredReceipt(const schema::Catalog& catalog, const Values& entered) {
  // Works in two passes. The first walks the allowed fields in their listed order, so with several
  // bad values the earliest in that list is reported, under a key such as "R.AMOUNT". The second
  // refuses names outside the list. A catalog without the REGISTER table or one of these fields
  // gives a plain ErrInvalid, which points at no input field.
  const schema::Table* registers = catalog.Table("REGISTER");
  if (registers == nullptr) return std::unexpected(Error(ErrInvalid));
  Values receipt;
  for (const std::string_view name : kReceiptFields) {
    const std::optional<std::string> value = orders::ValueOf(entered, name);
    receipt[std::string(name)] = value;
    const schema::Field* field = registers->Field(name);
    if (field == nullptr) return std::unexpected(Error(ErrInvalid));
    // Only the verdict of the check is used; the canonical form it produces is dropped.
    if (auto checked = CanonicalFieldValue(*field, value); !checked) {
      return std::unexpected(
          NewValidationError({{"R." + std::string(name), checked.error().message()}}));
    }
  }
  // Runs last, so an entry with both a bad value and an unknown name is answered with the message
  // for the bad value.
  for (const auto& [name, value] : entered) {
    if (std::ranges::find(kReceiptFields, name) == kReceiptFields.end()) {
      return std::unexpected(Error(ErrInvalid));
    }
  }
  return receipt;
}

// Unreadable text counts as zero here without an error. It is used for the two tax totals, so a
// receipt can be completed when an order has no second tax.
std::int64_t moneyOrZero(std::string_view text) { return orders::Money(text).value_or(0); }

// Fills the planned quick receipt's own fields; `principal` is the part
// of `amount` paid to the balance.
Status completeReceipt(Values& receipt, const Values& current, const orders::Totals& totals,
                       const OrderFinancePolicy& policy, std::int64_t total, std::int64_t amount,
                       std::int64_t principal, InitialInvoicePlan& plan) {
  // An entered date wins; the order's due date is only the default. The fields set below, by
  // contrast, overwrite whatever the receipt held.
  if (Text(receipt, "RECE_DATE").empty())
    receipt["RECE_DATE"] = orders::ValueOf(current, "DUE_DATE");
  receipt["CUST_ID"] = orders::ValueOf(current, "BILL_PHONE");
  receipt["CUST_NAME"] = orders::ValueOf(current, "BILL_TO");
  receipt["COMPANY_ID"] = orders::ValueOf(current, "COMPANY_ID");
  receipt["RECE_TYPE"] = "Q";
  receipt["REMAINDER"] = "0.00";
  receipt["LAST_DATE"] = policy.Today;
  receipt["LAST_TIME"] = businessClockText(policy.BusinessClock);
  // Interest carries no tax.
  TY_ASSIGN_OR_RETURN(plan.Tax,
                      orders::ProportionalTax(total, moneyOrZero(totals.Tax1), principal));
  TY_ASSIGN_OR_RETURN(plan.Tax2,
                      orders::ProportionalTax(total, moneyOrZero(totals.Tax2), principal));
  // The taxes are those on the principal. When 10.00 of a 60.00 receipt goes to interest, the
  // shares are computed for 50.00.
  receipt["TAX_PAID"] = moneyText(plan.Tax);
  receipt["TAX2_PAID"] = moneyText(plan.Tax2);
  plan.Amount = amount;
  return {};
}

}  // namespace

// Computes the opening balance, checks the receipt against it, applies the receipt and fills the
// header. Say the total is 100.00, the previous balance 20.00 and the recorded interest 5.00: the
// opening balance is 120.00 and at most 125.00 may be received. A quick receipt of 30.00 pays the
// 5.00 interest and 25.00 of the balance, leaving 95.00. With a receipt already on file the whole
// 30.00 comes off the balance, leaving 90.00, and the plan carries no receipt.
Result<InitialInvoicePlan> PlanInitialInvoice(const schema::Catalog& catalog,
                                              const Record& previous, const Record& current,
                                              const orders::Totals& totals,
                                              const OrderFinancePolicy& policy, bool has_receipt) {
  const bool replacement = !policy.ReplacementContext.empty();
  TY_ASSIGN_OR_RETURN(const std::int64_t total, orders::Money(totals.Total));
  // The net the invoice's taxes were computed on, for a stored order and a
  // replacement too: the price and taxes stored with the order (or with the
  // invoice replaced) are stale once its lines change in this save.
  TY_ASSIGN_OR_RETURN(const std::int64_t net, orders::Money(totals.Subtotal));
  TY_ASSIGN_OR_RETURN(const std::int64_t previous_balance, money(previous.Values, "BALANCE"));
  // For a replacement the opening balance is the new total alone; the previous record's balance is
  // added for an ordinary posting only.
  std::int64_t opening = total;
  if (!replacement) {
    TY_ASSIGN_OR_RETURN(opening, orders::MoneySum({total, previous_balance}));
  }

  TY_ASSIGN_OR_RETURN(Values receipt, enteredReceipt(catalog, policy.Receipt));
  TY_ASSIGN_OR_RETURN(const std::int64_t amount, money(receipt, "AMOUNT"));
  // A negative receipt would be cash paid out that the invoice never sees.
  if (amount < 0) {
    return std::unexpected(
        NewValidationError({{"R.AMOUNT", std::string(kNegativePaymentMessage)}}));
  }
  // An invoice of zero takes no receipt, even if an earlier balance is open.
  if (total == 0 && amount != 0) return std::unexpected(Error(ErrInvalid));
  TY_ASSIGN_OR_RETURN(const std::int64_t interest, money(previous.Values, "INTEREST"));
  TY_ASSIGN_OR_RETURN(const std::int64_t interest_paid, money(previous.Values, "INT_PAID"));
  TY_ASSIGN_OR_RETURN(const std::int64_t limit, orders::MoneySum({opening, interest}));
  // A zero receipt has to skip this test because the limit may be negative: a total of 50.00 with
  // a previous balance of -80.00 gives -30.00, and posting without any payment must still be
  // possible.
  if (amount != 0 && limit < amount) {
    return std::unexpected(NewValidationError(
        {{"R.AMOUNT",
          "Quick receipt cannot exceed the invoice balance including recorded interest."}}));
  }
  TY_ASSIGN_OR_RETURN(const std::int64_t over_short, tenderOverShort(receipt, amount));
  // The computed difference replaces the OVER_SHORT that was entered, which was checked as a field
  // but is not used as a figure.
  receipt["OVER_SHORT"] = moneyText(over_short);
  const bool quick = amount != 0 && !has_receipt;
  // A quick receipt is a payment: the recorded interest first, then the
  // balance. A receipt already on file was taken as a payment on the job.
  orders::PaymentResult paid{.Balance = opening,
                             .Interest = interest,
                             .InterestPaid = interest_paid,
                             .PrincipalApplied = amount};
  if (quick) {
    TY_ASSIGN_OR_RETURN(paid, orders::ApplyPayment(true, opening, interest, interest_paid, amount));
  } else {
    TY_ASSIGN_OR_RETURN(paid.Balance, orders::MoneyNet({opening}, {amount}));
  }
  const std::int64_t balance = paid.Balance;

  const std::string due_date = Text(current.Values, "DUE_DATE");
  // Comparing the texts gives date order as long as both are YYYY-MM-DD. A due date equal to the
  // work date passes, and an invoice of zero needs no due date at all.
  if (total != 0 && (due_date.empty() || due_date < Text(current.Values, "WORK_DATE"))) {
    return std::unexpected(
        NewValidationError({{"DUE_DATE", "Due date cannot precede the work date."}}));
  }
  std::string type = Text(current.Values, "TYPE");
  // Must come before the header is filled: ESTIMATE is derived from the changed type, so an "E"
  // order with a zero total is posted as type "C" with ESTIMATE "false". Types other than the four
  // tested here are kept.
  if (total == 0 && (type.empty() || type == "J" || type == "P" || type == "E")) type = "C";

  InitialInvoicePlan plan;
  std::string invoice_date = policy.Today;
  // A replacement keeps the date of the invoice it replaces, if that one had a date; everything
  // else is dated today.
  if (replacement && !Text(previous.Values, "INV_DATE").empty()) {
    invoice_date = Text(previous.Values, "INV_DATE");
  }
  plan.Header = {
      {"POSTED", "true"},
      {"WORK_TOTAL", totals.Total},
      {"BASE_PRICE", moneyText(net)},
      {"BALANCE", moneyText(balance)},
      {"INV_DATE", invoice_date},
      {"ESTIMATE", type == "E" ? "true" : "false"},
      {"TYPE", type},
  };
  plan.Balance = balance;
  // Without a quick receipt the plan's Receipt, Amount, Interest and taxes keep their initial
  // values, although an amount on file has already lowered the balance above.
  if (quick) {
    plan.Interest = amount - paid.PrincipalApplied;
    // The interest fields enter the header only when part of the receipt went to interest, so
    // otherwise a posting leaves the recorded ones alone.
    if (plan.Interest != 0) {
      plan.Header["INTEREST"] = moneyText(paid.Interest);
      plan.Header["INT_PAID"] = moneyText(paid.InterestPaid);
    }
    TY_TRY(completeReceipt(receipt, current.Values, totals, policy, total, amount,
                           paid.PrincipalApplied, plan));
    plan.Receipt = std::move(receipt);
  }
  return plan;
}

namespace {

// The day number of a YYYY-MM-DD text; an empty text is refused too.
Result<std::int64_t> dayNumber(std::string_view text) {
  if (text.empty())
    return std::unexpected(Errorf("invalid calendar date {}", tessaly::Quote(text)));
  return tessaly::expression::civil::Serial(text);
}

// The legacy LAST_WAIT is N(4): a wait it cannot hold counts as none.
std::int64_t storedWait(std::int64_t days) { return days >= -999 && days <= 9999 ? days : 0; }

// The averages of a customer's second and later jobs.
Status repeatAverages(const Values& order, const Values& customer, std::int64_t total,
                      std::int64_t n, Values& patch) {
  // `n` includes the new job and is at least 2, so the old average stands for n - 1 jobs. An
  // average of 100.00 over two jobs and a third of 160.00 give (200.00 + 160.00) / 3 = 120.00.
  TY_ASSIGN_OR_RETURN(const std::int64_t average, money(customer, "AVG_TOTAL"));
  TY_ASSIGN_OR_RETURN(
      const std::int64_t new_average,
      orders::Rounded((Exact(average) * Exact(n - 1) + Exact(total)) / Exact(n), 0));
  patch["AVG_TOTAL"] = moneyText(new_average);

  // From the second job on a work date is required: dayNumber refuses an empty text and the whole
  // patch fails with it.
  TY_ASSIGN_OR_RETURN(const std::int64_t order_day, dayNumber(Text(order, "WORK_DATE")));
  std::int64_t wait = 0;
  // Without an earlier date the wait is 0. An order dated before the customer's last visit gives a
  // negative wait, which is kept down to -999.
  if (const std::string last = Text(customer, "WORK_DATE"); !last.empty()) {
    TY_ASSIGN_OR_RETURN(const std::int64_t last_day, dayNumber(last));
    wait = storedWait(order_day - last_day);
  }
  patch["LAST_WAIT"] = std::to_string(wait);
  // n visits have n - 1 waits between them, so the old average covers n - 2. With n = 3, an
  // average of 10 days and a new wait of 20 give (10 + 20) / 2 = 15. At n = 2 the old average has
  // no weight and the new wait is the average.
  TY_ASSIGN_OR_RETURN(const std::int64_t average_wait, legacyInteger(Text(customer, "AVG_WAIT")));
  TY_ASSIGN_OR_RETURN(
      const std::int64_t new_wait,
      orders::Rounded((Exact(average_wait) * Exact(n - 2) + Exact(wait)) / Exact(n - 1), 0));
  patch["AVG_WAIT"] = std::to_string(new_wait);
  return {};
}

// The overpayment of the billing customer goes to its credit.
Status creditOverpayment(const Values& customer, bool billing, std::int64_t balance,
                         Values& patch) {
  // A negative balance is money paid beyond the invoice, and subtracting it raises the credit: a
  // credit of 10.00 and a balance of -25.00 give 35.00. For a customer who is not the billing one,
  // or a balance of zero or more, the patch is left untouched.
  if (!billing || balance >= 0) return {};
  TY_ASSIGN_OR_RETURN(const std::int64_t credit, money(customer, "CREDIT_BAL"));
  TY_ASSIGN_OR_RETURN(const std::int64_t new_credit, orders::MoneyNet({credit}, {balance}));
  patch["CREDIT_BAL"] = moneyText(new_credit);
  return {};
}

// The customer's visits as TIMES counts them: 0 to 999.
Result<std::int64_t> visits(const Values& customer) {
  TY_ASSIGN_OR_RETURN(const std::int64_t times, legacyInteger(Text(customer, "TIMES")));
  // Refusing counts outside the range keeps the averages' weights meaningful; a blank TIMES is 0,
  // a customer without visits.
  if (times < 0 || times > 999) return std::unexpected(Error(ErrInvalid));
  return times;
}

// `average` over `n` figures with `out` taken from them and `in` put in
// their place (none when `in` is absent), rounded once.
Result<std::int64_t> averageWithout(std::int64_t average, std::int64_t n, std::int64_t out,
                                    std::optional<std::int64_t> in) {
  // Replacing a figure keeps the count, removing one lowers it. Take an average of 100.00 over 3
  // figures and remove 130.00: (300.00 - 130.00) / 2 = 85.00. With 100.00 put in its place it is
  // (300.00 - 130.00 + 100.00) / 3 = 90.00. The same sum serves money in cents and waits in days.
  const std::int64_t left = in ? n : n - 1;
  // Taking out the only figure leaves none to average; returning 0 here also avoids a division by
  // zero.
  if (left <= 0) return 0;
  return orders::Rounded(
      (Exact(average) * Exact(n) - Exact(out) + Exact(in.value_or(0))) / Exact(left), 0);
}

// The last visit's wait and the average wait of a customer whose last job
// moved from `was` to `now` (YYYY-MM-DD texts), over its `n` visits.
Status movedLastVisit(const Values& customer, std::int64_t n, std::string_view was,
                      std::string_view now, Values& patch) {
  if (was == now || was.empty() || now.empty()) return {};
  // The customer's date may belong to another, later job, because a first posting keeps the later
  // of the two dates. It moves only if it is the replaced job's date.
  if (Text(customer, "WORK_DATE") == was) patch["WORK_DATE"] = std::string(now);
  // A single visit has no wait before it, so there is nothing to shift.
  if (n < 2) return {};
  TY_ASSIGN_OR_RETURN(const std::int64_t from, dayNumber(was));
  TY_ASSIGN_OR_RETURN(const std::int64_t to, dayNumber(now));
  TY_ASSIGN_OR_RETURN(const std::int64_t wait, legacyInteger(Text(customer, "LAST_WAIT")));
  // The visit before stays where it is, so the wait changes by as many days as the job moved: a
  // wait of 10 becomes 14 for a job moved four days later.
  const std::int64_t moved = storedWait(wait + to - from);
  patch["LAST_WAIT"] = std::to_string(moved);
  TY_ASSIGN_OR_RETURN(const std::int64_t average, legacyInteger(Text(customer, "AVG_WAIT")));
  // n visits have n - 1 waits. With three visits, an average of 10 and a last wait going from 10
  // to 14, the new average is (20 - 10 + 14) / 2 = 12.
  TY_ASSIGN_OR_RETURN(const std::int64_t new_average, averageWithout(average, n - 1, wait, moved));
  patch["AVG_WAIT"] = std::to_string(new_average);
  return {};
}

}  // namespace

// Builds the patch for a newly posted order from the customer as stored before it. It must be
// applied once per posting, since it adds a visit and may add credit; a correction goes through
// ReplacementCustomerStatistics instead.
Result<Values> InvoiceCustomerStatistics(const Record& order, const Record& customer,
                                         std::string_view group, bool billing,
                                         std::int64_t balance) {
  TY_ASSIGN_OR_RETURN(const std::int64_t total, money(order.Values, "WORK_TOTAL"));
  Values patch = {{"LAST_WORK", std::string(group)}};
  TY_TRY(creditOverpayment(customer.Values, billing, balance, patch));
  // Type "R" counts no visit: the patch holds the group and possibly a new credit.
  // ReplacementCustomerStatistics relies on the same test to tell whether a posting was counted,
  // so the two must agree.
  if (Text(order.Values, "TYPE") == "R") return patch;

  TY_ASSIGN_OR_RETURN(const std::int64_t times, visits(customer.Values));
  // The count stops at 999, the highest that visits() accepts. From there a further job is still
  // averaged in, with the old average weighted as 998 jobs.
  const std::int64_t n = std::min<std::int64_t>(times + 1, 999);
  patch["TIMES"] = std::to_string(n);
  patch["LAST_JOB"] = orders::ValueOf(order.Values, "WORK_ORDER");
  patch["LAST_TOTAL"] = orders::ValueOf(order.Values, "WORK_TOTAL");
  // The first job starts the averages and becomes the master job, which later postings do not
  // touch. No wait is written, as there is no earlier visit.
  if (times == 0) {
    patch["MASTER_JOB"] = orders::ValueOf(order.Values, "WORK_ORDER");
    patch["AVG_TOTAL"] = orders::ValueOf(order.Values, "WORK_TOTAL");
  } else {
    TY_TRY(repeatAverages(order.Values, customer.Values, total, n, patch));
  }
  const std::string order_date = Text(order.Values, "WORK_DATE");
  const std::string customer_date = Text(customer.Values, "WORK_DATE");
  // An empty text sorts before any date, so a missing date loses to a present one. std::max
  // returns a reference to one of its arguments, which is why both are named variables that
  // outlive it.
  const std::string& later = std::max(order_date, customer_date);
  if (later.empty()) {
    // Neither side has a date, so the field is set to no value rather than to an empty text.
    patch["WORK_DATE"] = std::nullopt;
  } else {
    patch["WORK_DATE"] = later;
  }
  return patch;
}

// Corrects the statistics for an invoice that was replaced, or withdrawn when `replacement` is
// null. If the old invoice counted as a visit, its total is taken out of the average and the new
// one put in, without adding a visit. Otherwise the replacement is treated like a first posting.
Result<Values> ReplacementCustomerStatistics(const Record* replaced, const Record* replacement,
                                             const Record& customer, std::string_view group,
                                             bool billing, std::int64_t balance) {
  const bool counted = replaced != nullptr && Text(replaced->Values, "TYPE") != "R";
  const bool counts = replacement != nullptr && Text(replacement->Values, "TYPE") != "R";
  TY_ASSIGN_OR_RETURN(const std::int64_t times, visits(customer.Values));
  // A customer the replaced invoice was not posted for meets the
  // replacement as a first posting would have.
  if (!counted) {
    // Neither a counted visit to undo nor a new invoice to post: the patch is empty.
    if (replacement == nullptr) return Values{};
    return InvoiceCustomerStatistics(*replacement, customer, group, billing, balance);
  }
  Values patch;
  // Comes before the test on the visit count, so a customer who just pays the bill still gets the
  // credit.
  TY_TRY(creditOverpayment(customer.Values, billing, balance, patch));
  // One the replaced invoice was posted for without counting a visit (a
  // customer who only pays the bill, as the earlier release posted it)
  // has no visit for the correction to change: it counts none either.
  if (times == 0) return patch;
  TY_ASSIGN_OR_RETURN(const std::int64_t average, money(customer.Values, "AVG_TOTAL"));
  TY_ASSIGN_OR_RETURN(const std::int64_t was, money(replaced->Values, "WORK_TOTAL"));
  // Left empty when the replacement is missing or of type "R"; averageWithout then removes the old
  // total instead of exchanging it.
  std::optional<std::int64_t> now;
  if (counts) {
    TY_ASSIGN_OR_RETURN(now, money(replacement->Values, "WORK_TOTAL"));
  } else {
    // Cannot fall below zero, because a count of zero has already returned.
    patch["TIMES"] = std::to_string(times - 1);
  }
  TY_ASSIGN_OR_RETURN(const std::int64_t new_average, averageWithout(average, times, was, now));
  patch["AVG_TOTAL"] = moneyText(new_average);
  // With the visit withdrawn, the fields about the last job stay as they were; which job came
  // before is not known from these records.
  if (!counts) return patch;

  // The last job is the replaced one's job: it stays the last, as it now
  // stands.
  const std::string last(tessaly::unicode::TrimSpace(Text(customer.Values, "LAST_JOB")));
  const std::string job(tessaly::unicode::TrimSpace(Text(replaced->Values, "WORK_ORDER")));
  // If a different job is the customer's last, the correction ends with the average total. Both
  // numbers are trimmed first, so padding in either record does not hide a match.
  if (last.empty() || last != job) return patch;
  patch["LAST_JOB"] = orders::ValueOf(replacement->Values, "WORK_ORDER");
  patch["LAST_TOTAL"] = orders::ValueOf(replacement->Values, "WORK_TOTAL");
  patch["LAST_WORK"] = std::string(group);
  // The count is unchanged on this path, so `times` is still the number of visits the stored waits
  // belong to.
  TY_TRY(movedLastVisit(customer.Values, times, Text(replaced->Values, "WORK_DATE"),
                        Text(replacement->Values, "WORK_DATE"), patch));
  return patch;
}

}  // namespace quillstone::store
