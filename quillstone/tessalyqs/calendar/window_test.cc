// The calendar window's load operation on a copy of the legacy workspace:
// the reply by where the window is opened, the user's mode and rights, and
// the request's range.
#include "quillstone/tessalyqs/calendar/window.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "quillstone/tessalyqs/calendar/window_test_util.h"
#include "quillstone/tessalyqs/orders/calculation_state.h"
#include "tessaly/base/temp_dir.h"

namespace quillstone::tessalyqs {
namespace {

using namespace testing;  // NOLINT(google-build-using-namespace)
using nlohmann::json;

TEST_F(CalendarWindowTest, TheReplyByWhereTheWindowOpens) {
  // storedOrder numbers its orders from 88001 in call order, so this one gets 88001 and the
  // undated one 88002. The row that expects number 88001 relies on this order being stored first.
  const std::int64_t stored =
      storedOrder({{"WORK_DATE", date("2031-03-20")}, {"WORK_TIME", text("08-10")}});
  const std::int64_t undated = storedOrder({});
  // This draft is not stored, so its rows expect a current_id of 0. The spaces around 99001 check
  // that the reply gives the number trimmed.
  tessaly::record::Draft fresh =
      orderDraft("ORDERS", tessaly::record::ValueMap{{"WORK_DATE", date("2031-03-25")},
                                                     {"WORK_ORDER", text(" 99001 ")}});
  const tessaly::record::Draft opened = draftOf(stored);
  const tessaly::record::Draft blank = draftOf(undated);
  // Taken from the draft, so that the route is compared with the crew as it reads back from the
  // store.
  const std::string crew = opened.Values->at("SCHEDULER").String();
  // The two rows for the new order differ in where they open: classic goes to its WORK_DATE,
  // 2031-03-25, while the timeline stays on the session's business date, 2031-03-11. The stored
  // order opens the timeline at its own date, 2031-03-20, whether in entry or not. The undated one
  // falls back to the business date.
  struct Case {
    std::string name, user;
    const tessaly::record::Draft* draft;
    bool editing;
    std::string from, mode, number;
    std::int64_t days, current;
    bool candidate;
  } cases[] = {
      {"no record, timeline", "ann", nullptr, false, "2031-03-11", "timeline", "", 7, 0, false},
      {"no record, classic", "cal", nullptr, false, "2031-03-11", "slots", "", 7, 0, false},
      {"a new order in entry, classic", "cal", &fresh, true, "2031-03-25", "slots", "99001", 7, 0,
       true},
      {"a new order in entry, timeline", "ann", &fresh, true, "2031-03-11", "timeline", "99001", 7,
       0, true},
      {"a stored order not in entry", "ann", &opened, false, "2031-03-20", "timeline", "", 7,
       stored, false},
      {"a stored order in entry", "ann", &opened, true, "2031-03-20", "timeline", "88001", 7,
       stored, true},
      {"a stored order without a date", "cal", &blank, false, "2031-03-11", "slots", "", 7, undated,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer got = load(session(c.user), c.draft, c.editing, "{}");
    ASSERT_EQ(got.error, "");
    const json& reply = got.reply;
    EXPECT_EQ(reply["board"]["from"], c.from);
    // Classic has to show seven days; in the timeline the board has to agree with the day count of
    // the reply's own view.
    EXPECT_EQ(reply["board"]["days"], c.mode == "slots" ? json(7) : reply["view"]["days"]);
    EXPECT_EQ(reply["mode"], c.mode);
    // value() supplies the default for an absent key, so an empty number and a missing one pass
    // alike, as do a zero current_id and a missing one.
    EXPECT_EQ(reply.value("number", ""), c.number);
    EXPECT_EQ(reply.value("current_id", std::int64_t{0}), c.current);
    EXPECT_EQ(reply.contains("candidate"), c.candidate);
    // The comparison is by address: rows opened on one of the two stored drafts expect the crew,
    // and the others, the new order included, an empty route.
    EXPECT_EQ(reply["route"], c.draft == &opened || c.draft == &blank ? crew : "");
  }
}

TEST_F(CalendarWindowTest, TheRangeOfTheBoard) {
  // A job at 01:00 of the day after the first: only a grid that runs past
  // midnight reads it.
  storedOrder({{"WORK_DATE", date("2031-03-21")}, {"BEST_TIME", text("01:00")}});
  const std::string kUnreadable = "The calendar request could not be read.";
  // next_day tells whether the job of 2031-03-21 is among the events. Start 20 with 8 hours ends
  // at hour 28, which is 04:00 of the next day, so the 01:00 job is read although both day counts
  // stay 1. Start 7 with 12 hours ends at 19 and leaves it out. The week from 2031-03-20 covers
  // the 21st in any case.
  struct Case {
    std::string name, user, query;
    std::int64_t board_days, view_days;
    bool next_day;
    std::string error;
  } cases[] = {
      {"classic asks for one day", "cal", R"({"from":"2031-03-20","days":1})", 1, 1, false, ""},
      {"classic shows a week", "cal", R"({"from":"2031-03-20"})", 7, 7, true, ""},
      {"a grid past midnight reads a day more", "ann",
       R"({"from":"2031-03-20","days":1,"start":20,"hours":8})", 1, 1, true, ""},
      {"a grid within the day", "ann", R"({"from":"2031-03-20","days":1,"start":7,"hours":12})", 1,
       1, false, ""},
      {"a view out of range", "ann", R"({"days":31})", 0, 0, false,
       "Days has to be between 1 and 30"},
      {"no request object", "ann", R"([1])", 0, 0, false, kUnreadable},
      {"no JSON", "ann", R"({"from":)", 0, 0, false, kUnreadable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer got = load(session(c.user), nullptr, false, c.query);
    EXPECT_EQ(got.error, c.error);
    // A failed load leaves a null reply, which has no board or view to look into.
    if (!c.error.empty()) continue;
    EXPECT_EQ(got.reply["board"]["days"], c.board_days);
    EXPECT_EQ(got.reply["view"]["days"], c.view_days);
    // Searches for the date instead of counting events, so other jobs on the board do not disturb
    // the result.
    bool found = false;
    for (const json& event : got.reply["board"]["events"]) {
      found = found || event["date"] == "2031-03-21";
    }
    EXPECT_EQ(found, c.next_day);
  }
}

TEST_F(CalendarWindowTest, FlagsByModeAndRights) {
  tessaly::record::Draft fresh = orderDraft("ORDERS", tessaly::record::ValueMap{});
  const std::vector<std::string> viewer = {"view:ORDERS"};
  const std::vector<std::string> editor = {"view:ORDERS", "edit:ORDERS", "view:SCHEDULE",
                                           "add:ROUTES"};
  const std::vector<std::string> remover = {"edit:ORDERS", "view:SCHEDULE", "delete:SCHEDULE"};
  // In these rows can_move follows edit:ORDERS, except that classic withholds it during entry. The
  // definitions come in classic with view:SCHEDULE, and can_add_route follows add:ROUTES. The last
  // row holds delete:SCHEDULE without view:SCHEDULE and gets neither definitions nor can_remove.
  struct Case {
    std::string name, user;
    std::vector<std::string> roles;
    bool editing;
    bool can_move, definitions, can_remove, can_add_route;
  } cases[] = {
      {"timeline viewer", "ann", viewer, false, false, false, false, false},
      {"timeline editor", "ann", editor, false, true, false, false, true},
      {"timeline editor in entry", "ann", editor, true, true, false, false, true},
      {"classic editor", "cal", editor, false, true, true, false, true},
      {"classic editor in entry", "cal", editor, true, false, true, false, true},
      {"classic remover", "cal", remover, false, true, true, true, false},
      {"classic without calendar rights",
       "cal",
       {"edit:ORDERS", "delete:SCHEDULE"},
       false,
       true,
       false,
       false,
       false},
  };
  // The insert needs an open transaction. The row is committed before the loop, so that the
  // transaction of each load can read it.
  reopen();
  insert("SCHEDULE", {{"SCHEDULER", text("ZZCREW")}, {"SCHD_DATE", date("2031-03-01")}});
  commit();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer got =
        load(session(c.user, c.roles), c.editing ? &fresh : nullptr, c.editing, "{}");
    ASSERT_EQ(got.error, "");
    // A flag that is absent from the reply counts as false here.
    EXPECT_EQ(got.reply.value("can_move", false), c.can_move);
    EXPECT_EQ(got.reply.contains("definitions"), c.definitions);
    EXPECT_EQ(got.reply.value("can_remove", false), c.can_remove);
    EXPECT_EQ(got.reply.value("can_add_route", false), c.can_add_route);
  }
}

TEST_F(CalendarWindowTest, ContractsNeedTheRightToViewOrders) {
  const tessaly::record::Draft contract = orderDraft("CONTRACT", tessaly::record::ValueMap{});
  // The two loads differ in a single right: view:CONTRACT alone is refused even for a contract's
  // draft, and adding view:ORDERS lets it through.
  EXPECT_EQ(load(session("ann", {"view:CONTRACT"}), &contract, true, "{}").error,
            "engine: not allowed");
  const Answer got = load(session("ann", {"view:CONTRACT", "view:ORDERS"}), &contract, true, "{}");
  EXPECT_EQ(got.error, "");
  EXPECT_TRUE(got.reply.contains("candidate"));
}

TEST_F(CalendarWindowTest, KeysMatchWithoutRegardToCase) {
  // The keys come in mixed case and the session holds no roles. The whole reply is compared, so
  // the temporary action must answer with the name alone, trimmed and in capitals, and without a
  // board.
  const Answer got =
      load(session("ann", {}), nullptr, false, R"({"Action":"temporary","NAME":" north "})");
  EXPECT_EQ(got.error, "");
  EXPECT_EQ(got.reply, json({{"name", "NORTH"}}));
}

TEST_F(CalendarWindowTest, PicksComeBackToTheFieldThatOpenedTheWindow) {
  // Each pick carries the config version of the board it was made on, so the version is read from
  // a real load first. That load also ends the fixture's transaction.
  const std::int64_t version = load(session("ann"), nullptr, false, "{}")
                                   .reply["board"]["config"]["version"]
                                   .get<std::int64_t>();
  // Every pick made here says temporary inside its JSON; the rows vary the separate temporary
  // value passed beside it. That value decides the "TRUE" row, where new1 is refused although the
  // pick itself says true.
  const auto pick = [&](std::string route) {
    return json({{"date", "2031-03-20"},
                 {"route", route},
                 {"mode", "exact"},
                 {"slot", -1},
                 {"start", "10:00"},
                 {"minutes", 60},
                 {"use_estimate", false},
                 {"config_version", version},
                 {"temporary", true}})
        .dump();
  };
  // A refused pick is a result with accept false and no error, while a pick that cannot be parsed
  // is an error without a result.
  struct Case {
    std::string name, field, pick, temporary;
    bool accept;
    std::string focus, error;
  } cases[] = {
      {"a pick at SCHEDULER goes on at BEST_TIME", "SCHEDULER", pick("ZZCREW"), "false", true,
       "BEST_TIME", ""},
      {"a pick at WORK_DATE too", "WORK_DATE", pick("ZZCREW"), "false", true, "BEST_TIME", ""},
      {"a pick at another field stays there", "JOB_DESC", pick("ZZCREW"), "false", true, "", ""},
      {"a temporary route", "SCHEDULER", pick("new1"), "true", true, "BEST_TIME", ""},
      {"\"TRUE\" is no temporary route", "SCHEDULER", pick("new1"), "TRUE", false, "", ""},
      {"a pick that does not read", "SCHEDULER", "{", "false", false, "",
       "The calendar pick could not be read."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The load above ended the transaction, so the first row begins a new one; later rows find it
    // still open and share it.
    reopen();
    tessaly::record::Draft draft =
        orderDraft("ORDERS", tessaly::record::ValueMap{{"WORK_DATE", date("2031-03-20")},
                                                       {"SCHEDULER", text("ZZCREW")},
                                                       {"TIME_TOTAL", text("  1:00")}});
    ASSERT_TRUE(captureOrderCalculation(tessaly::Context::Background(), *tx_, &draft, "edit"));
    const tessaly::entry::Eval eval{
        .Field = c.field, .CallingField = c.field, .Phase = tessaly::entry::Phase::Shortcut};
    auto got = runCalendarPick(tessaly::Context::Background(), session("ann"), *tx_, draft, eval,
                               {{"pick", c.pick}, {"temporary", c.temporary}}, clock_);
    EXPECT_EQ(failure(got), c.error);
    // After an error there is no result whose Accept or Focus could be checked.
    if (!got) continue;
    EXPECT_EQ(got->Accept, c.accept) << got->Message;
    EXPECT_EQ(got->Focus, c.focus);
  }
}

TEST_F(CalendarWindowTest, TheModuleJoinsItsPieces) {
  const std::string module = CalendarModule();
  ASSERT_TRUE(module.starts_with("const boardCSS=\""));
  // Finds the first place where a quote, a semicolon and a line break follow each other, which is
  // where the style sheet's literal ends.
  const std::size_t end = module.find("\";\n");
  ASSERT_NE(end, std::string::npos);
  // The line break sits two characters after the quote at end. If it is also the first one in the
  // module, the literal itself has no raw line break, which JavaScript would not accept inside
  // double quotes.
  EXPECT_EQ(module.find('\n'), end + 2) << "the style sheet is one string literal";
  EXPECT_NE(module.find("export default"), std::string::npos);

  // The served text parses as a module.
  if (std::system("command -v node > /dev/null 2>&1") != 0) GTEST_SKIP() << "no node";
  const tessaly::TempDir dir("calendar-module");
  const std::string path = dir.File("calendar.mjs");
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before node reads it.
  std::ofstream(path, std::ios::binary) << module;
  // The .mjs ending makes node parse the text as a module, and --check parses it without running
  // it.
  EXPECT_EQ(std::system(("node --check '" + path + "'").c_str()), 0);
}

}  // namespace
}  // namespace quillstone::tessalyqs
