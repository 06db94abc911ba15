// What the report routes cost over the engine and the transport.
//
// BM_WorkspaceReportRun: the end-of-day register of a day of the legacy
// DBF workspace, as the program serves it (served_workspace.h): its
// prompt opened, accepted as it defaults, run, its first file downloaded
// over loopback by a kept-alive client and the run closed, against the
// same accepted request stored and run by the engine directly with the
// product's report output. Counter ratio: web time over direct time, both
// measured in the same run.
//
// BM_LargeDownload: one 64 MiB file of a finished run downloaded over
// loopback, against a plain handler answering the same bytes over its own
// loopback server. Counter ratio: report route over plain transfer. The
// file is given, not read from a store, so that the web test bed's
// in-memory store serves it.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/bench_util.h"
#include "bench/served_workspace.h"
#include "quillstone/tessalyqs/reports/output.h"
#include "tessaly/engine/engine.h"
#include "tessaly/engine/enginetest/reports.h"
#include "tessaly/engine/report.h"
#include "tessaly/web/http/client.h"
#include "tessaly/web/http/server.h"
#include "tessaly/web/report_prompt.h"
#include "tessaly/web/report_run.h"
#include "tessaly/web/webtest/webtest.h"

namespace tessaly::web {
namespace {

using bench::must;
using clock_type = std::chrono::steady_clock;
using nlohmann::json;

constexpr std::size_t kLarge = std::size_t{64} << 20;

json ok(const Result<http::ClientResponse>& r) {
  const std::string said = webtest::Said(r);
  if (!said.starts_with("200 ")) must(Status(std::unexpected(Error::New(said.substr(0, 300)))));
  return json::parse(said.substr(4));
}

// A served bed whose one report, PLAIN, has `files` for its output.
struct served {
  explicit served(std::shared_ptr<const std::vector<ReportArtifact>> files) {
    hooks = std::make_shared<engine::enginetest::ScriptedReports>();
    hooks->reports = {engine::enginetest::PlainReport()};
    hooks->materialize = [](const app::Run&, store::Reader&, work::Unit*) -> Result<app::Result> {
      return engine::enginetest::NameRows({"Ann", "Bob"});
    };
    ReportOutput output = [files](const Context&, const app::ReportDefinition&, const app::Result&,
                                  const engine::ReportRenderContext&)
        -> Result<std::vector<ReportArtifact>> { return *files; };
    bed = must(webtest::Bed::Build({.engine_options = {engine::WithReporting(hooks)},
                                    .options = {WithReportOutput(std::move(output))}}));
    must(bed->Serve());
    connect();
  }

  // A fresh connection: the server drops one left idle past its header
  // timeout, as it is while the direct run is timed.
  void connect() {
    client = std::make_unique<webtest::Client>(must(bed->Connect()));
    // A download of 64 MiB may take longer than a request usually does.
    client->conn().timeout = std::chrono::minutes(5);
  }

  std::size_t download(const std::string& id) {
    const Result<http::ClientResponse> file =
        client->Get("/api/report-run/" + id + "/artifact/0");
    if (!file || file->status != 200) must(Status(std::unexpected(Error::New("download failed"))));
    return file->body.size();
  }

  std::shared_ptr<engine::enginetest::ScriptedReports> hooks;
  std::unique_ptr<webtest::Bed> bed;
  std::unique_ptr<webtest::Client> client;
};

// A day of the workspace's history with jobs and receipts.
constexpr const char* kReportDay = "2023-06-14";

// The end-of-day register opened, accepted, run to its end and closed in
// the supervisor's session; the bytes of its first file. `accepted`, when
// given, takes the request the run stored and the session it ran in.
std::size_t endOfDay(bench::servedWorkspace& s,
                     std::pair<engine::ReportRequest, app::Session>* accepted = nullptr) {
  json prompt = s.Post("/api/report-prompts/ORDERS_END_OF_DAY", json::object());
  const std::string reader = prompt["reader"];
  for (int i = 0; i < 10 && !prompt["entry"].value("done", false); ++i) {
    prompt = s.Post("/api/report-prompt/" + reader, {{"action", "accept"},
                                                     {"revision", prompt["draft"]["revision"]},
                                                     {"serial", prompt["entry"]["serial"]}});
  }
  json run = s.Post("/api/report-prompt/" + reader + "/run",
                    {{"revision", prompt["draft"]["revision"]}, {"serial", prompt["entry"]["serial"]}});
  while (!run.value("complete", false)) {
    if (run.contains("entry") && run["entry"].contains("question")) {
      must(Status(std::unexpected(Error::New("the run asked: " + run.dump().substr(0, 300)))));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    run = s.Get("/api/report-run/" + reader);
  }
  if (run.value("outcome", "") != "done") {
    must(Status(std::unexpected(Error::New("the run ended " + run.dump().substr(0, 300)))));
  }
  if (accepted != nullptr) {
    const std::shared_ptr<heldReportPrompt> r = s.peer().ReportPrompt(reader);
    const std::lock_guard lock(r->h->mu);
    *accepted = {r->run->request, r->h->session};
  }
  const std::size_t bytes = s.Download("/api/report-run/" + reader + "/artifact/0").size();
  s.Post("/api/report-run/" + reader + "/close", json::object());
  return bytes;
}

void BM_WorkspaceReportRun(benchmark::State& state) {
  bench::servedWorkspace s;
  s.Post("/api/session/date", {{"date", kReportDay}});
  std::pair<engine::ReportRequest, app::Session> accepted;
  endOfDay(s, &accepted);
  const auto& [request, session] = accepted;
  const engine::Engine& e = s.engine();
  const Context ctx = Context::Background();
  std::size_t bytes = 0;
  const engine::ReportRenderer render =
      [&](const Context& c, const app::ReportDefinition& definition, const app::Result& rows,
          const engine::ReportRenderContext& context) -> Status {
    TY_ASSIGN_OR_RETURN(const std::vector<ReportArtifact> files,
                        quillstone::tessalyqs::ReportOutput(c, definition, rows, context));
    bytes = files.empty() ? 0 : files[0].Data.size();
    return {};
  };
  std::chrono::duration<double> web{0};
  std::chrono::duration<double> direct{0};
  std::size_t served_bytes = 0;
  int n = 0;
  const auto run_web = [&] {
    const clock_type::time_point start = clock_type::now();
    served_bytes = endOfDay(s);
    web += clock_type::now() - start;
  };
  const auto run_direct = [&] {
    const clock_type::time_point start = clock_type::now();
    engine::ReportRequest again = request;
    again.Op.ID = fmt::format("direct-{}", n);
    auto receipt = must(e.PersistAcceptedReportRequest(ctx, session, again));
    const app::Session bound = must(receipt->Bind(ctx, session));
    engine::ReportExecution out;
    must(e.RunAcceptedReport(engine::WithEntrySession(ctx, bound), bound, receipt.get(),
                             again.Answers, render, out));
    if (out.Result.Outcome != "done") {
      must(Status(std::unexpected(Error::New("the direct run ended " + out.Result.Outcome))));
    }
    direct += clock_type::now() - start;
  };
  for (auto _ : state) {
    // Each goes first every other time, so that neither profits from the
    // other's warm caches.
    if (n++ % 2 == 0) {
      run_web();
      run_direct();
    } else {
      run_direct();
      run_web();
    }
    if (bytes == 0 || served_bytes == 0) must(Status(std::unexpected(Error::New("no output"))));
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["ratio"] = web.count() / direct.count();
  state.counters["web_ms"] = web.count() * 1000 / runs;
  state.counters["direct_ms"] = direct.count() * 1000 / runs;
  state.counters["served_bytes"] = static_cast<double>(served_bytes);
  state.counters["html_bytes"] = static_cast<double>(bytes);
}

// Answers the same bytes to every request.
class plainFile : public http::Handler {
 public:
  explicit plainFile(std::shared_ptr<const std::vector<ReportArtifact>> files)
      : files_(std::move(files)) {}
  void ServeHTTP(http::ResponseWriter& w, http::Request&) const override {
    const std::vector<std::uint8_t>& data = (*files_)[0].Data;
    w.Header().Set("Content-Type", "application/octet-stream");
    w.WriteHeader(200);
    (void)w.Write(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
  }

 private:
  std::shared_ptr<const std::vector<ReportArtifact>> files_;
};

void BM_LargeDownload(benchmark::State& state) {
  auto files = std::make_shared<std::vector<ReportArtifact>>(1);
  (*files)[0] = {.Name = "large.bin",
                 .MediaType = "application/octet-stream",
                 .Data = std::vector<std::uint8_t>(kLarge, 'x')};
  served s(files);
  const json prompt = ok(s.client->Post("/api/report-prompts/PLAIN", "{}"));
  const std::string id = prompt["reader"];
  ok(s.client->Post("/api/report-prompt/" + id + "/run",
                    json{{"revision", prompt["draft"]["revision"]},
                         {"serial", prompt["entry"]["serial"]}}
                        .dump()));

  http::Server plain(std::make_shared<plainFile>(files), http::ServerOptions{});
  must(plain.Listen("127.0.0.1:0"));
  std::future<Status> serving =
      std::async(std::launch::async, [&] { return plain.Serve(Context::Background()); });
  std::unique_ptr<http::Client> raw;

  std::chrono::duration<double> route{0};
  std::chrono::duration<double> transfer{0};
  for (auto _ : state) {
    state.PauseTiming();
    s.connect();
    raw = must(http::Client::Connect("127.0.0.1", plain.Port()));
    raw->timeout = std::chrono::minutes(5);
    state.ResumeTiming();
    const clock_type::time_point start = clock_type::now();
    if (s.download(id) != kLarge) must(Status(std::unexpected(Error::New("short download"))));
    route += clock_type::now() - start;
    state.PauseTiming();
    const clock_type::time_point before = clock_type::now();
    const Result<http::ClientResponse> got = raw->Do({.method = "GET", .target = "/"});
    transfer += clock_type::now() - before;
    if (!got || got->body.size() != kLarge) {
      must(Status(std::unexpected(Error::New("short plain transfer"))));
    }
    state.ResumeTiming();
  }
  state.counters["ratio"] = route.count() / transfer.count();
  raw.reset();
  (void)plain.Shutdown(clock_type::now() + std::chrono::seconds(10));
  (void)serving.get();
}

BENCHMARK(BM_WorkspaceReportRun)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);
BENCHMARK(BM_LargeDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
}  // namespace tessaly::web
