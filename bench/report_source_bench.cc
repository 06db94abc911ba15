// The report source natives of the DBF workspace over a copy of the legacy
// workspace whose ORDERS table holds 10,000 orders, each with two service
// lines and one technician row: an ORDERS source with S1, S2 and T1
// fields, and an OR_LINES source with O. fields of its parent orders.
// Each is timed beside a plain walk of the same table in the same run (a
// native that visits every record and keeps nothing); the counters give
// the rows per second of both and the source's time as a ratio to the
// walk's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "quillstone/legacy/register.h"
#include "quillstone/tessalyqs/application/workspace_definition.h"
#include "quillstone/tessalyqs/workspace/natives.h"
#include "quillstone/tessalyqs/workspace/raw_tables_test_util.h"
#include "quillstone/tessalyqs/workspace/reports.h"
#include "quillstone/tessalyqs/workspace/statements.h"
#include "quillstone/tessalyqs/workspace/test_util.h"
#include "tessaly/store/store.h"

namespace {

namespace qs = quillstone::tessalyqs;
namespace store = tessaly::store;
namespace value = tessaly::value;
using tessaly::bench::must;

constexpr std::int64_t kOrders = 10000;
constexpr int kPasses = 5;

qs::ReportPlan plan(std::string id, std::string dataset,
                    std::vector<std::pair<std::string, value::Kind>> fields) {
  qs::ReportPlan out{.Dataset = std::move(dataset),
                     .ID = id,
                     .Statement = "qs.report." + id,
                     .Results = {{.Type = value::Integer}, {.Type = value::Integer}}};
  for (auto& [name, kind] : fields) {
    out.Fields.push_back(name);
    out.Results.push_back({.Type = kind});
  }
  return out;
}

struct BenchPlans : qs::ReportPlans {
  std::vector<qs::ReportPlan> Plans() const override {
    return {plan("ORDERS_LINES", "ORDERS",
                 {{"WORK_ORDER", value::Text},
                  {"S1.I_NAME", value::Text},
                  {"S2.I_NAME", value::Text},
                  {"T1.TECH", value::Text}}),
            plan("LINES_ORDERS", "OR_LINES",
                 {{"I_NAME", value::Text},
                  {"O.FOUND", value::Bool},
                  {"O.WORK_ORDER", value::Text},
                  {"O.WORK_DATE", value::Date}})};
  }
};

// A read that walks `entity` in record order and answers one row: the
// count of records visited.
tessaly::store::zarerid::ReadFunction walk(std::string entity) {
  return [entity](const tessaly::Context& ctx, tessaly::store::zarerid::Reader& reader,
                  const std::vector<value::Value>&) -> tessaly::Result<qs::NativeRows> {
    std::int64_t count = 0;
    TY_TRY(qs::visitZarerid(ctx, reader, entity, store::DeletedScope::ActiveOnly,
                            [&count](const tessaly::record::Record& record) -> tessaly::Status {
                              benchmark::DoNotOptimize(record);
                              ++count;
                              return {};
                            }));
    return qs::NativeRows{{value::NewInteger(count)}};
  };
}

class Workspace {
 public:
  Workspace() {
    must(qs::testing::rewriteJobs(copy_.path(), kOrders, 2, 1, "20300101"));
    quillstone::legacy::Register();
    ws_ = must(qs::ZareridDefinition(copy_.path(), {.Currency = "$"}, false, false));
    qs::zareridReports(ws_.Driver.Statements, copy_.path(), &plans_);
    std::vector<store::Statement> statements;
    for (const qs::ReportPlan& p : plans_.Plans()) {
      statements.push_back({.Name = p.Statement, .Results = p.Results});
    }
    for (const char* entity : {"ORDERS", "OR_LINES"}) {
      const std::string name = std::string("bench.walk.") + entity;
      ws_.Driver.Statements.Reads[name] = walk(entity);
      statements.push_back({.Name = name, .Results = {{.Type = value::Integer}}});
    }
    db_ = must(qs::testing::openWorkspace(ws_.Driver, copy_.path(),
                                          qs::testing::dictionaryOf(ws_.Definition), statements));
  }
  ~Workspace() { must(db_->Close()); }

  // The rows the statement gives, read in one snapshot.
  std::vector<std::vector<value::Value>> run(std::string_view name) {
    std::unique_ptr<store::Tx> tx = must(db_->Begin(
        tessaly::Context::Background(), store::TxMode::ReadSnapshot, {.Actor = "bench"}));
    auto rows = must(qs::testing::queryRows(*tx, name, {}));
    must(tx->Rollback());
    return rows;
  }

 private:
  qs::testing::WorkspaceCopy copy_;
  BenchPlans plans_;
  qs::WorkspaceDefinition ws_;
  std::unique_ptr<store::DB> db_;
};

double secondsOf(auto&& work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void compare(benchmark::State& state, std::string_view source, std::string_view plain) {
  Workspace workspace;
  // The first run of each builds the temporary orders and chains.
  const std::int64_t records = *workspace.run(plain).front().front().Integer();
  if (std::ssize(workspace.run(source)) != records) {
    state.SkipWithError("the source and the walk read different records");
    return;
  }
  double source_seconds = 0, walk_seconds = 0;
  for (auto _ : state) {
    source_seconds += secondsOf([&] {
      for (int pass = 0; pass < kPasses; ++pass) benchmark::DoNotOptimize(workspace.run(source));
    });
    walk_seconds += secondsOf([&] {
      for (int pass = 0; pass < kPasses; ++pass) benchmark::DoNotOptimize(workspace.run(plain));
    });
  }
  const double rows = static_cast<double>(records) * kPasses * state.iterations();
  state.counters["rows_per_s"] = rows / source_seconds;
  state.counters["walk_rows_per_s"] = rows / walk_seconds;
  state.counters["ratio"] = source_seconds / walk_seconds;
}

void BM_OrderSourceWithLines(benchmark::State& state) {
  compare(state, "qs.report.ORDERS_LINES", "bench.walk.ORDERS");
}
void BM_LineSourceWithOrders(benchmark::State& state) {
  compare(state, "qs.report.LINES_ORDERS", "bench.walk.OR_LINES");
}

BENCHMARK(BM_OrderSourceWithLines)
    ->Iterations(1)
    ->Repetitions(3)
    ->DisplayAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LineSourceWithOrders)
    ->Iterations(1)
    ->Repetitions(3)
    ->DisplayAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

}  // namespace
