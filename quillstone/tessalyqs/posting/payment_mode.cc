/*
 * Takes a payment on a posted order in stages that hand their state on through the draft's working
 * memory. Opening the order asks a question carrying a facts string; an "apply" answer with the
 * same facts stores the string in the draft and fills in a blank receipt. Before the write the
 * facts are computed again and must match, then the REGISTER row is inserted and its identity is
 * left in the draft. After the write that identity goes into the history row and the audit entry,
 * so the last stage fails on a draft the before-write stage did not handle.
 */
#include "quillstone/tessalyqs/posting/payment_mode.h"

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "quillstone/orders/money.h"
#include "quillstone/orders/values.h"
#include "quillstone/store/errors.h"
#include "quillstone/store/invoice.h"
#include "quillstone/store/order_payment.h"
#include "quillstone/store/values.h"
#include "quillstone/tessalyqs/posting/document_numbers.h"
#include "quillstone/tessalyqs/posting/invoice_children.h"
#include "quillstone/tessalyqs/posting/invoice_posting.h"
#include "quillstone/tessalyqs/posting/invoice_preparation.h"
#include "quillstone/tessalyqs/posting/invoice_replacement.h"
#include "quillstone/tessalyqs/posting/invoice_tables.h"
#include "quillstone/tessalyqs/posting/manifest.h"
#include "quillstone/tessalyqs/posting/order_save.h"
#include "quillstone/tessalyqs/posting/quick_receipt.h"
#include "quillstone/tessalyqs/posting/receipt_entry.h"
#include "quillstone/tessalyqs/posting/register_tables.h"
#include "quillstone/tessalyqs/reference/header_checks.h"
#include "quillstone/tessalyqs/reference/stored_record.h"
#include "tessaly/base/json.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/base/unicode.h"

namespace quillstone::tessalyqs {
namespace {

namespace json = tessaly::json;
namespace value = tessaly::value;
using tessaly::Error;
using tessaly::Result;
using tessaly::Status;
using tessaly::record::Draft;

Error invalid() { return Error(store::ErrInvalid); }
Error conflict() { return Error(store::ErrConflict); }
Error cancelled() { return Error(tessaly::work::ErrCancelled); }

// Only a marker with visible text counts; an absent or blank one means no replacement was
// reviewed.
bool replacementReviewed(const Draft& draft) {
  return !tessaly::unicode::TrimSpace(workingText(draft, kInvoiceReplacementReviewedMemory))
              .empty();
}

Result<std::int64_t> cents(const Draft& draft, std::string_view field) {
  return orders::Money(canonicalText(draft.Values, field));
}

// Gives nullptr both for a record without values and for a missing name. The pointer looks into
// the caller's map, so it must not outlive the entry.
const value::Value* valueIn(const std::optional<tessaly::record::ValueMap>& values,
                            std::string_view name) {
  if (!values) return nullptr;
  const auto found = values->find(std::string(name));
  return found == values->end() ? nullptr : &found->second;
}

// Every value of `values` as its text, null for a null value.
void writeValues(json::Writer& out, const std::optional<tessaly::record::ValueMap>& values) {
  out.BeginObject();
  if (values) {
    for (const auto& [name, v] : *values) {
      out.Key(name);
      // Null is kept apart from empty text, so the history can tell a cleared field from a blank
      // one.
      if (v.IsNull()) {
        out.Null();
      } else {
        out.String(canonicalText(values, name));
      }
    }
  }
  out.EndObject();
}

}  // namespace

Result<paymentOpening> paymentFacts(const tessaly::Context& ctx, tessaly::store::Reader& reader,
                                    const tessaly::record::Record* base,
                                    const tessaly::app::Session& session) {
  // These checks come before the identity is used below. An empty entity name is accepted as an
  // order; any other name than ORDERS is not.
  if (base == nullptr || (!base->Entity.empty() && base->Entity != "ORDERS") || !base->ID ||
      base->ID->size() != 1) {
    return std::unexpected(invalid());
  }
  auto read = reader.Get(ctx, "ORDERS", *base->ID);
  if (!read) return std::unexpected(productError(read.error()));
  const tessaly::record::Record& stored = *read;
  // `base` is the copy the form was opened with. A newer stored version is refused as a conflict
  // before any of the payment rules is looked at.
  if (stored.Version != base->Version) return std::unexpected(conflict());
  TY_ASSIGN_OR_RETURN(const store::OrderFinanceContext finance,
                      ReadOrderFinanceContext(ctx, reader, session, false));
  if (!finance.AllowInvoice || stored.DeletedAt || canonicalText(stored.Values, "POSTED") != "true" ||
      canonicalText(stored.Values, "VOIDED") == "true") {
    return std::unexpected(invalid());
  }
  paymentOpening out;
  TY_ASSIGN_OR_RETURN(out.Order, legacyStoredRecord(&stored));
  TY_ASSIGN_OR_RETURN(const std::int64_t balance, store::money(out.Order.Values, "BALANCE"));
  // Only the principal counts here: an order with BALANCE 0.00 is refused even if INTEREST is
  // still owed.
  if (balance <= 0) return std::unexpected(invalid());
  TY_ASSIGN_OR_RETURN(const std::vector<store::Record> rows,
                      invoiceChildren(ctx, reader, out.Order.ID, "TE_LINES", "technicians"));

  // The result is compared as plain text later, so the parts and the technician rows must come out
  // in the same order each time. Changing this layout makes the facts held by payments already
  // begun stale.
  json::Writer facts;
  facts.BeginArray()
      .String(session.Principal.user_id)
      .Int(out.Order.ID)
      .Int(out.Order.Version)
      .String(finance.Fingerprint);
  // The inner list is opened at the first row that is not deleted, so an order without such rows
  // ends in null, not in an empty list. For one row with ID 7 at version 1 the last part is
  // [{"ID":7,"Version":1}]; adding, deleting or saving a row therefore changes the facts.
  bool any = false;
  for (const store::Record& row : rows) {
    if (row.Deleted) continue;
    if (!any) facts.BeginArray();
    any = true;
    facts.BeginObject().Key("ID").Int(row.ID).Key("Version").Int(row.Version).EndObject();
  }
  if (any) {
    facts.EndArray();
  } else {
    facts.Null();
  }
  facts.EndArray();
  out.Facts = std::move(facts).Take();
  return out;
}

Status initializePayment(const tessaly::Context& ctx, tessaly::store::Reader& reader, Draft& draft,
                         std::string_view facts, const tessaly::app::Session& session) {
  TY_ASSIGN_OR_RETURN(const OrderReceiptFields block, NewOrderReceiptFields());
  // The receipt block works on an empty draft of the same entity, so values already on the form
  // cannot reach it. If it fails, the real draft has not been touched.
  Draft blank;
  blank.Entity = draft.Entity;
  blank.Values.emplace();
  TY_TRY(block.Initialize(ctx, reader, blank, session));
  if (!draft.Values) draft.Values.emplace();
  // The blank receipt wins over values of the same name in the draft, so receipt entries it covers
  // do not survive from an earlier start. Other values stay.
  for (auto& [name, v] : *blank.Values) (*draft.Values)[name] = std::move(v);
  // Set after the merge, so that the due date stands even where the blank receipt brings a date of
  // its own. Without a stored due date the field still gets a null of the date kind.
  const value::Value* due = draft.Base ? valueIn(draft.Base->Values, "DUE_DATE") : nullptr;
  value::Value due_date = due == nullptr ? value::Null(value::Date) : *due;
  (*draft.Values)["QS_RECE_RECE_DATE"] = std::move(due_date);
  if (blank.Working) {
    for (auto& [key, v] : *blank.Working) tessaly::record::SetWorking(draft, key, std::move(v));
  }
  // preparePayment compares this text with facts it computes itself; a draft that lacks it cannot
  // be saved as a payment.
  return setWorkingText(draft, kPaymentOpeningMemory, facts);
}

Result<bool> paymentWhen(const Draft& draft, std::string_view field) {
  const std::optional<std::string> receipt = receiptGET(field);
  if (!receipt) return false;
  const std::string& name = *receipt;
  // Both are receipt fields, yet they stay closed whatever amounts are entered.
  if (name == "RECE_TYPE" || name == "OVER_SHORT") return false;
  std::string_view tender;
  // Details of a tender open only once its own amount is not zero: the check number is closed at a
  // check amount of 0.00 and open at 5.00. An amount that cannot be read gives an error, not a
  // closed field.
  if (name == "CHECK_NO" || name == "CHECK_DATE") tender = "QS_RECE_CHECK_AMN";
  if (name == "CRED_NO" || name == "CRED_DATE") tender = "QS_RECE_CRED_AMN";
  if (name == "EXPLAIN") tender = "QS_RECE_OTHER_AMN";
  if (tender.empty()) return true;
  TY_ASSIGN_OR_RETURN(const std::int64_t amount, cents(draft, tender));
  return amount != 0;
}

Result<std::optional<tessaly::work::Decision>> openInvoice(const tessaly::Context& ctx,
                                                           tessaly::store::Reader& reader,
                                                           Draft& draft,
                                                           const tessaly::app::Session& session,
                                                           const tessaly::entry::Eval& eval) {
  const tessaly::work::Answer* answer =
      eval.Resume && eval.Resume->Answer ? &*eval.Resume->Answer : nullptr;
  // A cancelled answer ends the opening before anything is read, whichever question it belongs to.
  if (answer != nullptr && answer->Cancelled) return std::unexpected(cancelled());
  TY_ASSIGN_OR_RETURN(const std::int64_t balance,
                      orders::Money(draft.Base ? canonicalText(draft.Base->Values, "BALANCE") : ""));
  // An answer to another question is passed along, because it belongs to a review already under
  // way.
  if (balance <= 0 || (answer != nullptr && answer->DecisionID != kApplyPaymentDecision)) {
    return reviewReplacement(ctx, reader, draft, answer, session);
  }
  TY_ASSIGN_OR_RETURN(const paymentOpening opening,
                      paymentFacts(ctx, reader, draft.Base ? &*draft.Base : nullptr, session));
  // Facts that moved since the question was shown make the answer void, and the question is asked
  // again with the new ones. The user thus confirms the balance as it is now.
  if (answer == nullptr || answer->Facts != opening.Facts) {
    TY_ASSIGN_OR_RETURN(const store::OrderFinanceContext finance,
                        ReadOrderFinanceContext(ctx, reader, session, false));
    tessaly::work::Decision decision{
        .ID = std::string(kApplyPaymentDecision),
        .Title = "Apply payment to this invoice?",
        .Question = "Invoice " + canonicalText(draft.Values, "INVOICE_NO") +
                    " \u00b7 Principal balance " + canonicalText(draft.Values, "BALANCE") +
                    " \u00b7 Interest " + canonicalText(draft.Values, "INTEREST"),
        .Buttons = {{.ID = "apply", .Label = "Apply payment"}},
        .Default = "apply",
        .Cancel = "review",
        .Facts = opening.Facts,
    };
    if (finance.ModifyInvoice) {
      decision.Buttons.push_back({.ID = "modify", .Label = "No \u2014 modify invoice"});
    }
    // The button labelled "Cancel" carries the ID "review", which is also the decision's cancel
    // button. It starts no review: it falls through to the cancelled error at the end.
    decision.Buttons.push_back({.ID = "review", .Label = "Cancel"});
    return decision;
  }
  if (answer->Button == "apply") {
    TY_TRY(initializePayment(ctx, reader, draft, opening.Facts, session));
    // No decision means that nothing is left to ask and the form can open, now in payment mode.
    return std::nullopt;
  }
  // The answer is not handed on, since it answers the payment question; the review begins with its
  // own.
  if (answer->Button == "modify") return reviewReplacement(ctx, reader, draft, nullptr, session);
  return std::unexpected(cancelled());
}

Status preparePayment(const tessaly::Context& ctx, tessaly::work::Unit& unit, Draft& draft) {
  tessaly::store::Writer& writer = unit.W();
  const tessaly::app::Session session{.Principal = unit.Actor()};
  TY_ASSIGN_OR_RETURN(const paymentOpening opening,
                      paymentFacts(ctx, writer, draft.Base ? &*draft.Base : nullptr, session));
  // A draft that passes here has a base, because paymentFacts refuses a null one; the code below
  // relies on that. A reviewed replacement is refused too, so one save cannot both replace the
  // invoice and pay it.
  if (opening.Facts != workingText(draft, kPaymentOpeningMemory) || replacementReviewed(draft)) {
    return std::unexpected(conflict());
  }
  // One instant serves both the plan's business date and the receipt's defaults, so the two cannot
  // fall on different days around midnight.
  const tessaly::Instant now = unit.Now();
  TY_ASSIGN_OR_RETURN(const store::ZonedTime clock, stampedAt(ctx, writer, now));

  const store::OrderPaymentPolicy policy{
      .BusinessClock = clock, .Today = store::ClockDate(clock), .Receipt = offeredReceipt(draft)};
  TY_ASSIGN_OR_RETURN(const schema::Catalog* catalog, postingCatalog());
  // Planned before the first write, so a refused amount, such as one above what is owed, leaves no
  // receipt behind.
  TY_ASSIGN_OR_RETURN(const store::PaymentPlan plan,
                      store::PlanOrderPayment(*catalog, opening.Order, policy));

  // Payment mode enters the receipt only: every line stays as stored.
  if (draft.Lines) {
    for (const auto& [relation, lines] : *draft.Lines) {
      if (!lines) continue;
      for (const tessaly::record::Line& line : *lines) {
        // A line without a base is a new one; like a removed line, it is refused.
        if (line.Remove || !line.Base) return std::unexpected(invalid());
        if (!line.Values) continue;
        for (const auto& [name, v] : *line.Values) {
          const value::Value* stored = valueIn(line.Base->Values, name);
          // A draft line may carry just some of its fields, but each one it carries must exist in
          // the stored line with the same kind, nullness and value.
          if (stored == nullptr || stored->Kind() != v.Kind() || stored->IsNull() != v.IsNull() ||
              !(*stored == v)) {
            return std::unexpected(invalid());
          }
        }
      }
    }
  }

  TY_ASSIGN_OR_RETURN(const schema::Table* orders, postingTable("ORDERS"));
  if (!draft.Values) draft.Values.emplace();
  // Puts every order column back to its stored value, so edits made on the form are not saved
  // along with the payment. Columns the stored record lacks are erased, not set to null. This has
  // to precede the patch below, which it would otherwise undo.
  for (const schema::Field& field : orders->Fields) {
    if (const value::Value* stored = valueIn(draft.Base->Values, field.Name)) {
      (*draft.Values)[field.Name] = *stored;
    } else {
      draft.Values->erase(field.Name);
    }
  }

  TY_ASSIGN_OR_RETURN(const schema::Table* registers, postingTable("REGISTER"));
  // Built in layers where the later one wins: table defaults, then the plan's fields, then the
  // number and the posted mark.
  store::Values receipt = store::RecordDefaultsAt(now, clock.Offset, *registers);
  for (const auto& [name, text] : plan.Receipt) receipt[name] = text;
  TY_ASSIGN_OR_RETURN(const std::string number, ReceiptNumber(ctx, writer, opening.Order.Values));
  receipt["RECEIPT_NO"] = number;
  receipt["POSTED"] = "Y";
  TY_ASSIGN_OR_RETURN(const tessaly::record::ValueMap typed, registerTyped(receipt, *registers));
  TY_ASSIGN_OR_RETURN(const tessaly::record::ID inserted, writer.Insert(ctx, "REGISTER", typed));
  if (inserted.size() != 1) return std::unexpected(invalid());
  // Kept before the early return below, because recordPayment needs the receipt for a payment of
  // 0.00 as well.
  tessaly::record::SetWorking(draft, std::string(kPaymentReceiptMemory), inserted.front());
  if (plan.Amount < 1) return {};

  const orders::PaymentResult& allocation = plan.Allocation;
  // For 30.00 paid on a balance of 100.00 with 5.00 interest, the interest takes 5.00 and the
  // principal 25.00, which leaves BALANCE 75.00 and INTEREST 0.00. The patch only changes the
  // draft; the order itself is written by the save that follows.
  const store::Values patch = {
      {"BALANCE", store::moneyText(allocation.Balance)},
      {"INTEREST", store::moneyText(allocation.Interest)},
      {"INT_PAID", store::moneyText(allocation.InterestPaid)},
      {"RECEIPT_NO", number},
      {"LAST_DATE", orders::ValueOf(receipt, "LAST_DATE")},
      {"LAST_TIME", orders::ValueOf(receipt, "LAST_TIME")},
  };
  TY_ASSIGN_OR_RETURN(tessaly::record::ValueMap order_patch, registerTyped(patch, *orders));
  for (auto& [name, v] : order_patch) (*draft.Values)[name] = std::move(v);
  // Amounts go in as cents. What did not go to principal is the interest share: 3000 - 2500 = 500
  // in the example above.
  TY_TRY(writer.Exec(ctx, kRegisterAllocateStatement,
                     {inserted.front(), value::NewInteger(opening.Order.ID),
                      value::NewInteger(allocation.PrincipalApplied),
                      value::NewInteger(plan.Amount - allocation.PrincipalApplied),
                      value::NewInteger(plan.Tax), value::NewInteger(plan.Tax2)}));
  return {};
}

Status recordPayment(const tessaly::Context& ctx, tessaly::work::Unit& unit, const Draft& draft,
                     const tessaly::record::ID& written) {
  tessaly::store::Writer& writer = unit.W();
  // Read again after the write, so that "After" shows what was stored and not what the draft asked
  // for.
  auto read = writer.Get(ctx, "ORDERS", written);
  if (!read) return std::unexpected(productError(read.error()));
  if (!draft.Base) return std::unexpected(invalid());
  TY_ASSIGN_OR_RETURN(const store::Record after, legacyStoredRecord(&*read));
  if (!draft.Working) return std::unexpected(invalid());
  const auto receipt = draft.Working->find(std::string(kPaymentReceiptMemory));
  // The receipt identity is left by preparePayment; without it there is no payment to record.
  if (receipt == draft.Working->end()) return std::unexpected(invalid());

  json::Writer details;
  details.BeginObject().Key("Before");
  writeValues(details, draft.Base->Values);
  details.Key("After");
  writeValues(details, read->Values);
  details.Key("DebitID").Int(0);
  details.EndObject();

  const tessaly::work::OperationID op = unit.Op();
  TY_ASSIGN_OR_RETURN(const value::Value operation, value::NewText(operationText(op)));
  TY_ASSIGN_OR_RETURN(const value::Value hash, value::NewText(op.Fingerprint));
  TY_ASSIGN_OR_RETURN(const value::Value actor, value::NewText(unit.Actor().user_id));
  TY_ASSIGN_OR_RETURN(const value::Value text, value::NewText(std::move(details).Take()));
  TY_TRY(writer.Exec(ctx, kPaymentRecordStatement,
                     {operation, value::NewInteger(after.ID), receipt->second, hash, actor, text}));
  // The order comes first and the receipt second; the tests find the receipt by that position.
  return unit.Audit(ctx, {.Action = "post_invoice_payment",
                          .Affected = {{.Entity = "ORDERS", .ID = written},
                                       {.Entity = "REGISTER",
                                        .ID = tessaly::record::ID{receipt->second}}}});
}

}  // namespace quillstone::tessalyqs
