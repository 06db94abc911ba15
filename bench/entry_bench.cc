// Entry steps on a record draft of 1000 lines on the in-memory store: each
// step departs the same field (typed text, then Next), which commits the
// field and refreshes the draft with the projections of every line, each
// line naming one of 20 parts through its single relation. The counters
// are the store transactions and reads of one step.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/engine_bench_util.h"
#include "tessaly/engine/engine.h"
#include "tessaly/engine/enginetest/forwarding_tx.h"
#include "tessaly/entry/runtime.h"
#include "tessaly/store/memstore/memstore.h"

namespace tessaly::engine {
namespace {

// Measures one step of the entry runtime against a store whose traffic is counted on the way.
// countingDB wraps the in-memory store and hands out a countingTx for each Begin; both add to the
// one counts object that the database owns. Setup runs through the same wrapper, so the totals
// already hold its traffic when timing starts. The benchmark prepares a draft and a state standing
// on NOTE once, then repeats the same departure from that state and takes the difference of the
// counts around each step.
constexpr int kLines = 1000;
constexpr int kParts = 20;

using bench::BenchField;
using bench::must;

// Running totals that are not reset between steps; a reader takes a copy before the work and
// subtracts it afterwards.
struct counts {
  std::int64_t begun = 0;
  std::int64_t gets = 0;
  std::int64_t selects = 0;
};

// A transaction that counts the reads that reach it.
class countingTx : public enginetest::ForwardingTx {
 public:
  // The transaction owns the inner one but only refers to the counts, so it must not outlive the
  // countingDB that holds them.
  countingTx(counts& c, std::unique_ptr<store::Tx> inner) : ForwardingTx(std::move(inner)), c_(c) {}

  Result<record::Record> Get(const Context& ctx, std::string_view entity,
                             const record::ID& id) override {
    // Counted before forwarding, so a Get that fails or finds nothing still counts.
    ++c_.gets;
    return ForwardingTx::Get(ctx, entity, id);
  }
  Result<store::Page> Select(const Context& ctx, const store::Select& select) override {
    // One call counts once, however many records its page holds.
    ++c_.selects;
    return ForwardingTx::Select(ctx, select);
  }

 private:
  counts& c_;
};

class countingDB : public store::DB {
 public:
  explicit countingDB(std::unique_ptr<store::DB> inner) : inner_(std::move(inner)) {}

  store::Backup& Backup() override { return inner_->Backup(); }
  Result<std::unique_ptr<store::Tx>> Begin(const Context& ctx, store::TxMode mode,
                                           const store::Stamp& stamp) override {
    // The count rises before the inner Begin, so an attempt that fails is included.
    ++c.begun;
    TY_ASSIGN_OR_RETURN(std::unique_ptr<store::Tx> tx, inner_->Begin(ctx, mode, stamp));
    // Wrapping here is what makes the reads visible: code that holds only the store::DB interface
    // gets a counting transaction without knowing it.
    return std::make_unique<countingTx>(c, std::move(tx));
  }
  Status Close() override { return inner_->Close(); }
  store::Inspector& Inspector() override { return inner_->Inspector(); }
  store::Migrator& Migrator() override { return inner_->Migrator(); }

  counts c;

 private:
  std::unique_ptr<store::DB> inner_;
};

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
      .fields = {BenchField("NO", value::Text), BenchField("NOTE", value::Text)},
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
  // The form above names ORDER_ITEMS and its column PART, which exist in the dictionary only after
  // this call.
  bench::AddItemsAndParts(d);
  return d;
}

void BM_DepartureWith1000Lines(benchmark::State& state) {
  bench::FixedClock clock;
  const dict::Dictionary d = dictionary();
  std::unique_ptr<store::Driver> driver = store::memstore::NewDriver({});
  countingDB db(must(driver->Open(Context::Background(), {}, d, {})));
  must(db.Migrator().Apply(Context::Background(), {}));
  // The engine receives plain pointers to db and clock. Both are declared earlier, so they are
  // destroyed after it.
  std::unique_ptr<Engine> engine =
      must(New(&db, d, std::make_shared<bench::AllowAll>(), &clock, std::vector<Option>{}));
  must(bench::InsertParts(db, kParts));

  record::Draft draft;
  draft.Entity = "ORDERS";
  draft.Values =
      record::ValueMap{{"NO", must(value::NewText("A1"))}, {"NOTE", must(value::NewText(""))}};
  // With 1000 lines over 20 parts, each part is named by 50 lines, which lets the gets and selects
  // show whether repeated targets are read again.
  draft.Lines = bench::ItemLines(kLines, kParts);

  const Context ctx = Context::Background();
  app::Session session;
  session.ID = "s1";
  session.Principal.user_id = "ann";
  std::shared_ptr<const entry::Runtime> runtime =
      must(engine->EntryRuntime(ctx, session, &draft, "main", nullptr));
  entry::State at_note =
      must(runtime->BeginDirection(ctx, draft, "main", entry::Direction::Forward));
  // The jump places the state on NOTE, so the timed step departs from that field wherever forward
  // entry begins.
  at_note = must(runtime->Step(ctx, at_note, {.Kind = entry::IntentKind::Jump, .Field = "NOTE"}));
  // The typed text differs from the empty NOTE of the draft and is marked as edited, so the
  // departure has a new value to commit.
  const entry::Intent depart{
      .Kind = entry::IntentKind::Next, .Buffer = std::string("typed"), .Edited = true};

  counts before = db.c;
  counts per_step;
  for (auto _ : state) {
    // Taking the copy inside the loop leaves out the part inserts, the runtime's setup and earlier
    // steps. If begun stands at 7 here and at 8 after the step, the step began one transaction.
    before = db.c;
    // The resulting state is not fed back, so each iteration departs from at_note again instead of
    // moving on through the form.
    entry::State next = must(runtime->Step(ctx, at_note, depart));
    per_step = {.begun = db.c.begun - before.begun,
                .gets = db.c.gets - before.gets,
                .selects = db.c.selects - before.selects};
    benchmark::DoNotOptimize(next);
  }
  // The counters carry the figures of the last iteration, not a sum or an average.
  state.counters["transactions"] = static_cast<double>(per_step.begun);
  state.counters["gets"] = static_cast<double>(per_step.gets);
  state.counters["selects"] = static_cast<double>(per_step.selects);
  state.counters["lines"] = kLines;
}

BENCHMARK(BM_DepartureWith1000Lines)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessaly::engine
