// Reading ORDERS.DBF of the legacy workspace from its first record to its
// last, every field as text, through the standalone DBF reader, beside the
// same scan through an xbase work area (GoTop, then Skip to the end of
// file, each field fetched and character fields decoded from Windows-1252)
// in the same run. Both open the file afresh for each pass and read it one
// record at a time. The counters give each side's rows per second and the
// reader's rate as a ratio to the work area's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "bench/bench_util.h"
#include "quillstone/dbf/reader.h"
#include "xbase/codepage.h"
#include "xbase/session.h"

namespace {

using tessaly::bench::must;

constexpr int kPasses = 50;

const std::string kOrders = std::string(TY_WORKSPACE) + "/ORDERS.DBF";

double secondsOf(auto&& work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The rows read in one pass through the reader.
std::int64_t readerPass() {
  quillstone::dbf::Reader reader = must(quillstone::dbf::Reader::Open(kOrders, "cp1252"));
  std::int64_t rows = 0;
  for (;;) {
    tessaly::Result<quillstone::dbf::Row> row = reader.Next();
    if (!row && row.error().Is(quillstone::dbf::ErrEnd)) break;
    benchmark::DoNotOptimize(must(std::move(row)).Values);
    ++rows;
  }
  must(reader.Close());
  return rows;
}

// The rows read in one pass through a work area.
std::int64_t workAreaPass() {
  xbase::Session session;
  must(session.UseArea(kOrders, "ORDERS", {.shared = true, .read_only = true}));
  xbase::WorkArea& area = *session.Current();
  const int fields = static_cast<int>(area.fields().size());
  std::int64_t rows = 0;
  for (must(area.GoTop()); !area.Eof(); must(area.Skip())) {
    for (int pos = 1; pos <= fields; ++pos) {
      xbase::Value value = must(area.FieldGet(pos));
      if (value.IsCharacter()) {
        std::string text = xbase::DecodeCp1252(value.bytes());
        benchmark::DoNotOptimize(text);
      }
      benchmark::DoNotOptimize(value);
    }
    ++rows;
  }
  must(session.CloseAll());
  return rows;
}

void BM_DbfReader(benchmark::State& state) {
  double reader_seconds = 0, area_seconds = 0;
  std::int64_t reader_rows = 0, area_rows = 0;
  for (auto _ : state) {
    reader_seconds += secondsOf([&] {
      for (int pass = 0; pass < kPasses; ++pass) reader_rows += readerPass();
    });
    area_seconds += secondsOf([&] {
      for (int pass = 0; pass < kPasses; ++pass) area_rows += workAreaPass();
    });
  }
  if (reader_rows != area_rows) state.SkipWithError("the two scans read different rows");
  const double reader_rate = static_cast<double>(reader_rows) / reader_seconds;
  const double area_rate = static_cast<double>(area_rows) / area_seconds;
  state.counters["rows_per_s"] = reader_rate;
  state.counters["xbase_rows_per_s"] = area_rate;
  state.counters["ratio"] = reader_rate / area_rate;
}
BENCHMARK(BM_DbfReader)
    ->Iterations(1)
    ->Repetitions(3)
    ->DisplayAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

}  // namespace
