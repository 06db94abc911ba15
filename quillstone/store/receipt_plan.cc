/*
 * Plans how a cash-register receipt is spread over a customer's orders. BuildReceiptReview sums
 * the posted invoices, collects the orders that can take money and seals what it saw with a hash.
 * PlanReceipt accepts a draft only if it carries that hash, builds the REGISTER values and then
 * applies the amounts one after another, each to the state the previous ones left. OrderPatch
 * reduces one effect to the order fields to write. Amounts are integers while computing and text
 * in the records.
 */
#include "quillstone/store/receipt_plan.h"

#include <algorithm>
#include <array>
#include <map>
#include <utility>

#include "quillstone/orders/money.h"
#include "quillstone/orders/payment.h"
#include "quillstone/orders/values.h"
#include "quillstone/store/invoice.h"
#include "quillstone/store/order_payment.h"
#include "quillstone/store/values.h"
#include "tessaly/base/hash.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/base/unicode.h"
#include "tessaly/expression/civil/civil.h"

namespace quillstone::store {

namespace json = tessaly::json;
using orders::Exact;

// ---- JSON forms

Status ReceiptAllocationContext::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "fingerprint", Fingerprint));
  TY_TRY(json::WriteMember(out, "customer", Customer));
  TY_TRY(json::WriteMember(out, "company", Company));
  TY_TRY(json::WriteMember(out, "targets", Targets));
  TY_TRY(json::WriteMember(out, "Balance", Balance));
  TY_TRY(json::WriteMember(out, "Due", Due));
  TY_TRY(json::WriteMember(out, "Interest", Interest));
  TY_TRY(json::WriteMember(out, "OpenInvoices", OpenInvoices));
  TY_TRY(json::WriteMember(out, "OpenJobs", OpenJobs));
  out.EndObject();
  return {};
}

Result<ReceiptAllocationContext> ReceiptAllocationContext::ReadJSON(const nlohmann::json& tree,
                                                                    std::string_view where) {
  ReceiptAllocationContext context;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  // Nothing present is a success with the default values, not an error; the other readers here do
  // the same. The member names must match WriteJSON, including the mix of lower-case and
  // capitalised ones.
  if (!present) return context;
  TY_TRY(json::ReadMember(tree, "fingerprint", context.Fingerprint));
  TY_TRY(json::ReadMember(tree, "customer", context.Customer));
  TY_TRY(json::ReadMember(tree, "company", context.Company));
  TY_TRY(json::ReadMember(tree, "targets", context.Targets));
  TY_TRY(json::ReadMember(tree, "Balance", context.Balance));
  TY_TRY(json::ReadMember(tree, "Due", context.Due));
  TY_TRY(json::ReadMember(tree, "Interest", context.Interest));
  TY_TRY(json::ReadMember(tree, "OpenInvoices", context.OpenInvoices));
  TY_TRY(json::ReadMember(tree, "OpenJobs", context.OpenJobs));
  return context;
}

Result<std::string> ReceiptAllocationContext::ToJSON() const { return json::ToText(*this); }

Result<ReceiptAllocationContext> ReceiptAllocationContext::FromJSON(std::string_view text) {
  return json::FromText<ReceiptAllocationContext>(text);
}

Status ReceiptApplication::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "order_id", OrderID));
  TY_TRY(json::WriteMember(out, "version", Version));
  TY_TRY(json::WriteMember(out, "amount", Amount));
  out.EndObject();
  return {};
}

Result<ReceiptApplication> ReceiptApplication::ReadJSON(const nlohmann::json& tree,
                                                        std::string_view where) {
  ReceiptApplication application;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  if (!present) return application;
  TY_TRY(json::ReadMember(tree, "order_id", application.OrderID));
  TY_TRY(json::ReadMember(tree, "version", application.Version));
  TY_TRY(json::ReadMember(tree, "amount", application.Amount));
  return application;
}

Status ReceiptEffect::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "Before", Before));
  TY_TRY(json::WriteMember(out, "After", After));
  TY_TRY(json::WriteMember(out, "Amount", Amount));
  TY_TRY(json::WriteMember(out, "Principal", Principal));
  TY_TRY(json::WriteMember(out, "Interest", Interest));
  TY_TRY(json::WriteMember(out, "Tax", Tax));
  TY_TRY(json::WriteMember(out, "Tax2", Tax2));
  out.EndObject();
  return {};
}

Result<ReceiptEffect> ReceiptEffect::ReadJSON(const nlohmann::json& tree, std::string_view where) {
  ReceiptEffect effect;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  if (!present) return effect;
  TY_TRY(json::ReadMember(tree, "Before", effect.Before));
  TY_TRY(json::ReadMember(tree, "After", effect.After));
  TY_TRY(json::ReadMember(tree, "Amount", effect.Amount));
  TY_TRY(json::ReadMember(tree, "Principal", effect.Principal));
  TY_TRY(json::ReadMember(tree, "Interest", effect.Interest));
  TY_TRY(json::ReadMember(tree, "Tax", effect.Tax));
  TY_TRY(json::ReadMember(tree, "Tax2", effect.Tax2));
  return effect;
}

Status ReceiptPlan::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "Values", Values));
  TY_TRY(json::WriteMember(out, "Amount", Amount));
  TY_TRY(json::WriteMember(out, "Effects", Effects));
  out.EndObject();
  return {};
}

Result<ReceiptPlan> ReceiptPlan::ReadJSON(const nlohmann::json& tree, std::string_view where) {
  ReceiptPlan plan;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  if (!present) return plan;
  TY_TRY(json::ReadMember(tree, "Values", plan.Values));
  TY_TRY(json::ReadMember(tree, "Amount", plan.Amount));
  TY_TRY(json::ReadMember(tree, "Effects", plan.Effects));
  return plan;
}

namespace {

// The receipt fields a cash-register receipt is entered with, in the order
// they are checked.
constexpr std::array<std::string_view, 12> kReceiptFields = {
    "RECE_DATE", "AMOUNT",   "CHECK_AMN", "CHECK_NO",  "CHECK_DATE", "CRED_AMN",
    "CRED_NO",   "CRED_DATE", "CASH_AMN", "OTHER_AMN", "EXPLAIN",    "RECE_DESC"};

Error invalid() { return Error(ErrInvalid); }

Error fieldError(std::string field, std::string message) {
  return NewValidationError({{std::move(field), std::move(message)}});
}

// The key names no receipt field, so the message stands for the distribution as a whole.
Error allocationError(std::string message) { return fieldError("_allocation", std::move(message)); }

// Anything but the exact text true, also a missing value, makes the order an open job.
bool posted(const Record& order) { return Text(order.Values, "POSTED") == "true"; }

bool isDate(std::string_view text) {
  auto serial = tessaly::expression::civil::Serial(text);
  return serial && *serial != 0;
}

void put(Values& values, std::string_view field, std::optional<std::string> value) {
  values[std::string(field)] = std::move(value);
}

// Fingerprint over the user, the day, the customer, the company context and the number and version
// of every order passed in, settled invoices included. A new version of one of them gives another
// hash and so outdates a draft. The sequence of the orders counts too, so callers must pass them
// in the same sequence each time. Writing JSON keeps neighbouring texts apart: "ab","c" and
// "a","bc" differ.
std::string sealReceiptReview(std::string_view actor, std::string_view today,
                              const Record& customer, const OrderSaveChoicesContext& company,
                              const std::vector<Record>& all) {
  json::Writer out;
  out.Reserve(160 + all.size() * 24);
  out.BeginArray();
  out.String(actor).String(today).Int(customer.ID).Int(customer.Version);
  out.String(company.Fingerprint);
  out.BeginArray();
  for (const Record& order : all) out.BeginArray().Int(order.ID).Int(order.Version).EndArray();
  out.EndArray();
  out.EndArray();
  return tessaly::Sha256Hex(out.text());
}

Status checkCompany(const ReceiptAllocationContext& context, std::string_view company) {
  if (context.Company.Enabled) {
    if (!IsCompanyNumber(company)) {
      return std::unexpected(fieldError("COMPANY_ID", "Choose a company number from 00 to 99."));
    }
  } else if (!company.empty()) {
    return std::unexpected(invalid());
  }
  // Numbering by company needs companies to be enabled; with them off, even the empty company
  // accepted above is refused.
  if (context.Company.Numbering == "company" && !context.Company.Enabled) {
    return std::unexpected(tessaly::Errorf("{}: {}", ErrInvalid, kNoDefaultCompany));
  }
  return {};
}

// The entered fields in their REGISTER form.
Result<Values> enteredReceipt(const schema::Table& registers, const Values& entered) {
  // Unknown names are refused before a value is examined, so a stray field is a bad request and
  // not a field message.
  for (const auto& [name, value] : entered) {
    if (std::ranges::find(kReceiptFields, name) == kReceiptFields.end()) {
      return std::unexpected(invalid());
    }
  }
  Values receipt;
  for (const std::string_view name : kReceiptFields) {
    std::optional<std::string> value = orders::ValueOf(entered, name);
    // A field that was not entered stays out of the row, while one entered without a value goes on
    // to CanonicalFieldValue.
    if (!entered.contains(std::string(name))) continue;
    if (name == "EXPLAIN" && value) value = tessaly::unicode::ToUpper(*value);
    const schema::Field* field = registers.Field(name);
    if (field == nullptr) return std::unexpected(invalid());
    auto canonical = CanonicalFieldValue(*field, value);
    if (!canonical) return std::unexpected(fieldError(std::string(name), canonical.error().message()));
    put(receipt, name, std::move(*canonical));
  }
  return receipt;
}

// The running tax of the applications so far: the exact fractions and
// what they round to, so that each effect's share is the step of the
// rounded total and all shares add up to the tax paid.
struct runningTax {
  // Two shares of 3.4 show the method: the total rounds to 3 and then, at 6.8, to 7, so the
  // effects get 3 and 4, together 7. Rounding each share alone would give 3 and 3.
  Exact Exact1{};
  Exact Exact2{};
  std::int64_t Rounded1 = 0;
  std::int64_t Rounded2 = 0;
};

Status applyOne(const ReceiptApplication& application, std::map<std::int64_t, Record>& current,
                std::int64_t& remaining, runningTax& tax, ReceiptPlan& plan) {
  auto found = current.find(application.OrderID);
  // The order must be a target of the review and still at the version the draft names. Planning
  // does not change the version, so one receipt may pay the same order twice.
  if (found == current.end() || found->second.Version != application.Version) {
    return std::unexpected(Error(ErrConflict));
  }
  Record& order = found->second;
  auto applied = orders::Money(application.Amount);
  // Refusing more than what is left keeps remaining from going below zero.
  if (!applied || *applied <= 0 || *applied > remaining) {
    return std::unexpected(
        allocationError("Apply a positive amount no greater than the remaining receipt."));
  }
  TY_ASSIGN_OR_RETURN(const std::int64_t balance, money(order.Values, "BALANCE"));
  TY_ASSIGN_OR_RETURN(const std::int64_t interest, money(order.Values, "INTEREST"));
  TY_ASSIGN_OR_RETURN(const std::int64_t interest_paid, money(order.Values, "INT_PAID"));
  auto paid = orders::ApplyPayment(posted(order), balance, interest, interest_paid, *applied);
  if (!paid) return std::unexpected(allocationError(paid.error().message()));

  TY_ASSIGN_OR_RETURN(const std::int64_t total, money(order.Values, "WORK_TOTAL"));
  TY_ASSIGN_OR_RETURN(const std::int64_t tax1, money(order.Values, "TAX_TOTAL"));
  TY_ASSIGN_OR_RETURN(const std::int64_t tax2, money(order.Values, "OTHER_TAX"));
  // An open job adds nothing to the tax, so the rounded totals stand still and its shares come out
  // as 0.
  if (posted(order) && largerMagnitude(total, tax1)) {
    tax.Exact1 = tax.Exact1 + receiptTaxFraction(total, tax1, *applied);
    tax.Exact2 = tax.Exact2 + receiptTaxFraction(total, tax2, *applied);
  }
  TY_ASSIGN_OR_RETURN(const std::int64_t rounded1, orders::Rounded(tax.Exact1, 0));
  TY_ASSIGN_OR_RETURN(const std::int64_t rounded2, orders::Rounded(tax.Exact2, 0));

  // Both copies start from the order as earlier applications left it. For an order paid twice, the
  // second Before is therefore the first After, not the stored record.
  ReceiptEffect effect{.Before = order, .After = order};
  effect.After.Values["BALANCE"] = moneyText(paid->Balance);
  effect.After.Values["INTEREST"] = moneyText(paid->Interest);
  effect.After.Values["INT_PAID"] = moneyText(paid->InterestPaid);
  effect.Amount = *applied;
  effect.Principal = paid->PrincipalApplied;
  // Taken as the difference so that principal and interest add up to the amount.
  effect.Interest = *applied - paid->PrincipalApplied;
  effect.Tax = rounded1 - tax.Rounded1;
  effect.Tax2 = rounded2 - tax.Rounded2;
  // Stored back so that a later application to this order starts from the reduced balance. This
  // must come before effect is moved from on the next line.
  order = effect.After;
  plan.Effects.push_back(std::move(effect));
  remaining -= *applied;
  tax.Rounded1 = rounded1;
  tax.Rounded2 = rounded2;
  return {};
}

}  // namespace

// The part of an order's tax that a payment covers: with a total of 10800, a tax of 800 and 5400
// applied it is 400. A payment of the full total or more takes the whole tax, and as long as
// applied is above zero, that test also keeps a zero total away from the division.
Exact receiptTaxFraction(std::int64_t total, std::int64_t tax, std::int64_t applied) {
  if (applied >= total) return Exact(tax);
  return Exact(tax) * Exact(applied) / Exact(total);
}

Result<ReceiptAllocationContext> BuildReceiptReview(std::string_view actor, std::string_view today,
                                                    const Record& customer,
                                                    const OrderSaveChoicesContext& company,
                                                    const std::vector<Record>& all) {
  ReceiptAllocationContext context{.Customer = customer, .Company = company};
  const std::string site_bill = Text(customer.Values, "SITE_BILL");
  if (actor.empty() || customer.ID <= 0 || customer.Deleted ||
      (site_bill != "B" && site_bill != "2")) {
    return std::unexpected(invalid());
  }
  if (!isDate(today)) return std::unexpected(invalid());
  std::int64_t balance = 0;
  std::int64_t due = 0;
  std::int64_t interest = 0;
  for (const Record& order : all) {
    // Open jobs are targets whatever their balance and count in none of the sums.
    if (!posted(order)) {
      ++context.OpenJobs;
      context.Targets.push_back(order);
      continue;
    }
    TY_ASSIGN_OR_RETURN(const std::int64_t owed, money(order.Values, "BALANCE"));
    // A settled invoice is neither counted nor a target, but it still goes into the fingerprint.
    if (owed < 1) continue;
    TY_ASSIGN_OR_RETURN(const std::int64_t charged, money(order.Values, "INTEREST"));
    TY_ASSIGN_OR_RETURN(balance, orders::MoneySum({balance, owed}));
    TY_ASSIGN_OR_RETURN(interest, orders::MoneySum({interest, charged}));
    // Texts are compared, so an empty due date sorts before today and counts as due.
    if (Text(order.Values, "DUE_DATE") <= today) {
      TY_ASSIGN_OR_RETURN(due, orders::MoneySum({due, owed}));
    }
    ++context.OpenInvoices;
    TY_ASSIGN_OR_RETURN(const std::int64_t available, orders::MoneySum({owed, charged}));
    // A negative interest can use up the balance: an invoice with 500 owed and -500 interest is
    // counted and summed but offers nothing to pay.
    if (available >= 1) context.Targets.push_back(order);
  }
  context.Balance = moneyText(balance);
  context.Due = moneyText(due);
  context.Interest = moneyText(interest);
  context.Fingerprint = sealReceiptReview(actor, today, customer, company, all);
  return context;
}

Result<ReceiptPlan> PlanReceipt(const schema::Table& registers,
                                const ReceiptAllocationContext& context,
                                const ReceiptDraftPolicy& policy) {
  if (registers.Name != "REGISTER" || policy.CustomerID != context.Customer.ID ||
      context.Fingerprint.empty() || policy.Applications.size() > 999) {
    return std::unexpected(invalid());
  }
  if (!isDate(policy.Today) || !checkBusinessClock(policy.Today, policy.BusinessClock)) {
    return std::unexpected(invalid());
  }
  // A well-formed draft made against another review is a conflict, not a bad request. The empty
  // fingerprint must be refused before this, since two empty texts would match.
  if (policy.Context != context.Fingerprint) return std::unexpected(Error(ErrConflict));
  TY_TRY(checkCompany(context, policy.Company));

  ReceiptPlan plan;
  TY_ASSIGN_OR_RETURN(plan.Values, enteredReceipt(registers, policy.Receipt));
  // An alias into the plan, so the assignments below fill plan.Values. Of the fields they set,
  // only RECE_DATE is in kReceiptFields; an entered value for another one has already been refused
  // by enteredReceipt.
  Values& receipt = plan.Values;
  // An empty date falls back to the customer's WORK_DATE and then to today.
  if (Text(receipt, "RECE_DATE").empty()) {
    const std::string work_date = Text(context.Customer.Values, "WORK_DATE");
    receipt["RECE_DATE"] = work_date.empty() ? policy.Today : work_date;
  }
  auto amount = money(receipt, "AMOUNT");
  if (!amount) return std::unexpected(invalid());
  plan.Amount = *amount;
  TY_ASSIGN_OR_RETURN(const std::int64_t over_short, tenderOverShort(receipt, plan.Amount));
  receipt["OVER_SHORT"] = moneyText(over_short);
  receipt["CUST_ID"] = Text(context.Customer.Values, "PHONE");
  receipt["CUST_NAME"] = Text(context.Customer.Values, "ACCT_NAME");
  receipt["COMPANY_ID"] = policy.Company;
  receipt["LAST_DATE"] = policy.Today;
  receipt["LAST_TIME"] = businessClockText(policy.BusinessClock);
  receipt["C_BAL"] = context.Balance;
  receipt["C_BAL_DUE"] = context.Due;
  receipt["REMAINDER"] = "0.00";
  if (plan.Amount < 0) {
    // A refund pays nothing.
    if (!policy.Applications.empty()) return std::unexpected(invalid());
    // The whole negative amount is kept as the remainder. Without applications the loop below does
    // nothing, and a negative remaining passes the final test.
    receipt["REMAINDER"] = moneyText(plan.Amount);
  }

  // Working copies by order number: applyOne changes them while the context stays as reviewed. An
  // order that is not a target is missing here and ends as a conflict.
  std::map<std::int64_t, Record> current;
  for (const Record& target : context.Targets) current.emplace(target.ID, target);
  std::int64_t remaining = plan.Amount;
  runningTax tax;
  for (const ReceiptApplication& application : policy.Applications) {
    TY_TRY(applyOne(application, current, remaining, tax, plan));
  }
  // Applications cannot exceed the amount, so a payment that passes has exactly 0 left. A receipt
  // of 0 passes with no applications.
  if (remaining > 0) {
    return std::unexpected(allocationError("Apply the entire receipt before saving."));
  }
  // The effects' shares step from 0 up to these totals, so their sum equals the tax written here.
  receipt["TAX_PAID"] = moneyText(tax.Rounded1);
  receipt["TAX2_PAID"] = moneyText(tax.Rounded2);
  return plan;
}

// Takes the balances from the effect and the date and time from this plan's REGISTER values, so
// order and receipt carry the same stamp.
store::Values ReceiptPlan::OrderPatch(const ReceiptEffect& effect,
                                      std::string_view receipt_no) const {
  store::Values patch;
  for (const char* field : {"BALANCE", "INTEREST", "INT_PAID"}) {
    put(patch, field, orders::ValueOf(effect.After.Values, field));
  }
  put(patch, "LAST_DATE", orders::ValueOf(Values, "LAST_DATE"));
  put(patch, "LAST_TIME", orders::ValueOf(Values, "LAST_TIME"));
  // The order gets the receipt's number only when it is posted and took the whole amount. A
  // receipt of 100.00 split into 60.00 and 40.00 puts no RECEIPT_NO in either patch.
  if (posted(effect.Before) && effect.Amount == Amount) patch["RECEIPT_NO"] = std::string(receipt_no);
  return patch;
}

}  // namespace quillstone::store
