// The benchmark workspace of a calendar week: a copy of the legacy
// workspace whose ORDERS table holds 2,000 jobs spread over the seven days
// from 2030-01-07 and ten routes (the ROUTES table rewritten with those
// ten), opened with the board's statements and any others a benchmark
// declares.
#ifndef BENCH_CALENDAR_WEEK_UTIL_H_
#define BENCH_CALENDAR_WEEK_UTIL_H_

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "quillstone/calendar/board.h"
#include "quillstone/legacy/register.h"
#include "quillstone/tessalyqs/application/workspace_definition.h"
#include "quillstone/tessalyqs/reports/reports.h"
#include "quillstone/tessalyqs/workspace/raw_tables_test_util.h"
#include "quillstone/tessalyqs/workspace/test_util.h"
#include "tessaly/store/store.h"

namespace tessaly::bench {

// Prepares a workspace on disk once and lets benchmarks read it many times. The constructor
// rewrites tables in the copied files first and opens the database over them last. The board is
// then read through inSnapshot, which gives each call a transaction of its own, so a timed read
// includes beginning and rolling back. The timing helper does not depend on the workspace.
inline constexpr std::int64_t kWeekOrders = 2000;
inline constexpr std::int64_t kWeekRoutes = 10;
// The constructor spells this date out again, as 203001 and 7 + n % 7, so the two must be changed
// together.
inline constexpr std::string_view kWeekFrom = "2030-01-07";

class CalendarWeek {
 public:
  explicit CalendarWeek(std::vector<store::Statement> extra = {}) {
    namespace qs = quillstone::tessalyqs;
    const char* slots[] = {"08-10", "10-12", "12-02", "02-04", "04-06"};
    // Orders and routes are named by the same remainder, so an order's scheduler is one of the ten
    // in ROUTES: job 1234 goes to ROUTE 04.
    auto route = [](std::int64_t n) { return fmt::format("ROUTE {:02d}", n % kWeekRoutes); };
    must(qs::testing::rewriteTable(copy_.path(), "CONTRACT", 0, qs::testing::unlinked));
    must(qs::testing::rewriteTable(
        copy_.path(), "ORDERS", kWeekOrders, [&](std::int64_t n, qs::testing::RawRecord& r) {
          qs::testing::unlinked(n, r);
          // Job 1234 falls on day 7 + 2, 20300109, in slot 4, "04-06". Because 5 divides 10, a
          // route has the same slot on all its days, so the 70 pairs of day and route hold about
          // 29 jobs each, all in one slot.
          const std::string day = fmt::format("203001{:02d}", 7 + n % 7);
          r.Set("WORK_ORDER", std::to_string(100000 + n)).Set("WORK_DATE", day);
          r.Set("ORDER_DATE", day).Set("SCHEDULER", route(n)).Set("WORK_TIME", slots[n % 5]);
          r.Set("TIME_TOTAL", "  1:30").Set("COMPANY", fmt::format("CUSTOMER {}", n));
          r.Set("TYPE", "J").Set("POSTED", "F").Set("VOIDED", "F").Set("COMPANY_ID", "01");
        }));
    must(qs::testing::rewriteTable(
        copy_.path(), "ROUTES", kWeekRoutes, [&](std::int64_t n, qs::testing::RawRecord& r) {
          r.Set("SCHEDULER", route(n));
          for (const char* day : {"MON", "TUE", "WED", "THU", "FRI", "SAT", "SUN"}) {
            r.Set(std::string(day) + "_START", "8.0").Set(std::string(day) + "_END", "17.0");
          }
        }));
    quillstone::legacy::Register();
    ws_ = must(qs::ZareridDefinition(copy_.path(), {.Currency = "$"}, false, false));
    std::vector<store::Statement> statements = qs::orderReportSettings();
    for (store::Statement& s : quillstone::calendar::calendarBoardStatements()) {
      statements.push_back(s);
    }
    for (store::Statement& s : extra) statements.push_back(std::move(s));
    db_ = must(qs::testing::openWorkspace(ws_.Driver, copy_.path(),
                                          qs::testing::dictionaryOf(ws_.Definition), statements));
  }
  // A failed close aborts the benchmark. The copy is declared before the database, so its files
  // are still there when this runs.
  ~CalendarWeek() { must(db_->Close()); }

  store::DB& db() { return *db_; }

  // `work` on a read snapshot.
  template <class Work>
  auto inSnapshot(Work work) {
    std::unique_ptr<store::Tx> tx =
        must(db_->Begin(Context::Background(), store::TxMode::ReadSnapshot, {.Actor = "bench"}));
    // The result is kept by value past the rollback, so it must not point into the transaction,
    // and `work` must return something.
    auto out = work(*tx);
    must(tx->Rollback());
    return out;
  }

  // The board of the week.
  quillstone::calendar::CalendarBoard board() {
    return inSnapshot([](store::Tx& tx) {
      return must(quillstone::calendar::ReadCalendarBoard(Context::Background(), tx, kWeekFrom,
                                                          7, SystemClock().Now()));
    });
  }

 private:
  quillstone::tessalyqs::testing::WorkspaceCopy copy_;
  quillstone::tessalyqs::WorkspaceDefinition ws_;
  std::unique_ptr<store::DB> db_;
};

// The seconds `work` takes.
inline double secondsOf(auto&& work) {
  // Whatever `work` returns is dropped, so a caller that must keep its result from being optimised
  // away does that inside `work`.
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace tessaly::bench

#endif  // BENCH_CALENDAR_WEEK_UTIL_H_
