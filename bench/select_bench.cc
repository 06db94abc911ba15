// What a request pays for its reads through the DBF driver, on the shop's
// tables at 1,000, 10,000 and 100,000 orders: each timed read opens a read
// snapshot of its own and ends it, as the server does for every request,
// on a shared workspace, as the server opens it. The workspaces are copies
// of those the workspace generator made, found in the folder named by
// SELECT_BENCH_WORKSPACES as orders-1000, orders-10000 and orders-100000; a
// size without one is skipped with an error.
//
// - OrderLines: the service lines of one order through its chain.
// - OrdersPage/N/0 and /N/1: a page of 25 orders by customer name, the
//   first one and the last one (after the cursor of the row 25 before the
//   end): counter offset_ratio, on the last, is its time over the first's.
// - SaveOrderLine: a write unit that changes one line of the order and
//   commits (no xBase read beside it).
// - ScanOrders: every order by order number, in pages of 500 in one read
//   snapshot.
// Each also reads the same rows directly through the xBase table layer in
// the same run; the counter xbase_ratio is the driver's time over that
// read's. The counter size_ratio is the time over the same benchmark's at
// 1,000 orders when that ran first. Each times the requests after a first
// one, untimed, that finds nothing built yet.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "bench/bench_util.h"
#include "tessaly/base/temp_dir.h"
#include "tessaly/dict/dict.h"
#include "tessaly/store/capabilities.h"
#include "tessaly/store/zarerid/binding.h"
#include "tessaly/store/zarerid/legacy_test_util.h"
#include "xbase/session.h"

namespace tessaly::store::zarerid {
namespace {

using bench::must;

constexpr std::int64_t kPage = 25;
constexpr std::int64_t kScanPage = 500;

// Every field of the current record, taken as a read takes it.
void readFields(xbase::WorkArea& area) {
  for (int i = 1; i <= static_cast<int>(area.fields().size()); ++i) {
    auto value = area.FieldGet(i);
    benchmark::DoNotOptimize(value);
  }
}

std::int64_t numericField(xbase::WorkArea& area, const char* name) {
  return static_cast<std::int64_t>(must(area.FieldGet(area.FieldPos(name))).numeric());
}

// The lines of the current order, from its head along each line's next
// pointer to the line that points at itself.
std::vector<std::int64_t> scanChain(xbase::WorkArea& orders, xbase::WorkArea& lines) {
  std::vector<std::int64_t> rows;
  for (std::int64_t n = numericField(orders, "ORDER_LINK"); n > 0;) {
    must(lines.GoTo(static_cast<std::uint32_t>(n)));
    readFields(lines);
    rows.push_back(n);
    std::int64_t next = numericField(lines, "CHAIN_LINK");
    n = next == n ? 0 : next;
  }
  return rows;
}

// A shared workspace, copied from the generated one of `orders` orders and
// opened through the driver with every chain of the shop's tables, with
// xBase work areas of its ORDERS (in the customer name tag) and OR_LINES
// beside it.
class Fixture {
 public:
  // Null, with the reason in `why`, when there is no such workspace.
  // With `drop`, closes the one made and gives null.
  static Fixture* Of(std::int64_t orders, std::string& why, bool drop = false) {
    static std::map<std::int64_t, std::unique_ptr<Fixture>> made;
    if (drop) {
      made.clear();
      return nullptr;
    }
    if (auto found = made.find(orders); found != made.end()) return found->second.get();
    const char* root = std::getenv("SELECT_BENCH_WORKSPACES");
    const std::string from =
        std::string(root == nullptr ? "" : root) + "/orders-" + std::to_string(orders);
    if (root == nullptr || !std::filesystem::is_directory(from)) {
      why = "no generated workspace " + from + " (set SELECT_BENCH_WORKSPACES)";
      return nullptr;
    }
    // One copy at a time: the largest is a few hundred megabytes.
    made.clear();
    return (made[orders] = std::make_unique<Fixture>(from)).get();
  }

  explicit Fixture(const std::string& from) : folder_("select-bench") {
    const std::filesystem::path dir = folder_.File("workspace");
    std::filesystem::copy(from, dir, std::filesystem::copy_options::recursive);
    // With the times of the originals, as a shop's tables stand between
    // two saves.
    for (const auto& entry : std::filesystem::directory_iterator(from)) {
      std::filesystem::last_write_time(dir / entry.path().filename(), entry.last_write_time());
    }
    auto [dictionary, driver] = testing::legacyChained();
    db_ =
        must(driver.Open(Context::Background(),
                         {{"access", "shared-workspace"}, {"dir", dir.string()}}, dictionary, {}));
    must(db_->Migrator().Apply(Context::Background(), {}));
    must(session_.UseArea((dir / "ORDERS.DBF").string(), "ORDERS", {.read_only = true}));
    must(session_.Current()->OrdListAdd((dir / "ORDERS.CDX").string()));
    must(session_.UseArea((dir / "OR_LINES.DBF").string(), "OR_LINES", {.read_only = true}));
    // The order of the middle of the table that has the most lines among
    // its neighbours.
    xbase::WorkArea& o = orders();
    const auto count = static_cast<std::int64_t>(must(o.LastRec()));
    std::size_t most = 0;
    for (std::int64_t n = count / 2; n < count / 2 + 50 && n <= count; ++n) {
      must(o.GoTo(static_cast<std::uint32_t>(n)));
      std::size_t lines = scanChain(o, this->lines()).size();
      if (lines > most) {
        most = lines;
        order_ = n;
      }
    }
    if (most == 0) {
      std::fprintf(stderr, "%s: no order with lines\n", from.c_str());
      std::abort();
    }
  }
  ~Fixture() { must(db_->Close()); }

  store::DB& db() { return *db_; }
  xbase::WorkArea& orders() { return *session_.Area("ORDERS"); }
  xbase::WorkArea& lines() { return *session_.Area("OR_LINES"); }
  std::int64_t order() const { return order_; }

 private:
  TempDir folder_;
  std::unique_ptr<store::DB> db_;
  xbase::Session session_;
  std::int64_t order_ = 0;
};

double seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Each benchmark's time per iteration, by name, orders and second argument.
std::map<std::tuple<std::string, std::int64_t, std::int64_t>, double>& timed() {
  static std::map<std::tuple<std::string, std::int64_t, std::int64_t>, double> times;
  return times;
}

void compare(benchmark::State& state, const std::string& name, double each);

// Times `selected` against `direct`: both give the record numbers they
// read, which must be the same rows in the same order.
template <class Select, class Direct>
void run(benchmark::State& state, const std::string& name, Select selected, Direct direct) {
  std::chrono::steady_clock::duration select_time{};
  std::chrono::steady_clock::duration direct_time{};
  std::size_t rows_read = 0;
  // The first request after the start builds what later ones reuse.
  (void)selected();
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    std::vector<std::int64_t> rows = selected();
    auto middle = std::chrono::steady_clock::now();
    state.PauseTiming();
    std::vector<std::int64_t> direct_rows = direct();
    direct_time += std::chrono::steady_clock::now() - middle;
    state.ResumeTiming();
    select_time += middle - start;
    rows_read = rows.size();
    if (rows.empty() || rows != direct_rows) {
      state.SkipWithError("the select and the direct read disagree on the rows");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(rows_read));
  state.counters["xbase_ratio"] = seconds(select_time) / seconds(direct_time);
  compare(state, name, seconds(select_time) / static_cast<double>(state.iterations()));
}

// Sets the ratios of the time `each` of one iteration of `name`: to the
// same at 1,000 orders, and the last page's to the first's.
void compare(benchmark::State& state, const std::string& name, double each) {
  const std::int64_t orders = state.range(0);
  const std::int64_t arg = state.range(1);
  timed()[{name, orders, arg}] = each;
  if (auto small = timed().find({name, 1000, arg}); small != timed().end()) {
    state.counters["size_ratio"] = each / small->second;
  }
  if (arg == 1) {
    if (auto first = timed().find({name, orders, 0}); first != timed().end()) {
      state.counters["offset_ratio"] = each / first->second;
    }
  }
}

// The record numbers of the page's rows.
std::vector<std::int64_t> idsOf(const store::Page& page) {
  std::vector<std::int64_t> ids;
  for (const record::Record& r : page.Rows) ids.push_back(*r.ID->front().Integer());
  return ids;
}

// The page `s` in a read snapshot of its own.
store::Page pageInNewSnapshot(store::DB& db, const store::Select& s) {
  auto tx = must(db.Begin(Context::Background(), store::TxMode::ReadSnapshot, {}));
  store::Page page = must(tx->Select(Context::Background(), s));
  must(tx->Rollback());
  return page;
}

// The fixture of the benchmark's size; null, with the benchmark skipped,
// when there is no workspace of that size.
Fixture* fixtureOrSkip(benchmark::State& state) {
  static std::string why;
  Fixture* f = Fixture::Of(state.range(0), why);
  if (f == nullptr) state.SkipWithError(why.c_str());
  return f;
}

void BM_OrderLines(benchmark::State& state) {
  Fixture* f = fixtureOrSkip(state);
  if (f == nullptr) return;
  const store::Select s{
      .Entity = "or_lines",
      .Where = store::Filter{.All = true,
                             .Conditions = {{.Field = "qs_order_id",
                                             .Op = "=",
                                             .Value = value::NewInteger(f->order())}}},
      .Key = "by_order",
      .From = store::Position::First,
      .Limit = kPage};
  run(
      state, "OrderLines", [&] { return idsOf(pageInNewSnapshot(f->db(), s)); },
      [&] {
        must(f->orders().GoTo(static_cast<std::uint32_t>(f->order())));
        return scanChain(f->orders(), f->lines());
      });
}

// The record numbers of the kPage orders in the customer name tag from the
// top, or from the bottom (`last`), in tag order.
std::vector<std::int64_t> scanPage(xbase::WorkArea& orders, bool last) {
  orders.OrdSetFocus("OR_01_02");
  std::vector<std::int64_t> rows;
  if (last) {
    must(orders.GoBottom());
    for (int i = 1; i < kPage; ++i) must(orders.Skip(-1));
  } else {
    must(orders.GoTop());
  }
  for (; std::ssize(rows) < kPage && !orders.Eof(); must(orders.Skip(1))) {
    readFields(orders);
    rows.push_back(orders.RecNo());
  }
  return rows;
}

void BM_OrdersPage(benchmark::State& state) {
  Fixture* f = fixtureOrSkip(state);
  if (f == nullptr) return;
  const bool last = state.range(1) == 1;
  store::Select s{.Entity = "orders",
                  .Key = "or_01_02",
                  .Limit = kPage,
                  .Deleted = store::DeletedScope::ActiveAndDeleted};
  if (last) {
    // The row just before the last page.
    store::Page end =
        pageInNewSnapshot(f->db(), {.Entity = "orders",
                                    .Key = "or_01_02",
                                    .From = store::Position::Last,
                                    .Limit = kPage + 1,
                                    .Deleted = store::DeletedScope::ActiveAndDeleted});
    s.From = store::Position::After;
    s.At = end.Cursors.front();
  } else {
    s.From = store::Position::First;
  }
  run(
      state, "OrdersPage", [&] { return idsOf(pageInNewSnapshot(f->db(), s)); },
      [&] { return scanPage(f->orders(), last); });
}

void BM_ScanOrders(benchmark::State& state) {
  Fixture* f = fixtureOrSkip(state);
  if (f == nullptr) return;
  run(
      state, "ScanOrders",
      [&] {
        std::vector<std::int64_t> ids;
        auto tx = must(f->db().Begin(Context::Background(), store::TxMode::ReadSnapshot, {}));
        store::Select s{.Entity = "orders",
                        .Key = "or_01_01",
                        .From = store::Position::First,
                        .Limit = kScanPage,
                        .Deleted = store::DeletedScope::ActiveAndDeleted};
        for (;;) {
          store::Page page = must(tx->Select(Context::Background(), s));
          for (const record::Record& r : page.Rows) ids.push_back(*r.ID->front().Integer());
          if (!page.HasNext) break;
          s.From = store::Position::After;
          s.At = page.Cursors.back();
        }
        must(tx->Rollback());
        return ids;
      },
      [&] {
        xbase::WorkArea& orders = f->orders();
        orders.OrdSetFocus("OR_01_01");
        std::vector<std::int64_t> ids;
        for (must(orders.GoTop()); !orders.Eof(); must(orders.Skip(1))) {
          readFields(orders);
          ids.push_back(orders.RecNo());
        }
        return ids;
      });
}

// A unit that changes the first service line of the order and commits, as
// a save does: its last check reads the chains it wrote back.
void BM_SaveOrderLine(benchmark::State& state) {
  Fixture* f = fixtureOrSkip(state);
  if (f == nullptr) return;
  must(f->orders().GoTo(static_cast<std::uint32_t>(f->order())));
  const record::ID line{value::NewInteger(scanChain(f->orders(), f->lines()).front())};
  const Context ctx = Context::Background();
  int round = 0;
  auto save = [&] {
    const store::Stamp stamp{.Actor = "bench",
                             .Now = std::chrono::time_point_cast<std::chrono::microseconds>(
                                 std::chrono::system_clock::now())};
    auto tx = must(f->db().Begin(ctx, store::TxMode::Write, stamp));
    if (auto* reserver = dynamic_cast<store::RecordReserver*>(tx.get())) {
      must(reserver->ReserveRecord(ctx, "or_lines", line));
    }
    record::Record stored = must(tx->Get(ctx, "or_lines", line));
    must(tx->Update(ctx, "or_lines", line, stored.Version,
                    {{"i_name", must(value::NewText(++round % 2 == 0 ? "EVEN" : "ODD"))}}));
    must(tx->Commit());
  };
  save();
  std::chrono::steady_clock::duration saving{};
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    save();
    saving += std::chrono::steady_clock::now() - start;
  }
  compare(state, "SaveOrderLine", seconds(saving) / static_cast<double>(state.iterations()));
}

// Real time: the driver's reads run on its worker thread.
BENCHMARK(BM_OrderLines)
    ->ArgsProduct({{1000, 10000, 100000}, {0}})
    ->ArgNames({"orders", ""})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_OrdersPage)
    ->ArgsProduct({{1000, 10000, 100000}, {0, 1}})
    ->ArgNames({"orders", "last"})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_SaveOrderLine)
    ->ArgsProduct({{1000, 10000, 100000}, {0}})
    ->ArgNames({"orders", ""})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_ScanOrders)
    ->ArgsProduct({{100000}, {0}})
    ->ArgNames({"orders", ""})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

// The fixture's database closes before the driver's worker stops at exit.
void closeFixtures() {
  std::string ignored;
  Fixture::Of(0, ignored, true);
}

}  // namespace tessaly::store::zarerid

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  tessaly::store::zarerid::closeFixtures();
  benchmark::Shutdown();
  return 0;
}
