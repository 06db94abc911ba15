// The refresh of a draft of 500 lines, each naming one of 20 targets through
// its child entity's single relation, on the in-memory store: with the
// refresh's memo, which reads each target once, and without it, which reads
// one target per line. The counters gets and selects are the store reads of
// one refresh, counted by a reader between the engine and the transaction.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tessaly/engine/engine.h"
#include "tessaly/engine/enginetest/peer.h"
#include "tessaly/store/memstore/memstore.h"
#include "tessaly/store/tables.h"

namespace tessaly::engine {
namespace {

constexpr int kLines = 500;
constexpr int kTargets = 20;

template <class T>
T must(Result<T> result) {
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().message().c_str());
    std::abort();
  }
  return *std::move(result);
}

void must(const Status& status) {
  if (!status) {
    std::fprintf(stderr, "%s\n", status.error().message().c_str());
    std::abort();
  }
}

class allowAll : public auth::Authorizer {
 public:
  Result<bool> Allowed(const Context&, const auth::Principal&, auth::Action,
                       const auth::Target&) const override {
    return true;
  }
};

class fixedClock : public Clock {
 public:
  Instant Now() const override { return Instant{}; }
};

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

dict::Field field(std::string name, value::Kind kind) {
  return dict::Field{.name = name,
                     .column = name,
                     .label = name,
                     .type = kind,
                     .width = kind == value::Text ? 20 : 0,
                     .blank = kind == value::Text ? "empty" : "null"};
}

// ORDERS with the lines ITEMS, each naming a PART by its code.
dict::Dictionary dictionary() {
  dict::Dictionary d;
  d.format = 1;
  d.app = "bench";
  d.entities.push_back(dict::Entity{.name = "ORDERS",
                                    .table = "orders",
                                    .label = "Orders",
                                    .key = {"NO"},
                                    .fields = {field("NO", value::Text)},
                                    .exposure = "crud",
                                    .system = {.version = "VERSION"},
                                    .delete_mode = "hard"});
  d.entities.push_back(
      dict::Entity{.name = "ITEMS",
                   .table = "items",
                   .label = "Items",
                   .key = {"NO", "POS"},
                   .fields = {field("NO", value::Text), field("POS", value::Integer),
                              field("PART", value::Text)},
                   .search_keys = {{.name = "BYORDER",
                                    .parts = {{.field = "NO"}, {.field = "POS"}},
                                    .nulls = "last",
                                    .tie_breaker = {"NO", "POS"}}},
                   .exposure = "crud",
                   .system = {.version = "VERSION"},
                   .delete_mode = "hard"});
  d.entities.push_back(
      dict::Entity{.name = "PARTS",
                   .table = "parts",
                   .label = "Parts",
                   .key = {"CODE"},
                   .fields = {field("CODE", value::Text), field("NAME", value::Text)},
                   .exposure = "crud",
                   .system = {.version = "VERSION"},
                   .delete_mode = "hard"});
  d.relations.push_back(dict::Relation{.name = "ORDER_ITEMS",
                                       .from = "ORDERS",
                                       .from_keys = {"NO"},
                                       .to = "ITEMS",
                                       .to_keys = {"NO"},
                                       .many = true,
                                       .missing = "blank"});
  d.relations.push_back(dict::Relation{.name = "ITEM_PART",
                                       .from = "ITEMS",
                                       .from_keys = {"PART"},
                                       .to = "PARTS",
                                       .to_keys = {"CODE"},
                                       .many = false,
                                       .missing = "blank",
                                       .virtual_fields = {{.name = "PARTNAME", .field = "NAME"}}});
  return d;
}

struct bed {
  fixedClock clock;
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
  b->engine =
      must(New(b->db.get(), d, std::make_shared<allowAll>(), &b->clock, std::vector<Option>{}));
  std::unique_ptr<store::Tables> tables = store::NewTables(
      b->db.get(), [] { return store::Stamp{.Actor = "setup", .Now = Instant{}}; });
  must(tables->Transaction(
      Context::Background(), [](const Context& ctx, store::Writer& writer) -> Status {
        for (int i = 0; i < kTargets; ++i) {
          TY_ASSIGN_OR_RETURN(value::Value code, value::NewText("P" + std::to_string(i)));
          TY_ASSIGN_OR_RETURN(value::Value name, value::NewText("Part " + std::to_string(i)));
          TY_TRY(writer.Insert(ctx, "PARTS", {{"CODE", code}, {"NAME", name}}));
        }
        return {};
      }));

  b->draft.Entity = "ORDERS";
  b->draft.Values = record::ValueMap{{"NO", must(value::NewText("A1"))}};
  std::vector<record::Line> lines;
  for (int i = 0; i < kLines; ++i) {
    lines.push_back(record::Line{
        .Working = {},
        .Virtual = {},
        .Base = {},
        .Values =
            record::ValueMap{{"POS", value::NewInteger(i + 1)},
                             {"PART", must(value::NewText("P" + std::to_string(i % kTargets)))}},
        .Remove = false});
  }
  b->draft.Lines = record::LineMap{{"ORDER_ITEMS", std::move(lines)}};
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
