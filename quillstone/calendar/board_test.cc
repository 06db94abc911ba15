/*
 * Checks the reading of the calendar board, the lighter board behind a booking, and the helpers
 * for crew hours, estimates, fingerprints and statement declarations. Most board tests start from
 * a fake reader that answers with nothing, replace the answers they care about, read a board and
 * compare its fields or its JSON text. The fake also records the names and arguments of the
 * statements run, so a test can check what was not asked for as well as what came back. One fixed
 * instant and explicit session dates keep the results independent of the clock.
 */
#include "quillstone/calendar/board.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <vector>

#include "quillstone/calendar/fake_reader_testing.h"
#include "quillstone/calendar/fingerprint.h"
#include "quillstone/calendar/session.h"
#include "quillstone/store/errors.h"
#include "tessaly/base/json_codec.h"

namespace quillstone::calendar {
namespace {

using testing::FakeReader;
using testing::flag;
using testing::integer;
using testing::nullText;
using testing::Row;
using testing::text;

// The order is that of the result columns after the three leading integers, so a name moved here
// shifts a value into the wrong column.
const std::array<std::string, 13> kFields = {
    "WORK_DATE", "SCHEDULER", "WORK_TIME", "BEST_TIME",  "WORK_ORDER", "TYPE",  "COMPANY",
    "F_NAME",    "L_NAME",    "STREET",    "TIME_TOTAL", "POSTED",     "VOIDED"};

// A row of the events statement as the workspace answers it: a field the
// map lacks is null.
Row eventRow(std::int64_t id, std::int64_t booked, std::map<std::string, std::string> fields) {
  // The version is ten times the id, so job 4 carries version 40 and a mix-up of the two columns
  // shows in the expected JSON.
  Row row = {integer(id), integer(id * 10), integer(booked)};
  for (const std::string& name : kFields) {
    auto found = fields.find(name);
    // The two flags need a Boolean null where the other fields take a text null, so the column
    // types hold even for a row with few fields.
    if (name == "POSTED" || name == "VOIDED") {
      row.push_back(found == fields.end() ? tessaly::value::Null(tessaly::value::Bool)
                                          : flag(found->second == "true"));
    } else {
      row.push_back(found == fields.end() ? nullText() : text(found->second));
    }
  }
  return row;
}

// The fourteen numbers are start and end pairs from Monday to Sunday in tenths of an hour: 80 and
// 170 in the first two places mean Monday 08:00 to 17:00.
Row routeRow(std::string name, std::int64_t version, std::array<std::int64_t, 14> tenths) {
  Row row = {text(name), integer(version)};
  for (std::int64_t t : tenths) row.push_back(integer(t));
  return row;
}

// A workspace reader with the default slots and nothing on the board; the
// events and notes statements answer the rows of their date range.
FakeReader emptyBoard() {
  // Answers set later under the same name replace these, which is how each test fills in just the
  // part it examines.
  FakeReader reader;
  reader.Answers("qs.report.calendar", {});
  reader.Answers("qs.report.importedSlots", {});
  for (const char* name : {"qs.board.routes", "qs.board.other", "qs.board.symbols"}) {
    reader.Answers(name, {});
  }
  // The last argument is the number of arguments the statement takes; these three are run with the
  // first date and the end date of a range.
  reader.Answers("qs.board.reaching", {}, 2);
  reader.Answers("qs.board.events", {}, 2);
  reader.Answers("qs.board.notes", {}, 2);
  return reader;
}

// Answers `name` with those of `rows` whose first-date column lies in the
// range of the two arguments.
void inRange(FakeReader& reader, const std::string& name, std::vector<Row> rows,
             std::size_t date_column) {
  // The range includes its first date and excludes its last. Comparing the dates as strings works
  // because the year, month and day have fixed widths and stand in that order. The rows are
  // captured by value, so the answer outlives the caller's list.
  reader.answers[name] = {2, [rows, date_column](const Row& args) {
                            std::vector<Row> out;
                            for (const Row& row : rows) {
                              const std::string date = row[date_column].String();
                              if (date >= args[0].String() && date < args[1].String()) {
                                out.push_back(row);
                              }
                            }
                            return tessaly::Result<std::vector<Row>>(out);
                          }};
}

// 23:00 UTC on 10 March is already midnight of 11 March in Paris, so a calendar in that zone has a
// different date from one in UTC.
const tessaly::Instant kNow =
    std::chrono::sys_days(std::chrono::year(2024) / 3 / 10) + std::chrono::hours(23);

tessaly::Context onDate(std::string date) {
  return WithSessionDate(tessaly::Context::Background(), date).value();
}

// Writes a list as a JSON array, so one comparison covers every written member, the order of the
// members and which of them are left out.
std::string jsonOf(const auto& value) {
  tessaly::json::Writer out;
  EXPECT_TRUE(tessaly::json::WriteElements(out, value));
  return out.text();
}

// Lists without rows must come out as [] and not as null, and a configuration without a stored
// record must give the five default slots. The session date and the first day differ here, so that
// neither can stand in for the other unnoticed.
TEST(BoardTest, AnEmptyBoardWritesEmptyArrays) {
  FakeReader reader = emptyBoard();
  auto board = ReadCalendarBoard(onDate("2024-03-10"), reader, "2024-03-11", 7, kNow);
  ASSERT_TRUE(board) << board.error().message();
  EXPECT_EQ(tessaly::json::ToText(*board).value(),
            R"({"config":{"legacy_groups":true,"slots":[)"
            R"({"label":"08-10","start":"08:00","end":"10:00"},)"
            R"({"label":"10-12","start":"10:00","end":"12:00"},)"
            R"({"label":"12-02","start":"12:00","end":"14:00"},)"
            R"({"label":"02-04","start":"14:00","end":"16:00"},)"
            R"({"label":"04-06","start":"16:00","end":"18:00"}],)"
            R"("timezone":"Local","version":0,"source":"Released default slots"},)"
            R"("today":"2024-03-10","from":"2024-03-11","days":7,)"
            R"("routes":[],"events":[],"notes":[]})");
}

// A board covers 1 to 128 days and may not end past the year 9999. One day from 9999-12-30 ends at
// 9999-12-31 and passes; one day from 9999-12-31 would end in the year 10000. The first day of
// year 1 passes too, although the weeks looked back on would begin before it.
TEST(BoardTest, RangesAndTheStatementsRun) {
  struct Case {
    std::string from;
    std::int64_t days;
    bool valid;
  } cases[] = {
      {"2024-03-11", 0, false},  {"2024-03-11", 129, false}, {"2024-13-01", 1, false},
      {"9999-12-31", 1, false},  {"9999-12-30", 1, true},    {"2024-03-11", 1, true},
      {"2024-03-11", 128, true}, {"0001-01-01", 1, true},
  };
  // The comparison below includes the order, so this list also fixes the sequence in which the
  // statements run.
  const std::vector<std::string> six = {"qs.board.routes",   "qs.board.other",  "qs.board.symbols",
                                        "qs.board.reaching", "qs.board.events", "qs.board.notes"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from + " " + std::to_string(c.days));
    FakeReader reader = emptyBoard();
    auto board = ReadCalendarBoard(onDate(""), reader, c.from, c.days, kNow);
    ASSERT_EQ(board.has_value(), c.valid);
    if (!board) {
      EXPECT_TRUE(board.error().Is(store::ErrInvalid));
      // A bad range has to be refused before anything is read, the configuration included.
      EXPECT_TRUE(reader.runs.empty());
      continue;
    }
    std::vector<std::string> board_runs;
    for (const std::string& run : reader.runs) {
      // The configuration is read through statements of its own, under another prefix, which are
      // left out of this count.
      if (run.starts_with("qs.board.")) board_runs.push_back(run);
    }
    EXPECT_EQ(board_runs, six);
  }

  // Declaring three arguments for a statement that is run with two makes the fake fail it, which
  // shows that an error from the events query reaches the caller.
  FakeReader failing = emptyBoard();
  failing.Answers("qs.board.events", {}, 3);
  EXPECT_EQ(ReadCalendarBoard(onDate(""), failing, "2024-03-11", 1, kNow).error().message(),
            "store: unknown entity, field, statement or sequence");
  // Here the rows arrive without trouble and the failure comes when they are closed. It must still
  // fail the board, or a reading cut short could pass for a whole one.
  FakeReader closing = emptyBoard();
  closing.answers["qs.board.notes"].close = std::unexpected(tessaly::Error::New("closed badly"));
  EXPECT_EQ(ReadCalendarBoard(onDate(""), closing, "2024-03-11", 1, kNow).error().message(),
            "closed badly");
  // A stored configuration with no slots is an error; the defaults do not fill in for it.
  FakeReader unset = emptyBoard();
  unset.Answers("qs.report.calendar", {{text(R"({"slots":[],"timezone":"UTC"})")}});
  EXPECT_EQ(ReadCalendarBoard(onDate(""), unset, "2024-03-11", 1, kNow).error().message(),
            "define the five legacy time slots");
}

TEST(BoardTest, TodayIsTheSessionDateElseTheCalendarsDate) {
  FakeReader paris = emptyBoard();
  // The stored record is the default configuration with another zone, so the zone is the one thing
  // that can move the date.
  paris.Answers("qs.report.calendar", {{text(tessaly::json::ToText([] {
                                               Config c = Defaults();
                                               c.Timezone = "Europe/Paris";
                                               return c;
                                             }())
                                                 .value())}});
  EXPECT_EQ(
      ReadCalendarBoard(tessaly::Context::Background(), paris, "2024-03-11", 1, kNow).value().Today,
      "2024-03-11");
  // The same reader and instant are used again with a session date, which now wins over the date
  // in Paris.
  EXPECT_EQ(ReadCalendarBoard(onDate("2024-02-01"), paris, "2024-03-11", 1, kNow).value().Today,
            "2024-02-01");
}

// The events of a week from Monday 2024-03-11 and of the days before it.
std::vector<Row> weekEvents() {
  // Each row tests one rule. J1 starts at minute 960 and lasts 3000, so it ends at 3960, well past
  // midnight at 1440, and reaches the week. J2 ends at 1020 on its own day. J3 is as long as J1
  // but its best time cannot be read. J4 has neither a configured slot nor a readable time. J5 has
  // a blank crew. J7 lies one day before the earliest day asked for, and J8 on the day after the
  // last.
  return {
      eventRow(1, 3000,
               {{"WORK_DATE", "2024-03-10"},
                {"SCHEDULER", "ALPHA"},
                {"WORK_TIME", "04-06"},
                {"WORK_ORDER", "J1"},
                {"COMPANY", "ACME"}}),
      eventRow(2, 60,
               {{"WORK_DATE", "2024-03-10"},
                {"SCHEDULER", "ALPHA"},
                {"WORK_TIME", "04-06"},
                {"WORK_ORDER", "J2"}}),
      eventRow(3, 3000,
               {{"WORK_DATE", "2024-03-10"},
                {"SCHEDULER", "ALPHA"},
                {"WORK_TIME", "04-06"},
                {"BEST_TIME", "25:00"},
                {"WORK_ORDER", "J3"}}),
      eventRow(4, 0,
               {{"WORK_DATE", "2024-03-11"},
                {"SCHEDULER", "ALPHA"},
                {"WORK_TIME", "07-09"},
                {"BEST_TIME", "xx"},
                {"WORK_ORDER", "J4"},
                {"TYPE", "J"},
                {"POSTED", "true"}}),
      eventRow(5, 0, {{"WORK_DATE", "2024-03-12"}, {"SCHEDULER", " "}, {"WORK_ORDER", "J5"}}),
      eventRow(6, 45,
               {{"WORK_DATE", "2024-03-12"},
                {"SCHEDULER", "BRAVO"},
                {"WORK_TIME", "10-12"},
                {"BEST_TIME", "10:15"},
                {"WORK_ORDER", "J6"},
                {"F_NAME", "ANN"},
                {"L_NAME", "LEE"},
                {"STREET", "1 Main St"},
                {"TIME_TOTAL", "1:30"},
                {"VOIDED", "true"}}),
      eventRow(7, 0,
               {{"WORK_DATE", "2024-01-28"},
                {"SCHEDULER", "ALPHA"},
                {"WORK_TIME", "08-10"},
                {"WORK_ORDER", "J7"}}),
      eventRow(8, 0,
               {{"WORK_DATE", "2024-03-18"},
                {"SCHEDULER", "ALPHA"},
                {"WORK_TIME", "08-10"},
                {"WORK_ORDER", "J8"}}),
  };
}

TEST(BoardTest, EventsOfTheWeek) {
  FakeReader reader = emptyBoard();
  // Both statements hold the same rows and differ only in the dates they are asked for. Column 3
  // is WORK_DATE, behind the id, the version and the booked minutes.
  inRange(reader, "qs.board.reaching", weekEvents(), 3);
  inRange(reader, "qs.board.events", weekEvents(), 3);
  // Notes have their date in column 0. The one of 10 March must not appear: a note, unlike a long
  // job, does not reach into later days.
  inRange(reader, "qs.board.notes",
          {{text("2024-03-10"), text("ALPHA"), text("before")},
           {text("2024-03-11"), text(""), text("all crews")},
           {text("2024-03-17"), text("BRAVO"), text("last day")}},
          0);
  auto board = ReadCalendarBoard(onDate(""), reader, "2024-03-11", 7, kNow);
  ASSERT_TRUE(board) << board.error().message();
  // J4 shows the fallbacks: no start, 30 minutes because none were booked, and an issue in place
  // of a time. J6 takes its name from the first and last name as it has no company, and its 45
  // booked minutes count rather than the estimate of 1:30.
  EXPECT_EQ(
      jsonOf(board->Events),
      R"([{"id":1,"version":10,"number":"J1","date":"2024-03-10","route":"ALPHA",)"
      R"("kind":"","name":"ACME","street":"","slot":"04-06","start":"16:00",)"
      R"("start_minute":960,"minutes":3000,"estimate":"","posted":false,"voided":false,)"
      R"("timed":true,"mode":"slot"},)"
      R"({"legacy_fallback":true,"id":4,"version":40,"number":"J4","date":"2024-03-11",)"
      R"("route":"ALPHA","kind":"J","name":"","street":"","slot":"07-09","start":"","start_minute":0,)"
      R"("minutes":30,"estimate":"","posted":true,"voided":false,"timed":false,)"
      R"("issue":"Booking time needs review","mode":"exact"},)"
      R"({"id":6,"version":60,"number":"J6","date":"2024-03-12","route":"BRAVO",)"
      R"("kind":"","name":"ANN LEE","street":"1 Main St","slot":"10-12",)"
      R"("start":"10:15","start_minute":615,"minutes":45,"estimate":"1:30",)"
      R"("posted":false,"voided":true,"timed":true,"mode":"exact"}])");
  // The weeks before are asked only for the jobs that may reach the board;
  // the day before with the board's days.
  const std::vector<Row> ranges(reader.arguments.end() - 3, reader.arguments.end());
  // The last three argument rows belong to the reaching, events and notes statements, in that
  // order. The first range begins 42 days before the board's first day and stops short of the day
  // before it, so no job is read twice.
  EXPECT_EQ(ranges, (std::vector<Row>{{text("2024-01-29"), text("2024-03-10")},
                                      {text("2024-03-10"), text("2024-03-18")},
                                      {text("2024-03-11"), text("2024-03-18")}}));
  EXPECT_EQ(jsonOf(board->Notes), R"([{"date":"2024-03-11","route":"","text":"all crews"},)"
                                  R"({"date":"2024-03-17","route":"BRAVO","text":"last day"}])");

  // A configuration with an issue trusts no booked time.
  Config confirm = Defaults();
  // Only the configuration answer changes; the jobs and notes set above stay in the reader, so any
  // difference in the result comes from the issue.
  confirm.Issue = "check the slots";
  reader.Answers("qs.report.calendar", {{text(tessaly::json::ToText(confirm).value())}});
  board = ReadCalendarBoard(onDate(""), reader, "2024-03-11", 7, kNow);
  ASSERT_TRUE(board) << board.error().message();
  std::vector<std::int64_t> ids;
  for (const CalendarEvent& event : board->Events) {
    ids.push_back(event.ID);
    EXPECT_FALSE(event.Timed);
    EXPECT_EQ(event.Start, "");
    EXPECT_EQ(event.Issue, "Time-slot settings require confirmation");
  }
  // The long booking of the day before is no longer timed, so not shown.
  EXPECT_EQ(ids, (std::vector<std::int64_t>{4, 6}));
}

TEST(BoardTest, RoutesNamesAndSymbols) {
  FakeReader reader = emptyBoard();
  // Only Monday has hours. The zeros of the other six days then mean closed, while a week made up
  // of zeros, such as BRAVO's below, means that nothing is known.
  std::array<std::int64_t, 14> week{};
  week[0] = 80;
  week[1] = 170;
  // Names are trimmed, so the third row is a second ALPHA and the first, version 3, is kept. The
  // global name and the empty name are not crews and drop out.
  reader.Answers("qs.board.routes",
                 {routeRow("  ALPHA ", 3, week), routeRow("Global!", 1, week),
                  routeRow("ALPHA", 9, week), routeRow("", 2, week), routeRow("BRAVO", 4, {})});
  // These names only add to the routes: ALPHA is there already, and the global name is dropped in
  // lower case as well. CHARLIE and DELTA follow with version 0 and unknown hours.
  reader.Answers("qs.board.other",
                 {{text("ALPHA")}, {text("CHARLIE")}, {text("global!")}, {text("DELTA")}});
  // Symbols find their crew regardless of case and outer spaces. For CHARLIE the first symbol, N,
  // wins over X. The symbol itself is not trimmed, so ALPHA keeps the space before its Z.
  reader.Answers(
      "qs.board.symbols",
      {{text("charlie"), text("N")}, {text("CHARLIE"), text("X")}, {text("alpha "), text(" Z")}});
  auto board = ReadCalendarBoard(onDate(""), reader, "2024-03-11", 7, kNow);
  ASSERT_TRUE(board) << board.error().message();
  const std::string unknown = R"({"start":"","end":"","closed":false,"known":false})";
  const std::string closed = R"({"start":"","end":"","closed":true,"known":true})";
  std::string unknown_week = unknown;
  std::string alpha_week = R"({"start":"08:00","end":"17:00","closed":false,"known":true})";
  // Six rounds complete seven days, since both strings already hold Monday.
  for (int i = 0; i < 6; ++i) {
    unknown_week += "," + unknown;
    alpha_week += "," + closed;
  }
  EXPECT_EQ(jsonOf(board->Routes),
            R"([{"name":"ALPHA","symbol":" Z","version":3,"hours":[)" + alpha_week + "]}," +
                R"({"name":"BRAVO","version":4,"hours":[)" + unknown_week + "]}," +
                R"({"name":"CHARLIE","symbol":"N","version":0,"hours":[)" + unknown_week + "]}," +
                R"({"name":"DELTA","version":0,"hours":[)" + unknown_week + "]}]");
}

TEST(BoardTest, ABookingReadsTheOtherNamesOnlyForACrewTheRoutesLack) {
  FakeReader reader = emptyBoard();
  reader.Answers("qs.board.routes", {routeRow("ALPHA", 3, {}), routeRow("BRAVO", 4, {})});
  reader.Answers("qs.board.other", {{text("CHARLIE")}});
  auto names = [](const CalendarBoard& board) {
    std::vector<std::string> out;
    for (const CalendarRoute& route : board.Routes) out.push_back(route.Name);
    return out;
  };
  // With a crew found among the routes the second name list is not needed. CHARLIE is missing from
  // the routes, and an empty name matches none of them, so both of these cases read the other
  // names too.
  const std::vector<std::string> crews = {"ALPHA", "BRAVO"};
  const std::vector<std::string> all = {"ALPHA", "BRAVO", "CHARLIE"};
  struct {
    std::string crew;
    std::vector<std::string> routes;
  } cases[] = {{" bravo ", crews}, {"CHARLIE", all}, {"", all}};
  for (const auto& c : cases) {
    // The reader is shared by the cases, so its record is cleared to let the counts below speak
    // for one case alone.
    reader.runs.clear();
    auto board = ReadBookingBoard(onDate(""), reader, "2024-03-11", 7, kNow, c.crew, false);
    ASSERT_TRUE(board) << board.error().message();
    EXPECT_EQ(names(*board), c.routes) << c.crew;
    EXPECT_EQ(std::ranges::count(reader.runs, "qs.board.other"), c.routes == all ? 1 : 0) << c.crew;
  }
}

TEST(BoardTest, ABookingReadsOnlyTheCrewsJobsOfItsDays) {
  FakeReader reader = emptyBoard();
  reader.Answers("qs.board.routes", {routeRow("ALPHA", 3, {}), routeRow("BRAVO", 4, {})});
  inRange(reader, "qs.board.events", weekEvents(), 3);
  auto numbers = [](const CalendarBoard& board) {
    std::vector<std::string> out;
    for (const CalendarEvent& event : board.Events) out.push_back(event.Number);
    return out;
  };
  // J1, from the day before, reaches into the week on the full board.
  auto full = ReadCalendarBoard(onDate(""), reader, "2024-03-11", 7, kNow);
  ASSERT_TRUE(full) << full.error().message();
  EXPECT_EQ(numbers(*full), (std::vector<std::string>{"J1", "J4", "J6"}));
  // The crew is matched regardless of case and spaces. J1 belongs to ALPHA but is absent here,
  // because a booking's board starts with its first day and not the day before. With jobs set to
  // false the events statement is not run at all.
  struct {
    std::string crew;
    bool jobs;
    std::vector<std::string> numbers;
  } cases[] = {{" alpha ", true, {"J4"}}, {"BRAVO", true, {"J6"}}, {"ALPHA", false, {}}};
  for (const auto& c : cases) {
    reader.runs.clear();
    auto board = ReadBookingBoard(onDate(""), reader, "2024-03-11", 7, kNow, c.crew, c.jobs);
    ASSERT_TRUE(board) << board.error().message();
    EXPECT_EQ(numbers(*board), c.numbers) << c.crew;
    EXPECT_EQ(std::ranges::count(reader.runs, "qs.board.events"), c.jobs ? 1 : 0) << c.crew;
    // A booking has no use for the notes, so they are not read in any of the cases.
    EXPECT_EQ(std::ranges::count(reader.runs, "qs.board.notes"), 0) << c.crew;
  }
}

TEST(BoardTest, CrewHours) {
  const DayHours unknown{};
  const DayHours closed{.Closed = true, .Known = true};
  // Hours that cannot be read carry an issue and leave Known false, so they differ from a week
  // that was never filled in and from a closed day.
  const DayHours unreadable{.Issue = "Crew hours cannot be interpreted; review Crews / routes."};
  struct Case {
    std::string name;
    std::array<std::int64_t, 2> monday;
    std::int64_t tuesday_end;
    DayHours want;
  } cases[] = {
      {"8 to 17", {80, 170}, 0, {.Start = "08:00", .End = "17:00", .Known = true}},
      {"closed while other days are set", {0, 0}, 170, closed},
      {"an end before the start", {170, 80}, 0, unreadable},
      {"open to midnight", {0, 240}, 0, {.Start = "00:00", .End = "24:00", .Known = true}},
      {"past midnight", {80, 241}, 0, unreadable},
      {"a negative start", {-10, 80}, 0, unreadable},
  };
  // Each case sets Monday's pair and Tuesday's end, then looks at Monday alone. Index 3 is
  // Tuesday's end, as each day takes two places. In the closed case its 170 is what shows that the
  // week has been filled in.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::array<std::int64_t, 14> tenths{};
    tenths[0] = c.monday[0];
    tenths[1] = c.monday[1];
    tenths[3] = c.tuesday_end;
    std::vector<DayHours> got = CalendarHours(tenths);
    ASSERT_EQ(got.size(), 7u);
    EXPECT_EQ(got[0], c.want);
  }
  // With no hours on any day, all seven are unknown; none of them is taken as closed.
  EXPECT_EQ(CalendarHours(std::array<std::int64_t, 14>{}), std::vector<DayHours>(7, unknown));
}

// Estimates are hours, minutes and optional seconds. Part of a minute counts as a whole one, so
// 0:30:01 gives 31. The result is at least 30: 0:20 is raised to it, and blank or unreadable text
// such as abc or 1:2:3:4 gives it too. Hours may pass 24, so 100:00 is 6000.
TEST(BoardTest, BookingEstimates) {
  struct Case {
    std::string text;
    std::int64_t minutes;
  } cases[] = {
      {"1:30", 90}, {"0:20", 30}, {"", 30},         {"  ", 30},      {"0:30:01", 31},
      {"0:30", 30}, {"abc", 30},  {"100:00", 6000}, {"1:2:3:4", 30}, {"  1:05", 65},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(BookingEstimateMinutes(c.text), c.minutes);
  }
}

TEST(BoardTest, FingerprintOfABoard) {
  FakeReader reader = emptyBoard();
  inRange(reader, "qs.board.events", weekEvents(), 3);
  const CalendarBoard board = ReadCalendarBoard(onDate(""), reader, "2024-03-11", 7, kNow).value();
  const std::string seal = calendarFingerprint(board).value();
  EXPECT_EQ(seal.size(), 64u);
  // A second reading of unchanged data must give the same fingerprint, otherwise a review could
  // never match the state that is saved later.
  EXPECT_EQ(
      calendarFingerprint(ReadCalendarBoard(onDate(""), reader, "2024-03-11", 7, kNow).value())
          .value(),
      seal);
  CalendarBoard moved = board;
  // Moving one job by a single minute is enough to change the fingerprint. The index is valid
  // because J1, J4 and J6 are on this board.
  moved.Events[1].StartMinute += 1;
  EXPECT_NE(calendarFingerprint(moved).value(), seal);
}

// The order of the declarations is part of the check, and the two lines at the end depend on it:
// positions 6 and 7 are the events and reaching statements. Their 16 results are the three
// integers and thirteen fields that eventRow builds.
TEST(BoardTest, StatementDeclarations) {
  std::vector<std::string> names;
  for (const tessaly::store::Statement& s : calendarBoardStatements()) {
    names.push_back(s.Name);
    EXPECT_TRUE(s.ValidateResults()) << s.Name;
    EXPECT_TRUE(s.SQL.contains("sqlite")) << s.Name;
  }
  EXPECT_EQ(names,
            (std::vector<std::string>{"qs.board.saveView", "qs.board.view", "qs.board.profile",
                                      "qs.board.routes", "qs.board.other", "qs.board.symbols",
                                      "qs.board.events", "qs.board.reaching", "qs.board.notes"}));
  EXPECT_EQ(calendarBoardStatements()[6].Results.size(), 16u);
  EXPECT_EQ(calendarBoardStatements()[7].Results.size(), 16u);
}

}  // namespace
}  // namespace quillstone::calendar
