/*
 * Posts an order as an invoice in two halves around the order's own write. prepareInitialPosting
 * checks the draft against the stored order, plans and numbers the invoice, puts the header into
 * the draft and stages the plan as JSON under kInvoicePostingMemory. finishInitialPosting reads
 * that entry back and passes it to writeInitialPosting, which writes the receipt, customer
 * statistics, history and audit; without the entry it only makes the print offer. The draft is
 * thus the sole carrier between the halves. The second half needs the order's record number and
 * its customer links, so it has to run after the order and its accounts are saved.
 */
#include "quillstone/tessalyqs/posting/invoice_posting.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quillstone/orders/values.h"
#include "quillstone/store/errors.h"
#include "quillstone/store/values.h"
#include "quillstone/tessalyqs/orders/order_accounts.h"
#include "quillstone/tessalyqs/orders/working_json.h"
#include "quillstone/tessalyqs/posting/document_numbers.h"
#include "quillstone/tessalyqs/posting/invoice_preparation.h"
#include "quillstone/tessalyqs/posting/invoice_tables.h"
#include "quillstone/tessalyqs/posting/manifest.h"
#include "quillstone/tessalyqs/posting/order_save.h"
#include "quillstone/tessalyqs/posting/quick_receipt.h"
#include "quillstone/tessalyqs/posting/receipt_entry.h"
#include "quillstone/tessalyqs/posting/receipt_link.h"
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

// Takes a one-part key only; an empty or composite ID is invalid, so the front() below is reached
// with exactly one element.
Result<std::int64_t> recordNumber(const tessaly::record::ID& id) {
  if (id.size() != 1) return std::unexpected(invalid());
  return id.front().Integer();
}

// The stored order read again with every legacy field; it must be the
// version the draft was opened on.
Result<store::Record> storedAgain(const tessaly::Context& ctx, tessaly::store::Reader& reader,
                                  const tessaly::record::Record& base) {
  if (!base.ID) return std::unexpected(invalid());
  TY_ASSIGN_OR_RETURN(const std::int64_t id, recordNumber(*base.ID));
  CanonicalOrderCustomerReader orders(reader);
  auto stored = orders.Get(ctx, "ORDERS", id);
  if (!stored) {
    // An order that has gone since the draft was opened is a conflict to the caller, the same as
    // one that was changed.
    if (stored.error().Is(store::ErrNotFound)) return std::unexpected(conflict());
    return std::unexpected(stored.error());
  }
  // A draft opened on version 4 conflicts once the stored order is at version 5, so the plan is
  // not made from outdated values.
  if (stored->Deleted || stored->Version != base.Version) return std::unexpected(conflict());
  return std::move(*stored);
}

// Dereferences draft.Values without a check; prepareInitialPosting creates the map before its
// first call.
Status putText(Draft& draft, std::string_view field, std::string_view text) {
  TY_ASSIGN_OR_RETURN((*draft.Values)[std::string(field)], value::NewText(text));
  return {};
}

// Every field of the ORDERS table with its text in `values`, null where
// it has none; `balance` stands for BALANCE when given.
Status writeOrderFields(json::Writer& out, const schema::Table& orders, const store::Values& values,
                        const std::optional<std::string>& balance) {
  out.BeginObject();
  // Walking the table's fields rather than `values` gives the Before and After objects the same
  // keys in the same order, and leaves out names that ORDERS does not have.
  for (const schema::Field& field : orders.Fields) {
    out.Key(field.Name);
    const auto found = values.find(field.Name);
    std::optional<std::string> text = found == values.end() ? std::nullopt : found->second;
    if (balance && field.Name == "BALANCE") text = balance;
    if (text) {
      out.String(*text);
    } else {
      out.Null();
    }
  }
  out.EndObject();
  return {};
}

// The GROUP of the first live service line of the draft; empty without.
std::string firstGroup(const Draft& draft) {
  if (!draft.Lines) return "";
  const auto found = draft.Lines->find("order_services");
  if (found == draft.Lines->end() || !found->second) return "";
  for (const tessaly::record::Line& line : *found->second) {
    // A line counts as gone when this draft removes it or when it was already deleted in the
    // stored record.
    if (line.Remove || (line.Base && line.Base->DeletedAt)) continue;
    // The first live line decides even when its GROUP is empty; later lines are not tried.
    return canonicalText(line.Values, "GROUP");
  }
  return "";
}

// The site's and the billing customer's record numbers linked to `order`.
Result<std::pair<std::int64_t, std::int64_t>> linkedCustomers(const tessaly::Context& ctx,
                                                              tessaly::store::Reader& reader,
                                                              std::int64_t order) {
  const Error missing = Error::New("invoice requires a saved site and billing customer");
  TY_ASSIGN_OR_RETURN(auto rows,
                      reader.Query(ctx, kOrderCustomerLinksStatement, {value::NewInteger(order)}));
  // Stays empty when the query gives no row, so the size test below covers that case together with
  // a row of the wrong shape.
  std::vector<value::Value> first;
  if (rows->Next()) first = rows->Values();
  TY_TRY(rows->Err());
  TY_TRY(rows->Close());
  if (first.size() != 2 || !first[0].Integer() || !first[1].Integer()) {
    return std::unexpected(missing);
  }
  // Site first, billing customer second; writeInitialPosting depends on this order when it unpacks
  // the pair.
  return std::pair{*first[0].Integer(), *first[1].Integer()};
}

}  // namespace

store::Values offeredReceipt(const Draft& draft) {
  // Every receipt GET but the type, which the receipt's kind decides.
  constexpr std::array<std::string_view, 13> kEntered = {
      "RECE_DATE", "AMOUNT",   "CHECK_AMN", "CHECK_NO", "CHECK_DATE", "CRED_AMN", "CRED_NO",
      "CRED_DATE", "CASH_AMN", "OTHER_AMN", "EXPLAIN",  "OVER_SHORT", "RECE_DESC"};
  const store::Values texts = legacyTexts(draft.Values);
  store::Values out;
  for (const std::string_view name : kEntered) {
    // The prefix goes before the full register name, so AMOUNT is read from QS_RECE_AMOUNT and
    // RECE_DATE from QS_RECE_RECE_DATE. A field with no entry in the texts gets no key in the
    // result.
    if (const auto found = texts.find("QS_RECE_" + std::string(name)); found != texts.end()) {
      out[std::string(name)] = found->second;
    }
  }
  return out;
}

Status prepareInitialPosting(const tessaly::Context& ctx, tessaly::work::Unit& unit, Draft& draft,
                             const orders::Totals& totals) {
  // A plan left in the working memory by an earlier attempt would be posted by
  // finishInitialPosting even if this save does not post, so it is dropped before any return.
  if (draft.Working) draft.Working->erase(std::string(kInvoicePostingMemory));
  const std::string replacement = std::string(
      tessaly::unicode::TrimSpace(workingText(draft, kInvoiceReplacementReviewedMemory)));
  // A non-blank reviewed text marks this save as the replacement of a posted invoice.
  const bool replaced = !replacement.empty();
  tessaly::store::Writer& writer = unit.W();
  if (!draft.Values) draft.Values.emplace();

  store::Record previous;
  std::optional<tessaly::record::Record> opening;
  if (draft.Base) {
    // The stored order must be posted exactly when this save is a replacement: unposted without a
    // replacement and posted with one pass, the two mixed cases are invalid. A voided order is
    // refused either way.
    if ((canonicalText(draft.Base->Values, "POSTED") == "true") != replaced ||
        canonicalText(draft.Base->Values, "VOIDED") == "true") {
      return std::unexpected(invalid());
    }
    TY_ASSIGN_OR_RETURN(previous, storedAgain(ctx, writer, *draft.Base));
    if (!replaced) {
      // Works on a copy, so filling in the entity for the receipt lookup leaves the draft's base
      // as it was.
      tessaly::record::Record parent = *draft.Base;
      if (parent.Entity.empty()) parent.Entity = draft.Entity;
      TY_ASSIGN_OR_RETURN(opening, ReadOrderReceipt(ctx, writer, &parent));
    }
  }
  // Overwrites whatever number the draft carries: the opening receipt's, or empty text for a new
  // order, a replacement or an order without one. A quick receipt in the plan puts its own number
  // here further down.
  TY_TRY(putText(draft, "RECEIPT_NO", opening ? canonicalText(opening->Values, "RECEIPT_NO") : ""));

  const value::Value business = unit.BusinessDate();
  if (business.Kind() != value::Date || business.IsNull()) return std::unexpected(invalid());
  const std::string today = business.String();
  // LAST_DATE is the business date while LAST_TIME comes from the unit's clock, so the two need
  // not describe the same calendar day. The same clock reading is given to the plan's policy.
  TY_ASSIGN_OR_RETURN(const store::ZonedTime clock, stampedAt(ctx, writer, unit.Now()));
  (*draft.Values)["LAST_DATE"] = business;
  TY_TRY(putText(draft, "LAST_TIME", store::ClockText(clock)));

  // An unposted save ends here with its stamps and no staged plan. Its invoice date is cleared
  // unless it is a replacement, which keeps the date it has.
  if (canonicalText(draft.Values, "POSTED") != "true") {
    if (!replaced) (*draft.Values)["INV_DATE"] = value::Null(value::Date);
    return {};
  }

  const tessaly::auth::Principal actor = unit.Actor();
  TY_ASSIGN_OR_RETURN(const store::OrderFinanceContext finance,
                      ReadOrderFinanceContext(ctx, writer, {.Principal = actor}, false));
  // The reviewed text must equal WORK_DATE, a bar and today's business date, so a review made on
  // an earlier business day fails even if WORK_DATE is unchanged. The finance context was read
  // afresh above, which catches rights that changed between review and save.
  if (workingText(draft, kInvoiceReviewedDatesMemory) !=
          canonicalText(draft.Values, "WORK_DATE") + "|" + today ||
      !finance.AllowInvoice || workingText(draft, kInvoiceContextMemory) != finance.Fingerprint) {
    return std::unexpected(conflict());
  }

  // Taken after the receipt number and last date and time were set, so the plan and the numbering
  // see the stamped values.
  const store::Values texts = legacyTexts(draft.Values);
  const store::OrderFinancePolicy policy{.BusinessClock = clock,
                                         .ReplacementContext = replacement,
                                         .Today = today,
                                         .Receipt = offeredReceipt(draft)};
  // For a new order `previous` was never filled, so both records passed to the plan carry its
  // default ID.
  const store::Record current{.ID = previous.ID, .Values = texts};
  TY_ASSIGN_OR_RETURN(const schema::Catalog* catalog, postingCatalog());
  TY_ASSIGN_OR_RETURN(store::InitialInvoicePlan plan,
                      store::PlanInitialInvoice(*catalog, previous, current, totals, policy,
                                                opening.has_value()));

  // Numbers are asked for only once the plan has been accepted; a refused plan returns before
  // reaching them.
  TY_ASSIGN_OR_RETURN(plan.Header["INVOICE_NO"], InvoiceNumber(ctx, writer, texts));
  if (plan.Receipt) {
    TY_ASSIGN_OR_RETURN(const std::string number, ReceiptNumber(ctx, writer, texts));
    (*plan.Receipt)["RECEIPT_NO"] = number;
    // The receipt row and the invoice header carry the same number, which ties the two together.
    plan.Header["RECEIPT_NO"] = number;
  }
  TY_ASSIGN_OR_RETURN(const schema::Table* orders, postingTable("ORDERS"));
  TY_ASSIGN_OR_RETURN(tessaly::record::ValueMap header, registerTyped(plan.Header, *orders));
  // The plan's header wins over what the draft holds for the same fields; fields the plan does not
  // name keep their draft values.
  for (auto& [name, typed] : header) (*draft.Values)[name] = std::move(typed);
  // The overpayment is the customer's credit; the invoice owes nothing.
  if (plan.Balance < 0) {
    // Only the draft is set to zero. With a plan balance of -500 the order is written with 0.00,
    // while the staged plan keeps -500 for the statistics and the credit in the history.
    TY_ASSIGN_OR_RETURN((*draft.Values)["BALANCE"], value::NewDecimal(0, 2));
  }
  // Staged last, so the stored JSON already contains the invoice and receipt numbers.
  return putWorkingJSON(draft, kInvoicePostingMemory, plan);
}

Status writeInitialPosting(const tessaly::Context& ctx, tessaly::work::Unit& unit,
                           const Draft& draft, std::int64_t order,
                           const store::InitialInvoicePlan& plan) {
  tessaly::store::Writer& writer = unit.W();
  CanonicalOrderCustomerReader reader(writer);
  // Reads the order back after its write, so the statistics and the history's After work from the
  // stored values and not from the draft.
  TY_ASSIGN_OR_RETURN(const store::Record written, reader.Get(ctx, "ORDERS", order));
  const tessaly::record::ID order_id{value::NewInteger(order)};
  std::vector<tessaly::work::Ref> affected{{.Entity = "ORDERS", .ID = order_id}};

  // Stays 0 in the history details when the plan has no receipt.
  std::int64_t receipt_id = 0;
  if (plan.Receipt) {
    TY_ASSIGN_OR_RETURN(const schema::Table* registers, postingTable("REGISTER"));
    const tessaly::Instant now = unit.Now();
    TY_ASSIGN_OR_RETURN(const store::ZonedTime zoned, stampedAt(ctx, writer, now));
    // Order matters: defaults first, then the plan's values over them, then POSTED over both.
    store::Values row = store::RecordDefaultsAt(now, zoned.Offset, *registers);
    for (const auto& [name, text] : *plan.Receipt) row[name] = text;
    row["POSTED"] = "Y";
    TY_ASSIGN_OR_RETURN(const tessaly::record::ValueMap typed, registerTyped(row, *registers));
    TY_ASSIGN_OR_RETURN(const tessaly::record::ID inserted,
                        writer.Insert(ctx, "REGISTER", typed));
    TY_ASSIGN_OR_RETURN(receipt_id, recordNumber(inserted));
    // The amount is split into principal and interest: 5000 with 200 interest allocates 4800 and
    // 200. The two taxes are passed along beside the split and are not subtracted from it.
    TY_TRY(writer.Exec(ctx, kRegisterAllocateStatement,
                       {value::NewInteger(receipt_id), value::NewInteger(order),
                        value::NewInteger(plan.Amount - plan.Interest),
                        value::NewInteger(plan.Interest), value::NewInteger(plan.Tax),
                        value::NewInteger(plan.Tax2)}));
    affected.push_back({.Entity = "REGISTER", .ID = inserted});
  }

  TY_ASSIGN_OR_RETURN(const auto customers, linkedCustomers(ctx, writer, order));
  const auto [site, billing] = customers;
  // A replaced invoice counted in its customers' statistics; one that has
  // no accounts of its own was posted for the same customers.
  std::optional<store::Record> replaced;
  std::pair<std::int64_t, std::int64_t> replaced_customers = customers;
  if (draft.Base && canonicalText(draft.Base->Values, "POSTED") == "true") {
    TY_ASSIGN_OR_RETURN(const std::int64_t id, recordNumber(*draft.Base->ID));
    replaced = store::Record{.ID = id, .Values = legacyTexts(draft.Base->Values)};
    if (auto linked = linkedCustomers(ctx, writer, id)) replaced_customers = *linked;
  }
  const std::string group = firstGroup(draft);
  TY_ASSIGN_OR_RETURN(const schema::Table* customer_table, postingTable("CUSTOMER"));
  std::vector<std::int64_t> updated;
  for (const std::int64_t customer :
       {billing, site, replaced_customers.second, replaced_customers.first}) {
    // One customer can fill several of the four roles. With billing 7, site 7, old billing 7 and
    // old site 9, customers 7 and 9 are each handled once; without this check the invoice would be
    // counted again for 7.
    if (std::ranges::find(updated, customer) != updated.end()) continue;
    updated.push_back(customer);
    const bool posted_for = customer == billing || customer == site;
    TY_ASSIGN_OR_RETURN(const store::Record stored, reader.Get(ctx, "CUSTOMER", customer));
    if (stored.Deleted) {
      // A deleted customer who was only on the replaced invoice is passed over; one the new
      // invoice is posted for stops the save.
      if (!posted_for) continue;
      return std::unexpected(conflict());
    }
    store::Values patch;
    if (replaced) {
      const bool counted =
          customer == replaced_customers.first || customer == replaced_customers.second;
      // A null first argument means the customer was not on the replaced invoice, a null second
      // that they are not on the new one. Both cannot be null, because every customer in the list
      // comes from one of the two pairs.
      TY_ASSIGN_OR_RETURN(
          patch, store::ReplacementCustomerStatistics(counted ? &*replaced : nullptr,
                                                      posted_for ? &written : nullptr, stored,
                                                      group, customer == billing, plan.Balance));
    } else {
      TY_ASSIGN_OR_RETURN(patch, store::InvoiceCustomerStatistics(
                                     written, stored, group, customer == billing, plan.Balance));
    }
    // A customer with nothing to change is neither updated nor listed in the audit entry.
    if (patch.empty()) continue;
    TY_ASSIGN_OR_RETURN(const tessaly::record::ValueMap typed,
                        registerTyped(patch, *customer_table));
    const tessaly::record::ID id{value::NewInteger(customer)};
    TY_TRY(writer.Update(ctx, "CUSTOMER", id, stored.Version, typed));
    affected.push_back({.Entity = "CUSTOMER", .ID = id});
  }

  TY_ASSIGN_OR_RETURN(const schema::Table* orders, postingTable("ORDERS"));
  json::Writer details;
  details.BeginObject().Key("Before");
  // Before is the order as the draft was opened on it; a new order has an empty object there.
  if (draft.Base) {
    TY_TRY(writeOrderFields(details, *orders, legacyTexts(draft.Base->Values), std::nullopt));
  } else {
    details.BeginObject().EndObject();
  }
  details.Key("After");
  // BALANCE is taken from the plan's header because the written order may hold the zero that
  // prepareInitialPosting puts in for an overpayment.
  TY_TRY(writeOrderFields(details, *orders, written.Values, orders::ValueOf(plan.Header, "BALANCE")));
  details.Key("ReceiptID").Int(receipt_id);
  // A balance of -500 is recorded as a credit of 500; a balance of zero or more gives 0.
  details.Key("Credit").Int(plan.Balance < 0 ? -plan.Balance : 0);
  details.EndObject();

  const tessaly::work::OperationID op = unit.Op();
  TY_ASSIGN_OR_RETURN(const value::Value operation, value::NewText(operationText(op)));
  TY_ASSIGN_OR_RETURN(const value::Value hash, value::NewText(op.Fingerprint));
  TY_ASSIGN_OR_RETURN(const value::Value actor, value::NewText(unit.Actor().user_id));
  TY_ASSIGN_OR_RETURN(const value::Value text, value::NewText(std::move(details).Take()));
  // The history holds one posting per order: a second one under another operation is refused with
  // the operation-reuse error, which fails the save.
  TY_TRY(writer.Exec(ctx, kInvoicePostStatement,
                     {value::NewInteger(order), operation, hash, actor, text}));
  // Comes last so that `affected` already holds the order, the receipt and the customers that were
  // updated.
  return unit.Audit(ctx, {.Action = "post_invoice", .Affected = std::move(affected)});
}

Status finishInitialPosting(const tessaly::Context& ctx, tessaly::work::Unit& unit,
                            const Draft& draft, std::int64_t order) {
  // Offered before the plan is looked at, so saves that post nothing also get their print
  // question.
  tessaly::engine::OfferReport(unit, orderPrintOffer(draft));
  TY_ASSIGN_OR_RETURN(const std::optional<std::string> staged,
                      workingBytes(draft, kInvoicePostingMemory));
  // A missing plan is the normal case of a save that does not post, not an error.
  if (!staged) return {};
  TY_ASSIGN_OR_RETURN(const store::InitialInvoicePlan plan,
                      json::FromText<store::InitialInvoicePlan>(*staged));
  return writeInitialPosting(ctx, unit, draft, order, plan);
}

// Depends only on the draft's POSTED value: "true" asks about an invoice, anything else, including
// no value, about a document.
tessaly::engine::ReportOffer orderPrintOffer(const Draft& draft) {
  return {.Report = std::string(kOrderDocumentReport),
          .Question = canonicalText(draft.Values, "POSTED") == "true" ? "Print Invoice?"
                                                                     : "Print Document?",
          .Field = "MODE",
          .Selection = "CURRENT"};
}

}  // namespace quillstone::tessalyqs
