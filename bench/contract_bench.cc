// One run of a contract save's duration, frequency and visit-date reviews
// for a one-year daily contract, carrying the answers to its first 365
// visit questions, timed beside the same run carrying only the first, in
// the same process. Each answer makes the save run again from the start,
// so the run with every answer should cost about as many times the first
// as it settles days, not that number squared; the counter "ratio" gives
// the full run's time as a multiple of the first's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <string>
#include <utility>

#include "bench/bench_util.h"
#include "quillstone/tessalyqs/contracts/visit_dates.h"
#include "quillstone/tessalyqs/contracts/visit_dates_testing.h"

namespace {

namespace qs = quillstone::tessalyqs;
namespace work = tessaly::work;
using Answers = std::map<std::pair<std::string, std::string>, work::Answer>;

constexpr std::size_t kVisits = 365;

double secondsOf(auto&& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One save run of `contract` with `answers`: the choices, or the question
// it stops at.
bool settles(const tessaly::record::Draft& contract, const Answers& answers) {
  tessaly::record::Draft draft = tessaly::record::CloneDraft(contract);
  qs::testing::RecordedUnit unit(answers);
  return qs::requireContractVisits(tessaly::Context::Background(), unit, draft).has_value();
}

void BM_ContractReviewsWithEveryVisitAnswered(benchmark::State& state) {
  const tessaly::record::Draft contract = qs::testing::contractDraft("2024-01-10", {"365"});
  // Every question answered as it opens: twelve months from 2024-01-10,
  // which plans 365 days.
  const qs::testing::ScriptedSave save = qs::testing::runScriptedSave(
      contract,
      [](const work::Decision& decision) {
        return qs::testing::dialogAnswer(decision, *decision.Dialog->Initial);
      },
      kVisits + 2);
  if (!save.Result || save.Result->Jobs.size() != kVisits || save.Answers.size() != kVisits + 1) {
    state.SkipWithError("the contract does not plan one job for each of 365 days");
    return;
  }
  Answers first;
  for (const auto& [key, answer] : save.Answers) {
    if (key.first == "qs_contract_duration" || key.first == "co_service_date_0001") {
      first.emplace(key, answer);
    }
  }
  if (!settles(contract, save.Answers) || settles(contract, first)) {
    state.SkipWithError("the runs do not end as their answers say");
    return;
  }

  double every_seconds = 0, first_seconds = 0;
  for (auto _ : state) {
    every_seconds += secondsOf([&] { benchmark::DoNotOptimize(settles(contract, save.Answers)); });
    first_seconds += secondsOf([&] { benchmark::DoNotOptimize(settles(contract, first)); });
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["every_ms"] = every_seconds / runs * 1e3;
  state.counters["first_ms"] = first_seconds / runs * 1e3;
  state.counters["ratio"] = every_seconds / first_seconds;
}

BENCHMARK(BM_ContractReviewsWithEveryVisitAnswered)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
