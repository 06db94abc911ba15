#include "tessaly/web/report_run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tessaly/engine/enginetest/reports.h"
#include "tessaly/web/mime.h"
#include "tessaly/web/webtest/webtest.h"

namespace tessaly::web {
namespace {

using engine::enginetest::ScriptedReports;
using nlohmann::json;
using ::testing::ElementsAre;

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

class ReportRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hooks_ = std::make_shared<ScriptedReports>();
    hooks_->reports = {engine::enginetest::PlainReport()};
    ReportOutput output =
        [this](const Context& ctx, const app::ReportDefinition& definition, const app::Result& rows,
               const engine::ReportRenderContext& context) -> Result<std::vector<ReportArtifact>> {
      if (files_) return *files_;
      return DeclaredReportOutput(ctx, definition, rows, context);
    };
    bed_ = webtest::Bed::Build({.engine_options = {engine::WithReporting(hooks_)},
                                .options = {WithReportOutput(std::move(output))}})
               .value();
    ASSERT_TRUE(bed_->Serve());
    client_ = std::make_unique<webtest::Client>(bed_->Connect().value());
  }

  std::string get(const std::string& target) { return webtest::Said(client_->Get(target)); }
  std::string post(const std::string& target, const std::string& body) {
    return webtest::Said(client_->Post(target, body));
  }
  static json ok(const std::string& answer) {
    EXPECT_TRUE(answer.starts_with("200 ")) << answer;
    return answer.starts_with("200 ") ? json::parse(answer.substr(4)) : json();
  }
  // Opens PLAIN, whose prompt is accepted at once, and starts its run;
  // gives the start's answer.
  std::string start() {
    const json prompt = ok(post("/api/report-prompts/PLAIN", "{}"));
    id_ = prompt["reader"];
    revision_ = prompt["draft"]["revision"];
    return post("/api/report-prompt/" + id_ + "/run",
                R"({"revision":)" + std::to_string(revision_) + R"(,"serial":)" +
                    std::to_string(prompt["entry"]["serial"].get<std::int64_t>()) + "}");
  }
  std::string step(const json& body) { return post("/api/report-run/" + id_, body.dump()); }
  std::string state() { return get("/api/report-run/" + id_); }
  // The run's question answered with `button` at the current serial.
  std::string press(const json& run, const std::string& button) {
    return step({{"action", "answer"},
                 {"serial", run["serial"]},
                 {"revision", run["draft"]["revision"]},
                 {"answer", {{"id", "q"}, {"button", button}}}});
  }
  int materialized() const {
    int n = 0;
    for (const std::string& call : hooks_->Calls()) n += call.starts_with("Materialize");
    return n;
  }

  std::shared_ptr<ScriptedReports> hooks_;
  std::optional<std::vector<ReportArtifact>> files_;
  std::unique_ptr<webtest::Bed> bed_;
  std::unique_ptr<webtest::Client> client_;
  std::string id_;
  std::int64_t revision_ = 0;
};

TEST_F(ReportRunTest, ARunCompletesOnceAndClosesItsReader) {
  const json done = ok(start());
  EXPECT_EQ(done["reader"], id_);
  EXPECT_EQ(done["operation"], id_);
  EXPECT_EQ(done["report"], "PLAIN");
  EXPECT_EQ(done["serial"], 2);
  EXPECT_TRUE(done["complete"]);
  EXPECT_FALSE(done["retry"]);
  EXPECT_EQ(done["outcome"], "done");
  ASSERT_EQ(done["artifacts"].size(), 1u);
  EXPECT_EQ(done["artifacts"][0]["name"], "PLAIN.html");
  EXPECT_EQ(done["artifacts"][0]["type"], "text/html; charset=utf-8");
  EXPECT_TRUE(done["artifacts"][0]["preview"]);

  // Starting again, or stepping whatever the serial, changes nothing.
  EXPECT_EQ(ok(post("/api/report-prompt/" + id_ + "/run", "{}")), done);
  EXPECT_EQ(ok(step({{"action", "retry"}, {"serial", 99}})), done);
  EXPECT_EQ(materialized(), 1);

  EXPECT_EQ(post("/api/report-run/" + id_ + "/close", "{}"), R"(200 {"closed":true})");
  EXPECT_TRUE(state().starts_with("410 ")) << state();
}

TEST_F(ReportRunTest, AStartNeedsTheCurrentParameters) {
  const json prompt = ok(post("/api/report-prompts/PLAIN", "{}"));
  const std::string id = prompt["reader"];
  EXPECT_EQ(get("/api/report-run/" + id), R"(409 {"error":"This report has not started."})");
  for (const std::string body : {"{}", R"({"revision":1})", R"({"revision":1,"serial":7})"}) {
    EXPECT_EQ(post("/api/report-prompt/" + id + "/run", body),
              R"(409 {"error":"Use the current accepted report parameters."})")
        << body;
  }
  EXPECT_EQ(materialized(), 0);
}

TEST_F(ReportRunTest, AQuestionIsAnsweredThroughTheRun) {
  hooks_->prepare = [](const app::Run&) -> Result<std::vector<work::Decision>> {
    return std::vector<work::Decision>{engine::enginetest::Question("q")};
  };
  json run = ok(start());
  EXPECT_FALSE(run["complete"]);
  EXPECT_FALSE(run["retry"]);
  ASSERT_TRUE(run.contains("draft") && run.contains("entry"));
  EXPECT_EQ(run["entry"]["serial"], run["serial"]);
  const std::int64_t serial = run["serial"];

  struct Case {
    json body;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {{{"action", "retry"}, {"serial", serial - 1}},
       R"(409 {"error":"Use the current report interaction."})"},
      {{{"action", "retry"}, {"serial", serial}},
       R"(409 {"error":"Answer the current report question first."})"},
      {{{"action", "retry"}, {"serial", serial}, {"revision", run["draft"]["revision"]}},
       R"(400 {"error":"Only the report question or its GetBox may be answered."})"},
      {{{"action", "next"}, {"serial", serial}, {"revision", run["draft"]["revision"]}},
       R"(400 {"error":"Only the report question or its GetBox may be answered."})"},
  };
  for (const Case& c : cases) EXPECT_EQ(step(c.body), c.answer) << c.body.dump();
  EXPECT_EQ(post("/api/report-run/" + id_ + "/close", "{}"),
            R"(409 {"error":"Finish or cancel the pending report before closing it."})");
  EXPECT_EQ(ok(state())["serial"], serial);
  EXPECT_EQ(materialized(), 0);

  run = ok(press(run, "ok"));
  EXPECT_TRUE(run["complete"]);
  EXPECT_EQ(run["outcome"], "done");
  EXPECT_FALSE(run.contains("entry"));
  // The first attempt, the answer's step and the attempt it started.
  EXPECT_EQ(run["serial"], serial + 2);
  EXPECT_EQ(materialized(), 1);
}

TEST_F(ReportRunTest, ACancelledRunListsNoArtifacts) {
  hooks_->prepare = [](const app::Run&) -> Result<std::vector<work::Decision>> {
    return std::vector<work::Decision>{engine::enginetest::Question("q")};
  };
  const json run = ok(press(ok(start()), "cancel"));
  EXPECT_TRUE(run["complete"]);
  EXPECT_EQ(run["outcome"], "cancelled");
  EXPECT_EQ(run["artifacts"], json::array());
  EXPECT_EQ(materialized(), 0);
}

TEST_F(ReportRunTest, RefusedOutputFailsTheAttemptForARetry) {
  const ReportArtifact html{.Name = "a.html", .MediaType = "text/html", .Data = bytes("<p>")};
  struct Case {
    std::vector<ReportArtifact> files;
    std::string error;
  };
  std::vector<ReportArtifact> many(17, html);
  for (std::size_t i = 0; i < many.size(); ++i) many[i].Name = std::to_string(i) + ".html";
  const std::vector<Case> cases = {
      {{}, "report output requires 1 to 16 artifacts"},
      {many, "report output requires 1 to 16 artifacts"},
      {{html, html}, "invalid or oversized report artifact"},
      {{{.Name = "a/b", .MediaType = "text/html"}}, "invalid or oversized report artifact"},
      {{{.Name = "a", .MediaType = "text"}}, "invalid report output type"},
      {{{.Name = "a.png", .MediaType = "image/png", .Preview = true}},
       "report preview must be HTML or PDF"},
  };
  for (const Case& c : cases) {
    files_ = c.files;
    const std::string answer = start();
    ASSERT_TRUE(answer.starts_with("422 ")) << answer;
    const json body = json::parse(answer.substr(4));
    EXPECT_EQ(body["error"], c.error);
    EXPECT_EQ(body["reader"], id_);
    EXPECT_TRUE(body["retry"]);
    const json run = ok(state());
    EXPECT_FALSE(run["complete"]);
    EXPECT_TRUE(run["retry"]);
    EXPECT_EQ(run["error"], c.error);
  }

  // The retry runs the same stored request and keeps what it renders now.
  files_.reset();
  const json run = ok(step({{"action", "retry"}, {"serial", ok(state())["serial"]}}));
  EXPECT_TRUE(run["complete"]);
  EXPECT_THAT(run["artifacts"], ::testing::SizeIs(1));
}

TEST(MediaTypeTest, ParsesTokensAndQuotedValues) {
  struct Case {
    std::string_view text;
    std::string essence;  // empty: refused
    std::map<std::string, std::string> params;
  };
  const std::vector<Case> cases = {
      {"text/html", "text/html", {}},
      {"Text/HTML; Charset=utf-8", "text/html", {{"charset", "utf-8"}}},
      {"application/pdf; q=1", "application/pdf", {{"q", "1"}}},
      {R"(a/b ; x="q \"y\" \\z")", "a/b", {{"x", R"(q "y" \z)"}}},
      {"text", "", {}},
      {"text/", "", {}},
      {"te xt/html", "", {}},
      {"a/b; x", "", {}},
      {"a/b; x=1; x=2", "", {}},
      {R"(a/b; x="open)", "", {}},
      {"a/b; x=(1)", "", {}},
  };
  for (const Case& c : cases) {
    const Result<mediaType> got = parseMediaType(c.text);
    if (c.essence.empty()) {
      EXPECT_FALSE(got) << c.text;
      continue;
    }
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(got->essence, c.essence) << c.text;
    EXPECT_EQ(got->params, c.params) << c.text;
  }
}

TEST(MediaTypeTest, FormatsFileNames) {
  struct Case {
    std::string_view value;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"SALES.html", "filename=SALES.html"},
      {"my report.html", R"(filename="my report.html")"},
      {R"(a"b\c.csv)", R"(filename="a\"b\\c.csv")"},
      {"Überblick.html", "filename*=utf-8''%C3%9Cberblick.html"},
      {"a%b é", "filename*=utf-8''a%25b%20%C3%A9"},
  };
  for (const Case& c : cases) EXPECT_EQ(mimeParameter("filename", c.value), c.want) << c.value;
}

}  // namespace
}  // namespace tessaly::web
