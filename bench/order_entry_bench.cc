// Order entry on a copy of the legacy workspace under the product's whole
// definition, through the engine alone: a stored order with 99 service
// lines and nine technician rows, the most an order holds, against a
// stored order of one line and one technician row in the same run. Each
// benchmark times one server step on both orders in the same loop:
// leaving T001.LABOR changed, leaving a line's PRICE changed, opening the
// Multiple technicians dialog (Alt+T), and the save after one header
// change (the save intent with its questions and the durable save). The
// counter ratio is the large order's time divided by the small one's.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "quillstone/store/errors.h"
#include "quillstone/tessalyqs/orders/order_entry_test_util.h"

namespace quillstone::tessalyqs {
namespace {

using tessaly::bench::must;
namespace entry = tessaly::entry;
namespace record = tessaly::record;
namespace value = tessaly::value;

// The workspace with the two stored orders, entered once for every
// benchmark.
class Orders {
 public:
  static Orders& Get() {
    static Orders orders;
    return orders;
  }
  ~Orders() { must(ws_.Close()); }

  // A fresh entry of the stored order at its first GET.
  testing::OrderEntryDriver open(bool large) const {
    const record::Draft loaded = must(
        ws_.engine().Load(ws_.ctx(), ws_.session().Principal, "ORDERS", large ? large_ : small_));
    testing::OrderEntryDriver driver(ws_);
    must(driver.Begin(loaded));
    must(driver.Settle());
    return driver;
  }

 private:
  Orders() {
    must(ws_.Define());
    // Shared, as the program opens a workspace: its tables stay open from
    // one snapshot to the next.
    must(ws_.Open("shared-workspace"));
    // MARY (profile 2) may enter as many lines as an order holds.
    {
      const tessaly::Context ctx = tessaly::Context::Background();
      std::unique_ptr<tessaly::store::Tx> tx =
          must(ws_.db().Begin(ctx, tessaly::store::TxMode::Write, {.Actor = "MARY"}));
      const record::Record mary = must(tx->Get(ctx, "SYSTEM", {value::NewInteger(2)}));
      must(tx->Update(ctx, "SYSTEM", *mary.ID, mary.Version,
                      {{"JOB_LINES", value::NewInteger(99)}}));
      must(tx->Commit());
    }
    std::vector<std::string> services{"CARPET CLEANING - ROOM"};
    small_ = must(testing::enterOrder(ws_, services, 1, "2024-06-17", "bench-small"));
    for (const char* rental : {"DEHUMIDIFIER RENTAL - DAY", "AIR MOVER RENTAL - DAY"}) {
      services.insert(services.end(), 49, rental);
    }
    large_ = must(testing::enterOrder(ws_, services, 9, "2024-06-18", "bench-large"));
    // Both orders load whole, as entered.
    const record::Draft loaded =
        must(ws_.engine().Load(ws_.ctx(), ws_.session().Principal, "ORDERS", large_));
    if (loaded.Lines->at("order_services")->size() != 99 ||
        loaded.Lines->at("order_technicians")->size() != 9) {
      std::fprintf(stderr, "the large order was not stored whole\n");
      std::abort();
    }
  }

  testing::OrderEntryWorkspace ws_;
  record::ID small_, large_;
};

double seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Times `step` on an entry of each order made ready by `prepare`, the
// large order first; a preparation or step that fails ends the run.
void compare(benchmark::State& state,
             const std::function<void(testing::OrderEntryDriver&)>& prepare,
             const std::function<tessaly::Status(testing::OrderEntryDriver&)>& step,
             bool fresh_each_time) {
  const Orders& orders = Orders::Get();
  std::chrono::steady_clock::duration times[2]{};
  std::optional<testing::OrderEntryDriver> ready[2];
  int iteration = 0;
  for (auto _ : state) {
    for (int large = 1; large >= 0; --large) {
      if (fresh_each_time || !ready[large]) {
        ready[large].emplace(orders.open(large == 1));
        prepare(*ready[large]);
      }
      testing::OrderEntryDriver driver = *ready[large];
      const auto start = std::chrono::steady_clock::now();
      const tessaly::Status done = step(driver);
      const auto took = std::chrono::steady_clock::now() - start;
      if (!done) {
        std::string said = done.error().message();
        if (const auto* invalid = done.error().As<quillstone::store::ValidationError>()) {
          for (const auto& [field, message] : invalid->Fields)
            said += "; " + field + ": " + message;
        }
        state.SkipWithError(said.c_str());
        return;
      }
      times[large] += took;
      if (large == 1) state.SetIterationTime(seconds(took));
    }
    ++iteration;
  }
  state.counters["large_ms"] = 1e3 * seconds(times[1]) / iteration;
  state.counters["small_ms"] = 1e3 * seconds(times[0]) / iteration;
  state.counters["ratio"] = seconds(times[1]) / seconds(times[0]);
}

// At `field`, the questions of the way there answered.
void at(testing::OrderEntryDriver& driver, const std::string& field) {
  must(driver.Step({.Kind = entry::IntentKind::Jump, .Field = field}));
  must(driver.Settle());
  if (driver.state().Active != field) {
    std::fprintf(stderr, "%s not reached\n", field.c_str());
    std::abort();
  }
}

// Leaving `field` forward with `typed` in its buffer.
std::function<tessaly::Status(testing::OrderEntryDriver&)> leave(std::string typed) {
  return [typed](testing::OrderEntryDriver& driver) {
    return driver.Step({.Kind = entry::IntentKind::Next, .Buffer = typed, .Edited = true});
  };
}

void BM_LeaveTechnicianLaborChanged(benchmark::State& state) {
  compare(
      state, [](testing::OrderEntryDriver& d) { at(d, "LABOR1"); }, leave("55.00"), false);
}
BENCHMARK(BM_LeaveTechnicianLaborChanged)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_LeaveLinePriceChanged(benchmark::State& state) {
  compare(
      state, [](testing::OrderEntryDriver& d) { at(d, "PRICE1"); }, leave("42.00"), false);
}
BENCHMARK(BM_LeaveLinePriceChanged)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_OpenMultipleTechnicians(benchmark::State& state) {
  compare(
      state, [](testing::OrderEntryDriver&) {},
      [](testing::OrderEntryDriver& d) -> tessaly::Status {
        TY_TRY(d.Step({.Kind = entry::IntentKind::RunShortcut, .Name = "qs_multi_tech"}));
        if (!d.state().Pending || !d.state().Pending->Dialog) {
          return std::unexpected(tessaly::Errorf(
              "no Multiple technicians dialog at {}, {}", d.state().Active,
              d.state().Pending && d.state().Pending->Decision ? d.state().Pending->Decision->ID
                                                               : "nothing asked"));
        }
        return {};
      },
      false);
}
BENCHMARK(BM_OpenMultipleTechnicians)->Unit(benchmark::kMillisecond)->UseManualTime();

// Each save stores a new version, so every run starts from the order
// loaded afresh with its purchase order number typed. The count names
// each save's operation, so it runs on across repetitions.
void BM_SaveAfterOneHeaderChange(benchmark::State& state) {
  static int saves = 0;
  compare(
      state,
      [](testing::OrderEntryDriver& d) { must(d.Type("PO_NO", fmt::format("P{}", ++saves))); },
      [](testing::OrderEntryDriver& d) -> tessaly::Status {
        TY_TRY(d.Step({.Kind = entry::IntentKind::Save}));
        TY_TRY(d.Settle());
        if (!d.state().Ready) return std::unexpected(tessaly::Error::New("not ready to save"));
        TY_TRY(d.Save(fmt::format("bench-save-{}", saves)));
        return {};
      },
      true);
}
BENCHMARK(BM_SaveAfterOneHeaderChange)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
}  // namespace quillstone::tessalyqs
