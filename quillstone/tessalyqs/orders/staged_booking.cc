/*
 * Carries a previewed calendar booking from an order or contract draft to the store.
 * StageOrderBooking writes the chosen fields into the draft and keeps the policy, with the service
 * time it was based on, as JSON bytes in working memory. recheckOrderBooking reads that review
 * back, previews the booking again and gives an error when the result, the draft's fields or a
 * service time that matters no longer agree. writeOrderBooking writes the reservation from the
 * staged candidate without comparing again, so the recheck belongs before it.
 */
#include "quillstone/tessalyqs/orders/staged_booking.h"

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "quillstone/calendar/order_config.h"
#include "quillstone/calendar/session.h"
#include "quillstone/orders/money.h"
#include "quillstone/store/errors.h"
#include "quillstone/tessalyqs/orders/booking.h"
#include "quillstone/tessalyqs/orders/booking_save.h"
#include "quillstone/tessalyqs/orders/calculation_state.h"
#include "quillstone/tessalyqs/reference/stored_record.h"
#include "tessaly/base/json_codec.h"

namespace quillstone::tessalyqs {
namespace {

namespace json = tessaly::json;
namespace record = tessaly::record;
namespace value = tessaly::value;
using tessaly::Error;
using tessaly::Result;
using tessaly::Status;

// In minutes, the highest estimate that may be staged; the bounds 1 and 59999 are both accepted.
constexpr std::int64_t kMostEstimate = 59999;

Error serviceTimeChanged() {
  return store::NewValidationError(
      {{"SCHEDULER", "Service time changed. Review the calendar duration before saving."}});
}

Error conflict() { return Error(store::ErrConflict); }

std::string dateText(const value::Value& date) { return date.IsNull() ? "" : date.String(); }

}  // namespace

// The policy's members and ServiceDuration lie side by side in one object. ReadJSON looks them up
// by the same names, so a renamed member has to change in both.
Status bookingReview::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "Draft", BookingPolicy.Draft));
  TY_TRY(json::WriteMember(out, "TemporaryRoutes", BookingPolicy.TemporaryRoutes));
  TY_TRY(json::WriteMember(out, "Candidate", BookingPolicy.Candidate));
  TY_TRY(json::WriteMember(out, "Context", BookingPolicy.Context));
  TY_TRY(json::WriteMember(out, "Now", BookingPolicy.Now));
  TY_TRY(json::WriteMember(out, "ServiceDuration", ServiceDuration));
  out.EndObject();
  return {};
}

Result<bookingReview> bookingReview::ReadJSON(const nlohmann::json& tree) {
  bookingReview r;
  TY_ASSIGN_OR_RETURN(const bool is_object, json::ReadObject(tree, "booking review"));
  if (!is_object) return r;
  TY_TRY(json::ReadMember(tree, "Draft", r.BookingPolicy.Draft));
  TY_TRY(json::ReadMember(tree, "TemporaryRoutes", r.BookingPolicy.TemporaryRoutes));
  TY_TRY(json::ReadMember(tree, "Candidate", r.BookingPolicy.Candidate));
  TY_TRY(json::ReadMember(tree, "Context", r.BookingPolicy.Context));
  TY_TRY(json::ReadMember(tree, "Now", r.BookingPolicy.Now));
  TY_TRY(json::ReadMember(tree, "ServiceDuration", r.ServiceDuration));
  return r;
}

Status rememberBooking(record::Draft& draft, const bookingReview& review) {
  TY_ASSIGN_OR_RETURN(const std::string text, json::ToText(review));
  record::SetWorking(draft, std::string(kOrderBookingMemory),
                     value::NewBytes(std::span(reinterpret_cast<const std::uint8_t*>(text.data()),
                                               text.size())));
  return {};
}

Result<std::optional<bookingReview>> stagedBooking(const record::Draft& draft) {
  // No memory and no entry both mean that nothing is staged. An entry that cannot be decoded is an
  // error instead, so damaged data does not pass for a draft without a booking.
  if (!draft.Working) return std::nullopt;
  auto found = draft.Working->find(std::string(kOrderBookingMemory));
  if (found == draft.Working->end()) return std::nullopt;
  TY_ASSIGN_OR_RETURN(const std::vector<std::uint8_t> bytes, found->second.Bytes());
  TY_ASSIGN_OR_RETURN(bookingReview review,
                      json::FromText<bookingReview>(std::string_view(
                          reinterpret_cast<const char*>(bytes.data()), bytes.size())));
  return review;
}

Result<record::ValueMap> bookingFields(const calendar::Candidate& candidate,
                                       const calendar::Config& config) {
  record::ValueMap out;
  for (const auto& [field, text] : calendar::CandidateValues(candidate, config)) {
    const std::string content = text.value_or("");
    // WORK_DATE is the one field held as a date: empty text becomes a null date there and stays
    // empty text elsewhere. Staging and rechecking share this conversion, so their values can be
    // compared directly.
    if (field != "WORK_DATE") {
      TY_ASSIGN_OR_RETURN(out[field], value::NewText(content));
    } else if (content.empty()) {
      out[field] = value::Null(value::Date);
    } else {
      TY_ASSIGN_OR_RETURN(out[field], value::ParseDate(content));
    }
  }
  return out;
}

Result<std::string> bookingServiceDuration(const record::Draft& draft) {
  std::int64_t seconds = 0;
  for (const record::Line& line : serviceLines(draft)) {
    // Dead lines add no time. Live lines of 00:15:00 and 01:30:00 add 900 and 5400, so 6300
    // seconds are formatted; one unreadable time fails the whole sum.
    if (!liveLine(line)) continue;
    TY_ASSIGN_OR_RETURN(const std::int64_t time,
                        orders::Seconds(canonicalText(line.Values, "I_TIME")));
    seconds += time;
  }
  return orders::OrderTime(seconds);
}

Status StageOrderBooking(const tessaly::Context& ctx, tessaly::store::Reader& reader,
                         record::Draft& draft, const calendar::BookingPolicy& policy) {
  if (draft.Entity != "ORDERS" && draft.Entity != "CONTRACT") {
    return std::unexpected(
        tessaly::Errorf("{}: a booking is staged on an Order or a Contract", store::ErrInvalid));
  }
  // An empty Context marks a policy that did not come from a preview; recheckOrderBooking refuses
  // one too.
  if (policy.Context.empty()) {
    return std::unexpected(
        tessaly::Errorf("{}: the booking was not previewed", store::ErrInvalid));
  }
  const calendar::Candidate& candidate = policy.Candidate;
  TY_ASSIGN_OR_RETURN(const calendar::Config config, calendar::orderCalendarConfig(ctx, reader));
  // A candidate chosen under another calendar configuration is refused as a conflict. Clearing a
  // booking is exempt from this version test.
  if (!candidate.Clear && candidate.ConfigVersion != config.Version) {
    return std::unexpected(conflict());
  }
  // Fields and duration are worked out before the draft is changed, so a failure in either leaves
  // it untouched.
  TY_ASSIGN_OR_RETURN(record::ValueMap fields, bookingFields(candidate, config));
  TY_ASSIGN_OR_RETURN(std::string duration, bookingServiceDuration(draft));
  if (candidate.UpdateEstimate && !candidate.Clear) {
    if (candidate.Minutes < 1 || candidate.Minutes > kMostEstimate) {
      return std::unexpected(tessaly::Errorf("{}: estimate minutes must be 1 to {}",
                                             store::ErrInvalid, kMostEstimate));
    }
    TY_ASSIGN_OR_RETURN(orders::CalculationSnapshot snapshot, orderCalculationState(&draft));
    // The duration flags change together with TIME_TOTAL: a candidate of 90 minutes puts
    // OrderTime(5400) there.
    snapshot.Policy.Duration = false;
    snapshot.Policy.ResetDuration = true;
    TY_TRY(setOrderCalculationState(draft, snapshot));
    TY_ASSIGN_OR_RETURN(fields["TIME_TOTAL"],
                        value::NewText(orders::OrderTime(candidate.Minutes * 60)));
  }
  if (!draft.Values) draft.Values.emplace();
  for (auto& [field, v] : fields) (*draft.Values)[field] = std::move(v);
  return rememberBooking(draft, {.BookingPolicy = policy, .ServiceDuration = std::move(duration)});
}

Status recheckOrderBooking(const tessaly::Context& ctx, tessaly::work::Unit& unit,
                           const record::Draft& draft) {
  TY_ASSIGN_OR_RETURN(const std::optional<bookingReview> staged, stagedBooking(draft));
  // An Order may go on without a booking, a Contract may not.
  if (!staged) {
    if (draft.Entity == "CONTRACT") return std::unexpected(serviceTimeChanged());
    return {};
  }
  if (staged->BookingPolicy.Context.empty()) return std::unexpected(serviceTimeChanged());
  // The service time matters here only when the booking updates the estimate. The sum over the
  // draft's live lines is compared, as text, with the one taken at staging.
  if (staged->BookingPolicy.Candidate.UpdateEstimate) {
    TY_ASSIGN_OR_RETURN(const std::string now, bookingServiceDuration(draft));
    if (now != staged->ServiceDuration) return std::unexpected(serviceTimeChanged());
  }

  const store::Values values = legacyTexts(draft.Values);
  // A copy, so that the fresh preview runs with the unit's time in place of the one kept at
  // staging.
  calendar::BookingPolicy policy = staged->BookingPolicy;
  policy.Now = unit.Now();
  TY_ASSIGN_OR_RETURN(const tessaly::Context dated,
                      calendar::WithSessionDate(ctx, dateText(unit.BusinessDate())));
  const calendar::PreviewOutcome fresh =
      previewDraftBooking(dated, unit.W(), unit.Actor().user_id, draft, values, policy);
  TY_TRY(fresh.status);
  TY_TRY(fresh.preview.CheckReview(policy));

  const calendar::Candidate& candidate = fresh.preview.Candidate;
  TY_ASSIGN_OR_RETURN(const calendar::Config config,
                      calendar::orderCalendarConfig(dated, unit.W()));
  TY_ASSIGN_OR_RETURN(const record::ValueMap fields, bookingFields(candidate, config));
  for (const auto& [field, want] : fields) {
    const value::Value* held = nullptr;
    if (draft.Values) {
      auto found = draft.Values->find(field);
      if (found != draft.Values->end()) held = &found->second;
    }
    // A missing field counts as a difference, even where the wanted value is null or empty.
    if (held == nullptr || *held != want) return std::unexpected(conflict());
  }
  // TIME_TOTAL is staged separately from bookingFields and gets its own comparison: 90 minutes
  // must read as OrderTime(5400).
  if (candidate.UpdateEstimate &&
      canonicalText(draft.Values, "TIME_TOTAL") != orders::OrderTime(candidate.Minutes * 60)) {
    return std::unexpected(conflict());
  }
  return {};
}

Status writeOrderBooking(const tessaly::Context& ctx, tessaly::work::Unit& unit,
                         const record::Draft& draft, const record::ID& order) {
  TY_ASSIGN_OR_RETURN(const std::optional<bookingReview> staged, stagedBooking(draft));
  if (!staged) return {};
  // The first part of the identity is passed on below, so an empty or composite one has to stop
  // here.
  if (order.size() != 1) {
    return std::unexpected(tessaly::Errorf("{}: an order has one identity", store::ErrInvalid));
  }
  const calendar::Candidate& candidate = staged->BookingPolicy.Candidate;
  TY_TRY(writeReservation(ctx, unit.W(), order.front(), candidate, staged->ServiceDuration));
  TY_ASSIGN_OR_RETURN(std::string details, json::ToText(candidate));
  // The audit entry follows the write, so a failed reservation returns before one is made.
  return unit.Audit(ctx, {.Action = "booking",
                          .Affected = {{.Entity = "ORDERS", .ID = order}},
                          .Details = std::move(details)});
}

Status writeReservation(const tessaly::Context& ctx, tessaly::store::Writer& writer,
                        const value::Value& order, const calendar::Candidate& candidate,
                        std::string_view basis) {
  // Updating the estimate hands over the minutes with `basis`, the service time recorded at
  // staging. The other statement takes no basis.
  if (candidate.UpdateEstimate && !candidate.Clear) {
    TY_ASSIGN_OR_RETURN(value::Value text, value::NewText(basis));
    TY_TRY(writer.Exec(ctx, "qs.booking.estimate",
                       {order, value::NewInteger(candidate.Minutes), std::move(text)}));
    return {};
  }
  // A cleared booking, or one that uses the estimate, passes null minutes; otherwise a candidate
  // of 90 minutes passes 90.
  const value::Value minutes = candidate.Clear || candidate.UseEstimate
                                   ? value::Null(value::Integer)
                                   : value::NewInteger(candidate.Minutes);
  TY_TRY(writer.Exec(ctx, "qs.booking.reserve", {order, minutes}));
  return {};
}

}  // namespace quillstone::tessalyqs
