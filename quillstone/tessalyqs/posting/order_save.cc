/*
 * Runs the save of a work order around the framework's own write, as two ordered lists of steps
 * that share one run object. Before the write, steps check and complete the draft, then release
 * the stored order's stock or replace a stored invoice; after it, steps write what needs the new
 * id, such as notes, service bases, booking and stock. The variant with choices puts totals,
 * checks, questions and posting ahead of the first list and accounts behind the second, or records
 * a payment instead. Guards decide beforehand whether the action may start, and deletes and
 * restores go to the order mark policies.
 */
#include "quillstone/tessalyqs/posting/order_save.h"

#include <string>
#include <utility>

#include "quillstone/orders/money.h"
#include "quillstone/store/errors.h"
#include "quillstone/tessalyqs/orders/account_review.h"
#include "quillstone/tessalyqs/orders/booking_save.h"
#include "quillstone/tessalyqs/orders/calculation_state.h"
#include "quillstone/tessalyqs/orders/order_header.h"
#include "quillstone/tessalyqs/orders/service_basis.h"
#include "quillstone/tessalyqs/orders/staged_booking.h"
#include "quillstone/tessalyqs/orders/tax_scope.h"
#include "quillstone/tessalyqs/orders/technician_save.h"
#include "quillstone/tessalyqs/posting/contract_retirement.h"
#include "quillstone/tessalyqs/posting/invoice_posting.h"
#include "quillstone/tessalyqs/posting/invoice_preparation.h"
#include "quillstone/tessalyqs/posting/invoice_replacement.h"
#include "quillstone/tessalyqs/posting/order_identity.h"
#include "quillstone/tessalyqs/posting/order_marks.h"
#include "quillstone/tessalyqs/posting/payment_mode.h"
#include "quillstone/tessalyqs/posting/preview.h"
#include "quillstone/tessalyqs/posting/quick_receipt.h"
#include "quillstone/tessalyqs/posting/reference_checks.h"
#include "quillstone/tessalyqs/posting/stock_movement.h"
#include "quillstone/tessalyqs/posting/technician_pay.h"
#include "quillstone/tessalyqs/reference/header_checks.h"
#include "quillstone/tessalyqs/reference/stored_record.h"
#include "tessaly/app/contract.h"
#include "tessaly/engine/errors.h"

namespace quillstone::tessalyqs {
namespace {

namespace value = tessaly::value;
using tessaly::Error;
using tessaly::Result;
using tessaly::Status;
using tessaly::app::Outcome;
using tessaly::app::Verdict;
using tessaly::record::Draft;

// The answer to an action that the entry guard has no rule for, and to an edit without a record or
// of a deleted one.
constexpr std::string_view kPreviewOnly =
    "This preview supports adding and editing active Orders and Contracts only.";

Error invalid() { return Error(store::ErrInvalid); }

bool isTrue(const std::optional<tessaly::record::ValueMap>& values, std::string_view field) {
  return canonicalText(values, field) == "true";
}
// Tests only that the key is present; its value may be empty.
bool hasWorking(const Draft& draft, std::string_view key) {
  return draft.Working && draft.Working->contains(std::string(key));
}
// Looks at the stored values and not at the draft's. An order being posted by this very save is
// therefore not stored as posted yet, and takes the path of an ordinary edit or a new order.
bool storedPosted(const Draft& draft) { return draft.Base && isTrue(draft.Base->Values, "POSTED"); }

Verdict cancel(std::string_view message) {
  return {.Outcome = Outcome::Cancel, .Message = std::string(message)};
}
Verdict proceed() { return {.Outcome = Outcome::Continue}; }

// A stored invoice changes only as a reviewed replacement.
Status replaceStoredInvoice(orderSaveRun& run) {
  // A blank review mark stops the save here, before the old invoice is touched.
  if (trimRight(workingText(run.draft, kInvoiceReplacementReviewedMemory)).empty()) {
    return std::unexpected(invalid());
  }
  // Kept on the run, from where BeforeWrite hands it to the framework.
  TY_ASSIGN_OR_RETURN(run.replacement, replaceInvoice(run.ctx, run.unit, run.draft, run.inventory));
  return {};
}

Status linkReplacement(orderSaveRun& run) {
  return linkInvoiceReplacement(run.ctx, run.unit, run.draft, run.written);
}

Status preparePaymentStep(orderSaveRun& run) {
  return preparePayment(run.ctx, run.unit, run.draft);
}

Status recordPaymentStep(orderSaveRun& run) {
  return recordPayment(run.ctx, run.unit, run.draft, run.written);
}

// Fills run.totals, which checkReviewedTotal and stageInitialPosting read, so it has to run ahead
// of both.
Status previewTotals(orderSaveRun& run) {
  TY_ASSIGN_OR_RETURN(run.totals,
                      PreviewOrder(run.ctx, run.unit.W(), run.unit.Actor(), run.draft, false));
  return {};
}

Status checkCalculation(orderSaveRun& run) {
  // A draft marked POSTED skips this check; its total is compared in checkReviewedTotal instead.
  if (isTrue(run.draft.Values, "POSTED")) return {};
  TY_ASSIGN_OR_RETURN(const orders::CalculationSnapshot snapshot,
                      orderCalculationState(&run.draft));
  if (snapshot.Policy.Cancelled) return std::unexpected(invalid());
  return {};
}

// Compares the tax scope cached for the draft with one read now. Differing fingerprints mean the
// tax basis changed in between, and the save ends in a conflict instead of using stale tax.
Status checkTaxScope(orderSaveRun& run) {
  const tessaly::auth::Principal actor = run.unit.Actor();
  TY_ASSIGN_OR_RETURN(const store::ServiceContext cached,
                      cachedOrderTax(run.ctx, run.unit.W(), actor, run.draft));
  TY_ASSIGN_OR_RETURN(const orderTaxRead now,
                      ReadOrderTax(run.ctx, run.unit.W(), actor, run.draft));
  if (cached.Fingerprint != now.Scope.Fingerprint) {
    return std::unexpected(Error(store::ErrConflict));
  }
  return {};
}

Status checkReviewedTotal(orderSaveRun& run) {
  if (!isTrue(run.draft.Values, "POSTED")) return {};
  // An exact text comparison: the total that was reviewed must equal the one just computed,
  // character for character, or the save is a conflict.
  if (workingText(run.draft, kReviewedTotalMemory) != run.totals.Total) {
    return std::unexpected(Error(store::ErrConflict));
  }
  // WORK_TOTAL follows BASE_PRICE on a posted order, and becomes a null decimal when the draft has
  // no such field.
  const auto price = run.draft.Values->find("BASE_PRICE");
  (*run.draft.Values)["WORK_TOTAL"] =
      price == run.draft.Values->end() ? value::Null(value::Decimal) : price->second;
  return {};
}

// Loads the choices policy for the acting user and roles. askSaveChoices and stageSaveChoices both
// work from run.choices, so this comes first.
Status readSaveChoices(orderSaveRun& run) {
  const tessaly::auth::Principal actor = run.unit.Actor();
  TY_ASSIGN_OR_RETURN(run.choices,
                      ReadOrderSaveChoices(run.ctx, run.unit.W(), actor.user_id, actor.roles));
  return {};
}

Status askSaveChoices(orderSaveRun& run) {
  TY_ASSIGN_OR_RETURN(run.answers, askOrderSaveChoices(run.ctx, run.unit, run.draft, run.choices));
  return {};
}

// Puts the answers into the draft. Later steps, including those after the write, read them back
// from there and not from run.answers.
Status stageSaveChoices(orderSaveRun& run) {
  return StageOrderSaveChoices(run.draft, run.choices, run.answers.Company, run.answers.ChosenType);
}

Status reviewAccounts(orderSaveRun& run) {
  return reviewOrderAccounts(run.ctx, run.unit, run.draft);
}

// A replacement first settles the technician rows its review did not
// judge; then the invoice's plan, then the pay of technicians whose pay
// the job has never worked out.
Status stageInitialPosting(orderSaveRun& run) {
  if (storedPosted(run.draft)) {
    TY_TRY(settleReplacementTechnicians(run.ctx, run.unit.W(), run.draft, run.totals));
  }
  TY_TRY(prepareInitialPosting(run.ctx, run.unit, run.draft, run.totals));
  // An order that is not being posted ends here, with no technician pay priced.
  if (!isTrue(run.draft.Values, "POSTED")) return {};
  return PriceTechniciansAtPost(run.ctx, run.unit, run.draft, run.totals);
}

Status validateReferences(orderSaveRun& run) {
  return ValidateOrderSaveReferences(run.ctx, run.unit.W(), run.draft);
}

// Tells the receipt check whether this save is a reviewed replacement; a mark made only of spaces
// counts as not reviewed.
Status validateOpeningReceipt(orderSaveRun& run) {
  const std::string reviewed(trimRight(workingText(run.draft, kInvoiceReplacementReviewedMemory)));
  return ValidateOrderOpeningReceipt(run.ctx, run.unit.W(), run.draft,
                                     reviewed.find_first_not_of(' ') != std::string::npos);
}

// A post marks a job that sells nothing "C" (no charge), a type the
// calendar books nothing of; the save that posts it keeps its booking, so
// the booking is checked on the job as the clerk saved it.
Status recheckBooking(orderSaveRun& run) {
  TY_ASSIGN_OR_RETURN(const std::optional<store::OrderSaveChoicesPolicy> staged,
                      stagedOrderSaveChoices(run.draft));
  // With nothing staged, or with the chosen type still on the draft, the draft itself is what the
  // clerk saved.
  if (!staged || canonicalText(run.draft.Values, "TYPE") == staged->ChosenType) {
    return recheckOrderBooking(run.ctx, run.unit, run.draft);
  }
  // Works on a copy so the chosen type serves the check alone. If posting turned the type into
  // "C", the copy carries the clerk's type while the draft still goes to the write with "C".
  tessaly::record::Draft saved = run.draft;
  TY_ASSIGN_OR_RETURN((*saved.Values)["TYPE"], value::NewText(staged->ChosenType));
  return recheckOrderBooking(run.ctx, run.unit, saved);
}

Status prepareIdentity(orderSaveRun& run) {
  return prepareOrderIdentity(run.ctx, run.unit, run.draft);
}

// A stored order keeps its notes list; the replacement of an invoice is a
// new order, which heads a list of its own.
Status copyNoteOwner(orderSaveRun& run) {
  if (!run.draft.Values) run.draft.Values.emplace();
  auto& values = *run.draft.Values;
  // Each branch overrides what the draft brought along: a replacement gets null, a stored order
  // gets its stored owner back, and otherwise the field is erased. A caller can therefore not move
  // an order to another notes list.
  if (storedPosted(run.draft)) {
    values["qs_note_owner"] = value::Null(value::Integer);
  } else if (run.draft.Base && run.draft.Base->Values &&
             run.draft.Base->Values->contains("qs_note_owner")) {
    values["qs_note_owner"] = run.draft.Base->Values->at("qs_note_owner");
  } else {
    values.erase("qs_note_owner");
  }
  return {};
}

Status prepareTechnicians(orderSaveRun& run) {
  return PrepareOrderTechnicianSave(run.ctx, run.unit.W(), run.draft);
}

Status prepareServicePositions(orderSaveRun& run) {
  return PrepareOrderServicePositions(run.draft);
}

Status reserveOrderStock(orderSaveRun& run) {
  return reserveStock(run.inventory, run.ctx, run.unit.W(), run.draft);
}

// Stamps the order's number and company on its service lines. It follows prepareIdentity in the
// step list, so it copies WORK_ORDER as that step left it, or a null text if there is none.
Status prepareServiceLines(orderSaveRun& run) {
  if (!run.draft.Lines) return {};
  const auto found = run.draft.Lines->find("order_services");
  if (found == run.draft.Lines->end() || !found->second) return {};
  const value::Value number = run.draft.Values && run.draft.Values->contains("WORK_ORDER")
                                  ? run.draft.Values->at("WORK_ORDER")
                                  : value::Null(value::Text);
  const std::string company(trimRight(canonicalText(run.draft.Values, "COMPANY_ID")));
  TY_ASSIGN_OR_RETURN(const value::Value blank, value::NewText(""));
  for (tessaly::record::Line& line : *found->second) {
    // Lines being removed, and lines already deleted in the store, keep their values.
    if (line.Remove || (line.Base && line.Base->DeletedAt)) continue;
    if (!line.Values) line.Values.emplace();
    (*line.Values)["LINE_OF"] = number;
    // New lines get a blank LINETYPE, and a line with a type in its values is reset to blank. A
    // stored line that is already blank is left alone, which avoids adding a field that did not
    // change.
    if (!line.Base || !trimRight(canonicalText(line.Values, "LINETYPE")).empty()) {
      (*line.Values)["LINETYPE"] = blank;
    }
    // With a blank COMPANY_ID on the order, the lines keep whatever C_ID they have.
    if (company.find_first_not_of(' ') != std::string::npos) {
      (*line.Values)["C_ID"] = run.draft.Values->at("COMPANY_ID");
    }
  }
  return {};
}

Status prepareBooking(orderSaveRun& run) {
  return prepareBookingSave(run.ctx, run.unit.W(), run.draft);
}

// Dereferences the stored order, so it may run only when the draft has a Base; `before` returns
// earlier for a new order. The stock is held again by moveWrittenStock after the write.
Status releaseStock(orderSaveRun& run) {
  return moveStock(run.inventory, run.ctx, run.unit,
                   run.draft.Base->ID.value_or(tessaly::record::ID{}), false, "release");
}

Status initializeNotes(orderSaveRun& run) {
  // The statement needs the id of exactly one written order, and must report exactly one row;
  // other counts fail the save.
  if (run.written.size() != 1) return std::unexpected(invalid());
  TY_ASSIGN_OR_RETURN(const std::int64_t rows,
                      run.unit.W().Exec(run.ctx, "qs.notes.new_order", {run.written.front()}));
  if (rows != 1) return std::unexpected(Error::New("could not initialize Notes for the new Order"));
  return {};
}

// Acts only if choices were staged on the draft; a save without them leaves the children as they
// are.
Status retargetChildren(orderSaveRun& run) {
  TY_ASSIGN_OR_RETURN(const std::optional<store::OrderSaveChoicesPolicy> staged,
                      stagedOrderSaveChoices(run.draft));
  if (!staged) return {};
  return retargetOrderChildren(run.ctx, run.unit, run.draft, run.written);
}

Status writeServiceBases(orderSaveRun& run) {
  return WriteOrderServiceBases(run.ctx, run.unit, run.draft, run.written);
}

Status writeBooking(orderSaveRun& run) {
  return writeOrderBooking(run.ctx, run.unit, run.draft, run.written);
}

Status moveWrittenStock(orderSaveRun& run) {
  return holdWrittenStock(run.inventory, run.ctx, run.unit, run.written);
}

// The accounts, the offer to print the order document, then the posting
// staged before the write.
Status finishAccounts(orderSaveRun& run) {
  // The id must be a single integer, because the account and posting calls below take it as a
  // plain number.
  if (run.written.size() != 1 || !run.written.front().Integer()) {
    return std::unexpected(invalid());
  }
  const std::int64_t order = *run.written.front().Integer();
  TY_TRY(saveOrderAccounts(run.ctx, run.unit, run.draft, order));
  return finishInitialPosting(run.ctx, run.unit, run.draft, order);
}

}  // namespace

// Names the standard function for each step. The table only binds them; the order they run in is
// set by `before`, `after`, and the prepare and finish of the variant with choices.
orderSaveSteps OrderSaveSteps() {
  return {
      .preparePayment = preparePaymentStep,
      .previewTotals = previewTotals,
      .checkCalculation = checkCalculation,
      .checkTaxScope = checkTaxScope,
      .checkReviewedTotal = checkReviewedTotal,
      .readSaveChoices = readSaveChoices,
      .askSaveChoices = askSaveChoices,
      .stageSaveChoices = stageSaveChoices,
      .reviewAccounts = reviewAccounts,
      .prepareInitialPosting = stageInitialPosting,
      .validateReferences = validateReferences,
      .validateOpeningReceipt = validateOpeningReceipt,
      .recheckBooking = recheckBooking,
      .prepareIdentity = prepareIdentity,
      .copyNoteOwner = copyNoteOwner,
      .prepareTechnicians = prepareTechnicians,
      .prepareServicePositions = prepareServicePositions,
      .reserveStock = reserveOrderStock,
      .prepareServiceLines = prepareServiceLines,
      .prepareBooking = prepareBooking,
      .replaceInvoice = replaceStoredInvoice,
      .releaseStock = releaseStock,
      .recordPayment = recordPaymentStep,
      .initializeNotes = initializeNotes,
      .linkReplacement = linkReplacement,
      .retargetChildren = retargetChildren,
      .writeServiceBases = writeServiceBases,
      .writeBooking = writeBooking,
      .moveWrittenStock = moveWrittenStock,
      .finishAccounts = finishAccounts,
  };
}

// A null table falls back to the standard steps, so steps_ can be dereferenced without a check. A
// caller may pass its own table to swap single steps.
orderSaveHooks::orderSaveHooks(bool inventory, std::shared_ptr<const orderSaveSteps> steps)
    : inventory(inventory),
      steps_(steps ? std::move(steps) : std::make_shared<const orderSaveSteps>(OrderSaveSteps())) {}

// Runs the steps shared by all order saves, stopping at the first failure. Their order carries
// data: the identity is prepared before the service lines copy the order number.
Status orderSaveHooks::before(orderSaveRun& run) const {
  const orderSaveSteps& s = *steps_;
  for (const orderSaveStep* step :
       {&s.validateReferences, &s.validateOpeningReceipt, &s.recheckBooking, &s.prepareIdentity,
        &s.copyNoteOwner, &s.prepareTechnicians, &s.prepareServicePositions, &s.reserveStock,
        &s.prepareServiceLines, &s.prepareBooking}) {
    TY_TRY((*step)(run));
  }
  // A new order has no stored version, so there is neither stock to release nor an invoice to
  // replace.
  if (!run.draft.Base) return {};
  // A stored invoice changes only as a reviewed replacement.
  if (storedPosted(run.draft)) return s.replaceInvoice(run);
  return s.releaseStock(run);
}

// Three cases come first. A new order starts its notes; a replaced invoice is written as a new
// order, so it starts notes too and is then linked; an ordinary edit only retargets its children.
// The last three steps are common to all.
Status orderSaveHooks::after(orderSaveRun& run) const {
  const orderSaveSteps& s = *steps_;
  if (!run.draft.Base) {
    TY_TRY(s.initializeNotes(run));
  } else if (storedPosted(run.draft)) {
    TY_TRY(s.initializeNotes(run));
    TY_TRY(s.linkReplacement(run));
  } else {
    TY_TRY(s.retargetChildren(run));
  }
  TY_TRY(s.writeServiceBases(run));
  TY_TRY(s.writeBooking(run));
  return s.moveWrittenStock(run);
}

// Without choices, preparation is the shared list alone; orderSaveWithChoices puts its own steps
// in front of it.
Status orderSaveHooks::prepare(orderSaveRun& run) const { return before(run); }

Status orderSaveHooks::finish(orderSaveRun& run) const { return after(run); }

Result<std::optional<tessaly::app::Replacement>> orderSaveHooks::BeforeWrite(
    const tessaly::Context& ctx, tessaly::work::Unit& unit, Draft& draft) const {
  // Each hook builds its own run, so totals, choices and answers gathered here are gone by
  // AfterWrite. What a later step needs must travel in the draft or be stored.
  orderSaveRun run{.ctx = ctx, .unit = unit, .draft = draft, .inventory = inventory};
  TY_TRY(prepare(run));
  return std::move(run.replacement);
}

Status orderSaveHooks::AfterWrite(const tessaly::Context& ctx, tessaly::work::Unit& unit,
                                  Draft& draft, const tessaly::record::ID& id) const {
  // This run starts with the written id filled in; the steps behind it check or use that id.
  orderSaveRun run{.ctx = ctx, .unit = unit, .draft = draft, .inventory = inventory, .written = id};
  return finish(run);
}

// A delete gives back the stock the order holds, and OnRestore is its mirror image, freezing it
// again. Both repeat the guard inside the unit before anything moves.
Status orderSaveHooks::OnDelete(const tessaly::Context& ctx, tessaly::work::Unit& unit,
                                const tessaly::record::Record& record) const {
  return markOrder(inventory, ctx, unit, record, "delete", "release");
}

Status orderSaveHooks::OnRestore(const tessaly::Context& ctx, tessaly::work::Unit& unit,
                                 const tessaly::record::Record& record) const {
  return markOrder(inventory, ctx, unit, record, "restore", "freeze");
}

Status orderSaveWithChoices::prepare(orderSaveRun& run) const {
  const orderSaveSteps& s = *steps_;
  // A draft that opens a payment takes a path of its own: none of the order checks, questions or
  // stock steps run. finish tests the same key, so both halves of a save agree.
  if (hasWorking(run.draft, kPaymentOpeningMemory)) return s.preparePayment(run);
  // The order matters: totals are computed before they are compared or posted, the checks pass
  // before questions are asked, and choices are read, asked and staged in turn. Posting is planned
  // ahead of `before`, whose booking check looks at the staged type.
  for (const orderSaveStep* step :
       {&s.previewTotals, &s.checkCalculation, &s.checkTaxScope, &s.checkReviewedTotal,
        &s.readSaveChoices, &s.askSaveChoices, &s.stageSaveChoices, &s.reviewAccounts,
        &s.prepareInitialPosting}) {
    TY_TRY((*step)(run));
  }
  return before(run);
}

Status orderSaveWithChoices::finish(orderSaveRun& run) const {
  const orderSaveSteps& s = *steps_;
  if (hasWorking(run.draft, kPaymentOpeningMemory)) return s.recordPayment(run);
  TY_TRY(after(run));
  // Comes last, since it completes the posting for an order whose lines, booking and stock are
  // already written.
  return s.finishAccounts(run);
}

// Sorts the request by action: delete and restore go to the mark guards, an add depends on the
// form, and an edit depends on the record's state and the user's rights. Other actions are
// cancelled.
Result<Verdict> orderEntryGuard::Guard(const tessaly::Context& ctx,
                                       const tessaly::app::Session& session,
                                       tessaly::store::Reader& reader, tessaly::auth::Action action,
                                       const tessaly::record::Record* record) const {
  // Without a record there is nothing to judge, so such a delete or restore falls through to the
  // preview refusal below.
  if ((action == tessaly::auth::ActionDelete || action == tessaly::auth::ActionRestore) &&
      record != nullptr) {
    if (record->Entity == "CONTRACT") return contractMarkGuard(ctx, reader, *record, session);
    return orderMarkVerdict(ctx, reader, *record, action);
  }
  if (action == tessaly::auth::ActionAdd && record == nullptr) {
    // Form numbers above 1 cannot add a job; 1 and lower may.
    if (orderFormNumber(session.Form) > 1) {
      return cancel("Choose Orders & Estimates in the Forms menu to add a job.");
    }
    return proceed();
  }
  if (action != tessaly::auth::ActionEdit || record == nullptr || record->DeletedAt) {
    return cancel(kPreviewOnly);
  }
  // Contracts skip the voided, posted and finance checks that follow.
  if (record->Entity == "CONTRACT") return proceed();
  if (isTrue(record->Values, "VOIDED"))
    return cancel("Reinstate the voided invoice before editing.");
  // The finance rights are read for posted invoices only; an open order needs none of them here.
  if (!isTrue(record->Values, "POSTED")) return proceed();
  TY_ASSIGN_OR_RETURN(const store::OrderFinanceContext finance,
                      ReadOrderFinanceContext(ctx, reader, session, false));
  const std::string balance = canonicalText(record->Values, "BALANCE");
  // An empty balance counts as "0". With 500 cents still owed the user needs AllowInvoice; at 0 or
  // -500 the ModifyInvoice right decides.
  TY_ASSIGN_OR_RETURN(const std::int64_t cents, orders::Money(balance.empty() ? "0" : balance));
  if (cents > 0) {
    return finance.AllowInvoice ? proceed() : cancel("You are not authorized to apply payments.");
  }
  return finance.ModifyInvoice ? proceed() : cancel("You are not authorized to modify invoices.");
}

// Lets the detail be viewed but not changed by itself; any other action is answered with the
// object's message.
Result<Verdict> ownedDetail::Guard(const tessaly::Context&, const tessaly::app::Session&,
                                   tessaly::store::Reader&, tessaly::auth::Action action,
                                   const tessaly::record::Record*) const {
  if (action == tessaly::auth::ActionView) return proceed();
  return cancel(message);
}

// Refuses the write as well, with the same message, so a save that gets past the guard still fails
// before anything is stored.
Result<std::optional<tessaly::app::Replacement>> ownedDetail::BeforeWrite(const tessaly::Context&,
                                                                          tessaly::work::Unit&,
                                                                          Draft&) const {
  return std::unexpected(tessaly::MakeError(tessaly::engine::Invalid{
      .Problems = {{.Line = -1, .Field = "_record", .Message = message}}}));
}

// Has nothing to do, because BeforeWrite refuses every write.
Status ownedDetail::AfterWrite(const tessaly::Context&, tessaly::work::Unit&, Draft&,
                               const tessaly::record::ID&) const {
  return {};
}

}  // namespace quillstone::tessalyqs
