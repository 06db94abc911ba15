// The cost of the dedicated HTTPS host's guard: one small GET over a
// kept-alive loopback connection through DedicatedHTTPS (TLS and the guard)
// is timed beside the same GET through the plain HTTP host in the same
// iterations (counter ratio: the guarded time over the plain time).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "bench/bench_util.h"
#include "tessaly/host/host.h"
#include "tessaly/host/hosttest/hosttest.h"
#include "tessaly/web/http/client.h"

namespace tessaly::host {
namespace {

using bench::must;
namespace http = web::http;
using steady = std::chrono::steady_clock;

class smallAnswer : public http::Handler {
 public:
  void ServeHTTP(http::ResponseWriter& w, http::Request&) const override {
    w.Header().Set("Content-Type", "text/plain; charset=utf-8");
    (void)w.Write("ok\n");
  }
};

void BM_GuardedGetAgainstPlainHTTP(benchmark::State& state) {
  const auto handler = std::make_shared<smallAnswer>();
  const http::TLSConfig certificate = http::TestCertificate();
  DedicatedHTTPS guarded;
  guarded.TLS =
      TLSConfig{.Certificates = {{certificate.certificate_pem, certificate.private_key_pem}}};
  guarded.Origin = "https://localhost";
  hosttest::Running plain_run(HTTP{}, handler);
  hosttest::Running guarded_run(guarded, handler);
  auto plain = must(http::Client::Connect("127.0.0.1", plain_run.port));
  auto secure = must(http::Client::Connect(
      "127.0.0.1", guarded_run.port,
      http::ClientTLS{.trusted_pem = certificate.certificate_pem, .server_name = "localhost"}));
  http::ClientRequest get{.target = "/"};
  get.headers.Set("Host", "localhost");

  double plain_seconds = 0;
  double guarded_seconds = 0;
  for (auto _ : state) {
    const auto start = steady::now();
    benchmark::DoNotOptimize(must(plain->Do(get)));
    const auto between = steady::now();
    benchmark::DoNotOptimize(must(secure->Do(get)));
    const auto end = steady::now();
    plain_seconds += std::chrono::duration<double>(between - start).count();
    guarded_seconds += std::chrono::duration<double>(end - between).count();
    state.SetIterationTime(std::chrono::duration<double>(end - between).count());
  }
  state.counters["plain_us"] = 1e6 * plain_seconds / static_cast<double>(state.iterations());
  state.counters["ratio"] = guarded_seconds / plain_seconds;
}
BENCHMARK(BM_GuardedGetAgainstPlainHTTP)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tessaly::host
