// The calendar window's request for a week over a copy of the legacy
// workspace whose ORDERS table holds 2,000 jobs spread over seven days and
// ten routes, timed beside the board read of the same week alone in the
// same run; the counters give the requests per second and the request's
// time as a ratio to the board's.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/bench_util.h"
#include "bench/calendar_week_util.h"
#include "quillstone/tessalyqs/calendar/calendars.h"
#include "quillstone/tessalyqs/calendar/window.h"
#include "quillstone/tessalyqs/reference/profiles.h"
#include "tessaly/store/store.h"
#include "tessaly/store/tables.h"

namespace {

namespace qs = quillstone::tessalyqs;
namespace store = tessaly::store;
using tessaly::bench::CalendarWeek;
using tessaly::bench::kWeekOrders;
using tessaly::bench::must;
using tessaly::bench::secondsOf;

constexpr int kPasses = 20;

std::vector<store::Statement> windowStatements() {
  std::vector<store::Statement> out = qs::calendarStatements();
  out.push_back({.Name = std::string(qs::kProfileOwnerStatement),
                 .Results = {{.Type = tessaly::value::Integer}}});
  return out;
}

void BM_CalendarWindowOfAWeek(benchmark::State& state) {
  CalendarWeek workspace(windowStatements());
  // The first read builds the temporary orders.
  if (std::ssize(workspace.board().Events) != kWeekOrders) {
    state.SkipWithError("the board does not show every job of the week");
    return;
  }
  // The window request of the same week as the Orders file sends it with
  // no record open.
  tessaly::app::Session session{
      .Tables = store::NewTables(&workspace.db(), [] { return store::Stamp{}; })};
  session.Principal.user_id = "bench";
  auto window = [&] {
    return must(qs::loadCalendar(tessaly::Context::Background(), session, nullptr, false,
                                 R"({"from":"2030-01-07"})"));
  };
  benchmark::DoNotOptimize(window());
  double window_seconds = 0, board_seconds = 0;
  for (auto _ : state) {
    window_seconds += secondsOf([&] {
      for (int pass = 0; pass < kPasses; ++pass) benchmark::DoNotOptimize(window());
    });
    board_seconds += secondsOf([&] {
      for (int pass = 0; pass < kPasses; ++pass) benchmark::DoNotOptimize(workspace.board());
    });
  }
  const double requests = static_cast<double>(kPasses) * state.iterations();
  state.counters["requests_per_s"] = requests / window_seconds;
  state.counters["boards_per_s"] = requests / board_seconds;
  state.counters["ratio"] = window_seconds / board_seconds;
}

BENCHMARK(BM_CalendarWindowOfAWeek)
    ->Iterations(1)
    ->Repetitions(3)
    ->DisplayAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

}  // namespace
