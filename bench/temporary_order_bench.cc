// What the orders search pages' temporary orders cost to build on the
// shop's ORDERS table at 1,000 and 100,000 orders, each folding the keys of
// a stored tag rather than evaluating its key for every record:
//
// - key:0, the page by job number, QSUpper(WORK_ORDER)+STR(DESCEND(
//   WORK_DATE)) from the tag on WORK_ORDER+STR(DESCEND(WORK_DATE)); the
//   folded keys keep the tag's order.
// - key:1, the page by name, QSUpper(L_NAME)+QSUpper(F_NAME)+STR(DESCEND(
//   WORK_DATE)) from the tag on L_NAME+F_NAME+STR(DESCEND(WORK_DATE));
//   folding moves names of mixed case, so the keys are sorted again.
//
// The workspaces are those the workspace generator made, found as
// orders-1000 and orders-100000 in the folder named by
// TEMPORARY_ORDER_WORKSPACES, else in the one where scripts/bench keeps
// them (build/bench/workspaces); a size without one is skipped with an
// error. They are opened read-only and shared, as the server opens them,
// and only read.
//
// The counter size_ratio is the time over the same benchmark's at 1,000
// orders when that ran first.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <utility>

#include "bench/bench_util.h"
#include "quillstone/legacy/keys.h"
#include "xbase/order.h"
#include "xbase/session.h"

namespace {

using tessaly::bench::must;

constexpr const char* kKeys[] = {"QSUpper(WORK_ORDER)+STR(DESCEND(WORK_DATE))",
                                 "QSUpper(L_NAME)+QSUpper(F_NAME)+STR(DESCEND(WORK_DATE))"};

std::map<std::pair<std::int64_t, std::int64_t>, double>& timed() {
  static std::map<std::pair<std::int64_t, std::int64_t>, double> times;
  return times;
}

void BM_FoldedTemporaryOrder(benchmark::State& state) {
  const std::int64_t orders = state.range(0);
  const std::int64_t key = state.range(1);
  const char* root = std::getenv("TEMPORARY_ORDER_WORKSPACES");
  const std::filesystem::path dir =
      std::string(root == nullptr ? TY_WORKSPACES : root) + "/orders-" + std::to_string(orders);
  if (!std::filesystem::is_directory(dir)) {
    const std::string why =
        "no generated workspace " + dir.string() + " (set TEMPORARY_ORDER_WORKSPACES)";
    state.SkipWithError(why.c_str());
    return;
  }
  xbase::Functions functions = xbase::Functions::Standard();
  quillstone::legacy::AddKeyFunctions(functions);
  xbase::Session session(xbase::Env::Default(), functions);
  must(session.UseArea((dir / "ORDERS.DBF").string(), "ORDERS",
                       {.shared = true, .read_only = true}));
  xbase::WorkArea& area = *session.Current();
  must(area.OrdListAdd((dir / "ORDERS.CDX").string()));
  const xbase::OrderSpec spec{.tag = "QS_TEMP", .key = kKeys[key], .temporary = true};
  std::chrono::steady_clock::duration building{};
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    must(area.OrdCreate(spec));
    building += std::chrono::steady_clock::now() - start;
    state.PauseTiming();
    must(area.OrdDestroy(spec.tag));
    state.ResumeTiming();
  }
  must(session.CloseAll());
  const double each =
      std::chrono::duration<double>(building).count() / static_cast<double>(state.iterations());
  timed()[{orders, key}] = each;
  if (auto small = timed().find({1000, key}); small != timed().end()) {
    state.counters["size_ratio"] = each / small->second;
  }
}
BENCHMARK(BM_FoldedTemporaryOrder)
    ->ArgsProduct({{1000, 100000}, {0, 1}})
    ->ArgNames({"orders", "key"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
