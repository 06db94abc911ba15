// The totals preview of an order of 99 service lines after its first
// preview: the cost of every field arrival of the order form, when the
// captured calculation, the tax scope and the line details all come from
// the draft's working memory. It is timed beside the sum of the same 99
// lines alone (the pricing rule the preview wraps), in the same run; the
// counter "ratio" gives the preview's time as a multiple of the sum's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "quillstone/legacy/register.h"
#include "quillstone/orders/pricing.h"
#include "quillstone/tessalyqs/application/workspace_definition.h"
#include "quillstone/tessalyqs/orders/tax_scope.h"
#include "quillstone/tessalyqs/posting/preview.h"
#include "quillstone/tessalyqs/workspace/test_util.h"
#include "tessaly/store/store.h"

namespace {

namespace qs = quillstone::tessalyqs;
namespace store = tessaly::store;
namespace value = tessaly::value;
using tessaly::bench::must;

// With codes given as n modulo 4, 99 lines give codes 0, 1 and 2 to 25 lines each and code 3 to
// 24.
constexpr int kLines = 99;
// Each timed batch repeats its call this often, so that the two clock readings around a batch
// weigh little against a call that may take microseconds.
constexpr int kPasses = 200;

value::Value text(std::string_view s) { return must(value::NewText(s)); }

// The draft of a new order of 99 lines, taxed in turn by every code.
tessaly::record::Draft largeOrder() {
  std::vector<tessaly::record::Line> lines;
  // Prices climb with the index, from 10.00 at n = 0 to 108.98 at n = 98, so no two lines cost the
  // same and a dropped or doubled line changes the total.
  for (int n = 0; n < kLines; ++n) {
    lines.push_back(
        {.Values = tessaly::record::ValueMap{{"PRICE", text(fmt::format("{}.{:02d}", 10 + n, n))},
                                             {"I_TAX", text(std::to_string(n % 4))},
                                             {"I_TIME", text("0:45")},
                                             {"PAY_COMM", text("1.5")}}});
  }
  tessaly::record::Draft draft;
  draft.Entity = "ORDERS";
  draft.Values = tessaly::record::ValueMap{{"ZIP", text("12345")}};
  draft.Lines = tessaly::record::LineMap{{"order_services", std::move(lines)}};
  return draft;
}

// Converts the draft's lines to the pricing rule's own type by handing each line's values, as
// text, to PreviewLine. It runs once, before the timing, so the sum's figure holds no conversion
// cost.
std::vector<quillstone::orders::Line> linesOf(const tessaly::record::Draft& draft) {
  std::vector<quillstone::orders::Line> out;
  for (const tessaly::record::Line& line : *draft.Lines->at("order_services")) {
    quillstone::orders::ServiceValues values;
    for (const auto& [name, v] : *line.Values) values[name] = v.String();
    out.push_back(quillstone::orders::PreviewLine(values));
  }
  return out;
}

double secondsOf(auto&& work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_PreviewAfterTheFirst(benchmark::State& state) {
  // Declared first and so destroyed last, after the database and transaction opened on its path.
  qs::testing::WorkspaceCopy copy;
  quillstone::legacy::Register();
  qs::WorkspaceDefinition ws =
      must(qs::ZareridDefinition(copy.path(), {.Currency = "$"}, false, false));
  std::vector<store::Statement> statements = {
      store::Statement{.Name = "qs.order.profile_owner", .Results = {{.Type = value::Integer}}},
      qs::OrderTaxPostalStatement()};
  std::unique_ptr<store::DB> db = must(qs::testing::openWorkspace(
      ws.Driver, copy.path(), qs::testing::dictionaryOf(ws.Definition), statements));
  std::unique_ptr<store::Tx> tx =
      must(db->Begin(tessaly::Context::Background(), store::TxMode::Write, {.Actor = "bench"}));
  // The profile row goes into the same transaction that the previews are given, and the rollback
  // at the end removes it. Its user name matches the actor below, and its rates are 6.25 and 1.50
  // (625 and 150 with two decimals).
  must(tx->Insert(tessaly::Context::Background(), "SYSTEM",
                  {{"USER_NAME", text("BENCH")},
                   {"COUNTRY", text("U.S.")},
                   {"TAX_RATE", must(value::NewDecimal(625, 2))},
                   {"TAX_RATE2", must(value::NewDecimal(150, 2))},
                   {"TAXOVERTAX", value::NewBool(true)}}));
  const tessaly::auth::Principal actor{.user_id = "BENCH"};

  // This one draft serves the untimed first preview and every timed one. A new draft per pass
  // would put the first preview's work into the measurement.
  tessaly::record::Draft draft = largeOrder();
  const quillstone::orders::Totals first =
      must(qs::PreviewOrder(tessaly::Context::Background(), *tx, actor, draft, false));
  const std::vector<quillstone::orders::Line> lines = linesOf(draft);
  // The same tax as the profile row, written as exact fractions: 25/4 is 6.25 and 3/2 is 1.50. A
  // change to either place needs the same change in the other, or the check below stops the run.
  const quillstone::orders::Tax tax = [] {
    quillstone::orders::Tax t;
    t.First = *quillstone::orders::Exact::Read("25/4");
    t.Second = *quillstone::orders::Exact::Read("3/2");
    t.OverTax = true;
    t.Known = true;
    return t;
  }();
  // The ratio means something only if both sides price the same order, so differing totals end the
  // benchmark before any timing.
  if (must(quillstone::orders::Sum(lines, tax)).Total != first.Total) {
    state.SkipWithError("the rule's sum differs from the preview's");
    return;
  }

  double preview_seconds = 0, sum_seconds = 0;
  // Both batches run in every iteration, so a slow spell of the machine tends to touch both. The
  // benchmark's own time therefore covers previews and sums together; only the counters tell them
  // apart.
  for (auto _ : state) {
    preview_seconds += secondsOf([&] {
      for (int pass = 0; pass < kPasses; ++pass) {
        benchmark::DoNotOptimize(
            must(qs::PreviewOrder(tessaly::Context::Background(), *tx, actor, draft, false)));
      }
    });
    sum_seconds += secondsOf([&] {
      for (int pass = 0; pass < kPasses; ++pass) {
        benchmark::DoNotOptimize(must(quillstone::orders::Sum(lines, tax)));
      }
    });
  }
  must(tx->Rollback());
  must(db->Close());
  // Five iterations of 200 passes make 1,000 calls per side, so 0.5 seconds of previews would read
  // as 500 microseconds each. The ratio needs no such division, since both sides ran equally
  // often.
  const double passes = static_cast<double>(state.iterations()) * kPasses;
  state.counters["preview_us"] = preview_seconds / passes * 1e6;
  state.counters["sum_us"] = sum_seconds / passes * 1e6;
  state.counters["ratio"] = preview_seconds / sum_seconds;
}

BENCHMARK(BM_PreviewAfterTheFirst)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
