// The file number allocation over a copy of the legacy workspace whose
// PERSON table holds the account numbers 000001 to 010000: a scan that
// starts at 1 and meets all 10,000 taken numbers before the free 010001,
// one occupancy statement per candidate, timed beside one allocation in an
// empty range of the same workspace (its first candidate free), in the
// same run. Each allocation runs in a write transaction that is rolled
// back, so every pass starts from the same counter rows. The counter
// "ratio" gives the scan's time as a multiple of the single allocation's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "quillstone/legacy/register.h"
#include "quillstone/tessalyqs/application/workspace_definition.h"
#include "quillstone/tessalyqs/reference/file_numbers.h"
#include "quillstone/tessalyqs/reference/personnel.h"
#include "quillstone/tessalyqs/workspace/raw_tables_test_util.h"
#include "quillstone/tessalyqs/workspace/test_util.h"
#include "tessaly/store/store.h"

namespace {

namespace qs = quillstone::tessalyqs;
namespace store = tessaly::store;
namespace value = tessaly::value;
using tessaly::bench::must;

constexpr std::int64_t kTaken = 10000;
constexpr int kSinglePasses = 50;

class Workspace {
 public:
  Workspace() {
    must(qs::testing::rewriteTable(copy_.path(), "PERSON", kTaken,
                                   [](std::int64_t n, qs::testing::RawRecord& r) {
                                     r.Set("ACCT_ID", fmt::format("{:06d}", n));
                                     r.Set("ACCT_NAME", fmt::format("PERSON {}", n));
                                   }));
    must(qs::testing::rewriteTable(
        copy_.path(), "COUNTERS", 2, [](std::int64_t n, qs::testing::RawRecord& r) {
          // The scan's counter starts before every taken number; the empty
          // range lies beyond them all.
          r.Set("NAME", n == 1 ? "EMPLOYEE NO" : "EMPTY NO");
          r.Set("VALUE", n == 1 ? 0 : 20000).Set("MIN_VALUE", n == 1 ? 1 : 20001);
          r.Set("MAX_VALUE", 99999).Set("HEX", "F");
        }));
    quillstone::legacy::Register();
    ws_ = must(qs::ZareridDefinition(copy_.path(), {.Currency = "$"}, false, false));
    std::vector<store::Statement> statements = must(qs::NewPersonnel())->Statements();
    statements.push_back(store::Statement{.Name = std::string(qs::kCounterFindStatement),
                                          .Results = {{.Type = value::Integer}}});
    db_ = must(qs::testing::openWorkspace(ws_.Driver, copy_.path(),
                                          qs::testing::dictionaryOf(ws_.Definition), statements));
  }
  ~Workspace() { must(db_->Close()); }

  // The number the counter `counter` hands out, in a transaction rolled
  // back afterwards.
  std::string allocate(std::string_view counter) {
    std::unique_ptr<store::Tx> tx = must(
        db_->Begin(tessaly::Context::Background(), store::TxMode::Write, {.Actor = "bench"}));
    std::string number =
        must(qs::allocateFileNumber(tessaly::Context::Background(), *tx, "PERSON", "ACCT_ID",
                                    counter, "qs.personnel.number_occupied", {}));
    must(tx->Rollback());
    return number;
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

void BM_ScanOverTakenNumbers(benchmark::State& state) {
  Workspace workspace;
  if (workspace.allocate("EMPTY NO") != "020001") {
    state.SkipWithError("the empty range does not give its first number");
    return;
  }
  double scan_seconds = 0, single_seconds = 0;
  for (auto _ : state) {
    std::string scanned;
    scan_seconds += secondsOf([&] { scanned = workspace.allocate("EMPLOYEE NO"); });
    if (scanned != "010001") {
      state.SkipWithError("the scan does not end at the first free number");
      return;
    }
    single_seconds += secondsOf([&] {
      for (int pass = 0; pass < kSinglePasses; ++pass) {
        benchmark::DoNotOptimize(workspace.allocate("EMPTY NO"));
      }
    });
  }
  const double iterations = static_cast<double>(state.iterations());
  const double scan = scan_seconds / iterations;
  const double single = single_seconds / (iterations * kSinglePasses);
  state.counters["scan_ms"] = scan * 1e3;
  state.counters["single_ms"] = single * 1e3;
  state.counters["ratio"] = scan / single;
}

BENCHMARK(BM_ScanOverTakenNumbers)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
