// Compiling and evaluating a typical report formula: a dozen operators and
// two function calls over five fields of a row.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "tessaly/expression/program.h"

namespace tessaly::expression {
namespace {

// Times the two halves of formula work apart: evaluating a program parsed beforehand, and parsing
// the same text anew in each iteration. Evaluation aborts the process if the formula does not
// parse.
constexpr std::string_view kFormula =
    "IIF(qty > 0 && price >= 0, "
    "ROUND(qty * price * (1 - discount / 100) + shipping * 1.5, 2), 0) - tax * 2 + 1";

Context sampleRow() {
  Context context;
  // Both conditions of the IIF hold for this row: 3 * 19.99 * 0.9 + 4.5 * 1.5 = 60.723, rounded to
  // 60.72, and less 2.5 plus 1 gives 59.22.
  context.row = {
      {"QTY", Integer(3)},
      {"PRICE", Numeric("19.99").value()},
      {"DISCOUNT", Integer(10)},
      {"SHIPPING", Numeric("4.5").value()},
      {"TAX", Numeric("1.25").value()},
  };
  return context;
}

Program compiled() {
  auto program = Parse(kFormula);
  if (!program) {
    std::fprintf(stderr, "%s\n", program.error().message().c_str());
    std::abort();
  }
  return *std::move(program);
}

void BM_Evaluate(benchmark::State& state) {
  const Program program = compiled();
  const Context context = sampleRow();
  for (auto _ : state) {
    auto value = program.Evaluate(context);
    benchmark::DoNotOptimize(value);
  }
  state.SetItemsProcessed(state.iterations());
  // One more evaluation outside the timed loop puts the result beside the timing.
  state.SetLabel(program.Evaluate(context)->String());
}
BENCHMARK(BM_Evaluate);

void BM_Parse(benchmark::State& state) {
  for (auto _ : state) {
    auto program = Parse(kFormula);
    benchmark::DoNotOptimize(program);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Parse);

}  // namespace
}  // namespace tessaly::expression
