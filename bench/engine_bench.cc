// The refresh of a draft of 500 lines, each naming one of 20 targets through
// its child entity's single relation, on the in-memory store: with the
// refresh's memo, which reads each target once, and without it, which reads
// one target per line. The counters gets and selects are the store reads of
// one refresh, counted by a reader between the engine and the transaction.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/engine_bench_util.h"
#include "tessaly/engine/engine.h"
#include "tessaly/engine/enginetest/peer.h"
#include "tessaly/store/memstore/memstore.h"

namespace tessaly::engine {
namespace {

constexpr int kLines = 500;
constexpr int kTargets = 20;

using bench::BenchField;
using bench::must;

// Counts the reads that reach the transaction.
class countingReader : public store::Reader {
 public:
  explicit countingReader(store::Reader& inner) : inner_(inner) {}

  Result<record::Record> Get(const Context& ctx, std::string_view entity,
                             const record::ID& id) override {
    ++gets;
    return inner_.Get(ctx, entity, id);
  }
  Result<std::unique_ptr<store::Rows>> Query(const Context& ctx, std::string_view name,
                                             const std::vector<value::Value>& args) override {
    return inner_.Query(ctx, name, args);
  }
  Result<store::Page> Select(const Context& ctx, const store::Select& select) override {
    ++selects;
    return inner_.Select(ctx, select);
  }

  std::int64_t gets = 0;
  std::int64_t selects = 0;

 private:
  store::Reader& inner_;
};

// ORDERS with the lines ITEMS, each naming a PART by its code.
dict::Dictionary dictionary() {
  dict::Dictionary d;
  d.format = 1;
  d.app = "bench";
  d.entities.push_back(dict::Entity{.name = "ORDERS",
                                    .table = "orders",
                                    .label = "Orders",
                                    .key = {"NO"},
                                    .fields = {BenchField("NO", value::Text)},
                                    .exposure = "crud",
                                    .system = {.version = "VERSION"},
                                    .delete_mode = "hard"});
  bench::AddItemsAndParts(d);
  return d;
}

struct bed {
  bench::FixedClock clock;
  std::unique_ptr<store::DB> db;
  std::unique_ptr<Engine> engine;
  record::Draft draft;
};

std::unique_ptr<bed> build() {
  auto b = std::make_unique<bed>();
  const dict::Dictionary d = dictionary();
  std::unique_ptr<store::Driver> driver = store::memstore::NewDriver({});
  b->db = must(driver->Open(Context::Background(), {}, d, {}));
  must(b->db->Migrator().Apply(Context::Background(), {}));
  b->engine = must(
      New(b->db.get(), d, std::make_shared<bench::AllowAll>(), &b->clock, std::vector<Option>{}));
  must(bench::InsertParts(*b->db, kTargets));

  b->draft.Entity = "ORDERS";
  b->draft.Values = record::ValueMap{{"NO", must(value::NewText("A1"))}};
  b->draft.Lines = bench::ItemLines(kLines, kTargets);
  return b;
}

void refresh(benchmark::State& state, bool memo) {
  std::unique_ptr<bed> b = build();
  const Context ctx = Context::Background();
  const auth::Principal principal{.user_id = "ann", .roles = {}};
  std::int64_t gets = 0;
  std::int64_t selects = 0;
  for (auto _ : state) {
    record::Draft draft = b->draft;
    std::unique_ptr<store::Tx> tx =
        must(b->db->Begin(ctx, store::TxMode::ReadSnapshot, {.Actor = "ann", .Now = Instant{}}));
    countingReader reader(*tx);
    must(memo ? enginetest::Peer::refreshRelated(*b->engine, ctx, principal, reader, draft, "",
                                                 false)
              : enginetest::Peer::refreshUnmemoised(*b->engine, ctx, principal, reader, draft, "",
                                                    false));
    (void)tx->Rollback();
    gets = reader.gets;
    selects = reader.selects;
    benchmark::DoNotOptimize(draft);
  }
  state.counters["gets"] = static_cast<double>(gets);
  state.counters["selects"] = static_cast<double>(selects);
  state.counters["lines"] = kLines;
}

void BM_RefreshWithMemo(benchmark::State& state) { refresh(state, true); }
void BM_RefreshWithoutMemo(benchmark::State& state) { refresh(state, false); }

BENCHMARK(BM_RefreshWithMemo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefreshWithoutMemo)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessaly::engine
