// A day's posting: 200 new jobs of three service lines, each with a quick
// receipt of 50.00, saved as invoiced through the engine's durable save on
// a copy of the legacy workspace, against the same 200 jobs saved unposted
// in the same run. Counters: posted_ms and unposted_ms per order, and
// posted_ratio, the first divided by the second.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/bench_util.h"
#include "quillstone/tessalyqs/posting/save_harness.h"

namespace quillstone::tessalyqs {
namespace {

using tessaly::bench::must;
using testing::saveHarness;

constexpr int kJobs = 200;

// Saves the day's jobs, posted or not, under operation names of `round`.
std::chrono::steady_clock::duration saveDay(saveHarness& harness,
                                            const tessaly::engine::Engine& engine, bool posted,
                                            int round, int jobs = kJobs) {
  std::chrono::steady_clock::duration took{};
  for (int n = 0; n < jobs; ++n) {
    tessaly::record::Draft job = testing::newHarnessJob(3);
    if (posted) {
      auto tx = must(harness.db().Begin(tessaly::Context::Background(),
                                        tessaly::store::TxMode::ReadSnapshot, {}));
      must(testing::invoiceReviewed(*tx, harness.totals, job, 5000));
      (void)tx->Rollback();
    }
    tessaly::record::Draft fresh = must(testing::engineDraft(engine, job));
    const std::string id =
        (posted ? "post-" : "save-") + std::to_string(round) + "-" + std::to_string(n);
    const auto start = std::chrono::steady_clock::now();
    const tessaly::engine::CommandExecution saved =
        must(testing::durableSave(engine, std::move(fresh), id, "J"));
    took += std::chrono::steady_clock::now() - start;
    if (saved.Result.Outcome != "done") std::abort();
  }
  return took;
}

void BM_PostDay(benchmark::State& state) {
  const tessaly::TempDir folder("order_posting_bench");
  std::filesystem::copy(QS_WORKSPACE, folder.path(), std::filesystem::copy_options::recursive);
  std::unique_ptr<saveHarness> harness = must(saveHarness::Open(folder.path()));
  must(harness->Prepare());
  std::unique_ptr<tessaly::engine::Engine> engine = must(testing::postingEngine(
      &harness->db(), harness->dictionary(), &harness->clock, harness->hooks(), true));
  // Both sides find the driver's orders built and the statements warm.
  saveDay(*harness, *engine, true, -1, 10);
  saveDay(*harness, *engine, false, -1, 10);

  std::chrono::steady_clock::duration posted{}, unposted{};
  int round = 0;
  for (auto _ : state) {
    posted += saveDay(*harness, *engine, true, round);
    state.PauseTiming();
    unposted += saveDay(*harness, *engine, false, round);
    state.ResumeTiming();
    ++round;
  }
  const double orders = static_cast<double>(state.iterations()) * kJobs;
  const auto ms = [](std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
  };
  state.counters["posted_ms"] = ms(posted) / orders;
  state.counters["unposted_ms"] = ms(unposted) / orders;
  state.counters["posted_ratio"] = ms(posted) / ms(unposted);
  engine.reset();
  must(harness->Close());
}
BENCHMARK(BM_PostDay)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace quillstone::tessalyqs
