// The review step of a cash-register receipt, as the register runs it each
// time entry moves onto the review: the allocation context read back from
// "_RECEIPT_CONTEXT", ten planned applications replayed, the choices, the
// summary and the cards of the next "Apply payment" question. Timed for a
// billing customer with 1,000 open invoices against the same step for a
// customer with one invoice, in the same run; the counter
// one_invoice_ratio is the first's time per step divided by the second's.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "quillstone/editor/receipt.h"
#include "quillstone/store/invoice.h"
#include "quillstone/store/receipt_plan.h"
#include "tessaly/base/json.h"

namespace quillstone::editor {
namespace {

using tessaly::bench::must;

store::Record openInvoice(std::int64_t id) {
  return store::Record{.ID = id,
                       .Version = 4,
                       .Values = {{"POSTED", "true"},
                                  {"WORK_ORDER", fmt::format("{:05d}", id)},
                                  {"INVOICE_NO", fmt::format("{:06d}", id)},
                                  {"WORK_DATE", "2026-01-15"},
                                  {"STREET", "12 ELM ST"},
                                  {"BALANCE", "120.00"},
                                  {"INTEREST", "3.50"},
                                  {"INT_PAID", "0.00"},
                                  {"WORK_TOTAL", "120.00"},
                                  {"TAX_TOTAL", "9.00"},
                                  {"OTHER_TAX", "0.00"},
                                  {"DUE_DATE", id % 2 == 0 ? "2026-02-15" : "2026-04-15"},
                                  {"BILL_PHONE", "(415)555-0101"},
                                  {"BILL_TO", "ACME"}}};
}

// The form as it stands when entry reaches the review again after ten
// applications: the context and the plan in its hidden values.
entry::State reviewState(const receiptDraft& draft, int invoices) {
  const store::Record customer{.ID = 7,
                               .Version = 3,
                               .Values = {{"PHONE", "(415)555-0101"},
                                          {"ACCT_NAME", "ACME"},
                                          {"SITE_BILL", "B"}}};
  std::vector<store::Record> all;
  for (int id = 1; id <= invoices; ++id) all.push_back(openInvoice(id));
  const store::ReceiptAllocationContext context = must(store::BuildReceiptReview(
      draft.actor, draft.today, customer,
      store::BuildOrderSaveChoices(draft.actor, 1, 1, "", "shared"), all));

  tessaly::json::Writer plan;
  plan.BeginObject().Key("Key").String(context.Fingerprint + "//1000.00/").Key("Applications");
  plan.BeginArray();
  for (int i = 0; i < 10; ++i) {
    const store::ReceiptApplication application{
        .OrderID = 1 + i % invoices, .Version = 4, .Amount = "5.00"};
    must(application.WriteJSON(plan));
  }
  plan.EndArray().EndObject();

  entry::State state;
  state.Values = {{"AMOUNT", "1000.00"},
                  {"_RECEIPT_CONTEXT", must(context.ToJSON())},
                  {"_RECEIPT_APPLICATIONS", plan.text()},
                  {"_RECEIPT_APPLY_TARGET", "1"}};
  return state;
}

double seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

std::chrono::steady_clock::duration timedReview(const receiptDraft& draft,
                                                const entry::State& state) {
  const entry::Evaluation eval{
      .State = &state, .Field = "_RECEIPT_REVIEW", .Direction = 1, .Intent = {.Action = "next"}};
  const auto start = std::chrono::steady_clock::now();
  entry::Decision decision = must(draft.review(eval));
  const auto took = std::chrono::steady_clock::now() - start;
  if (!decision.Question) std::abort();
  benchmark::DoNotOptimize(decision);
  return took;
}

void BM_ReceiptReviewStep(benchmark::State& state) {
  const receiptDraft draft{
      .actor = "ann",
      .today = "2026-03-10",
      .clock = {.At = tessaly::Instant(std::chrono::sys_days(std::chrono::year(2026) / 3 / 10))}};
  const entry::State many = reviewState(draft, 1000);
  const entry::State one = reviewState(draft, 1);
  std::chrono::steady_clock::duration many_time{}, one_time{};
  for (auto _ : state) {
    many_time += timedReview(draft, many);
    state.PauseTiming();
    one_time += timedReview(draft, one);
    state.ResumeTiming();
  }
  const double steps = static_cast<double>(state.iterations());
  state.counters["many_us"] = seconds(many_time) * 1e6 / steps;
  state.counters["one_us"] = seconds(one_time) * 1e6 / steps;
  state.counters["one_invoice_ratio"] = seconds(many_time) / seconds(one_time);
}
BENCHMARK(BM_ReceiptReviewStep)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillstone::editor
