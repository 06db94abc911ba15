/*
 * Drives recovery, cancellation and parameter correction of report runs through HTTP requests and
 * checks the answers readers get. Tests steer a run through shared fixture state: hooks_->prepare
 * makes it ask a question or be refused, files_ sets the artifacts it yields, and faults() keeps
 * the store busy. id_ names the reader of the latest run and doubles as its operation, while a
 * recovery opens a second reader on that same operation. Hooks and files_ hold until changed, so
 * the order of steps within a test matters.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tessaly/engine/enginetest/reports.h"
#include "tessaly/engine/errors.h"
#include "tessaly/web/report_run.h"
#include "tessaly/web/report_run_testing.h"

namespace tessaly::web {
namespace {

using engine::enginetest::ScriptedReports;
using nlohmann::json;
using ReportRecoveryTest = reporttest::ReportRunTest;

// The refusal a run meets while files_ holds an empty vector. files_.reset() lifts that override,
// and the same run can then finish.
constexpr char kFewFiles[] = "report output requires 1 to 16 artifacts";

// A Prepare that refuses the parameters as invalid input.
Result<std::vector<work::Decision>> refuseInput(const app::Run&) {
  // Wrapping engine::ErrInput is what turns the failure into a 422, the one status that lets a run
  // go back to its parameters. The reader is shown only the text after the prefix.
  return std::unexpected(Errorf("{}: the period is too long", engine::ErrInput));
}

TEST_F(ReportRecoveryTest, ACompletedRunIsRecoveredFromItsSealWithoutWritingAgain) {
  const json done = ok(start("WRITES"));
  ASSERT_EQ(done["outcome"], "done");
  ASSERT_EQ(materialized(), 1);
  // Closing drops the only reader of the run, so the recovery below has just the stored request
  // and its seal to work from.
  ASSERT_EQ(post("/api/report-run/" + id_ + "/close", "{}"), R"(200 {"closed":true})");

  const json recovered = ok(recover("WRITES", id_));
  // A recovery gets a fresh reader id, while the operation stays the id of the run that was first
  // started.
  EXPECT_NE(recovered["reader"], id_);
  EXPECT_EQ(recovered["operation"], id_);
  EXPECT_TRUE(recovered["complete"]);
  EXPECT_EQ(recovered["outcome"], "done");
  EXPECT_EQ(recovered["artifacts"], done["artifacts"]);
  EXPECT_EQ(materialized(), 1);
  EXPECT_EQ(calls("Finished"), 1);
  const std::string reader = recovered["reader"];
  EXPECT_EQ(webtest::Said(client_->Get("/api/report-run/" + reader + "/artifact/0?preview=1"))
                .substr(0, 4),
            "200 ");

  // The recover route accepts no body members and decodes the body before it looks up the
  // operation, so even a recoverable run answers 400 here.
  EXPECT_EQ(recover("WRITES", id_, R"({"x":1})"),
            R"(400 {"error":"Invalid report reader request."})");
  // The operation is looked up in the caller's own session, so another user gets the answer of a
  // missing record.
  client_->user = "bob";
  EXPECT_EQ(recover("WRITES", id_), R"(404 {"error":"That record no longer exists."})");
}

TEST_F(ReportRecoveryTest, AFailedRecoveryKeepsItsReaderForARetry) {
  files_ = std::vector<ReportArtifact>{};
  failed(422, start());
  // The new reader is registered before its first attempt, so a failing attempt leaves it held,
  // and the error answer carries its id for the retry.
  const json first = failed(422, recover("PLAIN", id_));
  EXPECT_EQ(first["error"], kFewFiles);
  EXPECT_TRUE(first["retry"]);
  const std::string reader = first["reader"];
  ASSERT_NE(reader, id_);
  const json kept = ok(get("/api/report-run/" + reader));
  EXPECT_TRUE(kept["retry"]);
  EXPECT_FALSE(kept["complete"]);
  EXPECT_EQ(kept["error"], kFewFiles);

  files_.reset();
  // The retry goes to the recovered reader, not to id_, and quotes the serial from the state just
  // read.
  const json retried =
      ok(post("/api/report-run/" + reader, json{{"action", "retry"}, {"serial", kept["serial"]}}.dump()));
  EXPECT_EQ(retried["outcome"], "done");
}

TEST_F(ReportRecoveryTest, AUserRecoversNoMoreThanFiftyReaders) {
  ok(start());
  const std::string operation = id_;
  // The run above already holds one reader and this adds 49, which makes 50. Prompts and runs
  // count towards the same limit, so the recovery would be the 51st.
  for (int i = 1; i < 50; ++i) ok(post("/api/report-prompts/PLAIN", "{}"));
  EXPECT_EQ(recover("PLAIN", operation),
            R"(429 {"error":"Close old report windows before recovering another."})");
  // An idle reader is swept first.
  bed_->engine.clock->Advance(std::chrono::minutes(16));
  // The first run's own reader has been idle as long as the others; the recovery needs only the
  // stored request.
  EXPECT_EQ(ok(recover("PLAIN", operation))["outcome"], "done");
}

TEST_F(ReportRecoveryTest, CancellationSealsTheRunUnlessItCompletedFirst) {
  hooks_->prepare = [](const app::Run&) -> Result<std::vector<work::Decision>> {
    return std::vector<work::Decision>{engine::enginetest::Question("q")};
  };
  const json asked = ok(start());
  // The serial is current, so the request gets past that check and is stopped by the open
  // question.
  EXPECT_EQ(cancel(asked["serial"]),
            R"(409 {"error":"Answer or cancel the current report question first."})");
  // The serial is compared before the question is looked at, so an old serial gets the stale
  // answer although a question is open.
  EXPECT_EQ(cancel(asked["serial"].get<int>() - 1),
            R"(409 {"error":"Use the current report interaction."})");

  // A run whose output failed, completed meanwhile by its recovery.
  hooks_->prepare = nullptr;
  files_ = std::vector<ReportArtifact>{};
  const json refused = failed(422, start());
  const std::string first = id_;
  files_.reset();
  const json recovered = ok(recover("PLAIN", first));
  EXPECT_EQ(recovered["outcome"], "done");
  // The first reader still holds its 422 and its old serial. The cancel finds the operation sealed
  // as done, so the reader runs it again to show that result with its artifact.
  const json shown = ok(cancel(refused["serial"]));
  EXPECT_EQ(shown["outcome"], "done");
  EXPECT_EQ(shown["artifacts"].size(), 1u);
  // A complete run is answered before the serial is compared, so 0 here and -5 further down repeat
  // the same state.
  EXPECT_EQ(ok(cancel(0)), shown);

  // One still open is sealed as cancelled, for good.
  files_ = std::vector<ReportArtifact>{};
  failed(422, start());
  files_.reset();
  const json cancelled = ok(cancel(ok(state())["serial"]));
  EXPECT_TRUE(cancelled["complete"]);
  EXPECT_EQ(cancelled["outcome"], "cancelled");
  EXPECT_EQ(cancelled["artifacts"], json::array());
  EXPECT_EQ(ok(cancel(-5)), cancelled);
  // files_ is back to normal, so a fresh run could have finished; the recovery still reports the
  // cancellation because the seal belongs to the operation, not to a reader.
  EXPECT_EQ(ok(recover("PLAIN", id_))["outcome"], "cancelled");

  // A reader that has only a prompt holds no run, which is checked before the serial.
  EXPECT_EQ(post("/api/report-run/" + ok(post("/api/report-prompts/PLAIN", "{}"))["reader"]
                     .get<std::string>() + "/cancel",
                 R"({"serial":1})"),
            R"(409 {"error":"This report has not started."})");
}

TEST_F(ReportRecoveryTest, ARunWhoseRequestWasNeverStoredCannotBeCancelled) {
  // Busy on every try the engine makes.
  faults().FailWithRetry(engine::MaxAttempts);
  const json refused = failed(503, start());
  EXPECT_EQ(refused["error"],
            "The report outcome could not be confirmed. Retry this same report run; do not start a "
            "duplicate action.");
  EXPECT_EQ(refused["reader"], id_);
  EXPECT_TRUE(refused["retry"]);
  // With a current serial and no question open, the missing receipt is what stops the cancel:
  // there is no accepted request to seal.
  EXPECT_EQ(cancel(refused["serial"]),
            R"(409 {"error":"Retry this report to recover its accepted request before cancelling."})");
  // The retry stores the request and runs it once.
  EXPECT_EQ(ok(retry())["outcome"], "done");
  EXPECT_EQ(materialized(), 1);
}

TEST_F(ReportRecoveryTest, ARequestStoredByAnAttemptWhoseAnswerWasLostIsFoundAndUsed) {
  hooks_->prepare = [](const app::Run&) -> Result<std::vector<work::Decision>> {
    return std::vector<work::Decision>{engine::enginetest::Question("q")};
  };
  const json prompt = ok(post("/api/report-prompts/PLAIN", "{}"));
  id_ = prompt["reader"];
  {
    const std::shared_ptr<heldReportPrompt> r = bed_->peer().ReportPrompt(id_);
    // The reader's mutex covers the direct use of its session, entry and draft. The block ends
    // before the run is posted, so the lock is not held across that request.
    const std::lock_guard lock(r->h->mu);
    const Context ctx = Context::Background();
    // The request is built under the reader's own id as operation, so the run posted below looks
    // for the same one.
    const Result<engine::ReportRequest> request = r->prompt->Request(
        ctx, r->h->session, *r->h->entry, work::OperationID{.ID = id_}, r->h->d.Revision);
    ASSERT_TRUE(request);
    // Storing it directly leaves the reader without a receipt, just as if the answer to the write
    // had been lost.
    ASSERT_TRUE(bed_->engine.engine->PersistAcceptedReportRequest(ctx, r->h->session, *request));
  }
  // Every write now meets a busy store: the run goes on with the stored
  // request and writes nothing (a run that only asks its question seals
  // nothing).
  faults().FailWithRetry(engine::MaxAttempts);
  const json asked = ok(post("/api/report-prompt/" + id_ + "/run",
                             json{{"revision", prompt["draft"]["revision"]},
                                  {"serial", prompt["entry"]["serial"]}}
                                 .dump()));
  EXPECT_TRUE(asked.contains("entry")) << asked.dump();
  EXPECT_NE(bed_->peer().ReportPrompt(id_)->run->receipt, nullptr);
}

TEST_F(ReportRecoveryTest, ARecoveryAndACancelOfOneOperationSeeOneOutcome) {
  for (int round = 0; round < 4; ++round) {
    files_ = std::vector<ReportArtifact>{};
    const json refused = failed(422, start());
    files_.reset();
    // A second client lets the recovery be in flight while client_ sends the cancel.
    webtest::Client other = bed_->Connect().value();
    std::string recovered;
    std::thread recovery([&] {
      recovered = webtest::Said(other.Post("/api/report-runs/PLAIN/" + id_ + "/recover", "{}"));
    });
    const json cancelled = ok(cancel(refused["serial"]));
    // The join must come before recovered is read, since the other thread writes it.
    recovery.join();
    const json other_run = ok(recovered);
    // Either side may win. Only agreement is required: both cancelled with no artifacts, or both
    // done with equally many.
    EXPECT_EQ(other_run["outcome"], cancelled["outcome"]) << round;
    EXPECT_EQ(other_run["artifacts"].size(), cancelled["artifacts"].size()) << round;
  }
}

TEST_F(ReportRecoveryTest, OnlyARefusedRunGoesBackToItsParameters) {
  struct Case {
    std::string name;
    ScriptedReports::PrepareFunc prepare;
    std::string report;
  };
  // Each case misses one condition for a correction: the first two do not fail with 422, and the
  // last has no visible parameter to go back to.
  const std::vector<Case> cases = {
      {"denied",
       [](const app::Run&) -> Result<std::vector<work::Decision>> {
         return std::unexpected(Error(engine::ErrDenied));
       },
       "LIST"},
      {"server failure",
       [](const app::Run&) -> Result<std::vector<work::Decision>> {
         return std::unexpected(Error::New("disk on fire"));
       },
       "LIST"},
      {"all parameters hidden", refuseInput, "HIDDEN"},
  };
  for (const Case& c : cases) {
    hooks_->prepare = c.prepare;
    const std::string answer = start(c.report);
    ASSERT_FALSE(answer.starts_with("200 ")) << c.name;
    const json run = ok(state());
    EXPECT_FALSE(run["correct_parameters"]) << c.name;
    // The serial is current, so the refusal comes from the state of the run and matches the
    // correct_parameters flag.
    EXPECT_EQ(post("/api/report-run/" + id_ + "/parameters",
                   json{{"serial", run["serial"]}}.dump()),
              R"(409 {"error":"This report cannot return to its parameters."})")
        << c.name;
  }
  // A body without a serial is turned away first, with the stale answer, before the run is judged
  // correctable.
  EXPECT_EQ(post("/api/report-run/" + id_ + "/parameters", "{}"),
            R"(409 {"error":"Use the current report interaction."})");
}

TEST_F(ReportRecoveryTest, ACorrectionCancelsTheRunAndOpensItsParameters) {
  hooks_->prepare = refuseInput;
  const json refused = failed(422, start("LIST"));
  EXPECT_EQ(refused["error"], "the period is too long");
  json run = ok(state());
  EXPECT_TRUE(run["correct_parameters"]);
  const std::string route = "/api/report-run/" + id_ + "/parameters";
  // A wrong serial shares its answer with a run that cannot be corrected, and it is rejected
  // before anything is cancelled.
  EXPECT_EQ(post(route, json{{"serial", run["serial"].get<int>() - 1}}.dump()),
            R"(409 {"error":"This report cannot return to its parameters."})");

  const json corrected = ok(post(route, json{{"serial", run["serial"]}}.dump()));
  run = corrected["run"];
  EXPECT_TRUE(run["complete"]);
  EXPECT_EQ(run["outcome"], "cancelled");
  // Still true after the seal, because a cancelled outcome, unlike done, remains correctable.
  EXPECT_TRUE(run["correct_parameters"]);
  const std::string prompt = corrected["parameters"]["reader"];
  EXPECT_EQ(run["parameters_reader"], prompt);
  EXPECT_EQ(corrected["parameters"]["dialog"]["fields"][0]["name"], "CITY");
  // Asked again, whatever the serial, the same pair.
  EXPECT_EQ(ok(post(route, R"({"serial":0})")), corrected);

  // The prompt expires on its own; the run remembers it.
  bed_->engine.clock->Advance(std::chrono::minutes(10));
  // Reading the state at ten minutes keeps the run's reader fresh. After six more, the run has
  // been idle for 6 minutes and the prompt for 16, so only the prompt expires.
  ok(state());
  bed_->engine.clock->Advance(std::chrono::minutes(6));
  EXPECT_EQ(post(route, R"({"serial":0})"),
            R"(410 {"error":"This report reader expired. Reopen its parameters."})");
  EXPECT_EQ(ok(state())["parameters_reader"], prompt);
}

TEST_F(ReportRecoveryTest, ARecoveredRunIsCorrectedFromItsStoredRequest) {
  hooks_->prepare = refuseInput;
  json prompt = ok(post("/api/report-prompts/LIST", "{}"));
  id_ = prompt["reader"];
  // prompt is captured by reference, so each body carries the revision and serial of the latest
  // answer. That is why prompt is reassigned after each step.
  const auto scope = [&](json body) {
    body["revision"] = prompt["draft"]["revision"];
    body["serial"] = prompt["entry"]["serial"];
    return body.dump();
  };
  prompt = ok(post("/api/report-prompt/" + id_,
                   scope({{"action", "next"}, {"text", "Leeds"}, {"edited", true}})));
  if (!prompt["entry"]["done"].get<bool>()) {
    prompt = ok(post("/api/report-prompt/" + id_, scope({{"action", "accept"}})));
  }
  ASSERT_EQ(prompt["draft"]["values"]["CITY"], "Leeds");
  failed(422, post("/api/report-prompt/" + id_ + "/run", scope(json::object())));

  const json recovered = failed(422, recover("LIST", id_));
  const std::string reader = recovered["reader"];
  const json run = ok(get("/api/report-run/" + reader));
  // The recovered reader has no prompt, so its parameters are read from the definition stored with
  // the request.
  EXPECT_TRUE(run["correct_parameters"]);
  const json corrected = ok(post("/api/report-run/" + reader + "/parameters",
                                 json{{"serial", run["serial"]}}.dump()));
  EXPECT_EQ(corrected["run"]["outcome"], "cancelled");
  // Without a prompt there are no draft texts to lay over the stored parameters, so Leeds can only
  // come from the request.
  EXPECT_EQ(corrected["parameters"]["draft"]["values"]["CITY"], "Leeds")
      << corrected["parameters"].dump();
  // The original run sees the one cancelled operation.
  EXPECT_EQ(ok(cancel(ok(state())["serial"]))["outcome"], "cancelled");
}

TEST_F(ReportRecoveryTest, ACorrectionThatLosesToCompletionOrToTheReaderLimit) {
  files_ = std::vector<ReportArtifact>{};
  const json refused = failed(422, start("LIST"));
  const std::string first = id_;
  files_.reset();
  // Completes the operation through a second reader while the first still shows its 422.
  ok(recover("LIST", first));
  const std::string route = "/api/report-run/" + first + "/parameters";
  const json shown = ok(post(route, json{{"serial", refused["serial"]}}.dump()));
  // The cancellation inside the correction finds the report done, so the answer carries the run
  // alone and no prompt is opened.
  EXPECT_FALSE(shown.contains("parameters"));
  EXPECT_EQ(shown["run"]["outcome"], "done");
  EXPECT_EQ(shown["run"]["artifacts"].size(), 1u);

  files_ = std::vector<ReportArtifact>{};
  const json again = failed(422, start("LIST"));
  // The first reader, its recovery and the new run make three, and the 47 prompts added here fill
  // the limit of 50.
  for (int i = 3; i < 50; ++i) ok(post("/api/report-prompts/PLAIN", "{}"));
  const std::string mine = "/api/report-run/" + id_ + "/parameters";
  EXPECT_EQ(post(mine, json{{"serial", again["serial"]}}.dump()),
            R"(429 {"error":"Close old report windows before opening another."})");
  const json run = ok(state());
  // The run is cancelled before its prompt is opened, so hitting the limit does not undo the
  // cancellation.
  EXPECT_EQ(run["outcome"], "cancelled");
  EXPECT_TRUE(run["correct_parameters"]);
  // No parameter reader was recorded, so a later correction with the current serial can try to
  // open one again.
  EXPECT_FALSE(run.contains("parameters_reader"));
}

}  // namespace
}  // namespace tessaly::web
