// The product host's server time per request over a copy of the legacy
// workspace, for a signed-in supervisor: GET /api/me (the session probe
// through the framework, then the workspace profile merged in) and GET
// /api/preferences/personal (the probe, then the workspace's preference
// read), each timed beside the framework's own GET /api/me in the same
// run. The requests are served in process with a recorder, so the network
// does not count. The counters "me_ratio" and "personal_ratio" give each
// product route's time as a multiple of the framework's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "bench/bench_util.h"
#include "quillstone/qshost/host.h"
#include "quillstone/qshost/open_testing.h"
#include "quillstone/tessalyqs/workspace/test_util.h"
#include "tessaly/runtime.h"
#include "tessaly/web/http/http.h"

namespace {

namespace qs = quillstone::tessalyqs;
namespace http = tessaly::web::http;
using tessaly::bench::must;

constexpr int kPasses = 200;

// A framework host that keeps the handler it is asked to run.
struct keptHost : tessaly::host::Host {
  tessaly::Status Run(const tessaly::Context&,
                      std::shared_ptr<const http::Handler> handler) const override {
    kept = std::move(handler);
    return {};
  }
  mutable std::shared_ptr<const http::Handler> kept;
};

class Workspace {
 public:
  Workspace() {
    host_.Dir = copy_.path();
    host_.Window = window_;
    runtime_ = must(quillstone::qshost::testing::openRuntime(host_, false));
    framework_ = runtime_->Handler();
    must(host_.Run(tessaly::Context::Background(), framework_));
    product_ = window_->kept;

    http::Request signin = request("POST", "/api/signin");
    signin.body = R"({"User":"SUPERVISOR","Password":"master"})";
    signin.content_length = static_cast<std::int64_t>(signin.body.size());
    signin.headers.Set("Content-Type", "application/json");
    http::Recorder w;
    framework_->ServeHTTP(w, signin);
    const std::string set = w.sent().Get("Set-Cookie");
    cookie_ = set.substr(0, set.find(';'));
  }
  ~Workspace() { must(runtime_->Close()); }

  // Serves GET `path` with the session; false unless it answered 200.
  bool get(const http::Handler& handler, std::string_view path) const {
    http::Request r = request("GET", path);
    r.headers.Set("Cookie", cookie_);
    http::Recorder w;
    handler.ServeHTTP(w, r);
    benchmark::DoNotOptimize(w.body().data());
    return w.status() == 200;
  }
  const http::Handler& framework() const { return *framework_; }
  const http::Handler& product() const { return *product_; }

 private:
  static http::Request request(std::string_view method, std::string_view path) {
    http::Request r;
    r.method = std::string(method);
    r.raw_path = std::string(path);
    r.peer = "127.0.0.1:50000";
    return r;
  }

  qs::testing::WorkspaceCopy copy_;
  quillstone::qshost::ZareridHost host_;
  std::shared_ptr<keptHost> window_ = std::make_shared<keptHost>();
  std::unique_ptr<tessaly::Runtime> runtime_;
  std::shared_ptr<const http::Handler> framework_, product_;
  std::string cookie_;
};

// Seconds per request of `kPasses` GETs of `path`; negative when one failed.
double perRequest(const Workspace& workspace, const http::Handler& handler, std::string_view path) {
  const auto start = std::chrono::steady_clock::now();
  for (int pass = 0; pass < kPasses; ++pass) {
    if (!workspace.get(handler, path)) return -1;
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kPasses;
}

void BM_ProductRoutesBesideTheFrameworksProfile(benchmark::State& state) {
  Workspace workspace;
  double framework = 0, me = 0, personal = 0;
  for (auto _ : state) {
    const double f = perRequest(workspace, workspace.framework(), "/api/me");
    const double m = perRequest(workspace, workspace.product(), "/api/me");
    const double p = perRequest(workspace, workspace.product(), "/api/preferences/personal");
    if (f < 0 || m < 0 || p < 0) {
      state.SkipWithError("a request did not answer 200");
      return;
    }
    framework += f;
    me += m;
    personal += p;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["framework_me_us"] = framework / n * 1e6;
  state.counters["me_us"] = me / n * 1e6;
  state.counters["personal_us"] = personal / n * 1e6;
  state.counters["me_ratio"] = me / framework;
  state.counters["personal_ratio"] = personal / framework;
}

BENCHMARK(BM_ProductRoutesBesideTheFrameworksProfile)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
