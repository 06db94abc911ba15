// A work area's everyday load, through xbase::Session and WorkArea on an
// exclusive open, on tables of 100,000 and 1,000,000 records of NAME C 20,
// L_NAME C 15, F_NAME C 15, D D 8 and AMT N 11.2:
//
//   load    append every record with no index, then commit;
//   build   create the tags NAME, L_NAME + F_NAME + DTOS(D) and AMT;
//   seek    10,000 seeks of names the table holds, in the order NAME;
//   scan    GoTop and Skip to the end in the order L_NAME + F_NAME + DTOS(D);
//   append  10,000 appends with the three tags maintained, then commit.
//
// Each step is timed with its baseline in the same run: writing the same
// bytes straight to a file (load and append), sorting the three tags' keys
// in memory (build), seeking the same keys and walking the same tag
// straight through the index layer (seek and scan). The counters give each
// step in milliseconds and its ratio to its baseline; the build and its
// sort also in the process's CPU time (build_cpu_ratio), like with like
// should the build spread over threads.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "tessaly/base/temp_dir.h"
#include "xbase/cdx/bag.h"
#include "xbase/order.h"
#include "xbase/session.h"

namespace {

using tessaly::bench::must;
using xbase::Value;
using xbase::cdx::Entry;
using xbase::cdx::KeyType;

constexpr int kSeeks = 10000;
constexpr std::uint32_t kAppends = 10000;
constexpr std::size_t kWriteChunk = 64 * 1024;

// The records come from a linear congruential generator, so that every
// run and every implementation sees the same table.
class Generator {
 public:
  // 1 to `max`.
  std::uint32_t Next(std::uint32_t max) {
    state_ = state_ * 69069u + 1u;
    return state_ / 256 % max + 1;
  }

 private:
  std::uint32_t state_ = 7;
};

struct Record {
  std::string name;
  std::string last_name;
  std::string first_name;
  xbase::Date date;
  double amount = 0;
};

Record makeRecord(Generator& random) {
  static const std::int32_t kFirstDay = xbase::DateFromCivil(2000, 1, 1).day;
  Record record;
  record.name = fmt::format("N{:09}", random.Next(999999999));
  record.last_name = fmt::format("L{:04}", random.Next(9999));
  record.first_name = fmt::format("F{:02}", random.Next(99));
  record.date = xbase::DateFromDay(kFirstDay + random.Next(9000));
  record.amount = random.Next(10000000) / 100.0;
  return record;
}

const std::vector<xbase::Field> kFields = {{"NAME", 'C', 20, 0, 0},
                                           {"L_NAME", 'C', 15, 0, 0},
                                           {"F_NAME", 'C', 15, 0, 0},
                                           {"D", 'D', 8, 0, 0},
                                           {"AMT", 'N', 11, 2, 0}};

const std::vector<xbase::OrderSpec> kTags = {
    {.tag = "NAME", .key = "NAME"},
    {.tag = "FULL", .key = "L_NAME + F_NAME + DTOS(D)"},
    {.tag = "AMT", .key = "AMT"},
};
constexpr std::size_t kNameTag = 0;
constexpr std::size_t kFullTag = 1;

// The record's key in each of the tags.
std::vector<std::string> keysOf(const Record& record) {
  auto padded = [](std::string text, std::size_t width) {
    text.resize(width, ' ');
    return text;
  };
  return {padded(record.name, 20),
          padded(record.last_name, 15) + padded(record.first_name, 15) +
              xbase::DateToText(record.date),
          xbase::cdx::EncodeNumberKey(record.amount)};
}

xbase::Status appendRecord(xbase::WorkArea& area, const Record& record) {
  TY_TRY(area.Append());
  TY_TRY(area.FieldPut(1, Value::Character(record.name)));
  TY_TRY(area.FieldPut(2, Value::Character(record.last_name)));
  TY_TRY(area.FieldPut(3, Value::Character(record.first_name)));
  TY_TRY(area.FieldPut(4, Value::OfDate(record.date)));
  return area.FieldPut(5, Value::Numeric(record.amount));
}

double millisecondsOf(auto&& work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

std::string readAll(const std::string& path, std::uint64_t from = 0) {
  std::unique_ptr<xbase::File> file = must(xbase::Env::Default().OpenFile(path, {}));
  std::uint64_t size = must(file->Size());
  std::string bytes(size - from, '\0');
  must(file->ReadAt(from, bytes.data(), bytes.size()));
  return bytes;
}

// Writes `bytes` to a new file in chunks, as a plain buffered writer
// would, and waits until they are on disk.
double rawWrite(const std::string& path, const std::string& bytes) {
  xbase::Env& env = xbase::Env::Default();
  double ms = millisecondsOf([&] {
    std::unique_ptr<xbase::File> file = must(env.CreateFile(path));
    for (std::size_t at = 0; at < bytes.size(); at += kWriteChunk) {
      must(file->WriteAt(at, std::string_view(bytes).substr(at, kWriteChunk)));
    }
    must(file->Sync());
    must(file->Close());
  });
  must(env.RemoveFile(path));
  return ms;
}

// The index file opened straight through the index layer, with nothing
// cached yet.
std::unique_ptr<xbase::cdx::Bag> openBag(const std::string& path) {
  xbase::cdx::BagOptions options;
  options.key_type = [](const xbase::cdx::TagSpec& spec) -> xbase::cdx::Result<KeyType> {
    return spec.name == "AMT" ? KeyType::kNumeric : KeyType::kCharacter;
  };
  return must(
      xbase::cdx::Bag::Open(must(xbase::Env::Default().OpenFile(path, {})), std::move(options)));
}

void BM_WorkArea(benchmark::State& state) {
  const auto count = static_cast<std::uint32_t>(state.range(0));
  Generator random;
  std::vector<Record> records;
  std::vector<std::string> kept;  // every tenth name, for the seeks
  for (std::uint32_t i = 1; i <= count; ++i) {
    records.push_back(makeRecord(random));
    if (i % 10 == 0) kept.push_back(records.back().name);
  }
  std::vector<std::string> sought;
  for (int i = 0; i < kSeeks; ++i) {
    sought.push_back(kept[random.Next(static_cast<std::uint32_t>(kept.size())) - 1]);
  }
  std::vector<Record> appended;
  for (std::uint32_t i = 0; i < kAppends; ++i) appended.push_back(makeRecord(random));
  std::vector<std::vector<Entry>> entries(kTags.size());
  for (std::uint32_t recno = 1; recno <= count; ++recno) {
    std::vector<std::string> keys = keysOf(records[recno - 1]);
    for (std::size_t t = 0; t < kTags.size(); ++t) entries[t].push_back({keys[t], recno});
  }

  double load = 0, build = 0, seek = 0, scan = 0, append = 0;
  double raw_load = 0, sort = 0, raw_seek = 0, raw_scan = 0, raw_append = 0;
  double build_cpu = 0, sort_cpu = 0;
  for (auto _ : state) {
    tessaly::TempDir dir("workarea-bench");
    const std::string dbf = dir.File("PEOPLE.DBF");
    const std::string cdx = dir.File("PEOPLE.CDX");
    xbase::Session session;
    must(session.Create(dbf, kFields));
    must(session.UseArea(dbf, "PEOPLE", {.shared = false, .read_only = false}));
    xbase::WorkArea& area = *session.Current();

    load += millisecondsOf([&] {
      for (const Record& record : records) must(appendRecord(area, record));
      must(area.Flush());
    });
    raw_load += rawWrite(dir.File("RAW"), readAll(dbf));

    const double before_build = tessaly::bench::cpuSeconds();
    build += millisecondsOf([&] {
      for (xbase::OrderSpec spec : kTags) {
        spec.bag = cdx;
        must(area.OrdCreate(spec));
      }
    });
    const double before_sort = tessaly::bench::cpuSeconds();
    build_cpu += before_sort - before_build;
    sort += millisecondsOf([&] {
      for (const std::vector<Entry>& tag : entries) {
        std::vector<Entry> sorted = tag;
        std::sort(sorted.begin(), sorted.end(), [](const Entry& a, const Entry& b) {
          return a.key != b.key ? a.key < b.key : a.recno < b.recno;
        });
        benchmark::DoNotOptimize(sorted.data());
      }
    });
    sort_cpu += tessaly::bench::cpuSeconds() - before_sort;
    must(area.Flush());  // so that the index layer's own bag reads what the area wrote

    if (!area.OrdSetFocus(kTags[kNameTag].tag)) state.SkipWithError("no order NAME");
    seek += millisecondsOf([&] {
      for (const std::string& name : sought) {
        if (!must(area.Seek(Value::Character(name)))) state.SkipWithError("name not found");
      }
    });
    raw_seek += millisecondsOf([&] {
      std::unique_ptr<xbase::cdx::Bag> bag = openBag(cdx);
      std::unique_ptr<xbase::cdx::Cursor> cursor = bag->tag(kNameTag).NewCursor();
      for (const std::string& name : sought) {
        if (!must(cursor->Seek(name))) state.SkipWithError("key not found");
      }
    });

    if (!area.OrdSetFocus(kTags[kFullTag].tag)) state.SkipWithError("no order FULL");
    std::uint32_t walked = 0;
    scan += millisecondsOf([&] {
      must(area.GoTop());
      for (; !area.Eof(); must(area.Skip())) ++walked;
    });
    if (walked != count) state.SkipWithError("the scan missed records");
    walked = 0;
    raw_scan += millisecondsOf([&] {
      std::unique_ptr<xbase::cdx::Bag> bag = openBag(cdx);
      std::unique_ptr<xbase::cdx::Cursor> cursor = bag->tag(kFullTag).NewCursor();
      for (must(cursor->Top()); cursor->Valid(); must(cursor->Next())) ++walked;
    });
    if (walked != count) state.SkipWithError("the raw scan missed keys");

    append += millisecondsOf([&] {
      for (const Record& record : appended) must(appendRecord(area, record));
      must(area.Flush());
    });
    const std::uint64_t tail = static_cast<std::uint64_t>(area.table().header().header_length) +
                               static_cast<std::uint64_t>(count) * area.table().record_length();
    raw_append += rawWrite(dir.File("RAW"), readAll(dbf, tail));
    must(session.CloseAll());
  }

  const double n = static_cast<double>(state.iterations());
  auto report = [&](const char* name, double step, double baseline) {
    state.counters[fmt::format("{}_ms", name)] = step / n;
    state.counters[fmt::format("{}_base_ms", name)] = baseline / n;
    state.counters[fmt::format("{}_ratio", name)] = step / baseline;
  };
  report("load", load, raw_load);
  report("build", build, sort);
  state.counters["build_cpu_ratio"] = build_cpu / sort_cpu;
  report("seek", seek, raw_seek);
  report("scan", scan, raw_scan);
  report("append", append, raw_append);
}
BENCHMARK(BM_WorkArea)
    ->Arg(100000)
    ->Arg(1000000)
    ->ArgName("records")
    ->Iterations(1)
    ->Repetitions(3)
    ->DisplayAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

}  // namespace
