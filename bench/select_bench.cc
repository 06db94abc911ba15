// Selects of the legacy workspace through the DBF driver, each timed in the
// same run against a direct read of the same rows through the xBase table
// layer: a page of 25 ORDERS by the CDX tag OR_01_06 (SOURCE +
// dtos(WORK_DATE)) under the key scope of one SOURCE, and the eight service
// lines of one order through its chain. The counter xbase_ratio is the
// select's time divided by the direct read's. Both selects run in one read
// snapshot, opened before the timing, so its chain index is built once.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "tessaly/base/temp_dir.h"
#include "tessaly/dict/dict.h"
#include "tessaly/store/zarerid/binding.h"
#include "tessaly/store/zarerid/legacy_test_util.h"
#include "xbase/session.h"

namespace tessaly::store::zarerid {
namespace {

using bench::must;

constexpr std::int64_t kPage = 25;
constexpr std::string_view kSource = "REFERRAL";
// The order of the most lines: eight, in one chain.
constexpr std::int64_t kOrder = 972;
constexpr std::int64_t kOrderLines = 8;

// The legacy dictionary, with OR_01_06 keyed by its own columns and the
// service lines chained to their orders, and the driver that declares the
// tags and the chain.
std::pair<dict::Dictionary, Driver> legacyWorkspace() {
  dict::Dictionary d = testing::legacyDictionary();
  Driver driver = testing::legacyDriver();
  for (dict::Entity& e : d.entities) {
    if (e.name != "orders") continue;
    for (dict::SearchKey& k : e.search_keys) {
      if (k.name == "or_01_06") k.parts = {{.field = "source"}, {.field = "work_date"}};
    }
  }
  testing::addLegacyChain(d, driver, testing::kLegacyChains[0]);  // order_services
  return {std::move(d), std::move(driver)};
}

// Every field of the current record, taken as a read takes it.
void readFields(xbase::WorkArea& area) {
  for (int i = 1; i <= static_cast<int>(area.fields().size()); ++i) {
    auto value = area.FieldGet(i);
    benchmark::DoNotOptimize(value);
  }
}

// The record numbers of the first kPage orders of kSource in tag order.
std::vector<std::int64_t> scanPage(xbase::WorkArea& orders) {
  std::vector<std::int64_t> rows;
  must(orders.GoTop());
  for (; std::ssize(rows) < kPage && !orders.Eof(); must(orders.Skip(1))) {
    readFields(orders);
    rows.push_back(orders.RecNo());
  }
  return rows;
}

// The lines of kOrder, from its head along each line's next pointer to the
// line that points at itself.
std::vector<std::int64_t> scanChain(xbase::WorkArea& orders, xbase::WorkArea& lines) {
  must(orders.GoTo(kOrder));
  xbase::Value head = must(orders.FieldGet(orders.FieldPos("ORDER_LINK")));
  std::vector<std::int64_t> rows;
  for (auto n = static_cast<std::int64_t>(head.numeric()); n > 0;) {
    must(lines.GoTo(static_cast<std::uint32_t>(n)));
    readFields(lines);
    rows.push_back(n);
    auto next =
        static_cast<std::int64_t>(must(lines.FieldGet(lines.FieldPos("CHAIN_LINK"))).numeric());
    n = next == n ? 0 : next;
  }
  return rows;
}

// A read snapshot of a copy of the legacy workspace, opened through the
// driver, with xBase work areas of its ORDERS (in OR_01_06 order under the
// scope of kSource) and OR_LINES beside it.
class Fixture {
 public:
  Fixture() : folder_("select-bench") {
    const std::string dir = folder_.File("workspace");
    std::filesystem::copy(testing::TestData("workspace"), dir,
                          std::filesystem::copy_options::recursive);
    auto [dictionary, driver] = legacyWorkspace();
    db_ = must(driver.Open(Context::Background(), {{"access", "exclusive-readonly"}, {"dir", dir}},
                           dictionary, {}));
    must(db_->Migrator().Apply(Context::Background(), {}));
    tx_ = must(db_->Begin(Context::Background(), store::TxMode::ReadSnapshot, {}));
    must(session_.UseArea(dir + "/ORDERS.DBF", "ORDERS", {.read_only = true}));
    must(session_.Current()->OrdListAdd(dir + "/ORDERS.CDX"));
    if (!session_.Current()->OrdSetFocus("OR_01_06")) {
      std::fprintf(stderr, "ORDERS has no tag OR_01_06\n");
      std::abort();
    }
    std::string key(kSource);
    key.resize(25, ' ');
    session_.Current()->OrdScope(key, key);
    must(session_.UseArea(dir + "/OR_LINES.DBF", "OR_LINES", {.read_only = true}));
  }
  ~Fixture() {
    must(tx_->Rollback());
    must(db_->Close());
  }

  store::Tx& tx() { return *tx_; }
  xbase::WorkArea& orders() { return *session_.Area("ORDERS"); }
  xbase::WorkArea& lines() { return *session_.Area("OR_LINES"); }

 private:
  TempDir folder_;
  std::unique_ptr<store::DB> db_;
  std::unique_ptr<store::Tx> tx_;
  xbase::Session session_;
};

double seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Times `selected` against `direct`: both give the record numbers they
// read, which must be the same `want` many rows in the same order.
template <class Select, class Direct>
void run(benchmark::State& state, std::int64_t want, Select selected, Direct direct) {
  std::chrono::steady_clock::duration select_time{};
  std::chrono::steady_clock::duration direct_time{};
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    std::vector<std::int64_t> rows = selected();
    auto middle = std::chrono::steady_clock::now();
    state.PauseTiming();
    std::vector<std::int64_t> direct_rows = direct();
    direct_time += std::chrono::steady_clock::now() - middle;
    state.ResumeTiming();
    select_time += middle - start;
    if (std::ssize(rows) != want || rows != direct_rows) {
      state.SkipWithError("the select and the direct read disagree on the rows");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * want);
  state.counters["xbase_ratio"] = seconds(select_time) / seconds(direct_time);
}

// The record numbers of the page's rows.
std::vector<std::int64_t> pageRows(store::Tx& tx, const store::Select& s) {
  store::Page page = must(tx.Select(Context::Background(), s));
  std::vector<std::int64_t> ids;
  for (const record::Record& r : page.Rows) ids.push_back(*r.ID->front().Integer());
  return ids;
}

void BM_SelectOrdersPageInKeyScope(benchmark::State& state) {
  Fixture f;
  const store::Select s{
      .Entity = "orders",
      .Where = store::Filter{.All = true,
                             .Conditions = {{.Field = "source",
                                             .Op = "=",
                                             .Value = must(value::NewText(kSource))}}},
      .Key = "or_01_06",
      .From = store::Position::First,
      .Limit = kPage};
  run(
      state, kPage, [&] { return pageRows(f.tx(), s); }, [&] { return scanPage(f.orders()); });
}
// Real time: the driver's reads run on its worker thread.
BENCHMARK(BM_SelectOrdersPageInKeyScope)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_SelectOrderLinesThroughChain(benchmark::State& state) {
  Fixture f;
  const store::Select s{
      .Entity = "or_lines",
      .Where = store::Filter{.All = true,
                             .Conditions = {{.Field = "qs_order_id",
                                             .Op = "=",
                                             .Value = value::NewInteger(kOrder)}}},
      .Key = "by_order",
      .From = store::Position::First,
      .Limit = kPage};
  // Builds the chain index outside the timing.
  pageRows(f.tx(), s);
  run(
      state, kOrderLines, [&] { return pageRows(f.tx(), s); },
      [&] { return scanChain(f.orders(), f.lines()); });
}
BENCHMARK(BM_SelectOrderLinesThroughChain)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace tessaly::store::zarerid
