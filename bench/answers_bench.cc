// A command that asks N questions, run once with the N answers a user gave
// them (listed in the reverse of the order asked), through the engine's
// durable runner on the in-memory store: 300 and 3,000 answers. Every step
// of the run should be linear in the answers, so ten times the answers
// should take about ten times as long; the counter "s_per_answer" gives
// one run's time per answer, which should stay about the same at both
// sizes.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "tessaly/engine/engine.h"
#include "tessaly/engine/enginetest/durable.h"

namespace tessaly::engine {
namespace {

using bench::must;

std::string questionID(std::int64_t i) { return "q" + std::to_string(i); }

void BM_CommandOfManyAnswers(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  auto command = std::make_shared<enginetest::ScriptedCommand>(
      "order.close",
      [n](const Context& ctx, work::Unit& unit, const work::Request&) -> Result<work::Result> {
        for (std::int64_t i = 0; i < n; ++i) {
          TY_ASSIGN_OR_RETURN(work::Answer answer,
                              unit.Require(ctx, {.ID = questionID(i),
                                                 .Question = "Go on?",
                                                 .Buttons = {{.ID = "yes"}, {.ID = "no"}},
                                                 .Cancel = "no",
                                                 .Facts = "f"}));
          if (answer.Button != "yes") return std::unexpected(Error::New("wrong answer"));
        }
        return work::Result{};
      });
  enginetest::Builder builder;
  builder.authorizer->Allow(enginetest::Any, enginetest::Any, enginetest::Any, enginetest::Any);
  builder.options = {WithCommands({command})};
  enginetest::DurableBed bed = must(enginetest::BuildDurable(builder));

  work::Request request{.Op = {.Principal = "ann", .Command = "order.close"},
                        .Entity = "ORDER",
                        .Revision = 1};
  for (std::int64_t i = n - 1; i >= 0; --i) {
    request.Answers.push_back(
        {.DecisionID = questionID(i), .Button = "yes", .Facts = "f", .Revision = 1});
  }
  app::Session session;
  session.ID = "s1";
  session.Principal = enginetest::User("ann");
  session.BusinessDate = *value::NewDate(2024, 3, 5);
  int run = 0;
  for (auto _ : state) {
    // A new operation per run: a completed one would only replay.
    request.Op.ID = "op-" + std::to_string(++run);
    CommandExecution done = must(bed.engine->Command(Context::Background(), session, request));
    if (!done.Result.Outcome.empty() && done.Result.Outcome != "done") {
      state.SkipWithError(("the command ended " + done.Result.Outcome).c_str());
      return;
    }
  }
  state.counters["s_per_answer"] = benchmark::Counter(
      static_cast<double>(n),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_CommandOfManyAnswers)->Arg(300)->Arg(3000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessaly::engine
