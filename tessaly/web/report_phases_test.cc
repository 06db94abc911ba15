// The engine's report run phases as a browser meets them: which hooks run,
// in which unit, with which rows and answers, and what a retry replays.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tessaly/engine/enginetest/reports.h"
#include "tessaly/engine/errors.h"
#include "tessaly/web/report_run_testing.h"

namespace tessaly::web {
namespace {

using engine::enginetest::Question;
using nlohmann::json;
using ::testing::ElementsAre;
using ReportPhaseTest = reporttest::ReportRunTest;

// The declared return type turns the plain vector into a successful Result, so a one-line lambda
// that returns this call already has the type the prepare hook needs.
Result<std::vector<work::Decision>> asks(std::vector<work::Decision> decisions) {
  return decisions;
}

TEST_F(ReportPhaseTest, AWritingReportChecksItsQuestionsBeforeAnyWrite) {
  // Both questions carry the id "q". The duplicate is found once prepare has answered and before
  // materialize is called, so the run ends in a 422 with no rows read.
  hooks_->prepare = [](const app::Run&) { return asks({Question("q"), Question("q")}); };
  const json refused = failed(422, start("WRITES"));
  EXPECT_EQ(refused["error"], "duplicate report decision");
  EXPECT_EQ(materialized(), 0);
  EXPECT_TRUE(ok(state())["correct_parameters"] == false);
}

// Prepare asks q and r. After the first press the run still has an entry, because r is open.
// Cancelling r ends the run before materialize, so the finished hook is handed an empty result,
// which is the single 0 in finished_rows.
TEST_F(ReportPhaseTest, AWritingReportCancelledByItsSecondAnswerTellsFinishedWithNoRows) {
  std::mutex mu;
  std::vector<std::size_t> finished_rows;
  hooks_->prepare = [](const app::Run&) { return asks({Question("q"), Question("r")}); };
  hooks_->finished = [&](const app::Run&, work::Unit*, const app::Result& rows,
                         const app::ReportOutcome&) -> Status {
    // The hook and the check at the end of the test share finished_rows, so both take mu.
    const std::lock_guard lock(mu);
    finished_rows.push_back(rows.Rows.size());
    return {};
  };
  json run = ok(press(ok(start("WRITES")), "ok"));
  ASSERT_TRUE(run.contains("entry")) << run.dump();
  run = ok(press(run, "cancel", "r"));
  EXPECT_EQ(run["outcome"], "cancelled");
  EXPECT_EQ(materialized(), 0);
  EXPECT_EQ(hooks_->Calls().back(), "Finished cancelled");
  const std::lock_guard lock(mu);
  EXPECT_THAT(finished_rows, ElementsAre(0u));
}

TEST_F(ReportPhaseTest, AWritingReportFinishesAfterItsUnitCommitted) {
  const json done = ok(start("WRITES"));
  EXPECT_EQ(done["outcome"], "done");
  // Materialize is logged with a unit and the completed finish without one, so the finish ran
  // outside the writing unit. The FINISH report further down shows the opposite form.
  EXPECT_THAT(hooks_->Calls(), ElementsAre("Prepare", "Materialize unit", "Finished completed"));
}

TEST_F(ReportPhaseTest, AReadOnlyQuestionCallsNoHookAfterPrepare) {
  hooks_->prepare = [](const app::Run&) { return asks({Question("q")}); };
  ok(start());
  // The run stops at q, so neither materialize nor finished is logged while the answer is
  // outstanding.
  EXPECT_THAT(hooks_->Calls(), ElementsAre("Prepare"));
}

TEST_F(ReportPhaseTest, UseDeclaredMaterializesTheDeclaredSource) {
  ASSERT_TRUE(bed_->engine.Insert(
      "CUSTOMER", {{"CUSTNO", webtest::Text("C1")}, {"NAME", webtest::Text("Zelda")}}));
  hooks_->materialize = [](const app::Run&, store::Reader&, work::Unit*) -> Result<app::Result> {
    // UseDeclared travels as an error but does not fail the run: it sends the engine to the
    // report's declared source. The hook supplies no rows itself, so Zelda can reach the artifact
    // by that way alone.
    return std::unexpected(Error(app::UseDeclared));
  };
  const json done = ok(start("SOURCED"));
  ASSERT_EQ(done["outcome"], "done");
  const Result<http::ClientResponse> page =
      client_->Get("/api/report-run/" + id_ + "/artifact/0?preview=1");
  ASSERT_TRUE(page);
  EXPECT_THAT(page->body, ::testing::HasSubstr("Zelda"));
}

TEST_F(ReportPhaseTest, AFinishingReportFinishesOnceInsideItsUnit) {
  hooks_->finished = engine::enginetest::WriteCustomerOnFinish("F1");
  const json done = ok(start("FINISH"));
  EXPECT_EQ(done["outcome"], "done");
  EXPECT_THAT(hooks_->Calls(), ElementsAre("Prepare", "Materialize", "Finished completed unit"));
  // Its write committed with the finish phase.
  ok(recover("FINISH", id_));
  // Recovering the completed run must not repeat the finish, or the customer would be written
  // twice; the count stays at 1.
  EXPECT_EQ(calls("Finished"), 1);
}

TEST_F(ReportPhaseTest, AFailedFinishOrRenderingRetriesFromTheStoredRows) {
  int failing = 1;
  hooks_->finished = [&](const app::Run&, work::Unit* unit, const app::Result&,
                         const app::ReportOutcome&) -> Status {
    // The unit is tested first, so calls without a unit do not use up the count. With failing at
    // 1, the first call inside a unit fails and the next one passes.
    if (unit != nullptr && failing-- > 0) {
      return std::unexpected(Errorf("{}: not now", engine::ErrInput));
    }
    return {};
  };
  failed(422, start("FINISH"));
  EXPECT_EQ(ok(retry())["outcome"], "done");
  // One materialize call covers both attempts: the retry starts from the stored rows.
  EXPECT_EQ(materialized(), 1);

  // A rendering failure leaves the rows stored and nothing finished.
  hooks_->Forget();
  // A set but empty list makes the run render nothing, which is answered 422. Calling
  // files_.reset() later brings the normal output back.
  files_ = std::vector<ReportArtifact>{};
  failed(422, start("FINISHW"));
  EXPECT_EQ(calls("Finished completed"), 0);
  files_.reset();
  EXPECT_EQ(ok(retry())["outcome"], "done");
  EXPECT_EQ(materialized(), 1);
  EXPECT_EQ(calls("Materialize unit"), 1);
}

// The hook runs twice. On the first pass there are no answers, so the loop adds nothing and the
// question is raised; after the press it runs again with one answer. That leaves two entries in
// seen: "materialize 0" and one "finish" line.
TEST_F(ReportPhaseTest, AFinishQuestionIsAskedAndAnsweredInTheFinishPhaseOnly) {
  std::mutex mu;
  std::vector<std::string> seen;
  const work::Decision question = Question("sure");
  hooks_->materialize = [&](const app::Run& run, store::Reader&,
                            work::Unit*) -> Result<app::Result> {
    const std::lock_guard lock(mu);
    seen.push_back("materialize " + std::to_string(run.Answers.size()));
    return engine::enginetest::NameRows({"Ann"});
  };
  hooks_->finished = [&](const app::Run& run, work::Unit* unit, const app::Result&,
                         const app::ReportOutcome&) -> Status {
    if (unit == nullptr) return {};
    {
      const std::lock_guard lock(mu);
      for (const work::Answer& a : run.Answers) seen.push_back("finish " + a.Scope);
    }
    // Without an answer the macro returns from the hook here, which suspends the run. With the
    // answer given, Require yields it and the hook goes on to succeed.
    TY_ASSIGN_OR_RETURN(const work::Answer a, unit->Require(Context::Background(), question));
    (void)a;
    return {};
  };
  const json asked = ok(start("FINISH"));
  ASSERT_TRUE(asked.contains("entry")) << asked.dump();
  // While the question waits, the run's own scope has the report-finish/ prefix. The last check
  // shows that the hook sees the answer's scope without it.
  EXPECT_TRUE(bed_->peer().ReportPrompt(id_)->run->execution.Scope.starts_with("report-finish/"))
      << bed_->peer().ReportPrompt(id_)->run->execution.Scope;
  const json done = ok(press(asked, "ok", "sure"));
  EXPECT_EQ(done["outcome"], "done");
  const std::lock_guard lock(mu);
  ASSERT_EQ(seen.size(), 2u) << ::testing::PrintToString(seen);
  EXPECT_EQ(seen[0], "materialize 0");
  EXPECT_TRUE(seen[1].starts_with("finish ")) << seen[1];
  EXPECT_THAT(seen[1], ::testing::Not(::testing::HasSubstr("report-finish/")));
}

TEST_F(ReportPhaseTest, AHostCancelBetweenThePhasesFinishesNothing) {
  files_ = std::vector<ReportArtifact>{};
  const json refused = failed(422, start("FINISH"));
  EXPECT_EQ(hooks_->Calls().back(), "Finished failed");
  // Finished failed has been logged by now. Emptying the log lets the final check prove that
  // neither the cancel nor the later recovery calls a hook, even with rendering working again.
  hooks_->Forget();
  EXPECT_EQ(ok(cancel(refused["serial"]))["outcome"], "cancelled");
  files_.reset();
  EXPECT_EQ(ok(recover("FINISH", id_))["outcome"], "cancelled");
  EXPECT_THAT(hooks_->Calls(), ::testing::IsEmpty());
}

TEST_F(ReportPhaseTest, EachEndOfAnAttemptLeavesTheRunAsExpected) {
  // Output rights withdrawn while the run renders.
  output_ = [this](const Context& ctx, const app::ReportDefinition& definition,
                   const app::Result& rows, const engine::ReportRenderContext& context) {
    // The right is withdrawn inside the output callback, so the run starts with it and loses it
    // before the answer is given. The result is a 403 for a run that can be retried.
    rights().Deny("ann", "report", "CUSTOMER", "");
    return DeclaredReportOutput(ctx, definition, rows, context);
  };
  const json refused = failed(403, start());
  EXPECT_TRUE(refused["retry"]);
  rights().Clear();
  rights().Allow("*", "*", "*", "*");
  output_ = nullptr;
  // The rights are back before the state is read, so the message seen here is the one kept with
  // the run and not a new refusal.
  json run = ok(state());
  EXPECT_FALSE(run["complete"]);
  EXPECT_TRUE(run["retry"]);
  EXPECT_FALSE(run.contains("entry"));
  EXPECT_EQ(run["error"], "You do not have the right to do that.");
  EXPECT_EQ(ok(retry())["outcome"], "done");

  // An engine failure.
  hooks_->prepare = [](const app::Run&) -> Result<std::vector<work::Decision>> {
    return std::unexpected(Errorf("{}: no", engine::ErrInput));
  };
  const json failure = failed(422, start());
  EXPECT_TRUE(failure["retry"]);
  run = ok(state());
  EXPECT_EQ(run["serial"], 2);
  EXPECT_FALSE(run.contains("entry"));
  EXPECT_FALSE(run.contains("artifacts"));
}

}  // namespace
}  // namespace tessaly::web
