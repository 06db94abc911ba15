/*
 * Exercises booking previews, their fingerprints and reviews, the passage between a candidate and
 * an order's legacy values, and the merging of an open draft into the board's events. A Script
 * holds the configuration, profile and board as plain data; its Source() wraps them in a
 * BookingSource, and preview() runs that source for job 42 under a fixed clock and session date. A
 * test changes the Script's fields first and previews afterwards, because the configuration is
 * copied when the source is made. Board requests are recorded in the Script, so a test can check
 * what was read as well as what was answered. The candidate tests need no source and call the
 * conversion functions directly.
 */
#include "quillstone/calendar/booking.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillstone/calendar/fingerprint.h"
#include "quillstone/calendar/session.h"
#include "quillstone/calendar/texts.h"
#include "quillstone/store/errors.h"
#include "tessaly/base/json_codec.h"

namespace quillstone::calendar {
namespace {

// Noon UTC on a Sunday. The usual booking date, 2024-03-11, is the Monday after it, so that date
// is in the future and uses the first entry of a route's weekly hours.
const tessaly::Instant kNow =
    std::chrono::sys_days(std::chrono::year(2024) / 3 / 10) + std::chrono::hours(12);

// Version 2 must agree with the ConfigVersion that exact() and inSlot() put in their candidates;
// otherwise a preview stops at the changed-configuration conflict before it reaches the rule under
// test.
Config utcSlots() {
  Config config = Defaults();
  config.Timezone = "UTC";
  config.Version = 2;
  return config;
}

// Known marks the hours as readable; an entry without it, such as the one with only an Issue
// further down, yields an unknown_hours warning instead of a comparison.
DayHours open(std::string start, std::string end) {
  return {.Start = std::move(start), .End = std::move(end), .Known = true};
}

// A stored job on route Alpha, numbered from its id: booked(1, "2024-03-11", 480, 120) is J1 from
// 08:00 to 10:00. With `timed` false the Start text is empty, while StartMinute still holds the
// number passed in.
CalendarEvent booked(std::int64_t id, std::string date, std::int64_t start, std::int64_t minutes,
                     bool timed = true) {
  return {.ID = id,
          .Version = 1,
          .Number = "J" + std::to_string(id),
          .Date = std::move(date),
          .Route = "Alpha",
          .Start = timed ? FormatClock(start) : "",
          .StartMinute = start,
          .Minutes = minutes,
          .Timed = timed,
          .Mode = "slot"};
}

// A source over a scripted board: the route ALPHA (open every day from
// 08:00 to 18:00) and the events a case gives.
struct Script {
  // Copied into each BookingSource, unlike the profile and board, which the callbacks read from
  // this object at the time of the call.
  Config config = utcSlots();
  BookingProfile profile{.ID = 7, .Version = 3};
  // The week has seven entries beginning with Monday, so Hours[0] governs 2024-03-11 and Hours[6]
  // is Sunday.
  CalendarBoard board{
      .Routes = {{.Name = "Alpha", .Version = 5, .Hours = std::vector(7, open("08:00", "18:00"))}}};
  // The boards the preview asked for.
  struct asking {
    std::string from;
    std::int64_t days = 0;
    std::string crew;
    bool jobs = false;
    bool operator==(const asking&) const = default;
  };
  // Grows by one entry per board call and is never reset, so a test that counts calls needs a
  // Script that has run only one preview.
  std::vector<asking> asked{};

  // The callbacks capture `this`, so the Script must outlive the returned source and stay where it
  // is. Copying a Script is fine as long as Source() is called on the copy, which is what
  // preview() does.
  BookingSource Source() {
    return {config, [this] { return tessaly::Result<BookingProfile>(profile); },
            [this](std::string_view from, std::int64_t days, std::string_view crew, bool jobs) {
              // The string_view arguments are turned into owned strings, because the recorded
              // request is read after the preview has returned and its buffers may be gone.
              asked.push_back({std::string(from), days, std::string(crew), jobs});
              return tessaly::Result<CalendarBoard>(board);
            }};
  }
};

// The route is padded and in lower case on purpose: a passing preview must trim it, match it
// without regard to case and answer with the board's spelling, "Alpha". Slot keeps its default of
// -1, so the slot found in a result was worked out from the start time.
Candidate exact(std::string date, std::string start, std::int64_t minutes) {
  return {.ConfigVersion = 2,
          .Route = " alpha ",
          .Date = std::move(date),
          .Mode = "exact",
          .Start = std::move(start),
          .Minutes = minutes};
}

// Start stays empty here; the preview derives it from the slot and, when given, the best time. The
// slot is not checked, so cases can pass -1 or 5 to provoke a refusal.
Candidate inSlot(int slot, std::string best = "") {
  return {.BestTime = std::move(best),
          .ConfigVersion = 2,
          .Route = "ALPHA",
          .Date = "2024-03-11",
          .Mode = "slot",
          .Slot = slot,
          .Minutes = 60};
}

// The value is taken without a check, so the date passed must be one that WithSessionDate accepts.
tessaly::Context onDate(std::string date) {
  return WithSessionDate(tessaly::Context::Background(), date).value();
}

// Takes the Script by reference so that the board requests stay visible to the caller. The job is
// always 42, which is why a stored event with id 42 counts as the booking's own appointment.
PreviewOutcome preview(Script& script, const Candidate& candidate, store::Values values = {},
                       std::optional<CalendarDraft> draft = std::nullopt,
                       std::vector<std::string> temporary = {}, std::string actor = "ANN") {
  return script.Source().Preview(onDate("2024-03-10"), actor, 42, values, candidate, kNow, draft,
                                 temporary);
}

// Gives each warning as code and record number, such as "overlap:1", in the preview's order, so
// comparing the list also pins that order.
std::vector<std::string> codes(const BookingPreview& p) {
  std::vector<std::string> out;
  for (const Warning& w : p.Warnings) out.push_back(w.Code + ":" + std::to_string(w.OrderID));
  return out;
}

// Each case departs from an acceptable booking in the one respect its name gives, so the message
// shows which rule answered. All refusals wrap ErrInvalid except the changed configuration, which
// wraps ErrConflict because a reload can cure it.
TEST(BookingPreviewTest, Refusals) {
  Candidate stale = exact("2024-03-11", "09:00", 60);
  stale.ConfigVersion = 1;
  Candidate other_mode = exact("2024-03-11", "09:00", 60);
  other_mode.Mode = "window";
  Candidate route_less = exact("2024-03-11", "09:00", 60);
  route_less.Route = " ";
  Candidate global = exact("2024-03-11", "09:00", 60);
  global.Route = "Global!";
  Candidate unknown_route = exact("2024-03-11", "09:00", 60);
  unknown_route.Route = "BRAVO";
  // One minute over the limit: 60480 minutes are 42 days of 1440 minutes.
  Candidate too_long = exact("2024-03-11", "09:00", 60481);
  // This length passes as a plain booking, being under 60480, but not when it is to become the
  // order's estimate. The accepted neighbour, 59999 with the same flag, is among the warning
  // cases, so the two together fix the boundary.
  Candidate estimate_too_long = exact("2024-03-11", "09:00", 60000);
  estimate_too_long.UpdateEstimate = true;
  Candidate unreadable_best = inSlot(1, "25:00");
  Script blank_label;
  // Slot 3 is the 14:00 to 16:00 window. The blank label is met from both sides: by choosing slot
  // 3 directly and by an exact time of 15:00 that falls into it, each with its own message.
  blank_label.config.Slots[3].Label = " ";
  blank_label.config.LegacyGroups = false;
  Script with_issue;
  with_issue.config.Issue = "TIME_GRP must contain five slots";
  Script past;
  past.profile.TestDate = true;
  // The saved date differs from the date the case books, 2024-03-01, so the exception for a date
  // already stored does not apply and the past date is refused.
  past.profile.SavedDate = "2024-03-02";

  const std::string inv = "invalid record";
  struct Case {
    std::string name;
    Script script;
    Candidate candidate;
    store::Values values;
    std::string error;
    // Selects the sentinel error expected below: ErrConflict when true, ErrInvalid otherwise.
    bool conflict = false;
  } cases[] = {
      {"a configuration with an issue",
       with_issue,
       exact("2024-03-11", "09:00", 60),
       {},
       inv + ": TIME_GRP must contain five slots; confirm Calendar settings first"},
      {"a changed configuration",
       {},
       stale,
       {},
       "the record changed; reload it before saving: calendar settings changed; refresh the "
       "booking window",
       true},
      {"no date", {}, exact("2024-02-30", "09:00", 60), {}, inv + ": use a valid YYYY-MM-DD date"},
      {"a job type of its own",
       {},
       exact("2024-03-11", "09:00", 60),
       {{"TYPE", "I"}},
       inv + ": this job type is not a calendar booking"},
      {"a posted job",
       {},
       exact("2024-03-11", "09:00", 60),
       {{"POSTED", "true"}},
       inv + ": invoiced or voided jobs cannot be rescheduled"},
      {"a voided job",
       {},
       exact("2024-03-11", "09:00", 60),
       {{"VOIDED", "true"}},
       inv + ": invoiced or voided jobs cannot be rescheduled"},
      {"a past date under a profile that forbids it",
       past,
       exact("2024-03-01", "09:00", 60),
       {},
       inv + ": the user's preferences do not allow booking a past date"},
      {"no minutes",
       {},
       exact("2024-03-11", "09:00", 0),
       {},
       inv + ": scheduled duration must be between 1 and 60480 minutes"},
      {"60481 minutes",
       {},
       too_long,
       {},
       inv + ": scheduled duration must be between 1 and 60480 minutes"},
      {"60000 minutes as an estimate",
       {},
       estimate_too_long,
       {},
       inv + ": scheduled duration must be between 1 and 60480 minutes"},
      {"a slot past the five", {}, inSlot(5), {}, inv + ": choose a defined time slot"},
      {"no slot", {}, inSlot(-1), {}, inv + ": choose a defined time slot"},
      {"a blank slot label",
       blank_label,
       inSlot(3),
       {},
       inv + ": select a nonempty arrival window"},
      {"a slot best time that does not read", {}, unreadable_best, {}, inv},
      {"an exact time that does not read",
       {},
       exact("2024-03-11", "25:00", 60),
       {},
       inv + ": use a valid 24-hour HH:MM time"},
      {"an exact time in a blank group",
       blank_label,
       exact("2024-03-11", "15:00", 60),
       {},
       inv + ": this time maps to a blank arrival group; define a nonempty group or choose "
             "another time"},
      {"another mode", {}, other_mode, {}, inv + ": choose time-slot or exact-time booking"},
      {"no route", {}, route_less, {}, inv + ": choose an existing crew / route"},
      {"global!", {}, global, {}, inv + ": choose an existing crew / route"},
      {"a route the board lacks", {}, unknown_route, {}, inv + ": choose an existing crew / route"},
      {"a window before year 1", {}, exact("0001-01-10", "09:00", 60), {}, inv},
      {"a window past year 9999", {}, exact("9999-12-31", "09:00", 60), {}, inv},
  };
  // The loop variable is not const because a preview records its board request in the case's own
  // Script. The last two cases have valid dates; they fail because the range read around them,
  // from 42 days before to one day after, leaves years 1 to 9999.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    PreviewOutcome got = preview(c.script, c.candidate, c.values);
    ASSERT_FALSE(got.status);
    EXPECT_EQ(got.status.error().message(), c.error);
    EXPECT_TRUE(got.status.error().Is(c.conflict ? store::ErrConflict : store::ErrInvalid));
    // Today must be filled in even on a refusal, since a booking window still needs the working
    // date to draw itself.
    EXPECT_EQ(got.preview.Today, "2024-03-10");
  }

  Script failing;
  BookingSource source = failing.Source();
  // Only the board callback is replaced; configuration and profile still succeed, so the preview
  // gets as far as asking for the board. The error must come back with its own text and not
  // wrapped as an invalid record, which would blame the user's input for a failed read.
  source.Board = [](std::string_view, std::int64_t, std::string_view,
                    bool) -> tessaly::Result<CalendarBoard> {
    return std::unexpected(tessaly::Error::New("board gone"));
  };
  PreviewOutcome board_error = source.Preview(onDate("2024-03-10"), "ANN", 42, {},
                                              exact("2024-03-11", "09:00", 60), kNow, {}, {});
  EXPECT_EQ(board_error.status.error().message(), "board gone");
  EXPECT_FALSE(board_error.status.error().Is(store::ErrInvalid));
}

// The configuration issue, the old version and the unreadable date would each refuse an ordinary
// candidate. Clearing a booking must pass before those checks, or an order could not be freed from
// a time while the settings are in dispute.
TEST(BookingPreviewTest, AClearedCandidateIsAcceptedFirst) {
  Script script;
  script.config.Issue = "check";
  Candidate cleared = exact("not a date", "09:00", 60);
  cleared.Clear = true;
  cleared.ConfigVersion = 1;
  cleared.RouteToken = "token";
  cleared.UpdateEstimate = true;
  cleared.Approval = "seen";
  PreviewOutcome got = preview(script, cleared);
  ASSERT_TRUE(got.status) << got.status.error().message();
  // The route is trimmed and upper-cased but does not take the board's spelling, because no board
  // is read. The token and the update flag are dropped, minutes become 0 and the length follows
  // the estimate, while the approval and the old configuration version survive.
  EXPECT_EQ(tessaly::json::ToText(got.preview.Candidate).value(),
            R"({"config_version":1,"route":"ALPHA","date":"not a date","mode":"","start":"",)"
            R"("slot":-1,"minutes":0,"use_estimate":true,"clear":true,"approval":"seen"})");
  EXPECT_TRUE(got.preview.Warnings.empty());
  EXPECT_EQ(got.preview.Event, CalendarEvent{});
  // The seal of a cleared booking covers the candidate alone, without its approval. Leaving the
  // approval in would make the fingerprint change as soon as the user accepted it.
  Candidate unapproved = got.preview.Candidate;
  unapproved.Approval.clear();
  EXPECT_EQ(got.preview.Fingerprint, calendarFingerprint(unapproved).value());
  EXPECT_TRUE(script.asked.empty());
}

// Covers accepted previews: which warnings arise and in what order, and how start, slot and
// reserved minutes are normalised. Warnings do not make the status fail.
TEST(BookingPreviewTest, WarningsAndStarts) {
  // Five jobs in the first slot, one of them the job itself.
  auto fiveJobs = [] {
    Script s;
    for (std::int64_t id : {1, 2, 3, 4, 42})
      s.board.Events.push_back(booked(id, "2024-03-11", 480, 120));
    // Jobs 4 and 3 become invoiced and voided. Both are still expected among the overlaps, so
    // neither state frees the crew's time.
    s.board.Events[3].Posted = true;
    s.board.Events[2].Voided = true;
    return s;
  };
  Script late;
  // Hours end at 24:00, so a booking from 23:30 for 60 minutes runs to 00:30 on Tuesday without a
  // gap at midnight. The next Script closes Tuesday, and the same booking then warns because of
  // its last 30 minutes alone.
  late.board.Routes[0].Hours = std::vector(7, open("00:00", "24:00"));
  Script late_closed = late;
  late_closed.board.Routes[0].Hours[1] = {.Closed = true, .Known = true};  // Tuesday
  Script unreadable_hours;
  unreadable_hours.board.Routes[0].Hours[0] = {.Issue = "Crew hours cannot be interpreted"};
  Script unresolved;
  // A job without a time might start as late as the end of its day. With 11 minutes it could reach
  // 00:11 on the 11th and touch a booking at 00:10; with 10 minutes it ends at 00:10 at the
  // latest, and since an end may meet a start, the next Script expects no unknown_time warning.
  unresolved.board.Events = {booked(9, "2024-03-10", 0, 11, false)};
  Script resolved_in_time;
  resolved_in_time.board.Events = {booked(9, "2024-03-10", 0, 10, false)};
  Script elsewhere;
  elsewhere.board.Events = {booked(9, "2024-03-11", 480, 120)};
  // Same day and hours as the booking, but on another route, so it must not count even though the
  // board returned it.
  elsewhere.board.Events[0].Route = "BRAVO";
  Script long_before;
  // Starts at 16:00 on 1 February and lasts 42 days, so it ends at 16:00 on 14 March and still
  // covers the booking on the 11th. A search over the booked day alone would miss it.
  long_before.board.Events = {booked(9, "2024-02-01", 960, 60480)};

  // "9:00" must come back as "09:00". Because the length becomes the estimate, the event reserves
  // at least 30 minutes rather than the 10 asked for.
  Candidate estimate = exact("2024-03-11", "9:00", 10);
  estimate.UpdateEstimate = true;
  Candidate most_estimate = exact("2024-03-11", "09:00", 59999);
  most_estimate.UpdateEstimate = true;

  struct Case {
    std::string name;
    Script script;
    Candidate candidate;
    std::vector<std::string> warnings;
    std::string start;
    int slot;
    // The length of the resulting event, which can exceed the candidate's own minutes when an
    // estimate is raised to 30.
    std::int64_t event_minutes;
  } cases[] = {
      {"a slot booking beside five jobs", fiveJobs(), inSlot(0), {}, "08:00", 0, 60},
      {"an exact booking over the same jobs",
       fiveJobs(),
       exact("2024-03-11", "08:30", 60),
       {"overlap:1", "overlap:2", "overlap:3", "overlap:4"},
       "08:30",
       0,
       60},
      {"60480 minutes",
       {},
       exact("2024-03-11", "08:00", 60480),
       {"outside_hours:0"},
       "08:00",
       0,
       60480},
      {"59999 minutes as an estimate", {}, most_estimate, {"outside_hours:0"}, "09:00", 0, 59999},
      {"10 minutes as an estimate reserve 30", {}, estimate, {}, "09:00", 0, 30},
      {"23:30 for an hour on two open days",
       late,
       exact("2024-03-11", "23:30", 60),
       {},
       "23:30",
       4,
       60},
      {"23:30 for an hour into a closed Tuesday",
       late_closed,
       exact("2024-03-11", "23:30", 60),
       {"outside_hours:0"},
       "23:30",
       4,
       60},
      {"before the crew starts",
       {},
       exact("2024-03-11", "07:30", 60),
       {"outside_hours:0"},
       "07:30",
       -1,
       60},
      {"hours that cannot be read",
       unreadable_hours,
       exact("2024-03-11", "09:00", 60),
       {"unknown_hours:0"},
       "09:00",
       0,
       60},
      {"a best time before a slot's start", {}, inSlot(2, "09:00"), {}, "21:00", 2, 60},
      {"an unresolved time the day before",
       unresolved,
       exact("2024-03-11", "00:10", 60),
       {"unknown_time:9", "outside_hours:0"},
       "00:10",
       -1,
       60},
      {"an unresolved time that ends in time",
       resolved_in_time,
       exact("2024-03-11", "00:10", 60),
       {"outside_hours:0"},
       "00:10",
       -1,
       60},
      {"another route's job", elsewhere, exact("2024-03-11", "08:30", 60), {}, "08:30", 0, 60},
      {"a six-week booking reaching in",
       long_before,
       exact("2024-03-11", "08:30", 60),
       {"overlap:9"},
       "08:30",
       0,
       60},
  };
  // The slot case with best time "09:00" shows the afternoon reading: slot 2 starts at 12:00, so
  // an earlier time is taken twelve hours later, as 21:00. It expects no warning although the crew
  // stops at 18:00.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    PreviewOutcome got = preview(c.script, c.candidate);
    ASSERT_TRUE(got.status) << got.status.error().message();
    EXPECT_EQ(codes(got.preview), c.warnings);
    EXPECT_EQ(got.preview.Candidate.Start, c.start);
    EXPECT_EQ(got.preview.Candidate.Slot, c.slot);
    EXPECT_EQ(got.preview.Candidate.Route, "Alpha");
    EXPECT_EQ(got.preview.Event.Minutes, c.event_minutes);
    EXPECT_EQ(got.preview.Event.Route, "Alpha");
    EXPECT_EQ(got.preview.Today, "2024-03-10");
    // Only an exact time is checked against the crew's other jobs.
    ASSERT_EQ(c.script.asked.size(), 1U);
    // The board is asked with the upper-cased key, while candidate and event carry the spelling
    // "Alpha".
    EXPECT_EQ(c.script.asked[0].crew, "ALPHA");
    EXPECT_EQ(c.script.asked[0].jobs, c.candidate.Mode == "exact");
  }
}

// Fixes the full wording and sequence of the warnings, which users read before accepting. The
// booking runs from 08:30 to 09:30 and touches J1 (08:00 to 10:00), J2 (09:00 to 09:30) and J3
// (08:20 to 08:50).
TEST(BookingPreviewTest, Messages) {
  Script script;
  script.board.Events = {booked(1, "2024-03-11", 480, 120), booked(2, "2024-03-11", 540, 30),
                         booked(3, "2024-03-11", 500, 30), booked(4, "2024-03-10", 0, 600, false)};
  script.board.Events[1].Posted = true;
  script.board.Events[2].Posted = true;
  // J3 is both posted and voided; the voided wording wins over the invoiced one.
  script.board.Events[2].Voided = true;
  script.board.Routes[0].Hours[0] = {.Closed = true, .Known = true};
  PreviewOutcome got = preview(script, exact("2024-03-11", "08:30", 60));
  ASSERT_TRUE(got.status) << got.status.error().message();
  std::string messages;
  for (const Warning& w : got.preview.Warnings) messages += w.Message + "\n";
  EXPECT_EQ(messages,
            "Overlaps job J1 at 08:00 on 2024-03-11 (120 min).\n"
            "Overlaps invoiced job J2 at 09:00 on 2024-03-11 (30 min).\n"
            "Overlaps voided invoice J3 at 08:20 on 2024-03-11 (30 min).\n"
            "Job J4 on 2024-03-10 has an unresolved time; check it before booking.\n"
            "Outside the configured crew / route hours on 2024-03-11.\n");
  // The range starts 42 days before the booked date, the longest a job may last, so that an early
  // job still running is found. Those 42 days, the day itself and the one after make 44.
  EXPECT_EQ(script.asked, (std::vector<Script::asking>{{"2024-01-29", 44, "ALPHA", true}}));

  // A new order has no record number, so the overlap is reported with OrderID 0 and a code of its
  // own. The booking is for job 5, so this draft is a different order and is not excused as the
  // job's own appointment.
  CalendarDraft draft{.RecordID = 0, .Event = booked(0, "2024-03-11", 540, 60)};
  draft.Event->ParentDraft = true;
  // booked() would have numbered it "J0". An unnumbered draft leaves the number blank in the
  // message, hence the two spaces after "Order" in the expected text.
  draft.Event->Number = "";
  Script moves;
  PreviewOutcome moved = moves.Source().Preview(onDate("2024-03-10"), "ANN", 5, {},
                                                exact("2024-03-11", "09:30", 30), kNow, draft, {});
  ASSERT_TRUE(moved.status) << moved.status.error().message();
  ASSERT_EQ(moved.preview.Warnings.size(), 1u);
  EXPECT_EQ(moved.preview.Warnings[0],
            (Warning{"draft_overlap",
                     "Overlaps the current unsaved Order  at 09:00 on 2024-03-11 (60 min).", 0}));
}

TEST(BookingPreviewTest, ProfilesRoutesAndTheJob) {
  Script past;
  past.profile.TestDate = true;
  past.profile.SavedDate = "2024-03-01";
  // With past dates forbidden, the saved date 2024-03-01 may stand and the session's own date,
  // 2024-03-10, is not past. 2024-03-02 is refused although it is later than the saved date: the
  // exception is for that exact date.
  EXPECT_TRUE(preview(past, exact("2024-03-01", "09:00", 60)).status);
  EXPECT_TRUE(preview(past, exact("2024-03-10", "09:00", 60)).status);
  EXPECT_FALSE(preview(past, exact("2024-03-02", "09:00", 60)).status);

  Script temporary;
  temporary.board.Events = {booked(1, "2024-03-11", 480, 120)};
  // The route is absent from the board's route list and known only through the temporary names
  // passed below. The result takes its spelling from that list, "NewCrew", and a start at 05:00
  // draws no hours warning. The stored job begins at 08:00, after the booking has ended at 06:00.
  temporary.board.Events[0].Route = "NEWCREW";
  Candidate fresh = exact("2024-03-11", "05:00", 60);
  fresh.Route = "newcrew";
  PreviewOutcome got = preview(temporary, fresh, {}, std::nullopt, {"Other", "NewCrew"});
  ASSERT_TRUE(got.status) << got.status.error().message();
  EXPECT_EQ(got.preview.Candidate.Route, "NewCrew");
  EXPECT_TRUE(got.preview.Warnings.empty());

  // The job's own stored appointment never conflicts.
  Script own;
  own.board.Events = {booked(42, "2024-03-11", 480, 120)};
  got = preview(own, exact("2024-03-11", "09:00", 60));
  ASSERT_TRUE(got.status);
  EXPECT_TRUE(got.preview.Warnings.empty());

  // The event is the job's values with the booking laid over them.
  got = preview(own, exact("2024-03-11", "15:00", 45),
                {{"WORK_ORDER", "J42"},
                 {"COMPANY", "ACME"},
                 {"WORK_TIME", "08-10"},
                 {"TIME_TOTAL", "2:00"},
                 {"TYPE", " "}});
  ASSERT_TRUE(got.status);
  // The booking wins over the order's values: 15:00 replaces the "08-10" window with "02-04", and
  // 45 minutes replace the 2:00 estimate. Version is 0 rather than the board event's 1, as the
  // event is built from the values passed in. The blank TYPE passes as an ordinary job.
  EXPECT_EQ(got.preview.Event.Slot, "02-04");
  EXPECT_EQ(got.preview.Event.Start, "15:00");
  EXPECT_EQ(got.preview.Event.Name, "ACME");
  EXPECT_EQ(got.preview.Event.Version, 0);
  EXPECT_EQ(got.preview.Event.Minutes, 45);
  EXPECT_EQ(got.preview.Event.Mode, "exact");

  Candidate following = exact("2024-03-11", "09:00", 5);
  // The candidate's own 5 minutes give way to the order's 1:15, which is 75.
  following.UseEstimate = true;
  got = preview(own, following, {{"TIME_TOTAL", "1:15"}});
  EXPECT_EQ(got.preview.Candidate.Minutes, 75);
}

// The fingerprint must change with whatever the user's decision rested on and stay put otherwise;
// a seal that moved for unrelated reasons would force needless reviews.
TEST(BookingPreviewTest, FingerprintAndReview) {
  Script base;
  base.board.Events = {booked(1, "2024-03-11", 480, 120), booked(2, "2024-03-12", 480, 60)};
  const Candidate wanted = exact("2024-03-11", "09:00", 60);
  const std::string seal = preview(base, wanted).preview.Fingerprint;
  EXPECT_EQ(preview(base, wanted).preview.Fingerprint, seal);

  Script hours = base;
  // Sunday's hours count towards the seal although the booking is on Monday, so any change to the
  // route's week asks for a new review.
  hours.board.Routes[0].Hours[6] = open("09:00", "12:00");
  Script related = base;
  related.board.Events[0].Street = "2 Elm St";
  Script profile = base;
  profile.profile.Version = 4;
  Script unrelated = base;
  // J2 is on the 12th and does not overlap the booking, so editing it leaves the seal as it was.
  // J1, edited above, overlaps and therefore is part of what was sealed.
  unrelated.board.Events[1].Street = "2 Elm St";
  EXPECT_NE(preview(hours, wanted).preview.Fingerprint, seal);
  EXPECT_NE(preview(related, wanted).preview.Fingerprint, seal);
  EXPECT_NE(preview(profile, wanted).preview.Fingerprint, seal);
  EXPECT_NE(preview(base, wanted, {}, std::nullopt, {}, "BOB").preview.Fingerprint, seal);
  EXPECT_EQ(preview(unrelated, wanted).preview.Fingerprint, seal);
  Candidate approved = wanted;
  // The approval is the seal itself, so it cannot take part in computing it; otherwise accepting a
  // warning would at once make the acceptance stale.
  approved.Approval = seal;
  EXPECT_EQ(preview(base, approved).preview.Fingerprint, seal);
  // A pick from the calendar carries its start as the best time as well;
  // the same booking read back from the order it was staged into carries
  // none. Both are one booking, sealed alike.
  Candidate picked = wanted;
  picked.BestTime = "09:00";
  const BookingPreview of_pick = preview(base, picked).preview;
  EXPECT_EQ(of_pick.Fingerprint, seal);
  // Goes the whole way a saved booking goes: normalised candidate, legacy values, candidate again.
  // The non-classic reading turns the stored best time back into an exact start, and without it
  // the seals could not agree.
  const Candidate staged = OrderBookingCandidate(CandidateValues(of_pick.Candidate, base.config),
                                                 base.config, 60, false, false);
  EXPECT_EQ(preview(base, staged).preview.Fingerprint, seal);

  const BookingPreview warned = preview(base, wanted).preview;
  // The overlap with J1 is needed: the second case below fails only because there is a warning
  // left unaccepted.
  ASSERT_EQ(warned.Warnings.size(), 1u);
  struct Case {
    std::string name;
    std::string context;
    std::string approval;
    bool stands;
  } cases[] = {
      {"reviewed and accepted", seal, seal, true},
      {"reviewed, warnings not accepted", seal, "", false},
      {"another review", "other", seal, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BookingPolicy policy{.Context = c.context};
    policy.Candidate.Approval = c.approval;
    tessaly::Status review = warned.CheckReview(policy);
    ASSERT_EQ(review.has_value(), c.stands);
    if (!review) {
      EXPECT_TRUE(review.error().Is(store::ErrInvalid));
      EXPECT_EQ(review.error().message(), "Review the highlighted fields");
      ASSERT_NE(review.error().As<store::ValidationError>(), nullptr);
      EXPECT_EQ(review.error().As<store::ValidationError>()->Fields.at("SCHEDULER"),
                "Calendar availability changed. Open the booking window and review this booking "
                "before saving.");
    }
  }
  Script empty;
  BookingPreview quiet = preview(empty, wanted).preview;
  // Without warnings, a matching Context is enough and the empty Approval does not matter.
  EXPECT_TRUE(quiet.CheckReview({.Context = quiet.Fingerprint}));
  EXPECT_NE(tessaly::json::ToText(quiet).value().find(R"("warnings":[],)"), std::string::npos);

  BookingPreview contract = warned.ForContract("ANN", 8, 2, "").value();
  EXPECT_NE(contract.Fingerprint, warned.Fingerprint);
  // The new seal hashes the actor, contract number and version around the old seal, so an
  // acceptance given for one contract or version does not carry over to another.
  EXPECT_EQ(contract.Fingerprint,
            calendarFingerprintOfJSON(R"(["contract-booking-v1","ANN",8,2,")" + seal + R"("])"));
  EXPECT_EQ(contract.Candidate.Approval, "");
  // Only an approval equal to the new seal is kept; the empty one above stays empty.
  EXPECT_EQ(warned.ForContract("ANN", 8, 2, contract.Fingerprint).value().Candidate.Approval,
            contract.Fingerprint);
}

// Reads candidates out of order values first, then writes candidates back into them. In the
// reading cases " 3:15 " under "02-04" becomes 15:15, because 03:15 lies before the slot's start
// at 14:00. The unreadable "noon" is carried along unchanged, so the user's text is not lost.
TEST(BookingCandidateTest, FromAndIntoAnOrder) {
  const Config config = utcSlots();
  struct Case {
    std::string name;
    store::Values values;
    bool classic;
    std::string candidate;
  } cases[] = {
      {"a slot",
       {{"SCHEDULER", "Alpha"}, {"WORK_DATE", "2024-03-11"}, {"WORK_TIME", "10-12"}},
       false,
       R"({"config_version":2,"route":"Alpha","date":"2024-03-11","mode":"slot",)"
       R"("start":"10:00","slot":1,"minutes":45,"use_estimate":false})"},
      {"a best time makes it exact",
       {{"WORK_TIME", "02-04"}, {"BEST_TIME", " 3:15 "}},
       false,
       R"({"config_version":2,"route":"","date":"","mode":"exact","start":"15:15","slot":3,)"
       R"("minutes":45,"use_estimate":false})"},
      {"a classic profile keeps the slot",
       {{"WORK_TIME", "02-04"}, {"BEST_TIME", " 3:15 "}},
       true,
       R"({"best_time":" 3:15 ","config_version":2,"route":"","date":"","mode":"slot",)"
       R"("start":"15:15","slot":3,"minutes":45,"use_estimate":false})"},
      {"an unreadable best time is kept as it is",
       {{"WORK_TIME", "*****"}, {"BEST_TIME", "noon"}},
       false,
       R"({"config_version":2,"route":"","date":"","mode":"exact","start":"noon","slot":-1,)"
       R"("minutes":45,"use_estimate":false})"},
      {"no time",
       {{"WORK_TIME", "  "}, {"BEST_TIME", " "}},
       false,
       R"({"config_version":2,"route":"","date":"","mode":"slot","start":"","slot":-1,)"
       R"("minutes":45,"use_estimate":false,"clear":true})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tessaly::json::ToText(OrderBookingCandidate(c.values, config, 45, false, c.classic))
                  .value(),
              c.candidate);
  }
  // The order's 0:10 replaces the 45 minutes passed in and is then raised to the minimum of 30.
  EXPECT_EQ(OrderBookingCandidate({{"TIME_TOTAL", "0:10"}}, config, 45, true, false).Minutes, 30);

  struct Into {
    std::string name;
    Candidate candidate;
    std::string work_time;
    std::string best_time;
  } intos[] = {
      {"a slot with its best time", inSlot(2, "09:00"), "12-02", "09:00"},
      {"an exact time in a slot", exact("2024-03-11", "15:15", 30), "02-04", "15:15"},
      {"an exact time before the slots", exact("2024-03-11", "06:00", 30), "*****", "06:00"},
      {"an exact time at the slots' start", exact("2024-03-11", "08:00", 30), "08-10", "08:00"},
      {"a slot outside the configuration", inSlot(7), "*****", ""},
  };
  // The best time is written as the candidate gives it: "09:00" in slot 2 is not stored as 21:00,
  // since the shift happens when it is read. A slot index outside the configuration is stored as
  // "*****" instead of being used to look up a label.
  for (const Into& c : intos) {
    SCOPED_TRACE(c.name);
    store::Values got = CandidateValues(c.candidate, config);
    EXPECT_EQ(got.at("WORK_TIME"), c.work_time);
    EXPECT_EQ(got.at("BEST_TIME"), c.best_time);
    EXPECT_EQ(got.at("WORK_DAY"), "MON");
  }
  Config plain{.Slots = {{"A", "08:00", "10:00"}}};
  // 12:00 lies beyond the only slot, which ends at 10:00, so there is no label to store.
  EXPECT_EQ(CandidateValues(exact("2024-03-11", "12:00", 30), plain).at("WORK_TIME"), "*****");
  Candidate cleared = inSlot(1, "09:00");
  // Route, date and weekday survive the clearing; only the two time values are emptied. They must
  // be present and blank rather than missing, so that laying them over an order erases its old
  // time.
  cleared.Clear = true;
  EXPECT_EQ(CandidateValues(cleared, config), (store::Values{{"SCHEDULER", "ALPHA"},
                                                             {"WORK_DATE", "2024-03-11"},
                                                             {"WORK_DAY", "MON"},
                                                             {"WORK_TIME", ""},
                                                             {"BEST_TIME", ""}}));
}

// An exact booking is stored so that it reads back at the minute booked,
// whatever the minute and however the slots' labels fall.
TEST(BookingCandidateTest, AnExactTimeReadsBackAsBooked) {
  Config odd = utcSlots();
  // These labels set their own starts, such as 08:30 for "8.5-9", and leave gaps between windows.
  // The status is checked before the configuration is taken from the outcome.
  const Outcome labelled =
      odd.WithLegacyLabels(std::vector<std::string>{"8.5-9", "10-12", "1-3", "3-5", "5-7"});
  ASSERT_TRUE(labelled.status) << labelled.status.error().message();
  odd = labelled.config;
  const Config plain{.Slots = {{"A", "08:00", "10:00"},
                               {"B", "10:00", "12:00"},
                               {"C", "13:00", "14:00"},
                               {"D", "14:00", "16:00"},
                               {"E", "16:00", "18:00"}}};
  for (const Config& config : {utcSlots(), odd, plain}) {
    // All 1440 minutes of the day are tried, as a wrong label may shift only some of them: 08:15
    // stored under "8.5-9" would precede the slot's start and read back as 20:15.
    for (std::int64_t minute = 0; minute < 1440; ++minute) {
      SCOPED_TRACE(config.Slots[0].Label + " " + FormatClock(minute));
      const store::Values values =
          CandidateValues(exact("2024-03-11", FormatClock(minute), 30), config);
      EXPECT_EQ(config.LegacyEventStart(store::Text(values, "WORK_TIME"),
                                        store::Text(values, "BEST_TIME")),
                minute);
      EXPECT_EQ(OrderBookingCandidate(values, config, 30, false, false).Start, FormatClock(minute));
    }
  }
  // Within the slots the label is the slot's; before the first slot, and in
  // a legacy slot that starts after the minute, it is "*****".
  struct Case {
    // Points at the local configurations above, so `odd` must already hold its relabelled value
    // when the cases run.
    const Config* config;
    std::string start;
    std::string label;
  } cases[] = {
      {&odd, "08:15", "*****"}, {&odd, "08:30", "8.5-9"},   {&odd, "09:30", "*****"},
      {&odd, "12:30", "*****"}, {&odd, "13:00", "1-3"},     {&plain, "12:30", "*****"},
      {&plain, "13:00", "C"},   {&plain, "07:59", "*****"}, {&plain, "20:00", "*****"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    EXPECT_EQ(CandidateValues(exact("2024-03-11", c.start, 30), *c.config).at("WORK_TIME"),
              c.label);
  }
}

TEST(BookingCandidateTest, DraftMerging) {
  const std::vector<CalendarEvent> stored = {booked(1, "2024-03-11", 480, 60),
                                             booked(5, "2024-03-11", 600, 60)};
  EXPECT_EQ(CalendarDraftEvents(stored, std::nullopt), stored);

  // Books the same date, start and length as stored job 5, so it takes that event's place. The
  // differing street, version and posted flag show which side each field comes from.
  CalendarEvent same = booked(5, "2024-03-11", 600, 60);
  same.Version = 0;
  same.Street = "draft street";
  same.Posted = true;
  std::vector<CalendarEvent> merged = CalendarDraftEvents(stored, CalendarDraft{5, same});
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged[1].Street, "draft street");
  // Version and the posted flag come from the stored event, because an unsaved draft cannot change
  // them; the street comes from the draft.
  EXPECT_EQ(merged[1].Version, 1);
  EXPECT_FALSE(merged[1].Posted);
  EXPECT_TRUE(merged[1].ParentSaved);

  // Only the date differs, which is enough for the bookings not to be alike. The board then shows
  // both: the stored event marked as saved, at its old date, and the draft unchanged at the end.
  CalendarEvent moved = booked(5, "2024-03-12", 600, 60);
  moved.ParentDraft = true;
  merged = CalendarDraftEvents(stored, CalendarDraft{5, moved});
  ASSERT_EQ(merged.size(), 3u);
  EXPECT_TRUE(merged[1].ParentSaved);
  EXPECT_EQ(merged[1].Date, "2024-03-11");
  EXPECT_EQ(merged[2], moved);

  // A draft that has no event yet and no record number neither marks nor adds anything.
  merged = CalendarDraftEvents(stored, CalendarDraft{0, std::nullopt});
  EXPECT_EQ(merged, stored);
}

}  // namespace
}  // namespace quillstone::calendar
