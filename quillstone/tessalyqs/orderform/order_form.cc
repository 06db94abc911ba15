/*
 * Routes work on each field of an order or contract entry form to the part that owns it: the
 * service-line window, the technician window, the receipt fields or, failing those, the header.
 * Prepare, When and Valid ask the owners whether a field name is theirs, and the header comes last
 * as the fallback. The objects here are const, so what must outlast a call is kept in the draft:
 * Values holds what the form shows, and Working holds memory such as the active field and the
 * calculation state. Shortcuts depends on the active field that Prepare recorded. Steps that
 * change lines or amounts release the affected part of the calculation first and then run
 * PreviewOrder, so totals follow the change.
 */
#include "quillstone/tessalyqs/orderform/order_form.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "quillstone/schema/catalog.h"
#include "quillstone/store/errors.h"
#include "quillstone/tessalyqs/orderform/frequency_column.h"
#include "quillstone/tessalyqs/orderform/line_shortcuts.h"
#include "quillstone/tessalyqs/orderform/multi_tech.h"
#include "quillstone/tessalyqs/orderform/order_layout.h"
#include "quillstone/tessalyqs/orderform/order_lines.h"
#include "quillstone/tessalyqs/orderform/receipt_difference.h"
#include "quillstone/tessalyqs/orderform/service_item_options.h"
#include "quillstone/tessalyqs/orderform/service_window.h"
#include "quillstone/tessalyqs/orderform/services_display.h"
#include "quillstone/tessalyqs/orderform/technician_review.h"
#include "quillstone/tessalyqs/orderform/technician_window.h"
#include "quillstone/tessalyqs/orders/calculation_state.h"
#include "quillstone/tessalyqs/orders/service_basis.h"
#include "quillstone/tessalyqs/orders/technician_memory.h"
#include "quillstone/tessalyqs/orders/technician_reads.h"
#include "quillstone/tessalyqs/posting/contract_retirement.h"
#include "quillstone/tessalyqs/posting/invoice_preparation.h"
#include "quillstone/tessalyqs/posting/preview.h"
#include "quillstone/tessalyqs/reference/header_checks.h"
#include "quillstone/tessalyqs/reference/stored_record.h"
#include "tessaly/base/unicode.h"
#include "tessaly/decimal/decimal.h"
#include "tessaly/entry/scroll/scroll.h"

namespace quillstone::tessalyqs {
namespace {

namespace dict = tessaly::dict;
namespace entry = tessaly::entry;
namespace record = tessaly::record;
namespace scroll = tessaly::entry::scroll;
namespace value = tessaly::value;
using tessaly::Error;
using tessaly::Result;
using tessaly::Status;

constexpr std::string_view kNewRecordStatus = "Adding New Record...";
constexpr std::string_view kClosingDraftStatus = "Closing draft — not saved.";
constexpr std::string_view kDetailPrefix = "QS_DETAIL_";
constexpr std::string_view kFirstDescriptionEmpty = "The first service description is empty.";

// The header fields whose backward departure restores what they showed
// and needs no new totals.
constexpr std::string_view kRestoredBackward[] = {
    "CITY",      "AGENT",      "PHONE",      "STATE",      "F_NAME",    "L_NAME",
    "SOURCE",    "STREET",     "BILL_ST",    "BILL_TO",    "COMPANY",   "AGENT_PRC",
    "BILL_CITY", "BILL_LNAME", "SOURCE_PRC", "BILL_PHONE", "BILL_STATE"};

std::string valueText(const record::Draft& draft, std::string_view field) {
  return canonicalText(draft.Values, field);
}

// Values named in the patch replace those in the draft; fields the patch leaves out keep theirs.
// Values is present afterwards even for an empty patch, and Prepare relies on that when it
// dereferences draft.Values without a test.
void copyPatch(record::Draft& draft, const record::ValueMap& patch) {
  if (!draft.Values) draft.Values.emplace();
  for (const auto& [name, v] : patch) (*draft.Values)[name] = v;
}

// A string that NewText refuses becomes an empty text rather than an error, so setting a status
// line or a memory entry needs no failure path.
value::Value text(std::string_view s) {
  Result<value::Value> made = value::NewText(s);
  return made ? std::move(*made) : *value::NewText("");
}

// A number other than zero; a text that is not a number counts as zero.
bool nonZero(std::string_view text) {
  // Parse yields a whole number of units, so the comparison with zero is exact and needs no
  // floating-point tolerance.
  Result<std::int64_t> units = tessaly::decimal::Parse(tessaly::unicode::TrimSpace(text), 8);
  return units && *units != 0;
}

// Declares the integer that carries a window's scroll position. Fields adds one for the service
// window and, when there is a technician window, one for that too.
dict::Field windowOffset(std::string name) {
  return {.entry_only = true, .name = std::move(name), .type = value::Integer, .blank = "empty"};
}

// The status line of a new draft, and of a stored job the closing form is
// about to post.
void setJobStatus(const tessaly::app::Session& session, record::Draft& draft) {
  if (!draft.Values) draft.Values.emplace();
  // A draft without a Base has no stored record behind it. Returning here also guards the
  // draft.Base dereference below.
  if (!draft.Base) {
    (*draft.Values)[std::string(kJobStatusField)] = text(kNewRecordStatus);
    return;
  }
  // The closing status needs a change of POSTED: stored as anything but "true" and now "true" in
  // the draft. A job already stored as posted fails the third test and keeps the status it has.
  if (draft.Entity == "ORDERS" && session.Form == "order_closing" &&
      canonicalText(draft.Base->Values, "POSTED") != "true" &&
      valueText(draft, "POSTED") == "true") {
    (*draft.Values)[std::string(kJobStatusField)] = text(kClosingDraftStatus);
  }
}

}  // namespace

// The clock is held as a raw pointer, so it must outlive this object, and it must not be null
// because Prepare and serviceLineAction dereference it. The technician window may be null, which
// gives a form without technician fields; code that uses it tests for that first.
OrderServiceFields::OrderServiceFields(std::shared_ptr<const OrderHeaderFields> header,
                                       std::shared_ptr<const ServiceDetailWindow> window,
                                       OrderReceiptFields receipt, const tessaly::Clock* clock,
                                       std::shared_ptr<const OrderTechnicianWindow> technicians)
    : header_(std::move(header)),
      lines_{.Window = std::move(window), .Clock = clock},
      receipt_(std::move(receipt)),
      technicians_(std::move(technicians)) {}

// Defaults come from the header alone. The service lines get their first entry later, through
// ensureServiceLine in Prepare.
Status OrderServiceFields::Defaults(const tessaly::Context& ctx,
                                    const tessaly::app::Session& session,
                                    tessaly::store::Reader& reader, record::Draft& draft) const {
  return header_->Defaults(ctx, session, reader, draft);
}

Result<record::ValueMap> OrderServiceFields::Display(const tessaly::Context& ctx,
                                                     const tessaly::app::Session& session,
                                                     tessaly::store::Reader& reader,
                                                     const record::Record& record) const {
  return orderServicesDisplay(ctx, session, reader, record, *this);
}

Result<dict::Picture> OrderServiceFields::Picture(const tessaly::Context& ctx,
                                                  const tessaly::app::Session& session,
                                                  tessaly::store::Reader* reader,
                                                  std::string_view field) const {
  return header_->Picture(ctx, session, reader, field);
}

// Brings the draft up to date for the field about to be entered, then hands over to the field's
// owner. The shared steps run first for every field, because the owners work from the summary,
// line bases and calculation state they leave in the draft. The result is a patch of values to
// show.
Result<entry::Result> OrderServiceFields::Prepare(const tessaly::Context& ctx,
                                                  const tessaly::app::Session& session,
                                                  tessaly::store::Reader* reader,
                                                  record::Draft& draft,
                                                  const entry::Eval& eval) const {
  // The header accepts a missing reader, which is why this is a pointer, but the shared steps
  // below take a reference and cannot do without one.
  if (reader == nullptr) return std::unexpected(Error::New("order entry needs a store reader"));
  if (draft.Entity == "ORDERS") TY_TRY(receipt_.Initialize(ctx, *reader, draft, session));
  if (draft.Entity == "CONTRACT") {
    TY_TRY(prepareContractRetirementProof(ctx, *reader, draft, lines_.Clock->Now()));
  }
  copyPatch(draft, orderDetailSummary(draft.Values.value_or(record::ValueMap{})));
  setJobStatus(session, draft);
  if (technicianLines(draft) != nullptr) TY_TRY(PrepareOrderTechnicianRules(ctx, *reader, draft));
  // Remembers which field is being entered. Shortcuts reads this entry back to decide whether the
  // cursor is in the service window.
  if (!draft.Working) draft.Working.emplace();
  (*draft.Working)[std::string(kActiveServiceMemory)] = text(eval.Field);
  TY_TRY(captureOrderCalculation(ctx, *reader, &draft, "edit"));
  // Runs before the bases and the totals are worked out, so a line added here is counted in both.
  TY_TRY(ensureServiceLine(ctx, session, *reader, lines_, draft));
  TY_TRY(PrepareOrderServiceBases(ctx, *reader, draft));
  // The totals feed the SOURCE step alone, but the preview runs for every field, and a failure
  // ends Prepare with an error. validService and validHeader instead turn the same failure into a
  // message for the user.
  TY_ASSIGN_OR_RETURN(const orders::Totals totals,
                      PreviewOrder(ctx, *reader, session.Principal, draft, false));
  // Reaching SOURCE on an order is the point where the invoice is prepared from the totals. A
  // result that is not accepted goes straight back with its patch uncopied; an accepted one is
  // merged, and the field's normal preparation goes on.
  if (draft.Entity == "ORDERS" && eval.Field == "SOURCE") {
    const OrderInvoiceMode mode{
        .Form = orderFormNumber(session.Form),
        .Replacing = !canonicalText(draft.Working, kInvoiceReplacementReviewedMemory).empty()};
    TY_ASSIGN_OR_RETURN(entry::Result invoice, prepareOrderInvoice(ctx, session, *reader, draft,
                                                                   eval, totals.Total, mode));
    if (!invoice.Accept) return invoice;
    copyPatch(draft, invoice.Patch);
  }
  // The absence of I_NAME1 means the service rows have not been put on the form yet, so they are
  // projected from the first line. The test is for presence, not content: a blank I_NAME1 counts
  // as shown, and typed rows are not overwritten from the stored lines on later entries.
  if (!draft.Values->contains("I_NAME1")) {
    TY_ASSIGN_OR_RETURN(scroll::Projection projection,
                        scroll::Array2Gets(serviceLines(draft), Window().Columns(), 0));
    copyPatch(draft, projection.Values);
  }
  std::int64_t row = 0;
  if (Window().ColumnOf(eval.Field, &row) != nullptr) return prepareService(session, draft, eval);
  // An empty Column from technicianGET means the field does not belong to the technician window,
  // so the search for an owner goes on.
  if (technicians_ && !technicians_->technicianGET(eval.Field).Column.empty()) {
    return prepareTechnicianGET(ctx, *reader, draft, eval, *technicians_);
  }
  // Serves receipt and header fields. Technician fields have already returned, and service fields
  // get their line numbers in prepareService, after the scroll offset is settled.
  projectLineNumbers(Window(), draft, eval.Field);
  if (const std::optional<std::string> receipt = receiptGET(eval.Field)) {
    // Without a technician window there are no rows to show again, so OVER_SHORT then takes the
    // plain receipt path like the other receipt fields.
    if (*receipt == "OVER_SHORT" && technicians_) {
      // The over/short may be debited to a technician: the rows it writes
      // are shown again from the window's first visible row.
      return prepareReceiptDifference(
          receipt_, draft, eval, [this](const record::Draft& d) -> Result<record::ValueMap> {
            TY_ASSIGN_OR_RETURN(entry::Result shown,
                                technicians_->Prepare(d, technicians_->visibleRows(d).Start));
            return std::move(shown.Patch);
          },
          [&ctx, reader](std::string_view name) -> Result<bool> {
            // A name that matches nobody gives false, while a failed lookup is passed on as an
            // error, so the two cases stay distinct for prepareReceiptDifference. The callback
            // holds references to this call's context and reader and must not outlive it.
            CanonicalTechnicianBackend people(*reader);
            TY_ASSIGN_OR_RETURN(const editor::PersonFound person,
                                people.OpeningOrderPerson(ctx, name));
            return person.Found;
          });
    }
    return receipt_.Prepare(draft, session, eval);
  }
  return header_->Prepare(ctx, session, reader, draft, eval);
}

// Shows the service rows again from the draft's lines at the current scroll offset. The rows come
// back as the result's patch rather than being written into the draft here.
Result<entry::Result> OrderServiceFields::prepareService(const tessaly::app::Session&,
                                                         record::Draft& draft,
                                                         const entry::Eval& eval) const {
  TY_ASSIGN_OR_RETURN(const std::int64_t offset, serviceOffset(draft));
  TY_ASSIGN_OR_RETURN(scroll::Projection projection,
                      scroll::Array2Gets(serviceLines(draft), Window().Columns(), offset));
  // Saves the offset the projection reports, so that the draft agrees with the rows shown. It
  // comes before projectLineNumbers, which reads the same draft.
  setServiceOffset(draft, projection.Offset);
  projectLineNumbers(Window(), draft, eval.Field);
  return entry::Result{.Accept = true, .Patch = std::move(projection.Values)};
}

// Tells whether the cursor may enter a field. The fixed refusals for detail, line number and
// used-lines fields need no owner; the rest is decided by the receipt, service, technician or
// header rules, in that order.
Result<bool> OrderServiceFields::When(const tessaly::Context& ctx,
                                      const tessaly::app::Session& session, record::Draft& draft,
                                      const entry::Eval& eval) const {
  const std::string& field = eval.Field;
  if (field.size() >= 10 && field.starts_with(kDetailPrefix)) return false;
  if (std::optional<std::string> receipt = receiptGET(field)) {
    if (*receipt == "RECE_TYPE") return false;
    return orderFinancialWhen(draft, *receipt);
  }
  if (field == kLineNumberField || field == kUsedLinesField) return false;
  std::int64_t row = 0;
  if (Window().ColumnOf(field, &row) != nullptr) {
    TY_ASSIGN_OR_RETURN(const std::int64_t offset, serviceOffset(draft));
    return offset + row < liveServiceCount(draft);
  }
  if (technicians_) {
    const technicianGETPlace place = technicians_->technicianGET(field);
    if (!place.Column.empty()) return technicianWhen(*technicians_, draft, place);
  }
  return header_->When(ctx, session, draft, eval);
}

// Sends a finished entry to the check of the part that owns the field. Service and technician
// checks read the store and fail without a reader; receipt checks do not use one, and validHeader
// asks for one only once it has to compute totals.
Result<entry::Result> OrderServiceFields::Valid(const tessaly::Context& ctx,
                                                const tessaly::app::Session& session,
                                                tessaly::store::Reader* reader,
                                                record::Draft& draft,
                                                const entry::Eval& eval) const {
  if (technicians_) {
    const technicianGETPlace place = technicians_->technicianGET(eval.Field);
    if (!place.Column.empty()) {
      if (reader == nullptr) return std::unexpected(Error::New("order entry needs a store reader"));
      return validTechnician(ctx, session, *reader, draft, eval, place);
    }
  }
  if (receiptGET(eval.Field)) return receipt_.Valid(draft, session, eval);
  std::int64_t row = 0;
  if (Window().ColumnOf(eval.Field, &row) != nullptr) {
    if (reader == nullptr) return std::unexpected(Error::New("order entry needs a store reader"));
    return validService(ctx, session, *reader, draft, eval);
  }
  return validHeader(ctx, session, reader, draft, eval);
}

// Checks the description of a service line in three stages: finish any details step, ask about an
// empty description on the first line, then run the window's own check. A stage that produces a
// result ends the method.
Result<entry::Result> OrderServiceFields::validDescription(const tessaly::Context& ctx,
                                                           const tessaly::app::Session& session,
                                                           tessaly::store::Reader& reader,
                                                           record::Draft& draft,
                                                           std::int64_t offset,
                                                           const entry::Eval& arrived) const {
  // When the step reports Handled, its result is final and none of the description checks below
  // run.
  TY_ASSIGN_OR_RETURN(serviceStep finished,
                      finishServiceDetails(ctx, session, reader, Window(), draft, arrived));
  if (finished.Handled) return std::move(finished.Result);
  // A copy, because the missing-information check hands back its own Eval, and the later checks
  // must work with that one instead of the one that arrived.
  entry::Eval eval = arrived;
  const bool backward = eval.Direction == entry::Direction::Reverse;
  std::int64_t row = 0;
  Window().ColumnOf(eval.Field, &row);
  // The first line is offset 0 plus row 0; row 0 of a scrolled window does not count. The
  // live-line test also guards the find_if below, whose result is dereferenced without a
  // comparison with the end.
  const bool first = offset + row == 0 && liveServiceCount(draft) > 0;
  if (!backward && !selectionUnderWay(eval) && first) {
    // The question is asked about this GET alone; its answer is kept in
    // the first line's own memory.
    std::span<record::Line> lines = serviceLines(draft);
    auto line = std::ranges::find_if(lines, liveLine);
    record::Draft scratch;
    // The scratch draft carries just the entity, this field's value and the first line's memory,
    // so the check neither sees nor changes the rest of the order.
    scratch.Entity = draft.Entity;
    scratch.Values = record::ValueMap{};
    if (draft.Values && draft.Values->contains(eval.Field)) {
      (*scratch.Values)[eval.Field] = draft.Values->at(eval.Field);
    }
    scratch.Working = line->Working.value_or(record::ValueMap{});
    TY_ASSIGN_OR_RETURN(headerCheck check,
                        orderMissingInformation(scratch, eval, kFirstDescriptionEmpty));
    // Stored before the result is looked at, so that a question still waiting for its answer is
    // remembered on the line as well.
    line->Working = std::move(scratch.Working);
    if (check.Result) return std::move(*check.Result);
    eval = std::move(check.Eval);
  }
  const std::string description = valueText(draft, eval.Field);
  if (!tessaly::unicode::TrimSpace(description).empty() || backward || selectionUnderWay(eval)) {
    return Window().ValidDescription(ctx, reader, draft, offset, session, eval);
  }
  // Reached by a blank description left in the forward direction with no selection under way. The
  // check passed in accepts it without a patch, so nothing is looked up for an empty text.
  return Window().validate(
      draft, offset,
      [](record::Draft&, std::int64_t, const entry::Eval&) -> Result<entry::Result> {
        return entry::Result{.Accept = true};
      },
      eval);
}

// Checks one service field, then carries the consequences through: merge the patch, release the
// affected calculation, preview the totals and move the cursor. The order matters, since the
// preview has to see both the merged values and the released state.
Result<entry::Result> OrderServiceFields::validService(const tessaly::Context& ctx,
                                                       const tessaly::app::Session& session,
                                                       tessaly::store::Reader& reader,
                                                       record::Draft& draft,
                                                       const entry::Eval& eval) const {
  std::int64_t row = 0;
  // The column is not tested for null because Valid calls this only after ColumnOf has found the
  // field.
  const scroll::Column* column = Window().ColumnOf(eval.Field, &row);
  TY_ASSIGN_OR_RETURN(const std::int64_t offset, serviceOffset(draft));
  const std::string& source = column->Source;
  if (source == "FREQUENCY" && draft.Values) {
    // A frequency the workspace's column cannot hold is refused here, not
    // when the contract is written.
    if (auto typed = draft.Values->find(eval.Field); typed != draft.Values->end()) {
      // An empty string means the column can hold the value. An error means the check itself
      // failed and is not shown as a refused entry.
      TY_ASSIGN_OR_RETURN(std::string refused, frequencyRefusal(ctx, reader, typed->second));
      if (!refused.empty()) return entry::Result{.Message = std::move(refused)};
    }
  }
  Result<entry::Result> checked = source == "I_NAME"
                                      ? validDescription(ctx, session, reader, draft, offset, eval)
                                      : Window().Valid(draft, offset, eval);
  // A refused or failed check leaves here before its patch is merged and before the calculation is
  // released.
  if (!checked || !checked->Accept) return checked;
  entry::Result result = std::move(*checked);
  copyPatch(draft, result.Patch);

  const std::string entered = eval.EntryValue.IsNull() ? "" : eval.EntryValue.String();
  // Compares the value after the patch was merged with the one the field held on arrival, a null
  // counting as blank. Typing the same value again is no change, so the calculation is left as it
  // was.
  const bool changed = leavingThisGET(eval) && valueText(draft, eval.Field) != entered;
  bool money = false;
  bool time = false;
  if (source == "I_NAME") {
    // For a description, the sign is where the check sends the cursor, not whether the text
    // changed: a Focus such as "QUANTITY3" sets both flags, an empty Focus sets neither.
    money = time = result.Focus.size() >= 8 && result.Focus.starts_with("QUANTITY");
  } else if (changed) {
    // Tax and price affect money alone, the time column affects time alone, and quantity affects
    // both.
    if (source == "I_TAX" || source == "PRICE") {
      money = true;
    } else if (source == "QUANTITY") {
      money = time = true;
    } else if (source == "I_TIME") {
      time = true;
    } else if (source == "ROOM_LEN" || source == "ROOM_WID") {
      // A room size counts once length and width on the same row are both nonzero. Length 12 with
      // a blank width releases nothing; entering width 10 then sets both flags.
      bool both = true;
      for (const scroll::Column& room : Window().Columns()) {
        if (room.Source != "ROOM_LEN" && room.Source != "ROOM_WID") continue;
        both = both && nonZero(valueText(draft, room.GETs[static_cast<std::size_t>(row)]));
      }
      money = time = both;
    }
  }
  if (money || time) TY_TRY(releaseOrderCalculation(draft, money, time));
  Result<orders::Totals> totals = PreviewOrder(ctx, reader, session.Principal, draft, money);
  // The user gets the preview's failure as a message on the field, and the call itself succeeds.
  if (!totals) return entry::Result{.Message = totals.error().message()};

  // Moving back is tried before moving ahead, and the first step that reports Handled decides the
  // outcome. If neither does, the result of the field check stands.
  TY_ASSIGN_OR_RETURN(serviceStep back, retreatService(Window(), draft, eval));
  if (back.Handled) return std::move(back.Result);
  TY_ASSIGN_OR_RETURN(serviceStep ahead, advanceService(ctx, session, reader, lines_, draft, eval));
  if (ahead.Handled) return std::move(ahead.Result);
  return result;
}

// Reviews an entry in a technician row against the current totals and, if the review leaves the
// cursor free, lets the window choose the next field. Valid calls this only when there is a
// technician window.
Result<entry::Result> OrderServiceFields::validTechnician(const tessaly::Context& ctx,
                                                          const tessaly::app::Session& session,
                                                          tessaly::store::Reader& reader,
                                                          record::Draft& draft,
                                                          const entry::Eval& eval,
                                                          const technicianGETPlace& place) const {
  const technicianVisibleRows shown = technicians_->visibleRows(draft);
  // Slot is the row on the form, counted from zero, and indexes shown.Lines below, so it is
  // bounded first. With two rows shown, slots 0 and 1 pass and slot 2 is an error.
  if (place.Slot < 0 || place.Slot >= static_cast<std::int64_t>(shown.Lines.size())) {
    return std::unexpected(Error::New("technician GET has no row"));
  }
  TY_ASSIGN_OR_RETURN(const orders::Totals totals,
                      PreviewOrder(ctx, reader, session.Principal, draft, false));
  TY_ASSIGN_OR_RETURN(entry::Result reviewed,
                      ReviewOrderTechnician(ctx, session, reader, draft, eval,
                                            static_cast<std::int64_t>(shown.Lines[place.Slot]),
                                            place.Slot + 1, place.Column, totals));
  const bool leaving = eval.CallingField.empty() || eval.CallingField == eval.Field;
  // The window moves the cursor only if the review accepted the entry and named no Focus of its
  // own; a Focus from the review wins. Contracts, and calls that come from another field, get the
  // review's result unchanged.
  if (reviewed.Accept && reviewed.Focus.empty() && draft.Entity == "ORDERS" && leaving) {
    return technicians_->moveAfterEntry(draft, eval, place.Column, place.Slot, std::move(reviewed));
  }
  return reviewed;
}

Result<entry::Result> OrderServiceFields::validHeader(const tessaly::Context& ctx,
                                                      const tessaly::app::Session& session,
                                                      tessaly::store::Reader* reader,
                                                      record::Draft& draft,
                                                      const entry::Eval& eval) const {
  // The header's own verdict comes first, and a refusal returns before anything is merged or
  // totalled.
  TY_ASSIGN_OR_RETURN(entry::Result result, header_->Valid(ctx, session, reader, draft, eval));
  if (!result.Accept) return result;
  if (eval.Direction == entry::Direction::Reverse &&
      std::ranges::find(kRestoredBackward, eval.Field) != std::end(kRestoredBackward)) {
    return result;
  }
  // Merged before the preview so that the totals reflect the new header values. A reader is
  // required only from here on, so refusals and the restored backward departures above work
  // without one.
  copyPatch(draft, result.Patch);
  if (reader == nullptr) return std::unexpected(Error::New("order entry needs a store reader"));
  Result<orders::Totals> totals = PreviewOrder(ctx, *reader, session.Principal, draft, false);
  if (!totals) return entry::Result{.Message = totals.error().message()};
  return result;
}

// Lists the actions open at the cursor's present position. The names given here are the ones
// RunShortcut and serviceLineAction compare against, so a renamed action must change in both
// places.
Result<std::vector<tessaly::app::Shortcut>> OrderServiceFields::Shortcuts(
    const tessaly::Context&, const tessaly::app::Session&, record::Draft& draft,
    std::string_view) const {
  std::vector<tessaly::app::Shortcut> out;
  const auto action = [](std::string key, std::string name, std::string label) {
    return tessaly::app::Shortcut{.Key = std::move(key),
                                  .Name = std::move(name),
                                  .Label = std::move(label),
                                  .Kind = tessaly::app::ShortcutKind::DraftAction,
                                  .ValidateActive = true};
  };
  // Multiple technicians is offered on orders alone, and only while neither payment-opening nor
  // reviewed-replacement memory is set in the draft.
  if (technicians_ && draft.Entity == "ORDERS" &&
      canonicalText(draft.Working, kPaymentOpeningMemory).empty() &&
      canonicalText(draft.Working, kInvoiceReplacementReviewedMemory).empty()) {
    out.push_back(action("Alt+T", std::string(kMultiTechDialog), "Multiple technicians"));
  }
  // The field that Prepare last recorded. If it lies outside the service window, the list ends
  // with whatever was added above.
  const std::string active = canonicalText(draft.Working, kActiveServiceMemory);
  std::int64_t row = 0;
  const scroll::Column* column = Window().ColumnOf(active, &row);
  if (column == nullptr) return out;
  out.push_back(action("Ctrl+Enter", "insert_service", "Insert service line"));
  out.push_back(action("Ctrl+Backspace", "delete_service", "Delete service line"));
  // Item options belong to the price column. The empty key means the action has no keystroke of
  // its own.
  if (column->Source == "PRICE") {
    out.push_back(action("", "item_options", "Unit price & commission factor"));
  }
  if (canCancelJob(draft)) out.push_back(action("Alt+X", "cancel_job", "Cancel Job"));
  return out;
}

// Names not matched here fall through to serviceLineAction, which returns an error for anything
// but an insert or a delete.
Result<entry::Result> OrderServiceFields::RunShortcut(
    const tessaly::Context& ctx, const tessaly::app::Session& session,
    tessaly::store::Reader& reader, record::Draft& draft, const entry::Eval& eval,
    std::string_view name, const std::map<std::string, std::string>&) const {
  if (name == kMultiTechDialog) return editTechnicians(*this, ctx, session, reader, draft, eval);
  if (name == "cancel_job") return cancelJob(ctx, session, reader, draft, eval);
  if (name == "item_options") {
    TY_ASSIGN_OR_RETURN(const std::int64_t offset, serviceOffset(draft));
    return ServiceItemOptions(ctx, session, reader, Window(), draft, offset, eval);
  }
  return serviceLineAction(ctx, session, reader, draft, eval, name);
}

// Cancels a job inside the draft: voids its live lines, marks the calculation as cancelled and
// prepares a posted invoice. A job with a future work date takes two runs, the first returning a
// question and the second resuming with the answer. The second run starts from the top, so
// permission and dates are checked again.
Result<entry::Result> OrderServiceFields::cancelJob(const tessaly::Context& ctx,
                                                    const tessaly::app::Session& session,
                                                    tessaly::store::Reader& reader,
                                                    record::Draft& draft,
                                                    const entry::Eval& eval) const {
  std::int64_t row = 0;
  // Repeats the test Shortcuts made when it offered the action, since the draft may have changed
  // since. The business date must be a real date because it is compared below and may be written
  // to WORK_DATE.
  if (Window().ColumnOf(eval.Field, &row) == nullptr || !canCancelJob(draft) ||
      session.BusinessDate.IsNull() || session.BusinessDate.Kind() != value::Date) {
    return std::unexpected(Error(store::ErrInvalid));
  }
  TY_ASSIGN_OR_RETURN(const store::OrderFinanceContext finance,
                      ReadOrderFinanceContext(ctx, reader, session, false));
  if (!finance.AllowInvoice) {
    return entry::Result{.Message = "Invoice creation permission is required to cancel a Job."};
  }
  const std::string date = valueText(draft, "WORK_DATE");
  const std::string today = session.BusinessDate.String();
  // Ties an answer to the finance settings, work date and business date it was given under. If one
  // of them changes while the question is open, the texts differ and the resumed run ends in a
  // conflict.
  const std::string facts = finance.Fingerprint + "/" + date + "/" + today;
  // This is a comparison of text, so it relies on a date form that sorts in date order. A blank
  // work date sorts before today and is not ahead, so no question is asked.
  const bool ahead = date > today;
  if (eval.Resume) {
    const std::optional<tessaly::work::Answer>& answer = eval.Resume->Answer;
    if (!answer || answer->DecisionID != kCancelFutureJobDecision || answer->Facts != facts ||
        !ahead) {
      return std::unexpected(Error(store::ErrConflict));
    }
    // Dismissing the question and choosing to keep editing are the same: the cursor stays on the
    // field and the job is untouched.
    if (answer->Cancelled || answer->Button == "review") {
      return entry::Result{.Accept = true, .Focus = eval.Field};
    }
    if (answer->Button != "cancel") return std::unexpected(Error(store::ErrInvalid));
  } else if (ahead) {
    // Asked before any line or date is altered. Default and Cancel both name "review", so a
    // careless keypress keeps the job.
    return entry::Result{.Decision = tessaly::work::Decision{
                             .ID = std::string(kCancelFutureJobDecision),
                             .Title = "Cancel this future job?",
                             .Question = "The work date will change to " + today +
                                         ". The cancellation is kept only when you Save.",
                             .Severity = tessaly::work::Severity{2},
                             .Buttons = {{.ID = "cancel", .Label = "Yes — cancel job"},
                                         {.ID = "review", .Label = "No — keep editing"}},
                             .Default = "review",
                             .Cancel = "review",
                             .Facts = facts}};
  }

  TY_ASSIGN_OR_RETURN(const std::int64_t offset, serviceOffset(draft));
  // Gets2Array brings the values on the visible rows into a separate list of lines, so what was
  // just typed is kept. The draft receives that list only at setServiceLines.
  TY_ASSIGN_OR_RETURN(std::vector<record::Line> lines,
                      scroll::Gets2Array(serviceLines(draft), Window().Columns(), offset,
                                         draft.Values.value_or(record::ValueMap{})));
  if (row < 0 || offset + row >= std::ranges::count_if(lines, liveLine)) {
    return entry::Result{.Message = "Select a service line first."};
  }
  TY_ASSIGN_OR_RETURN(orders::CalculationSnapshot snapshot,
                      captureOrderCalculation(ctx, reader, &draft, "edit"));
  // The changed policy is stored before the preview below, so the totals passed to the invoice are
  // those of a cancelled job.
  snapshot.Policy.Financial = false;
  snapshot.Policy.Cancelled = true;
  TY_TRY(setOrderCalculationState(draft, snapshot));
  TY_ASSIGN_OR_RETURN(const value::Value voided, value::NewText("V"));
  for (record::Line& line : lines) {
    // Lines that are not live are skipped and stay unmarked.
    if (!liveLine(line)) continue;
    if (!line.Values) line.Values.emplace();
    (*line.Values)["LINETYPE"] = voided;
  }
  setServiceLines(draft, std::move(lines));
  // A job dated today or earlier keeps its date. Being ahead implies a nonblank WORK_DATE, so
  // draft.Values is known to be present here.
  if (ahead) (*draft.Values)["WORK_DATE"] = session.BusinessDate;
  TY_ASSIGN_OR_RETURN(const orders::Totals totals,
                      PreviewOrder(ctx, reader, session.Principal, draft, false));
  // Invoice preparation is normally run from the SOURCE field, as in Prepare. The copy presents
  // the call as coming from there while eval keeps the real field.
  entry::Eval source = eval;
  source.Field = "SOURCE";
  TY_ASSIGN_OR_RETURN(entry::Result invoice,
                      prepareOrderInvoice(ctx, session, reader, draft, source, totals.Total,
                                          {.Form = orderFormNumber(session.Form)}));
  // The cancellation stands only if the invoice step accepts and its patch sets POSTED to "true".
  // Any other outcome, even an accepted one, is reported as a conflict.
  auto posted = invoice.Patch.find("POSTED");
  if (!invoice.Accept || posted == invoice.Patch.end() || posted->second.String() != "true") {
    return std::unexpected(Error(store::ErrConflict));
  }
  invoice.Focus = "TECH1";
  return invoice;
}

// Inserts or deletes the line under the cursor, working on a separate list and projecting it into
// the draft at the end. Refusals therefore return with the draft's lines as they were.
Result<entry::Result> OrderServiceFields::serviceLineAction(const tessaly::Context& ctx,
                                                            const tessaly::app::Session& session,
                                                            tessaly::store::Reader& reader,
                                                            record::Draft& draft,
                                                            const entry::Eval& eval,
                                                            std::string_view name) const {
  std::int64_t row = 0;
  if (Window().ColumnOf(eval.Field, &row) == nullptr ||
      (name != "insert_service" && name != "delete_service")) {
    return std::unexpected(Error::New("not an active service-line action"));
  }
  TY_ASSIGN_OR_RETURN(const std::int64_t offset, serviceOffset(draft));
  TY_ASSIGN_OR_RETURN(std::vector<record::Line> lines,
                      scroll::Gets2Array(serviceLines(draft), Window().Columns(), offset,
                                         draft.Values.value_or(record::ValueMap{})));
  const std::int64_t live = std::ranges::count_if(lines, liveLine);
  // The position in the whole list: offset 3 and row 1 give index 4, which needs at least 5 live
  // lines to be valid.
  const std::int64_t index = offset + row;
  if (row < 0 || index >= live) return entry::Result{.Message = "Select a service line first."};
  // After an insert the cursor stays on this index, which is the place given to the new line. A
  // delete works out its own target below.
  std::int64_t target = index;
  if (name == "insert_service") {
    TY_ASSIGN_OR_RETURN(const std::int64_t limit, serviceCapacity(ctx, session, reader));
    // Full means as many live lines as the limit: with a limit of 10, the tenth line can be added
    // and an eleventh is refused with a message.
    if (live >= limit) {
      return entry::Result{.Message = fmt::format(
                               "Your Lines per Job setting allows up to {} service lines.", limit)};
    }
    TY_ASSIGN_OR_RETURN(record::Line blank,
                        newServiceLine(ctx, reader, session, Window(), *lines_.Clock));
    TY_ASSIGN_OR_RETURN(lines, scroll::Insert(lines, index, limit, blank));
  } else {
    TY_ASSIGN_OR_RETURN(lines, scroll::Remove(lines, index));
    // live was counted before the removal, so 1 means the list is now without a live line. A blank
    // one takes its place, which keeps a row for the cursor to stand on.
    if (live == 1) {
      TY_ASSIGN_OR_RETURN(record::Line blank,
                          newServiceLine(ctx, reader, session, Window(), *lines_.Clock));
      TY_ASSIGN_OR_RETURN(lines, scroll::Insert(lines, 0, 99, blank));
      target = 0;
    } else {
      // live - 2 is the last live index after the removal. With 4 lines, deleting index 3 gives
      // min(3, 2) = 2, the new last line; deleting index 1 stays at 1, on the line that moved up.
      target = std::min(index, live - 2);
    }
  }
  TY_ASSIGN_OR_RETURN(entry::Result moved,
                      projectServiceTarget(Window(), draft, std::move(lines), target));
  // Adding or removing a line affects both money and time, so both are released. This follows the
  // projection so that the preview totals the new set of lines.
  TY_TRY(releaseOrderCalculation(draft, true, true));
  Result<orders::Totals> totals = PreviewOrder(ctx, reader, session.Principal, draft, true);
  if (!totals) return entry::Result{.Message = totals.error().message()};
  return moved;
}

Result<nlohmann::json> OrderServiceFields::Layout(const tessaly::Context& ctx,
                                                  const tessaly::app::Session& session,
                                                  std::string_view entity,
                                                  std::string_view form) const {
  TY_ASSIGN_OR_RETURN(std::optional<nlohmann::json> layout,
                      orderFormLayout(ctx, session, entity, form));
  // A form without a layout of its own gives JSON null, which callers can tell apart from an
  // error.
  return layout ? std::move(*layout) : nlohmann::json(nullptr);
}

Result<std::vector<dict::Field>> OrderServiceFields::Fields() const {
  // The technician fields and their offset are added only with a technician window, matching the
  // columns that Form passes on. The two lists should be kept in step.
  std::vector<dict::Field> out = Window().Fields();
  for (dict::Field& field : orderServiceReadoutFields()) out.push_back(std::move(field));
  TY_ASSIGN_OR_RETURN(std::vector<dict::Field> receipt, receipt_.Fields());
  for (dict::Field& field : receipt) out.push_back(std::move(field));
  out.push_back(windowOffset(std::string(kServicesOffsetField)));
  if (technicians_) {
    for (dict::Field& field : technicians_->Fields()) out.push_back(std::move(field));
    out.push_back(windowOffset(std::string(kTechniciansOffsetField)));
  }
  return out;
}

dict::Form OrderServiceFields::Form() const {
  // An empty span stands for the missing technician window, so the form is built from the service
  // columns alone.
  return orderServicesForm(Window().Columns(), technicians_ ? technicians_->Columns()
                                                            : std::span<const scroll::Column>());
}

// Builds the complete set of form parts for a parent table and its child line table. The first
// part that cannot be built ends the function with its error, so a caller gets either a fully
// assembled object or none.
Result<std::shared_ptr<const OrderServiceFields>> jobServiceFields(
    std::int64_t visible, std::string_view parent, std::string_view child,
    std::shared_ptr<const CatalogBehavior> items) {
  TY_ASSIGN_OR_RETURN(std::shared_ptr<const OrderHeaderFields> header,
                      jobHeaderFields("AREA1", parent, child));
  TY_ASSIGN_OR_RETURN(const schema::Catalog catalog, schema::LoadRuntime());
  const schema::Table* lines = catalog.Table(child);
  // The child name must be a table in the runtime catalog, because the service window is built
  // from that table's definition.
  if (lines == nullptr) return std::unexpected(Error::New(fmt::format("missing {}", child)));
  TY_ASSIGN_OR_RETURN(std::shared_ptr<const ServiceDetailWindow> window,
                      NewServiceWindow(visible, *lines, std::move(items)));
  TY_ASSIGN_OR_RETURN(OrderReceiptFields receipt, NewOrderReceiptFields());
  TY_ASSIGN_OR_RETURN(std::shared_ptr<const OrderTechnicianWindow> technicians,
                      NewOrderTechnicianWindow(2));
  return std::make_shared<const OrderServiceFields>(std::move(header), std::move(window),
                                                    std::move(receipt), &tessaly::SystemClock(),
                                                    std::move(technicians));
}

}  // namespace quillstone::tessalyqs
