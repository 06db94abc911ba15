// Reading the legacy ORDERS table in batches of 64 rows through the request
// protocol (a JSON request to the worker, the request module's read, the
// JSON reply decoded), against a direct scan of the same rows through the
// xBase table layer in the same run: the counter direct_ratio is the
// protocol's rows per second divided by the direct scan's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_util.h"
#include "tessaly/base/json.h"
#include "tessaly/store/zarerid/bridge.h"
#include "tessaly/store/zarerid/module.h"
#include "tessaly/store/zarerid/protocol.h"
#include "xbase/session.h"

namespace tessaly::store::zarerid {
namespace {

constexpr int kBatch = 64;
const std::string kOrders = std::string(TY_WORKSPACE) + "/ORDERS.DBF";

using bench::must;

// The "open" request of ORDERS with every field as a column.
std::string openRequest() {
  xbase::Session session;
  if (!session.UseArea(kOrders, "O", {.read_only = true})) std::abort();
  json::Writer out;
  out.BeginObject().Key("op").String("open").Key("alias").String("TY1");
  out.Key("variables").BeginObject().EndObject();
  out.Key("dbf").String(kOrders).Key("cdx").String("").Key("temporary").Bool(false);
  out.Key("tags").BeginObject().EndObject().Key("columns").BeginArray();
  for (const xbase::Field& field : session.Current()->fields()) {
    writeColumn(out, column{.Name = field.name,
                            .Type = std::string(1, field.type),
                            .Width = field.length,
                            .Scale = field.decimals});
  }
  out.EndArray().Key("writable").Bool(false).Key("shared").Bool(true).EndObject();
  return std::move(out).Take();
}

std::string readRequest(std::int64_t at) {
  return R"j({"op":"read","alias":"TY1","variables":{},"tag":"","at":)j" + std::to_string(at) +
         R"j(,"step":1,"limit":)j" + std::to_string(kBatch) + "}";
}

// Every row of the table through the protocol; gives the rows read.
std::int64_t readAll(Bridge& bridge) {
  std::int64_t rows = 0;
  for (std::int64_t at = 0;;) {
    reply r = must(decodeReply(must(bridge.call(Context::Background(), readRequest(at)))));
    rows += static_cast<std::int64_t>(r.Rows.size());
    if (r.Rows.size() < kBatch) return rows;
    at = r.Rows.back().ID;
  }
}

// Every row of the table straight from the work area, each field's value
// taken as the module takes it.
std::int64_t scanAll(xbase::WorkArea& area) {
  std::int64_t rows = 0;
  if (!area.GoTop()) std::abort();
  while (!area.Eof()) {
    for (int i = 1; i <= static_cast<int>(area.fields().size()); ++i) {
      auto value = area.FieldGet(i);
      benchmark::DoNotOptimize(value);
    }
    ++rows;
    if (!area.Skip(1)) std::abort();
  }
  return rows;
}

double seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

void BM_ReadOrdersThroughProtocol(benchmark::State& state) {
  Bridge bridge([] { return std::make_unique<Module>(); });
  must(bridge.call(Context::Background(), openRequest()));
  xbase::Session session;
  if (!session.UseArea(kOrders, "DIRECT", {.read_only = true})) std::abort();

  std::int64_t rows = 0;
  std::int64_t direct_rows = 0;
  std::chrono::steady_clock::duration protocol_time{};
  std::chrono::steady_clock::duration direct_time{};
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    rows += readAll(bridge);
    auto middle = std::chrono::steady_clock::now();
    state.PauseTiming();
    direct_rows += scanAll(*session.Current());
    direct_time += std::chrono::steady_clock::now() - middle;
    state.ResumeTiming();
    protocol_time += middle - start;
  }
  state.SetItemsProcessed(rows);
  double protocol_rate = static_cast<double>(rows) / seconds(protocol_time);
  double direct_rate = static_cast<double>(direct_rows) / seconds(direct_time);
  state.counters["direct_ratio"] = protocol_rate / direct_rate;
  bridge.Shutdown();
}
// Real time: the work is shared with the worker thread.
BENCHMARK(BM_ReadOrdersThroughProtocol)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tessaly::store::zarerid
