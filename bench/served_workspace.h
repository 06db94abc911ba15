// The product served in process on a copy of the legacy DBF workspace, as
// the program serves it in server mode: the framework opened through the
// product host's driver with the product's report output, the product's
// routes around it, on a loopback HTTP server whose handler times every
// request inside the server. A signed-in supervisor's client, and the
// engine and web server the runtime built, for the same work run directly
// in the same benchmark.
#ifndef BENCH_SERVED_WORKSPACE_H_
#define BENCH_SERVED_WORKSPACE_H_

// First: the unqualified Result of its declarations would otherwise find
// the list reports' Result struct of tessaly::report, which the product's
// report output brings in.
#include "tessaly/report/definition/definition.h"
// clang-format off

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "bench/bench_util.h"
#include "quillstone/legacy/register.h"
#include "quillstone/qshost/host.h"
#include "quillstone/tessalyqs/application/workspace_definition.h"
#include "quillstone/tessalyqs/workspace/test_util.h"
#include "tessaly/base/context.h"
#include "tessaly/open_testing.h"
#include "tessaly/runtime.h"
#include "tessaly/web/http/client.h"
#include "tessaly/web/http/server.h"
#include "tessaly/web/webtest/webtest.h"
// clang-format on

namespace tessaly::bench {

// Times every request inside the server.
class timedHandler : public web::http::Handler {
 public:
  explicit timedHandler(std::shared_ptr<const web::http::Handler> inner)
      : inner_(std::move(inner)) {}

  void ServeHTTP(web::http::ResponseWriter& w, web::http::Request& r) const override {
    const auto start = std::chrono::steady_clock::now();
    inner_->ServeHTTP(w, r);
    nanos_ += (std::chrono::steady_clock::now() - start).count();
    ++requests_;
  }
  void Reset() const {
    nanos_ = 0;
    requests_ = 0;
  }
  double MicrosPerRequest() const {
    return requests_ == 0 ? 0 : static_cast<double>(nanos_) / 1000.0 / requests_;
  }

 private:
  std::shared_ptr<const web::http::Handler> inner_;
  mutable std::atomic<std::int64_t> nanos_{0};
  mutable std::atomic<std::int64_t> requests_{0};
};

class servedWorkspace {
 public:
  using json = nlohmann::json;

  servedWorkspace() {
    quillstone::legacy::Register();
    host_.Dir = copy_.path();
    host_.Remote = true;
    host_.Window = window_;
    auto built = must(quillstone::tessalyqs::ZareridDefinition(host_.Dir, {.Currency = "$"},
                                                               true, host_.Remote));
    runtime_ = must(tessaly::Open(
        Context::Background(), std::move(built.Definition),
        quillstone::tessalyqs::workspaceConfig(host_.Driver(std::move(built.Driver)), host_.Dir,
                                               "shared-workspace")));
    must(host_.Run(Context::Background(), runtime_->Handler()));
    timer = std::make_shared<timedHandler>(window_->kept);
    transport_ = std::make_unique<web::http::Server>(timer, web::http::ServerOptions{});
    must(transport_->Listen("127.0.0.1:0"));
    serving_ = std::async(std::launch::async,
                          [this] { return transport_->Serve(Context::Background()); });
    client_ = must(web::http::Client::Connect("127.0.0.1", transport_->Port()));
    client_->timeout = std::chrono::minutes(5);

    web::http::ClientRequest signin{.method = "POST", .target = "/api/signin"};
    signin.headers.Set("Content-Type", "application/json");
    signin.body = R"({"User":"SUPERVISOR","Password":"master"})";
    const web::http::ClientResponse said = must(client_->Do(signin));
    const std::string set = said.headers.Get("Set-Cookie");
    cookie_ = set.substr(0, set.find(';'));
    if (cookie_.empty()) fail("the sign-in set no cookie: " + said.body);
    scope_ = Post("/api/session/start", json::object()).value("scope", "");
  }
  ~servedWorkspace() {
    client_.reset();
    (void)transport_->Shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(10));
    (void)serving_.get();
    (void)runtime_->Close();
  }
  servedWorkspace(const servedWorkspace&) = delete;
  servedWorkspace& operator=(const servedWorkspace&) = delete;

  // The answer's JSON in the supervisor's session frame; aborts unless the
  // status is 200.
  json Post(const std::string& target, const json& body) {
    return json::parse(call("POST", target, body.dump()));
  }
  json Get(const std::string& target) { return json::parse(Download(target)); }
  // The body of a 200 answer to GET `target`; aborts on any other.
  std::string Download(const std::string& target) { return call("GET", target, ""); }

  const engine::Engine& engine() const { return *runtimePeer::Parts(*runtime_).engine; }
  web::webtest::Peer peer() const { return web::webtest::Peer(*runtimePeer::Parts(*runtime_).server); }

  std::shared_ptr<timedHandler> timer;

 private:
  [[noreturn]] static void fail(const std::string& why) {
    std::fprintf(stderr, "%s\n", why.substr(0, 600).c_str());
    std::abort();
  }
  std::string call(std::string method, const std::string& target, std::string body) {
    web::http::ClientRequest request{.method = std::move(method), .target = target};
    request.headers.Set("Cookie", cookie_);
    if (!scope_.empty()) request.headers.Set("X-Tessaly-Session", scope_);
    if (request.method != "GET") request.headers.Set("Content-Type", "application/json");
    request.body = std::move(body);
    const web::http::ClientResponse got = must(client_->Do(request));
    if (got.status != 200) fail(target + ": " + std::to_string(got.status) + " " + got.body);
    return got.body;
  }

  // A framework host that keeps the handler it is asked to run.
  struct keptHost : host::Host {
    Status Run(const Context&, std::shared_ptr<const web::http::Handler> handler) const override {
      kept = std::move(handler);
      return {};
    }
    mutable std::shared_ptr<const web::http::Handler> kept;
  };

  quillstone::tessalyqs::testing::WorkspaceCopy copy_;
  quillstone::qshost::ZareridHost host_;
  std::shared_ptr<keptHost> window_ = std::make_shared<keptHost>();
  std::unique_ptr<tessaly::Runtime> runtime_;
  std::unique_ptr<web::http::Server> transport_;
  std::future<Status> serving_;
  std::unique_ptr<web::http::Client> client_;
  std::string cookie_, scope_;
};

}  // namespace tessaly::bench

#endif  // BENCH_SERVED_WORKSPACE_H_
