// The fixture of the calendar window tests: a copy of the legacy workspace
// with the calendar's statements, the route ZZCREW, order-entry profiles
// for a timeline user ("ann") and a classic one ("cal"), and the window's
// load operation called as the web API calls it.
#ifndef QUILLSTONE_TESSALYQS_CALENDAR_WINDOW_TEST_UTIL_H_
#define QUILLSTONE_TESSALYQS_CALENDAR_WINDOW_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "quillstone/calendar/board.h"
#include "quillstone/tessalyqs/calendar/calendars.h"
#include "quillstone/tessalyqs/calendar/window.h"
#include "tessaly/base/unicode.h"
#include "quillstone/tessalyqs/orders/order_test_util.h"
#include "quillstone/tessalyqs/reference/profiles.h"
#include "quillstone/tessalyqs/reports/reports.h"
#include "quillstone/tessalyqs/workspace/natives_test_util.h"
#include "tessaly/store/tables.h"

namespace quillstone::tessalyqs::testing {

class CalendarWindowTest : public NativesTest {
 public:
  void SetUp() override {
    using tessaly::value::Integer;
    std::vector<tessaly::store::Statement> statements = orderReportSettings();
    for (tessaly::store::Statement& s : calendar::calendarBoardStatements()) {
      statements.push_back(std::move(s));
    }
    for (tessaly::store::Statement& s : calendarStatements()) statements.push_back(std::move(s));
    for (std::string_view name : {std::string_view("qs.booking.duration"),
                                  std::string_view("qs.invoice.services"),
                                  std::string_view("qs.invoice.technicians"),
                                  kProfileOwnerStatement}) {
      statements.push_back(reads(std::string(name), {Integer}));
    }
    for (std::string_view name :
         {"qs.booking.reserve", "qs.booking.estimate", "qs.booking.resetEstimate"}) {
      statements.push_back(writes(std::string(name)));
    }
    open(statements,
         [this](tessaly::store::zarerid::Statements& out) { zareridBoard(out, clock_); });
    crew_hours_ = {{"SCHEDULER", text("ZZCREW")}};
    for (std::string_view day : {"MON", "TUE", "WED", "THU", "FRI", "SAT", "SUN"}) {
      crew_hours_[std::string(day) + "_START"] = tessaly::value::NewDecimal(80, 1).value();
      crew_hours_[std::string(day) + "_END"] = tessaly::value::NewDecimal(180, 1).value();
    }
    insert("ROUTES", crew_hours_);
    insert("SYSTEM", {{"USER_NAME", text("ann")}, {"CLASSIC_SC", boolean(false)}});
    insert("SYSTEM", {{"USER_NAME", text("cal")}, {"CLASSIC_SC", boolean(true)}});
    commit();
    tables_ = tessaly::store::NewTables(db_.get(), [] { return tessaly::store::Stamp{}; });
  }

  // Ends the fixture's own transaction, so that the window's can begin.
  void release() {
    if (!tx_) return;
    ASSERT_TRUE(tx_->Commit());
    tx_.reset();
  }
  // Begins the fixture's transaction again, for reading what was written.
  void reopen() {
    if (!tx_) begin();
  }

  // A session of `user` with `roles`, on the business date 2031-03-11.
  tessaly::app::Session session(std::string user,
                                std::vector<std::string> roles = {"*"}) const {
    tessaly::app::Session out{.Tables = tables_, .BusinessDate = date("2031-03-11")};
    out.Principal.user_id = std::move(user);
    out.Principal.roles = std::move(roles);
    return out;
  }

  // The load operation's answer, parsed; the error's text on failure.
  struct Answer {
    nlohmann::json reply;
    std::string error;
  };
  Answer load(const tessaly::app::Session& s, const tessaly::record::Draft* draft, bool editing,
              std::string_view query) {
    release();
    tessaly::Result<std::string> text =
        loadCalendar(tessaly::Context::Background(), s, draft, editing, query, clock_);
    if (!text) return {.reply = nullptr, .error = text.error().message()};
    return {.reply = nlohmann::json::parse(*text), .error = ""};
  }

  // A stored order of ZZCREW with `values` over its number; its record
  // number. Committed.
  std::int64_t storedOrder(tessaly::record::ValueMap values) {
    reopen();
    values.emplace("WORK_ORDER", text(std::to_string(88001 + numbered_++)));
    values.emplace("SCHEDULER", text("ZZCREW"));
    const std::int64_t order = insert("ORDERS", std::move(values));
    commit();
    return order;
  }
  tessaly::record::Draft draftOf(std::int64_t order) {
    reopen();
    return storedOrderDraft(*tx_, order);
  }

  StillClock clock_{tessaly::Instant(std::chrono::sys_days{std::chrono::year(2031) /
                                                           std::chrono::March / 11} +
                                     std::chrono::hours(9))};
  std::shared_ptr<tessaly::store::Tables> tables_;
  tessaly::record::ValueMap crew_hours_;
  int numbered_ = 0;
};

}  // namespace quillstone::tessalyqs::testing

#endif  // QUILLSTONE_TESSALYQS_CALENDAR_WINDOW_TEST_UTIL_H_
