// The framework's cost per request: a signed-in "GET /api/me" through the
// plain HTTP host and Runtime::Handler (the request lock, the web server's
// router and wrapper, the sign-in service's session lookup over the
// in-memory store) is timed beside a handler that answers 200 at once
// through the same host, in the same iterations, each over its own
// kept-alive loopback connection. Counters: requests per second of each
// and the ratio of the runtime's time over the bare handler's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "bench/bench_util.h"
#include "tessaly/host/host.h"
#include "tessaly/host/hosttest/hosttest.h"
#include "tessaly/open_testing.h"
#include "tessaly/runtime.h"
#include "tessaly/web/http/client.h"
#include "tessaly/web/webtest/webtest.h"

namespace tessaly {
namespace {

using bench::must;
namespace http = web::http;
using steady = std::chrono::steady_clock;

class answerAtOnce : public http::Handler {
 public:
  void ServeHTTP(http::ResponseWriter& w, http::Request&) const override { w.WriteHeader(200); }
};

void expect(Result<http::ClientResponse> answer, int status) {
  const http::ClientResponse got = must(std::move(answer));
  if (got.status != status) {
    std::fprintf(stderr, "status %d: %s\n", got.status, got.body.c_str());
    std::abort();
  }
}

void BM_SignedInMeAgainstBareHandler(benchmark::State& state) {
  opentest::Opening opening;
  std::unique_ptr<Runtime> runtime = must(opening.Open());
  must(runtime->SetUser(Context::Background(), "bench", "ann", "temporary1", "*"));
  host::hosttest::Running served(host::HTTP{}, runtime->Handler());
  host::hosttest::Running bare(host::HTTP{}, std::make_shared<answerAtOnce>());
  web::webtest::Client client(must(http::Client::Connect("127.0.0.1", served.port)));
  client.user.clear();
  expect(client.Post("/api/signin", R"({"User":"ann","Password":"temporary1"})"), 200);
  expect(client.Post("/api/password", R"({"Current":"temporary1","New":"a longer secret"})"),
         200);
  auto baseline = must(http::Client::Connect("127.0.0.1", bare.port));
  const http::ClientRequest get{.target = "/"};

  double runtime_seconds = 0;
  double bare_seconds = 0;
  for (auto _ : state) {
    const auto start = steady::now();
    benchmark::DoNotOptimize(must(baseline->Do(get)));
    const auto between = steady::now();
    benchmark::DoNotOptimize(must(client.Get("/api/me")));
    const auto end = steady::now();
    bare_seconds += std::chrono::duration<double>(between - start).count();
    runtime_seconds += std::chrono::duration<double>(end - between).count();
    state.SetIterationTime(std::chrono::duration<double>(end - between).count());
  }
  expect(client.Get("/api/me"), 200);
  const auto n = static_cast<double>(state.iterations());
  state.counters["runtime_rps"] = n / runtime_seconds;
  state.counters["bare_rps"] = n / bare_seconds;
  state.counters["ratio"] = runtime_seconds / bare_seconds;
}
BENCHMARK(BM_SignedInMeAgainstBareHandler)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tessaly
