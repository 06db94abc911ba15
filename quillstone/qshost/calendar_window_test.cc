// The calendar window of the Orders file as a signed-in user meets it over
// loopback HTTP through the product host: its module as served, the board,
// a job moved to another date in two requests, which rewrites the dates of
// its live service and technician lines, the display view saved only with
// the right to edit calendars, and malformed requests and picks refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "quillstone/qshost/calendar_test_util.h"
#include "quillstone/qshost/clerk_test_util.h"
#include "quillstone/qshost/host_test_util.h"
#include "tessaly/record/record.h"
#include "tessaly/store/store.h"
#include "tessaly/value/value.h"

namespace quillstone::qshost {
namespace {

using nlohmann::json;
using testing::LiveHost;
namespace value = tessaly::value;

// Each test runs against its own signed-in host with the calendar fixture written into its
// workspace, and talks to the calendar window as a browser would. The window's number is looked up
// in the served schema, then queries are posted to it as JSON. What comes back is checked against
// the records read straight from the store, so an answer that claims success without writing is
// caught. A move takes two requests: the first returns a fingerprint, and the second sends it back
// to save.
value::Value integer(std::int64_t n) { return value::NewInteger(n); }

// The served window of ORDERS under F9, or -1.
int calendarWindow(LiveHost& live, const std::string& cookie) {
  const auto got = live.Call("GET", "/api/schema", cookie);
  EXPECT_EQ(got.status, 200) << got.body;
  const json schema = json::parse(got.body, nullptr, false);
  for (const json& entity : schema.value("entities", json::array())) {
    if (entity.value("name", "") != "ORDERS") continue;
    for (const json& w : entity.value("windows", json::array())) {
      if (w.value("key", "") == "F9") return w["id"].get<int>();
    }
  }
  // SetUp turns this sentinel into a failure through its ASSERT_GE, so the test bodies run with a
  // real window number.
  return -1;
}

class CalendarWindowRoutes : public ::testing::Test {
 protected:
  // The order matters: the schema is read with the cookie, and a fatal failure here keeps the test
  // body from running. Seeding goes straight to the store and sends no request to the window, so a
  // test can still prepare files before the first one.
  void SetUp() override {
    cookie_ = live_.SignIn("SUPERVISOR", "master");
    ASSERT_FALSE(cookie_.empty());
    window_ = calendarWindow(live_, cookie_);
    ASSERT_GE(window_, 0) << "ORDERS offers the calendar under F9";
    ASSERT_TRUE(live_.Write([this](tessaly::store::Tx& tx) -> tessaly::Status {
      TY_ASSIGN_OR_RETURN(fixture_, testing::seedCalendar(tx));
      return {};
    }));
  }

  // The window's answer to `query`, sent without a draft by the
  // supervisor or by the user of `cookie`.
  tessaly::web::http::ClientResponse load(const json& query, const std::string& cookie = "") {
    // The query is wrapped once more: load({{"from", "2031-03-17"}}) posts
    // {"query":{"from":"2031-03-17"}}. An empty cookie stands for the supervisor.
    return live_.Call("POST", "/api/window/" + std::to_string(window_),
                      cookie.empty() ? cookie_ : cookie, json{{"query", query}}.dump());
  }
  // `field` of the record `id` of `entity` as stored, with its version.
  std::pair<std::string, std::int64_t> stored(std::string_view entity, std::int64_t id,
                                              const std::string& field) {
    // If the read fails, the pair stays an empty string and 0, and the EXPECT_TRUE marks the test
    // failed without stopping it.
    std::pair<std::string, std::int64_t> out;
    EXPECT_TRUE(live_.Write([&](tessaly::store::Tx& tx) -> tessaly::Status {
      TY_ASSIGN_OR_RETURN(const tessaly::record::Record record,
                          tx.Get(tessaly::Context::Background(), entity, {integer(id)}));
      out = {record.Values->at(field).String(), record.Version};
      return {};
    }));
    return out;
  }

  LiveHost live_{false};
  std::string cookie_;
  int window_ = -1;
  testing::calendarFixture fixture_;
};

TEST_F(CalendarWindowRoutes, TheModuleIsServedUncachedAndParses) {
  const auto module =
      live_.Call("GET", "/assets/window/" + std::to_string(window_) + ".mjs", cookie_);
  ASSERT_EQ(module.status, 200);
  EXPECT_EQ(module.headers.Get("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(module.headers.Get("Cache-Control"), "no-store");
  EXPECT_NE(module.body.find("const boardCSS="), std::string::npos);
  // The skip comes after the header and body checks, so these still count on a machine without
  // node.
  if (std::system("command -v node > /dev/null 2>&1") != 0) GTEST_SKIP() << "no node";
  const std::string path = live_.dir() + "/calendar_window.mjs";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before node opens it.
  std::ofstream(path) << module.body;
  // With --check node parses the module without running it, so no browser objects are needed.
  EXPECT_EQ(std::system(("node --check '" + path + "'").c_str()), 0);
}

TEST_F(CalendarWindowRoutes, AMoveToAnotherDateRewritesTheLiveLinesDates) {
  const auto opened = load({{"from", "2031-03-17"}});
  ASSERT_EQ(opened.status, 200) << opened.body;
  const json board = json::parse(opened.body);
  ASSERT_TRUE(board["can_move"].get<bool>()) << opened.body;
  // The new time is free in the fixture: ZZCREW is open 08:00 to 18:00 and both seeded jobs are on
  // the 20th. The review is therefore expected to carry no warnings. The configuration version
  // comes from the board just opened.
  const json candidate = {
      {"date", "2031-03-21"},  {"route", "ZZCREW"},
      {"mode", "exact"},       {"slot", -1},
      {"start", "10:00"},      {"minutes", 60},
      {"use_estimate", false}, {"config_version", board["board"]["config"]["version"]}};
  // Kept for two uses: the move names it as the version it was built on, and the check after the
  // review compares against it.
  const std::int64_t version = stored("ORDERS", fixture_.Job, "WORK_DATE").second;
  json move = {{"move",
                {{"id", fixture_.Job},
                 {"version", version},
                 {"candidate", candidate},
                 {"keepDuration", false},
                 {"temporary", false}}}};
  const auto reviewed = load(move);
  ASSERT_EQ(reviewed.status, 200) << reviewed.body;
  const json preview = json::parse(reviewed.body);
  ASSERT_TRUE(preview.contains("fingerprint")) << reviewed.body;
  EXPECT_EQ(preview["warnings"], json::array()) << reviewed.body;
  EXPECT_EQ(stored("ORDERS", fixture_.Job, "WORK_DATE"),
            std::make_pair(std::string("2031-03-20"), version))
      << "the review writes nothing";

  // The saving request is the reviewed one with just the fingerprint added; changing anything else
  // here would save a move other than the one reviewed.
  move["move"]["review"] = preview["fingerprint"];
  const auto saved = load(move);
  ASSERT_EQ(saved.status, 200) << saved.body;
  // Status 200 alone does not prove a save, since a move that is turned down also answers 200,
  // with a "problem", as the stale request below does.
  ASSERT_FALSE(json::parse(saved.body).contains("problem")) << saved.body;
  EXPECT_EQ(stored("ORDERS", fixture_.Job, "WORK_DATE").first, "2031-03-21");
  EXPECT_EQ(stored("ORDERS", fixture_.Job, "BEST_TIME").first, "10:00");
  EXPECT_EQ(stored("OR_LINES", fixture_.Services[0], "I_DATE").first, "2031-03-21");
  EXPECT_EQ(stored("OR_LINES", fixture_.Services[1], "I_DATE").first, "2031-03-21");
  EXPECT_EQ(stored("OR_LINES", fixture_.Services[2], "I_DATE").first, "2031-03-20")
      << "a deleted line";
  EXPECT_EQ(stored("TE_LINES", fixture_.Technician, "T_DATE").first, "2031-03-21");

  // The same request again holds a stale version: a problem, nothing written.
  const auto stale = load(move);
  ASSERT_EQ(stale.status, 200) << stale.body;
  EXPECT_EQ(json::parse(stale.body)["problem"],
            "This job or its availability changed. Reopen the calendar and review the booking.");
}

TEST_F(CalendarWindowRoutes, SavingTheDisplayViewNeedsTheRightToEditCalendars) {
  // MARY works orders on the time grid but may not change calendars.
  ASSERT_TRUE(live_.Write([](tessaly::store::Tx& tx) -> tessaly::Status {
    const tessaly::Context ctx = tessaly::Context::Background();
    const tessaly::record::ID mary{integer(2)};
    TY_ASSIGN_OR_RETURN(const tessaly::record::Record profile, tx.Get(ctx, "SYSTEM", mary));
    // The fixture switched only the supervisor to the time grid, so MARY's profile needs its own
    // CLASSIC_SC change.
    return tx.Update(ctx, "SYSTEM", mary, profile.Version,
                     {{"SCHEDULE", value::NewBool(false)}, {"CLASSIC_SC", value::NewBool(false)}});
  }));
  const std::string mary = live_.SignIn("MARY", "kitten7");
  ASSERT_FALSE(mary.empty());
  const auto opened = load(json::object(), mary);
  ASSERT_EQ(opened.status, 200) << opened.body;
  const json before = json::parse(opened.body)["view"];
  json save = {{"action", "view"}, {"view", before}};
  // The view goes back whole, with the version it was read at, and differs in the number of days
  // alone.
  save["view"]["days"] = 3;

  const auto refused = load(save, mary);
  EXPECT_EQ(refused.status, 403) << refused.body;
  EXPECT_EQ(json::parse(refused.body, nullptr, false).value("error", ""),
            "You do not have the right to do that.");
  // This reads as the supervisor what MARY read before, so the comparison relies on both being
  // served the same view.
  EXPECT_EQ(json::parse(load(json::object()).body)["view"], before) << "nothing was saved";

  // The supervisor's same request saves it.
  const auto saved = load(save);
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(json::parse(saved.body), json({{"name", ""}}));
  const json after = json::parse(load(json::object()).body)["view"];
  EXPECT_EQ(after["days"], 3);
  EXPECT_EQ(after["version"], before["version"].get<std::int64_t>() + 1);
}

TEST_F(CalendarWindowRoutes, AnEmptyScheduleIniIsImportedAsTheDefaultView) {
  // Opening with trunc creates the file or empties an existing one. It must happen before the
  // first load, which is where the import shows.
  std::ofstream(live_.dir() + "/SCHEDULE.INI", std::ios::trunc).close();
  const auto opened = load(json::object());
  ASSERT_EQ(opened.status, 200) << opened.body;
  EXPECT_EQ(json::parse(opened.body)["view"],
            json({{"days", 7}, {"start", 7}, {"hours", 12}, {"version", 0},
                  {"source", "Imported Schedule.ini"}}));
}

TEST_F(CalendarWindowRoutes, AMalformedRequestOrPickIsRefusedAsBadInput) {
  const auto refused = [](const tessaly::web::http::ClientResponse& got, std::string_view said) {
    EXPECT_EQ(got.status, 422) << got.body;
    EXPECT_EQ(json::parse(got.body, nullptr, false).value("error", ""), said) << got.body;
  };
  // Each query has a value of the wrong kind somewhere: plain text for the query or the move, a
  // text job number, a word for the days, a text version.
  const json cases[] = {
      "tomorrow",
      {{"move", "tomorrow"}},
      {{"move", {{"id", "88001"}}}},
      {{"days", "seven"}},
      {{"action", "remove"}, {"delete", {{"name", "MAIN"}, {"id", 5}, {"version", "1"}}}},
  };
  for (const json& query : cases) {
    SCOPED_TRACE(query.dump());
    refused(load(query), "The calendar request could not be read.");
  }
  EXPECT_EQ(stored("ORDERS", fixture_.Job, "WORK_DATE").first, "2031-03-20");

  // The pick the window hands back to an order in entry.
  testing::Clerk clerk(live_, "SUPERVISOR", "master");
  // A refused step leaves the clerk's last answer as it was, so all three picks below are sent
  // with the revision and serial of this entry.
  const std::string draft = clerk.Edit("ORDERS", json::array({std::to_string(fixture_.Job)}));
  // The pick is JSON held in a string. The cases are no pick, text that does not parse, and an
  // object whose date is a number.
  for (const json& args :
       {json{{"temporary", "false"}}, json{{"pick", "{"}, {"temporary", "false"}},
        json{{"pick", R"({"date":5})"}, {"temporary", "false"}}}) {
    SCOPED_TRACE(args.dump());
    const std::string said =
        clerk.Act(draft, {{"action", "shortcut"}, {"name", "qs.calendar.pick"}, {"args", args}});
    EXPECT_TRUE(said.starts_with("422 ")) << said;
    EXPECT_EQ(json::parse(said.substr(4), nullptr, false).value("error", ""),
              "The calendar pick could not be read.");
  }
}

}  // namespace
}  // namespace quillstone::qshost
