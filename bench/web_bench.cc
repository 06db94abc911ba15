// What the web layer adds to the engine per request: a field step on an
// order of 500 lines (to the next header field and back), a Help page of
// 25 customers, a search page of 25 rows and a step of a report's
// parameter prompt (between its two dates). Each is asked of the real
// server over loopback by a kept-alive client and, in the same run, of the
// engine directly from the same state. The counters are the server's time
// per request inside its handler (the client and the transport left out),
// the engine call's time and their ratio.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "bench/bench_util.h"
#include "tessaly/app/contract.h"
#include "tessaly/engine/engine.h"
#include "tessaly/engine/enginetest/entry_hooks.h"
#include "tessaly/engine/enginetest/reports.h"
#include "tessaly/engine/report_prompt.h"
#include "tessaly/web/report_prompt.h"
#include "tessaly/web/webtest/webtest.h"

namespace tessaly::web {
namespace {

using bench::must;
using clock_type = std::chrono::steady_clock;
using nlohmann::json;

constexpr int kLines = 500;
constexpr int kCustomers = 100;

value::Value text(std::string_view s) { return must(value::Parse(value::Text, s)); }

// Times every request inside the server.
class timedHandler : public http::Handler {
 public:
  explicit timedHandler(const http::Handler& inner) : inner_(inner) {}

  void ServeHTTP(http::ResponseWriter& w, http::Request& r) const override {
    const clock_type::time_point start = clock_type::now();
    inner_.ServeHTTP(w, r);
    nanos_ += (clock_type::now() - start).count();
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
  const http::Handler& inner_;
  mutable std::atomic<std::int64_t> nanos_{0};
  mutable std::atomic<std::int64_t> requests_{0};
};

// The web test bed served through timedHandler, with the fixture's customers
// and one client.
struct served {
  explicit served(webtest::BedOptions options = {}) {
    bed = must(webtest::Bed::Build(std::move(options)));
    auto hooks = std::make_shared<app::EntityOverrides>();
    hooks->FieldEntry = std::make_shared<engine::enginetest::FieldEntryFake>();
    bed->SetBehavior("ORDER", hooks);
    timer = std::make_shared<timedHandler>(*bed->server);
    transport = std::make_unique<http::Server>(timer, http::ServerOptions{});
    must(transport->Listen("127.0.0.1:0"));
    serving =
        std::async(std::launch::async, [this] { return transport->Serve(Context::Background()); });
    client = std::make_unique<webtest::Client>(
        must(http::Client::Connect("127.0.0.1", transport->Port())));
    for (int i = 0; i < kCustomers; ++i) {
      must(
          bed->engine.Insert("CUSTOMER", {{"CUSTNO", text(fmt::format("C{:03}", i))},
                                          {"NAME", text(fmt::format("Name {:03}", kCustomers - i))},
                                          {"STATUS", text("A")}}));
    }
  }
  ~served() {
    client.reset();
    (void)transport->Shutdown(clock_type::now() + std::chrono::seconds(10));
    (void)serving.get();
  }

  // The answer's JSON; aborts unless the status is 200.
  json ok(const Result<http::ClientResponse>& r) const {
    const std::string said = webtest::Said(r);
    if (!said.starts_with("200 ")) must(Status(std::unexpected(Error::New(said))));
    return json::parse(said.substr(4));
  }

  const engine::Engine& engine() const { return *bed->engine.engine; }

  std::unique_ptr<webtest::Bed> bed;
  std::shared_ptr<timedHandler> timer;
  std::unique_ptr<http::Server> transport;
  std::future<Status> serving;
  std::unique_ptr<webtest::Client> client;
  const auth::Principal ann = webtest::Principal("ann");
};

void report(benchmark::State& state, const served& s, std::int64_t direct_nanos) {
  const double server = s.timer->MicrosPerRequest();
  const double direct = static_cast<double>(direct_nanos) / 1000.0 /
                        static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
  state.counters["server_us"] = server;
  state.counters["engine_us"] = direct;
  state.counters["ratio"] = direct > 0 ? server / direct : 0;
}

void BM_FieldStepOn500Lines(benchmark::State& state) {
  served s;
  must(s.bed->engine.Insert("ORDER", {{"ORDNO", text("A1")}, {"CUSTNO", text("C000")}}));
  for (int i = 1; i <= kLines; ++i) {
    must(s.bed->engine.Insert("LINE", {{"ORDNO", text("A1")},
                                       {"LINENO", value::NewInteger(i)},
                                       {"ITEM", text(fmt::format("I{}", i % 20))}}));
  }
  const std::string d = s.ok(s.client->Post("/api/open/ORDER", R"({"id":["A1"]})"))["draft"];
  json last = s.ok(s.client->Post("/api/entry/" + d + "/begin", R"({"form":"main","revision":0})"));
  const std::shared_ptr<held> h = s.bed->peer().Held(d);
  std::shared_ptr<const entry::Runtime> runtime;
  Context ectx = Context::Background();
  {
    const std::lock_guard lock(h->mu);
    runtime = h->runtime;
    ectx = engine::WithEntrySession(ectx, h->session);
  }
  s.timer->Reset();
  std::int64_t direct = 0;
  bool forward = true;
  for (auto _ : state) {
    entry::State from;
    {
      const std::lock_guard lock(h->mu);
      from = *h->entry;
    }
    const json step = {{"action", forward ? "next" : "previous"},
                       {"revision", last["draft"]["revision"]},
                       {"serial", last["entry"]["serial"]}};
    last = s.ok(s.client->Post("/api/entry/" + d, step.dump()));
    const clock_type::time_point start = clock_type::now();
    entry::State next = must(runtime->Step(
        ectx, from, {.Kind = forward ? entry::IntentKind::Next : entry::IntentKind::Previous}));
    direct += (clock_type::now() - start).count();
    benchmark::DoNotOptimize(next);
    forward = !forward;
  }
  report(state, s, direct);
  state.counters["lines"] = kLines;
}

void BM_HelpPageOf25(benchmark::State& state) {
  served s;
  const Context ctx = engine::enginetest::DatedContext(s.ann);
  const engine::HelpRequest req{.Entity = "ORDER",
                                .Field = "CUSTNO",
                                .Column = 0,
                                .From = store::Position::First,
                                .Limit = helpPageSize};
  s.timer->Reset();
  std::int64_t direct = 0;
  for (auto _ : state) {
    const json page = s.ok(s.client->Get("/api/help/ORDER/CUSTNO"));
    if (page["rows"].size() != static_cast<std::size_t>(helpPageSize)) std::abort();
    const clock_type::time_point start = clock_type::now();
    engine::HelpPage got = must(s.engine().HelpWithBehavior(ctx, s.ann, req, nullptr));
    direct += (clock_type::now() - start).count();
    benchmark::DoNotOptimize(got);
  }
  report(state, s, direct);
}

void BM_SearchPageOf25(benchmark::State& state) {
  served s;
  const Context ctx = Context::Background();
  const store::Select select{
      .Entity = "CUSTOMER", .Key = "BYNAME", .From = store::Position::First, .Limit = 25};
  s.timer->Reset();
  std::int64_t direct = 0;
  for (auto _ : state) {
    const json page = s.ok(s.client->Get("/api/search/CUSTOMER?key=BYNAME"));
    if (page["rows"].size() != 25) std::abort();
    const clock_type::time_point start = clock_type::now();
    engine::HelpPage got = must(s.engine().SearchHelp(ctx, s.ann, select, nullptr));
    direct += (clock_type::now() - start).count();
    benchmark::DoNotOptimize(got);
  }
  report(state, s, direct);
}

void BM_ReportPromptStep(benchmark::State& state) {
  auto reports = std::make_shared<engine::enginetest::ScriptedReports>();
  reports->reports = {engine::enginetest::ParameterReport()};
  served s({.engine_options = {engine::WithReporting(reports)}});
  json last = s.ok(s.client->Post("/api/report-prompts/PARAMS", "{}"));
  const std::string reader = last["reader"];
  const std::shared_ptr<heldReportPrompt> r = s.bed->peer().ReportPrompt(reader);
  app::Session session;
  {
    const std::lock_guard lock(r->h->mu);
    session = r->h->session;
  }
  s.timer->Reset();
  std::int64_t direct = 0;
  bool forward = true;
  for (auto _ : state) {
    entry::State from;
    {
      const std::lock_guard lock(r->h->mu);
      from = *r->h->entry;
    }
    const json step = {{"action", forward ? "next" : "previous"},
                       {"revision", last["draft"]["revision"]},
                       {"serial", last["entry"]["serial"]}};
    last = s.ok(s.client->Post("/api/report-prompt/" + reader, step.dump()));
    const clock_type::time_point start = clock_type::now();
    entry::State next = must(
        r->prompt->Step(Context::Background(), session, from,
                        {.Kind = forward ? entry::IntentKind::Next : entry::IntentKind::Previous}));
    direct += (clock_type::now() - start).count();
    benchmark::DoNotOptimize(next);
    forward = !forward;
  }
  report(state, s, direct);
}

BENCHMARK(BM_FieldStepOn500Lines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HelpPageOf25)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SearchPageOf25)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReportPromptStep)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tessaly::web
