// Bookings as a user of the time grid makes them over loopback HTTP
// through the product host, on a copy of the legacy workspace: an exact
// time picked in the calendar or a job dragged there is stored, shown and
// reviewed again at that time, before the first slot as within each slot;
// a warned pick saves at once without asking again; a save that meets a
// booking question puts it, and stops with a reason when the booking's
// warnings are not accepted.
#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "quillstone/qshost/clerk_test_util.h"
#include "quillstone/qshost/host_test_util.h"
#include "tessaly/record/record.h"
#include "tessaly/store/store.h"
#include "tessaly/value/value.h"

namespace quillstone::qshost {
namespace {

using nlohmann::json;
using testing::Clerk;
using testing::LiveHost;
namespace value = tessaly::value;

// Job 10906 of the workspace, on TRUCK 3 and open.
constexpr std::int64_t kJob = 981;
constexpr std::string_view kDay = "2031-01-07";

// The slot an exact time is stored under with the released slots: none
// ("*****") before the first one starts, whose best time would otherwise
// read as an afternoon hour.
struct exactTime {
  std::string start;
  std::string work_time;
};
const exactTime kTimes[] = {
    {"00:00", "*****"}, {"00:10", "*****"}, {"07:00", "*****"}, {"07:59", "*****"},
    {"08:00", "08-10"}, {"09:59", "08-10"}, {"10:00", "10-12"}, {"11:59", "10-12"},
    {"12:00", "12-02"}, {"13:59", "12-02"}, {"14:00", "02-04"}, {"15:59", "02-04"},
    {"16:00", "04-06"}, {"17:59", "04-06"}, {"18:00", "04-06"}, {"23:59", "04-06"},
};

json exactCandidate(std::string_view route, std::string_view start) {
  return {{"date", kDay},  {"route", route},    {"mode", "exact"},       {"slot", -1},
          {"start", start}, {"minutes", 60}, {"use_estimate", false}, {"config_version", 0}};
}

class CalendarBooking : public ::testing::Test {
 protected:
  void SetUp() override {
    // MARY books on the time grid.
    ASSERT_TRUE(live_.Change("SYSTEM", {value::NewInteger(2)},
                             {{"CLASSIC_SC", value::NewBool(false)}}));
  }

  // `field` of the stored order `id`, its trailing blanks dropped.
  std::string stored(std::int64_t id, const std::string& field) {
    tessaly::Result<tessaly::record::Record> record = live_.Stored("ORDERS", {value::NewInteger(id)});
    EXPECT_TRUE(record) << record.error().message();
    if (!record) return "";
    std::string text = record->Values->at(field).String();
    while (text.ends_with(' ')) text.pop_back();
    return text;
  }
  std::int64_t version(std::int64_t id) {
    tessaly::Result<tessaly::record::Record> record = live_.Stored("ORDERS", {value::NewInteger(id)});
    return record ? record->Version : -1;
  }
  // A job of another clerk on TRUCK 1 at `start` for an hour.
  void bookTruckOne(std::string_view start) {
    ASSERT_TRUE(live_.Write([&](tessaly::store::Tx& tx) -> tessaly::Status {
      const auto text = [](std::string_view s) { return value::NewText(s).value(); };
      TY_TRY(tx.Insert(tessaly::Context::Background(), "ORDERS",
                       {{"WORK_ORDER", text("88001")},
                        {"TYPE", text("J")},
                        {"SCHEDULER", text("TRUCK 1")},
                        {"COMPANY", text("ACME")},
                        {"WORK_DATE", value::ParseDate(kDay).value()},
                        {"WORK_TIME", text("08-10")},
                        {"BEST_TIME", text(start)},
                        {"TIME_TOTAL", text("  1:00")}}));
      return {};
    }));
  }
  // The calendar window's answer to `query`, for MARY.
  json window(Clerk& clerk, const json& query) {
    const json schema = clerk.Schema();
    int id = -1;
    for (const json& entity : schema["entities"]) {
      if (entity.value("name", "") != "ORDERS") continue;
      for (const json& w : entity.value("windows", json::array())) {
        if (w.value("key", "") == "F9") id = w["id"].get<int>();
      }
    }
    return Clerk::Ok(clerk.Post("/api/window/" + std::to_string(id), {{"query", query}}));
  }
  // The start the board of the booking day shows for the job `id`.
  std::string boardStart(Clerk& clerk, std::int64_t id) {
    const json board = window(clerk, {{"from", kDay}, {"days", 1}});
    for (const json& event : board["board"]["events"]) {
      if (event["id"] == id) return event.value("start", "");
    }
    return "not on the board";
  }
  // Picks `start` on `route` in the calendar from BEST_TIME, accepting
  // its warnings; answers whether the pick was staged.
  bool pick(Clerk& clerk, const std::string& draft, std::string_view route,
            std::string_view start) {
    clerk.Jump(draft, "BEST_TIME");
    const std::string said = clerk.Act(
        draft, {{"action", "shortcut"},
                {"name", "qs.calendar.pick"},
                {"args", {{"pick", exactCandidate(route, start).dump()}, {"temporary", "false"}}}});
    if (!said.starts_with("200 ")) return false;
    if (clerk.Entry().contains("question")) {
      EXPECT_EQ(clerk.Entry()["question"]["id"], "qs.booking.conflicts");
      if (!clerk.Press(draft, "book").starts_with("200 ")) return false;
    }
    return !clerk.Entry().contains("question") && clerk.Entry()["active"] == "BEST_TIME";
  }

  LiveHost live_{false};
};

TEST_F(CalendarBooking, AnExactPickIsStoredShownAndReviewedAtTheTimePicked) {
  Clerk mary(live_, "MARY", "kitten7");
  const std::string draft = mary.Edit("ORDERS", json::array({std::to_string(kJob)}));
  for (const exactTime& t : kTimes) {
    SCOPED_TRACE(t.start);
    ASSERT_TRUE(pick(mary, draft, "TRUCK 3", t.start)) << mary.last.dump();
    EXPECT_EQ(mary.last["draft"]["values"]["WORK_TIME"], t.work_time);
    EXPECT_EQ(mary.last["draft"]["values"]["BEST_TIME"], t.start);
    // Leaving the time reviews the same booking: nothing to ask again,
    // nothing moved.
    ASSERT_TRUE(mary.Act(draft, {{"action", "next"}}).starts_with("200 "));
    EXPECT_FALSE(mary.Entry().contains("question")) << mary.Entry()["question"].dump();
    EXPECT_NE(mary.Entry()["active"], "BEST_TIME") << mary.Entry()["issues"].dump();
    EXPECT_EQ(mary.last["draft"]["values"]["WORK_TIME"], t.work_time);
    EXPECT_EQ(mary.last["draft"]["values"]["BEST_TIME"], t.start);
  }

  ASSERT_TRUE(pick(mary, draft, "TRUCK 3", "07:00"));
  ASSERT_TRUE(mary.Save(draft, true).starts_with("200 ")) << mary.last.dump();
  ASSERT_TRUE(mary.AnswerAll("01").starts_with("200 ")) << mary.Entry().dump();
  ASSERT_EQ(mary.command["result"]["outcome"], "done") << mary.command.dump();
  mary.Close();
  EXPECT_EQ(stored(kJob, "WORK_TIME"), "*****");
  EXPECT_EQ(stored(kJob, "BEST_TIME"), "07:00");
  EXPECT_EQ(boardStart(mary, kJob), "07:00");

  // Opened again, the stored booking reviews as it was saved.
  const std::string reopened = mary.Edit("ORDERS", json::array({std::to_string(kJob)}));
  mary.Jump(reopened, "BEST_TIME");
  ASSERT_TRUE(mary.Act(reopened, {{"action", "next"}}).starts_with("200 "));
  EXPECT_FALSE(mary.Entry().contains("question"));
  EXPECT_EQ(mary.last["draft"]["values"]["WORK_TIME"], "*****");
  EXPECT_EQ(mary.last["draft"]["values"]["BEST_TIME"], "07:00");
}

TEST_F(CalendarBooking, AJobMovedOnTheBoardIsStoredAndShownAtTheTimeItWasMovedTo) {
  Clerk mary(live_, "MARY", "kitten7");
  for (const exactTime& t : kTimes) {
    SCOPED_TRACE(t.start);
    json move = {{"move",
                  {{"id", kJob},
                   {"version", version(kJob)},
                   {"candidate", exactCandidate("TRUCK 3", t.start)},
                   {"keepDuration", false},
                   {"temporary", false}}}};
    const json reviewed = window(mary, move);
    ASSERT_TRUE(reviewed.contains("fingerprint")) << reviewed.dump();
    EXPECT_EQ(reviewed["event"]["start"], t.start);
    move["move"]["review"] = reviewed["fingerprint"];
    if (!reviewed["warnings"].empty()) move["move"]["candidate"]["approval"] = reviewed["fingerprint"];
    const json saved = window(mary, move);
    ASSERT_FALSE(saved.contains("problem")) << saved.dump();
    EXPECT_EQ(saved["event"]["start"], t.start);
    EXPECT_EQ(stored(kJob, "WORK_TIME"), t.work_time);
    EXPECT_EQ(stored(kJob, "BEST_TIME"), t.start);
    EXPECT_EQ(boardStart(mary, kJob), t.start);
  }
}

TEST_F(CalendarBooking, AWarnedPickIsSavedAtOnceAndASaveThatMeetsAQuestionPutsIt) {
  bookTruckOne("09:00");
  Clerk mary(live_, "MARY", "kitten7");
  const std::string draft = mary.Edit("ORDERS", json::array({std::to_string(kJob)}));
  ASSERT_TRUE(pick(mary, draft, "TRUCK 1", "09:30"));
  // The save asks nothing of the booking again: the accepted warning
  // stands.
  ASSERT_TRUE(mary.Save(draft, true).starts_with("200 ")) << mary.last.dump();
  ASSERT_TRUE(mary.AnswerAll("01").starts_with("200 ")) << mary.Entry().dump();
  ASSERT_EQ(mary.command["result"]["outcome"], "done") << mary.command.dump();
  mary.Close();
  EXPECT_EQ(stored(kJob, "SCHEDULER"), "TRUCK 1");
  EXPECT_EQ(stored(kJob, "BEST_TIME"), "09:30");

  // Booked outside the crew's hours, then another clerk books the same
  // time: the save asks about both warnings.
  const std::string later = mary.Edit("ORDERS", json::array({std::to_string(kJob)}));
  ASSERT_TRUE(pick(mary, later, "TRUCK 1", "17:30"));
  bookTruckOne("17:00");
  const std::string asked = mary.Save(later);
  ASSERT_TRUE(asked.starts_with("200 ")) << asked;
  ASSERT_TRUE(mary.Entry().contains("question")) << mary.last.dump();
  EXPECT_EQ(mary.Entry()["question"]["id"], "qs.booking.conflicts");
  EXPECT_EQ(mary.Entry()["question"]["question"],
            "Overlaps job 88001 at 17:00 on 2031-01-07 (60 min).\n"
            "Outside the configured crew / route hours on 2031-01-07.");
  // Going back to review stops the save and says why.
  for (const json& answer : {json{{"button", "review"}}, json{{"button", "review"}, {"cancelled", true}}}) {
    SCOPED_TRACE(answer.dump());
    json body = {{"action", "answer"},
                 {"answer",
                  {{"id", mary.Entry()["question"]["id"]},
                   {"facts", mary.Entry()["question"]["facts"]}}}};
    body["answer"].update(answer);
    ASSERT_TRUE(mary.Act(later, body).starts_with("200 "));
    EXPECT_FALSE(mary.Entry().contains("question"));
    EXPECT_EQ(mary.Entry()["active"], "BEST_TIME");
    EXPECT_EQ(mary.Entry()["issues"]["BEST_TIME"],
              "The booking's warnings are not accepted: review the booking, or save again and "
              "choose Book anyway.");
    EXPECT_EQ(stored(kJob, "BEST_TIME"), "09:30");
    ASSERT_TRUE(mary.Save(later).starts_with("200 "));
    ASSERT_TRUE(mary.Entry().contains("question"));
  }
  // Booked anyway, the save goes on.
  ASSERT_TRUE(mary.Press(later, "book").starts_with("200 "));
  ASSERT_TRUE(mary.Finish(later, true).starts_with("200 ")) << mary.last.dump();
  ASSERT_TRUE(mary.AnswerAll("01").starts_with("200 "));
  ASSERT_EQ(mary.command["result"]["outcome"], "done") << mary.command.dump();
  EXPECT_EQ(stored(kJob, "WORK_TIME"), "04-06");
  EXPECT_EQ(stored(kJob, "BEST_TIME"), "17:30");
}

}  // namespace
}  // namespace quillstone::qshost
