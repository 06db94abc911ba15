// The CDX index layer on a table of 100,000 records with three tags like
// the legacy ones: a character key (UPPER(L_NAME), 15 bytes), a compound
// key with a date (L_NAME + F_NAME + DTOS(WORK_DATE), 38 bytes) and a
// numeric key (BALANCE). Measured: building the three tags, seeking 10,000
// random keys, a full ordered scan, and 10,000 appended records with all
// three tags maintained. Baselines in the same run: sorting the same
// entries, and binary search over them in a sorted vector.
//
// The workload of the table layer's benchmark, at the tag level: the keys
// of its three tags (NAME, L_NAME + F_NAME + DTOS(D) and AMT) over 100,000
// and 1,000,000 records, built into a new CDX file on disk, against a sort
// of the same entries in memory timed in the same iterations.
//
// A count of the keys of a scope in a shared bag on disk, against a walk
// of the same scope.
//
// The same through the table layer, on a DBF table and CDX file on disk:
// rebuilding the three tags from the records (reading them and evaluating
// the key expressions), and 10,000 appends of a work area, each putting the
// four fields and writing the record, with the three tags maintained.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "tessaly/base/temp_dir.h"
#include "xbase/cdx/bag.h"
#include "xbase/order.h"
#include "xbase/session.h"

namespace {

using xbase::cdx::Bag;
using xbase::cdx::BagOptions;
using xbase::cdx::Cursor;
using xbase::cdx::Entry;
using xbase::cdx::KeyType;
using xbase::cdx::MemFile;
using xbase::cdx::Tag;
using xbase::cdx::TagSpec;
using tessaly::bench::must;

constexpr std::uint32_t kRecords = 100000;
constexpr int kSeeks = 10000;
constexpr std::uint32_t kAppends = 10000;

struct Record {
  std::string last_name;   // 15 bytes
  std::string first_name;  // 15 bytes
  std::string work_date;   // YYYYMMDD
  double balance;
};

// Names built from syllables, so that keys repeat and share prefixes as
// customers' names do.
std::string makeName(std::mt19937& random, std::size_t width) {
  static const char* kSyllables[] = {"AN", "BER", "CO", "DA",  "EL", "FI",  "GRA",
                                     "HO", "IN",  "JO", "KA",  "LI", "MAR", "NO",
                                     "OS", "PE",  "RI", "SON", "TA", "VE",  "WIL"};
  std::string name;
  int syllables = std::uniform_int_distribution<int>(2, 4)(random);
  for (int i = 0; i < syllables; ++i) {
    name += kSyllables[std::uniform_int_distribution<std::size_t>(0, 20)(random)];
  }
  name.resize(width, ' ');
  return name;
}

Record makeRecord(std::mt19937& random) {
  Record record;
  record.last_name = makeName(random, 15);
  record.first_name = makeName(random, 15);
  int day = std::uniform_int_distribution<int>(0, 3650)(random);
  record.work_date =
      fmt::format("{:04}{:02}{:02}", 2015 + day / 365, 1 + day % 365 / 31 % 12, 1 + day % 28);
  record.balance = std::uniform_int_distribution<int>(-100000, 5000000)(random) / 100.0;
  return record;
}

std::vector<TagSpec> legacyTags() {
  TagSpec name{"JB_UPPER", KeyType::kCharacter, 15, "UPPER(L_NAME)", "", false, false};
  TagSpec compound{
      "JB_NAME", KeyType::kCharacter, 38, "L_NAME + F_NAME + DTOS(WORK_DATE)", "", false, false};
  TagSpec balance{"JB_BAL", KeyType::kNumeric, 8, "BALANCE", "", false, false};
  return {name, compound, balance};
}

// The record's key in each of the three tags.
std::vector<std::string> keysOf(const Record& record) {
  return {record.last_name, record.last_name + record.first_name + record.work_date,
          xbase::cdx::EncodeNumberKey(record.balance)};
}

// The table, its entries per tag, and the three tags built once.
struct Table {
  std::vector<Record> records;
  std::vector<std::vector<Entry>> entries;  // per tag, in record order
  std::string built;                        // the bag's bytes

  static const Table& Get() {
    static const Table* table = [] {
      auto* t = new Table;
      std::mt19937 random(1234);
      t->entries.resize(3);
      for (std::uint32_t recno = 1; recno <= kRecords + kAppends; ++recno) {
        t->records.push_back(makeRecord(random));
      }
      for (std::uint32_t recno = 1; recno <= kRecords; ++recno) {
        std::vector<std::string> keys = keysOf(t->records[recno - 1]);
        for (std::size_t tag = 0; tag < 3; ++tag) t->entries[tag].push_back({keys[tag], recno});
      }
      auto file = std::make_unique<MemFile>();
      MemFile* bytes = file.get();
      std::unique_ptr<Bag> bag = *Bag::Create(std::move(file), legacyTags(), {});
      for (std::size_t tag = 0; tag < 3; ++tag) (void)bag->tag(tag).Build(t->entries[tag]);
      t->built = bytes->contents();
      return t;
    }();
    return *table;
  }
};

std::unique_ptr<Bag> openBuilt(const Table& table, std::size_t cache_nodes, bool writable) {
  BagOptions options;
  options.writable = writable;
  options.cache_nodes = cache_nodes;
  options.key_type = [](const TagSpec& spec) -> xbase::cdx::Result<KeyType> {
    return spec.name == "JB_BAL" ? KeyType::kNumeric : KeyType::kCharacter;
  };
  return *Bag::Open(std::make_unique<MemFile>(table.built), options);
}

void BM_BuildThreeTags(benchmark::State& state) {
  const Table& table = Table::Get();
  std::uint64_t size = 0;
  for (auto _ : state) {
    auto file = std::make_unique<MemFile>();
    MemFile* bytes = file.get();
    std::unique_ptr<Bag> bag = *Bag::Create(std::move(file), legacyTags(), {});
    for (std::size_t tag = 0; tag < 3; ++tag) {
      if (!bag->tag(tag).Build(table.entries[tag])) state.SkipWithError("build failed");
    }
    size = *bytes->Size();
  }
  state.counters["file_kib"] = static_cast<double>(size) / 1024;
  state.SetItemsProcessed(state.iterations() * 3 * kRecords);
}
BENCHMARK(BM_BuildThreeTags)->Unit(benchmark::kMillisecond);

void BM_BaselineSortThreeTags(benchmark::State& state) {
  const Table& table = Table::Get();
  for (auto _ : state) {
    for (std::size_t tag = 0; tag < 3; ++tag) {
      std::vector<Entry> entries = table.entries[tag];
      std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.key != b.key ? a.key < b.key : a.recno < b.recno;
      });
      benchmark::DoNotOptimize(entries.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * 3 * kRecords);
}
BENCHMARK(BM_BaselineSortThreeTags)->Unit(benchmark::kMillisecond);

// The records of the table layer's workload, from the generator it uses:
// NAME C 20, L_NAME C 15, F_NAME C 15, D D 8 and AMT N 11.2.
class Workload {
 public:
  // The entries of the three tags, in record order, for the first
  // `records` records.
  static const std::vector<std::vector<Entry>>& Entries(std::uint32_t records) {
    static std::map<std::uint32_t, std::vector<std::vector<Entry>>> made;
    auto [it, fresh] = made.try_emplace(records);
    if (fresh) it->second = Workload().make(records);
    return it->second;
  }

  static std::vector<TagSpec> Tags() {
    return {{"NAME", KeyType::kCharacter, 20, "NAME", "", false, false},
            {"NAMES", KeyType::kCharacter, 38, "L_NAME + F_NAME + DTOS(D)", "", false, false},
            {"AMT", KeyType::kNumeric, 8, "AMT", "", false, false}};
  }

 private:
  std::uint32_t rnd(std::uint32_t max) {
    state_ = state_ * 69069u + 1u;
    return state_ / 256 % max + 1;
  }

  std::vector<std::vector<Entry>> make(std::uint32_t records) {
    const xbase::Date first = xbase::DateFromCivil(2000, 1, 1);
    std::vector<std::vector<Entry>> entries(3);
    for (std::uint32_t recno = 1; recno <= records; ++recno) {
      std::string name = fmt::format("N{:09}", rnd(999999999));
      std::string last = fmt::format("L{:04}", rnd(9999));
      std::string given = fmt::format("F{:02}", rnd(99));
      xbase::Date date = xbase::DateFromDay(first.day + rnd(9000));
      double amount = rnd(10000000) / 100.0;
      name.resize(20, ' ');
      last.resize(15, ' ');
      given.resize(15, ' ');
      entries[0].push_back({name, recno});
      entries[1].push_back({last + given + xbase::DateToText(date), recno});
      entries[2].push_back({xbase::cdx::EncodeNumberKey(amount), recno});
    }
    return entries;
  }

  std::uint32_t state_ = 7;
};

// Argument: the number of records. The time is the build's; sort_ms is the
// sort of the same entries in the same iterations. Both are also taken in
// the process's CPU time, so that a build spread over threads is compared
// with the sort on one thread like with like: ratio is the build's CPU
// time over the sort's, wall_ratio the same in real time.
void BM_WorkloadBuildThreeTags(benchmark::State& state) {
  const auto records = static_cast<std::uint32_t>(state.range(0));
  const std::vector<std::vector<Entry>>& entries = Workload::Entries(records);
  tessaly::TempDir dir("cdx-bench");
  double built = 0, sorted = 0, built_cpu = 0, sorted_cpu = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const double start_cpu = tessaly::bench::cpuSeconds();
    for (const std::vector<Entry>& tag : entries) {
      std::vector<Entry> copy = tag;
      std::sort(copy.begin(), copy.end(), [](const Entry& a, const Entry& b) {
        return a.key != b.key ? a.key < b.key : a.recno < b.recno;
      });
      benchmark::DoNotOptimize(copy.data());
    }
    const auto between = std::chrono::steady_clock::now();
    const double between_cpu = tessaly::bench::cpuSeconds();
    {
      std::string path = dir.File("BUILD.CDX");
      std::unique_ptr<Bag> bag =
          must(Bag::Create(must(xbase::Env::Default().CreateFile(path)), Workload::Tags(), {}));
      for (std::size_t t = 0; t < entries.size(); ++t) must(bag->tag(t).Build(entries[t]));
      bag.reset();
      must(xbase::Env::Default().RemoveFile(path));
    }
    const auto end = std::chrono::steady_clock::now();
    const double end_cpu = tessaly::bench::cpuSeconds();
    sorted += std::chrono::duration<double>(between - start).count();
    built += std::chrono::duration<double>(end - between).count();
    sorted_cpu += between_cpu - start_cpu;
    built_cpu += end_cpu - between_cpu;
    state.SetIterationTime(std::chrono::duration<double>(end - between).count());
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["sort_ms"] = 1000 * sorted / n;
  state.counters["cpu_ms"] = 1000 * built_cpu / n;
  state.counters["sort_cpu_ms"] = 1000 * sorted_cpu / n;
  state.counters["ratio"] = built_cpu / sorted_cpu;
  state.counters["wall_ratio"] = built / sorted;
  state.SetItemsProcessed(state.iterations() * 3 * records);
}
BENCHMARK(BM_WorkloadBuildThreeTags)
    ->Arg(100000)
    ->Arg(1000000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// 10,000 seeks of random keys the tag holds. Argument 0: the tag; argument
// 1: the nodes each tag may cache (0 reads every node from the file).
void BM_Seek(benchmark::State& state) {
  const Table& table = Table::Get();
  const std::size_t t = static_cast<std::size_t>(state.range(0));
  std::unique_ptr<Bag> bag = openBuilt(table, static_cast<std::size_t>(state.range(1)), false);
  Tag& tag = bag->tag(t);
  std::mt19937 random(99);
  std::vector<std::string> keys;
  for (int i = 0; i < kSeeks; ++i) {
    keys.push_back(
        table.entries[t][std::uniform_int_distribution<std::uint32_t>(0, kRecords - 1)(random)]
            .key);
  }
  std::unique_ptr<Cursor> cursor = tag.NewCursor();
  std::uint64_t pages = 0;
  std::uint64_t seeks = 0;
  for (auto _ : state) {
    std::uint64_t before = bag->stats().pages_read;
    for (const std::string& key : keys) {
      xbase::cdx::Result<bool> found = cursor->Seek(key);
      if (!found || !*found) state.SkipWithError("key not found");
    }
    pages += bag->stats().pages_read - before;
    seeks += keys.size();
  }
  state.SetLabel(tag.name());
  state.counters["height"] = *tag.Height();
  state.counters["pages_per_seek"] = static_cast<double>(pages) / static_cast<double>(seeks);
  state.SetItemsProcessed(state.iterations() * kSeeks);
}
BENCHMARK(BM_Seek)
    ->ArgsProduct({{0, 1, 2}, {0, 4096}})
    ->ArgNames({"tag", "cache"})
    ->Unit(benchmark::kMillisecond);

void BM_BaselineBinarySearch(benchmark::State& state) {
  const Table& table = Table::Get();
  std::vector<std::string> sorted;
  for (const Entry& entry : table.entries[1]) sorted.push_back(entry.key);
  std::sort(sorted.begin(), sorted.end());
  std::mt19937 random(99);
  std::vector<std::string> keys;
  for (int i = 0; i < kSeeks; ++i) {
    keys.push_back(sorted[std::uniform_int_distribution<std::uint32_t>(0, kRecords - 1)(random)]);
  }
  for (auto _ : state) {
    for (const std::string& key : keys) {
      benchmark::DoNotOptimize(std::lower_bound(sorted.begin(), sorted.end(), key));
    }
  }
  state.SetItemsProcessed(state.iterations() * kSeeks);
}
BENCHMARK(BM_BaselineBinarySearch)->Unit(benchmark::kMillisecond);

// Every entry of the tag in order, from a cold cache.
void BM_FullScan(benchmark::State& state) {
  const Table& table = Table::Get();
  const std::size_t t = static_cast<std::size_t>(state.range(0));
  std::uint64_t pages = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<Bag> bag = openBuilt(table, 4096, false);
    std::unique_ptr<Cursor> cursor = bag->tag(t).NewCursor();
    std::uint64_t before = bag->stats().pages_read;
    state.ResumeTiming();
    std::uint64_t count = 0;
    if (!cursor->Top()) state.SkipWithError("top failed");
    while (cursor->Valid()) {
      ++count;
      if (!cursor->Next()) state.SkipWithError("next failed");
    }
    if (count != kRecords) state.SkipWithError("scan missed keys");
    pages = bag->stats().pages_read - before;
  }
  state.SetLabel(legacyTags()[t].name);
  state.counters["pages"] = static_cast<double>(pages);
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_FullScan)->DenseRange(0, 2)->ArgName("tag")->Unit(benchmark::kMillisecond);

// 10,000 appended records, each record's keys inserted into all three tags
// under one lock, as the table layer maintains a bag.
void BM_AppendsWithMaintenance(benchmark::State& state) {
  const Table& table = Table::Get();
  std::uint64_t written = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<Bag> bag = openBuilt(table, 4096, true);
    std::uint64_t before = bag->stats().pages_written;
    state.ResumeTiming();
    for (std::uint32_t recno = kRecords + 1; recno <= kRecords + kAppends; ++recno) {
      std::vector<std::string> keys = keysOf(table.records[recno - 1]);
      if (!bag->Lock()) state.SkipWithError("lock failed");
      for (std::size_t t = 0; t < 3; ++t) {
        if (!bag->tag(t).Insert(keys[t], recno)) state.SkipWithError("insert failed");
      }
      if (!bag->Unlock()) state.SkipWithError("unlock failed");
    }
    written = bag->stats().pages_written - before;
  }
  state.counters["pages_written_per_append"] =
      static_cast<double>(written) / static_cast<double>(kAppends);
  state.SetItemsProcessed(state.iterations() * kAppends);
}
BENCHMARK(BM_AppendsWithMaintenance)->Unit(benchmark::kMillisecond);

// The table layer.

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The keys of a scope of the date-ordered tag of a shared bag on disk,
// as a report counts its span before reading it: counted in one hold of
// the file, against a walk that takes the file's lock and reads its header
// for every step (the baseline, timed in the same iterations), and the
// same walk under one hold of the file, as a batch of records is read in
// the order. Scopes of 1,000 keys and of every key.
void BM_CountScope(benchmark::State& state) {
  const Table& table = Table::Get();
  tessaly::TempDir dir("cdx-bench");
  const std::string path = dir.File("COUNT.CDX");
  writeFile(path, table.built);
  BagOptions options;
  options.shared = true;
  options.key_type = [](const TagSpec& spec) -> xbase::cdx::Result<KeyType> {
    return spec.name == "JB_BAL" ? KeyType::kNumeric : KeyType::kCharacter;
  };
  std::unique_ptr<Bag> bag =
      must(Bag::Open(must(xbase::Env::Default().OpenFile(path, {})), options));
  Tag& tag = bag->tag(1);
  std::vector<Entry> sorted = table.entries[1];
  std::ranges::sort(sorted, [](const Entry& a, const Entry& b) {
    return a.key != b.key ? a.key < b.key : a.recno < b.recno;
  });
  const auto wanted = static_cast<std::size_t>(state.range(0));
  std::string low, high;
  if (wanted < sorted.size()) {
    low = sorted[sorted.size() / 2].key;
    high = sorted[sorted.size() / 2 + wanted - 1].key;
  }
  std::unique_ptr<Cursor> walker = tag.NewCursor();
  std::unique_ptr<Cursor> counter = tag.NewCursor();
  walker->SetScope(low, high);
  counter->SetScope(low, high);
  const auto walk = [&] {
    std::uint64_t keys = 0;
    if (!walker->Top()) state.SkipWithError("top failed");
    for (; walker->Valid(); ++keys) {
      if (!walker->Next()) state.SkipWithError("next failed");
    }
    return keys;
  };
  double walked_s = 0, counted_s = 0, held_s = 0;
  std::uint64_t walked = 0, counted = 0, held = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    walked = walk();
    const auto between = std::chrono::steady_clock::now();
    counted = must(counter->Count());
    const auto end = std::chrono::steady_clock::now();
    {
      const xbase::cdx::LockGuard hold = must(tag.Hold());
      held = walk();
    }
    const auto after = std::chrono::steady_clock::now();
    walked_s += std::chrono::duration<double>(between - start).count();
    counted_s += std::chrono::duration<double>(end - between).count();
    held_s += std::chrono::duration<double>(after - end).count();
    state.SetIterationTime(std::chrono::duration<double>(end - between).count());
  }
  if (walked != counted || held != counted) state.SkipWithError("the count and the walks differ");
  const double n = static_cast<double>(state.iterations());
  state.counters["keys"] = static_cast<double>(counted);
  state.counters["walk_ms"] = 1000 * walked_s / n;
  state.counters["held_walk_ms"] = 1000 * held_s / n;
  state.counters["ratio"] = counted_s / walked_s;
  state.counters["held_ratio"] = held_s / walked_s;
}
BENCHMARK(BM_CountScope)
    ->Arg(1000)
    ->Arg(kRecords)
    ->ArgName("keys")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A directory of its own, removed with everything in it.

constexpr int kLastName = 1;
constexpr int kFirstName = 2;
constexpr int kWorkDate = 3;
constexpr int kBalance = 4;

xbase::Status putRecord(xbase::WorkArea& area, const Record& record) {
  using xbase::Value;
  int year = std::stoi(record.work_date.substr(0, 4));
  int month = std::stoi(record.work_date.substr(4, 2));
  int day = std::stoi(record.work_date.substr(6, 2));
  TY_TRY(area.FieldPut(kLastName, Value::Character(record.last_name)));
  TY_TRY(area.FieldPut(kFirstName, Value::Character(record.first_name)));
  TY_TRY(area.FieldPut(kWorkDate, Value::OfDate(xbase::DateFromCivil(year, month, day))));
  return area.FieldPut(kBalance, Value::Numeric(record.balance));
}

// The bytes of the 100,000 records as a DBF file and of its CDX file with
// the three tags, written once.
struct TableFiles {
  std::string dbf;
  std::string cdx;

  static const TableFiles& Get() {
    static const TableFiles* files = [] {
      const Table& table = Table::Get();
      tessaly::TempDir dir("cdx-bench");
      xbase::Session session;
      std::string dbf = dir.File("JOBS.DBF");
      const std::vector<xbase::Field> fields = {{"L_NAME", 'C', 15, 0, 0},
                                                {"F_NAME", 'C', 15, 0, 0},
                                                {"WORK_DATE", 'D', 8, 0, 0},
                                                {"BALANCE", 'N', 9, 2, 0}};
      (void)session.Create(dbf, fields);
      (void)session.UseArea(dbf, "JOBS", {.shared = false, .read_only = false});
      xbase::WorkArea& area = *session.Current();
      for (std::uint32_t recno = 1; recno <= kRecords; ++recno) {
        (void)area.Append();
        (void)putRecord(area, table.records[recno - 1]);
      }
      for (const TagSpec& spec : legacyTags()) {
        xbase::Status created = area.OrdCreate(xbase::OrderSpec{
            .bag = dir.File("JOBS.CDX"), .tag = spec.name, .key = spec.key_expression});
        if (!created) std::abort();
      }
      (void)session.CloseAll();
      return new TableFiles{readFile(dir.File("JOBS.DBF")), readFile(dir.File("JOBS.CDX"))};
    }();
    return *files;
  }
};

// A work area over fresh copies of the files, with the bag attached.
struct OpenTable {
  OpenTable() {
    const TableFiles& files = TableFiles::Get();
    writeFile(dir.File("JOBS.DBF"), files.dbf);
    writeFile(dir.File("JOBS.CDX"), files.cdx);
    if (!session.UseArea(dir.File("JOBS.DBF"), "JOBS", {.shared = false, .read_only = false}) ||
        !session.Current()->OrdListAdd(dir.File("JOBS.CDX"))) {
      std::abort();
    }
  }

  tessaly::TempDir dir{"cdx-bench"};
  xbase::Session session;
};

void BM_TableReindexThreeTags(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto table = std::make_unique<OpenTable>();
    state.ResumeTiming();
    if (!table->session.Current()->Reindex()) state.SkipWithError("reindex failed");
    state.PauseTiming();
    table.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * 3 * kRecords);
}
BENCHMARK(BM_TableReindexThreeTags)->Unit(benchmark::kMillisecond);

void BM_TableAppendsWithMaintenance(benchmark::State& state) {
  const Table& table = Table::Get();
  for (auto _ : state) {
    state.PauseTiming();
    auto open = std::make_unique<OpenTable>();
    xbase::WorkArea& area = *open->session.Current();
    state.ResumeTiming();
    for (std::uint32_t recno = kRecords + 1; recno <= kRecords + kAppends; ++recno) {
      if (!area.Append() || !putRecord(area, table.records[recno - 1])) {
        state.SkipWithError("append failed");
      }
    }
    if (!area.GoTo(1)) state.SkipWithError("write failed");  // writes the last record
    state.PauseTiming();
    open.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kAppends);
}
BENCHMARK(BM_TableAppendsWithMaintenance)->Unit(benchmark::kMillisecond);

}  // namespace
