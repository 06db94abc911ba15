/*
 * Runs the entry of a customer receipt: it finds the paying customer, checks the amounts, plans
 * how the receipt is split over open invoices and jobs, and builds the policy for the save. The
 * definition binds the register's fields to one field rule and adds a save-only review. The lookup
 * stores what the customer owes as JSON in a hidden value, and the review replays the planned
 * applications on copies of those records at each pass, so the plan text is the sole record of
 * progress. Questions are matched to their answers by key, so changed facts ask again. The commit
 * reads the same hidden values and therefore belongs after lookup and review.
 */
#include "quillstone/editor/receipt.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

#include "quillstone/editor/editor.h"
#include "quillstone/editor/receipt_difference.h"
#include "quillstone/orders/header.h"
#include "quillstone/orders/money.h"
#include "quillstone/orders/payment.h"
#include "quillstone/orders/values.h"
#include "quillstone/store/invoice.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/base/unicode.h"

namespace quillstone::editor {

namespace json = tessaly::json;
using entry::Decision;
using entry::Evaluation;
using store::ReceiptAllocationContext;
using store::ReceiptApplication;
using store::Record;
using tessaly::Context;
using tessaly::Error;
using tessaly::Result;

namespace {

constexpr std::string_view kAmountPicture = "999,999.99";
constexpr std::string_view kReviewGet = "_RECEIPT_REVIEW";
// These codes are the keys of a question's answer in the state's Approved and Details; the chosen
// option is found under the code with "_choice" added.
constexpr std::string_view kCompanyCode = "receipt_company";
constexpr std::string_view kApplyCode = "receipt_apply";
constexpr std::string_view kPrepaymentCode = "receipt_prepayment";

// The REGISTER fields a receipt is entered with, in the order a save
// policy gathers them.
constexpr std::array<std::string_view, 12> kEnteredFields = {
    "RECE_DATE", "AMOUNT",   "CHECK_AMN", "CHECK_NO",  "CHECK_DATE", "CRED_AMN",
    "CRED_NO",   "CRED_DATE", "CASH_AMN", "OTHER_AMN", "EXPLAIN",    "RECE_DESC"};

// GETs that show figures of the lookup and are no REGISTER column.
bool entryOnly(std::string_view get) {
  return get == "CUSTOMER_ADDRESS" || get == "RECEIPT_STATUS" || get == "CUSTOMER_BALANCE";
}

std::string text(const entry::Values& values, std::string_view field) {
  return std::string(orders::TextOf(values, field));
}

// An unanswered question reads as empty text. The prepayment and apply keys contain a slash, so
// they cannot match it by accident.
std::string approved(const entry::State& state, std::string_view code) {
  auto found = state.Approved.find(std::string(code));
  return found == state.Approved.end() ? std::string() : found->second;
}

// Details holds one set of input values for each question code; a missing set or input gives empty
// text.
std::string detail(const entry::State& state, std::string_view code, std::string_view input) {
  auto found = state.Details.find(std::string(code));
  return found == state.Details.end() ? std::string() : text(found->second, input);
}

bool blank(std::string_view value) { return tessaly::unicode::TrimSpace(value).empty(); }

// Money that counts as zero when it is no amount, as the editing
// conditions and the replayed applications read it.
std::int64_t lenientMoney(std::string_view value) { return orders::Money(value).value_or(0); }

// The text must be exactly "true"; anything else makes the order a job not yet invoiced, which
// takes prepayments.
bool posted(const Record& order) { return store::Text(order.Values, "POSTED") == "true"; }

// A round counter kept as text: its whole-number value plus one, counting
// from zero when it is absent or no number.
std::string nextRound(const entry::Values& values, std::string_view key) {
  // An absent counter gives "1", "7" gives "8" and "x" gives "1". Texts of 18 or more digits also
  // start over, which keeps the conversion within 64 bits.
  const std::string current = text(values, key);
  std::int64_t round = 0;
  if (!current.empty() &&
      std::ranges::all_of(current, [](char c) { return c >= '0' && c <= '9'; }) &&
      current.size() < 18) {
    round = std::stoll(current);
  }
  return std::to_string(round + 1);
}

// The planned applications, kept as JSON in "_RECEIPT_APPLICATIONS".
struct receiptApplications {
  // The planKey the applications were made for; the review discards them when its own key differs.
  std::string Key{};
  // Kept in the order they were accepted, which is also the order the review replays them in.
  std::vector<ReceiptApplication> Applications{};

  tessaly::Status WriteJSON(json::Writer& out) const {
    out.BeginObject();
    TY_TRY(json::WriteMember(out, "Key", Key));
    TY_TRY(json::WriteMember(out, "Applications", Applications));
    out.EndObject();
    return {};
  }
  static Result<receiptApplications> ReadJSON(const nlohmann::json& tree) {
    receiptApplications plan;
    TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, "receiptApplications"));
    if (!present) return plan;
    TY_TRY(json::ReadMember(tree, "Key", plan.Key));
    TY_TRY(json::ReadMember(tree, "Applications", plan.Applications));
    return plan;
  }
  std::string Text() const {
    // Texts and numbers only: writing cannot fail.
    return json::ToText(*this).value_or("");
  }
};

receiptApplications readPlan(const entry::Values& values) {
  const std::string stored = text(values, "_RECEIPT_APPLICATIONS");
  if (stored.empty()) return {};
  // Unreadable text counts as no plan. Its empty key cannot equal a planKey, which contains
  // slashes, so the review starts a new plan.
  return json::FromText<receiptApplications>(stored).value_or(receiptApplications{});
}

Result<ReceiptAllocationContext> readContext(const entry::Values& values) {
  const std::string stored = text(values, "_RECEIPT_CONTEXT");
  // Unlike a missing plan, a missing or unreadable context is an error, since nothing can be
  // allocated without it. The review turns it into a jump to CUST_ID, the commit into an empty
  // context.
  if (stored.empty()) return std::unexpected(Error(store::ErrInvalid));
  auto context = ReceiptAllocationContext::FromJSON(stored);
  if (!context) return std::unexpected(Error(store::ErrInvalid));
  return context;
}

// ---- Customer lookup

struct lookupGet {
  std::string_view Kind;
  std::int64_t Column;
};

lookupGet helpListOf(std::string_view get) {
  return get == "WORK_ORDER" ? lookupGet{"order", 1} : lookupGet{"customer_bill", 2};
}

Decision helpList(std::string_view get, std::string seed) {
  const lookupGet list = helpListOf(get);
  return Decision{.Lookup = entry::Lookup{
                      .Column = list.Column, .Kind = std::string(list.Kind), .Seed = std::move(seed)}};
}

// A typed job number of fewer than five characters that reads as a whole
// number is meant with its leading zeros.
std::string paddedJob(std::string typed) {
  // "42" becomes "00042", while "12345" and "4A" stay as typed.
  std::string_view digits = typed;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  const bool whole =
      !digits.empty() && std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; });
  if (whole && typed.size() < 5) typed.insert(0, 5 - typed.size(), '0');
  return typed;
}

// A selected record, live at the version it was picked with.
Result<Record> selectedRecord(const Context& ctx, RegisterTables& tables, std::string_view table,
                              const entry::Selection& selected) {
  // A manual selection names no stored record, so there is nothing to read and compare.
  if (selected.Manual) return std::unexpected(Error(store::ErrInvalid));
  TY_ASSIGN_OR_RETURN(Record record, tables.Get(ctx, table, selected.ID));
  // The record is read anew, so one that was deleted or saved again since the list was shown ends
  // in a conflict instead of being used in its newer form.
  if (record.Deleted || record.Version != selected.Version) {
    return std::unexpected(Error(store::ErrConflict));
  }
  return record;
}

// The visit serial as the lookup keeps it.
std::string visit(const entry::State& state) { return std::to_string(state.CallingFocus); }

bool jumpsToDate(const Evaluation& eval) {
  // A job number settles the customer as well, so entry goes on past CUST_ID. A save that passes
  // over the field does not move the cursor.
  return eval.Field == "WORK_ORDER" && eval.State->CallingField == "WORK_ORDER" &&
         eval.Intent.Action != "save";
}

// ---- The review

std::string planKey(const ReceiptAllocationContext& context, std::string_view company,
                    std::int64_t amount, const entry::Values& values) {
  // A change of context, company or amount gives another key and so drops the plan. The review
  // round is part of it so that sending the receipt back for review drops the plan even when the
  // other three stay the same.
  return fmt::format("{}/{}/{}/{}", context.Fingerprint, company, store::moneyText(amount),
                     text(values, "_RECEIPT_REVIEW_ROUND"));
}

Result<std::int64_t> availableOn(const Record& target) {
  // An invoice with a balance of 100.00 and interest of 2.50 can take 102.50.
  return orders::MoneySum({lenientMoney(store::Text(target.Values, "BALANCE")),
                           lenientMoney(store::Text(target.Values, "INTEREST"))});
}

// Pays one application into its target; ApplyPayment's error as it is.
tessaly::Status applyTo(Record& target, std::int64_t amount) {
  const Values& values = target.Values;
  // The target is written after ApplyPayment has succeeded, so a refused payment leaves its
  // figures as they were. The view of the old values must not be relied on past that point,
  // because it refers to the same map.
  TY_ASSIGN_OR_RETURN(
      const orders::PaymentResult paid,
      orders::ApplyPayment(posted(target), lenientMoney(store::Text(values, "BALANCE")),
                           lenientMoney(store::Text(values, "INTEREST")),
                           lenientMoney(store::Text(values, "INT_PAID")), amount));
  target.Values["BALANCE"] = store::moneyText(paid.Balance);
  target.Values["INTEREST"] = store::moneyText(paid.Interest);
  target.Values["INT_PAID"] = store::moneyText(paid.InterestPaid);
  return {};
}

// Whether the target takes the amount, on a copy.
tessaly::Status tryApply(Record target, std::int64_t amount) { return applyTo(target, amount); }

struct targetChoice {
  std::int64_t ID = 0;
  // For an invoice, what it still owes; for a job not yet invoiced, the whole rest of the receipt.
  std::int64_t Available = 0;
};

// The targets in the context's order, starting at the one applied to
// last.
std::vector<const Record*> choiceOrder(const ReceiptAllocationContext& context,
                                       const entry::Values& values) {
  // The pointers lead into the context, which must outlive the result unchanged. With targets 3, 7
  // and 9 and 7 applied to last, the order becomes 7, 9, 3; an unknown last target leaves the
  // order alone.
  std::vector<const Record*> order;
  for (const Record& target : context.Targets) order.push_back(&target);
  const std::string last = text(values, "_RECEIPT_APPLY_TARGET");
  auto start = std::ranges::find_if(
      order, [&](const Record* target) { return std::to_string(target->ID) == last; });
  if (start != order.end()) std::ranges::rotate(order, start);
  return order;
}

std::string choiceLabel(const Record& target, std::int64_t available,
                        std::string_view date_picture) {
  const Values& values = target.Values;
  return fmt::format("Job {} \u00b7 {} \u00b7 {} \u00b7 {}", store::Text(values, "WORK_ORDER"),
                     posted(target) ? "Invoice " + store::Text(values, "INVOICE_NO") : "Prepayment",
                     orders::ShownDate(store::Text(values, "WORK_DATE"), date_picture),
                     store::moneyText(available));
}

entry::Question companyQuestion(const store::OrderSaveChoicesContext& company,
                                std::string_view field) {
  // Cancelling counts as the choice "defaults", so it settles the question too. The fingerprint as
  // key makes the question return when the company choices change.
  return entry::Question{
      .CancelChoice = "defaults",
      .Inputs = {{.Name = "COMPANY",
                  .Label = "Company number",
                  .Type = "company",
                  .Value = company.DefaultCompany,
                  .MaxLength = 2}},
      .Title = "Receipt company",
      .Options = {{.Value = "select", .Label = "Use this company"},
                  {.Value = "defaults", .Label = "Use default company"}},
      .Default = "select",
      .Code = std::string(kCompanyCode),
      .Field = std::string(field),
      .Message = "Company 01\u201399, or 00 for All. Escape uses your default company.",
      .Key = company.Fingerprint};
}

constexpr std::string_view kApplyPrompt =
    "Enter amount to apply. PgDn: next \u00b7 PgUp: previous \u00b7 Search / Esc: choose job or "
    "invoice. Nothing is applied until Save.";

}  // namespace

std::string customerAddress(const Record& customer) {
  // Empty parts leave their separators behind, and those at the ends are stripped afterwards: no
  // street, Troy, NY and no ZIP first give ", Troy, NY, " and then "Troy, NY". With all four empty
  // nothing but separators is left, and the result is empty.
  std::string joined = fmt::format(
      "{}, {}, {}, {}", store::Text(customer.Values, "STREET"), store::Text(customer.Values, "CITY"),
      store::Text(customer.Values, "STATE"), store::Text(customer.Values, "ZIP"));
  const std::size_t first = joined.find_first_not_of(", ");
  if (first == std::string::npos) return "";
  const std::size_t last = joined.find_last_not_of(", ");
  return joined.substr(first, last - first + 1);
}

// ---- Definition

entry::Definition receiptDraft::definition(const Context& ctx,
                                           std::shared_ptr<RegisterTables> tables) const {
  // The rules run long after this call, so they hold copies of the draft and the context and a
  // share in the tables, not references to this object.
  const receiptDraft draft = *this;
  auto rule = [draft, ctx, tables](const Evaluation& eval) {
    return draft.field(ctx, *tables, eval, nullptr);
  };
  auto pick = [draft, ctx, tables](const Evaluation& eval, const entry::Selection& selected) {
    return draft.field(ctx, *tables, eval, &selected);
  };
  auto always = [](const entry::State&) { return true; };
  auto never = [](const entry::State&) { return false; };
  // Builds a condition that reads the amount anew from the state at each call, so a check number
  // opens once its check amount is not zero. Text that is no amount keeps the field closed.
  auto nonzero = [](std::string_view amount) {
    return [amount = std::string(amount)](const entry::State& state) {
      return lenientMoney(text(state.Values, amount)) != 0;
    };
  };

  entry::Definition definition;
  for (const std::string_view name : registerFields) {
    entry::Field get{.Name = std::string(name), .Screen = 1, .When = always, .Validate = rule};
    if (name == "AMOUNT" || name == "CHECK_AMN" || name == "CRED_AMN" || name == "CASH_AMN" ||
        name == "OTHER_AMN" || name == "OVER_SHORT") {
      get.NumericPicture = std::string(kAmountPicture);
    }
    if (name == "WORK_ORDER" || name == "EXPLAIN") get.UppercaseInput = true;
    if (name == "WORK_ORDER" || name == "CUST_ID") get.ResolveLookup = pick;
    // These are shown but not entered. The lookup fills the customer's name, address and balance,
    // the date defaults fill LAST_DATE, the field rule works out OVER_SHORT and the review sets
    // COMPANY_ID.
    if (name == "CUST_NAME" || name == "CUSTOMER_ADDRESS" || name == "RECEIPT_STATUS" ||
        name == "LAST_DATE" || name == "RECEIPT_NO" || name == "CUSTOMER_BALANCE" ||
        name == "OVER_SHORT" || name == "COMPANY_ID") {
      get.When = never;
    }
    if (name == "CHECK_NO" || name == "CHECK_DATE") get.When = nonzero("CHECK_AMN");
    if (name == "CRED_NO" || name == "CRED_DATE") get.When = nonzero("CRED_AMN");
    if (name == "EXPLAIN") get.When = nonzero("OTHER_AMN");
    if (name == "RECE_DATE") {
      // The defaults go in just where the date is blank, so a date from the lookup or the user
      // stays.
      get.Prepare = [draft](const Evaluation& eval) -> Result<Decision> {
        if (receiptPassingTarget(eval) || !blank(text(eval.State->Values, "RECE_DATE"))) {
          return Decision{};
        }
        return Decision{.Patches = draft.dateDefaults()};
      };
    }
    if (name == "OVER_SHORT") {
      // This field takes no input, so its rule is run in Prepare to bring the difference up to
      // date with the amounts.
      get.Prepare = [rule](const Evaluation& eval) -> Result<Decision> {
        if (receiptPassingTarget(eval)) return Decision{};
        return rule(eval);
      };
    }
    definition.Fields.push_back(std::move(get));
  }
  // Placed after the register's fields, so that the review works on values their rules have
  // already put in order.
  definition.Fields.push_back(entry::Field{
      .SaveOnly = true,
      .Name = std::string(kReviewGet),
      .Screen = 1,
      .Validate = [draft](const Evaluation& eval) { return draft.review(eval); }});
  return definition;
}

entry::Values receiptDraft::dateDefaults() const {
  // The dates have two sources: RECE_DATE comes from the clock and LAST_DATE from the draft's own
  // `today`.
  return {{"RECE_DATE", store::ClockDate(clock)},
          {"LAST_DATE", today},
          {"LAST_TIME", store::ClockText(clock)}};
}

// ---- Field rule

Result<Decision> receiptDraft::field(const Context& ctx, RegisterTables& tables,
                                     const Evaluation& eval,
                                     const entry::Selection* selected) const {
  const entry::State& state = *eval.State;
  const std::string& get = eval.Field;
  // A working copy: the rule edits it freely and hands it back as patches, and a return with just
  // a message changes nothing.
  entry::Values v = state.Values;
  std::string typed = text(v, get);

  if (get != "WORK_ORDER" && get != "CUST_ID") {
    // Clearing the date while standing on it brings the defaults back. The typed text must then be
    // read again, or the check below would see the blank instead of the new date.
    if (get == "RECE_DATE" && !receiptPassingTarget(eval) && blank(typed) &&
        state.CallingField == "RECE_DATE") {
      for (auto& [key, value] : dateDefaults()) v[key] = value;
      typed = text(v, "RECE_DATE");
    }
    if (get == "EXPLAIN") typed = tessaly::unicode::ToUpper(typed);
    // The display figures have no REGISTER column to be checked against. For the other fields the
    // column decides the stored form, and a text it refuses stops the rule with its message.
    if (!entryOnly(get)) {
      auto canonical = tables.CanonicalValue("REGISTER", get, typed);
      if (!canonical) return Decision{.Message = canonical.error().message()};
      v[get] = std::move(*canonical);
    }
    // All five are read whichever field is being checked, because each of them enters into the
    // difference. The order of the names must stay that of the arguments to ReceiptDifference,
    // since the results are passed by index.
    std::int64_t amounts[5];
    const char* fields[5] = {"AMOUNT", "CHECK_AMN", "CRED_AMN", "CASH_AMN", "OTHER_AMN"};
    for (int i = 0; i < 5; ++i) {
      auto amount = orders::Money(text(v, fields[i]));
      if (!amount) return Decision{.Message = amount.error().message()};
      amounts[i] = *amount;
    }
    TY_ASSIGN_OR_RETURN(const std::int64_t over_short,
                        orders::ReceiptDifference(amounts[0], amounts[1], amounts[2], amounts[3],
                                                  amounts[4]));
    v["OVER_SHORT"] = store::moneyText(over_short);
    // Until the review has taken applications off, the whole amount counts as unapplied.
    v["REMAINDER"] = store::moneyText(amounts[0]);
    return Decision{.Patches = std::move(v)};
  }

  // The paying customer, through its phone or one of its jobs.
  if (eval.Direction < 0) return Decision{.Patches = {{get, state.EntryValue}}};
  if (eval.Intent.Action == "help") return helpList(get, typed);
  // True on the first check of a visit to this very field. The lookup stores the visit's serial,
  // so an unchanged text is looked up once again per visit and then reused.
  const bool fresh = state.CallingField == get &&
                     text(v, "_RECEIPT_LOOKUP_VISIT_" + get) != visit(state);
  // Reusing the stored context matters for more than speed: a new lookup resets AMOUNT and drops
  // the plan. Empty patches are passed on so that what was entered since then stays, while the
  // prepayment question is still checked.
  if (selected == nullptr && !fresh && text(v, "_RESOLVED_" + get) == typed &&
      !text(v, "_RECEIPT_CONTEXT").empty()) {
    TY_ASSIGN_OR_RETURN(const ReceiptAllocationContext context, readContext(v));
    TY_ASSIGN_OR_RETURN(Decision decision, receiptCustomerDecision(eval, {}, context));
    if (jumpsToDate(eval)) decision.Jump = "RECE_DATE";
    return decision;
  }
  // A job number is optional, as the customer can be given in CUST_ID instead.
  if (selected == nullptr && get == "WORK_ORDER" && blank(typed)) return Decision{};

  Record customer;
  // A receipt found by its job offers that job first in the chooser.
  std::optional<std::int64_t> typed_job;
  if (get == "CUST_ID") {
    if (selected != nullptr) {
      TY_ASSIGN_OR_RETURN(customer, selectedRecord(ctx, tables, "CUSTOMER", *selected));
    } else {
      // A name already on the form is matched together with the phone; a blank one is passed as no
      // name at all. Anything but one match opens the customer list, seeded with the typed text.
      const std::string shown = text(v, "CUST_NAME");
      TY_ASSIGN_OR_RETURN(
          const std::vector<Record> matches,
          tables.ReceiptBillingMatches(
              ctx, typed, blank(shown) ? std::nullopt : std::optional<std::string>(shown)));
      if (matches.size() != 1) return helpList(get, typed);
      customer = matches.front();
    }
  } else {
    Record job;
    if (selected != nullptr) {
      TY_ASSIGN_OR_RETURN(job, selectedRecord(ctx, tables, "ORDERS", *selected));
    } else {
      // The padded number also seeds the job list when it matches no job or several.
      const std::string padded = paddedJob(typed);
      TY_ASSIGN_OR_RETURN(const std::vector<Record> jobs,
                          tables.DirectReferenceMatches(ctx, "order", "WORK_ORDER", padded, false));
      if (jobs.size() != 1) return helpList(get, padded);
      job = jobs.front();
    }
    // The payer is the customer the job is billed to, so the search uses the job's billing phone
    // and name. Failure gives a message instead of a list, since the list for this field shows
    // jobs and would not help to pick a payer.
    TY_ASSIGN_OR_RETURN(const std::vector<Record> billing,
                        tables.ReceiptBillingMatches(ctx, store::Text(job.Values, "BILL_PHONE"),
                                                     store::Text(job.Values, "BILL_TO")));
    if (billing.size() != 1) {
      return Decision{.Message =
                          "The job's billing record is missing or ambiguous. Choose its billing "
                          "customer by phone or Help."};
    }
    customer = billing.front();
    // The stored number replaces the typed one, so the form shows the job as it is on file.
    v["WORK_ORDER"] = store::Text(job.Values, "WORK_ORDER");
    typed_job = job.ID;
  }

  TY_ASSIGN_OR_RETURN(const ReceiptAllocationContext context,
                      tables.ReceiptAllocationContext(ctx, actor, customer.ID, today));
  // Checked before the decision takes any values, so a customer with nothing open leaves the form
  // as it was.
  if (context.Targets.empty()) return Decision{.Message = "This customer has no open invoice or job."};
  // The later steps work from this stored copy and do not read the targets again, so the replay
  // and the display agree on their starting figures.
  TY_ASSIGN_OR_RETURN(v["_RECEIPT_CONTEXT"], context.ToJSON());
  TY_ASSIGN_OR_RETURN(const std::int64_t balance, orders::Money(context.Balance));
  TY_ASSIGN_OR_RETURN(const std::int64_t interest, orders::Money(context.Interest));
  TY_ASSIGN_OR_RETURN(const std::int64_t owed, orders::MoneySum({balance, interest}));
  v["_RECEIPT_CUSTOMER"] = std::to_string(customer.ID);
  v["_RECEIPT_LOOKUP_VISIT_" + get] = visit(state);
  // A new lookup starts a new receipt: the earlier applications belong to the targets of the
  // previous context.
  v["AMOUNT"] = "0.00";
  v["_RECEIPT_APPLICATIONS"] = std::nullopt;
  v["_RECEIPT_APPLY_TARGET"] =
      typed_job ? std::optional<std::string>(std::to_string(*typed_job)) : std::nullopt;
  v["RECE_DATE"] = orders::ValueOf(customer.Values, "WORK_DATE");
  v["CUST_ID"] = store::Text(customer.Values, "PHONE");
  v["CUST_NAME"] = store::Text(customer.Values, "ACCT_NAME");
  // Both fields are marked as resolved whichever one was used, so the other can reuse the context
  // while its text is unchanged. This has to follow the assignment of CUST_ID above.
  v["_RESOLVED_CUST_ID"] = v["CUST_ID"];
  v["_RESOLVED_WORK_ORDER"] = orders::ValueOf(v, "WORK_ORDER");
  v["CUSTOMER_BALANCE"] = store::moneyText(owed);
  v["C_BAL"] = context.Balance;
  v["C_BAL_DUE"] = context.Due;
  v["CUSTOMER_ADDRESS"] = customerAddress(customer);
  // The values are moved into the decision here and must not be used afterwards.
  TY_ASSIGN_OR_RETURN(Decision decision, receiptCustomerDecision(eval, std::move(v), context));
  if (jumpsToDate(eval)) decision.Jump = "RECE_DATE";
  return decision;
}

// ---- Prepayment question

Result<Decision> receiptDraft::receiptCustomerDecision(const Evaluation& eval,
                                                       entry::Values patches,
                                                       const ReceiptAllocationContext& context) const {
  const entry::State& state = *eval.State;
  TY_ASSIGN_OR_RETURN(const std::int64_t balance, orders::Money(context.Balance));
  Decision decision{.Patches = std::move(patches)};
  // The question is meant for a customer who owes nothing on invoices but has open jobs: a balance
  // of 0.00 with two open jobs asks, a balance of 50.00 does not.
  if (balance > 0 || context.OpenJobs <= 0) return decision;
  // The round makes an answer of "review" wear out. With no round yet the key ends in a slash;
  // after "review" it ends in "/1", the stored answer no longer matches, and the next check asks
  // again.
  const std::string key =
      context.Fingerprint + "/" + text(state.Values, "_RECEIPT_PREPAY_ROUND");
  if (approved(state, kPrepaymentCode) != key) {
    decision.Question = entry::Question{
        .CancelChoice = "review",
        .Title = "Apply to an open job?",
        .Options = {{.Value = "apply", .Label = "Yes \u2014 apply to an open job"},
                    {.Value = "review", .Label = "No \u2014 review customer"}},
        .Default = "apply",
        .Code = std::string(kPrepaymentCode),
        .Field = eval.Field,
        .Message = "This customer has no invoice balance. Continue with a prepayment?",
        .Key = key};
    return decision;
  }
  // The other answer, "apply", needs no step of its own: the patches go back without question or
  // message and entry goes on.
  if (approved(state, std::string(kPrepaymentCode) + "_choice") == "review") {
    decision.Patches["_RECEIPT_PREPAY_ROUND"] = nextRound(state.Values, "_RECEIPT_PREPAY_ROUND");
    decision.Message = "Choose another billing customer or confirm the prepayment.";
  }
  return decision;
}

// ---- Review

Result<Decision> receiptDraft::review(const Evaluation& eval) const {
  const entry::State& state = *eval.State;
  const entry::Values& values = state.Values;
  auto read = readContext(values);
  if (!read) return Decision{.Message = "Choose a billing customer first.", .Jump = "CUST_ID"};
  const ReceiptAllocationContext& context = *read;

  std::string company;
  // Asked before anything is planned, because the company is part of the plan's key. When the
  // choice is not enabled the company stays empty, and COMPANY_ID is patched with that empty text.
  if (context.Company.Enabled) {
    if (approved(state, kCompanyCode) != context.Company.Fingerprint) {
      return Decision{.Question = companyQuestion(context.Company, eval.Field)};
    }
    // Any answer but "select" takes the default company, whatever was typed in the input.
    company = approved(state, std::string(kCompanyCode) + "_choice") == "select"
                  ? detail(state, kCompanyCode, "COMPANY")
                  : context.Company.DefaultCompany;
  }
  Decision decision{.Patches = {{"COMPANY_ID", company}}};
  // A reference into the decision, so each `return decision` below also carries the company and
  // whatever was patched up to then.
  entry::Values& patches = decision.Patches;

  TY_ASSIGN_OR_RETURN(const std::int64_t amount, orders::Money(text(values, "AMOUNT")));
  std::int64_t remaining = amount;
  const std::string key = planKey(context, company, amount, values);
  receiptApplications plan = readPlan(values);
  // A plan made for other facts is discarded whole, not adjusted: changing the amount from 100.00
  // to 80.00 starts again with no applications.
  if (plan.Key != key) plan = receiptApplications{.Key = key};

  // Copies, keyed by ID, so that paying them down leaves the context as it was read. The display
  // later compares the two.
  std::map<std::int64_t, Record> targets;
  for (const Record& target : context.Targets) targets.emplace(target.ID, target);
  for (const ReceiptApplication& application : plan.Applications) {
    auto target = targets.find(application.OrderID);
    // An application to an order that is not among the context's targets cannot be replayed and
    // ends the review with a conflict.
    if (target == targets.end()) return std::unexpected(Error(store::ErrConflict));
    const std::int64_t applied = lenientMoney(application.Amount);
    TY_TRY(applyTo(target->second, applied));
    // With a receipt of 100.00 and applications of 60.00 and 15.00, 25.00 remains.
    remaining -= applied;
  }
  patches["REMAINDER"] = store::moneyText(remaining);
  // Nothing is left to place, so the save can go on with this plan. A zero or negative amount ends
  // here too, with no applications and no question.
  if (remaining < 1) {
    patches["_RECEIPT_APPLICATIONS"] = plan.Text();
    return decision;
  }

  // Filled together in the loop, so both lists hold the same targets in the same order.
  std::vector<targetChoice> choices;
  std::vector<entry::Choice> options;
  for (const Record* target : choiceOrder(context, values)) {
    const Record& now = targets.at(target->ID);
    // A job not yet invoiced can take all that remains. An invoice takes what it still owes after
    // the replay, and one already paid off is not offered.
    std::int64_t available = remaining;
    if (posted(now)) {
      TY_ASSIGN_OR_RETURN(available, availableOn(now));
      if (available < 1) continue;
    }
    choices.push_back({.ID = now.ID, .Available = available});
    options.push_back(
        {.Value = std::to_string(now.ID), .Label = choiceLabel(now, available, date_picture)});
  }
  if (choices.empty()) {
    decision.Message = "No eligible invoice or job remains for this receipt. Review the amount.";
    return decision;
  }
  std::int64_t chosen = choices.front().ID;
  // With 100.00 left and 60.00 owed on the first choice, 60.00 is proposed.
  std::int64_t suggested = std::min(remaining, choices.front().Available);

  // There is nothing to ask when the customer has a single open target that can take the whole
  // receipt. 100.00 against one invoice owing 150.00 is applied at once; 200.00 against it is not,
  // since 50.00 would be left over.
  if (plan.Applications.empty() && context.OpenInvoices + context.OpenJobs == 1 &&
      choices.size() == 1 && suggested == remaining) {
    plan.Applications.push_back({.OrderID = chosen,
                                 .Version = targets.at(chosen).Version,
                                 .Amount = store::moneyText(remaining)});
    patches["REMAINDER"] = "0.00";
    patches["_RECEIPT_APPLICATIONS"] = plan.Text();
    return decision;
  }

  // The number of applications makes an answer good for one step: once it is accepted the count
  // rises, the key changes, and the pass that follows cannot use the same answer twice.
  const std::string question_key =
      fmt::format("{}/{}/{}", key, plan.Applications.size(), store::ClockDate(clock));
  std::string message(kApplyPrompt);
  std::string apply_text = store::moneyText(suggested);
  if (approved(state, kApplyCode) == question_key) {
    // Going back drops the plan and raises the round, so the next review starts under another key,
    // and the cursor returns to the amount.
    if (approved(state, std::string(kApplyCode) + "_choice") == "review") {
      patches["_RECEIPT_APPLICATIONS"] = std::nullopt;
      patches["_RECEIPT_REVIEW_ROUND"] = nextRound(values, "_RECEIPT_REVIEW_ROUND");
      decision.Jump = "AMOUNT";
      return decision;
    }
    const std::string answered_target = detail(state, kApplyCode, "TARGET");
    // What was typed replaces the proposal even if it is refused below, so the question comes back
    // with the user's own amount and target.
    apply_text = detail(state, kApplyCode, "APPLY");
    auto target = std::ranges::find_if(targets, [&](const auto& entry) {
      return std::to_string(entry.first) == answered_target;
    });
    auto applied = orders::Money(apply_text);
    if (target != targets.end()) chosen = target->first;
    // The order of these tests matters: the amount is read after it is known to be one, and the
    // target is used further down after it is known to exist.
    if (target == targets.end() || !applied || *applied < 0 || *applied > remaining) {
      message = "Enter a nonnegative amount no greater than the remaining receipt.";
    } else if (*applied == 0) {
      message = "No amount was applied. Enter an amount or select another invoice / job.";
    } else if (auto paid = tryApply(target->second, *applied); !paid) {
      message = paid.error().message();
    } else {
      plan.Applications.push_back({.OrderID = target->first,
                                   .Version = target->second.Version,
                                   .Amount = store::moneyText(*applied)});
      // The accepted application goes into a copy of the state, and the review runs again on it.
      // That pass finds the amount placed, asks for the next target or reports that none is left.
      // The copy outlives the call, as the evaluation points to it.
      entry::State next = state;
      next.Values["_RECEIPT_APPLICATIONS"] = plan.Text();
      next.Values["_RECEIPT_APPLY_TARGET"] = std::to_string(target->first);
      Evaluation again = eval;
      again.State = &next;
      TY_ASSIGN_OR_RETURN(Decision result, review(again));
      // A plan patched by the inner pass is kept. The value is added where that pass returned
      // without one, as it does when no target remains, so the accepted application is not lost.
      result.Patches.try_emplace("_RECEIPT_APPLICATIONS", next.Values["_RECEIPT_APPLICATIONS"]);
      // Remembered so that the next question starts at this target, which may still have something
      // to take.
      result.Patches["_RECEIPT_APPLY_TARGET"] = next.Values["_RECEIPT_APPLY_TARGET"];
      return result;
    }
  }

  TY_ASSIGN_OR_RETURN(allocationView view, allocationDisplay(context, targets, remaining));
  // The applications accepted so far travel with the question, so the pass that handles the answer
  // can replay them.
  patches["_RECEIPT_APPLICATIONS"] = plan.Text();
  decision.Question = entry::Question{
      .Display = std::move(view.Summary),
      .SelectionDisplay = std::move(view.Selection),
      .CancelChoice = "review",
      .Inputs = {{.Choices = std::move(options),
                  .Name = "TARGET",
                  .Label = "Invoice / job",
                  .Type = "select",
                  .Value = std::to_string(chosen)},
                 {.MaxAbs = 99999999,
                  .Name = "APPLY",
                  .Label = "Apply amount",
                  .Type = "decimal",
                  .Value = apply_text}},
      .Title = "Apply payment",
      .Options = {{.Value = "apply", .Label = "Apply to this invoice / job"},
                  {.Value = "review", .Label = "Review receipt"}},
      .Default = "apply",
      .Code = std::string(kApplyCode),
      .Field = eval.Field,
      .Message = std::move(message),
      .Key = question_key};
  return decision;
}

// ---- Display

Result<allocationView> receiptDraft::allocationDisplay(
    const ReceiptAllocationContext& context, const std::map<std::int64_t, Record>& targets,
    std::int64_t amount) const {
  // These totals start from the context's figures and are lowered in the loop by what the plan has
  // paid.
  TY_ASSIGN_OR_RETURN(std::int64_t balance, orders::Money(context.Balance));
  TY_ASSIGN_OR_RETURN(std::int64_t due, orders::Money(context.Due));
  TY_ASSIGN_OR_RETURN(std::int64_t interest, orders::Money(context.Interest));
  const std::string clock_date = store::ClockDate(clock);

  allocationView view;
  entry::SelectionDisplay& cards = view.Selection;
  cards.PageNavigation = true;
  cards.Input = "TARGET";
  cards.Before = "APPLY";
  for (const Record& read : context.Targets) {
    auto found = targets.find(read.ID);
    // The record as read and the same record after the replay; their difference is what this plan
    // pays. A target absent from the map is shown as read.
    const Record& planned = found == targets.end() ? read : found->second;
    const Values& now = planned.Values;
    // Texts for a job not yet invoiced, which shows its work total and proposes the whole
    // remaining amount. The branch below replaces them for an invoice.
    std::string invoice = "*** PRE PAYMENT ***";
    std::string due_text = "NOT INVOICED YET!";
    std::string balance_text = store::Text(now, "WORK_TOTAL");
    std::int64_t suggested = amount;
    if (posted(read)) {
      TY_ASSIGN_OR_RETURN(const std::int64_t read_balance, store::money(read.Values, "BALANCE"));
      TY_ASSIGN_OR_RETURN(const std::int64_t read_interest, store::money(read.Values, "INTEREST"));
      TY_ASSIGN_OR_RETURN(const std::int64_t now_balance, store::money(now, "BALANCE"));
      TY_ASSIGN_OR_RETURN(const std::int64_t now_interest, store::money(now, "INTEREST"));
      // The change is negative after a payment: a balance read as 100.00 and now at 40.00 gives
      // -60.00, which takes an open total of 250.00 down to 190.00.
      TY_ASSIGN_OR_RETURN(const std::int64_t paid_balance,
                          orders::MoneyNet({now_balance}, {read_balance}));
      TY_ASSIGN_OR_RETURN(const std::int64_t paid_interest,
                          orders::MoneyNet({now_interest}, {read_interest}));
      TY_ASSIGN_OR_RETURN(balance, orders::MoneySum({balance, paid_balance}));
      TY_ASSIGN_OR_RETURN(interest, orders::MoneySum({interest, paid_interest}));
      const std::string due_date = store::Text(read.Values, "DUE_DATE");
      // The due total is lowered just for invoices due by today. The dates are compared as texts,
      // so both must be in a form that sorts by date.
      if (due_date <= today) {
        TY_ASSIGN_OR_RETURN(due, orders::MoneySum({due, paid_balance}));
      }
      TY_ASSIGN_OR_RETURN(const std::int64_t owed, orders::MoneySum({now_balance, now_interest}));
      invoice = store::Text(now, "INVOICE_NO");
      due_text = orders::ShownDate(store::Text(now, "DUE_DATE"), date_picture) +
                 (clock_date > due_date ? "  PAST DUE!" : "");
      balance_text = store::moneyText(owed);
      suggested = std::min(amount, owed);
    }
    const std::string row = std::to_string(read.ID);
    // The ID as text is also the option value of the TARGET input, which is how a chosen target
    // finds its card and its proposed amount.
    cards.Rows[row] = {
        {.Label = "Job #", .Value = store::Text(now, "WORK_ORDER")},
        {.Label = "Job date",
         .Value = orders::ShownDate(store::Text(now, "WORK_DATE"), date_picture)},
        {.Label = "Job address", .Value = store::Text(now, "STREET")},
        {.Label = "Invoice #", .Value = invoice},
        {.Label = "Due date", .Value = due_text},
        {.Label = "Invoice balance", .Value = balance_text.empty() ? "0.00" : balance_text}};
    cards.Defaults[row] = {{"APPLY", store::moneyText(suggested)}};
    // An invoice paid off by the plan keeps its card but gets no reference, in line with the
    // review, which does not offer it as an option.
    if (!posted(read) || suggested > 0) {
      cards.References.push_back({.Value = row,
                                  .Job = store::Text(now, "WORK_ORDER"),
                                  .Invoice = store::Text(now, "INVOICE_NO")});
    }
  }
  TY_ASSIGN_OR_RETURN(const std::int64_t open, orders::MoneySum({balance, interest}));
  // Interest counts as due in full, whatever the due dates of the invoices.
  TY_ASSIGN_OR_RETURN(const std::int64_t owed_now, orders::MoneySum({due, interest}));
  view.Summary = {{.Label = "Customer ID", .Value = store::Text(context.Customer.Values, "PHONE")},
                  {.Label = "Customer name",
                   .Value = store::Text(context.Customer.Values, "ACCT_NAME")},
                  {.Label = "Open balance", .Value = store::moneyText(open)},
                  {.Label = "Balance due", .Value = store::moneyText(owed_now)},
                  {.Label = "Available", .Value = store::moneyText(amount)}};
  return view;
}

// ---- Save policy

store::ReceiptDraftPolicy receiptDraft::commit(const entry::Values& values,
                                               std::string_view operation) const {
  // The policy has no way to report an error, so an unreadable context yields an empty fingerprint
  // and the customer ID of an empty record.
  const ReceiptAllocationContext context = readContext(values).value_or(ReceiptAllocationContext{});
  store::ReceiptDraftPolicy policy{.BusinessClock = clock,
                                   .Context = context.Fingerprint,
                                   .Operation = std::string(operation),
                                   .Today = store::ClockDate(clock),
                                   .CustomerID = context.Customer.ID,
                                   .Company = text(values, "COMPANY_ID"),
                                   .Applications = readPlan(values).Applications};
  for (const std::string_view field : kEnteredFields) {
    auto found = values.find(std::string(field));
    // A field missing from the values is left out of the receipt, while one that is present
    // without a value is passed on as such.
    if (found != values.end()) policy.Receipt.emplace(found->first, found->second);
  }
  return policy;
}

}  // namespace quillstone::editor
