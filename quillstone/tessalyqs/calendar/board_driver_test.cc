// The calendar board read through the DBF driver on a workspace copy gives
// the board that the statements' rows, as written out by hand, give.
#include <gtest/gtest.h>

#include "quillstone/calendar/board.h"
#include "quillstone/calendar/fake_reader_testing.h"
#include "quillstone/calendar/order_config.h"
#include "quillstone/calendar/session.h"
#include "quillstone/tessalyqs/reports/reports.h"
#include "quillstone/tessalyqs/workspace/natives_test_util.h"
#include "tessaly/base/json_codec.h"

namespace quillstone::tessalyqs {
namespace {

namespace value = tessaly::value;
using calendar::testing::FakeReader;
using testing::boolean;
using testing::date;
using testing::integer;
using testing::nullText;
using testing::text;

// Opens the workspace with the statements this comparison needs, so that one transaction serves
// the inserts, the reservation and the reading of the board.
class CalendarBoardDriverTest : public testing::NativesTest {
 public:
  void SetUp() override {
    // The report settings come first because the calendar configuration and the board are read
    // with them; the board's own statements and one writing statement, used to book the long job,
    // are added to the same list.
    std::vector<tessaly::store::Statement> statements = orderReportSettings();
    for (tessaly::store::Statement& s : calendar::calendarBoardStatements()) {
      statements.push_back(std::move(s));
    }
    statements.push_back(testing::writes("qs.booking.reserve"));
    open(statements);
  }
};

// The board is built twice by the same function, once from inserted records through the driver and
// once from rows typed in below. A difference therefore points to the statements, not to the code
// that lays out the board.
TEST_F(CalendarBoardDriverTest, TheSameBoardAsOverTheStatementsRows) {
  const tessaly::Context ctx =
      calendar::WithSessionDate(tessaly::Context::Background(), "2031-03-11").value();
  // The slot labels are taken from the configuration, so the orders below sit in the first and
  // last slot whatever labels the workspace has.
  const calendar::Config config = calendar::orderCalendarConfig(ctx, *tx_).value();
  const std::string first_slot = config.Slots.front().Label;
  const std::string last_slot = config.Slots.back().Label;

  tessaly::record::ValueMap crew{{"SCHEDULER", text("ZZCREW")}};
  // Working hours are stored in a pair of columns for each day, so "MON" fills MON_START and
  // MON_END. Every day gets the same pair.
  for (std::string_view day : {"MON", "TUE", "WED", "THU", "FRI", "SAT", "SUN"}) {
    crew[std::string(day) + "_START"] = value::NewDecimal(80, 1).value();
    crew[std::string(day) + "_END"] = value::NewDecimal(170, 1).value();
  }
  insert("ROUTES", crew);
  // Two days before the board: only its reservation of more than a day
  // brings it in.
  const std::int64_t long_job = insert("ORDERS", {{"WORK_DATE", date("2031-03-08")},
                                                  {"SCHEDULER", text("ZZCREW")},
                                                  {"WORK_TIME", text(last_slot)},
                                                  {"WORK_ORDER", text("77001")},
                                                  {"COMPANY", text("ACME")},
                                                  {"TIME_TOTAL", text("  1:30")},
                                                  {"TYPE", text("J")}});
  // The reservation is written by its own statement after the insert; its 3000 must come back as
  // the booked value of the "qs.board.reaching" row scripted below.
  ASSERT_TRUE(exec("qs.booking.reserve", {integer(long_job), integer(3000)}));
  // This order has BEST_TIME but no WORK_TIME, and a person's name but no company, so its expected
  // row holds nulls in the slot and company places.
  const std::int64_t exact = insert("ORDERS", {{"WORK_DATE", date("2031-03-10")},
                                               {"SCHEDULER", text("ZZCREW")},
                                               {"BEST_TIME", text("10:15")},
                                               {"WORK_ORDER", text("77002")},
                                               {"F_NAME", text("ANN")},
                                               {"L_NAME", text("LEE")},
                                               {"STREET", text("1 MAIN ST")},
                                               {"POSTED", boolean(true)}});
  // BEST_TIME "xx" is no time of day and YYCREW has no ROUTES row in this test. The order is also
  // voided, yet it is expected on the board.
  const std::int64_t untimed = insert("ORDERS", {{"WORK_DATE", date("2031-03-12")},
                                                 {"SCHEDULER", text("YYCREW")},
                                                 {"WORK_TIME", text(first_slot)},
                                                 {"BEST_TIME", text("xx")},
                                                 {"WORK_ORDER", text("77003")},
                                                 {"TYPE", text("E")},
                                                 {"VOIDED", boolean(true)}});
  // An order of type X inside the range. The scripted events do not list it, so the comparison
  // fails if the statement lets it through.
  insert("ORDERS", {{"WORK_DATE", date("2031-03-12")},
                    {"SCHEDULER", text("ZZCREW")},
                    {"WORK_TIME", text(first_slot)},
                    {"TYPE", text("X")}});
  // Same day, crew and slot as the long job but without a reservation, so it must stay out of the
  // reaching rows.
  insert("ORDERS", {{"WORK_DATE", date("2031-03-08")},
                    {"SCHEDULER", text("ZZCREW")},
                    {"WORK_TIME", text(last_slot)}});
  insert("SCHEDULE", {{"SCHD_DATE", date("2031-03-10")},
                      {"SCHEDULER", text("ZZCREW")},
                      {"SCHD_CHR", text("Q")},
                      {"NOTES", text("gate code")}});
  // Seven days from 2031-03-10 end on 2031-03-16, so this note is the last one inside and the next
  // one, a day later, must be left out.
  insert("SCHEDULE", {{"SCHD_DATE", date("2031-03-16")}, {"NOTES", text("last day")}});
  insert("SCHEDULE", {{"SCHD_DATE", date("2031-03-17")}, {"NOTES", text("after")}});

  // Both readings get this same fixed instant, so nothing that depends on the time can make them
  // differ.
  const tessaly::Instant now = std::chrono::sys_days(std::chrono::year(2031) / 3 / 11);
  auto driven = calendar::ReadCalendarBoard(ctx, *tx_, "2031-03-10", 7, now);
  ASSERT_TRUE(driven) << driven.error().message();

  FakeReader fake;
  fake.Answers("qs.report.calendar", query("qs.report.calendar", {}).value());
  fake.Answers("qs.report.importedSlots", {});
  // The lists of names come as the workspace lists them: their own tests
  // check them; the range reads are written out here.
  for (const char* name : {"qs.board.routes", "qs.board.other", "qs.board.symbols"}) {
    fake.Answers(name, query(name, {}).value());
  }
  // Puts the id, the number 1 and the booked value ahead of the 13 fields, which must follow the
  // column order of the two order statements.
  auto job = [&](std::int64_t id, std::int64_t booked, std::vector<value::Value> fields) {
    std::vector<value::Value> row = {integer(id), integer(1), integer(booked)};
    row.insert(row.end(), fields.begin(), fields.end());
    return row;
  };
  fake.Answers("qs.board.reaching",
               {job(long_job, 3000,
                    {text("2031-03-08"), text("ZZCREW"), text(last_slot), nullText(), text("77001"),
                     text("J"), text("ACME"), nullText(), nullText(), nullText(), text("  1:30"),
                     boolean(false), boolean(false)})},
               2);
  fake.Answers("qs.board.events",
               {job(exact, 0,
                    {text("2031-03-10"), text("ZZCREW"), nullText(), text("10:15"), text("77002"),
                     nullText(), nullText(), text("ANN"), text("LEE"), text("1 MAIN ST"),
                     nullText(), boolean(true), boolean(false)}),
                job(untimed, 0,
                    {text("2031-03-12"), text("YYCREW"), text(first_slot), text("xx"),
                     text("77003"), text("E"), nullText(), nullText(), nullText(), nullText(),
                     nullText(), boolean(false), boolean(true)})},
               2);
  // The note inserted without a SCHEDULER is expected with an empty text, not a null, unlike the
  // missing texts of the order rows.
  fake.Answers("qs.board.notes",
               {{text("2031-03-10"), text("ZZCREW"), text("gate code")},
                {text("2031-03-16"), text(""), text("last day")}},
               2);
  auto scripted = calendar::ReadCalendarBoard(ctx, fake, "2031-03-10", 7, now);
  ASSERT_TRUE(scripted) << scripted.error().message();
  // Comparing the JSON texts covers whatever the encoding holds. The counts guard against two
  // equally empty boards: the long job, the exact and the untimed order make three events.
  EXPECT_EQ(tessaly::json::ToText(*driven).value(), tessaly::json::ToText(*scripted).value());
  EXPECT_EQ(driven->Events.size(), 3u);
  EXPECT_EQ(driven->Notes.size(), 2u);
}

}  // namespace
}  // namespace quillstone::tessalyqs
