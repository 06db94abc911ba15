// The customer lookup of order entry at each keystroke, on the legacy
// CUSTOMER table of a copy of the workspace: the unpaired account name
// match and the billing phone match, called by name as order entry calls
// them, each timed in the same run against one page query of the same
// prefix in the same order (two rows, case as stored, no folding). The
// counter page_ratio is the match's time per call divided by the page
// query's: the price of the case walks, the folding and the whole-prefix
// reads that the match needs to give its rows in folded order.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bench_util.h"
#include "quillstone/legacy/register.h"
#include "quillstone/store/customer_match.h"
#include "quillstone/tessalyqs/application/workspace_definition.h"
#include "quillstone/tessalyqs/workspace/test_util.h"
#include "tessaly/store/store.h"
#include "tessaly/store/zarerid/statements.h"
#include "tessaly/value/value.h"

namespace quillstone::tessalyqs {
namespace {

using tessaly::Context;
using tessaly::bench::must;
namespace store = tessaly::store;
namespace value = tessaly::value;

constexpr std::string_view kNameMatch = "qs.customer.match.ACCT_NAME.false.false.false";
constexpr std::string_view kPhoneMatch = "qs.customer.match.PHONE.true.false.false";
// One page query of CUSTOMER in a native order (the first argument) for a
// prefix (the third) of a field (the second): the ids of its first two
// active records, as the store's order and comparison give them.
constexpr std::string_view kPage = "bench.customer.page";

tessaly::Result<std::vector<std::vector<value::Value>>> pageQuery(
    const Context& ctx, tessaly::store::zarerid::Reader& reader,
    const std::vector<value::Value>& args) {
  const store::Select select{
      .Entity = "CUSTOMER",
      .Where = store::Filter{.All = true,
                             .Conditions = {{.Field = args[1].String(),
                                             .Op = std::string(store::OpPrefix),
                                             .Value = args[2]}}},
      .Key = args[0].String(),
      .From = store::Position::First,
      .Limit = 2,
  };
  TY_ASSIGN_OR_RETURN(const store::Page page, reader.Select(ctx, select));
  std::vector<std::vector<value::Value>> rows;
  for (const tessaly::record::Record& r : page.Rows) rows.push_back({r.ID->front()});
  return rows;
}

// What the user has typed so far, and the same prefix as the table stores
// it, for the page query.
struct keystroke {
  std::string_view typed, stored;
};
constexpr keystroke kNames[] = {{"m", "M"}, {"mr", "MR"}, {"mr. j", "MR. J"}, {"zz", "ZZ"}};
constexpr keystroke kPhones[] = {{"(", "("}, {"(217)", "(217)"}, {"(217)4", "(217)4"}};

// A read snapshot of a copy of the legacy workspace opened with its driver
// configuration, the two match statements and the page query declared.
class Fixture {
 public:
  Fixture() {
    legacy::Register();
    definition_ = must(ZareridDefinition(copy_.path(), {.Currency = "$"}, true, false));
    definition_.Driver.Statements.Reads[std::string(kPage)] = pageQuery;
    std::vector<store::Statement> statements;
    for (std::string_view name : {kNameMatch, kPhoneMatch, kPage}) {
      statements.push_back({.Name = std::string(name), .Results = {{.Type = value::Integer}}});
    }
    db_ = must(testing::openWorkspace(definition_.Driver, copy_.path(),
                                      testing::dictionaryOf(definition_.Definition), statements));
    tx_ = must(db_->Begin(Context::Background(), store::TxMode::ReadSnapshot, {}));
  }
  ~Fixture() {
    must(tx_->Rollback());
    must(db_->Close());
  }

  store::Tx& tx() { return *tx_; }

 private:
  testing::WorkspaceCopy copy_;
  WorkspaceDefinition definition_;
  std::unique_ptr<store::DB> db_;
  std::unique_ptr<store::Tx> tx_;
};

double seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// The match `statement` of `typed` in `field` against the page query of
// `stored` in the field's order.
void run(benchmark::State& state, std::string_view statement, std::string_view field, bool billing,
         std::string_view order, const keystroke& key) {
  Fixture f;
  std::vector<value::Value> args;
  for (const std::string& arg : must(quillstone::store::OrderCustomerMatchParameters(
           field, key.typed, billing, std::nullopt))) {
    args.push_back(must(value::NewText(arg)));
  }
  const std::vector<value::Value> page = {must(value::NewText(order)), must(value::NewText(field)),
                                          must(value::NewText(key.stored))};
  std::chrono::steady_clock::duration match_time{}, page_time{};
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto rows = must(testing::queryRows(f.tx(), statement, args));
    auto middle = std::chrono::steady_clock::now();
    state.PauseTiming();
    auto pageRows = must(testing::queryRows(f.tx(), kPage, page));
    page_time += std::chrono::steady_clock::now() - middle;
    state.ResumeTiming();
    match_time += middle - start;
    benchmark::DoNotOptimize(rows);
    benchmark::DoNotOptimize(pageRows);
  }
  state.SetLabel(std::string(key.typed));
  state.counters["page_ratio"] = seconds(match_time) / seconds(page_time);
}

void BM_AccountNameMatch(benchmark::State& state) {
  run(state, kNameMatch, "ACCT_NAME", false, "by_name", kNames[state.range(0)]);
}
// Real time: the driver's reads run on its worker thread.
BENCHMARK(BM_AccountNameMatch)
    ->DenseRange(0, std::size(kNames) - 1)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

void BM_BillingPhoneMatch(benchmark::State& state) {
  run(state, kPhoneMatch, "PHONE", true, "by_phone", kPhones[state.range(0)]);
}
BENCHMARK(BM_BillingPhoneMatch)
    ->DenseRange(0, std::size(kPhones) - 1)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace
}  // namespace quillstone::tessalyqs
