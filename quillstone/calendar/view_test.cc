/*
 * Pins down the calendar display settings: the range check, the JSON form, the reading of a legacy
 * Schedule.ini, and the rule that builds the next stored view from the current one and a save
 * request. Error texts are compared word for word, so rewording a message in the tested code
 * breaks these tables. Where a call returns a status and a view together, both are checked on
 * failure too, because callers still receive a view then. Tables run in loops that name the
 * failing row.
 */
#include "quillstone/calendar/view.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "quillstone/store/errors.h"
#include "tessaly/base/json_codec.h"

namespace quillstone::calendar {
namespace {

// Rows broken in two places fix the order of the checks: 31 days with start -1 reports Days, and
// start 25 with hours 25 reports Start. The bounds are inclusive and independent of each other, so
// start 24 with hours 24 passes although they add up to 48.
TEST(ViewTest, CheckRefusesTheFirstBrokenRange) {
  const View fine{.Days = 7, .Start = 7, .Hours = 12};
  struct Case {
    std::string name;
    View view;
    std::string error;  // empty: accepted
  } cases[] = {
      {"the defaults", fine, ""},
      {"the edges, start and hours passing a day together",
       {.Days = 30, .Start = 24, .Hours = 24, .Version = 9},
       ""},
      {"one day, no grid", {.Days = 1, .Start = 0, .Hours = 0}, ""},
      {"no days", {.Days = 0, .Start = 7, .Hours = 12}, "Days has to be between 1 and 30"},
      {"31 days before a bad start",
       {.Days = 31, .Start = -1, .Hours = 12},
       "Days has to be between 1 and 30"},
      {"start before the day",
       {.Days = 7, .Start = -1, .Hours = 12},
       "Start has to be between 0 and 24"},
      {"start 25 before bad hours",
       {.Days = 7, .Start = 25, .Hours = 25},
       "Start has to be between 0 and 24"},
      {"hours 25", {.Days = 7, .Start = 7, .Hours = 25}, "Hours has to be between 0 and 24"},
      {"hours below 0", {.Days = 7, .Start = 7, .Hours = -1}, "Hours has to be between 0 and 24"},
      {"a negative version",
       {.Days = 7, .Start = 7, .Hours = 12, .Version = -1},
       "invalid calendar display version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tessaly::Status checked = c.view.Check();
    // A passing status holds no error, so error() is read only on the failing branch.
    EXPECT_EQ(checked ? "" : checked.error().message(), c.error);
  }
}

TEST(ViewTest, JSONMembersAndTheirReading) {
  const View saved{
      .Days = 5, .Start = 8, .Hours = 10, .Version = 3, .Source = "Calendar display settings"};
  // An empty Issue leaves no "issue" member in the text; the view below, with Issue set, writes
  // one at the end.
  EXPECT_EQ(tessaly::json::ToText(saved).value(),
            R"({"days":5,"start":8,"hours":10,"version":3,"source":"Calendar display settings"})");
  View issued = saved;
  issued.Issue = "review";
  const std::string text = tessaly::json::ToText(issued).value();
  EXPECT_EQ(text, R"({"days":5,"start":8,"hours":10,"version":3,)"
                  R"("source":"Calendar display settings","issue":"review"})");
  EXPECT_EQ(View::ReadJSON(tessaly::json::Parse(text).value()).value(), issued);
  // Member names match in any letter case, an unknown member is passed over, and absent members
  // keep the values of a default View.
  EXPECT_EQ(View::ReadJSON(tessaly::json::Parse(R"({"DAYS":2,"other":true})").value()).value(),
            View{.Days = 2});
  // Each of these is well-formed JSON, so Parse succeeds and the refusal has to come from
  // ReadJSON.
  for (const char* bad : {R"({"days":1.5})", R"({"days":"7"})", "[]"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(View::ReadJSON(tessaly::json::Parse(bad).value()));
  }
}

TEST(ViewTest, LegacyScheduleIni) {
  // What a file without any setting reads as: the default view under its own source text. Rows
  // that set a single value show the rest falling back to 7 days, start 7 and 12 hours.
  const View imported = [] {
    View v = DefaultView();
    v.Source = "Imported Schedule.ini";
    return v;
  }();
  auto viewOf = [&](std::int64_t days, std::int64_t start, std::int64_t hours) {
    View v = imported;
    v.Days = days;
    v.Start = start;
    v.Hours = hours;
    return v;
  };
  // A file of exactly `size` bytes whose one setting is DAYS=5.
  auto padded = [](std::size_t size) {
    // These two lines take 18 bytes and the closing line feed one more, so 32768 bytes need 32749
    // semicolons, which read as one comment line. A size below 19 would wrap the unsigned
    // subtraction.
    std::string text = "[defaults]\nDAYS=5\n";
    text += std::string(size - text.size() - 1, ';');
    return text + "\n";
  };
  // The view is compared on errors as well. A repeated key keeps the first value (DAYS=5, then
  // days=6, leaves 5), and a number out of range is stored before the range check refuses it, so
  // DAYS=31 shows up as 31.
  struct Case {
    std::string name;
    std::string text;
    std::string error;  // empty: reads as `view`
    View view;
  } cases[] = {
      {"an empty file", "", "", imported},
      {"a byte-order mark, CR LF, a section of any case and comments",
       "\xEF\xBB\xBF; legacy\r\n[Defaults]\r\nDays=5 ; five days\r\n  Start = 8\r\n# note\r\n"
       "HOURS=10\r\nOther=x\r\n",
       "", viewOf(5, 8, 10)},
      {"other sections and lines before any section",
       "junk\n[Window]\nDays=x\n[ DEFAULTS ]\n"
       "start=+9\n[Colors]\nno equals\n",
       "", viewOf(7, 9, 12)},
      {"hours 0", "[DEFAULTS]\nHOURS=0", "", viewOf(7, 7, 0)},
      {"a value that is no number", "[DEFAULTS]\nDAYS=x\n",
       "Schedule.ini DAYS must be a whole number", imported},
      {"a fraction", "[DEFAULTS]\nSTART=7.5\n", "Schedule.ini START must be a whole number",
       imported},
      {"an empty value", "[DEFAULTS]\nHOURS=\n", "Schedule.ini HOURS must be a whole number",
       imported},
      {"a repeated key", "[DEFAULTS]\nDAYS=5\ndays=6\n", "duplicate Schedule.ini DAYS",
       viewOf(5, 7, 12)},
      {"a line without = inside the section", "[DEFAULTS]\nDAYS\n",
       "invalid Schedule.ini Defaults entry", imported},
      {"31 days", "[DEFAULTS]\nDAYS=31\n", "Days has to be between 1 and 30", viewOf(31, 7, 12)},
      {"a start before the day", "[DEFAULTS]\nSTART=-1\n", "Start has to be between 0 and 24",
       viewOf(7, -1, 12)},
      {"32768 bytes", padded(32768), "", viewOf(5, 7, 12)},
      {"32769 bytes", padded(32769), "Schedule.ini exceeds the supported display-settings size",
       imported},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ViewOutcome got = DecodeLegacyView(c.text);
    EXPECT_EQ(got.status ? "" : got.status.error().message(), c.error);
    EXPECT_EQ(got.view, c.view);
    // The import for display never passes on a half-read view: on an error it falls back to the
    // defaults and carries the error text in Issue.
    View shown = ImportedCalendarView(c.text);
    if (c.error.empty()) {
      EXPECT_EQ(shown, c.view);
    } else {
      View want = DefaultView();
      want.Source = "Imported Schedule.ini requires review";
      want.Issue = c.error;
      EXPECT_EQ(shown, want);
    }
  }
}

TEST(ViewTest, NextView) {
  const View current{.Days = 7, .Start = 7, .Hours = 12, .Version = 3, .Source = "x"};
  const View request{.Days = 5, .Start = 8, .Hours = 10, .Version = 3};
  // The request names version 3, the one stored, so it is accepted: the version moves to 4 and the
  // source "x" gives way to the settings text.
  ViewOutcome next = NextCalendarView(current, request);
  ASSERT_TRUE(next.status);
  const View four{
      .Days = 5, .Start = 8, .Hours = 10, .Version = 4, .Source = "Calendar display settings"};
  EXPECT_EQ(next.view, four);

  // The same request sent again still names version 3 while 4 is stored. Since its values equal
  // the stored ones, it succeeds without a further version, which lets a client repeat a save
  // whose answer it lost.
  ViewOutcome repeated = NextCalendarView(four, request);
  ASSERT_TRUE(repeated.status);
  EXPECT_EQ(repeated.view, four);

  // Equal values do not help a request two versions behind: only the version directly before the
  // stored one counts as a repeat.
  View stale = request;
  stale.Version = 2;
  ViewOutcome conflict = NextCalendarView(four, stale);
  ASSERT_FALSE(conflict.status);
  EXPECT_TRUE(conflict.status.error().Is(store::ErrConflict));
  EXPECT_EQ(conflict.view, four);
  // One version behind but with other values, this is a different edit and not a repeat, so it is
  // refused.
  View changed = request;
  changed.Days = 6;
  EXPECT_FALSE(NextCalendarView(four, changed).status);

  View none = request;
  none.Days = 0;
  ViewOutcome invalid = NextCalendarView(current, none);
  ASSERT_FALSE(invalid.status);
  EXPECT_TRUE(invalid.status.error().Is(store::ErrInvalid));
  // The range error keeps its text behind the "invalid record: " prefix, and the view handed back
  // is the current one.
  EXPECT_EQ(invalid.status.error().message(), "invalid record: Days has to be between 1 and 30");
  EXPECT_EQ(invalid.view, current);
}

// The extremes a client can send decode, and the save rule refuses or
// accepts them without overflowing (the test build halts on overflow).
TEST(ViewTest, NextViewTakesTheExtremesOfARequest) {
  constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kLeast = std::numeric_limits<std::int64_t>::min();
  const View stored{.Days = 5, .Start = 8, .Hours = 10, .Version = 3, .Source = "x"};
  // With the largest version stored, a further save would need a number past 64 bits, so it has to
  // be refused, while a repeat naming one less still passes.
  View last = stored;
  last.Version = kMost;
  // Taking one from this version overflows, so the test for a repeat must not compute it that way.
  View corrupt = stored;
  corrupt.Version = kLeast;
  const std::string conflict = "the record changed; reload it before saving";
  const struct {
    std::string name;
    const View& current;
    // Spliced into the JSON as text, so a row can hold a number no std::int64_t could. A second
    // "days" or "start" in it takes the place of the first.
    std::string request;  // the "version" member, then any other members
    std::string error;    // empty: accepted
  } cases[] = {
      {"largest version", stored, "9223372036854775807", conflict},
      {"largest version, once more", last, "9223372036854775806", ""},
      {"largest version, stored", last, "9223372036854775807",
       "invalid record: invalid calendar display version"},
      {"smallest version", stored, "-9223372036854775808",
       "invalid record: invalid calendar display version"},
      {"below the smallest stored", corrupt, "0", conflict},
      {"beyond 64 bits", stored, "9223372036854775808",
       "json: version: want a whole number, have 9223372036854775808"},
      {"days beyond 32 bits", stored, R"(3,"days":4294967301)",
       "invalid record: Days has to be between 1 and 30"},
      {"start beyond 32 bits", stored, R"(3,"start":-4294967288)",
       "invalid record: Start has to be between 0 and 24"},
  };
  // The 32-bit rows catch a narrowing conversion: 4294967301 is 2^32 + 5 and would shrink to a
  // valid 5 days, and -4294967288 would shrink to start 8.
  for (const auto& c : cases) {
    const std::string text =
        R"({"days":5,"start":8,"hours":10,"version":)" + c.request + "}";
    const tessaly::Result<View> request = tessaly::json::FromText<View>(text);
    std::string error;
    // Decoding errors and save errors end up in one text, so a row need not say which stage
    // refuses it.
    if (!request) {
      error = request.error().message();
    } else if (const ViewOutcome next = NextCalendarView(c.current, *request); !next.status) {
      error = next.status.error().message();
      EXPECT_EQ(next.view, c.current) << c.name;
    }
    EXPECT_EQ(error, c.error) << c.name;
  }
}

}  // namespace
}  // namespace quillstone::calendar
