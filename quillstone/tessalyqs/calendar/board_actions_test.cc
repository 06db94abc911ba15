// The calendar window's actions on a copy of the legacy workspace: what
// each writes, once, and what it answers.
#include "quillstone/tessalyqs/calendar/board_actions.h"

#include <gtest/gtest.h>

#include <string>

#include "quillstone/tessalyqs/calendar/window_test_util.h"

namespace quillstone::tessalyqs {
namespace {

using namespace testing;  // NOLINT(google-build-using-namespace)
using nlohmann::json;

// Spelled out again because the constant in board_actions.cc has internal linkage. Rewording one
// without the other fails these tests.
constexpr std::string_view kChanged =
    "This calendar changed. Reopen the calendar and select it again.";

class CalendarActionsTest : public CalendarWindowTest {
 public:
  // The ROUTES names and the count of calendar audit events.
  std::vector<std::string> routes() {
    reopen();
    std::vector<std::string> out;
    const Rows rows = query("qs.board.routes", {}).value();
    for (const auto& row : rows) {
      out.push_back(std::string(tessaly::unicode::TrimSpace(row[0].String())));
    }
    return out;
  }
  std::size_t audits() {
    reopen();
    return bucket("calendar_events").size();
  }
  // The error text is overwritten on each call that passes a pointer, so it is empty again after a
  // success.
  json send(const tessaly::app::Session& s, const json& request, std::string* error = nullptr) {
    const Answer got = load(s, nullptr, false, request.dump());
    if (error != nullptr) *error = got.error;
    return got.reply;
  }
};

// The cases share one workspace and run in order: "the same route again" relies on the first case
// having stored NORTH.
TEST_F(CalendarActionsTest, RoutesAreAddedOnceAndTemporaryOnesNever) {
  const std::vector<std::string> adder = {"add:ROUTES"};
  struct Case {
    std::string name, user;
    std::vector<std::string> roles;
    // A nullptr reply is JSON null and goes with an error text, while a "problem" reply leaves the
    // error empty.
    json request, reply;
    std::string error;
    // Drives both counts below: an added route brings exactly one row and one audit event, and
    // every other case brings neither.
    bool added;
  } cases[] = {
      {"a new route, trimmed and upper case", "ann", adder,
       {{"action", "route"}, {"name", " north "}}, {{"name", "NORTH"}}, "", true},
      {"the same route again", "ann", adder, {{"action", "route"}, {"name", "North"}},
       {{"name", "NORTH"}}, "", false},
      {"an existing route in lower case", "ann", adder, {{"action", "route"}, {"name", "zzcrew"}},
       {{"name", "ZZCREW"}}, "", false},
      {"a temporary route without any right", "ann", {},
       {{"action", "temporary"}, {"name", "tmp 1"}}, {{"name", "TMP 1"}}, "", false},
      {"a route without the right", "ann", {}, {{"action", "route"}, {"name", "south"}}, nullptr,
       "engine: not allowed", false},
      {"the reserved name", "ann", adder, {{"action", "route"}, {"name", "global!"}},
       {{"problem", "invalid record: enter a nonempty route name other than global!"}}, "", false},
      {"a classic user", "cal", adder, {{"action", "route"}, {"name", "west"}},
       {{"problem", "invalid record"}}, "", false},
      {"an unknown action", "ann", adder, {{"action", "rename"}, {"name", "west"}},
       {{"problem", "invalid record"}}, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> before = routes();
    const std::size_t audited = audits();
    std::string error;
    EXPECT_EQ(send(session(c.user, c.roles), c.request, &error), c.reply);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(routes().size(), before.size() + (c.added ? 1 : 0));
    EXPECT_EQ(audits(), audited + (c.added ? 1 : 0));
  }
  // Two requests asked for this route, as " north " and "North", yet it is stored once.
  EXPECT_EQ(std::ranges::count(routes(), "NORTH"), 1);
}

TEST_F(CalendarActionsTest, TheViewIsSavedOnceAndOnlyWithTheRight) {
  const std::vector<std::string> editor = {"edit:SCHEDULE", "view:ORDERS"};
  const json view = {{"action", "view"},
                     {"view", {{"version", 0}, {"days", 3}, {"start", 6}, {"hours", 10}}}};
  std::string error;
  EXPECT_EQ(send(session("ann", {"view:ORDERS"}), view, &error), nullptr);
  EXPECT_EQ(error, "engine: not allowed");
  // The classic user holds the edit right, so it is the mode that refuses here, and the answer is
  // a problem instead of an error.
  EXPECT_EQ(send(session("cal", editor), view), json({{"problem", "invalid record"}}));

  const std::size_t audited = audits();
  // The first request moves the view from version 0 to 1. The second still names version 0 but
  // asks for the settings now stored, so it succeeds and the audit count rises by one, not two.
  EXPECT_EQ(send(session("ann", editor), view), json({{"name", ""}}));
  EXPECT_EQ(send(session("ann", editor), view), json({{"name", ""}}));
  EXPECT_EQ(audits(), audited + 1);
  const json shown = send(session("ann", editor), json::object())["view"];
  EXPECT_EQ(shown["version"], 1);
  EXPECT_EQ(shown["days"], 3);
  EXPECT_EQ(shown["hours"], 10);

  // Version 0 again, but with 8 hours where 10 are stored: a real change based on an old view,
  // hence the conflict.
  json stale = view;
  stale["view"]["hours"] = 8;
  EXPECT_EQ(send(session("ann", editor), stale), json({{"problem", kChanged}}));
  // Names the current version 1, so staleness cannot be the cause and the 31 days are what is
  // refused. Searching with rfind from position 0 tests for a prefix, leaving the rest of the
  // message free.
  json wide = view;
  wide["view"] = {{"version", 1}, {"days", 31}, {"start", 6}, {"hours", 10}};
  EXPECT_EQ(send(session("ann", editor), wide)["problem"].get<std::string>().rfind(
                "invalid record", 0),
            0u);
  EXPECT_EQ(audits(), audited + 1);
}

TEST_F(CalendarActionsTest, ACalendarIsRemovedOnlyAsListed) {
  reopen();
  insert("SCHEDULE", {{"SCHEDULER", text("ZZCAL")}, {"SCHD_DATE", date("2031-03-01")}});
  commit();
  const std::vector<std::string> remover = {"view:SCHEDULE", "delete:SCHEDULE", "view:ORDERS"};
  const json listed = send(session("cal", remover), json::object())["definitions"];
  // Stays null when ZZCAL is not listed; the assertion below then stops the test and prints the
  // list.
  json row;
  for (const json& r : listed) {
    if (r["name"] == "ZZCAL") row = r;
  }
  ASSERT_TRUE(row.is_object()) << listed;
  EXPECT_EQ(row["date"], "2031-03-01");
  // Both numbers travel as strings in the JSON, which is why the stale copy below converts the
  // version to a number and back, turning "4" into "5", for example.
  ASSERT_TRUE(row["id"].is_string());
  ASSERT_TRUE(row["version"].is_string());

  const json remove = {{"action", "remove"}, {"name", ""}, {"delete", row}, {"confirmed", true}};
  json stale = remove;
  stale["delete"]["version"] = std::to_string(std::stoll(row["version"].get<std::string>()) + 1);
  json unconfirmed = remove;
  unconfirmed["confirmed"] = false;
  std::string error;
  // Holding every right does not help a user who is not in classic mode.
  EXPECT_EQ(send(session("ann", remover), remove, &error), nullptr);
  EXPECT_EQ(error, "engine: not allowed");
  // The delete right alone is not enough; removal also asks for the view right.
  EXPECT_EQ(send(session("cal", {"delete:SCHEDULE"}), remove, &error), nullptr);
  EXPECT_EQ(error, "engine: not allowed");
  // Neither the unconfirmed nor the stale request may touch the row, since the successful removal
  // below still needs it at its listed version.
  EXPECT_EQ(send(session("cal", remover), unconfirmed), json({{"problem", "invalid record"}}));
  EXPECT_EQ(send(session("cal", remover), stale), json({{"problem", kChanged}}));
  const std::size_t audited = audits();
  EXPECT_EQ(send(session("cal", remover), remove), json({{"name", ""}}));
  EXPECT_EQ(audits(), audited + 1);
  // Unlike a repeated route or view, a repeated removal is not a quiet success: the row is no
  // longer listed, so it counts as changed.
  EXPECT_EQ(send(session("cal", remover), remove), json({{"problem", kChanged}}));
  const json left = send(session("cal", remover), json::object())["definitions"];
  for (const json& r : left) {
    EXPECT_NE(r["name"], "ZZCAL");
  }
}

}  // namespace
}  // namespace quillstone::tessalyqs
