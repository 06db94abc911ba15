// Entry steps on a record draft of 1000 lines on the in-memory store: each
// step departs the same field (typed text, then Next), which commits the
// field and refreshes the draft with the projections of every line, each
// line naming one of 20 parts through its single relation. The counters
// are the store transactions and reads of one step.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tessaly/engine/engine.h"
#include "tessaly/entry/runtime.h"
#include "tessaly/store/memstore/memstore.h"
#include "tessaly/store/tables.h"

namespace tessaly::engine {
namespace {

constexpr int kLines = 1000;
constexpr int kParts = 20;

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

struct counts {
  std::int64_t begun = 0;
  std::int64_t gets = 0;
  std::int64_t selects = 0;
};

// A transaction that counts the reads that reach it.
class countingTx : public store::Tx {
 public:
  countingTx(counts& c, std::unique_ptr<store::Tx> inner) : c_(c), inner_(std::move(inner)) {}

  Result<record::Record> Get(const Context& ctx, std::string_view entity,
                             const record::ID& id) override {
    ++c_.gets;
    return inner_->Get(ctx, entity, id);
  }
  Result<std::unique_ptr<store::Rows>> Query(const Context& ctx, std::string_view name,
                                             const std::vector<value::Value>& args) override {
    return inner_->Query(ctx, name, args);
  }
  Result<store::Page> Select(const Context& ctx, const store::Select& select) override {
    ++c_.selects;
    return inner_->Select(ctx, select);
  }
  Result<record::ID> Insert(const Context& ctx, std::string_view entity,
                            const record::ValueMap& values) override {
    return inner_->Insert(ctx, entity, values);
  }
  Status Update(const Context& ctx, std::string_view entity, const record::ID& id,
                std::int64_t expected, const record::ValueMap& values) override {
    return inner_->Update(ctx, entity, id, expected, values);
  }
  Status SoftDelete(const Context& ctx, std::string_view entity, const record::ID& id,
                    std::int64_t expected) override {
    return inner_->SoftDelete(ctx, entity, id, expected);
  }
  Status Restore(const Context& ctx, std::string_view entity, const record::ID& id,
                 std::int64_t expected) override {
    return inner_->Restore(ctx, entity, id, expected);
  }
  Status HardDelete(const Context& ctx, std::string_view entity, const record::ID& id,
                    std::int64_t expected) override {
    return inner_->HardDelete(ctx, entity, id, expected);
  }
  Result<std::int64_t> Next(const Context& ctx, std::string_view sequence) override {
    return inner_->Next(ctx, sequence);
  }
  Result<std::int64_t> Exec(const Context& ctx, std::string_view name,
                            const std::vector<value::Value>& args) override {
    return inner_->Exec(ctx, name, args);
  }
  Status Commit() override { return inner_->Commit(); }
  Status Rollback() override { return inner_->Rollback(); }

 private:
  counts& c_;
  std::unique_ptr<store::Tx> inner_;
};

class countingDB : public store::DB {
 public:
  explicit countingDB(std::unique_ptr<store::DB> inner) : inner_(std::move(inner)) {}

  store::Backup& Backup() override { return inner_->Backup(); }
  Result<std::unique_ptr<store::Tx>> Begin(const Context& ctx, store::TxMode mode,
                                           const store::Stamp& stamp) override {
    ++c.begun;
    TY_ASSIGN_OR_RETURN(std::unique_ptr<store::Tx> tx, inner_->Begin(ctx, mode, stamp));
    return std::make_unique<countingTx>(c, std::move(tx));
  }
  Status Close() override { return inner_->Close(); }
  store::Inspector& Inspector() override { return inner_->Inspector(); }
  store::Migrator& Migrator() override { return inner_->Migrator(); }

  counts c;

 private:
  std::unique_ptr<store::DB> inner_;
};

dict::Field field(std::string name, value::Kind kind) {
  return dict::Field{.name = name,
                     .column = name,
                     .label = name,
                     .type = kind,
                     .width = kind == value::Text ? 20 : 0,
                     .blank = kind == value::Text ? "empty" : "null"};
}

// ORDERS, entered on the form "main" (NOTE, then its ITEMS), with the
// lines ITEMS, each naming a PART by its code.
dict::Dictionary dictionary() {
  dict::Dictionary d;
  d.format = 1;
  d.app = "bench";
  d.entities.push_back(dict::Entity{
      .name = "ORDERS",
      .table = "orders",
      .label = "Orders",
      .key = {"NO"},
      .fields = {field("NO", value::Text), field("NOTE", value::Text)},
      .forms = {{.name = "main",
                 .title = "Order",
                 .screens = {{.title = "Order",
                              .regions = {{.title = "Order", .rows = {{"NO", "NOTE"}}},
                                          {.title = "Items",
                                           .lines = dict::Lines{.relation = "ORDER_ITEMS",
                                                                .columns = {"PART"}}}}}}}},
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

void BM_DepartureWith1000Lines(benchmark::State& state) {
  fixedClock clock;
  const dict::Dictionary d = dictionary();
  std::unique_ptr<store::Driver> driver = store::memstore::NewDriver({});
  countingDB db(must(driver->Open(Context::Background(), {}, d, {})));
  must(db.Migrator().Apply(Context::Background(), {}));
  std::unique_ptr<Engine> engine =
      must(New(&db, d, std::make_shared<allowAll>(), &clock, std::vector<Option>{}));
  std::unique_ptr<store::Tables> tables =
      store::NewTables(&db, [] { return store::Stamp{.Actor = "setup", .Now = Instant{}}; });
  must(tables->Transaction(
      Context::Background(), [](const Context& ctx, store::Writer& writer) -> Status {
        for (int i = 0; i < kParts; ++i) {
          TY_ASSIGN_OR_RETURN(value::Value code, value::NewText("P" + std::to_string(i)));
          TY_ASSIGN_OR_RETURN(value::Value name, value::NewText("Part " + std::to_string(i)));
          TY_TRY(writer.Insert(ctx, "PARTS", {{"CODE", code}, {"NAME", name}}));
        }
        return {};
      }));

  record::Draft draft;
  draft.Entity = "ORDERS";
  draft.Values =
      record::ValueMap{{"NO", must(value::NewText("A1"))}, {"NOTE", must(value::NewText(""))}};
  std::vector<record::Line> lines;
  for (int i = 0; i < kLines; ++i) {
    lines.push_back(record::Line{
        .Working = {},
        .Virtual = {},
        .Base = {},
        .Values =
            record::ValueMap{{"POS", value::NewInteger(i + 1)},
                             {"PART", must(value::NewText("P" + std::to_string(i % kParts)))}},
        .Remove = false});
  }
  draft.Lines = record::LineMap{{"ORDER_ITEMS", std::move(lines)}};

  const Context ctx = Context::Background();
  app::Session session;
  session.ID = "s1";
  session.Principal.user_id = "ann";
  std::shared_ptr<const entry::Runtime> runtime =
      must(engine->EntryRuntime(ctx, session, &draft, "main", nullptr));
  entry::State at_note =
      must(runtime->BeginDirection(ctx, draft, "main", entry::Direction::Forward));
  at_note = must(runtime->Step(ctx, at_note, {.Kind = entry::IntentKind::Jump, .Field = "NOTE"}));
  const entry::Intent depart{
      .Kind = entry::IntentKind::Next, .Buffer = std::string("typed"), .Edited = true};

  counts before = db.c;
  counts per_step;
  for (auto _ : state) {
    before = db.c;
    entry::State next = must(runtime->Step(ctx, at_note, depart));
    per_step = {.begun = db.c.begun - before.begun,
                .gets = db.c.gets - before.gets,
                .selects = db.c.selects - before.selects};
    benchmark::DoNotOptimize(next);
  }
  state.counters["transactions"] = static_cast<double>(per_step.begun);
  state.counters["gets"] = static_cast<double>(per_step.gets);
  state.counters["selects"] = static_cast<double>(per_step.selects);
  state.counters["lines"] = kLines;
}

BENCHMARK(BM_DepartureWith1000Lines)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessaly::engine
