// The order header's VALID on a copy of the legacy workspace: leaving PHONE
// with the phone of one stored customer (up to the question of what to
// copy, so the profile read, the phone check, the customer match and the
// choice question) and leaving STREET, each timed in the same loop against
// leaving STREET with the framework's default field entry on the same
// draft. The counter default_ratio is the header's time per call divided
// by the default entry's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "quillstone/legacy/register.h"
#include "quillstone/tessalyqs/application/workspace_definition.h"
#include "quillstone/tessalyqs/orders/customer_reads.h"
#include "quillstone/tessalyqs/orders/order_header.h"
#include "quillstone/tessalyqs/workspace/test_util.h"
#include "tessaly/app/contract.h"
#include "tessaly/store/store.h"
#include "tessaly/store/tables.h"
#include "tessaly/value/value.h"

namespace quillstone::tessalyqs {
namespace {

using tessaly::Context;
using tessaly::bench::must;
namespace entry = tessaly::entry;
namespace record = tessaly::record;
namespace store = tessaly::store;
namespace value = tessaly::value;

// A read snapshot of a copy of the workspace with the header's statements
// declared, the header of the Order form and a new order's draft.
class Fixture {
 public:
  Fixture() {
    legacy::Register();
    definition_ = must(ZareridDefinition(copy_.path(), {.Currency = "$"}, true, false));
    std::vector<store::Statement> statements = must(OrderCustomerReadStatements());
    statements.push_back({.Name = "qs.order.profile_owner", .Results = {{.Type = value::Integer}}});
    db_ = must(testing::openWorkspace(definition_.Driver, copy_.path(),
                                      testing::dictionaryOf(definition_.Definition), statements));
    tx_ = must(db_->Begin(Context::Background(), store::TxMode::ReadSnapshot, {}));
    tables_ = store::JoinTables(*tx_);
    session_.Tables = std::shared_ptr<store::Tables>(tables_.get(), [](store::Tables*) {});
    session_.Principal = {.user_id = "BENCH"};
    session_.BusinessDate = must(value::ParseDate("2024-03-01"));
    header_ = must(jobHeaderFields("AREA1", "ORDERS", "OR_LINES"));
    fallback_ = tessaly::app::ResolveEntity(nullptr).FieldEntry;
    draft_.Entity = "ORDERS";
    draft_.Values = record::ValueMap{{"PHONE", must(value::NewText(uniquePhone()))},
                                     {"STREET", must(value::NewText("1 OAK ST"))}};
  }
  ~Fixture() {
    must(tx_->Rollback());
    must(db_->Close());
  }

  // The VALID of leaving `field` forward, after typing into it.
  entry::Result header(std::string_view field) { return leave(*header_, field); }
  entry::Result fallback(std::string_view field) { return leave(*fallback_, field); }

 private:
  entry::Result leave(const tessaly::app::FieldEntry& hooks, std::string_view field) {
    record::Draft draft = record::CloneDraft(draft_);
    const entry::Eval eval{.Field = std::string(field),
                           .CallingField = std::string(field),
                           .EntryValue = must(value::NewText("")),
                           .Phase = entry::Phase::Depart,
                           .Direction = entry::Direction::Forward,
                           .Assigned = true};
    return must(hooks.Valid(Context::Background(), session_, tx_.get(), draft, eval));
  }
  // The phone of a stored customer that no other customer's phone begins
  // with.
  std::string uniquePhone() {
    for (std::int64_t recno = 1;; ++recno) {
      auto customer =
          tx_->Get(Context::Background(), "CUSTOMER", record::ID{value::NewInteger(recno)});
      if (!customer) break;
      if (customer->DeletedAt) continue;
      const std::string phone = customer->Values->at("PHONE").String();
      if (phone.size() != 13) continue;
      if (must(ReadOrderCustomerMatches(Context::Background(), *tx_, "PHONE", phone, false, {}))
              .size() == 1) {
        return phone;
      }
    }
    std::fprintf(stderr, "no customer with a phone of its own\n");
    std::abort();
  }

  testing::WorkspaceCopy copy_;
  WorkspaceDefinition definition_;
  std::unique_ptr<store::DB> db_;
  std::unique_ptr<store::Tx> tx_;
  std::unique_ptr<store::Tables> tables_;
  tessaly::app::Session session_;
  std::shared_ptr<const OrderHeaderFields> header_;
  std::shared_ptr<const tessaly::app::FieldEntry> fallback_;
  record::Draft draft_;
};

double seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

void run(benchmark::State& state, std::string_view field, bool asks) {
  Fixture f;
  std::chrono::steady_clock::duration header_time{}, default_time{};
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    entry::Result result = f.header(field);
    auto middle = std::chrono::steady_clock::now();
    state.PauseTiming();
    entry::Result baseline = f.fallback("STREET");
    default_time += std::chrono::steady_clock::now() - middle;
    state.ResumeTiming();
    header_time += middle - start;
    if (result.Decision.has_value() != asks) {
      state.SkipWithError("unexpected answer of the header");
      break;
    }
    benchmark::DoNotOptimize(result);
    benchmark::DoNotOptimize(baseline);
  }
  state.counters["default_ratio"] = seconds(header_time) / seconds(default_time);
}

void BM_LeavePhoneOfAStoredCustomer(benchmark::State& state) { run(state, "PHONE", true); }
// Real time: the driver's reads run on its worker thread.
BENCHMARK(BM_LeavePhoneOfAStoredCustomer)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_LeaveStreet(benchmark::State& state) { run(state, "STREET", false); }
BENCHMARK(BM_LeaveStreet)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace quillstone::tessalyqs
