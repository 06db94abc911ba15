// Booking a job on the calendar: the candidate that carries a proposal (a
// route, a date, a slot or an exact time and a length), its reading from
// and writing into an order's legacy values, and the preview that checks
// it against the configuration, the user's profile and the route's board,
// lists the warnings a user may accept and seals what it saw.
//
// Plain values and pure functions; the preview touches nothing but the two
// operations of its source. Any thread may call them.
#ifndef QUILLSTONE_CALENDAR_BOOKING_H_
#define QUILLSTONE_CALENDAR_BOOKING_H_

#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillstone/calendar/board.h"
#include "quillstone/calendar/config.h"
#include "quillstone/store/record.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/base/json.h"
#include "tessaly/base/time.h"

namespace quillstone::calendar {

// One booking proposal. "route_token", "best_time", "update_estimate",
// "clear" and "approval" are left out when empty.
struct Candidate {
  // Never given a value; a preview drops one that comes in.
  std::string RouteToken{};
  // The BEST_TIME kept with a slot booking.
  std::string BestTime{};
  // The booked minutes become the order's time estimate.
  bool UpdateEstimate = false;
  // The configuration version the candidate was made against.
  std::int64_t ConfigVersion = 0;
  std::string Route{};
  std::string Date{};
  // "slot" or "exact"; empty only in a cleared candidate after a preview.
  std::string Mode{};
  std::string Start{};
  // The slot index, -1 for none.
  int Slot = -1;
  std::int64_t Minutes = 0;
  // The length follows the order's TIME_TOTAL.
  bool UseEstimate = false;
  // The booking has no time: WORK_TIME and BEST_TIME are blank.
  bool Clear = false;
  // The fingerprint of the preview whose warnings the user accepted.
  std::string Approval{};

  friend bool operator==(const Candidate&, const Candidate&) = default;

  tessaly::Status WriteJSON(tessaly::json::Writer& out) const;
  static tessaly::Result<Candidate> ReadJSON(const nlohmann::json& tree);
};

// One warning of a preview; "order_id" is left out when 0.
struct Warning {
  std::string Code{};
  std::string Message{};
  // The other appointment's record number; 0 for hours warnings.
  std::int64_t OrderID = 0;

  friend bool operator==(const Warning&, const Warning&) = default;

  tessaly::Status WriteJSON(tessaly::json::Writer& out) const;
  static tessaly::Result<Warning> ReadJSON(const nlohmann::json& tree);
};

// The open, unsaved order shown on the board.
struct CalendarDraft {
  // 0 for a new order.
  std::int64_t RecordID = 0;
  std::optional<CalendarEvent> Event{};

  friend bool operator==(const CalendarDraft&, const CalendarDraft&) = default;

  tessaly::Status WriteJSON(tessaly::json::Writer& out) const;
  static tessaly::Result<CalendarDraft> ReadJSON(const nlohmann::json& tree);
};

// A booking choice as it is reviewed and staged.
struct BookingPolicy {
  std::optional<CalendarDraft> Draft{};
  // Routes that exist only for this review.
  std::vector<std::string> TemporaryRoutes{};
  calendar::Candidate Candidate{};
  // The fingerprint of the reviewed preview; empty until reviewed.
  std::string Context{};
  // The clock of the review.
  tessaly::Instant Now{};
};

// "warnings" is always an array.
struct BookingPreview {
  // As the preview normalised it.
  calendar::Candidate Candidate{};
  // The job as the board would show it after the booking.
  CalendarEvent Event{};
  std::vector<Warning> Warnings{};
  std::string Fingerprint{};
  // The session's working date.
  std::string Today{};

  friend bool operator==(const BookingPreview&, const BookingPreview&) = default;

  // The review stands when this fingerprint is the one reviewed and, when
  // there are warnings, the one the user accepted; otherwise a validation
  // error on SCHEDULER.
  tessaly::Status CheckReview(const BookingPolicy& policy) const;

  // The preview sealed for a Contract: the fingerprint of the Contract's
  // identity over this one; the candidate keeps `approval` only when it
  // is the new seal.
  tessaly::Result<BookingPreview> ForContract(std::string_view actor, std::int64_t contract,
                                              std::int64_t version,
                                              std::string_view approval) const;

  tessaly::Status WriteJSON(tessaly::json::Writer& out) const;
  static tessaly::Result<BookingPreview> ReadJSON(const nlohmann::json& tree);
};

// What the preview needs of the signed-in user.
struct BookingProfile {
  std::int64_t ID = 0;
  std::int64_t Version = 0;
  // Past dates may not be booked.
  bool TestDate = false;
  // The date already stored for this job, which may stand.
  std::string SavedDate{};
};

// A preview with what refuses it; the preview's Today is set either way.
struct PreviewOutcome {
  BookingPreview preview{};
  tessaly::Status status{};
};

// What a preview is run against.
struct BookingSource {
  calendar::Config Config{};
  std::function<tessaly::Result<BookingProfile>()> Profile{};
  // The board of `days` days from `from` for a booking on the crew `crew`;
  // with `jobs`, also the crew's jobs dated within those days.
  std::function<tessaly::Result<CalendarBoard>(std::string_view from, std::int64_t days,
                                               std::string_view crew, bool jobs)>
      Board{};

  // Checks `candidate` for the job `job` (0 for a new order or a Contract)
  // with its legacy `values`: refusals wrap store::ErrInvalid (a changed
  // configuration store::ErrConflict); the profile's and the board's
  // errors are answered as they are.
  PreviewOutcome Preview(const tessaly::Context& ctx, std::string_view actor, std::int64_t job,
                         const store::Values& values, const calendar::Candidate& candidate,
                         tessaly::Instant now, const std::optional<CalendarDraft>& draft,
                         const std::vector<std::string>& temporary_routes) const;
};

// The booking an order's values stand for; a classic slot profile books
// slots even where a best time is given.
Candidate OrderBookingCandidate(const store::Values& values, const Config& config,
                                std::int64_t minutes, bool use_estimate, bool classic);

// SCHEDULER, WORK_DATE, WORK_DAY, WORK_TIME and BEST_TIME of a candidate,
// each present.
store::Values CandidateValues(const Candidate& candidate, const Config& config);

// The board's events with the open draft merged in: its stored event
// marked, and replaced by the draft's own when they book alike; a draft
// event that replaced nothing comes last.
std::vector<CalendarEvent> CalendarDraftEvents(std::vector<CalendarEvent> events,
                                               const std::optional<CalendarDraft>& draft);

}  // namespace quillstone::calendar

#endif  // QUILLSTONE_CALENDAR_BOOKING_H_
