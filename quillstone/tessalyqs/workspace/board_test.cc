/*
 * Runs the board and calendar statements against a test workspace and compares their rows, mostly
 * in full and in order, with what the inserted records should give. The fixture registers the
 * statements with a clock that moves only when a test moves it, and its helpers insert orders and
 * notes and return their record numbers. The tests then change records through update, annotate
 * and softDelete and read them back through rows, or through query when a failure is wanted. The
 * workspace already holds legacy rows, so tests of names, symbols and counters read first and
 * expect only the additions. Reads that must see committed data open snapshots of their own.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "quillstone/tessalyqs/workspace/natives_test_util.h"

namespace quillstone::tessalyqs {
namespace {

namespace value = tessaly::value;
using namespace testing;  // NOLINT(google-build-using-namespace)
using namespace std::chrono_literals;

// The events and reaching statements share these sixteen columns, and one test looks up whole rows
// of one among the rows of the other, so both must keep the same shape. EventsOfARange spells out
// their order: record number, version, reserved minutes, eleven texts from the date to the
// estimated time, and two flags.
const std::vector<value::Kind> kJobColumns = {
    value::Integer, value::Integer, value::Integer, value::Text, value::Text, value::Text,
    value::Text,    value::Text,    value::Text,    value::Text, value::Text, value::Text,
    value::Text,    value::Text,    value::Bool,    value::Bool};

class BoardTest : public NativesTest {
 public:
  void SetUp() override {
    // The registration captures the fixture so that the statements run on its clock_. Audit
    // depends on this: it moves clock_.at between two writes and expects the second entry to carry
    // the new time.
    open(
        {
            reads("qs.board.events", kJobColumns),
            reads("qs.board.reaching", kJobColumns),
            reads("qs.board.longEstimates", {value::Integer, value::Text}),
            reads("qs.board.notes", {value::Text, value::Text, value::Text}),
            reads("qs.board.profile", {value::Integer, value::Integer, value::Integer}),
            reads("qs.board.routes", std::vector<value::Kind>(16, value::Integer)),
            reads("qs.board.other", {value::Text}),
            reads("qs.calendar.names", {value::Text}),
            reads("qs.board.symbols", {value::Text, value::Text}),
            reads("qs.calendar.help", {value::Integer, value::Integer, value::Text, value::Text}),
            reads("qs.calendar.counter", {value::Integer, value::Integer, value::Integer,
                                          value::Integer, value::Integer, value::Integer}),
            writes("qs.calendar.audit"),
        },
        [this](tessaly::store::zarerid::Statements& out) { zareridBoard(out, clock_); });
  }

  // Sets just the four columns that decide whether and where a job is listed; tests add the rest
  // with update. The record number returned is also the key of the job's reservation.
  std::int64_t job(std::string_view day, std::string_view calendar, std::string_view time,
                   std::string_view type) {
    return insert("ORDERS", {{"WORK_DATE", date(day)},
                             {"SCHEDULER", text(calendar)},
                             {"WORK_TIME", text(time)},
                             {"TYPE", text(type)}});
  }
  // Either the symbol or the notes may be blank, and that decides which statements show the
  // record: blank notes drop it from the board's notes, a blank symbol drops it from the symbols.
  std::int64_t note(std::string_view day, std::string_view calendar, std::string_view symbol,
                    std::string_view notes) {
    return insert("SCHEDULE", {{"SCHD_DATE", date(day)},
                               {"SCHEDULER", text(calendar)},
                               {"SCHD_CHR", text(symbol)},
                               {"NOTES", text(notes)}});
  }
  // A failed query marks the test as failed but does not stop it, and empty rows come back. A test
  // that indexes the result therefore has to assert its size first.
  Rows rows(std::string_view statement, const std::vector<value::Value>& args = {}) {
    auto got = query(statement, args);
    EXPECT_TRUE(got) << statement << ": " << got.error().message();
    return got ? *got : Rows{};
  }
  // The identities (first column) of a statement's rows.
  std::vector<std::int64_t> firstColumn(const Rows& got) {
    std::vector<std::int64_t> out;
    // The value is dereferenced unchecked, so the first column must be a non-null integer. Rows
    // that start with a name go through names instead.
    for (const auto& row : got) out.push_back(*row[0].Integer());
    return out;
  }

  // The quarter second matters to Audit: 15.25 s is written with its fraction, and 750 ms later
  // the time is a whole second, written without one.
  StillClock clock_{
      tessaly::Instant(std::chrono::sys_days{2026y / 12 / 28} + 10h + 30min + 15s + 250ms)};
};

// The range takes in the from date and leaves out the until date. Rows come by date, calendar and
// time, and equal ones in order of their records: crew0 at 10:00 precedes early at 08:30 because
// CREW0 sorts before CREW1, and later precedes blank because it was inserted first.
TEST_F(BoardTest, EventsOfARange) {
  const std::int64_t later = job("2031-03-10", "CREW1", "09:00", "J");
  const std::int64_t blank = job("2031-03-10", "CREW1", "09:00", "");
  const std::int64_t first = job("2031-03-09", "CREW9", "17:00", "E");
  const std::int64_t crew0 = job("2031-03-10", "CREW0", "10:00", "R");
  const std::int64_t early = job("2031-03-10", "CREW1", "08:30", "J");
  // Types X and C do not belong on the board, whereas a blank type does. The next two jobs lie on
  // the until date and on the day before the from date, so they mark both ends of the range.
  job("2031-03-10", "CREW1", "09:00", "X");
  job("2031-03-10", "CREW1", "09:00", "C");
  job("2031-03-12", "CREW1", "09:00", "J");
  job("2031-03-08", "CREW1", "09:00", "J");
  softDelete("ORDERS", job("2031-03-10", "CREW1", "09:00", "J"));
  update("ORDERS", later,
         {{"BEST_TIME", text("AM")},
          {"WORK_ORDER", text("77001")},
          {"COMPANY", text("ACME")},
          {"F_NAME", text("ANN")},
          {"L_NAME", text("LEE")},
          {"STREET", text("1 MAIN ST")},
          {"TIME_TOTAL", text("1:30")},
          {"POSTED", boolean(true)}});
  // The reservation is found by the order's decimal record number, and its 90 minutes are expected
  // in the third column. The order itself holds no such value.
  annotate("reservations", std::to_string(later), R"({"Minutes":90,"Estimate":0,"Basis":""})");

  const Rows got = rows("qs.board.events", {text("2031-03-09"), text("2031-03-12")});
  EXPECT_EQ(firstColumn(got), (std::vector<std::int64_t>{first, crew0, early, later, blank}));
  ASSERT_EQ(got.size(), 5u);
  // The version is read back from the record because the update above changed it after the insert.
  EXPECT_EQ(got[3], (std::vector<value::Value>{
                        integer(later), integer(get("ORDERS", later).Version), integer(90),
                        text("2031-03-10"), text("CREW1"), text("09:00"), text("AM"), text("77001"),
                        text("J"), text("ACME"), text("ANN"), text("LEE"), text("1 MAIN ST"),
                        text("1:30"), boolean(true), boolean(false)}));
  EXPECT_EQ(got[4][2], integer(0));  // no reservation
  EXPECT_EQ(got[4][8], text(""));

  // One minute over the limit of 60480. The entry can be stored, and it is the reading statement
  // that refuses it.
  annotate("reservations", std::to_string(blank), R"({"Minutes":60481,"Estimate":0,"Basis":""})");
  // A bad reservation fails the whole statement, but only if its order is in the range: blank lies
  // on 10 March, so a range ending before that day still gives first. When both dates are
  // malformed, the from date is the one reported. Bounds may be given as texts or as dates.
  const QueryCase cases[] = {
      {"a reservation beyond six weeks",
       "qs.board.events",
       {text("2031-03-09"), text("2031-03-12")},
       {},
       std::string(kSchema) + ": reservation of order " + std::to_string(blank)},
      {"outside that reservation's day",
       "qs.board.events",
       {date("2031-03-09"), date("2031-03-10")},
       ids({first}),
       ""},
      {"a from date not of the form",
       "qs.board.events",
       {text("2031-3-9"), text("x")},
       {},
       R"(value: invalid input: date "2031-3-9")"},
      {"an until date not of the form",
       "qs.board.notes",
       {text("2031-03-09"), text("")},
       {},
       R"(value: invalid input: date "")"},
      {"one bound", "qs.board.events", {text("2031-03-09")}, {}, std::string(kUnknown)},
  };
  for (const QueryCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = query(c.statement, c.args);
    // An empty expected error stands for success, so this one check covers both outcomes and the
    // rows are compared only when there are some.
    EXPECT_EQ(failure(got), c.error);
    if (got) {
      EXPECT_EQ(firstColumn(*got), firstColumn(c.rows));
    }
  }
}

// Of the weeks before a board only the jobs that may last more than a day
// are read: more than a day reserved, or an estimate of more than a day and
// no reservation.
TEST_F(BoardTest, JobsThatMayReachABoardFromTheWeeksBefore) {
  // With reserved at 0 no entry is written at all, which is not the same as an entry whose minutes
  // are 0; the job named zero covers that one.
  auto lasting = [&](std::string_view day, std::string_view estimate, std::string_view type,
                     int reserved) {
    const std::int64_t id = job(day, "CREW1", "09:00", type);
    update("ORDERS", id, {{"TIME_TOTAL", text(estimate)}});
    if (reserved > 0) {
      // The doubled braces are how fmt writes a literal brace, so the result is a plain JSON
      // object.
      annotate("reservations", std::to_string(id),
               fmt::format(R"({{"Minutes":{},"Estimate":0,"Basis":""}})", reserved));
    }
    return id;
  };
  // 3000 minutes are 50 hours, well over the 1440 minutes of a day, so the job counts although its
  // own estimate is a single hour.
  const std::int64_t reserved = lasting("2031-02-20", "1:00", "J", 3000);
  const std::int64_t estimated = lasting("2031-02-10", "30:00", "", 0);
  // An entry with 0 minutes reserves nothing, so the order's 25:00, which is 1500 minutes,
  // decides. The 90 in the entry's Estimate does not take its place.
  const std::int64_t zero = lasting("2031-02-25", "25:00", "E", 0);
  annotate("reservations", std::to_string(zero), R"({"Minutes":0,"Estimate":90,"Basis":""})");
  lasting("2031-02-12", "24:00", "J", 0);   // a day is not more than a day
  lasting("2031-02-12", "30:00", "J", 60);  // the reservation counts, not the estimate
  lasting("2031-02-12", "30:00", "X", 0);   // no board job
  lasting("2031-03-09", "30:00", "J", 0);   // the until date is excluded
  // The day before the from date, so even 50 reserved hours do not bring it in.
  lasting("2031-01-31", "1:00", "J", 3000);
  softDelete("ORDERS", lasting("2031-02-12", "30:00", "J", 3000));
  // A reservation outlives a record that is no more.
  annotate("reservations", "99999", R"({"Minutes":3000,"Estimate":0,"Basis":""})");

  const Rows got = rows("qs.board.reaching", {text("2031-02-01"), text("2031-03-09")});
  // Ordered by date, 10, 20 and 25 February, and not by insertion, which put reserved first.
  EXPECT_EQ(firstColumn(got), (std::vector<std::int64_t>{estimated, reserved, zero}));
  // The same rows as the range's read gives them.
  const Rows all = rows("qs.board.events", {text("2031-02-01"), text("2031-03-09")});
  // Whole rows are looked up, so a column that the two statements fill differently fails here even
  // when the record numbers agree.
  for (const auto& row : got) {
    EXPECT_NE(std::ranges::find(all, row), all.end()) << row[0].String();
  }
  EXPECT_EQ(failure(query("qs.board.reaching", {text("2031-02-01")})), kUnknown);
}

// Notes made only of spaces count as blank and are dropped, yet the leading spaces of a kept note
// are returned untouched. Rows come by date and then calendar, which puts CREW1 before CREW2
// against the order of insertion, and a symbol on the record makes no difference.
TEST_F(BoardTest, NotesOfARange) {
  note("2031-03-10", "CREW2", "", "Gate code 1234");
  note("2031-03-10", "CREW1", "", "  Dog in yard");
  note("2031-03-09", "CREW3", "A", "First day");
  note("2031-03-10", "CREW4", "B", "   ");
  note("2031-03-12", "CREW1", "", "The until day");
  softDelete("SCHEDULE", note("2031-03-11", "CREW1", "", "Deleted"));
  EXPECT_EQ(rows("qs.board.notes", {text("2031-03-09"), text("2031-03-12")}),
            (Rows{{text("2031-03-09"), text("CREW3"), text("First day")},
                  {text("2031-03-10"), text("CREW1"), text("  Dog in yard")},
                  {text("2031-03-10"), text("CREW2"), text("Gate code 1234")}}));
}

// The rows a name statement gives beyond the legacy workspace's own.
std::vector<std::string> names(const Rows& got) {
  std::vector<std::string> out;
  for (const auto& row : got) out.push_back(row[0].String());
  return out;
}

TEST_F(BoardTest, CalendarNames) {
  const std::vector<std::string> other = names(rows("qs.board.other"));
  const std::vector<std::string> upper = names(rows("qs.calendar.names"));
  // The order is by byte value, so capitals come before small letters: ABC, Lead, abc. The
  // expected lists below are sorted the same way.
  EXPECT_TRUE(std::ranges::is_sorted(other));
  EXPECT_EQ(std::ranges::find(other, "global!"), other.end());  // a legacy row has it

  // Each record tries one rule: two spellings that differ in case, leading spaces, the global
  // calendar in two spellings, a deleted record, and a name found only in ROUTES.
  note("2031-01-01", "abc", "", "");
  job("2031-01-01", "ABC", "", "J");
  note("2031-01-01", "  Lead", "", "");
  job("2031-01-01", "GLOBAL!", "", "J");
  note("2031-01-01", "Global!", "", "");
  softDelete("SCHEDULE", note("2031-01-01", "gone", "", ""));
  insert("ROUTES", {{"SCHEDULER", text("zroute")}});

  std::vector<std::string> wantOther = other;
  // This statement keeps the case, so abc and ABC are two names, and it trims Lead. The global
  // calendar is left out in either spelling, and zroute is missing because a route alone does not
  // bring a name in.
  wantOther.insert(wantOther.end(), {"abc", "ABC", "Lead"});
  std::ranges::sort(wantOther);
  EXPECT_EQ(names(rows("qs.board.other")), wantOther);
  std::vector<std::string> wantUpper = upper;
  // Here names are folded to capitals, so abc and ABC become one, and the name from ROUTES is
  // included.
  wantUpper.insert(wantUpper.end(), {"ABC", "LEAD", "ZROUTE"});
  std::ranges::sort(wantUpper);
  EXPECT_EQ(names(rows("qs.calendar.names")), wantUpper);
  EXPECT_EQ(failure(query("qs.board.other", {text("x")})), kUnknown);
}

// The names in use and the long estimates follow a job that our commits
// change after they were read and kept.
TEST_F(BoardTest, NamesAndLongEstimatesFollowCommittedJobs) {
  const std::int64_t id = job("2031-02-10", "ALPHA", "", "J");
  update("ORDERS", id, {{"TIME_TOTAL", text("30:00")}});
  commit();
  // The reads below are snapshots of their own, with no unit open.
  (void)tx_->Rollback();
  // Without the fixture's unit the reads below cannot see uncommitted work through it. The next
  // update needs begin first.
  tx_.reset();
  // Quiet files, whose reads are kept.
  for (const auto& entry : std::filesystem::directory_iterator(copy_.path())) {
    if (entry.is_regular_file()) {
      // The modification times are set back an hour so that the files count as quiet. Freshly
      // written files would not have their reads kept, and the test would then prove nothing about
      // kept reads.
      std::filesystem::last_write_time(entry.path(),
                                       std::filesystem::file_time_type::clock::now() - 1h);
    }
  }
  // Every call begins a new snapshot and rolls it back, so what a later call sees comes from the
  // committed state or from what the store kept, not from an older transaction.
  auto read = [&](std::string_view statement) {
    auto tx = db_->Begin(tessaly::Context::Background(), tessaly::store::TxMode::ReadSnapshot,
                         {.Actor = "test"});
    EXPECT_TRUE(tx) << tx.error().message();
    if (!tx) return Rows{};
    auto got = queryRows(**tx, statement, {});
    EXPECT_TRUE(got) << statement << ": " << got.error().message();
    (void)(*tx)->Rollback();
    return got ? *got : Rows{};
  };
  // A count, not a mere search, so that a name listed twice would fail as well.
  auto named = [&](std::string_view name) {
    return std::ranges::count(names(read("qs.board.other")), name);
  };
  auto lasting = [&] {
    return std::ranges::count(read("qs.board.longEstimates"),
                              Rows::value_type{integer(id), text("2031-02-10")});
  };
  // The second pass repeats the reads once their results may have been kept, and has to give the
  // same answer.
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_EQ(named("ALPHA"), 1);
    EXPECT_EQ(lasting(), 1);
  }
  begin();
  // One commit changes both kept reads: the name moves from ALPHA to BETA, and 1:00 is no longer
  // more than a day.
  update("ORDERS", id, {{"SCHEDULER", text("BETA")}, {"TIME_TOTAL", text("1:00")}});
  commit();
  (void)tx_->Rollback();
  tx_.reset();
  EXPECT_EQ(named("ALPHA"), 0);
  EXPECT_EQ(named("BETA"), 1);
  EXPECT_EQ(lasting(), 0);
}

// Symbols list every record with a symbol, in record order and with the global calendar included.
// The help gives one row for a calendar, taken from its first record and not its earliest date:
// ZED shows 2 January although a later record has 1 January. A blank symbol is no bar there, but
// the global! note adds no row.
TEST_F(BoardTest, SymbolsAndCalendarHelp) {
  const Rows symbols = rows("qs.board.symbols");
  const Rows help = rows("qs.calendar.help");
  const std::int64_t zed = note("2031-01-02", "ZED", "Z", "");
  note("2031-01-01", "ZED", "Y", "");
  const std::int64_t alpha = note("2031-01-03", "ALPHA", " ", "");
  note("2031-01-01", "global!", "G", "");

  Rows wantSymbols = symbols;
  wantSymbols.push_back({text("ZED"), text("Z")});
  wantSymbols.push_back({text("ZED"), text("Y")});
  wantSymbols.push_back({text("global!"), text("G")});
  EXPECT_EQ(rows("qs.board.symbols"), wantSymbols);

  Rows wantHelp = help;
  wantHelp.push_back({integer(zed), integer(1), text("ZED"), text("2031-01-02")});
  wantHelp.push_back({integer(alpha), integer(1), text("ALPHA"), text("2031-01-03")});
  std::ranges::sort(wantHelp, {}, [](const auto& row) { return row[2].String(); });
  EXPECT_EQ(rows("qs.calendar.help"), wantHelp);
}

// The profile name is trimmed and matched whatever its case, but as a whole, so SMITHS is no
// match. All matching records that are not deleted come back in record order, and a flag never set
// reads as 0.
TEST_F(BoardTest, ProfileRoutesAndCounter) {
  const std::int64_t smith =
      insert("SYSTEM", {{"USER_NAME", text("SMITH")}, {"TEST_DATE", boolean(true)}});
  const std::int64_t lower = insert("SYSTEM", {{"USER_NAME", text("smith")}});
  softDelete("SYSTEM", insert("SYSTEM", {{"USER_NAME", text("SMITH")}}));
  insert("SYSTEM", {{"USER_NAME", text("SMITHS")}});
  EXPECT_EQ(
      rows("qs.board.profile", {text(" Smith ")}),
      (Rows{{integer(smith), integer(1), integer(1)}, {integer(lower), integer(1), integer(0)}}));
  EXPECT_EQ(rows("qs.board.profile", {text("NOBODY")}), Rows{});

  tessaly::record::ValueMap hours;
  for (std::string_view day : {"MON", "TUE", "WED", "THU", "FRI", "SAT", "SUN"}) {
    hours[std::string(day) + "_START"] = tessaly::value::NewDecimal(85, 1).value();
    hours[std::string(day) + "_END"] = tessaly::value::NewDecimal(0, 1).value();
  }
  hours["SCHEDULER"] = text("AAA");
  insert("ROUTES", hours);
  const Rows routes = rows("qs.board.routes");
  ASSERT_FALSE(routes.empty());
  // Name and version are followed by a start and an end for each of the seven days, sixteen values
  // in all. The decimals built from 85 and 0 with one place come back as the integers 85 and 0.
  std::vector<value::Value> want = {text("AAA"), integer(1)};
  for (int day = 0; day < 7; ++day) want.insert(want.end(), {integer(85), integer(0)});
  // AAA is expected in front because the routes are sorted by name.
  EXPECT_EQ(routes.front(), want);
  EXPECT_TRUE(std::ranges::is_sorted(routes, {}, [](const auto& row) { return row[0].String(); }));

  // The legacy workspace has one "Calendar" counter; two more make three.
  const Rows legacy = rows("qs.calendar.counter");
  ASSERT_EQ(legacy.size(), 1u);
  const std::int64_t second = insert("COUNTERS", {{"NAME", text("CALENDAR")},
                                                  {"VALUE", integer(7)},
                                                  {"MIN_VALUE", integer(1)},
                                                  {"MAX_VALUE", integer(26)},
                                                  {"HEX", boolean(true)}});
  insert("COUNTERS", {{"NAME", text("calendar")}});
  insert("COUNTERS", {{"NAME", text("Calendars")}});
  // Three records now match the name whatever its case, but the statement gives only the first
  // two, which is enough to show that the counter is not unique. Calendars is another name. The
  // columns are record number, version, value, minimum, maximum and the hex flag as 0 or 1.
  EXPECT_EQ(rows("qs.calendar.counter"),
            (Rows{legacy.front(),
                  {integer(second), integer(1), integer(7), integer(1), integer(26), integer(1)}}));
}

TEST_F(BoardTest, BlankCounterNumbersReadAsTheirDefaults) {
  // The legacy counter has to go first, since it would otherwise take one of the two rows the
  // statement gives.
  for (const std::int64_t legacy : firstColumn(rows("qs.calendar.counter"))) {
    softDelete("COUNTERS", legacy);
  }
  // Blank value, minimum and maximum; a blank maximum alone; zero bounds,
  // which the table cannot tell from blank ones.
  const std::int64_t blank = insert("COUNTERS", {{"NAME", text("Calendar")},
                                                 {"VALUE", nullInteger()},
                                                 {"MIN_VALUE", nullInteger()},
                                                 {"MAX_VALUE", nullInteger()}});
  // A blank value reads as 0, a blank minimum as 1 and a blank maximum as 99999.
  EXPECT_EQ(rows("qs.calendar.counter"),
            (Rows{{integer(blank), integer(1), integer(0), integer(1), integer(99999), integer(0)}}));
  // Removed so that the next two counters are the only matches and both fit into the result.
  softDelete("COUNTERS", blank);
  const std::int64_t open_ended = insert("COUNTERS", {{"NAME", text("Calendar")},
                                                      {"VALUE", integer(64)},
                                                      {"MIN_VALUE", integer(65)},
                                                      {"MAX_VALUE", nullInteger()}});
  const std::int64_t zeros = insert("COUNTERS", {{"NAME", text("calendar")},
                                                 {"VALUE", integer(0)},
                                                 {"MIN_VALUE", integer(0)},
                                                 {"MAX_VALUE", integer(0)}});
  // The set minimum of 65 is kept, and the value 64 just below it is returned as it is. For the
  // second counter, bounds of 0 turn into 1 and 99999 while its value stays 0.
  EXPECT_EQ(rows("qs.calendar.counter"),
            (Rows{{integer(open_ended), integer(1), integer(64), integer(65), integer(99999),
                   integer(0)},
                  {integer(zeros), integer(1), integer(0), integer(1), integer(99999), integer(0)}}));
}

TEST_F(BoardTest, Audit) {
  // The details are themselves JSON but travel as text, which is why the stored entry shows them
  // as a string with escaped quotes.
  const std::vector<value::Value> good = {text("mary"), text("COUNTERS"), integer(10),
                                          text("calendar_symbol"), text(R"({"From":5,"To":6})")};
  struct auditCase {
    std::string name;
    std::vector<value::Value> args;
    std::string error;
  };
  const auditCase cases[] = {
      {"a text record number",
       {text("mary"), text("COUNTERS"), text("10"), text("a"), text("{}")},
       "value: wrong kind for operation: have text, want integer"},
      {"a null record number",
       {text("mary"), text("COUNTERS"), nullInteger(), text("a"), text("{}")},
       "value: wrong kind for operation: null integer"},
      {"four arguments",
       {text("mary"), text("COUNTERS"), integer(10), text("a")},
       std::string(kUnknown)},
  };
  for (const auditCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refused("qs.calendar.audit", c.args), c.error);
  }
  // The refused calls must leave nothing behind, so the first good audit below still gets number
  // 1.
  EXPECT_EQ(bucket("calendar_events"), Rows{});

  ASSERT_EQ(exec("qs.calendar.audit", good), 1);
  // Takes the clock from 10:30:15.25 to exactly 10:30:16.
  clock_.at += 750ms;
  ASSERT_EQ(exec("qs.calendar.audit", good), 1);
  commit();
  EXPECT_EQ(
      bucket("calendar_events"),
      (Rows{
          {text("1"),
           text(
               R"({"OccurredAt":"2026-12-28T10:30:15.25Z","Detail":{"Actor":"mary","Entity":"COUNTERS","Record":10,"Action":"calendar_symbol","Details":"{\"From\":5,\"To\":6}"}})")},
          {text("2"),
           text(
               R"({"OccurredAt":"2026-12-28T10:30:16Z","Detail":{"Actor":"mary","Entity":"COUNTERS","Record":10,"Action":"calendar_symbol","Details":"{\"From\":5,\"To\":6}"}})")}}));

  // A rolled back audit leaves neither its entry nor its number.
  ASSERT_EQ(exec("qs.calendar.audit", good), 1);
  rollback();
  // The rolled back call would have been the third entry, so this one has to be given the number 3
  // again.
  ASSERT_EQ(exec("qs.calendar.audit", good), 1);
  const Rows after = bucket("calendar_events");
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[2][0], text("3"));
}

}  // namespace
}  // namespace quillstone::tessalyqs
