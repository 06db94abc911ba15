/*
 * Previews a proposed booking for a stored order and, once that preview is confirmed, writes it.
 * moveAppointment is the entry point: it runs reviewMove under a snapshot for the first request,
 * or under a transaction followed by saveAppointment for the second. reviewMove turns the proposal
 * into a candidate and policy, adding what calendarParent yields for an order open in entry, so
 * both requests go through the same calculation and their fingerprints can be compared. Only the
 * candidate held in the resulting preview reaches saveAppointment, which relies on the version
 * check made earlier in that transaction. Conflicts travel as errors and become a "problem" answer
 * at the end.
 */
#include "quillstone/tessalyqs/calendar/moves.h"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <utility>

#include "quillstone/calendar/order_config.h"
#include "quillstone/calendar/session.h"
#include "quillstone/orders/money.h"
#include "quillstone/store/errors.h"
#include "quillstone/tessalyqs/calendar/board_actions.h"
#include "quillstone/tessalyqs/calendar/calendars.h"
#include "quillstone/tessalyqs/calendar/schedule_entry.h"
#include "quillstone/tessalyqs/orders/booking.h"
#include "quillstone/tessalyqs/orders/booking_save.h"
#include "quillstone/tessalyqs/orders/staged_booking.h"
#include "quillstone/tessalyqs/posting/invoice_children.h"
#include "quillstone/tessalyqs/reference/profiles.h"
#include "quillstone/tessalyqs/reference/stored_record.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/store/capabilities.h"

namespace quillstone::tessalyqs {
namespace {

namespace json = tessaly::json;
namespace record = tessaly::record;
namespace value = tessaly::value;
using tessaly::Context;
using tessaly::Error;
using tessaly::Result;
using tessaly::Status;

constexpr std::string_view kJobChanged =
    "This job or its availability changed. Reopen the calendar and review the booking.";

Error conflict() { return Error(store::ErrConflict); }

// "%3d:%02d" of whole hours and the minutes left.
std::string hoursAndMinutes(std::int64_t minutes) {
  // The hours are padded to three places and the minutes to two: 125 gives "  2:05". From 1000
  // hours on the text grows wider instead of being cut.
  return fmt::format("{:3d}:{:02d}", minutes / 60, minutes % 60);
}

// What the review of a move saw.
struct reviewedMove {
  calendar::BookingPreview preview{};
  store::Values before{};
};

// Takes a Reader so that the snapshot and the transaction can both call it; it writes nothing. The
// order's values are returned as `before` because saveAppointment later compares the new booking
// with them.
Result<reviewedMove> reviewMove(const Context& ctx, tessaly::store::Reader& reader,
                                const record::Draft* draft, const tessaly::app::Session& session,
                                const calendarMove& move, tessaly::Instant now) {
  TY_ASSIGN_OR_RETURN(const record::Record order,
                      reader.Get(ctx, "ORDERS", {value::NewInteger(move.ID)}));
  // A deleted order, or one at another version than the calendar showed, stops here, before any
  // booking is worked out from outdated values.
  if (order.DeletedAt || order.Version != move.Version) return std::unexpected(conflict());
  reviewedMove out{.before = legacyTexts(order.Values)};

  TY_ASSIGN_OR_RETURN(const OrderEntryProfile profile,
                      ReadOrderEntryProfile(ctx, reader, session.Principal));
  const bool classic = profile.Text("CLASSIC_SC") == "true";

  calendar::Candidate candidate = move.Candidate;
  // In classic mode a move that keeps its duration takes the minutes from the stored booking, not
  // from the request. This has to precede confirmDuration, which is given the resulting candidate.
  if (classic && move.KeepDuration) {
    TY_ASSIGN_OR_RETURN(const calendar::Candidate stored,
                        ReadOrderBooking(ctx, reader, &order, profile));
    candidate.Minutes = stored.Minutes;
    candidate.UseEstimate = stored.UseEstimate;
  }
  TY_TRY(confirmDuration(candidate, classic, store::Text(out.before, "TIME_TOTAL")));
  if (classic) {
    // The job's best time stays only where it falls within the slot the
    // job is moved to.
    TY_ASSIGN_OR_RETURN(const calendar::Config config, calendar::orderCalendarConfig(ctx, reader));
    candidate.BestTime = config.BestTimeIn(
        candidate.Mode == "slot" ? candidate.Slot : -1,
        trimRight(store::Text(out.before, "BEST_TIME")));
  }
  // The approval is dropped from this copy so that a request with one and a request without one
  // preview the same candidate. moveAppointment reads the approval from `move` itself.
  candidate.Approval.clear();

  calendar::BookingPolicy policy{.Candidate = candidate, .Now = now};
  if (!classic && move.Temporary) {
    TY_ASSIGN_OR_RETURN(std::string route, calendarName(candidate.Route));
    policy.TemporaryRoutes.push_back(std::move(route));
  }
  // An open draft cannot be combined with classic mode, and the order being edited in that draft
  // cannot itself be moved: the first is an invalid record, the second a conflict.
  if (draft != nullptr) {
    if (classic) return std::unexpected(Error(store::ErrInvalid));
    TY_ASSIGN_OR_RETURN(policy.Draft, calendarParent(ctx, reader, *draft, session, now));
    if (policy.Draft->RecordID == move.ID) return std::unexpected(conflict());
  }
  calendar::PreviewOutcome outcome = previewBooking(ctx, reader, session.Principal.user_id,
                                                    move.ID, out.before, policy, std::nullopt);
  TY_TRY(outcome.status);
  out.preview = std::move(outcome.preview);
  return out;
}

// The live rows of `relation` dated by the new booking; the services'
// I_TIME summed into `seconds` when it is not null.
Status redateLines(const Context& ctx, tessaly::store::Writer& writer, std::int64_t order,
                   std::string_view table, std::string_view relation, bool changed,
                   const record::ValueMap& dated, std::int64_t* seconds) {
  TY_ASSIGN_OR_RETURN(const std::vector<store::Record> rows,
                      invoiceChildren(ctx, writer, order, table, relation));
  for (const store::Record& row : rows) {
    if (row.Deleted) continue;
    // The sum is taken whether or not the rows are redated, so with `changed` false this pass only
    // reads. The total is added to what the caller already holds, which must therefore start at
    // zero.
    if (seconds != nullptr) {
      TY_ASSIGN_OR_RETURN(const std::int64_t time,
                          orders::Seconds(store::Text(row.Values, "I_TIME")));
      *seconds += time;
    }
    if (changed) {
      // Each row is written at the version it was just read with.
      TY_TRY(writer.Update(ctx, table, {value::NewInteger(row.ID)}, row.Version, dated));
    }
  }
  return {};
}

}  // namespace

Result<calendar::CalendarDraft> calendarParent(const Context& ctx, tessaly::store::Reader& reader,
                                               const record::Draft& draft,
                                               const tessaly::app::Session& session,
                                               tessaly::Instant now) {
  calendar::CalendarDraft overlay;
  // Only a draft based on a stored order sets the record identity; a new order's draft leaves it
  // at its default.
  if (draft.Entity == "ORDERS" && draft.Base) {
    TY_ASSIGN_OR_RETURN(const store::Record base, legacyStoredRecord(&*draft.Base));
    overlay.RecordID = base.ID;
    TY_ASSIGN_OR_RETURN(const record::Record stored,
                        reader.Get(ctx, "ORDERS", {value::NewInteger(base.ID)}));
    if (stored.DeletedAt || stored.Version != draft.Base->Version) {
      return std::unexpected(conflict());
    }
  }
  const store::Values values = legacyTexts(draft.Values);
  TY_ASSIGN_OR_RETURN(const calendar::Config config, calendar::orderCalendarConfig(ctx, reader));
  calendar::BookingPolicy policy{
      .Candidate = calendar::OrderBookingCandidate(values, config, 0, true, false), .Now = now};
  TY_ASSIGN_OR_RETURN(const std::optional<bookingReview> staged, stagedBooking(draft));
  // A staged booking replaces the whole policy built from the draft's fields, including its time,
  // so `now` is set again to keep the review on this request's instant.
  if (staged) {
    policy = staged->BookingPolicy;
    policy.Now = now;
  }
  calendar::PreviewOutcome outcome =
      previewDraftBooking(ctx, reader, session.Principal.user_id, draft, values, policy);
  if (!outcome.status) {
    // A draft whose own booking is invalid does not block the other job's move: the identity is
    // returned without an event. Other errors are passed on.
    if (outcome.status.error().Is(store::ErrInvalid)) return overlay;
    return std::unexpected(outcome.status.error());
  }
  if (!outcome.preview.Candidate.Clear) {
    calendar::CalendarEvent event = std::move(outcome.preview.Event);
    event.ID = -2;
    event.ParentDraft = true;
    if (event.Number.empty()) event.Number = "NEW";
    overlay.Event = std::move(event);
  }
  return overlay;
}

Status saveAppointment(const Context& ctx, tessaly::store::Writer& writer, std::int64_t order,
                       const store::Values& before, const tessaly::app::Session& session,
                       const calendarMove& move, const calendar::Candidate& candidate) {
  const record::ID id{value::NewInteger(order)};
  // The reservation comes before the order's lines are read and before the first write.
  TY_TRY(tessaly::store::Reserve(ctx, writer, "ORDERS", id));
  TY_ASSIGN_OR_RETURN(const calendar::Config config, calendar::orderCalendarConfig(ctx, writer));
  TY_ASSIGN_OR_RETURN(record::ValueMap fields, bookingFields(candidate, config));
  const store::Values texts = calendar::CandidateValues(candidate, config);
  bool changed = false;
  for (std::string_view field : {"WORK_DATE", "WORK_TIME", "BEST_TIME", "SCHEDULER"}) {
    // Both sides are right-trimmed first, so trailing padding alone does not count as a change and
    // does not redate the lines.
    changed = changed || trimRight(store::Text(texts, field)) != trimRight(store::Text(before, field));
  }
  const bool estimate = candidate.UpdateEstimate;

  std::int64_t seconds = 0;
  bool summed = false;
  // An estimate update without a booking change still visits the service lines, but only to total
  // their time. Technician lines carry no such total and are visited only on a change.
  if (changed || estimate) {
    TY_TRY(redateLines(ctx, writer, order, "OR_LINES", "services", changed,
                       {{"I_DATE", fields.at("WORK_DATE")}}, estimate ? &seconds : nullptr));
    summed = estimate;
  }
  if (changed) {
    TY_TRY(redateLines(ctx, writer, order, "TE_LINES", "technicians", true,
                       {{"T_DATE", fields.at("WORK_DATE")}, {"T_TIME", fields.at("WORK_TIME")}},
                       nullptr));
  }
  if (estimate) {
    // The estimate comes from the candidate's minutes, not from the total of the service lines.
    TY_ASSIGN_OR_RETURN(fields["TIME_TOTAL"], value::NewText(hoursAndMinutes(candidate.Minutes)));
  }
  TY_TRY(writer.Update(ctx, "ORDERS", id, move.Version, fields));
  // Seconds are cut to whole minutes: 5430 gives 90 and "  1:30". Without an estimate update
  // nothing was totalled and the basis is "  0:00".
  const std::string basis = hoursAndMinutes(summed ? seconds / 60 : 0);
  TY_TRY(writeReservation(ctx, writer, value::NewInteger(order), candidate, basis));
  TY_ASSIGN_OR_RETURN(const std::string details, json::ToText(candidate));
  return calendarAudit(ctx, writer, "ORDERS", id, session, "booking", details);
}

Result<std::string> moveAppointment(const Context& ctx, const record::Draft* draft,
                                    const tessaly::app::Session& session, const calendarMove& move,
                                    const tessaly::Clock& clock) {
  TY_TRY(requireCalendarRight(ctx, session, tessaly::auth::ActionEdit, "ORDERS"));
  if (session.Tables == nullptr) {
    return std::unexpected(Error::New("calendar needs the session's tables"));
  }
  const std::string business =
      session.BusinessDate.IsNull() ? std::string() : session.BusinessDate.String();
  TY_ASSIGN_OR_RETURN(const Context dated, calendar::WithSessionDate(ctx, business));
  // Read once, so the draft's preview and the job's preview within a request share the same
  // instant.
  const tessaly::Instant now = clock.Now();

  calendar::BookingPreview preview;
  Status done;
  // An empty review fingerprint marks the first request, which gets only a Reader.
  if (move.Review.empty()) {
    done = session.Tables->Snapshot(dated, [&](const Context& inner,
                                               tessaly::store::Reader& reader) -> Status {
      TY_ASSIGN_OR_RETURN(reviewedMove reviewed,
                          reviewMove(inner, reader, draft, session, move, now));
      preview = std::move(reviewed.preview);
      return {};
    });
  } else {
    done = session.Tables->Transaction(dated, [&](const Context& inner,
                                                  tessaly::store::Writer& writer) -> Status {
      TY_ASSIGN_OR_RETURN(reviewedMove reviewed,
                          reviewMove(inner, writer, draft, session, move, now));
      preview = std::move(reviewed.preview);
      // The fresh fingerprint must equal the reviewed one, and warnings also need an approval
      // naming that fingerprint. With "a1" reviewed and recalculated, one warning and no approval
      // is a conflict; approval "a1" lets it save. The check precedes saveAppointment, so a
      // refusal writes nothing.
      if (preview.Fingerprint != move.Review ||
          (!preview.Warnings.empty() && move.Candidate.Approval != preview.Fingerprint)) {
        return std::unexpected(conflict());
      }
      return saveAppointment(inner, writer, move.ID, reviewed.before, session, move,
                             preview.Candidate);
    });
  }
  if (!done) {
    const Error& error = done.error();
    // Both stores' not-found errors count as a changed job. These cases and invalid records are
    // answered as successful results holding a problem; any other error goes back to the caller as
    // an error.
    if (error.Is(store::ErrConflict) || error.Is(tessaly::store::ErrNotFound) ||
        error.Is(store::ErrNotFound)) {
      return calendarAnswer("problem", kJobChanged);
    }
    if (error.Is(store::ErrInvalid)) return calendarAnswer("problem", error.message());
    return std::unexpected(error);
  }
  // A saved move answers with the same kind of preview text as a review.
  return json::ToText(preview);
}

}  // namespace quillstone::tessalyqs
