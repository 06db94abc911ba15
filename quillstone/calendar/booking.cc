/*
 * Turns the scheduling fields of an order into a booking candidate, checks it and seals the
 * outcome with a fingerprint. OrderBookingCandidate builds the candidate from stored values, and
 * CandidateValues goes the other way. Between them Preview tests the candidate against the
 * settings, the user's profile and the crew's other jobs, and collects warnings that a user may
 * approve. CheckReview later compares a fresh preview with the fingerprint and approval from the
 * review, so a booking is accepted only if what was sealed has not changed. The JSON methods carry
 * these records and also shape the text that is sealed.
 */
#include "quillstone/calendar/booking.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "quillstone/calendar/fingerprint.h"
#include "quillstone/calendar/session.h"
#include "quillstone/calendar/texts.h"
#include "quillstone/store/errors.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/base/unicode.h"

namespace quillstone::calendar {
namespace {

namespace json = tessaly::json;
using tessaly::Result;
using tessaly::Status;

constexpr std::int64_t kMostMinutes = 60480;  // six weeks
// The upper limit for a candidate that also updates the estimate; other candidates may use
// kMostMinutes.
constexpr std::int64_t kMostEstimate = 59999;
constexpr std::int64_t kLeastEstimate = 30;
constexpr std::int64_t kDay = 1440;
// This has to match kMostMinutes: 60480 / 1440 is 42 days. With a shorter look back, a long job
// begun earlier could overlap a booking without being read.
constexpr std::int64_t kLookbackDays = 42;
// Stands in WORK_TIME for an exact start that falls in none of the configured slots.
constexpr std::string_view kUnplaced = "*****";

// A name that is missing and a name that holds null both count as not present.
bool present(const store::Values& values, std::string_view name) {
  auto found = values.find(std::string(name));
  return found != values.end() && found->second.has_value();
}

tessaly::Error invalid(std::string_view detail) {
  return tessaly::Errorf("{}: {}", store::ErrInvalid, detail);
}

// Puts days on one scale of minutes, so that bookings which run over midnight can be compared by
// plain numbers.
std::int64_t minutesSinceEpoch(std::chrono::sys_days day) {
  return std::chrono::duration_cast<std::chrono::minutes>(day.time_since_epoch()).count();
}

// The record a preview is sealed with, in this member order.
struct seal {
  // The large members are references, so this object must not outlive the values it was built
  // from; Preview uses it within a single call.
  const Candidate& candidate;
  const std::optional<CalendarDraft>& draft;
  const Config& config;
  const CalendarRoute& route;
  const std::vector<CalendarEvent>& related;
  std::int64_t profile_id;
  std::int64_t profile_version;
  std::string_view actor;
  std::int64_t id;

  Status WriteJSON(json::Writer& out) const {
    out.BeginObject();
    // The names and the order are part of the sealed text. Renaming, adding or moving a member
    // changes the fingerprints, and approvals given before then no longer match.
    TY_TRY(json::WriteMember(out, "Candidate", candidate));
    TY_TRY(json::WriteMember(out, "Draft", draft));
    TY_TRY(json::WriteMember(out, "Config", config));
    TY_TRY(json::WriteMember(out, "Route", route));
    out.Key("Related");
    TY_TRY(json::WriteElements(out, related));
    // The profile enters as a pair of id and version, so a change of either asks for a new review.
    out.Key("Profile");
    out.BeginArray();
    TY_TRY(json::Write(out, profile_id));
    TY_TRY(json::Write(out, profile_version));
    out.EndArray();
    TY_TRY(json::WriteMember(out, "Actor", std::string(actor)));
    TY_TRY(json::WriteMember(out, "ID", id));
    out.EndObject();
    return {};
  }
};

// An approval is a copy of the fingerprint. If it were sealed as well, approving a booking would
// change the very fingerprint that was approved.
Candidate withoutApproval(Candidate candidate) {
  candidate.Approval.clear();
  return candidate;
}

std::string overlapKind(const CalendarEvent& event) {
  // The order matters: an event that is both voided and posted is called a voided invoice.
  if (event.Voided) return "voided invoice";
  if (event.Posted) return "invoiced job";
  return "job";
}

}  // namespace

Candidate OrderBookingCandidate(const store::Values& values, const Config& config,
                                std::int64_t minutes, bool use_estimate, bool classic) {
  Candidate c{.ConfigVersion = config.Version,
              .Route = store::Text(values, "SCHEDULER"),
              .Date = store::Text(values, "WORK_DATE"),
              .Mode = "slot",
              .Minutes = minutes,
              .UseEstimate = use_estimate};
  // The estimate takes precedence over the minutes passed in.
  if (use_estimate) c.Minutes = BookingEstimateMinutes(store::Text(values, "TIME_TOTAL"));
  const std::string slot = store::Text(values, "WORK_TIME");
  const std::string best = store::Text(values, "BEST_TIME");
  const std::string trimmed(TrimSpace(best));
  // A negative index means that the stored text matches no configured slot; the start then stays
  // empty unless a best time supplies one.
  c.Slot = config.SlotIndex(slot);
  if (c.Slot >= 0) c.Start = config.Slots[static_cast<std::size_t>(c.Slot)].Start;
  if (!trimmed.empty()) {
    c.Mode = "exact";
    // A best time that cannot be read is kept as it was typed. Preview parses the start again and
    // can refuse it, so the text is not silently lost.
    std::optional<std::int64_t> start = config.LegacyEventStart(slot, trimmed);
    c.Start = start ? FormatClock(*start) : trimmed;
  }
  // Only an order with neither a slot nor a best time is a cleared booking. Slot text that is
  // unknown to the settings is not blank and does not count as clear.
  c.Clear = TrimSpace(slot).empty() && trimmed.empty();
  // With slot 10-12 and best time 10:15, the result is normally an exact booking at 10:15. In the
  // classic form it remains a slot booking, with 10:15 beside it in BestTime.
  if (classic && c.Slot >= 0) {
    c.Mode = "slot";
    c.BestTime = best;
  }
  return c;
}

store::Values CandidateValues(const Candidate& candidate, const Config& config) {
  // The two times start out empty, so a cleared booking overwrites old times with blanks while its
  // crew and date are still written.
  store::Values out{{"SCHEDULER", candidate.Route},
                    {"WORK_DATE", candidate.Date},
                    {"WORK_DAY", Weekday(candidate.Date)},
                    {"WORK_TIME", std::string()},
                    {"BEST_TIME", std::string()}};
  if (candidate.Clear) return out;
  // The index is checked against the settings given here, because a candidate can also come from
  // JSON.
  if (candidate.Mode == "slot" && candidate.Slot >= 0 &&
      static_cast<std::size_t>(candidate.Slot) < config.Slots.size()) {
    out["WORK_TIME"] = config.Slots[static_cast<std::size_t>(candidate.Slot)].Label;
    out["BEST_TIME"] = candidate.BestTime;
    return out;
  }
  // For an exact booking the start is stored as the best time, and the slot is worked out from it
  // rather than taken from the candidate.
  out["BEST_TIME"] = candidate.Start;
  const int slot = config.ExactSlot(Clock(candidate.Start).value_or(0));
  out["WORK_TIME"] =
      slot >= 0 ? config.Slots[static_cast<std::size_t>(slot)].Label : std::string(kUnplaced);
  return out;
}

std::vector<CalendarEvent> CalendarDraftEvents(std::vector<CalendarEvent> events,
                                               const std::optional<CalendarDraft>& draft) {
  // Merges the unsaved order being edited into the saved jobs, so that a booking is checked
  // against both.
  if (!draft) return events;
  bool replaced = false;
  for (CalendarEvent& event : events) {
    // A draft whose record id is zero or less has no saved job, so it marks none and is simply
    // added at the end.
    if (draft->RecordID <= 0 || event.ID != draft->RecordID) continue;
    event.ParentSaved = true;
    const std::optional<CalendarEvent>& own = draft->Event;
    // If the draft has the same crew, date, time and length as the saved job, it takes that job's
    // place, so one booking does not give two warnings. Version, posted and voided still come from
    // the saved job.
    if (own && own->Route == event.Route && own->Date == event.Date && own->Timed == event.Timed &&
        own->StartMinute == event.StartMinute && own->Minutes == event.Minutes) {
      CalendarEvent merged = *own;
      merged.Version = event.Version;
      merged.Posted = event.Posted;
      merged.Voided = event.Voided;
      merged.ParentSaved = true;
      event = std::move(merged);
      replaced = true;
    }
  }
  // A draft that was moved stays beside its saved job. Saved at 09:00 and moved to 11:00, both
  // times are on the list, since the saved one holds until the draft is saved.
  if (draft->Event && !replaced) events.push_back(*draft->Event);
  return events;
}

PreviewOutcome BookingSource::Preview(const tessaly::Context& ctx, std::string_view actor,
                                      std::int64_t job, const store::Values& values,
                                      const calendar::Candidate& candidate, tessaly::Instant now,
                                      const std::optional<CalendarDraft>& draft,
                                      const std::vector<std::string>& temporary_routes) const {
  PreviewOutcome out;
  BookingPreview& preview = out.preview;
  // Today is set first, so a refused preview carries it too. A refusal is reported through the
  // status of the outcome, while overlaps and unsuitable hours only add warnings.
  preview.Today = SessionDate(ctx, Config.LocalTime(now));
  auto refuse = [&](tessaly::Error error) {
    out.status = std::unexpected(std::move(error));
    return out;
  };
  calendar::Candidate c = candidate;
  // The token is dropped and the name brought to one form, so that they cause no difference
  // between the seals of two equal bookings.
  c.RouteToken.clear();
  c.Route = tessaly::unicode::ToUpper(TrimSpace(c.Route));

  // Clearing is handled before the settings are checked, so a booking can be removed even if they
  // have an issue or have changed. The remaining fields are reset to fixed values so that
  // leftovers of the old booking do not affect the seal.
  if (c.Clear) {
    c.UpdateEstimate = false;
    c.BestTime.clear();
    c.Mode.clear();
    c.Start.clear();
    c.Slot = -1;
    c.Minutes = 0;
    c.UseEstimate = true;
    preview.Candidate = c;
    Result<std::string> sealed = calendarFingerprint(withoutApproval(c));
    if (!sealed) return refuse(sealed.error());
    preview.Fingerprint = *sealed;
    return out;
  }

  if (!Config.Issue.empty()) {
    return refuse(tessaly::Errorf("{}: {}; confirm Calendar settings first", store::ErrInvalid,
                                  Config.Issue));
  }
  // A different version is a conflict and not invalid input: the slot index was chosen from a list
  // that may since have changed.
  if (c.ConfigVersion != Config.Version) {
    return refuse(tessaly::Errorf("{}: calendar settings changed; refresh the booking window",
                                  store::ErrConflict));
  }
  Result<std::chrono::sys_days> day = Date(c.Date);
  if (!day) return refuse(invalid(day.error().message()));
  const std::string type = store::Text(values, "TYPE");
  // A type that is missing, empty or a single space passes, as do J, E and R.
  if (present(values, "TYPE") && !type.empty() && type != " " && type != "J" && type != "E" &&
      type != "R") {
    return refuse(invalid("this job type is not a calendar booking"));
  }
  if (store::Text(values, "POSTED") == "true" || store::Text(values, "VOIDED") == "true") {
    return refuse(invalid("invoiced or voided jobs cannot be rescheduled"));
  }
  Result<BookingProfile> profile = Profile();
  if (!profile) return refuse(profile.error());
  // Dates compare correctly as text in year, month, day order. The saved date is exempt so that an
  // old job can be kept where it is: with today 2024-03-10 and 2024-03-01 saved, 2024-03-01 passes
  // and 2024-03-05 is refused.
  if (profile->TestDate && c.Date < preview.Today && c.Date != profile->SavedDate) {
    return refuse(invalid("the user's preferences do not allow booking a past date"));
  }
  // This runs before the range check, so minutes taken from the estimate are held to the same
  // limits as those sent by the caller.
  if (c.UseEstimate) c.Minutes = BookingEstimateMinutes(store::Text(values, "TIME_TOTAL"));
  if (c.Minutes < 1 || c.Minutes > (c.UpdateEstimate ? kMostEstimate : kMostMinutes)) {
    return refuse(invalid("scheduled duration must be between 1 and 60480 minutes"));
  }

  if (c.Mode == "slot") {
    if (c.Slot < 0 || static_cast<std::size_t>(c.Slot) >= Config.Slots.size()) {
      return refuse(invalid("choose a defined time slot"));
    }
    const Slot& slot = Config.Slots[static_cast<std::size_t>(c.Slot)];
    if (TrimSpace(slot.Label).empty()) return refuse(invalid("select a nonempty arrival window"));
    // The start sent by the caller is ignored for a slot booking. It is the start of the slot, or
    // the best time as read within that slot.
    c.Start = slot.Start;
    if (!TrimSpace(c.BestTime).empty()) {
      std::optional<std::int64_t> start = Config.LegacyStart(slot.Label, c.BestTime);
      if (!start) return refuse(tessaly::Error(store::ErrInvalid));
      c.Start = FormatClock(*start);
    }
  } else if (c.Mode == "exact") {
    Result<std::int64_t> start = Clock(c.Start);
    if (!start) return refuse(invalid(start.error().message()));
    // Writing the parsed time back gives equal times the same text, which the seal relies on.
    c.Start = FormatClock(*start);
    // The best time of an exact booking is its start; a slot booking's
    // alone is kept beside its slot. However the booking was reached, it
    // is sealed alike.
    c.BestTime.clear();
    c.Slot = Config.ExactSlot(*start);
    // A start outside every slot is allowed and has a negative index. A slot that is found but has
    // a blank label is refused, as WORK_TIME would be stored empty.
    if (c.Slot >= 0 && TrimSpace(Config.Slots[static_cast<std::size_t>(c.Slot)].Label).empty()) {
      return refuse(invalid(
          "this time maps to a blank arrival group; define a nonempty group or choose another "
          "time"));
    }
  } else {
    return refuse(invalid("choose time-slot or exact-time booking"));
  }

  // When the estimate is updated too, at least 30 minutes are reserved: a booking of 20 takes up
  // 30, while without the update it stays at 20.
  const std::int64_t reserved = c.UpdateEstimate ? std::max(c.Minutes, kLeastEstimate) : c.Minutes;
  // The look back must not leave year 1, which makes 0001-02-12 the earliest date that can be
  // booked.
  const std::chrono::sys_days from = *day - std::chrono::days(kLookbackDays);
  if (std::chrono::year_month_day(from).year() < std::chrono::year(1)) {
    return refuse(tessaly::Error(store::ErrInvalid));
  }
  // Rounds up to whole days: 1440 minutes give 1 and 1441 give 2. One more day is read because a
  // late start can run past midnight. For 90 minutes on 2024-03-11 the board covers 44 days from
  // 2024-01-29, so 12 March is its last day.
  const std::int64_t days = (reserved + kDay - 1) / kDay;
  if (std::chrono::year_month_day(*day + std::chrono::days(days + 1)).year() >
      std::chrono::year(9999)) {
    return refuse(tessaly::Error(store::ErrInvalid));
  }
  // Only an exact time is checked against other jobs, and only against the
  // crew's.
  Result<CalendarBoard> board =
      Board(FormatDate(from), days + kLookbackDays + 1, c.Route, c.Mode == "exact");
  if (!board) return refuse(board.error());
  // The events are moved out of the board here. Below this line only its routes may be used.
  const std::vector<CalendarEvent> events = CalendarDraftEvents(std::move(board->Events), draft);

  CalendarRoute route;
  bool found = false;
  // An empty name and the global name are not crews, so they skip both searches and end in the
  // refusal below.
  if (!c.Route.empty() && !tessaly::unicode::EqualFold(c.Route, "global!")) {
    for (const CalendarRoute& r : board->Routes) {
      if (tessaly::unicode::EqualFold(r.Name, c.Route)) {
        route = r;
        found = true;
        break;
      }
    }
    for (std::size_t i = 0; !found && i < temporary_routes.size(); ++i) {
      if (tessaly::unicode::EqualFold(temporary_routes[i], c.Route)) {
        // A temporary crew has seven days of unknown hours, so it can be booked without a warning
        // about hours. A listed route of the same name comes first.
        route = {.Name = temporary_routes[i], .Hours = std::vector<DayHours>(7)};
        found = true;
      }
    }
  }
  if (!found) return refuse(invalid("choose an existing crew / route"));
  c.Route = route.Name;

  const std::int64_t start_minute = Clock(c.Start).value_or(0);
  // The booking runs from first up to but not including last, as do the events compared with it.
  const std::int64_t first = minutesSinceEpoch(*day) + start_minute;
  const std::int64_t last = first + reserved;
  std::vector<CalendarEvent> related;
  if (c.Mode == "exact") {
    for (const CalendarEvent& event : events) {
      // The job being booked must not collide with its own saved place, and jobs of other crews do
      // not matter.
      if (event.ID == job || !tessaly::unicode::EqualFold(event.Route, c.Route)) continue;
      Result<std::chrono::sys_days> date = Date(event.Date);
      if (!date) continue;
      const std::int64_t midnight = minutesSinceEpoch(*date);
      // An event without a known time could start at any minute of its day, so it takes up the
      // whole day and its length on top: 30 minutes count as 1470 from midnight.
      const std::int64_t begins = event.Timed ? midnight + event.StartMinute : midnight;
      const std::int64_t ends = begins + (event.Timed ? event.Minutes : kDay + event.Minutes);
      // Bookings that only touch do not overlap: one that ends at 10:00 leaves 10:00 free for the
      // next.
      if (!(begins < last && first < ends)) continue;
      if (!event.Timed) {
        preview.Warnings.push_back({"unknown_time",
                                    "Job " + event.Number + " on " + event.Date +
                                        " has an unresolved time; check it before booking.",
                                    event.ID});
      } else if (event.ParentDraft) {
        preview.Warnings.push_back(
            {"draft_overlap",
             fmt::format("Overlaps the current unsaved Order {} at {} on {} ({} min).",
                         event.Number, event.Start, event.Date, event.Minutes),
             event.ID});
      } else {
        preview.Warnings.push_back(
            {"overlap",
             fmt::format("Overlaps {} {} at {} on {} ({} min).", overlapKind(event), event.Number,
                         event.Start, event.Date, event.Minutes),
             event.ID});
      }
      // Each event that caused a warning is sealed, so a later change to it calls for a new
      // review. Jobs that do not overlap leave the fingerprint alone.
      related.push_back(event);
    }
    // Visits each day the booking touches. From 23:00 for 120 minutes, (1380 + 120 - 1) / 1440 is
    // 1, so two days are checked. With 60 minutes it ends at midnight and the result is 0, because
    // of the 1 subtracted.
    for (std::int64_t n = 0; n <= (start_minute + reserved - 1) / kDay; ++n) {
      const std::chrono::sys_days on = *day + std::chrono::days(n);
      // The library counts from Sunday as 0, while the hours begin with Monday. The shift turns
      // Monday into 0 and Sunday into 6.
      const std::size_t weekday = (std::chrono::weekday(on).c_encoding() + 6) % 7;
      if (weekday >= route.Hours.size()) break;
      const DayHours& hours = route.Hours[weekday];
      if (!hours.Issue.empty()) {
        // One warning about hours is enough, so the loop stops at the first. The 0 says that no
        // other job is involved.
        preview.Warnings.push_back({"unknown_hours", hours.Issue, 0});
        break;
      }
      // Unknown hours cannot be broken, so the day passes without a warning and the next one is
      // checked.
      if (!hours.Known) continue;
      const std::int64_t open = Clock(hours.Start).value_or(0);
      const std::int64_t close = EndClock(hours.End).value_or(0);
      const std::int64_t part_begins = n == 0 ? start_minute : 0;
      // This is the part of the booking that falls on one day. For 23:00 and 120 minutes it is
      // 1380 to 1440 on the first day and 0 to 60 on the second.
      const std::int64_t part_ends = std::min(start_minute + reserved - n * kDay, kDay);
      if (hours.Closed || open > part_begins || close < part_ends) {
        preview.Warnings.push_back(
            {"outside_hours",
             "Outside the configured crew / route hours on " + FormatDate(on) + ".", 0});
        break;
      }
    }
  }

  store::Values booked = values;
  // The candidate's fields are laid over the order's values, so the event shows the job as it
  // would look once booked.
  for (auto& [name, text] : CandidateValues(c, Config)) booked[name] = text;
  preview.Event = calendarEvent(booked, job, 0, Config);
  preview.Event.Minutes = reserved;
  preview.Candidate = c;
  const calendar::Candidate unapproved = withoutApproval(c);
  // The seal takes in the draft, the settings, the crew and its hours, the profile and the user as
  // well as the candidate. A difference in any of them gives another fingerprint, even when the
  // warnings read the same.
  Result<std::string> sealed = calendarFingerprint(
      seal{unapproved, draft, Config, route, related, profile->ID, profile->Version, actor, job});
  if (!sealed) return refuse(sealed.error());
  preview.Fingerprint = *sealed;
  return out;
}

// Without warnings a matching fingerprint is enough. With warnings the approval must also equal
// this fingerprint, so consent given to an earlier state does not carry over.
Status BookingPreview::CheckReview(const BookingPolicy& policy) const {
  if (Fingerprint == policy.Context &&
      (Warnings.empty() || policy.Candidate.Approval == Fingerprint)) {
    return {};
  }
  return std::unexpected(store::NewValidationError(
      {{"SCHEDULER",
        "Calendar availability changed. Open the booking window and review this booking "
        "before saving."}}));
}

Result<BookingPreview> BookingPreview::ForContract(std::string_view actor, std::int64_t contract,
                                                   std::int64_t version,
                                                   std::string_view approval) const {
  json::Writer out;
  out.BeginArray();
  TY_TRY(json::Write(out, std::string("contract-booking-v1")));
  TY_TRY(json::Write(out, std::string(actor)));
  TY_TRY(json::Write(out, contract));
  TY_TRY(json::Write(out, version));
  TY_TRY(json::Write(out, Fingerprint));
  out.EndArray();
  // Works on a copy and leaves this preview as it was. The new fingerprint is made from the old
  // one together with the user, the contract and its version, so it holds for that combination.
  BookingPreview sealed = *this;
  sealed.Fingerprint = calendarFingerprintOfJSON(out.text());
  // An approval that does not equal the new fingerprint is dropped and not reported as an error;
  // the caller gets a preview without approval.
  sealed.Candidate.Approval = approval == sealed.Fingerprint ? sealed.Fingerprint : std::string();
  return sealed;
}

Status Candidate::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  // Members that are left out when empty add nothing to the sealed text. The slot is written in
  // every case, because 0 is the first slot and not a missing value.
  TY_TRY(json::WriteMemberOmitEmpty(out, "route_token", RouteToken));
  TY_TRY(json::WriteMemberOmitEmpty(out, "best_time", BestTime));
  TY_TRY(json::WriteMemberOmitEmpty(out, "update_estimate", UpdateEstimate));
  TY_TRY(json::WriteMember(out, "config_version", ConfigVersion));
  TY_TRY(json::WriteMember(out, "route", Route));
  TY_TRY(json::WriteMember(out, "date", Date));
  TY_TRY(json::WriteMember(out, "mode", Mode));
  TY_TRY(json::WriteMember(out, "start", Start));
  TY_TRY(json::WriteMember(out, "slot", Slot));
  TY_TRY(json::WriteMember(out, "minutes", Minutes));
  TY_TRY(json::WriteMember(out, "use_estimate", UseEstimate));
  TY_TRY(json::WriteMemberOmitEmpty(out, "clear", Clear));
  TY_TRY(json::WriteMemberOmitEmpty(out, "approval", Approval));
  out.EndObject();
  return {};
}

Result<Candidate> Candidate::ReadJSON(const nlohmann::json& tree) {
  Candidate c;
  TY_ASSIGN_OR_RETURN(const bool is_object, json::ReadObject(tree, "candidate"));
  if (!is_object) return c;
  // No range or mode is checked while reading. That is left to Preview, which a candidate read
  // here has to pass before it can be relied on.
  TY_TRY(json::ReadMember(tree, "route_token", c.RouteToken));
  TY_TRY(json::ReadMember(tree, "best_time", c.BestTime));
  TY_TRY(json::ReadMember(tree, "update_estimate", c.UpdateEstimate));
  TY_TRY(json::ReadMember(tree, "config_version", c.ConfigVersion));
  TY_TRY(json::ReadMember(tree, "route", c.Route));
  TY_TRY(json::ReadMember(tree, "date", c.Date));
  TY_TRY(json::ReadMember(tree, "mode", c.Mode));
  TY_TRY(json::ReadMember(tree, "start", c.Start));
  TY_TRY(json::ReadMember(tree, "slot", c.Slot));
  TY_TRY(json::ReadMember(tree, "minutes", c.Minutes));
  TY_TRY(json::ReadMember(tree, "use_estimate", c.UseEstimate));
  TY_TRY(json::ReadMember(tree, "clear", c.Clear));
  TY_TRY(json::ReadMember(tree, "approval", c.Approval));
  return c;
}

Status Warning::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "code", Code));
  TY_TRY(json::WriteMember(out, "message", Message));
  // Warnings about crew hours carry the id 0, so they are written without an order_id.
  TY_TRY(json::WriteMemberOmitEmpty(out, "order_id", OrderID));
  out.EndObject();
  return {};
}

Result<Warning> Warning::ReadJSON(const nlohmann::json& tree) {
  Warning w;
  TY_ASSIGN_OR_RETURN(const bool is_object, json::ReadObject(tree, "warning"));
  if (!is_object) return w;
  TY_TRY(json::ReadMember(tree, "code", w.Code));
  TY_TRY(json::ReadMember(tree, "message", w.Message));
  TY_TRY(json::ReadMember(tree, "order_id", w.OrderID));
  return w;
}

Status CalendarDraft::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  // The draft is sealed inside a preview, so these names matter to the fingerprint as well as to
  // ReadJSON, which looks for the same spelling.
  TY_TRY(json::WriteMember(out, "RecordID", RecordID));
  TY_TRY(json::WriteMember(out, "Event", Event));
  out.EndObject();
  return {};
}

Result<CalendarDraft> CalendarDraft::ReadJSON(const nlohmann::json& tree) {
  CalendarDraft d;
  TY_ASSIGN_OR_RETURN(const bool is_object, json::ReadObject(tree, "draft"));
  if (!is_object) return d;
  TY_TRY(json::ReadMember(tree, "RecordID", d.RecordID));
  TY_TRY(json::ReadMember(tree, "Event", d.Event));
  return d;
}

Status BookingPreview::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "candidate", Candidate));
  TY_TRY(json::WriteMember(out, "event", Event));
  out.Key("warnings");
  TY_TRY(json::WriteElements(out, Warnings));
  TY_TRY(json::WriteMember(out, "fingerprint", Fingerprint));
  TY_TRY(json::WriteMember(out, "today", Today));
  out.EndObject();
  return {};
}

Result<BookingPreview> BookingPreview::ReadJSON(const nlohmann::json& tree) {
  BookingPreview p;
  TY_ASSIGN_OR_RETURN(const bool is_object, json::ReadObject(tree, "preview"));
  // As in the other readers here, a tree that is not taken as an object, yet gives no error,
  // yields a record with its default values.
  if (!is_object) return p;
  TY_TRY(json::ReadMember(tree, "candidate", p.Candidate));
  TY_TRY(json::ReadMember(tree, "event", p.Event));
  TY_TRY(json::ReadMember(tree, "warnings", p.Warnings));
  TY_TRY(json::ReadMember(tree, "fingerprint", p.Fingerprint));
  TY_TRY(json::ReadMember(tree, "today", p.Today));
  return p;
}

}  // namespace quillstone::calendar
