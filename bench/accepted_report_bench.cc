// One record save through the DBF driver in an exclusive workspace that
// holds the records of 1,000 accepted report runs (a receipt and a seal
// each, which nothing prunes), timed against the same save in a fresh
// workspace in the same run: counter fresh_ratio, the first's time divided
// by the second's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "bench/engine_bench_util.h"
#include "tessaly/app/report_json.h"
#include "tessaly/base/temp_dir.h"
#include "tessaly/engine/engine.h"
#include "tessaly/engine/report.h"
#include "tessaly/store/zarerid/database.h"
#include "xbase/env.h"
#include "xbase/table.h"

namespace tessaly::engine {
namespace {

// Measures whether the records that report runs leave behind slow down a later save. Two
// workspaces are built alike from a DBF file written directly and then opened through the driver.
// An engine with a stub report service fills one of them and is gone before timing starts. Both
// databases then stay open side by side and take the same updates in lockstep, and a step that
// fails ends the process through must.
constexpr int kRuns = 1000;
constexpr int kRecords = 100;

using bench::must;

// The id is mapped to RECNO, which is not among the fields openWorkspace gives the DBF file, so
// key 1 means the first record appended there. The width of CODE matches the field length in that
// file.
dict::Dictionary itemsDictionary() {
  return dict::Dictionary{
      .format = 1,
      .app = "bench",
      .entities = {{.name = "items",
                    .table = "ITEMS",
                    .label = "Items",
                    .key = {"id"},
                    .fields = {{.name = "id",
                                .column = "RECNO",
                                .label = "id",
                                .type = value::Integer,
                                .blank = "null"},
                               {.name = "code",
                                .column = "CODE",
                                .label = "code",
                                .type = value::Text,
                                .width = 8,
                                .blank = "empty"}},
                    .exposure = "read",
                    .delete_mode = "none"}},
  };
}

// One read-only report of item codes without parameters.
class itemReports : public app::Reporting {
 public:
  // Definitions and the hash in acceptRuns both come from this one definition, so an edit to the
  // body changes the two together.
  static app::ReportDefinition Listed() {
    constexpr std::string_view body =
        R"({"id":"CODES","table":"ITEMS","title":"Codes","columns":[{"id":"CODE",)"
        R"("title":"Code","expression":"CODE"}],"layout":{"kind":"table",)"
        R"("orientation":"portrait"}})";
    return {.ID = "CODES",
            .Title = "Codes",
            .Entity = "items",
            .Body = std::vector<std::uint8_t>(body.begin(), body.end())};
  }
  Result<std::vector<app::ReportDefinition>> Definitions(const Context&,
                                                         const app::Session&) const override {
    return std::vector<app::ReportDefinition>{Listed()};
  }
  Status Finished(const Context&, const app::Session&, work::Unit*, std::string_view,
                  const app::Run&, const app::Result&, const app::ReportOutcome&) const override {
    return {};
  }
  // The rows are made up here, ITEM0 to ITEM19, and the reader is left untouched, so this step
  // costs the same whatever the table holds.
  Result<app::Result> Materialize(const Context&, const app::Session&, store::Reader&, work::Unit*,
                                  std::string_view, const app::Run&) const override {
    app::Result rows{.Columns = {"CODE"}, .Types = {value::Text}};
    for (int i = 0; i < 20; ++i)
      rows.Rows.push_back({must(value::NewText("ITEM" + std::to_string(i)))});
    return rows;
  }
  Result<std::vector<work::Decision>> Prepare(const Context&, const app::Session&, store::Reader&,
                                              std::string_view, const app::Run&) const override {
    return std::vector<work::Decision>{};
  }
};

std::unique_ptr<store::DB> openWorkspace(const TempDir& folder) {
  const std::string dbf = folder.path() + "/ITEMS.DBF";
  const std::vector<xbase::Field> fields = {{.name = "CODE", .type = 'C', .length = 8}};
  must(xbase::Table::Create(xbase::Env::Default(), dbf, fields));
  auto table = must(xbase::Table::Open(xbase::Env::Default(), dbf, {.shared = false}));
  // Nine bytes a record: the blank deletion flag that starts a DBF record, then the eight of CODE.
  for (int i = 0; i < kRecords; ++i) must(table->Append(" ITEM    "));
  // The table was opened unshared, so it is closed before the driver opens the same folder for
  // exclusive use.
  must(table->Close());
  const Context ctx = Context::Background();
  auto db = must(store::zarerid::Driver{}.Open(
      ctx, {{"access", "exclusive-workspace"}, {"dir", folder.path()}}, itemsDictionary(), {}));
  must(db->Migrator().Apply(ctx, {}));
  return db;
}

// Stores and runs `runs` accepted requests of the report through `db`.
void acceptRuns(store::DB& db, int runs) {
  const Context ctx = Context::Background();
  bench::FixedClock clock;
  // The engine is given the address of the clock, which is declared first and so outlives it. The
  // database belongs to the caller and stays open after the engine is gone.
  auto engine = must(New(&db, itemsDictionary(), std::make_shared<bench::AllowAll>(), &clock,
                         {WithReporting(std::make_shared<itemReports>())}));
  const app::Session session{.ID = "s1",
                             .Principal = {.user_id = "ann"},
                             .BusinessDate = must(value::NewDate(2024, 3, 5))};
  const std::string hash = must(app::ReportDefinitionHash(itemReports::Listed()));
  const ReportRenderer render = [](const Context&, const app::ReportDefinition&, const app::Result&,
                                   const ReportRenderContext&) -> Status { return {}; };
  for (int i = 0; i < runs; ++i) {
    // Each request gets an ID of its own, run-0 to run-999 for 1,000 runs, so that no two share an
    // operation.
    const ReportRequest request{.Op = {.ID = "run-" + std::to_string(i)},
                                .ID = "CODES",
                                .ActualDate = session.BusinessDate,
                                .DefinitionHash = hash};
    // The run is started from the receipt that storing the request returns, so the order of the
    // two calls is fixed.
    auto receipt = must(engine->PersistAcceptedReportRequest(ctx, session, request));
    ReportExecution out;
    must(engine->RunAcceptedReport(ctx, session, receipt.get(), {}, render, out));
  }
}

// The time of one unit that updates record 1, whose version is `version`.
std::chrono::duration<double> saveOnce(store::DB& db, std::int64_t version) {
  const Context ctx = Context::Background();
  auto start = std::chrono::steady_clock::now();
  auto tx = must(db.Begin(ctx, store::TxMode::Write, {.Actor = "ann", .Now = {}}));
  must(tx->Update(ctx, "items", {value::NewInteger(1)}, version, {}));
  must(tx->Commit());
  return std::chrono::steady_clock::now() - start;
}

void BM_SaveAfterAcceptedRuns(benchmark::State& state) {
  TempDir used_folder("accepted-report-bench");
  TempDir fresh_folder("accepted-report-bench-fresh");
  std::unique_ptr<store::DB> used = openWorkspace(used_folder);
  std::unique_ptr<store::DB> fresh = openWorkspace(fresh_folder);
  acceptRuns(*used, kRuns);
  // One counter serves both workspaces because they get the same number of saves: the untimed pair
  // below passes 1, the first timed pair 2, the next 3. It is raised only after the second save of
  // a pair; a save added to just one workspace would put its version out of step.
  std::int64_t version = 1;
  saveOnce(*used, version);
  saveOnce(*fresh, version++);
  std::chrono::duration<double> saves{0};
  std::chrono::duration<double> fresh_saves{0};
  for (auto _ : state) {
    saves += saveOnce(*used, version);
    // The benchmark's reported time covers the used workspace alone. The fresh save is timed by
    // the clock inside saveOnce, which the pause does not stop.
    state.PauseTiming();
    fresh_saves += saveOnce(*fresh, version++);
    state.ResumeTiming();
  }
  state.counters["fresh_ratio"] = saves.count() / fresh_saves.count();
  must(used->Close());
  must(fresh->Close());
}

BENCHMARK(BM_SaveAfterAcceptedRuns)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tessaly::engine
