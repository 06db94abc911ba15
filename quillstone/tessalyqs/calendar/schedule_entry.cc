/*
 * Checks edits of an order's schedule fields and turns the draft's booking, or a pick from the
 * calendar, into a staged one. validateOrderSchedule settles day, date and calendar itself and
 * hands BEST_TIME to reviewBooking, which builds a policy from the earlier booking, lays a pick
 * over it, previews it and asks about warnings. The preview's fingerprint ties question, answer
 * and approval together. Staging is the last step, so a refusal or a question returns before it.
 * What the user can mend comes back as a result with a message; invalid records and failed reads
 * come back as errors.
 */
#include "quillstone/tessalyqs/calendar/schedule_entry.h"

#include <string>
#include <utility>
#include <vector>

#include "quillstone/calendar/board.h"
#include "quillstone/calendar/order_config.h"
#include "quillstone/calendar/session.h"
#include "quillstone/calendar/texts.h"
#include "quillstone/store/errors.h"
#include "quillstone/tessalyqs/calendar/calendars.h"
#include "quillstone/tessalyqs/orders/booking.h"
#include "quillstone/tessalyqs/orders/booking_save.h"
#include "quillstone/tessalyqs/orders/calculation_state.h"
#include "quillstone/tessalyqs/orders/job_cancel.h"
#include "quillstone/tessalyqs/orders/staged_booking.h"
#include "quillstone/tessalyqs/reference/profiles.h"
#include "quillstone/tessalyqs/reference/stored_record.h"
#include "tessaly/base/time.h"
#include "tessaly/base/unicode.h"

namespace quillstone::tessalyqs {
namespace {

namespace entry = tessaly::entry;
namespace record = tessaly::record;
namespace value = tessaly::value;
using tessaly::Errorf;
using tessaly::Result;
using tessaly::Status;

constexpr std::string_view kBookingNotAccepted =
    "The booking's warnings are not accepted: review the booking, or save again and choose "
    "Book anyway.";

entry::Result accepted() { return {.Accept = true}; }

entry::Result refused(std::string message) { return {.Accept = false, .Message = std::move(message)}; }

// Builds on store::ErrInvalid so that a caller can recognise the error with Is(), unlike
// refused(), which is an ordinary result shown at the field.
tessaly::Error invalid(std::string_view detail) {
  return Errorf("{}: {}", store::ErrInvalid, detail);
}

bool blank(const record::Draft& draft, std::string_view field) {
  return tessaly::unicode::TrimSpace(canonicalText(draft.Values, field)).empty();
}

value::Value valueOf(const record::Draft& draft, const std::string& field) {
  // A draft without values or without the field gives a null value, so callers can compare it with
  // the entry value without adding the field.
  if (!draft.Values) return {};
  auto found = draft.Values->find(field);
  return found == draft.Values->end() ? value::Value{} : found->second;
}

std::string businessDate(const tessaly::app::Session& session) {
  return session.BusinessDate.IsNull() ? "" : session.BusinessDate.String();
}

// The pick taken into the review's candidate, on the review's policy.
Result<std::optional<entry::Result>> applyPick(calendar::BookingPolicy& policy,
                                               calendar::Candidate pick, bool temporary,
                                               bool classic, const calendar::Config& config,
                                               std::string_view time_total) {
  // Already holds the order's own booking; only what a pick decides is overwritten. An empty
  // return means the pick was taken, and a result is a message for the field. The policy may be
  // half changed by then, which is harmless because the caller drops it.
  calendar::Candidate& candidate = policy.Candidate;
  if (temporary) {
    if (classic) return std::unexpected(invalid("a classic calendar books only existing routes"));
    Result<std::string> route = calendarName(pick.Route);
    if (!route) return refused(route.error().message());
    // The list and the pick get the same text from calendarName, so the route booked is one the
    // policy knows.
    policy.TemporaryRoutes.push_back(*route);
    pick.Route = std::move(*route);
  }
  // Comes before the slot is looked up, because a slot number has meaning only in the
  // configuration it was picked from.
  if (pick.ConfigVersion != config.Version) {
    return refused("Time groups changed. Reopen the calendar.");
  }
  // The token goes with the route it came with, so it is dropped when the pick names another
  // route.
  if (pick.Route != candidate.Route) candidate.RouteToken.clear();
  candidate.Date = pick.Date;
  candidate.Route = pick.Route;
  candidate.Mode = pick.Mode;
  candidate.Clear = false;
  if (pick.Mode == "slot") {
    if (pick.Slot < 0 || static_cast<std::size_t>(pick.Slot) >= config.Slots.size()) {
      return std::unexpected(invalid("the picked time slot is not defined"));
    }
    candidate.Slot = pick.Slot;
    candidate.Start = config.Slots[static_cast<std::size_t>(pick.Slot)].Start;
    // Passes in the order's earlier best time, which is kept only if it suits the picked slot.
    // With the default slots 04:30 stays in slot 4, while 12:30 in slot 1 becomes empty.
    candidate.BestTime = config.BestTimeIn(pick.Slot, candidate.BestTime);
  } else if (pick.Mode == "exact") {
    candidate.Slot = -1;
    candidate.Start = pick.Start;
    candidate.BestTime = pick.Start;
  } else {
    return std::unexpected(invalid("unknown booking mode"));
  }
  candidate.Minutes = pick.Minutes;
  candidate.UseEstimate = pick.UseEstimate;
  // Has to follow the two copies above, since it may replace the picked minutes: 45 minutes with
  // UseEstimate set and a time_total of 1:30 become 90.
  TY_TRY(confirmDuration(candidate, classic, time_total));
  return std::nullopt;
}

// Whether an order reviewed without a pick or a staged review has nothing
// to book: a new order without a time, or a stored one whose booking and
// (when it has a time and is not invoiced) estimated length are as
// stored. An invoice is never booked again, so its estimate does not
// count.
bool nothingToReview(const record::Draft& draft, bool timed) {
  if (!draft.Base) return !timed;
  if (bookingFieldsChanged(draft)) return false;
  // Lengths are compared in minutes rather than as text, and only for an order with a time, since
  // without one there is no booking for the length to affect.
  return !timed || storedInvoice(draft) || calendar::BookingEstimateMinutes(canonicalText(draft.Values, "TIME_TOTAL")) ==
                       calendar::BookingEstimateMinutes(
                           canonicalText(draft.Base->Values, "TIME_TOTAL"));
}

tessaly::work::Decision conflictsQuestion(const calendar::BookingPreview& preview) {
  std::string question;
  for (const calendar::Warning& warning : preview.Warnings) {
    if (!question.empty()) question += '\n';
    question += warning.Message;
  }
  // Facts carries the fingerprint so that the answer can be matched to this very preview. Closing
  // the question counts as "review", so nothing is booked by dismissing it.
  return {.ID = std::string(kBookingConflictsDecision),
          .Title = "Review booking warnings",
          .Question = std::move(question),
          .Severity = tessaly::work::Severity::Warning,
          .Buttons = {{.ID = "book", .Label = "Book anyway"},
                      {.ID = "review", .Label = "Review booking"}},
          .Default = "review",
          .Cancel = "review",
          .Facts = preview.Fingerprint};
}

}  // namespace

Status confirmDuration(calendar::Candidate& candidate, bool classic, std::string_view time_total) {
  if (candidate.Clear) return std::unexpected(invalid("a picked booking needs a time"));
  if (classic != (candidate.Mode == "slot")) {
    return std::unexpected(invalid(classic ? "a classic calendar books time slots only"
                                           : "time slots are booked on the classic calendar"));
  }
  // With UseEstimate set and 1:30 on the order, both kinds get 90 minutes. A classic booking keeps
  // UseEstimate and leaves the estimate alone; any other clears UseEstimate and sets
  // UpdateEstimate, so the 90 are fixed and become the estimate.
  candidate.UpdateEstimate = !classic;
  if (candidate.UseEstimate) {
    candidate.Minutes = calendar::BookingEstimateMinutes(time_total);
    candidate.UseEstimate = classic;
  }
  return {};
}

Result<entry::Result> reviewBooking(const tessaly::Context& ctx,
                                    const tessaly::app::Session& session,
                                    tessaly::store::Reader& reader, record::Draft& draft,
                                    const entry::Eval& eval,
                                    std::optional<calendar::Candidate> pick, bool temporary,
                                    const tessaly::Clock& clock) {
  TY_ASSIGN_OR_RETURN(const std::optional<bookingReview> staged, stagedBooking(draft));
  const bool timed = !blank(draft, "WORK_TIME") || !blank(draft, "BEST_TIME");
  // Skips the configuration and profile reads as well. A CONTRACT draft, a pick or an earlier
  // staged review goes on to the preview even if the fields are unchanged.
  if (draft.Entity == "ORDERS" && !pick && !staged && nothingToReview(draft, timed)) {
    return accepted();
  }

  TY_ASSIGN_OR_RETURN(const calendar::Config config, calendar::orderCalendarConfig(ctx, reader));
  TY_ASSIGN_OR_RETURN(const OrderEntryProfile profile,
                      ReadOrderEntryProfile(ctx, reader, session.Principal));
  const bool classic = profile.Text("CLASSIC_SC") == "true";

  calendar::BookingPolicy policy{.Now = clock.Now()};
  calendar::Candidate prior{.Minutes = 0, .UseEstimate = true};
  // A staged review wins over the stored booking, as it is newer and holds the approval and
  // temporary routes given in this draft. With neither, the length starts at 0 and follows the
  // estimate.
  if (staged) {
    prior = staged->BookingPolicy.Candidate;
    policy.TemporaryRoutes = staged->BookingPolicy.TemporaryRoutes;
  } else if (draft.Entity == "ORDERS" && draft.Base) {
    TY_ASSIGN_OR_RETURN(prior, ReadOrderBooking(ctx, reader, &*draft.Base, profile));
  }

  const store::Values values = legacyTexts(draft.Values);
  policy.Candidate =
      calendar::OrderBookingCandidate(values, config, prior.Minutes, prior.UseEstimate, classic);
  // With no slot text the exact start comes from BEST_TIME, trimmed, so " 14:15 " is booked as
  // "14:15".
  if (policy.Candidate.Mode == "exact" && blank(draft, "WORK_TIME")) {
    policy.Candidate.Start = std::string(
        tessaly::unicode::TrimSpace(canonicalText(draft.Values, "BEST_TIME")));
  }
  policy.Candidate.UpdateEstimate = prior.UpdateEstimate;
  if (pick) {
    TY_ASSIGN_OR_RETURN(std::optional<entry::Result> refusal,
                        applyPick(policy, std::move(*pick), temporary, classic, config,
                                  canonicalText(draft.Values, "TIME_TOTAL")));
    if (refusal) return std::move(*refusal);
  }

  TY_ASSIGN_OR_RETURN(const tessaly::Context dated,
                      calendar::WithSessionDate(ctx, businessDate(session)));
  const calendar::PreviewOutcome outcome =
      previewDraftBooking(dated, reader, session.Principal.user_id, draft, values, policy);
  if (!outcome.status) {
    // Only an invalid booking becomes a message at the field; a failed read, for one, must not
    // look like a mistake of the user.
    if (outcome.status.error().Is(store::ErrInvalid)) {
      return refused(outcome.status.error().message());
    }
    return std::unexpected(outcome.status.error());
  }
  const calendar::BookingPreview& preview = outcome.preview;
  policy.Context = preview.Fingerprint;
  policy.Candidate = preview.Candidate;

  // An approval holds for one fingerprint. The same booking reviewed again passes without a
  // question, while a preview with another fingerprint asks anew.
  if (!preview.Warnings.empty() && prior.Approval != preview.Fingerprint) {
    const tessaly::work::Answer* answer =
        eval.Resume && eval.Resume->Answer ? &*eval.Resume->Answer : nullptr;
    // An answer to another question, or to a preview that has changed since it was asked, does not
    // count; the current warnings are asked instead.
    if (answer == nullptr || answer->DecisionID != kBookingConflictsDecision ||
        answer->Facts != preview.Fingerprint) {
      return entry::Result{.Accept = false, .Decision = conflictsQuestion(preview)};
    }
    if (answer->Cancelled || answer->Button != "book") {
      // Reviewing goes back to the field; a save that stops there says why.
      const bool saving = eval.Intent.Kind == entry::IntentKind::Save ||
                          eval.Intent.Kind == entry::IntentKind::Accept;
      return saving ? refused(std::string(kBookingNotAccepted)) : entry::Result{};
    }
  }
  if (!preview.Warnings.empty()) policy.Candidate.Approval = preview.Fingerprint;
  TY_TRY(StageOrderBooking(dated, reader, draft, policy));
  return accepted();
}

Result<entry::Result> validateOrderSchedule(const tessaly::Context& ctx,
                                            const tessaly::app::Session& session,
                                            tessaly::store::Reader& reader, record::Draft& draft,
                                            const entry::Eval& eval, const tessaly::Clock& clock) {
  const std::string& field = eval.Field;
  entry::Result out = accepted();
  // Handled before any check, so the user can leave a field backwards even when its text is not
  // valid.
  if (eval.Direction == entry::Direction::Reverse) {
    out.Patch[field] = eval.EntryValue;
    return out;
  }
  if (draft.Working && draft.Working->contains(std::string(kOrderCalculationMemory))) {
    TY_ASSIGN_OR_RETURN(const orders::CalculationSnapshot calculation,
                        orderCalculationState(&draft));
    if (calculation.Policy.Cancelled) return out;
  }
  const std::string input = canonicalText(draft.Values, field);
  const bool picker = eval.Intent.Kind != entry::IntentKind::RunShortcut &&
                      (canCancelJob(draft) || draft.Entity == "CONTRACT");

  // An unchanged field is not checked again, so a past date that was already there is passed over
  // without a refusal. The picker may still open where a booking is lacking.
  if (field != "BEST_TIME" && eval.EntryValue == valueOf(draft, field)) {
    const bool staged =
        draft.Working && draft.Working->contains(std::string(kOrderBookingMemory));
    if (picker && (blank(draft, "WORK_TIME") || (!draft.Base && !staged) ||
                   (field == "SCHEDULER" && tessaly::unicode::TrimSpace(input).empty() &&
                    bookingFieldsChanged(draft)))) {
      out.Window = std::string(kCalendarPickWindow);
    }
    return out;
  }

  const std::string today = businessDate(session);
  if (field == "WORK_DAY") {
    // The business date itself does not count: "tue" on Tuesday 2024-03-12 gives 2024-03-19. Both
    // fields are patched so that day and date agree.
    Result<std::string> date = calendar::NextWeekday(today, input);
    if (!date) return refused(date.error().message());
    TY_ASSIGN_OR_RETURN(out.Patch["WORK_DATE"], value::ParseDate(*date));
    TY_ASSIGN_OR_RETURN(out.Patch["WORK_DAY"], value::NewText(calendar::Weekday(*date)));
  } else if (field == "BEST_TIME") {
    return reviewBooking(ctx, session, reader, draft, eval, std::nullopt, false, clock);
  } else if (field == "SCHEDULER") {
    TY_ASSIGN_OR_RETURN(out, validateCalendarName(ctx, session, reader, draft, input, eval));
    // Leaves before the window is set below, so an unknown calendar keeps the user at the field
    // instead of opening the picker.
    if (!out.Accept) return out;
  } else if (field == "WORK_DATE") {
    // Dates in year-month-day form sort as text, so a plain comparison will do. Today passes, and
    // the profile is read only for a past date.
    if (!input.empty() && input < today) {
      TY_ASSIGN_OR_RETURN(const OrderEntryProfile profile,
                          ReadOrderEntryProfile(ctx, reader, session.Principal));
      if (profile.Text("TEST_DATE") == "true") {
        return refused("The user's preferences do not allow a past booking date.");
      }
    }
    TY_ASSIGN_OR_RETURN(out.Patch["WORK_DAY"], value::NewText(calendar::Weekday(input)));
  }
  if (picker) out.Window = std::string(kCalendarPickWindow);
  return out;
}

}  // namespace quillstone::tessalyqs
