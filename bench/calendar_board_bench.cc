// The calendar board of a week over a copy of the legacy workspace whose
// ORDERS table holds 2,000 jobs spread over seven days and ten routes (the
// ROUTES table rewritten with those ten). The whole board read is timed
// beside its six statement runs alone, each read to its end, in the same
// run; the counters give the boards per second and the board's time as a
// ratio to the runs'.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/bench_util.h"
#include "bench/calendar_week_util.h"
#include "quillstone/calendar/board.h"
#include "quillstone/calendar/order_config.h"
#include "tessaly/store/store.h"

namespace {

namespace calendar = quillstone::calendar;
namespace store = tessaly::store;
namespace value = tessaly::value;
using tessaly::bench::CalendarWeek;
using tessaly::bench::kWeekFrom;
using tessaly::bench::kWeekOrders;
using tessaly::bench::must;
using tessaly::bench::secondsOf;

constexpr int kPasses = 20;

// The rows of the board's six statements, read to their end.
std::int64_t statements(CalendarWeek& week) {
  return week.inSnapshot([](store::Tx& tx) {
    const value::Value from = must(value::NewText(kWeekFrom));
    const value::Value lookback = must(value::NewText("2029-11-26"));
    const value::Value eve = must(value::NewText("2030-01-06"));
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
    count("qs.board.reaching", {lookback, eve});
    count("qs.board.events", {eve, until});
    count("qs.board.notes", {from, until});
    return rows;
  });
}

void BM_CalendarBoardOfAWeek(benchmark::State& state) {
  CalendarWeek workspace;
  // The first read builds the temporary orders.
  if (std::ssize(workspace.board().Events) != kWeekOrders) {
    state.SkipWithError("the board does not show every job of the week");
    return;
  }
  statements(workspace);
  double board_seconds = 0, statement_seconds = 0;
  for (auto _ : state) {
    board_seconds += secondsOf([&] {
      for (int pass = 0; pass < kPasses; ++pass) benchmark::DoNotOptimize(workspace.board());
    });
    statement_seconds += secondsOf([&] {
      for (int pass = 0; pass < kPasses; ++pass) benchmark::DoNotOptimize(statements(workspace));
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
