// What the web layer adds to the engine per request, each asked of a real
// server over loopback by a kept-alive client and, in the same run, of the
// engine directly from the same state. The counters are the server's time
// per request inside its handler (the client and the transport left out),
// the engine call's time and their ratio.
//
// BM_Workspace*: the product as users have it, on a copy of the legacy DBF
// workspace served as the program serves it (served_workspace.h), signed
// in as the supervisor: a field step on job 10910 on the order form (a
// jump from Service / description 1 to Quantity 1 and back), the first
// search page of 25 jobs by last name and a step of the day list's
// parameter prompt (back and forth between its first two fields). Each
// request opens its own read snapshot of the tables, as the server does;
// the direct call reads through the engine's own.
//
// BM_Memstore*: the framework over its in-memory store, without the DBF
// driver's reads, for what the web layer alone adds: a field step on an
// order of 500 lines (to the next header field and back), a Help page of
// 25 customers, a search page of 25 rows and a step of a report's
// parameter prompt (between its two dates).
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
#include "bench/served_workspace.h"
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

using bench::timedHandler;

// The web test bed served through timedHandler, with the fixture's customers
// and one client.
struct served {
  explicit served(webtest::BedOptions options = {}) {
    bed = must(webtest::Bed::Build(std::move(options)));
    auto hooks = std::make_shared<app::EntityOverrides>();
    hooks->FieldEntry = std::make_shared<engine::enginetest::FieldEntryFake>();
    bed->SetBehavior("ORDER", hooks);
    timer = std::make_shared<timedHandler>(
        std::shared_ptr<const http::Handler>(bed->server.get(), [](const http::Handler*) {}));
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

void report(benchmark::State& state, const timedHandler& timer, std::int64_t direct_nanos) {
  const double server = timer.MicrosPerRequest();
  const double direct = static_cast<double>(direct_nanos) / 1000.0 /
                        static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
  state.counters["server_us"] = server;
  state.counters["engine_us"] = direct;
  state.counters["ratio"] = direct > 0 ? server / direct : 0;
}

void BM_MemstoreFieldStepOn500Lines(benchmark::State& state) {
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
  report(state, *s.timer, direct);
  state.counters["lines"] = kLines;
}

void BM_MemstoreHelpPageOf25(benchmark::State& state) {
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
  report(state, *s.timer, direct);
}

void BM_MemstoreSearchPageOf25(benchmark::State& state) {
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
  report(state, *s.timer, direct);
}

void BM_MemstoreReportPromptStep(benchmark::State& state) {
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
  report(state, *s.timer, direct);
}

// The held draft or reader's state and session, as a request finds them.
template <class Held>
std::pair<entry::State, app::Session> heldState(Held& h) {
  const std::lock_guard lock(h.mu);
  return {*h.entry, h.session};
}

// Job 10910 of the workspace held in entry on the order form, at
// Service / description 1; its draft.
std::string orderInEntry(bench::servedWorkspace& s, json& last) {
  const json found = s.Get(
      "/api/search/ORDERS?key=by_WORK_ORDER&field=qs_seek_WORK_ORDER&op=locate&value=10910");
  const json row = s.Post("/api/open/ORDERS", {{"id", found["rows"][0]["id"]}});
  const std::string d = row["draft"];
  last = s.Post("/api/entry/" + d + "/begin",
                {{"form", "order_services"}, {"revision", row["revision"]}});
  last = s.Post("/api/entry/" + d, {{"action", "jump"},
                                    {"field", "I_NAME1"},
                                    {"revision", last["draft"]["revision"]},
                                    {"serial", last["entry"]["serial"]}});
  if (last["entry"].value("active", "") != "I_NAME1") {
    must(Status(std::unexpected(Error::New("job 10910 did not reach I_NAME1: " +
                                           last["entry"].dump().substr(0, 300)))));
  }
  return d;
}

void BM_WorkspaceFieldStep(benchmark::State& state) {
  bench::servedWorkspace s;
  json last;
  const std::string d = orderInEntry(s, last);
  const std::shared_ptr<held> h = s.peer().Held(d);
  std::shared_ptr<const entry::Runtime> runtime;
  {
    const std::lock_guard lock(h->mu);
    runtime = h->runtime;
  }
  s.timer->Reset();
  std::int64_t direct = 0;
  bool forward = true;
  for (auto _ : state) {
    const auto [from, session] = heldState(*h);
    const std::string to = forward ? "QUANTITY1" : "I_NAME1";
    last = s.Post("/api/entry/" + d, {{"action", "jump"},
                                      {"field", to},
                                      {"revision", last["draft"]["revision"]},
                                      {"serial", last["entry"]["serial"]}});
    if (last["entry"].value("active", "") != to) std::abort();
    const clock_type::time_point start = clock_type::now();
    entry::State next =
        must(runtime->Step(engine::WithEntrySession(Context::Background(), session), from,
                           {.Kind = entry::IntentKind::Jump, .Field = to}));
    direct += (clock_type::now() - start).count();
    if (next.Active != to) std::abort();
    forward = !forward;
  }
  report(state, *s.timer, direct);
}

void BM_WorkspaceSearchPage(benchmark::State& state) {
  bench::servedWorkspace s;
  json last;
  const auth::Principal supervisor = heldState(*s.peer().Held(orderInEntry(s, last))).second.Principal;
  const store::Select select{
      .Entity = "ORDERS", .Key = "by_L_NAME", .From = store::Position::First, .Limit = 25};
  s.timer->Reset();
  std::int64_t direct = 0;
  for (auto _ : state) {
    const json page = s.Get("/api/search/ORDERS?key=by_L_NAME");
    if (page["rows"].size() != 25) std::abort();
    const clock_type::time_point start = clock_type::now();
    engine::HelpPage got = must(s.engine().SearchHelp(Context::Background(), supervisor, select, nullptr));
    direct += (clock_type::now() - start).count();
    if (got.Page.Rows.size() != 25) std::abort();
  }
  report(state, *s.timer, direct);
}

void BM_WorkspaceReportPromptStep(benchmark::State& state) {
  bench::servedWorkspace s;
  json last = s.Post("/api/report-prompts/ORDERS_DISPATCH", json::object());
  const std::string reader = last["reader"];
  const std::shared_ptr<heldReportPrompt> r = s.peer().ReportPrompt(reader);
  s.timer->Reset();
  std::int64_t direct = 0;
  bool forward = true;
  for (auto _ : state) {
    const auto [from, session] = heldState(*r->h);
    const json step = {{"action", forward ? "next" : "previous"},
                       {"revision", last["draft"]["revision"]},
                       {"serial", last["entry"]["serial"]}};
    last = s.Post("/api/report-prompt/" + reader, step);
    const clock_type::time_point start = clock_type::now();
    entry::State next = must(
        r->prompt->Step(Context::Background(), session, from,
                        {.Kind = forward ? entry::IntentKind::Next : entry::IntentKind::Previous}));
    direct += (clock_type::now() - start).count();
    if (next.Active != last["entry"].value("active", "")) std::abort();
    forward = !forward;
  }
  report(state, *s.timer, direct);
}

BENCHMARK(BM_WorkspaceFieldStep)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WorkspaceSearchPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WorkspaceReportPromptStep)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemstoreFieldStepOn500Lines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemstoreHelpPageOf25)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemstoreSearchPageOf25)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemstoreReportPromptStep)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tessaly::web
