// One record save through the DBF driver (a write unit of one Update, or of
// one Insert, committed) in an exclusive and in a shared workspace, and the
// same save over a metadata that holds 100,000 completed operations. Each
// benchmark also times, in the same run, a plain write of one record
// through the xBase table layer (the record put and flushed), and the same
// save in a workspace whose units keep no rollback journal; the counters
// xbase_ratio and journal_ratio are the save's time divided by each.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "tessaly/base/temp_dir.h"
#include "tessaly/store/zarerid/database.h"
#include "tessaly/store/zarerid/effects.h"
#include "tessaly/store/zarerid/metadata.h"
#include "xbase/env.h"
#include "xbase/session.h"
#include "xbase/table.h"

namespace tessaly::store::zarerid {
namespace {

constexpr int kRecords = 1000;

using bench::must;

dict::Dictionary itemsDictionary() {
  return dict::Dictionary{
      .format = 1,
      .app = "bench",
      .entities = {{.name = "items",
                    .table = "ITEMS",
                    .key = {"id"},
                    .fields = {{.name = "id", .column = "RECNO", .type = value::Integer},
                               {.name = "code", .column = "CODE", .type = value::Text, .width = 8}},
                    .exposure = "read"}},
  };
}

// ITEMS of kRecords records in `dir` and, with `operations`, a
// "state.json" that holds that many completed operations.
void makeWorkspace(const std::string& dir, int operations) {
  std::string dbf = dir + "/ITEMS.DBF";
  const std::vector<xbase::Field> fields = {{.name = "CODE", .type = 'C', .length = 8}};
  must(xbase::Table::Create(xbase::Env::Default(), dbf, fields));
  auto table = must(xbase::Table::Open(xbase::Env::Default(), dbf, {.shared = false}));
  for (int i = 0; i < kRecords; ++i) must(table->Append(" ITEM    "));
  must(table->Close());
  if (operations == 0) return;
  metadata md;
  for (int i = 0; i < operations; ++i) {
    OperationKey key{.Principal = "ann", .Command = "save", .ID = std::to_string(i), .Name = ""};
    (*md.Operations)[operationID(key)] =
        operation{.Fingerprint = "f", .Result = std::string("done"), .Complete = true};
  }
  std::filesystem::create_directory(dir + "/.tessaly");
  std::filesystem::permissions(dir + "/.tessaly", std::filesystem::perms::owner_all);
  std::ofstream(dir + "/.tessaly/state.json") << must(encodeState(md));
}

// The time of one plain write of a record through the table layer.
std::chrono::duration<double> plainWrite(xbase::Session& session, int record) {
  auto start = std::chrono::steady_clock::now();
  xbase::WorkArea& area = *session.Current();
  must(area.GoTo(static_cast<std::uint32_t>(record)));
  must(area.PutRecord(" PLAIN   "));
  must(area.Flush());
  return std::chrono::steady_clock::now() - start;
}

// The time of one save of a unit through `db`: an insert, or an update of
// record 1 whose version is `version`.
std::chrono::duration<double> saveOnce(store::DB& db, bool insert, std::int64_t version) {
  const Context ctx = Context::Background();
  auto start = std::chrono::steady_clock::now();
  auto tx = must(db.Begin(ctx, TxMode::Write, {.Actor = "ann", .Now = {}}));
  if (insert) {
    must(tx->Insert(ctx, "items", {{"code", value::NewText("NEW").value()}}));
  } else {
    must(tx->Update(ctx, "items", {value::NewInteger(1)}, version, {}));
  }
  must(tx->Commit());
  return std::chrono::steady_clock::now() - start;
}

std::unique_ptr<store::DB> openSaved(const TempDir& folder, const std::string& access,
                                     int operations) {
  makeWorkspace(folder.path(), operations);
  const Context ctx = Context::Background();
  auto opened =
      must(Driver{}.Open(ctx, {{"access", access}, {"dir", folder.path()}}, itemsDictionary(), {}));
  must(opened->Migrator().Apply(ctx, {}));
  return opened;
}

// Times the save (the benchmark's time), the same save in a workspace whose
// units keep no rollback journal (journal_ratio: the save's time divided by
// that one's) and a plain write (xbase_ratio).
void runSave(benchmark::State& state, const std::string& access, bool insert, int operations) {
  TempDir folder("save-bench");
  std::unique_ptr<store::DB> opened = openSaved(folder, access, operations);
  TempDir bare_folder("save-bench-bare");
  std::unique_ptr<store::DB> bare = openSaved(bare_folder, access, operations);
  dynamic_cast<database&>(*bare).journaled = false;
  TempDir plain_folder("save-bench-plain");
  makeWorkspace(plain_folder.path(), 0);
  xbase::Session session;
  must(session.UseArea(plain_folder.path() + "/ITEMS.DBF", "PLAIN", {.shared = false}));

  std::int64_t version = 1;
  std::chrono::duration<double> saves{0};
  std::chrono::duration<double> unjournaled{0};
  std::chrono::duration<double> plain{0};
  for (auto _ : state) {
    saves += saveOnce(*opened, insert, version);
    state.PauseTiming();
    unjournaled += saveOnce(*bare, insert, version++);
    plain += plainWrite(session, 1);
    state.ResumeTiming();
  }
  state.counters["xbase_ratio"] = saves.count() / plain.count();
  state.counters["journal_ratio"] = saves.count() / unjournaled.count();
  must(opened->Close());
  must(bare->Close());
}

void BM_UpdateExclusive(benchmark::State& s) { runSave(s, "exclusive-workspace", false, 0); }
void BM_InsertExclusive(benchmark::State& s) { runSave(s, "exclusive-workspace", true, 0); }
void BM_UpdateShared(benchmark::State& s) { runSave(s, "shared-workspace", false, 0); }
void BM_InsertShared(benchmark::State& s) { runSave(s, "shared-workspace", true, 0); }
void BM_UpdateExclusiveOver100kOperations(benchmark::State& s) {
  runSave(s, "exclusive-workspace", false, 100'000);
}
void BM_UpdateSharedOver100kOperations(benchmark::State& s) {
  runSave(s, "shared-workspace", false, 100'000);
}

// Real time: the work is shared with the worker thread.
BENCHMARK(BM_UpdateExclusive)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InsertExclusive)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UpdateShared)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InsertShared)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UpdateExclusiveOver100kOperations)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UpdateSharedOver100kOperations)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tessaly::store::zarerid
