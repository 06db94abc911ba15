/*
 * Holds an order's save to its booked appointment and prepares what depends on it. The save step
 * checks the calculation, clears a released estimate, refuses unreviewed changes and finally dates
 * the service lines; the refusal check reads the booking back through the same writer, after the
 * clearing. A staged review or a cancelled job skips the refusals but neither the clearing nor the
 * dating. Results go into the draft and the caller's transaction.
 */
#include "quillstone/tessalyqs/orders/booking_save.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "quillstone/calendar/board.h"
#include "quillstone/calendar/order_config.h"
#include "quillstone/store/errors.h"
#include "quillstone/tessalyqs/orders/calculation_state.h"
#include "quillstone/tessalyqs/reference/stored_record.h"

namespace quillstone::tessalyqs {
namespace {

namespace record = tessaly::record;
namespace value = tessaly::value;
using tessaly::Error;
using tessaly::Result;
using tessaly::Status;

// TIME_TOTAL is left out: its change is judged by the length it gives, not by its text.
constexpr std::array<std::string_view, 4> kAppointmentFields = {"WORK_DATE", "WORK_TIME",
                                                                 "BEST_TIME", "SCHEDULER"};

// Empty without a stored record, so on a new draft a filled field counts as changed.
std::string storedText(const record::Draft& draft, std::string_view field) {
  return draft.Base ? canonicalText(draft.Base->Values, field) : "";
}

// Both refusals go through here, so even a changed service time is reported on SCHEDULER.
Error schedulerRefusal(std::string message) {
  return store::NewValidationError({{"SCHEDULER", std::move(message)}});
}

// The booked minutes of the order `id`: 0 without a row or with a null.
Result<std::int64_t> bookedMinutes(const tessaly::Context& ctx, tessaly::store::Reader& reader,
                                   const value::Value& id) {
  TY_ASSIGN_OR_RETURN(std::unique_ptr<tessaly::store::Rows> rows,
                      reader.Query(ctx, "qs.booking.duration", {id}));
  // The starting 0 covers a missing row and a null; only the first row is read.
  Result<std::int64_t> minutes = 0;
  if (rows->Next()) {
    const std::vector<value::Value> row = rows->Values();
    if (!row.empty() && !row.front().IsNull()) minutes = row.front().Integer();
  }
  // The iteration error is saved and the rows are closed before any of the returns below. A failed
  // Close is reported first, then a value of the wrong kind, then the iteration error.
  const Status err = rows->Err();
  TY_TRY(rows->Close());
  if (!minutes) return minutes;
  TY_TRY(err);
  return minutes;
}

}  // namespace

Result<calendar::Candidate> ReadOrderBooking(const tessaly::Context& ctx,
                                             tessaly::store::Reader& reader,
                                             const record::Record* stored,
                                             const OrderEntryProfile& profile) {
  if (stored == nullptr || stored->Entity != "ORDERS") {
    return std::unexpected(Error::New("booking requires a stored Order"));
  }
  TY_ASSIGN_OR_RETURN(const store::Record order, legacyStoredRecord(stored));
  TY_ASSIGN_OR_RETURN(const calendar::Config config, calendar::orderCalendarConfig(ctx, reader));
  TY_ASSIGN_OR_RETURN(const std::int64_t minutes,
                      bookedMinutes(ctx, reader, stored->ID->front()));
  const bool classic = profile.Text("CLASSIC_SC") == "true";
  // Zero minutes means nothing is booked, which switches the candidate to the estimate: TIME_TOTAL
  // "1:10" then counts as 70 minutes, while 90 booked minutes stay 90.
  return calendar::OrderBookingCandidate(order.Values, config, minutes, minutes == 0, classic);
}

// Looks at the stored record only, so an order being posted by this very save is not yet an
// invoice here.
bool storedInvoice(const record::Draft& draft) {
  return storedText(draft, "POSTED") == "true" || storedText(draft, "VOIDED") == "true";
}

bool bookingFieldsChanged(const record::Draft& draft) {
  for (std::string_view field : kAppointmentFields) {
    if (canonicalText(draft.Values, field) != storedText(draft, field)) return true;
  }
  return false;
}

Status prepareBookingSave(const tessaly::Context& ctx, tessaly::store::Writer& writer,
                          record::Draft& draft) {
  // Comes first, so a draft with an invalid calculation is refused before any statement has
  // written.
  TY_ASSIGN_OR_RETURN(const orders::CalculationSnapshot calculation,
                      validateOrderCalculationDraft(ctx, writer, &draft));
  const orders::CalculationPolicy& policy = calculation.Policy;
  if (draft.Base && policy.ResetDuration) {
    TY_TRY(writer.Exec(ctx, "qs.booking.resetEstimate", {draft.Base->ID->front()}));
  }
  const bool changed = bookingFieldsChanged(draft);
  // Only the presence of the key counts; the staged content is not read here.
  const bool staged = draft.Working && draft.Working->contains(std::string(kOrderBookingMemory));
  if (!staged && !policy.Cancelled) {
    // Either field makes the order timed. A new order with just a date passes, one with WORK_TIME
    // "08-10" is refused, and a stored order is refused for any appointment change.
    const bool timed =
        !canonicalText(draft.Values, "WORK_TIME").empty() || !canonicalText(draft.Values, "BEST_TIME").empty();
    // A new order without a time may take a date and a route unreviewed.
    if (changed && (draft.Base || timed)) {
      return std::unexpected(schedulerRefusal("Review the changed appointment before saving."));
    }
    const std::string time_total = canonicalText(draft.Values, "TIME_TOTAL");
    // A stored order gets here only with its appointment unchanged. Invoices and orders without a
    // time may change TIME_TOTAL freely.
    if (draft.Base && timed && !storedInvoice(draft) &&
        time_total != storedText(draft, "TIME_TOTAL")) {
      TY_ASSIGN_OR_RETURN(const calendar::Candidate stored,
                          ReadOrderBooking(ctx, writer, &*draft.Base, OrderEntryProfile{}));
      // Booked minutes stand whatever the service time says.
      if (stored.UseEstimate && calendar::BookingEstimateMinutes(time_total) != stored.Minutes) {
        return std::unexpected(
            schedulerRefusal("Service time changed. Review the calendar duration before saving."));
      }
    }
  }

  if (!draft.Values) return {};
  auto work_date = draft.Values->find("WORK_DATE");
  if (work_date == draft.Values->end()) return {};
  for (record::Line& line : serviceLines(draft)) {
    // Here `changed` covers all four appointment fields, so a new route alone also redates the
    // stored lines.
    if (!liveLine(line) || (line.Base && !changed)) continue;
    // A new line may have no values yet.
    if (!line.Values) line.Values.emplace();
    line.Values->insert_or_assign("I_DATE", work_date->second);
  }
  return {};
}

}  // namespace quillstone::tessalyqs
