// One record save through the DBF driver (a write unit of one Update, or of
// one Insert, committed) in an exclusive and in a shared workspace: over a
// fresh metadata, over one that holds 100,000 completed operations, and
// over one that holds 1,000,000 row stamps. Each benchmark also times, in
// the same run, a plain write of one record through the xBase table layer
// (the record put and flushed; counter xbase_ratio), and either the same
// save in a fresh workspace (fresh_ratio) or, for the fresh saves
// themselves, in one whose units keep no rollback journal (journal_ratio).
// A save appends to the metadata's change log; the fold that rewrites the
// document once the log outgrows it is timed on its own, over a metadata of
// both. Last, the time of loading that metadata, and the memory it holds.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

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

// What a workspace's metadata holds before the benchmark: completed
// operations and row stamps of ITEMS (by record number from 1, whether or
// not the table holds that record: the metadata's cost is what counts).
struct history {
  int operations = 0;
  int stamps = 0;
};

// ITEMS of kRecords records in `dir` and, with a history, a "state.json"
// that holds it.
void makeWorkspace(const std::string& dir, history h = {}) {
  std::string dbf = dir + "/ITEMS.DBF";
  const std::vector<xbase::Field> fields = {{.name = "CODE", .type = 'C', .length = 8}};
  must(xbase::Table::Create(xbase::Env::Default(), dbf, fields));
  auto table = must(xbase::Table::Open(xbase::Env::Default(), dbf, {.shared = false}));
  for (int i = 0; i < kRecords; ++i) must(table->Append(" ITEM    "));
  must(table->Close());
  if (h.operations == 0 && h.stamps == 0) return;
  metadata md;
  const stampTime now = stampTime::FromInstant(Instant(std::chrono::seconds(1'700'000'000)));
  for (int i = 0; i < h.operations; ++i) {
    OperationKey key{.Principal = "ann", .Command = "save", .ID = std::to_string(i), .Name = ""};
    (*md.Operations)[operationID(key)] = operation{
        .Fingerprint = "f", .Result = std::string("done"), .Complete = true, .Completed = now};
  }
  rowStamps& items = (*md.Rows)["items"];
  for (int n = 1; n <= h.stamps; ++n) {
    items.insert_or_assign(
        n, rowStamp{.Version = 1, .UpdatedAt = now, .UpdatedBy = "ann", .DeletedAt = {}});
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
                                     history h = {}) {
  makeWorkspace(folder.path(), h);
  const Context ctx = Context::Background();
  auto opened =
      must(Driver{}.Open(ctx, {{"access", access}, {"dir", folder.path()}}, itemsDictionary(), {}));
  must(opened->Migrator().Apply(ctx, {}));
  return opened;
}

// Times the save over the history `h` (the benchmark's time) and, in the
// same run, a plain write (xbase_ratio) and one more save: over a fresh
// workspace when there is a history (fresh_ratio: the save's time divided
// by that one's), else over a fresh workspace whose units keep no
// rollback journal (journal_ratio).
void runSave(benchmark::State& state, const std::string& access, bool insert, history h = {}) {
  const bool fresh = h.operations == 0 && h.stamps == 0;
  TempDir folder("save-bench");
  std::unique_ptr<store::DB> opened = openSaved(folder, access, h);
  TempDir other_folder("save-bench-other");
  std::unique_ptr<store::DB> other = openSaved(other_folder, access);
  if (fresh) dynamic_cast<database&>(*other).journaled = false;
  TempDir plain_folder("save-bench-plain");
  makeWorkspace(plain_folder.path());
  xbase::Session session;
  must(session.UseArea(plain_folder.path() + "/ITEMS.DBF", "PLAIN", {.shared = false}));

  // One save each first: what a process pays once, at its first snapshot,
  // is not what every save costs.
  std::int64_t version = 1;
  saveOnce(*opened, insert, version);
  saveOnce(*other, insert, version++);
  std::chrono::duration<double> saves{0};
  std::chrono::duration<double> others{0};
  std::chrono::duration<double> plain{0};
  for (auto _ : state) {
    saves += saveOnce(*opened, insert, version);
    state.PauseTiming();
    others += saveOnce(*other, insert, version++);
    plain += plainWrite(session, 1);
    state.ResumeTiming();
  }
  state.counters["xbase_ratio"] = saves.count() / plain.count();
  state.counters[fresh ? "journal_ratio" : "fresh_ratio"] = saves.count() / others.count();
  must(opened->Close());
  must(other->Close());
}

// The heap memory the process has in use, in MiB.
double heapMiB() { return static_cast<double>(mallinfo2().uordblks) / (1024.0 * 1024.0); }

// The process's resident memory, in MiB.
double residentMiB() {
  std::ifstream statm("/proc/self/statm");
  double size = 0;
  double resident = 0;
  statm >> size >> resident;
  return resident * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Opens a workspace of the large history and loads its metadata with a
// first snapshot (the benchmark's time); heap_mib is the memory the loaded
// metadata holds once that snapshot has ended and the database keeps it,
// resident_mib how much the process's resident memory grew by then.
void runLoad(benchmark::State& state, const std::string& access, history h) {
  TempDir folder("load-bench");
  makeWorkspace(folder.path(), h);
  const Context ctx = Context::Background();
  if (access == "shared-workspace") {
    // A first snapshot moves "state.json" into the table, which the timed
    // loads then read.
    auto opened = must(
        Driver{}.Open(ctx, {{"access", access}, {"dir", folder.path()}}, itemsDictionary(), {}));
    must(opened->Migrator().Apply(ctx, {}));
    must(must(opened->Begin(ctx, TxMode::ReadSnapshot, {}))->Rollback());
    must(opened->Close());
  }
  double held = 0;
  double resident = 0;
  for (auto _ : state) {
    // What earlier benchmarks freed goes back first, so that the growth is
    // this load's.
    malloc_trim(0);
    const double before = heapMiB();
    const double resident_before = residentMiB();
    auto opened = must(
        Driver{}.Open(ctx, {{"access", access}, {"dir", folder.path()}}, itemsDictionary(), {}));
    must(opened->Migrator().Apply(ctx, {}));
    must(must(opened->Begin(ctx, TxMode::ReadSnapshot, {}))->Rollback());
    state.PauseTiming();
    held = heapMiB() - before;
    malloc_trim(0);
    resident = residentMiB() - resident_before;
    must(opened->Close());
    state.ResumeTiming();
  }
  state.counters["heap_mib"] = held;
  state.counters["resident_mib"] = resident;
}

// One save over the history `h` whose commit folds the change log into a
// new document (the benchmark's time): what a save pays once the log has
// outgrown the document, once per that many bytes of saves.
void runFold(benchmark::State& state, const std::string& access, history h) {
  TempDir folder("fold-bench");
  std::unique_ptr<store::DB> opened = openSaved(folder, access, h);
  std::int64_t version = 1;
  saveOnce(*opened, false, version++);
  dynamic_cast<database&>(*opened).foldFloor = -1;
  for (auto _ : state) saveOnce(*opened, false, version++);
  must(opened->Close());
}

constexpr history kOperations{.operations = 100'000};
constexpr history kStamps{.stamps = 1'000'000};
constexpr history kLarge{.operations = 100'000, .stamps = 1'000'000};

// Every save, BM_{Update,Insert}{Exclusive,Shared}[Over...], and the loads.
// Real time: the work is shared with the worker thread.
[[maybe_unused]] const bool registered = [] {
  const struct {
    std::string name;
    history h;
  } histories[] = {{"", {}}, {"Over100kOperations", kOperations}, {"Over1MRowStamps", kStamps}};
  const struct {
    std::string name;
    std::string access;
  } workspaces[] = {{"Exclusive", "exclusive-workspace"}, {"Shared", "shared-workspace"}};
  for (const auto& [suffix, h] : histories) {
    for (const auto& [kind, access] : workspaces) {
      for (bool insert : {false, true}) {
        const std::string name = "BM_" + std::string(insert ? "Insert" : "Update") + kind + suffix;
        benchmark::RegisterBenchmark(
            name.c_str(),
            [access, insert, h](benchmark::State& state) { runSave(state, access, insert, h); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
      }
    }
  }
  for (const auto& [kind, access] : workspaces) {
    benchmark::RegisterBenchmark(
        ("BM_Fold" + kind).c_str(),
        [access](benchmark::State& state) { runFold(state, access, kLarge); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1);
    benchmark::RegisterBenchmark(
        ("BM_Load" + kind).c_str(),
        [access](benchmark::State& state) { runLoad(state, access, kLarge); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1);
  }
  return true;
}();

}  // namespace
}  // namespace tessaly::store::zarerid
