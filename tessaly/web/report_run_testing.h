// The fixture of the report run tests: a served bed whose reporting hooks
// are the engine's scripted ones, with a scripted output, and helpers that
// open, accept and run a report over loopback as "ann".
#ifndef TESSALY_WEB_REPORT_RUN_TESTING_H_
#define TESSALY_WEB_REPORT_RUN_TESTING_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tessaly/engine/enginetest/reports.h"
#include "tessaly/engine/report.h"
#include "tessaly/store/memstore/memstore.h"
#include "tessaly/web/entry_testing.h"
#include "tessaly/web/report_prompt.h"
#include "tessaly/web/report_run.h"
#include "tessaly/web/webtest/webtest.h"

namespace tessaly::web::reporttest {

using engine::enginetest::ScriptedReports;
using nlohmann::json;

// Copies the characters as they are, without a closing zero byte.
inline std::vector<std::uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

// HIDDEN of CUSTOMER, whose one parameter is hidden.
inline app::ReportDefinition HiddenReport() {
  // The adjacent literals join into one JSON text with nothing put between them, so every comma
  // has to stand inside a piece.
  constexpr std::string_view body =
      R"({"id":"HIDDEN","table":"CUSTOMER","title":"Hidden","columns":[{"id":"NO",)"
      R"("title":"No","expression":"NAME"}],"layout":{"kind":"table","orientation":"portrait"},)"
      R"("parameters":[{"name":"SECRET","title":"Secret","kind":"text","default":"x",)"
      R"("hidden":true}]})";
  return {.ID = "HIDDEN", .Title = "Hidden", .Entity = "CUSTOMER", .Body = Bytes(body)};
}

// SetUp() starts a server before each test, and the test then changes hooks_, files_ or output_ to
// script what a run meets. The request helpers share client_, and those that act on a run share
// id_, so they speak of the report started last.
class ReportRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Shared with the engine, so a hook that a test sets after SetUp() still takes effect.
    hooks_ = std::make_shared<ScriptedReports>();
    hooks_->reports = {engine::enginetest::PlainReport(),
                       engine::enginetest::NameList(),
                       engine::enginetest::WritingReport(),
                       engine::enginetest::FinishingReport(),
                       engine::enginetest::FinishingReport(true),
                       engine::enginetest::SourcedReport(),
                       HiddenReport()};
    // Captures the fixture and not the values, so files_ and output_ are read at each rendering
    // and may be set while the server is up.
    ReportOutput output =
        [this](const Context& ctx, const app::ReportDefinition& definition, const app::Result& rows,
               const engine::ReportRenderContext& context) -> Result<std::vector<ReportArtifact>> {
      // Counted before the choice below, so a rendering that then fails is counted too.
      ++rendered_;
      // output_ wins over files_, and with neither set the report is rendered as its definition
      // declares.
      if (output_) return output_(ctx, definition, rows, context);
      if (files_) return *files_;
      return DeclaredReportOutput(ctx, definition, rows, context);
    };
    bed_ = webtest::Bed::Build({.engine_options = {engine::WithReporting(hooks_)},
                                .options = {WithReportOutput(std::move(output))}})
               .value();
    // Serving has to begin before the client below can connect.
    ASSERT_TRUE(bed_->Serve());
    client_ = std::make_unique<webtest::Client>(bed_->Connect().value());
  }

  std::string get(const std::string& target) { return webtest::Said(client_->Get(target)); }
  std::string post(const std::string& target, const std::string& body) {
    return webtest::Said(client_->Post(target, body));
  }
  // Any other status is recorded as a failure without stopping the test, and the caller gets a
  // null JSON value.
  static json ok(const std::string& answer) {
    EXPECT_TRUE(answer.starts_with("200 ")) << answer;
    return answer.starts_with("200 ") ? json::parse(answer.substr(4)) : json();
  }
  // The body of a failure of `status`.
  static json failed(int status, const std::string& answer) {
    EXPECT_TRUE(answer.starts_with(std::to_string(status) + " ")) << answer;
    // The body begins after the first space, which ends the status.
    const std::size_t body = answer.find(' ');
    return body == std::string::npos ? json() : json::parse(answer.substr(body + 1));
  }
  engine::enginetest::Authorizer& rights() { return *bed_->engine.authorizer; }
  store::memstore::FaultInjector& faults() {
    // A cast to a reference throws std::bad_cast if the bed's database cannot inject faults.
    return dynamic_cast<store::memstore::FaultInjector&>(*bed_->engine.db);
  }

  // Opens `report`, accepts its parameters when the prompt is not done at
  // once, and starts its run as the current reader; gives the start's
  // answer.
  std::string start(const std::string& report = "PLAIN") {
    json prompt = ok(post("/api/report-prompts/" + report, "{}"));
    // Set before the run is started, so id_ is right even when the start is refused.
    id_ = prompt["reader"];
    if (!prompt["entry"]["done"].get<bool>()) {
      // The reply replaces prompt, because the run must be started with the revision and serial
      // that hold after the accept, not those of the opening.
      prompt = ok(post("/api/report-prompt/" + id_,
                       json{{"action", "accept"},
                            {"revision", prompt["draft"]["revision"]},
                            {"serial", prompt["entry"]["serial"]}}
                           .dump()));
    }
    // The answer is returned unchecked, so a test can expect a refusal here.
    return post("/api/report-prompt/" + id_ + "/run",
                json{{"revision", prompt["draft"]["revision"]}, {"serial", prompt["entry"]["serial"]}}
                    .dump());
  }
  std::string step(const json& body) { return post("/api/report-run/" + id_, body.dump()); }
  std::string state() { return get("/api/report-run/" + id_); }
  std::string retry() {
    // Reads the state first, since a step with an older serial would be refused.
    return step({{"action", "retry"}, {"serial", ok(state())["serial"]}});
  }
  // The run's question answered with `button` at the current serial.
  std::string press(const json& run, const std::string& button, const std::string& question = "q") {
    // Serial and revision come from the run passed in, so an older state can be used to send a
    // stale answer.
    return step({{"action", "answer"},
                 {"serial", run["serial"]},
                 {"revision", run["draft"]["revision"]},
                 {"answer", {{"id", question}, {"button", button}}}});
  }
  // Takes the serial as JSON, so run["serial"] can be passed on as it is.
  std::string cancel(const json& serial) {
    return post("/api/report-run/" + id_ + "/cancel", json{{"serial", serial}}.dump());
  }
  std::string recover(const std::string& report, const std::string& operation,
                      const std::string& body = "{}") {
    // Addresses the run by report and operation and leaves id_ alone.
    return post("/api/report-runs/" + report + "/" + operation + "/recover", body);
  }
  // The calls of the hooks that begin with `prefix`.
  int calls(std::string_view prefix) const {
    // Counts over a list taken once, so calls made meanwhile do not disturb it.
    const std::vector<std::string> all = hooks_->Calls();
    return static_cast<int>(
        std::ranges::count_if(all, [&](const std::string& c) { return c.starts_with(prefix); }));
  }
  int materialized() const { return calls("Materialize"); }

  std::shared_ptr<ScriptedReports> hooks_;
  // Unset means no override; an empty list is an override that yields no files.
  std::optional<std::vector<ReportArtifact>> files_;
  ReportOutput output_;
  // Atomic because a rendering may run on a thread of the server while the test reads the count.
  std::atomic<int> rendered_{0};
  // Members are destroyed in reverse order: client_ goes before the bed it is connected to, and
  // the bed before files_, output_ and rendered_, which its output function uses.
  std::unique_ptr<webtest::Bed> bed_;
  std::unique_ptr<webtest::Client> client_;
  std::string id_;
};

}  // namespace tessaly::web::reporttest

#endif  // TESSALY_WEB_REPORT_RUN_TESTING_H_
