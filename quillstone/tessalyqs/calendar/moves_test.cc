// Rescheduling jobs from the calendar window on a copy of the legacy
// workspace: the read-only review, the save with the order's lines, its
// estimate, reservation and audit, and the refusals that write nothing.
#include "quillstone/tessalyqs/calendar/moves.h"

#include <gtest/gtest.h>

#include <string>

#include "quillstone/tessalyqs/calendar/window_test_util.h"
#include "quillstone/tessalyqs/orders/calculation_state.h"

namespace quillstone::tessalyqs {
namespace {

using namespace testing;  // NOLINT(google-build-using-namespace)
using nlohmann::json;

// The same text answers unapproved warnings, a fingerprint that no longer matches, a job open in a
// draft, an unknown id and a version that is not current, so the tests tell these apart only by
// how they set them up.
constexpr std::string_view kChanged =
    "This job or its availability changed. Reopen the calendar and review the booking.";

class AppointmentMovesTest : public CalendarWindowTest {
 public:
  void SetUp() override {
    CalendarWindowTest::SetUp();
    job_ = storedOrder({{"WORK_DATE", date("2031-03-20")},
                        {"WORK_TIME", text("08-10")},
                        {"BEST_TIME", text("09:00")},
                        {"TIME_TOTAL", text("  1:00")}});
    reopen();
    // The lines are tied to the order twice, by its id and by its stored WORK_ORDER value, so that
    // value has to be read back before a line is inserted.
    const tessaly::value::Value number = get("ORDERS", job_).Values->at("WORK_ORDER");
    // Three services of 0:45, the last deleted below, leave 2 x 45 = 90 live minutes. That differs
    // from the order's own 1:00, so a test can tell which of the two was used.
    for (std::int64_t position = 0; position < 3; ++position) {
      services_.push_back(insert("OR_LINES", {{"qs_order_id", integer(job_)},
                                              {"qs_line_position", integer(position)},
                                              {"LINE_OF", number},
                                              {"I_DATE", date("2031-03-20")},
                                              {"I_TIME", text("0:45")}}));
    }
    technician_ = insert("TE_LINES", {{"qs_order_id", integer(job_)},
                                      {"qs_tech_position", integer(0)},
                                      {"TECH_OF", number},
                                      {"T_DATE", date("2031-03-20")}});
    softDelete("OR_LINES", services_.back());
    commit();
    // Loads the calendar once with an empty request to learn the configuration version that
    // candidate() sends along, so the candidates match the board they are reviewed against.
    config_version_ =
        load(session("ann"), nullptr, false, "{}").reply["board"]["config"]["version"].get<std::int64_t>();
  }

  std::int64_t version(std::string_view entity, std::int64_t id) {
    reopen();
    return get(entity, id).Version;
  }
  std::string field(std::string_view entity, std::int64_t id, const std::string& name) {
    reopen();
    return get(entity, id).Values->at(name).String();
  }
  // An exact time has no slot, hence -1, and use_estimate is off so that the minutes given here
  // are the length tried.
  json candidate(std::string date, std::string start, std::int64_t minutes) const {
    return {{"date", date},   {"route", "ZZCREW"}, {"mode", "exact"},
            {"slot", -1},     {"start", start},    {"minutes", minutes},
            {"use_estimate", false}, {"config_version", config_version_}};
  }
  // The move of the job to `proposal` at its current version.
  Answer move(const json& proposal, std::string review = "", std::string user = "ann",
              std::vector<std::string> roles = {"*"}, const tessaly::record::Draft* draft = nullptr) {
    // The version is read anew for each request, so a move that follows an earlier save is not
    // refused as stale.
    json request = {{"move",
                     {{"id", job_}, {"version", version("ORDERS", job_)},
                      {"candidate", proposal}, {"keepDuration", false}, {"temporary", false}}}};
    // Without a fingerprint the request is a review and writes nothing; with one it asks to save
    // what that review showed.
    if (!review.empty()) request["move"]["review"] = review;
    return load(session(std::move(user), std::move(roles)), draft, draft != nullptr,
                request.dump());
  }
  // Reviews `proposal`, then saves it with the fingerprint it was shown
  // (approved when `approve`).
  Answer reviewAndSave(json proposal, bool approve = false) {
    const Answer first = move(proposal);
    EXPECT_EQ(first.error, "");
    // A refused review has no fingerprint; handing its answer back lets the caller report the
    // problem instead of failing on the missing text.
    if (!first.reply.contains("fingerprint")) return first;
    // Approval and review carry the same fingerprint but say different things: the first, inside
    // the candidate, accepts the warnings, and the second names the preview that was shown.
    if (approve) proposal["approval"] = first.reply["fingerprint"];
    return move(proposal, first.reply["fingerprint"].get<std::string>());
  }

  std::int64_t job_ = 0, technician_ = 0;
  std::vector<std::int64_t> services_;
  std::int64_t config_version_ = 0;
};

TEST_F(AppointmentMovesTest, TheReviewWritesNothingAndTheSaveMovesTheLines) {
  const std::int64_t before = version("ORDERS", job_);
  const Answer review = move(candidate("2031-03-21", "10:00", 60));
  ASSERT_EQ(review.error, "");
  ASSERT_TRUE(review.reply.contains("fingerprint")) << review.reply;
  EXPECT_EQ(review.reply["warnings"], json::array());
  EXPECT_EQ(version("ORDERS", job_), before);

  const std::size_t audited = (reopen(), bucket("calendar_events").size());
  const Answer saved =
      move(candidate("2031-03-21", "10:00", 60), review.reply["fingerprint"].get<std::string>());
  ASSERT_EQ(saved.error, "");
  EXPECT_EQ(saved.reply["fingerprint"], review.reply["fingerprint"]);
  EXPECT_EQ(field("ORDERS", job_, "WORK_DATE"), "2031-03-21");
  EXPECT_EQ(field("ORDERS", job_, "WORK_DAY"), "FRI");
  EXPECT_EQ(field("ORDERS", job_, "BEST_TIME"), "10:00");
  EXPECT_EQ(field("ORDERS", job_, "TIME_TOTAL"), "  1:00");
  EXPECT_EQ(field("OR_LINES", services_[0], "I_DATE"), "2031-03-21");
  EXPECT_EQ(field("OR_LINES", services_[1], "I_DATE"), "2031-03-21");
  EXPECT_EQ(field("OR_LINES", services_[2], "I_DATE"), "2031-03-20") << "a deleted line";
  EXPECT_EQ(field("TE_LINES", technician_, "T_DATE"), "2031-03-21");
  EXPECT_EQ(field("TE_LINES", technician_, "T_TIME"), field("ORDERS", job_, "WORK_TIME"));
  reopen();
  const Rows events = bucket("calendar_events");
  ASSERT_EQ(events.size(), audited + 1);
  EXPECT_NE(events.back()[1].String().find("\"Action\":\"booking\""), std::string::npos);
  // Only a row of this job counts. Its two live services of 0:45 give the basis of 1:30, while
  // TIME_TOTAL stays at 1:00.
  bool reserved = false;
  for (const auto& row : bucket("reservations")) {
    reserved = reserved || (row[0].String() == std::to_string(job_) &&
                            row[1].String().find("\"Basis\":\"  1:30\"") != std::string::npos);
  }
  EXPECT_TRUE(reserved) << "the live services' 90 minutes are the estimate's basis";
}

TEST_F(AppointmentMovesTest, ALongerJobUpdatesTheEstimateOnly) {
  // Taken once before the loop: the three saves change the length alone, at the job's own date and
  // time, so none of them may touch the line's version.
  const std::int64_t line = version("OR_LINES", services_[0]);
  // 59999 minutes is 999 x 60 + 59, written as 999:59. Shorter lengths are padded on the left to
  // the same width, so 90 becomes two spaces and 1:30.
  struct Case {
    std::int64_t minutes;
    std::string total;
  } cases[] = {{90, "  1:30"}, {150, "  2:30"}, {59999, "999:59"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.minutes);
    const Answer saved = reviewAndSave(candidate("2031-03-20", "09:00", c.minutes), true);
    ASSERT_EQ(saved.error, "");
    ASSERT_FALSE(saved.reply.contains("problem")) << saved.reply;
    EXPECT_EQ(field("ORDERS", job_, "TIME_TOTAL"), c.total);
    EXPECT_EQ(version("OR_LINES", services_[0]), line) << "the lines keep their dates";
  }
}

TEST_F(AppointmentMovesTest, RefusalsWriteNothing) {
  const std::int64_t before = version("ORDERS", job_);
  // Outside the crew's hours: a warning that must be approved.
  const Answer warned = move(candidate("2031-03-21", "19:00", 60));
  ASSERT_FALSE(warned.reply["warnings"].empty()) << warned.reply;
  // Sending back the fingerprint alone only shows that the warnings were seen; without the
  // approval the save is refused.
  EXPECT_EQ(move(candidate("2031-03-21", "19:00", 60), warned.reply["fingerprint"].get<std::string>()).reply,
            json({{"problem", kChanged}}));

  const Answer reviewed = move(candidate("2031-03-21", "10:00", 60));
  // A second job at the candidate's own date and time changes the preview, so the fingerprint from
  // the earlier review no longer stands for it.
  storedOrder({{"WORK_DATE", date("2031-03-21")},
               {"WORK_TIME", text("10-12")},
               {"BEST_TIME", text("10:00")},
               {"TIME_TOTAL", text("  1:00")}});
  EXPECT_EQ(move(candidate("2031-03-21", "10:00", 60), reviewed.reply["fingerprint"].get<std::string>()).reply,
            json({{"problem", kChanged}}))
      << "another job booked in between";

  // Here the job itself is open in a draft, and even the review is refused, as no fingerprint is
  // sent.
  const tessaly::record::Draft open = draftOf(job_);
  EXPECT_EQ(move(candidate("2031-03-22", "10:00", 60), "", "ann", {"*"}, &open).reply,
            json({{"problem", kChanged}}));
  const Answer classic = move(candidate("2031-03-22", "10:00", 60), "", "cal");
  EXPECT_EQ(classic.reply["problem"].get<std::string>().rfind("invalid record", 0), 0u);
  const Answer denied = move(candidate("2031-03-22", "10:00", 60), "", "ann", {"view:ORDERS"});
  EXPECT_EQ(denied.error, "engine: not allowed");
  json cleared = candidate("2031-03-22", "10:00", 60);
  cleared["clear"] = true;
  EXPECT_EQ(move(cleared).reply["problem"].get<std::string>().rfind("invalid record", 0), 0u);
  EXPECT_EQ(version("ORDERS", job_), before);

  // The 19:00 refused above now saves, because the approval goes with it. This has to follow the
  // version check, as it does write.
  const Answer approved = reviewAndSave(candidate("2031-03-21", "19:00", 60), true);
  EXPECT_FALSE(approved.reply.contains("problem")) << approved.reply;
  EXPECT_EQ(field("ORDERS", job_, "BEST_TIME"), "19:00");
}

TEST_F(AppointmentMovesTest, TheReviewSeesTheOpenOrdersUnsavedBooking) {
  reopen();
  // The unsaved order runs from 10:30 to 11:30. A candidate of 60 minutes at 10:00 overlaps it by
  // half an hour, and one at 12:00 starts after it has ended.
  tessaly::record::Draft open = orderDraft(
      "ORDERS", tessaly::record::ValueMap{{"WORK_DATE", date("2031-03-22")},
                                          {"SCHEDULER", text("ZZCREW")},
                                          {"WORK_TIME", text("10-12")},
                                          {"BEST_TIME", text("10:30")},
                                          {"TIME_TOTAL", text("  1:00")}});
  ASSERT_TRUE(captureOrderCalculation(tessaly::Context::Background(), *tx_, &open, "edit"));
  const Answer review = move(candidate("2031-03-22", "10:00", 60), "", "ann", {"*"}, &open);
  ASSERT_EQ(review.error, "");
  ASSERT_EQ(review.reply["warnings"].size(), 1u) << review.reply;
  EXPECT_EQ(review.reply["warnings"][0]["code"], "draft_overlap");
  EXPECT_NE(review.reply["warnings"][0]["message"].get<std::string>().find("NEW"),
            std::string::npos);
  EXPECT_TRUE(move(candidate("2031-03-22", "12:00", 60), "", "ann", {"*"}, &open)
                  .reply["warnings"]
                  .empty());
}

TEST_F(AppointmentMovesTest, AMissingOrStaleJobIsAProblem) {
  // Built by hand because move() fills in the stored id and version. First comes an id that does
  // not exist, then the real job with a version one ahead.
  json request = {{"move",
                   {{"id", 999999}, {"version", 1}, {"candidate", candidate("2031-03-21", "10:00", 60)}}}};
  EXPECT_EQ(load(session("ann"), nullptr, false, request.dump()).reply,
            json({{"problem", kChanged}}));
  request["move"]["id"] = job_;
  request["move"]["version"] = version("ORDERS", job_) + 1;
  EXPECT_EQ(load(session("ann"), nullptr, false, request.dump()).reply,
            json({{"problem", kChanged}}));
}

}  // namespace
}  // namespace quillstone::tessalyqs
