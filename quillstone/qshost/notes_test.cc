// The notes of jobs over loopback HTTP through the product host, on a copy
// of the legacy workspace: notes added in a job's Notes window and stored
// through the notes command, found again when the window reopens, and the
// job's reports window printing them and listing its callback reminder.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "quillstone/qshost/clerk_test_util.h"
#include "quillstone/qshost/host_test_util.h"

namespace quillstone::qshost {
namespace {

using nlohmann::json;
using testing::Clerk;
using testing::LiveHost;

constexpr char kNotes[] = "/api/notes/";
constexpr char kRelation[] = "orders_notes";

// The NOTE texts of the notes rows in an answer of the Notes window.
std::vector<std::string> noteTexts(const json& answer) {
  std::vector<std::string> out;
  const json& rows = answer["draft"]["lines"][kRelation];
  if (!rows.is_array()) return out;
  for (const json& row : rows) out.push_back(row["values"].value("NOTE", ""));
  return out;
}

// Adds a note of `text` as a new row of the Notes window open on `draft`,
// dated `date` unless it is empty, and keeps the row in the window.
void addNote(Clerk& clerk, const std::string& draft, const std::string& date,
             const std::string& text) {
  ASSERT_TRUE(clerk.BeginRow(kNotes, draft, kRelation, -1).starts_with("200 "))
      << clerk.last.dump();
  ASSERT_EQ(clerk.last["line"]["entry"]["active"], "NOTE_DATE") << clerk.last.dump();
  if (!date.empty()) {
    ASSERT_TRUE(
        clerk.RowStep(kNotes, draft, {{"action", "input"}, {"text", date}}).starts_with("200 "));
  }
  ASSERT_TRUE(
      clerk.RowStep(kNotes, draft, {{"action", "jump"}, {"field", "NOTE"}}).starts_with("200 "))
      << clerk.last.dump();
  ASSERT_TRUE(
      clerk.RowStep(kNotes, draft, {{"action", "input"}, {"text", text}}).starts_with("200 "))
      << clerk.last.dump();
  for (int i = 0; i < 5 && !clerk.last["line"]["entry"].contains("question"); ++i) {
    ASSERT_TRUE(clerk.RowStep(kNotes, draft, {{"action", "next"}}).starts_with("200 "))
        << clerk.last.dump();
  }
  const json question = clerk.last["line"]["entry"]["question"];
  ASSERT_EQ(question["id"], "tessaly.save") << clerk.last.dump();
  const std::string kept = clerk.RowStep(
      kNotes, draft,
      {{"action", "answer"}, {"answer", {{"id", question["id"]}, {"button", "save"}}}});
  ASSERT_TRUE(kept.starts_with("200 ")) << kept;
  ASSERT_FALSE(clerk.last.contains("line")) << clerk.last.dump();
}

// The day after `date` ("YYYY-MM-DD").
std::string nextDay(const std::string& date) {
  const std::chrono::year_month_day day{std::chrono::year(std::stoi(date.substr(0, 4))),
                                        std::chrono::month(std::stoi(date.substr(5, 2))),
                                        std::chrono::day(std::stoi(date.substr(8, 2)))};
  const std::chrono::year_month_day next{std::chrono::sys_days(day) + std::chrono::days(1)};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(next.year()),
                     static_cast<unsigned>(next.month()), static_cast<unsigned>(next.day()));
}

TEST(JobNotes, NotesAddedInTheWindowAreStoredAndReported) {
  LiveHost live(false);
  Clerk mary(live, "MARY", "kitten7");
  // Job 10016 (record 16) has four notes.
  const std::string d = mary.Open("ORDERS", json::array({"16"}));
  const std::string opened = mary.OpenNotes(d);
  ASSERT_TRUE(opened.starts_with("200 ")) << opened;
  const std::vector<std::string> before = noteTexts(mary.last);
  ASSERT_EQ(before.size(), 4u) << mary.last.dump();

  // A note of today, then a callback reminder for tomorrow: a blank note
  // with a date.
  const std::string today = mary.businessDate;
  ASSERT_EQ(today.size(), 10u) << "the session's business date";
  const std::string tomorrow = nextDay(today);
  addNote(mary, d, "", "CALL BACK MONDAY");
  addNote(mary, d, tomorrow, "");
  const std::string closed = mary.CloseNotes(d, true);
  ASSERT_TRUE(closed.starts_with("200 ")) << closed;
  EXPECT_TRUE(mary.last["closed"]);

  // Opened again, the job shows both after the others and was stamped
  // with the business date.
  const std::string again = mary.Open("ORDERS", json::array({"16"}));
  ASSERT_TRUE(mary.OpenNotes(again).starts_with("200 "));
  EXPECT_EQ(mary.last["draft"]["values"]["LAST_DATE"], today);
  std::vector<std::string> after = before;
  after.insert(after.end(), {"CALL BACK MONDAY", ""});
  EXPECT_EQ(noteTexts(mary.last), after);
  const json& rows = mary.last["draft"]["lines"][kRelation];
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[4]["values"]["NOTE_DATE"], today);
  EXPECT_EQ(rows[4]["values"]["USER_NAME"], "MARY");
  EXPECT_EQ(rows[5]["values"]["NOTE_DATE"], tomorrow);

  // The reports window of the open Notes.
  int window = -1;
  for (const json& e : mary.Schema()["entities"]) {
    if (e.value("name", "") != "ORDERS" || !e.contains("windows")) continue;
    for (const json& w : e["windows"]) {
      if (w["key"] == "Alt+R") window = w["id"];
    }
  }
  ASSERT_GE(window, 0) << "ORDERS has a reports window";
  const json revision = mary.last["draft"]["revision"];
  const auto report = [&](const json& query) {
    return Clerk::Ok(mary.Post("/api/window/" + std::to_string(window) + "/" + again,
                               {{"revision", revision}, {"query", query}}));
  };
  const json printed = report({{"kind", "notes"}});
  EXPECT_EQ(printed["title"], "Print Notes");
  EXPECT_EQ(printed["parent"]["number"], "10016");
  EXPECT_EQ(printed["parent"]["name"], "SPRINGFIELD ELKS LODGE #158 #9");
  std::vector<std::string> listed;
  for (const json& row : printed["rows"]) listed.push_back(row["note"]);
  EXPECT_EQ(listed, after);

  const json calls = report({{"kind", "calls"}, {"from", today}, {"to", tomorrow}});
  EXPECT_EQ(calls["title"], "Calls to Make");
  ASSERT_EQ(calls["rows"].size(), 1u) << calls.dump();
  EXPECT_EQ(calls["rows"][0]["parent"]["number"], "10016");
  EXPECT_EQ(calls["rows"][0]["date"], tomorrow);
  EXPECT_EQ(calls["rows"][0]["last_note"], "CALL BACK MONDAY");

  // A period outside the one the report allows is refused.
  // A period the report does not allow is refused with the reason.
  EXPECT_EQ(
      mary.Post("/api/window/" + std::to_string(window) + "/" + again,
                {{"revision", revision},
                 {"query", {{"kind", "calls"}, {"from", tomorrow}, {"to", today}}}}),
      fmt::format(R"(422 {{"error":"{0}","problems":[{{"Relation":"","Line":-1,"Field":"period",)"
                  R"("Message":"{0}"}}]}})",
                  fmt::format("Choose dates between {} and 2099-01-01, with From no later than To.",
                              today)));
  // A report the window does not offer and a query that is not one are
  // refused as the request they are, the first on the record.
  const std::string kInvalidRecord =
      R"(422 {"error":"invalid record","problems":[{"Relation":"","Line":-1,"Field":"_record",)"
      R"("Message":"invalid record"}]})";
  for (const auto& [query, answer] : std::vector<std::pair<json, std::string>>{
           {{{"kind", "bogus"}}, kInvalidRecord},
           {{{"kind", "notes"}, {"from", today}}, kInvalidRecord},
           {json::array({1}), R"(422 {"error":"json: the query is not an object"})"}}) {
    EXPECT_EQ(mary.Post("/api/window/" + std::to_string(window) + "/" + again,
                        {{"revision", revision}, {"query", query}}),
              answer)
        << query.dump();
  }
}

}  // namespace
}  // namespace quillstone::qshost
