/*
 * Drives report runs over HTTP and checks what the browser is told: a test scripts the hooks or
 * the output, opens and starts a report, then steps, cancels or closes its run and compares the
 * answers. The fixture's helpers give an answer as one string of status, space and JSON body, so a
 * refusal can be compared whole. start() stores the new reader's id in id_, and step(), state()
 * and cancel() act on that id, so it must be set first. The last two tests call the media type
 * helpers directly, without a server.
 */
#include "tessaly/web/report_run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tessaly/app/report.h"
#include "tessaly/engine/enginetest/reports.h"
#include "tessaly/store/store.h"
#include "tessaly/web/mime.h"
#include "tessaly/web/report_run_testing.h"
#include "tessaly/web/webtest/webtest.h"

namespace tessaly::web {
namespace {

using engine::enginetest::ScriptedReports;
using nlohmann::json;
using reporttest::Bytes;
using ReportRunTest = reporttest::ReportRunTest;
using ::testing::ElementsAre;

// A run that takes a while tells a browser that asks for it how far it
// has come, in progress lines ahead of its answer, none in its first
// moments; a browser that does not ask gets the answer alone.
TEST_F(ReportRunTest, ALongRunTellsItsProgressToABrowserThatAsks) {
  // The fixture's output function prefers output_ when it is set, so this stands in for the
  // rendering of PLAIN. Time passes by advancing the bed's clock: of the four reports, those at
  // 500 ms and 800 ms are expected to reach the browser, while those at 0 ms and directly after
  // the 500 ms one are dropped.
  output_ = [this](const Context& ctx, const app::ReportDefinition&, const app::Result&,
                   const engine::ReportRenderContext&) -> Result<std::vector<ReportArtifact>> {
    app::ReportProgress(ctx, "Too soon to tell");
    bed_->engine.clock->Advance(std::chrono::milliseconds(500));
    app::ReportProgress(ctx, "Reading the orders: 5,000 records");
    app::ReportProgress(ctx, "Too close to the last");
    bed_->engine.clock->Advance(std::chrono::milliseconds(300));
    app::ReportProgress(ctx, "Reading the orders: 10,000 records");
    return std::vector<ReportArtifact>{
        {.Name = "a.html", .MediaType = "text/html", .Data = Bytes("<p>"), .Preview = true}};
  };
  // start() is not used because its client sends no Accept header of the test's choosing. Each
  // call opens a prompt of its own, so the second call is a new run and not a replay of the first
  // one's result.
  const auto run = [&](bool streamed) {
    json prompt = ok(post("/api/report-prompts/PLAIN", "{}"));
    id_ = prompt["reader"];
    auto client = bed_->Connect().value();
    // The prompt's own revision and serial go straight into the start, without an accept step
    // between, which works because PLAIN's prompt needs no further answer.
    http::ClientRequest request{
        .method = "POST",
        .target = "/api/report-prompt/" + id_ + "/run",
        .body = json{{"revision", prompt["draft"]["revision"]}, {"serial", prompt["entry"]["serial"]}}
                    .dump()};
    request.headers.Set("Content-Type", "application/json");
    // This header is the one difference between the two runs.
    if (streamed) request.headers.Set("Accept", "application/x-ndjson");
    request.headers.Set(webtest::UserHeader, "ann");
    return client.Do(request).value_or(http::ClientResponse{});
  };
  const http::ClientResponse streamed = run(true);
  EXPECT_EQ(streamed.status, 200);
  EXPECT_EQ(streamed.headers.Get("Content-Type"), "application/x-ndjson");
  std::vector<json> lines;
  // Each newline-ended line is a JSON document of its own; at moves one past the newline, so the
  // walk ends when it equals the size of the body.
  for (std::size_t at = 0; at < streamed.body.size();) {
    const std::size_t end = streamed.body.find('\n', at);
    lines.push_back(json::parse(streamed.body.substr(at, end - at)));
    at = end + 1;
  }
  // Stops the test here on a wrong count, since the checks below index three lines.
  ASSERT_EQ(lines.size(), 3u) << streamed.body;
  EXPECT_EQ(lines[0], json({{"progress", "Reading the orders: 5,000 records"}}));
  EXPECT_EQ(lines[1], json({{"progress", "Reading the orders: 10,000 records"}}));
  // The HTTP status goes out ahead of the progress lines, before the outcome is known, so the last
  // line carries the run's own status beside its result.
  EXPECT_EQ(lines[2]["status"], 200);
  EXPECT_EQ(lines[2]["result"]["outcome"], "done");
  EXPECT_EQ(lines[2]["result"]["artifacts"][0]["name"], "a.html");

  const http::ClientResponse plain = run(false);
  EXPECT_EQ(plain.status, 200);
  EXPECT_EQ(plain.headers.Get("Content-Type"), "application/json");
  // Without the Accept header the outcome is at the top of the body, not wrapped in a result
  // member.
  EXPECT_EQ(json::parse(plain.body)["outcome"], "done");
}

TEST_F(ReportRunTest, ARunCompletesOnceAndClosesItsReader) {
  // PLAIN asks nothing, so the answer to the start already holds the finished run.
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
  // Serial 99 is not the run's current one, yet a finished run answers with its stored state
  // instead of a conflict.
  EXPECT_EQ(ok(step({{"action", "retry"}, {"serial", 99}})), done);
  // The second start and the retry were answered without another Materialize call.
  EXPECT_EQ(materialized(), 1);

  EXPECT_EQ(post("/api/report-run/" + id_ + "/close", "{}"), R"(200 {"closed":true})");
  // The id is gone once closed: reading it gives 410, although closing it still succeeds.
  EXPECT_TRUE(state().starts_with("410 ")) << state();
  // A run closed already has ended: closing it again is no error, nor is
  // closing one swept once idle.
  EXPECT_EQ(post("/api/report-run/" + id_ + "/close", "{}"), R"(200 {"closed":true})");
  // Opens a new run and puts its id in id_, so the lines below no longer speak of the closed one.
  ok(start());
  // Sixteen idle minutes are long enough for the run to be swept before the close reaches it.
  bed_->engine.clock->Advance(std::chrono::minutes(16));
  EXPECT_EQ(post("/api/report-run/" + id_ + "/close", "{}"), R"(200 {"closed":true})");
  EXPECT_TRUE(state().starts_with("410 ")) << state();
}

TEST_F(ReportRunTest, AStartNeedsTheCurrentParameters) {
  const json prompt = ok(post("/api/report-prompts/PLAIN", "{}"));
  const std::string id = prompt["reader"];
  // The prompt and its run share one id, so asking for the run of an open prompt gives 409, not
  // started, where a closed one gives 410.
  EXPECT_EQ(get("/api/report-run/" + id), R"(409 {"error":"This report has not started."})");
  // The three bodies lack both numbers, lack the serial, and name a serial that is not the
  // prompt's; a start needs both to match.
  for (const std::string body : {"{}", R"({"revision":1})", R"({"revision":1,"serial":7})"}) {
    EXPECT_EQ(post("/api/report-prompt/" + id + "/run", body),
              R"(409 {"error":"Use the current accepted report parameters."})")
        << body;
  }
  // A refused start never gets as far as reading the report's rows.
  EXPECT_EQ(materialized(), 0);
}

TEST_F(ReportRunTest, AQuestionIsAnsweredThroughTheRun) {
  // The hook returns the same question on each attempt; it is the answer kept with the run that
  // lets the later attempt go past it.
  hooks_->prepare = [](const app::Run&) -> Result<std::vector<work::Decision>> {
    return std::vector<work::Decision>{engine::enginetest::Question("q")};
  };
  json run = ok(start());
  EXPECT_FALSE(run["complete"]);
  EXPECT_FALSE(run["retry"]);
  ASSERT_TRUE(run.contains("draft") && run.contains("entry"));
  // The entry repeats the run's serial, so a browser can send back either.
  EXPECT_EQ(run["entry"]["serial"], run["serial"]);
  const std::int64_t serial = run["serial"];

  struct Case {
    json body;
    std::string answer;
  };
  // The first case is one serial behind. The second has the right serial but names no revision, so
  // it counts as a retry, which an open question blocks. The last two name the revision as well
  // and are refused as actions that do not answer the question.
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
  // An open question keeps the run from being closed; it has to be answered or cancelled first.
  EXPECT_EQ(post("/api/report-run/" + id_ + "/close", "{}"),
            R"(409 {"error":"Finish or cancel the pending report before closing it."})");
  // None of the refusals above moved the serial, so the one read before them is still good.
  EXPECT_EQ(ok(state())["serial"], serial);
  EXPECT_EQ(materialized(), 0);

  run = ok(press(run, "ok"));
  EXPECT_TRUE(run["complete"]);
  EXPECT_EQ(run["outcome"], "done");
  // With the question settled there is nothing left to enter, and the entry is left out
  // altogether.
  EXPECT_FALSE(run.contains("entry"));
  // The first attempt, the answer's step and the attempt it started.
  EXPECT_EQ(run["serial"], serial + 2);
  EXPECT_EQ(materialized(), 1);
}

// A run refused for what its span selects, or for a stored value that
// cannot be read, is refused the same way whenever it runs again: it
// offers no retry, and a retry is not taken; it may still be cancelled.
TEST_F(ReportRunTest, ARefusalThatARetryMeetsAgainOffersNoRetry) {
  struct Case {
    Error err;
    int status;
  };
  // Both errors wrap a store error, the first inside an input error, and both must come out as
  // 422.
  const Case cases[] = {
      {Errorf("{}: {}", engine::ErrInput,
              Error(store::ErrTooBroad).Wrap("This report selects more than 200,000 rows.")),
       422},
      {Error(store::ErrDamaged).Wrap("Record 612 of the table ORDERS.DBF cannot be read."), 422},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err.message());
    // The hook holds c by reference, which is sound because each turn of the loop replaces the
    // hook before its own start.
    hooks_->materialize = [&](const app::Run&, store::Reader&, work::Unit*) -> Result<app::Result> {
      return std::unexpected(c.err);
    };
    const std::string answer = start();
    ASSERT_TRUE(answer.starts_with(std::to_string(c.status) + " ")) << answer;
    // Skips the three digits of the status and the space after them.
    const json body = json::parse(answer.substr(4));
    EXPECT_FALSE(body["retry"]) << answer;
    // The failed start leaves the run in place and unfinished, so its state can still be read and
    // its serial used below.
    const json run = ok(state());
    EXPECT_FALSE(run["retry"]);
    EXPECT_FALSE(run["complete"]);
    EXPECT_EQ(step({{"action", "retry"}, {"serial", run["serial"]}}),
              R"(409 {"error":"Answer the current report question first."})");
    // Cancelling is the way out of a run that can neither finish nor be retried.
    EXPECT_EQ(ok(cancel(run["serial"]))["outcome"], "cancelled");
  }
}

TEST_F(ReportRunTest, ACancelledRunListsNoArtifacts) {
  hooks_->prepare = [](const app::Run&) -> Result<std::vector<work::Decision>> {
    return std::vector<work::Decision>{engine::enginetest::Question("q")};
  };
  const json run = ok(press(ok(start()), "cancel"));
  EXPECT_TRUE(run["complete"]);
  EXPECT_EQ(run["outcome"], "cancelled");
  // The list is present and empty rather than missing, so a reader need not test for it.
  EXPECT_EQ(run["artifacts"], json::array());
  // The question came from Prepare, and cancelling there ends the run before its rows are read.
  EXPECT_EQ(materialized(), 0);
}

TEST_F(ReportRunTest, RefusedOutputFailsTheAttemptForARetry) {
  const ReportArtifact html{.Name = "a.html", .MediaType = "text/html", .Data = Bytes("<p>")};
  struct Case {
    std::vector<ReportArtifact> files;
    std::string error;
  };
  // Seventeen is one above the limit of 16. The copies get names of their own in the next line, or
  // the repeated name would be a second reason to refuse them.
  std::vector<ReportArtifact> many(17, html);
  for (std::size_t i = 0; i < many.size(); ++i) many[i].Name = std::to_string(i) + ".html";
  // The cases break the rules on the number of files, a name used twice, a slash in a name, a type
  // without a subtype, and a preview that is neither HTML nor PDF.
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
    // Makes the fixture's output function return these files instead of rendering; an empty list
    // counts as set too, which the first case needs.
    files_ = c.files;
    const std::string answer = start();
    ASSERT_TRUE(answer.starts_with("422 ")) << answer;
    const json body = json::parse(answer.substr(4));
    EXPECT_EQ(body["error"], c.error);
    EXPECT_EQ(body["reader"], id_);
    // Unlike a refusal for the input, a failed output may go differently next time, so a retry is
    // offered.
    EXPECT_TRUE(body["retry"]);
    const json run = ok(state());
    EXPECT_FALSE(run["complete"]);
    EXPECT_TRUE(run["retry"]);
    // The error is kept with the run, so a browser that reloads the state sees the same reason.
    EXPECT_EQ(run["error"], c.error);
  }

  // The retry runs the same stored request and keeps what it renders now.
  files_.reset();
  // id_ still names the run of the last case; with files_ cleared, the output function renders the
  // report as declared, and the run completes under its old id.
  const json run = ok(step({{"action", "retry"}, {"serial", ok(state())["serial"]}}));
  EXPECT_TRUE(run["complete"]);
  EXPECT_THAT(run["artifacts"], ::testing::SizeIs(1));
}

TEST_F(ReportRunTest, AGetBoxIsSteppedAndHelpedWithoutAnAttemptUntilItAnswers) {
  // The one row that the dialog's Help list will offer.
  ASSERT_TRUE(bed_->engine.Insert("CUSTOMER", {{"CUSTNO", webtest::Text("C1")}}));
  // The hook may run on a thread of the server while the test reads the string on its own, so both
  // take the lock.
  std::mutex mu;
  std::string seen;
  hooks_->prepare = [&](const app::Run& run) -> Result<std::vector<work::Decision>> {
    const std::lock_guard lock(mu);
    // The first call sees no answers and adds nothing. The call after the accept adds "C1"; one
    // more call with the answer would make it "C1C1" and fail the check at the end.
    for (const work::Answer& a : run.Answers) seen += a.Values.at("CUSTNO").String();
    return std::vector<work::Decision>{engine::enginetest::DialogQuestion("pick")};
  };
  json run = ok(start());
  ASSERT_TRUE(run["entry"]["question"]["dialog"].is_object()) << run.dump();
  EXPECT_EQ(run["entry"]["question"]["dialog"]["entry"]["active"], "FROM");
  // A dialog step names two revisions: the run's draft outside and the dialog's own draft inside.
  // The lambda reads run by reference, so run must be assigned the latest reply before the next
  // call.
  const auto inner = [&](const std::string& action) {
    return ok(step({{"action", "dialog"},
                    {"serial", run["serial"]},
                    {"revision", run["draft"]["revision"]},
                    {"dialog",
                     {{"action", action},
                      {"revision", run["entry"]["question"]["dialog"]["draft"]["revision"]}}}}));
  };
  const std::int64_t asked = run["serial"];
  run = inner("next");
  // Each step inside the dialog raises the run's serial by one.
  EXPECT_EQ(run["serial"], asked + 1);
  EXPECT_EQ(run["entry"]["question"]["dialog"]["entry"]["active"], "CUSTNO");

  // The dialog's Help list and a choice from it are steps too.
  const std::string query = "?depth=1&serial=" + run["serial"].dump() +
                            "&revision=" + run["draft"]["revision"].dump() + "&dialog_revision=" +
                            run["entry"]["question"]["dialog"]["draft"]["revision"].dump();
  const json rows = ok(get("/api/report-run/" + id_ + "/dialog/help" + query))["rows"];
  ASSERT_EQ(rows.size(), 1u);
  // The choice sends back the row's id and version as the list gave them, along with the same
  // serial and revisions the list was asked with.
  json pick = {{"depth", 1},
               {"serial", run["serial"]},
               {"revision", run["draft"]["revision"]},
               {"dialog_revision", run["entry"]["question"]["dialog"]["draft"]["revision"]},
               {"id", rows[0]["id"]},
               {"version", rows[0]["version"]},
               {"value", "C1"}};
  run = ok(post("/api/report-run/" + id_ + "/dialog/select", pick.dump()));
  EXPECT_EQ(run["serial"], asked + 2);
  // Still the one call made by the start: moving about in the dialog begins no new attempt.
  EXPECT_EQ(calls("Prepare"), 1);

  run = inner("accept");
  EXPECT_TRUE(run["complete"]) << run.dump();
  // From asked + 2, the accept adds one and the attempt it starts adds another.
  EXPECT_EQ(run["serial"], asked + 4);
  EXPECT_EQ(materialized(), 1);
  const std::lock_guard lock(mu);
  EXPECT_EQ(seen, "C1");
  // The query is out of date by now, but the closed dialog is what the answer names.
  EXPECT_EQ(get("/api/report-run/" + id_ + "/dialog/help" + query),
            R"(409 {"error":"No report dialog is open."})");
}

TEST_F(ReportRunTest, ASecondAnswerToTheSameQuestionReplacesTheFirst) {
  // The question is asked anew, with other facts, once it was answered:
  // a second answer kept beside the first would ask it a third time.
  std::atomic<std::size_t> answers{0};
  // Facts are "0" while no answer is kept and "1" from the first answer on. The change from "0" to
  // "1" makes the question new after the first answer, and the cap at 1 leaves it the same after
  // the second.
  hooks_->prepare = [&](const app::Run& run) -> Result<std::vector<work::Decision>> {
    answers = run.Answers.size();
    work::Decision q = engine::enginetest::Question("q");
    q.Facts = std::to_string(std::min<std::size_t>(run.Answers.size(), 1));
    return std::vector<work::Decision>{q};
  };
  // Sends the question's facts back with the answer, which the fixture's press() does not do; the
  // reply must be to the question as last asked.
  const auto answer = [&](const json& asked) {
    return ok(step({{"action", "answer"},
                    {"serial", asked["serial"]},
                    {"revision", asked["draft"]["revision"]},
                    {"answer",
                     {{"id", "q"},
                      {"button", "ok"},
                      {"facts", asked["entry"]["question"]["facts"]}}}}));
  };
  json run = answer(ok(start()));
  ASSERT_FALSE(run["complete"]) << run.dump();
  ASSERT_EQ(run["entry"]["question"]["facts"], "1") << run.dump();
  run = answer(run);
  EXPECT_TRUE(run["complete"]) << run.dump();
  // The last Prepare call saw one answer, so the second took the place of the first.
  EXPECT_EQ(answers, 1u);
  // The request stored on the server agrees with what the hook was shown.
  EXPECT_EQ(bed_->peer().ReportPrompt(id_)->run->request.Answers.size(), 1u);
}

TEST(MediaTypeTest, ParsesTokensAndQuotedValues) {
  struct Case {
    std::string_view text;
    std::string essence;  // empty: refused
    std::map<std::string, std::string> params;
  };
  // The type and the parameter names come back in lower case. In a quoted value a backslash is
  // dropped and the character after it kept. Refused are a missing or empty subtype, a space
  // inside a type, a parameter without a value or given twice, a quote left open, and a
  // parenthesis outside quotes.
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
      // A refused text has no value to compare.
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
  // A plain token stands bare, a space calls for quotes, and a quote or backslash inside them gets
  // a backslash. Text outside ASCII switches to the percent-coded form, where the percent sign and
  // the space are coded as well: "a%b é" becomes a%25b%20%C3%A9.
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
