// The calendar board of a week over a copy of the legacy workspace whose
// ORDERS table holds 2,000 jobs spread over seven days and ten routes (the
// ROUTES table rewritten with those ten). The whole board read is timed
// beside its five statement runs alone, each read to its end, in the same
// run; the counters give the boards per second and the board's time as a
// ratio to the runs'.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "quillstone/calendar/board.h"
#include "quillstone/calendar/order_config.h"
#include "quillstone/legacy/register.h"
#include "quillstone/tessalyqs/reports/reports.h"
#include "quillstone/tessalyqs/workspace/definition.h"
#include "quillstone/tessalyqs/workspace/raw_tables_test_util.h"
#include "quillstone/tessalyqs/workspace/test_util.h"
#include "tessaly/store/store.h"

namespace {

namespace qs = quillstone::tessalyqs;
namespace calendar = quillstone::calendar;
namespace store = tessaly::store;
namespace value = tessaly::value;
using tessaly::bench::must;

constexpr std::int64_t kOrders = 2000;
constexpr std::int64_t kRoutes = 10;
constexpr int kPasses = 20;
constexpr std::string_view kFrom = "2030-01-07";

std::string routeName(std::int64_t n) { return fmt::format("ROUTE {:02d}", n % kRoutes); }

class Workspace {
 public:
  Workspace() {
    const char* slots[] = {"08-10", "10-12", "12-02", "02-04", "04-06"};
    must(qs::testing::rewriteTable(copy_.path(), "CONTRACT", 0, qs::testing::unlinked));
    must(qs::testing::rewriteTable(
        copy_.path(), "ORDERS", kOrders, [&](std::int64_t n, qs::testing::RawRecord& r) {
          qs::testing::unlinked(n, r);
          const std::string day = fmt::format("203001{:02d}", 7 + n % 7);
          r.Set("WORK_ORDER", std::to_string(100000 + n)).Set("WORK_DATE", day);
          r.Set("ORDER_DATE", day).Set("SCHEDULER", routeName(n)).Set("WORK_TIME", slots[n % 5]);
          r.Set("TIME_TOTAL", "  1:30").Set("COMPANY", fmt::format("CUSTOMER {}", n));
          r.Set("TYPE", "J").Set("POSTED", "F").Set("VOIDED", "F").Set("COMPANY_ID", "01");
        }));
    must(qs::testing::rewriteTable(
        copy_.path(), "ROUTES", kRoutes, [&](std::int64_t n, qs::testing::RawRecord& r) {
          r.Set("SCHEDULER", routeName(n));
          for (const char* day : {"MON", "TUE", "WED", "THU", "FRI", "SAT", "SUN"}) {
            r.Set(std::string(day) + "_START", "8.0").Set(std::string(day) + "_END", "17.0");
          }
        }));
    quillstone::legacy::Register();
    ws_ = must(qs::ZareridDefinition(copy_.path(), {.Currency = "$"}, false, false));
    std::vector<store::Statement> statements = qs::orderReportSettings();
    for (store::Statement& s : calendar::calendarBoardStatements()) statements.push_back(s);
    db_ = must(qs::testing::openWorkspace(ws_.Driver, copy_.path(),
                                          qs::testing::dictionaryOf(ws_.Definition), statements));
  }
  ~Workspace() { must(db_->Close()); }

  // `work` on a read snapshot.
  template <class Work>
  auto inSnapshot(Work work) {
    std::unique_ptr<store::Tx> tx = must(db_->Begin(
        tessaly::Context::Background(), store::TxMode::ReadSnapshot, {.Actor = "bench"}));
    auto out = work(*tx);
    must(tx->Rollback());
    return out;
  }

  calendar::CalendarBoard board() {
    return inSnapshot([](store::Tx& tx) {
      return must(calendar::ReadCalendarBoard(tessaly::Context::Background(), tx, kFrom, 7,
                                              tessaly::SystemClock().Now()));
    });
  }

  // The rows of the board's five statements, read to their end.
  std::int64_t statements() {
    return inSnapshot([](store::Tx& tx) {
      const value::Value from = must(value::NewText(kFrom));
      const value::Value lookback = must(value::NewText("2029-11-26"));
      const value::Value until = must(value::NewText("2030-01-14"));
      std::int64_t rows = 0;
      auto count = [&](std::string_view name, const std::vector<value::Value>& args) {
        must(calendar::forEachRow(tessaly::Context::Background(), tx, name, args,
                                  [&](const calendar::Row& row) -> tessaly::Status {
                                    benchmark::DoNotOptimize(row);
                                    ++rows;
                                    return {};
                                  }));
      };
      count("qs.board.routes", {});
      count("qs.board.other", {});
      count("qs.board.symbols", {});
      count("qs.board.events", {lookback, until});
      count("qs.board.notes", {from, until});
      return rows;
    });
  }

 private:
  qs::testing::WorkspaceCopy copy_;
  qs::WorkspaceDefinition ws_;
  std::unique_ptr<store::DB> db_;
};

double secondsOf(auto&& work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_CalendarBoardOfAWeek(benchmark::State& state) {
  Workspace workspace;
  // The first read builds the temporary orders.
  if (std::ssize(workspace.board().Events) != kOrders) {
    state.SkipWithError("the board does not show every job of the week");
    return;
  }
  workspace.statements();
  double board_seconds = 0, statement_seconds = 0;
  for (auto _ : state) {
    board_seconds += secondsOf([&] {
      for (int pass = 0; pass < kPasses; ++pass) benchmark::DoNotOptimize(workspace.board());
    });
    statement_seconds += secondsOf([&] {
      for (int pass = 0; pass < kPasses; ++pass) benchmark::DoNotOptimize(workspace.statements());
    });
  }
  const double boards = static_cast<double>(kPasses) * state.iterations();
  state.counters["boards_per_s"] = boards / board_seconds;
  state.counters["statement_runs_per_s"] = boards / statement_seconds;
  state.counters["ratio"] = board_seconds / statement_seconds;
}

BENCHMARK(BM_CalendarBoardOfAWeek)
    ->Iterations(1)
    ->Repetitions(3)
    ->DisplayAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

}  // namespace
