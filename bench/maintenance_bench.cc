// The product's maintenance routine over a copy of the legacy workspace's
// CATALOG, ORDERS, OR_LINES, SCHEDULE and TE_LINES, as the DBF driver's
// request reaches it in the request module: a run with every option
// (service chains with no line limit, technician chains, the calendar and
// every manifest tag), beside an index-only run over the same tables (the
// request a restore sends) in the same run. Each run starts from a fresh
// copy, made outside the timing. The counters give each run's seconds and
// the full run's time as a ratio to the index-only run's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "quillstone/legacy/maintenance.h"
#include "quillstone/legacy/test_util.h"
#include "tessaly/base/temp_dir.h"
#include "tessaly/store/zarerid/module.h"

namespace {

namespace fs = std::filesystem;
namespace testing = quillstone::legacy::testing;
using tessaly::store::zarerid::Module;

const std::vector<std::string> kTables = {"CATALOG", "ORDERS", "OR_LINES", "SCHEDULE", "TE_LINES"};

// The tables of the workspace, copied afresh into `stage`.
void stageTables(const std::string& stage) {
  const std::string from = std::string(QS_DRIVER_TESTDATA) + "/workspace/";
  fs::remove_all(stage);
  fs::create_directory(stage);
  for (const std::string& table : kTables) {
    for (const char* extension : {".DBF", ".CDX"}) {
      fs::copy_file(from + table + extension, stage + "/" + table + extension);
    }
  }
}

std::string request(const std::string& stage, const nlohmann::json& options) {
  return testing::MaintenanceRequest(stage, kTables, options, stage + "/progress.json").dump();
}

// The seconds of one request over a fresh copy.
double timed(Module& module, const std::string& stage, const std::string& text) {
  stageTables(stage);
  auto start = std::chrono::steady_clock::now();
  std::string reply = module.TYREAD(text);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::string error = nlohmann::json::parse(reply)["error"].get<std::string>();
  if (!error.empty())
    tessaly::bench::must(tessaly::Status(std::unexpected(tessaly::Error::New(error))));
  return seconds;
}

void BM_Maintenance(benchmark::State& state) {
  tessaly::TempDir folder("maintenance-bench");
  const std::string stage = folder.File("stage");
  xbase::Functions functions = xbase::Functions::Standard();
  quillstone::legacy::AddKeyFunctions(functions);
  Module module(functions, [](Module& m, const nlohmann::json& r) {
    return quillstone::legacy::Maintain(m, r, testing::TestClock());
  });
  const std::string full =
      request(stage, {{"service", true}, {"tech", true}, {"schedule", true}, {"maximum", 0}});
  const std::string indexes = request(stage, nlohmann::json::object());
  double full_seconds = 0, index_seconds = 0;
  for (auto _ : state) {
    full_seconds += timed(module, stage, full);
    index_seconds += timed(module, stage, indexes);
  }
  const auto runs = static_cast<double>(state.iterations());
  state.counters["full_s"] = full_seconds / runs;
  state.counters["index_only_s"] = index_seconds / runs;
  state.counters["full_to_index_only"] = full_seconds / index_seconds;
}

BENCHMARK(BM_Maintenance)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
