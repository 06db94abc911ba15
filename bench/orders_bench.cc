// The cost of exact order arithmetic at each field-entry step, on an order
// of 99 service lines:
//
//   sum      read every line as it is being edited and total the order with
//            two taxes, time and the commissionable amount;
//   project  project the stored order and its lines into a stored
//            calculation, with its fingerprints and proof.
//
// Both are timed beside a baseline in the same run: a plain 64-bit loop over
// the same cents that adds the subtotal and the taxable amounts and rounds
// the two taxes. The counters give each step in microseconds and its ratio
// to the baseline.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "quillstone/orders/calculation.h"
#include "quillstone/orders/pricing.h"
#include "tessaly/decimal/decimal.h"

namespace quillstone::orders {
namespace {

using tessaly::bench::must;

constexpr int kLines = 99;
constexpr int kRounds = 200;  // steps timed per iteration

struct Order {
  CalculationRecord record;
  std::vector<CalculationRecord> lines;
  std::vector<ServiceValues> editing;
  std::vector<std::int64_t> cents;
  std::vector<int> codes;
};

Order sampleOrder() {
  Order order;
  std::int64_t total = 0;
  for (int i = 0; i < kLines; ++i) {
    const std::int64_t cents = 1999 + 137 * i;
    const std::string price = tessaly::decimal::Format(cents, 2);
    const std::string tax = std::to_string(i % 4);
    const std::string time = fmt::format("{:02d}:{:02d}:00", i % 3, (i * 7) % 60);
    order.lines.push_back(CalculationRecord{
        i + 1,
        1,
        false,
        {{"PRICE", price}, {"I_TAX", tax}, {"I_TIME", time}, {"PAY_COMM", "1.0"}}});
    order.editing.push_back(
        ServiceValues{{"PRICE", price}, {"I_TAX", tax}, {"I_TIME", time}, {"PAY_COMM", "1.0"}});
    order.cents.push_back(cents);
    order.codes.push_back(i % 4);
    total += cents;
  }
  order.record = CalculationRecord{500,
                                   7,
                                   false,
                                   {{"BASE_PRICE", tessaly::decimal::Format(total, 2)},
                                    {"TAX_TOTAL", "0.00"},
                                    {"OTHER_TAX", "0.00"},
                                    {"TIME_TOTAL", " 99:00"},
                                    {"WORK_ORDER", "A500"}}};
  return order;
}

// What a plain program would do: 64-bit cents, taxes at 5 and 8 percent
// rounded half up.
std::int64_t plainTotal(const std::vector<std::int64_t>& cents, const std::vector<int>& codes) {
  std::int64_t subtotal = 0, taxable1 = 0, taxable2 = 0;
  for (std::size_t i = 0; i < cents.size(); ++i) {
    subtotal += cents[i];
    if (codes[i] == 1 || codes[i] == 3) taxable1 += cents[i];
    if (codes[i] == 2 || codes[i] == 3) taxable2 += cents[i];
  }
  return subtotal + (taxable1 * 5 + 50) / 100 + (taxable2 * 8 + 50) / 100;
}

double microsecondsOf(auto&& work) {
  const auto start = std::chrono::steady_clock::now();
  for (int round = 0; round < kRounds; ++round) work();
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
      .count();
}

void BM_OrderArithmetic(benchmark::State& state) {
  const Order order = sampleOrder();
  const Tax tax{Exact(5), Exact(8), false, true, "", "", "bench"};
  double sum = 0, project = 0, plain = 0;
  for (auto _ : state) {
    sum += microsecondsOf([&] {
      std::vector<Line> lines;
      lines.reserve(order.editing.size());
      for (const ServiceValues& values : order.editing) lines.push_back(PreviewLine(values));
      benchmark::DoNotOptimize(must(Sum(lines, tax)));
    });
    project += microsecondsOf([&] {
      benchmark::DoNotOptimize(must(ProjectCalculation(order.record, order.lines, "edit")));
    });
    plain += microsecondsOf([&] {
      std::vector<std::int64_t> cents = order.cents;
      benchmark::DoNotOptimize(cents.data());
      benchmark::DoNotOptimize(plainTotal(cents, order.codes));
    });
  }
  const double steps = static_cast<double>(state.iterations()) * kRounds;
  state.counters["sum_us"] = sum / steps;
  state.counters["project_us"] = project / steps;
  state.counters["plain_us"] = plain / steps;
  state.counters["sum_ratio"] = sum / plain;
  state.counters["project_ratio"] = project / plain;
}
BENCHMARK(BM_OrderArithmetic)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillstone::orders
