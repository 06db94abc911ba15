/*
 * Turns a posted invoice into a voided original plus a new order, in two phases that meet only in
 * the draft. While the order is open, reviewReplacement asks its questions across repeated calls,
 * keeping each acceptance as a copy of the facts text in the draft's working memory, and then
 * rewrites the draft's balance, date and receipt. At save, replaceInvoice recomputes those facts
 * and hands back a retirement step; the new order is written after that step has run, and
 * linkInvoiceReplacement then fills in the journal row the retirement wrote, found by the unit's
 * operation text. The same journal rows are later read backwards by firstPostedNet, which
 * settleReplacementTechnicians uses to count add-on sales.
 */
#include "quillstone/tessalyqs/posting/invoice_replacement.h"

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "quillstone/calendar/order_config.h"
#include "quillstone/calendar/texts.h"
#include "quillstone/editor/technician.h"
#include "quillstone/orders/money.h"
#include "quillstone/store/errors.h"
#include "quillstone/store/invoice.h"
#include "quillstone/store/invoice_lifecycle.h"
#include "quillstone/tessalyqs/notes/notes.h"
#include "quillstone/tessalyqs/orders/technician_memory.h"
#include "quillstone/tessalyqs/posting/invoice_children.h"
#include "quillstone/tessalyqs/posting/invoice_commands.h"
#include "quillstone/tessalyqs/posting/invoice_preparation.h"
#include "quillstone/tessalyqs/posting/invoice_tables.h"
#include "quillstone/tessalyqs/posting/manifest.h"
#include "quillstone/tessalyqs/posting/preview.h"
#include "quillstone/tessalyqs/posting/quick_receipt.h"
#include "quillstone/tessalyqs/posting/receipt_entry.h"
#include "quillstone/tessalyqs/reference/header_checks.h"
#include "quillstone/tessalyqs/reference/stored_record.h"
#include "quillstone/tessalyqs/reference/typed_values.h"
#include "quillstone/tessalyqs/workspace/file_rights.h"
#include "tessaly/base/json_codec.h"

namespace quillstone::tessalyqs {
namespace {

namespace value = tessaly::value;
namespace work = tessaly::work;
using tessaly::Error;
using tessaly::Result;
using tessaly::Status;
using tessaly::record::Draft;

Error invalid() { return Error(store::ErrInvalid); }
Error conflict() { return Error(store::ErrConflict); }

// Serves both as the operation the facts are computed for and as the action stored in the journal
// row.
constexpr std::string_view kReplaceOperation = "replace";

// The draft lines of `relation` must name every live stored row at its
// version, and no other; lines without a stored row are new.
Status matchStoredLines(const Draft& draft, std::string_view relation,
                        const std::vector<store::Record>& stored) {
  // Row number to version of the stored rows still waiting to be named by a draft line. With rows
  // 7 at version 2 and 8 at version 1, a draft naming only 7 at version 2 leaves 8 in the map and
  // ends in the conflict error.
  std::map<std::int64_t, std::int64_t> live;
  for (const store::Record& row : stored) {
    if (!row.Deleted) live.emplace(row.ID, row.Version);
  }
  if (draft.Lines) {
    const auto found = draft.Lines->find(std::string(relation));
    if (found != draft.Lines->end() && found->second) {
      for (const tessaly::record::Line& line : *found->second) {
        // A line whose base is already marked deleted claims nothing, so if the stored row is in
        // fact live it stays in the map and is caught at the end.
        if (!line.Base || line.Base->DeletedAt) continue;
        const tessaly::record::Record& base = *line.Base;
        if (!base.ID || base.ID->size() != 1 || !base.ID->front().Integer()) {
          return std::unexpected(conflict());
        }
        const auto row = live.find(*base.ID->front().Integer());
        if (row == live.end() || row->second != base.Version) return std::unexpected(conflict());
        // Removing the matched row makes a second draft line on the same row fail the lookup, so
        // duplicates conflict too.
        live.erase(row);
      }
    }
  }
  // Also reached when the draft carries no lines for the relation at all: that passes only if no
  // live row is stored.
  if (!live.empty()) return std::unexpected(conflict());
  return {};
}

// One question of the review. The id doubles as the decision's ID and as the working memory key
// under which its acceptance is kept; it is a view, so it must refer to text that outlives the
// question, as the constants do.
struct reviewQuestion {
  std::string_view id;
  std::string title, question;
  work::Button confirm;
};

void forgetReview(Draft& draft) {
  if (!draft.Working) return;
  for (const std::string_view key :
       {kInvoiceModifyDecision, kInvoiceModifyPaymentDecision, kInvoiceModifyFutureDecision}) {
    draft.Working->erase(std::string(key));
  }
}

// The reviewed draft: it owes its whole total, a future invoice is moved
// to today and the quick receipt is prepared afresh.
Status completeReview(const tessaly::Context& ctx, tessaly::store::Reader& reader, Draft& draft,
                      const replacementOpening& opening, const tessaly::app::Session& session) {
  // All work is done on a clone because several steps below can fail; the caller's draft must not
  // end up marked as reviewed with only some of its values changed.
  Draft copy = tessaly::record::CloneDraft(draft);
  if (!copy.Values) copy.Values.emplace();
  TY_TRY(setWorkingText(copy, kInvoiceReplacementReviewedMemory, opening.Facts));
  // The total comes from the stored order, not from the draft, and is held in cents: 10700 becomes
  // the decimal 107.00 in BALANCE.
  TY_ASSIGN_OR_RETURN(const std::int64_t total, store::money(opening.Order.Values, "WORK_TOTAL"));
  TY_ASSIGN_OR_RETURN((*copy.Values)["BALANCE"], value::NewDecimal(total, 2));
  if (opening.Future) {
    (*copy.Values)["WORK_DATE"] = session.BusinessDate;
    // WORK_DAY is derived from the date and has to move with it: 2026-12-28 gives MON.
    TY_ASSIGN_OR_RETURN((*copy.Values)["WORK_DAY"],
                        value::NewText(calendar::Weekday(session.BusinessDate.String())));
  }
  // The mark of an earlier preparation goes before Initialize runs, and the new balance and date
  // are already in the copy by then.
  if (copy.Working) copy.Working->erase(std::string(kReceiptPreparedMemory));
  TY_ASSIGN_OR_RETURN(const OrderReceiptFields block, NewOrderReceiptFields());
  TY_TRY(block.Initialize(ctx, reader, copy, session));
  // Only values and working memory are handed back; the lines of the clone are dropped and the
  // draft keeps its own.
  draft.Values = std::move(copy.Values);
  draft.Working = std::move(copy.Working);
  return {};
}

// The retirement of the stored invoice inside the save's unit: voided
// and journaled as replaced by this operation.
Status retire(const tessaly::Context& ctx, work::Unit& unit, bool inventory,
              const tessaly::record::Record& stored, const store::Record& order) {
  invoiceTables tables(unit, inventory, stored);
  TY_ASSIGN_OR_RETURN(const store::ZonedTime clock, stampedAt(ctx, unit.W(), unit.Now()));
  const value::Value today = unit.BusinessDate();
  store::invoiceReversal reversal;
  TY_TRY(store::VoidInvoice(ctx, tables, order,
                            {.Today = today.IsNull() ? "" : today.String(), .BusinessClock = clock},
                            reversal));
  // Read out before the reversal is moved into the details below. A void that names no receipt is
  // journaled with a null receipt rather than zero.
  const value::Value receipt = reversal.ReceiptID > 0 ? value::NewInteger(reversal.ReceiptID)
                                                      : value::Null(value::Integer);
  const store::invoiceEventDetails details{.Voided = true, .Reversal = std::move(reversal)};
  TY_ASSIGN_OR_RETURN(const std::string text, tessaly::json::ToText(details));
  const work::OperationID op = unit.Op();
  // The operation text is the key by which linkInvoiceReplacement later finds this row, so both
  // must take it from the same unit. The replacement's number is not among the values here because
  // the new order does not exist yet.
  TY_ASSIGN_OR_RETURN(const value::Value operation, value::NewText(replacementOperation(unit)));
  TY_ASSIGN_OR_RETURN(const value::Value action, value::NewText(kReplaceOperation));
  TY_ASSIGN_OR_RETURN(const value::Value hash, value::NewText(op.Fingerprint));
  TY_ASSIGN_OR_RETURN(const value::Value actor, value::NewText(unit.Actor().user_id));
  TY_ASSIGN_OR_RETURN(const value::Value journaled, value::NewText(text));
  TY_TRY(unit.W().Exec(ctx, kInvoiceEventStatement,
                       {operation, value::NewInteger(order.ID), action, receipt, hash, actor,
                        journaled}));
  return {};
}

}  // namespace

std::string replacementOperation(work::Unit& unit) { return operationText(unit.Op()); }

// Reads the order afresh and checks it against the draft before computing anything. Both the
// review and the save come through here, so a check added here applies to both, and anything that
// alters the facts text for an unchanged order makes reviews already accepted worthless.
Result<replacementOpening> replacementFacts(const tessaly::Context& ctx,
                                            tessaly::store::Reader& reader, const Draft& draft,
                                            const tessaly::app::Session& session) {
  const value::Value& today = session.BusinessDate;
  if (!draft.Base || !draft.Base->ID || draft.Base->ID->size() != 1 ||
      today.Kind() != value::Date || today.IsNull()) {
    return std::unexpected(invalid());
  }
  auto read = reader.Get(ctx, "ORDERS", *draft.Base->ID);
  if (!read) return std::unexpected(productError(read.error()));
  tessaly::record::Record stored = std::move(*read);
  if (stored.Entity.empty()) stored.Entity = "ORDERS";
  // The draft must rest on the version now stored; otherwise the user would be reviewing, or
  // voiding, an invoice they have not seen.
  if (stored.Version != draft.Base->Version) return std::unexpected(conflict());
  TY_ASSIGN_OR_RETURN(const store::OrderFinanceContext finance,
                      ReadOrderFinanceContext(ctx, reader, session, false));
  // Replacing includes a void, so the user needs whatever voiding this order by itself would need.
  if (!eligible("void", stored, finance)) return std::unexpected(invalid());

  replacementOpening out;
  TY_ASSIGN_OR_RETURN(out.Order, legacyStoredRecord(&stored));
  TY_ASSIGN_OR_RETURN(const std::int64_t balance, store::money(out.Order.Values, "BALANCE"));
  // A balance still owed needs the right to invoice as well; an order with a balance of zero
  // passes without it.
  if (balance > 0 && !finance.AllowInvoice) return std::unexpected(invalid());
  TY_ASSIGN_OR_RETURN(invoiceLines lines, readInvoiceLines(ctx, reader, out.Order.ID));
  // The lines are compared separately from the order's version, so a change to a stored line is
  // noticed even when the order row itself is untouched. This has to come before the technicians
  // are moved into the state below.
  TY_TRY(matchStoredLines(draft, "order_services", lines.Services));
  TY_TRY(matchStoredLines(draft, "order_technicians", lines.Technicians));

  // Today is part of the state the facts are computed from, and a review accepted on 2026-12-27 is
  // refused by a save on 2026-12-28.
  invoiceState state{.User = session.Principal.user_id,
                     .Today = today.String(),
                     .Order = out.Order,
                     .Finance = finance,
                     .Technicians = std::move(lines.Technicians)};
  TY_ASSIGN_OR_RETURN(out.Facts,
                      invoiceFacts(ctx, reader, kReplaceOperation, lines.Services, state));
  // Both sides are year-month-day text, which sorts in date order: "2027-01-06" is after
  // "2026-12-28". A work date equal to today is not future.
  out.Future = finance.TestDate && canonicalText(stored.Values, "WORK_DATE") > state.Today;
  return out;
}

// Called once per answer, starting each time from the full list of questions. Nothing is
// remembered between calls except what is in the draft's working memory, so the draft must be
// carried from one call to the next.
Result<std::optional<work::Decision>> reviewReplacement(const tessaly::Context& ctx,
                                                        tessaly::store::Reader& reader,
                                                        Draft& draft, const work::Answer* answer,
                                                        const tessaly::app::Session& session) {
  TY_ASSIGN_OR_RETURN(const replacementOpening opening,
                      replacementFacts(ctx, reader, draft, session));
  const store::Values& stored = opening.Order.Values;
  TY_ASSIGN_OR_RETURN(const std::int64_t total, store::money(stored, "WORK_TOTAL"));
  TY_ASSIGN_OR_RETURN(const std::int64_t balance, store::money(stored, "BALANCE"));
  TY_ASSIGN_OR_RETURN(const std::int64_t interest_paid, store::money(stored, "INT_PAID"));
  // What was paid is derived, not stored: total plus interest paid, less the balance. A total of
  // 10700 with no interest and a balance of 5700 gives 5000, shown to the user as 50.00.
  TY_ASSIGN_OR_RETURN(const std::int64_t applied,
                      orders::MoneyNet({total, interest_paid}, {balance}));

  const auto number = stored.find("INVOICE_NO");
  std::vector<reviewQuestion> questions{
      {kInvoiceModifyDecision,
       "Modify this invoiced record?",
       "Invoice " + (number == stored.end() ? "" : number->second.value_or("")) +
           " will be retained as voided and a replacement created only when you Save.",
       {"modify", "Yes \u2014 modify invoice"}}};
  if (applied != 0) {
    questions.push_back({kInvoiceModifyPaymentDecision,
                         "Payments were already applied",
                         store::moneyText(applied) +
                             " was previously applied to this invoice. You may need to enter "
                             "the payments again.",
                         {"continue", "Continue modifying"}});
  }
  if (opening.Future) {
    questions.push_back({kInvoiceModifyFutureDecision,
                         "Modify this future invoice?",
                         "The work date is in the future. Move it to today?",
                         {"today", "Move work date to today"}});
  }

  for (const reviewQuestion& q : questions) {
    // An acceptance counts only while it equals the current facts. If the order changes between
    // two questions, the earlier acceptances stop matching and those questions are put again.
    if (workingText(draft, q.id) == opening.Facts) continue;
    work::Decision decision{.ID = std::string(q.id),
                            .Title = q.title,
                            .Question = q.question,
                            .Buttons = {q.confirm, {.ID = "review", .Label = "Cancel"}},
                            .Default = "review",
                            .Cancel = "review",
                            .Facts = opening.Facts};
    // An answer meant for another question or for older facts is not an error; the question is
    // simply returned again.
    if (answer == nullptr || answer->DecisionID != decision.ID || answer->Facts != opening.Facts) {
      return decision;
    }
    // Any button other than the confirming one declines, not just the Cancel button. The
    // acceptances are dropped so that a later attempt starts at the first question.
    if (answer->Cancelled || answer->Button != q.confirm.ID) {
      forgetReview(draft);
      return std::unexpected(Error(work::ErrCancelled));
    }
    TY_TRY(setWorkingText(draft, q.id, opening.Facts));
    // One answer settles one question. Cleared here, it cannot reach the next question in the
    // list, which is returned to the user instead.
    answer = nullptr;
  }
  TY_TRY(completeReview(ctx, reader, draft, opening, session));
  return std::nullopt;
}

Result<tessaly::app::Replacement> replaceInvoice(const tessaly::Context& ctx, work::Unit& unit,
                                                 Draft& draft, bool inventory) {
  // The session is rebuilt from the unit so that the facts are computed for the user and business
  // date of the save, not those of the review.
  const tessaly::app::Session session{.Principal = unit.Actor(),
                                      .BusinessDate = unit.BusinessDate()};
  TY_ASSIGN_OR_RETURN(const replacementOpening opening,
                      replacementFacts(ctx, unit.W(), draft, session));
  // The comparison is with the memory written at the end of the review, not with the single
  // acceptances, so a review broken off halfway does not pass.
  if (workingText(draft, kInvoiceReplacementReviewedMemory) != opening.Facts) {
    return std::unexpected(conflict());
  }
  // The retirement runs after this function has returned, so it owns copies of the record and the
  // order instead of referring to the draft. The base can be read without a further check because
  // replacementFacts has refused a draft lacking one, and has found it at the stored version.
  tessaly::record::Record stored = *draft.Base;
  if (stored.Entity.empty()) stored.Entity = "ORDERS";
  return tessaly::app::Replacement{
      .Retire = [inventory, stored = std::move(stored), order = opening.Order](
                    const tessaly::Context& ctx, work::Unit& unit) -> Status {
        return retire(ctx, unit, inventory, stored, order);
      }};
}

// Must run in the same unit as the retirement and after it, since it completes the journal row
// written there. The draft's base still has to be the replaced invoice at this point.
Status linkInvoiceReplacement(const tessaly::Context& ctx, work::Unit& unit, Draft& draft,
                              const tessaly::record::ID& written) {
  if (!draft.Base || !draft.Base->ID || draft.Base->ID->size() != 1 || written.size() != 1) {
    return std::unexpected(invalid());
  }
  const value::Value& replaced = draft.Base->ID->front();
  const value::Value& replacement = written.front();
  // A write that landed on the stored order itself would make the invoice its own replacement.
  // Kinds are compared first, so values of different kinds count as different.
  if (replacement.Kind() == replaced.Kind() && replacement == replaced) {
    return std::unexpected(conflict());
  }
  tessaly::store::Writer& writer = unit.W();
  TY_ASSIGN_OR_RETURN(const value::Value operation, value::NewText(replacementOperation(unit)));
  TY_ASSIGN_OR_RETURN(const std::int64_t linked,
                      writer.Exec(ctx, kInvoiceLinkStatement, {replacement, operation, replaced}));
  // Exactly one row must have taken the link. Zero means this operation has no open "replace" row,
  // as when the link was already made.
  if (linked != 1) return std::unexpected(conflict());
  TY_TRY(writer.Exec(ctx, kInvoiceDurationStatement, {replacement, replaced}));
  // The replacement takes the notes of the invoice it replaces as a list
  // of its own; the voided invoice keeps its list.
  std::vector<work::Ref> affected{{.Entity = "ORDERS", .ID = *draft.Base->ID},
                                  {.Entity = "ORDERS", .ID = written}};
  if (draft.Base->Values && draft.Base->Values->contains("qs_note_owner")) {
    const value::Value& owner = draft.Base->Values->at("qs_note_owner");
    // A null owner means there is no list to copy.
    if (!owner.IsNull()) TY_TRY(copyOrderNotes(ctx, unit, owner, written, affected));
  }
  if (draft.Lines) {
    const auto found = draft.Lines->find("order_services");
    if (found != draft.Lines->end() && found->second) {
      // The lines were written as new rows of the replacement.
      for (tessaly::record::Line& line : *found->second) {
        // With the base cleared, later steps of the save no longer take these lines for rows of
        // the voided invoice. Lines whose base is marked deleted keep it.
        if (line.Base && !line.Base->DeletedAt) line.Base.reset();
      }
    }
  }
  // The audit comes last because the affected list, which starts with both orders, is also handed
  // to the copying of the notes.
  return unit.Audit(ctx, {.Action = "create_invoice_replacement", .Affected = std::move(affected)});
}

namespace {

// Replacements of one job, each of the one before: far more than a shop
// makes of one invoice.
constexpr int kMostReplacements = 99;

// The posted and voided order of the job `number` that `order` replaced,
// none when it replaced none: the one whose journal row of its last void,
// delete or replace names `order` as its replacement. A replacement is
// written after what it replaces, so only lower record numbers are read.
Result<std::optional<tessaly::record::Record>> replacedBy(const tessaly::Context& ctx,
                                                          tessaly::store::Reader& reader,
                                                          std::int64_t order,
                                                          const value::Value& number) {
  // The order is kept on the job number's search form, so the seek names
  // that form to read only the job's own rows; the number itself is then
  // matched exactly.
  TY_ASSIGN_OR_RETURN(const value::Value seek, SearchUpper().Key(number));
  const tessaly::store::Select select{
      .Entity = "ORDERS",
      .Where = tessaly::store::Filter{.All = true,
                                      .Conditions = {{.Field = "qs_seek_WORK_ORDER",
                                                      .Op = std::string(tessaly::store::OpPrefix),
                                                      .Value = seek},
                                                     {.Field = "WORK_ORDER",
                                                      .Op = std::string(tessaly::store::OpEqual),
                                                      .Value = number}}},
      .Key = "by_WORK_ORDER",
      .From = tessaly::store::Position::First,
      .Limit = 200,
      .Deleted = tessaly::store::DeletedScope::ActiveOnly};
  // One bounded page is read. The seek on the job's own rows keeps the search small in a large
  // file: the test allows two examined rows for a job that has two, though other orders are
  // stored.
  TY_ASSIGN_OR_RETURN(const tessaly::store::Page page, reader.Select(ctx, select));
  for (const tessaly::record::Record& candidate : page.Rows) {
    // A row without a single-part ID is passed over, whereas an ID that is not an integer ends the
    // search with an error.
    if (!candidate.ID || candidate.ID->size() != 1) continue;
    TY_ASSIGN_OR_RETURN(const std::int64_t id, candidate.ID->front().Integer());
    // Requiring a strictly lower number means each step of firstPostedNet goes down, so the walk
    // cannot circle.
    if (id >= order || canonicalText(candidate.Values, "POSTED") != "true" ||
        canonicalText(candidate.Values, "VOIDED") != "true") {
      continue;
    }
    TY_ASSIGN_OR_RETURN(
        const std::optional<calendar::Row> previous,
        calendar::firstRow(ctx, reader, kInvoicePreviousStatement, {value::NewInteger(id)}));
    // Voided without such a journal row: it has no recorded successor to compare.
    if (!previous) continue;
    TY_ASSIGN_OR_RETURN(const value::Value operation,
                        value::NewText(calendar::rowText(*previous, 0)));
    TY_ASSIGN_OR_RETURN(const std::optional<calendar::Row> replacement,
                        calendar::firstRow(ctx, reader, kInvoiceReplacementStatement, {operation}));
    // An order that was merely voided has a journal row that names no replacement, so the null
    // must be ruled out before the number is compared.
    if (replacement && !replacement->empty() && !replacement->front().IsNull() &&
        replacement->front().Integer().value_or(0) == order) {
      return candidate;
    }
  }
  return std::nullopt;
}

}  // namespace

// Walks back one replacement at a time. If 12 replaced 9 and 9 replaced 5, the walk goes 12, 9, 5,
// finds nothing before 5 and returns the BASE_PRICE of 5.
Result<std::string> firstPostedNet(const tessaly::Context& ctx, tessaly::store::Reader& reader,
                                   const tessaly::record::Record& stored) {
  if (!stored.ID || stored.ID->size() != 1 || !stored.Values) return std::unexpected(invalid());
  tessaly::record::Record first = stored;
  // The iterator points into `stored`, not into `first`, so it stays valid while `first` is
  // overwritten in the loop. The same job number is used for the whole walk.
  const auto number = stored.Values->find("WORK_ORDER");
  if (number == stored.Values->end()) return canonicalText(first.Values, "BASE_PRICE");
  for (int step = 0; step < kMostReplacements; ++step) {
    TY_ASSIGN_OR_RETURN(const std::int64_t id, first.ID->front().Integer());
    TY_ASSIGN_OR_RETURN(std::optional<tessaly::record::Record> before,
                        replacedBy(ctx, reader, id, number->second));
    if (!before) break;
    // replacedBy returns only records with a single-part ID, which is why the next round can read
    // the front of the ID unchecked.
    first = std::move(*before);
  }
  return canonicalText(first.Values, "BASE_PRICE");
}

// Works in two passes: first it settles what the whole job shares, the stored and new
// commissionable totals and the add-on sales, then it adjusts each live row against them. A draft
// not based on a posted order, or one with no live technician, is left without adjustments.
Status settleReplacementTechnicians(const tessaly::Context& ctx, tessaly::store::Reader& reader,
                                    Draft& draft, const orders::Totals& totals) {
  if (!draft.Base || canonicalText(draft.Base->Values, "POSTED") != "true") return {};
  TY_TRY(PrepareOrderTechnicianRules(ctx, reader, draft));
  // Taken after the preparation, which may change the draft; the pointer and the indices below
  // refer to the draft's own lines.
  std::vector<tessaly::record::Line>* lines = technicianLines(draft);
  const std::vector<std::size_t> live = liveTechnicianIndices(draft);
  if (lines == nullptr || live.empty()) return {};
  TY_ASSIGN_OR_RETURN(const schema::Table* technicians, postingTable("TE_LINES"));
  TY_ASSIGN_OR_RETURN(const std::optional<std::string> stored_base, storedCommissionable(draft));
  // A total that cannot be read as a number counts as zero.
  const orders::Exact base = orders::Exact::Read(totals.Commissionable).value_or(orders::Exact());

  // As the review asks it: only when the job's first row earns add-on
  // sales, counted from the first posting.
  TY_ASSIGN_OR_RETURN(const technicianRuleMemoryState first,
                      loadTechnicianRuleMemory((*lines)[live.front()]));
  const entry::Values held = first.Values.value_or(entry::Values{});
  const bool addon =
      orders::Exact::Read(orders::TextOf(held, "_TECH_ADDON")).value_or(orders::Exact()).Sign() > 0;
  orders::Exact sales =
      orders::Exact::Read(workingText(draft, editor::kAddonSales)).value_or(orders::Exact());
  // Sales already worked out in the draft are kept. Only when they are absent, unreadable or zero
  // is the journal searched, which costs several reads. A job first posted at 100.00 and since
  // replaced at 130.00 is still counted from 100.00.
  if (addon && sales.IsZero()) {
    entry::Values state;
    TY_ASSIGN_OR_RETURN(state[std::string(editor::kAddonBase)],
                        firstPostedNet(ctx, reader, *draft.Base));
    sales = editor::AddonSales(totals, {}, state);
  }

  for (const std::size_t at : live) {
    tessaly::record::Line& line = (*lines)[at];
    if (overShortLine(line)) continue;
    TY_ASSIGN_OR_RETURN(technicianRuleMemoryState memory, loadTechnicianRuleMemory(line));
    // Without remembered values there is nothing to judge the row by, so it stays as it is.
    if (!memory.Values) continue;
    entry::Values& row = *memory.Values;
    std::map<std::string, std::string> changed;
    // With no stored commissionable total, commissions are left alone and only the bonus can
    // change.
    if (stored_base) {
      TY_ASSIGN_OR_RETURN(const std::optional<std::string> commission,
                          editor::RebasedCommission(
                              orders::Exact::Read(*stored_base).value_or(orders::Exact()), base,
                              orders::TextOf(row, "TECH_PRC"), orders::TextOf(row, "TECH_COM")));
      if (commission) changed["TECH_COM"] = *commission;
    }
    if (addon) {
      // The bonus is judged on a copy with the new commission laid over it, so it does not rest on
      // the commission being replaced. The row itself is not touched until both results are known.
      entry::Values judged = row;
      for (const auto& [field, text] : changed) judged[field] = text;
      TY_ASSIGN_OR_RETURN(const std::optional<std::string> bonus,
                          editor::UnsettledAddonBonus(totals, judged, sales));
      if (bonus) changed["BONUS"] = *bonus;
    }
    // Rows with nothing to change are skipped before line.Values is created, so they are not
    // altered by passing through here.
    if (changed.empty()) continue;
    if (!line.Values) line.Values.emplace();
    for (const auto& [field, text] : changed) {
      const schema::Field* described = technicians->Field(field);
      // The field's catalog description decides the type of the stored value; a field the table
      // does not describe fails the save rather than being written untyped.
      if (described == nullptr) return std::unexpected(invalid());
      row[field] = text;
      // The remembered value and its last-value entry are set together with the line's own value,
      // so the three agree after the change.
      row[orders::LastKey(field)] = text;
      TY_ASSIGN_OR_RETURN((*line.Values)[field], catalogTyped(*described, text));
    }
    // `row` refers into `memory`, so the edits above reach the line only through this call.
    TY_TRY(storeTechnicianRuleMemory(line, memory));
  }
  return {};
}

}  // namespace quillstone::tessalyqs
