/*
 * Runs the Valid step and the booking review against a scripted reader and a fixed clock.
 * workspace() supplies the configuration, one route, the booked jobs and the user's profile;
 * newOrder() and leaving() supply the draft and the step taken on it. The tests then compare the
 * returned result and, for reviews, what stagedBooking() finds on the draft. The session's date is
 * 2024-03-12 while the clock stands at 2024-03-10, so a case about past dates and one about the
 * review's time rest on different values.
 */
#include "quillstone/tessalyqs/calendar/schedule_entry.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "quillstone/calendar/fake_reader_testing.h"
#include "quillstone/store/errors.h"
#include "quillstone/tessalyqs/orders/calculation_state.h"
#include "quillstone/tessalyqs/orders/staged_booking.h"
#include "quillstone/tessalyqs/reference/profiles.h"
#include "quillstone/tessalyqs/reference/stored_record.h"
#include "tessaly/base/fixed_clock.h"
#include "tessaly/base/json_codec.h"

namespace quillstone::tessalyqs {
namespace {

using calendar::testing::FakeReader;
using calendar::testing::integer;
using calendar::testing::Row;
using calendar::testing::text;
namespace entry = tessaly::entry;
namespace record = tessaly::record;
namespace value = tessaly::value;

// An exact job of 60 minutes on ALPHA on 2024-03-11 as the board reads it.
Row exactJob(std::int64_t id, std::string number, std::string start) {
  // The row is read by position: three integers, then 13 texts, 16 columns in all. Start and
  // number are filled in afterwards at 6 and 7, which are blank in the list, so a column added
  // before them shifts both.
  Row row = {integer(id), integer(1), integer(60)};
  for (std::string_view v : {"2024-03-11", "ALPHA", "", "", "", "", "", "", "", "", "1:00",
                             "false", "false"}) {
    row.push_back(text(v));
  }
  row[6] = text(start);
  row[7] = text(number);
  return row;
}

// A workspace with the default slots in UTC, the route ALPHA open from
// 08:00 to 18:00 every day, `jobs` booked, and the user's order profile
// with `classic` and `test_date`.
FakeReader workspace(std::vector<Row> jobs = {}, bool classic = false, bool test_date = false) {
  FakeReader reader;
  // The configuration is stored as JSON text and goes through the codec like a saved one. Only the
  // timezone is changed, so the slot numbers in the tests refer to the default slots.
  calendar::Config config = calendar::Defaults();
  config.Timezone = "UTC";
  reader.Answers("qs.report.calendar", {{text(tessaly::json::ToText(config).value())}});
  Row route = {text("ALPHA"), integer(3)};
  // Hours are in tenths: 80 is 08:00 and 180 is 18:00. Each of the seven days takes an opening and
  // a closing column, giving 14 after the name and the integer before them.
  for (int day = 0; day < 7; ++day) {
    route.push_back(integer(80));
    route.push_back(integer(180));
  }
  reader.Answers("qs.board.routes", {route});
  reader.Answers("qs.board.other", {});
  reader.Answers("qs.board.symbols", {});
  reader.Answers("qs.board.events", std::move(jobs), 2);
  reader.Answers("qs.board.notes", {}, 2);
  reader.Answers("qs.board.profile", {{integer(9), integer(1), integer(0)}}, 1);
  reader.Answers("qs.calendar.names", {{text("ALPHA")}});
  // The 5 answered here is the id under which the profile record is stored below as SYSTEM/5; the
  // two have to change together.
  reader.Answers(std::string(kProfileOwnerStatement), {{integer(5)}}, 1);
  record::ValueMap profile;
  // Gives each profile field an empty text first, so the record is complete, and then sets the two
  // the tests depend on. The loop has to come first or it would blank them again.
  for (std::string_view field : kOrderProfileFields) profile[std::string(field)] = text("");
  profile["CLASSIC_SC"] = text(classic ? "true" : "false");
  profile["TEST_DATE"] = text(test_date ? "true" : "false");
  reader.records["SYSTEM/5"] = {.Entity = "SYSTEM",
                                .ID = record::ID{integer(5)},
                                .Version = 2,
                                .Values = std::move(profile)};
  return reader;
}

// The review's clock: noon of the day before the bookings.
const tessaly::FixedClock kClock(std::chrono::sys_days(std::chrono::year(2024) / 3 / 10) +
                                 std::chrono::hours(12));

// The default date is a Tuesday, and the weekday case relies on it: "tue" has to skip to
// 2024-03-19. The date 2024-03-01 is past by it.
tessaly::app::Session session(std::string date = "2024-03-12") {
  tessaly::app::Session out{.BusinessDate = value::ParseDate(date).value()};
  out.Principal.user_id = "ann";
  out.Principal.roles = {"*"};
  return out;
}

// A draft with no Base counts as a new order. Its calculation state is captured through an empty
// reader, since the case of a cancelled job reads that state back and changes it.
record::Draft newOrder(record::ValueMap values = {}) {
  record::Draft draft;
  draft.Entity = "ORDERS";
  draft.Values = std::move(values);
  FakeReader none;
  EXPECT_TRUE(captureOrderCalculation(tessaly::Context::Background(), none, &draft, "edit"));
  return draft;
}

// Leaving `field` forward after typing `typed` over `entry_value`.
entry::Eval leaving(std::string field, value::Value entry_value,
                    entry::IntentKind kind = entry::IntentKind::Next) {
  // EntryValue is what the field held when it was entered. A draft value that differs from it
  // counts as an edit, and an equal one as a field merely passed through.
  return {.Field = std::move(field),
          .EntryValue = std::move(entry_value),
          .Phase = entry::Phase::Depart,
          .Direction = entry::Direction::Forward,
          .Intent = {.Kind = kind}};
}

std::string patched(const entry::Result& r, const std::string& field) {
  auto found = r.Patch.find(field);
  // The dash tells a field that was not patched from one patched to an empty text.
  return found == r.Patch.end() ? "-" : found->second.String();
}

TEST(ScheduleEntryTest, TheScheduleFields) {
  const value::Value empty = text("");
  struct Case {
    std::string name;
    std::string field;
    record::ValueMap values;
    // Runs after the draft and the step are built, so a case can alter either of them; it is left
    // empty where typed text over an empty entry value is enough.
    std::function<void(record::Draft&, entry::Eval&)> change;
    bool test_date;
    bool accept;
    std::string message;
    std::vector<std::pair<std::string, std::string>> patch;
    bool window;
  } cases[] = {
      {"a backward move restores the date", "WORK_DATE", {{"WORK_DATE", text("2024-03-20")}},
       [](record::Draft&, entry::Eval& e) {
         // The draft holds 2024-03-20 and the field was entered with 2024-03-14, so going back
         // must patch the older date and open no window.
         e.Direction = entry::Direction::Reverse;
         e.EntryValue = text("2024-03-14");
       },
       false, true, "", {{"WORK_DATE", "2024-03-14"}}, false},
      {"TUE on a Tuesday is a week later", "WORK_DAY", {{"WORK_DAY", text("tue")}}, {}, false,
       true, "", {{"WORK_DATE", "2024-03-19"}, {"WORK_DAY", "TUE"}}, true},
      {"an unknown weekday", "WORK_DAY", {{"WORK_DAY", text("XYZ")}}, {}, false, false,
       "use MON, TUE, WED, THU, FRI, SAT or SUN", {}, false},
      {"a past date for a profile that forbids it", "WORK_DATE",
       {{"WORK_DATE", text("2024-03-01")}}, {}, true, false,
       "The user's preferences do not allow a past booking date.", {}, false},
      {"a past date for another profile", "WORK_DATE", {{"WORK_DATE", text("2024-03-01")}}, {},
       false, true, "", {{"WORK_DAY", "FRI"}}, true},
      {"an unchanged calendar without a slot opens the picker", "SCHEDULER",
       {{"SCHEDULER", text("ALPHA")}},
       [](record::Draft&, entry::Eval& e) { e.EntryValue = text("ALPHA"); }, false, true, "", {},
       true},
      {"not on a posted order", "SCHEDULER", {{"SCHEDULER", text("ALPHA")}},
       [](record::Draft& d, entry::Eval& e) {
         // An equal entry value marks the field as unchanged, and the missing WORK_TIME would open
         // the picker as in the case before. The posted Base is what keeps it shut.
         e.EntryValue = text("ALPHA");
         d.Base = record::Record{.Entity = "ORDERS",
                                 .ID = record::ID{integer(42)},
                                 .Values = record::ValueMap{{"POSTED", text("true")}}};
       },
       false, true, "", {}, false},
      {"not from a shortcut", "SCHEDULER", {{"SCHEDULER", text("ALPHA")}},
       [](record::Draft&, entry::Eval& e) {
         // Same field and value as the case that opens the picker; the shortcut alone makes the
         // difference.
         e.EntryValue = text("ALPHA");
         e.Intent.Kind = entry::IntentKind::RunShortcut;
       },
       false, true, "", {}, false},
      {"a cancelled job takes anything", "WORK_DAY", {{"WORK_DAY", text("XYZ")}},
       [](record::Draft& d, entry::Eval&) {
         // XYZ is refused as a weekday further up, so accepting it here without a patch shows that
         // the cancelled state is looked at before the text.
         orders::CalculationSnapshot snapshot = orderCalculationState(&d).value();
         snapshot.Policy.Cancelled = true;
         ASSERT_TRUE(setOrderCalculationState(d, snapshot));
       },
       false, true, "", {}, false},
      {"a known calendar typed in lower case", "SCHEDULER", {{"SCHEDULER", text("alpha")}}, {},
       false, true, "", {{"SCHEDULER", "ALPHA"}}, true},
      {"a new order with neither slot nor best time", "BEST_TIME", {{"BEST_TIME", empty}}, {},
       false, true, "", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeReader reader = workspace({}, false, c.test_date);
    record::Draft draft = newOrder(c.values);
    entry::Eval eval = leaving(c.field, empty);
    if (c.change) c.change(draft, eval);
    auto got = validateOrderSchedule(tessaly::Context::Background(), session(), reader, draft, eval,
                                     kClock);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->Accept, c.accept);
    EXPECT_EQ(got->Message, c.message);
    // The size is compared as well because the loop below sees only the expected fields and would
    // miss an extra patch.
    EXPECT_EQ(got->Patch.size(), c.patch.size());
    for (const auto& [field, want] : c.patch) EXPECT_EQ(patched(*got, field), want) << field;
    EXPECT_EQ(got->Window == "qs.calendar.pick", c.window) << got->Window;
    EXPECT_FALSE(got->Decision);
  }
}

TEST(ScheduleEntryTest, WarningsAreAskedOnceAndTheAnswerStaged) {
  // The jobs run from 14:00 to 15:00 and from 14:30 to 15:30. An hour from 14:15 to 15:15 overlaps
  // each by 45 minutes, so one question must list both.
  FakeReader reader = workspace({exactJob(7, "J7", "14:00"), exactJob(8, "J8", "14:30")});
  record::Draft draft = newOrder({{"SCHEDULER", text("ALPHA")},
                                  {"WORK_DATE", text("2024-03-11")},
                                  {"BEST_TIME", text(" 14:15 ")},
                                  {"TIME_TOTAL", text("1:00")}});
  const tessaly::Context ctx = tessaly::Context::Background();
  entry::Eval eval = leaving("BEST_TIME", text(""));

  auto asked = reviewBooking(ctx, session(), reader, draft, eval, std::nullopt, false, kClock);
  ASSERT_TRUE(asked) << asked.error().message();
  ASSERT_TRUE(asked->Decision);
  EXPECT_FALSE(asked->Accept);
  EXPECT_EQ(asked->Decision->ID, "qs.booking.conflicts");
  EXPECT_EQ(asked->Decision->Question,
            "Overlaps job J7 at 14:00 on 2024-03-11 (60 min).\n"
            "Overlaps job J8 at 14:30 on 2024-03-11 (60 min).");
  EXPECT_TRUE(asked->Decision->Validate());
  EXPECT_FALSE(stagedBooking(draft).value());

  // "Review booking" keeps the cursor and stages nothing.
  eval.Resume = entry::ResumeInput{.Answer = tessaly::work::Answer{
                                       .DecisionID = "qs.booking.conflicts",
                                       .Button = "review",
                                       .Facts = asked->Decision->Facts}};
  // The step is a plain Next, so going back to review gives neither acceptance nor message. A Save
  // or Accept stopped here would carry a text saying why.
  auto kept = reviewBooking(ctx, session(), reader, draft, eval, std::nullopt, false, kClock);
  ASSERT_TRUE(kept);
  EXPECT_FALSE(kept->Accept || kept->Decision || !kept->Message.empty());
  EXPECT_FALSE(stagedBooking(draft).value());

  // Only the button changes; the answer's facts still match the preview, as neither the draft nor
  // the board has changed.
  eval.Resume->Answer->Button = "book";
  auto booked = reviewBooking(ctx, session(), reader, draft, eval, std::nullopt, false, kClock);
  ASSERT_TRUE(booked) << booked.error().message();
  EXPECT_TRUE(booked->Accept);
  const bookingReview staged = stagedBooking(draft).value().value();
  // The fingerprint the question carried ends up as the approval and as the policy's context,
  // which is how a later review knows the warnings were accepted.
  EXPECT_EQ(staged.BookingPolicy.Candidate.Approval, asked->Decision->Facts);
  EXPECT_EQ(staged.BookingPolicy.Context, asked->Decision->Facts);
  EXPECT_EQ(staged.BookingPolicy.Candidate.Start, "14:15");

  // The same booking reviewed again asks nothing.
  auto again = reviewBooking(ctx, session(), reader, draft, leaving("BEST_TIME", text("")),
                             std::nullopt, false, kClock);
  // This step has no Resume, so the acceptance can only come from the approval staged before.
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_TRUE(again->Accept);
  EXPECT_FALSE(again->Decision);
}

TEST(ScheduleEntryTest, Picks) {
  // The 45 minutes are there to be replaced: with UseEstimate set the order's 1:30 counts, and
  // both staged cases end at 90. ConfigVersion is left at its default, which matches the
  // workspace.
  const calendar::Candidate exact{.Route = "ALPHA",
                                  .Date = "2024-03-13",
                                  .Mode = "exact",
                                  .Start = "10:00",
                                  .Minutes = 45,
                                  .UseEstimate = true};
  calendar::Candidate slot = exact;
  slot.Mode = "slot";
  slot.Slot = 0;
  struct Case {
    std::string name;
    calendar::Candidate pick;
    bool classic, temporary;
    std::string outcome;  // "staged", an error's text, or the message at the field
  } cases[] = {
      {"an exact pick takes the estimate as fixed minutes", exact, false, false, "staged"},
      {"a pick against an older configuration",
       [&] {
         // The workspace keeps the version of the defaults, so 3 stands for a calendar opened on
         // another configuration.
         calendar::Candidate c = exact;
         c.ConfigVersion = 3;
         return c;
       }(),
       false, false, "Time groups changed. Reopen the calendar."},
      {"a classic user's exact pick", exact, true, false, "error"},
      {"a classic user's temporary route", slot, true, true, "error"},
      {"a slot that is not defined",
       [&] {
         calendar::Candidate c = slot;
         c.Slot = 99;
         return c;
       }(),
       true, false, "error"},
      {"a classic slot pick", slot, true, false, "staged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeReader reader = workspace({}, c.classic);
    // The order holds only a length, so the route and date checked at the end must have come from
    // the pick.
    record::Draft draft = newOrder({{"TIME_TOTAL", text("1:30")}});
    auto got = reviewBooking(tessaly::Context::Background(), session(), reader, draft,
                             leaving("SCHEDULER", text("")), c.pick, c.temporary, kClock);
    // Errors and messages are kept apart: a pick the user's calendar cannot book is an invalid
    // record, whereas an outdated configuration is shown at the field and stages nothing.
    if (c.outcome == "error") {
      ASSERT_FALSE(got);
      EXPECT_TRUE(got.error().Is(store::ErrInvalid)) << got.error().message();
      continue;
    }
    ASSERT_TRUE(got) << got.error().message();
    if (c.outcome != "staged") {
      EXPECT_FALSE(got->Accept);
      EXPECT_EQ(got->Message, c.outcome);
      EXPECT_FALSE(stagedBooking(draft).value());
      continue;
    }
    EXPECT_TRUE(got->Accept) << got->Message;
    const calendar::Candidate staged = stagedBooking(draft).value().value().BookingPolicy.Candidate;
    EXPECT_EQ(staged.Minutes, 90);
    // The classic booking goes on following the estimate, while the exact one fixes its 90 minutes
    // and writes them back as the estimate.
    EXPECT_EQ(staged.UseEstimate, c.classic);
    EXPECT_EQ(staged.UpdateEstimate, !c.classic);
    // Staging also writes the booking into the draft's own fields, so the form shows the picked
    // route and date.
    EXPECT_EQ(canonicalText(draft.Values, "SCHEDULER"), "ALPHA");
    EXPECT_EQ(canonicalText(draft.Values, "WORK_DATE"), "2024-03-13");
  }
}

// A classic user's pick of a slot for a job booked before keeps the job's
// best time only where it puts the job within the slot picked: else the
// job is shown at the old best time's hour, outside it.
TEST(ScheduleEntryTest, AClassicSlotPickKeepsTheBestTimeOnlyWithinTheSlot) {
  struct Case {
    std::string name, best;
    int slot;
    std::string kept;
  } cases[] = {
      {"midnight read as noon, before the last slot", "00:00", 4, ""},
      {"a time of the next slot", "12:30", 1, ""},
      {"a morning hour read as an evening one, past the last slot's end", "11:39", 4, ""},
      {"a morning hour read as the slot's afternoon", "04:30", 4, "04:30"},
      {"a time within the slot", "08:45", 0, "08:45"},
      {"a blank best time", "  :", 3, "  :"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeReader reader = workspace({}, true);
    // The order was booked on the 13th at 10-12 and the pick moves it to the 14th. The best time
    // is taken from the draft and is the one value that differs in these drafts.
    record::Draft draft = newOrder({{"TIME_TOTAL", text("1:30")},
                                    {"SCHEDULER", text("ALPHA")},
                                    {"WORK_DATE", text("2024-03-13")},
                                    {"WORK_TIME", text("10-12")},
                                    {"BEST_TIME", text(c.best)}});
    // Gives no start, because the review takes it from the configured slot.
    const calendar::Candidate pick{
        .Route = "ALPHA", .Date = "2024-03-14", .Mode = "slot", .Slot = c.slot, .Minutes = 45};
    auto got = reviewBooking(tessaly::Context::Background(), session(), reader, draft,
                             leaving("SCHEDULER", text("ALPHA")), pick, false, kClock);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_TRUE(got->Accept) << got->Message;
    const calendar::Candidate staged = stagedBooking(draft).value().value().BookingPolicy.Candidate;
    // A best time that does not fit is dropped without affecting the pick: 12:30 with slot 1 still
    // books slot 1, with an empty best time, while 08:45 with slot 0 keeps both.
    EXPECT_EQ(staged.Slot, c.slot);
    EXPECT_EQ(staged.BestTime, c.kept);
  }
}

}  // namespace
}  // namespace quillstone::tessalyqs
