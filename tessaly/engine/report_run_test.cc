/*
 * Runs reports through the engine with scripted hooks and compares results, error texts, the
 * logged order of calls and the stored bytes. The fixture's Run returns the execution together
 * with its error text, empty on success, and its Calls returns the log and empties it, so each
 * list covers what happened since the last look. The first tests take read-only and writing runs,
 * the middle ones recover hand-made records and drive finishing runs, which keep two records per
 * operation, and the last pin the stored formats.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tessaly/app/report_json.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/engine/enginetest/peer.h"
#include "tessaly/engine/report_testing.h"
#include "tessaly/engine/units.h"

namespace tessaly::engine {
namespace {

using enginetest::Choose;
using enginetest::NameRows;
using enginetest::Peer;
using enginetest::Question;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

value::Value text(std::string_view t) { return *value::NewText(t); }
value::Value day(int y, int m, int d) { return *value::NewDate(y, m, d); }

class ReportRuns : public enginetest::ReportTest {};

// Follows one question through a read-only run: unanswered it waits, and with a cancelling answer
// the run ends.
TEST_F(ReportRuns, ReadOnlyQuestionWaitsAndItsCancellingAnswerCancels) {
  const work::Decision asked = Question("go");
  hooks_->prepare = [&](const app::Run&) { return std::vector<work::Decision>{asked}; };
  ReportRequest request = Request();
  request.Revision = 4;
  auto [waiting, err] = Run(request);
  EXPECT_EQ(err, "");
  EXPECT_EQ(waiting.Result.Outcome, "decision_required");
  ASSERT_TRUE(waiting.Decision);
  EXPECT_EQ(waiting.Decision->ID, "go");
  EXPECT_EQ(waiting.Revision, 4);
  // A waiting run has not ended, so no Finished call is logged.
  EXPECT_THAT(Calls(), ElementsAre("Prepare"));

  work::Answer cancel = Choose(asked, "cancel");
  // The answer carries revision 4, the one the waiting result handed back.
  cancel.Revision = 4;
  request.Answers = {cancel};
  auto [cancelled, err2] = Run(request);
  EXPECT_EQ(err2, "");
  EXPECT_EQ(cancelled.Result.Outcome, "cancelled");
  // The cancelling answer is met before the rows are read, so there are none and Materialize is
  // not logged.
  EXPECT_FALSE(cancelled.Materialized);
  EXPECT_THAT(Calls(), ElementsAre("Prepare", "Finished cancelled"));
}

TEST_F(ReportRuns, FinishedHearsHowTheRenderEnded) {
  struct Case {
    std::string name;
    std::optional<Error> render;
    std::optional<Error> finished;
    std::string want;
    std::vector<std::string> calls;
  };
  // The cases share one operation ID, yet Prepare and Materialize run each time, because a
  // read-only run is not replayed. When only the Finished hook fails, it has still been told
  // "completed": the outcome is settled before the call.
  std::vector<Case> cases = {
      {"rendered", {}, {}, "", {"Prepare", "Materialize", "render Ann Bob", "Finished completed"}},
      {"renderer fails",
       Error::New("printer on fire"),
       {},
       "printer on fire",
       {"Prepare", "Materialize", "render Ann Bob", "Finished failed"}},
      {"Finished fails",
       {},
       Error::New("ledger closed"),
       "ledger closed",
       {"Prepare", "Materialize", "render Ann Bob", "Finished completed"}},
      {"both fail",
       Error::New("printer on fire"),
       Error::New("ledger closed"),
       "printer on fire\nledger closed",
       {"Prepare", "Materialize", "render Ann Bob", "Finished failed"}},
  };
  for (const Case& c : cases) {
    render_error_ = c.render;
    hooks_->finished = [&](const app::Run&, work::Unit*, const app::Result&,
                           const app::ReportOutcome&) -> Status {
      if (c.finished) return std::unexpected(*c.finished);
      return {};
    };
    auto [out, err] = Run(Request());
    EXPECT_EQ(err, c.want) << c.name;
    // "done" speaks of the rows and not of their output, so it holds even where the renderer
    // failed.
    EXPECT_EQ(out.Result.Outcome, "done") << c.name;
    EXPECT_EQ(out.Materialized.has_value(), true) << c.name;
    EXPECT_EQ(Calls(), std::vector<std::string>(c.calls.begin(), c.calls.end())) << c.name;
  }
}

// Each result breaks at most one rule, so the error text shows which check caught it.
TEST_F(ReportRuns, ResultRules) {
  // One column and neither types nor records, so the number of rows is all that can be wrong.
  auto wide = [](std::size_t rows) {
    app::Result r{.Columns = {"N"}};
    r.Rows.assign(rows, {value::NewInteger(1)});
    return r;
  };
  app::Result cased = NameRows({"Ann"});
  cased.Columns = {"name", "NAME"};
  // Types and records are dropped and a second cell is added, which leaves the two names, equal
  // but for case, as the only thing to object to.
  cased.Types.clear();
  cased.Records.clear();
  cased.Rows[0].push_back(text("x"));
  app::Result dated = NameRows({"Ann"});
  // The column is declared a date while its cell still holds the text Ann.
  dated.Types = {value::Date};
  app::Result short_records = NameRows({"Ann", "Bob"});
  short_records.Records.pop_back();
  app::Result negative = NameRows({"Ann"});
  negative.Records[0].Version = -1;
  // A NULL of the column's own kind is allowed; only a value of another kind is a mismatch.
  app::Result null_date{
      .Columns = {"D"}, .Rows = {{value::Null(value::Date)}}, .Types = {value::Date}};
  struct Case {
    std::string name;
    app::Result rows;
    std::string want;
  };
  // The limit is inclusive: 200,000 rows pass and one more is refused.
  std::vector<Case> cases = {
      {"200,000 rows", wide(200'000), ""},
      {"200,001 rows", wide(200'001),
       "store: search too broad; narrow the filter: report exceeds 200000 rows"},
      {"names differing in case", cased, "engine: invalid input: invalid report columns"},
      {"text in a date column", dated, "engine: invalid input: report column type mismatch"},
      {"null in a date column", null_date, ""},
      {"records one short", short_records,
       "engine: invalid input: report source identities do not match rows"},
      {"version -1", negative, "engine: invalid input: invalid report source identity"},
  };
  // Replaces the fixture's renderer, which writes the names of the rows into the log.
  renderer_ = [](const Context&, const app::ReportDefinition&, const app::Result&,
                 const ReportRenderContext&) -> Status { return {}; };
  for (const Case& c : cases) {
    hooks_->materialize = [&](const app::Run&, store::Reader&, work::Unit*) { return c.rows; };
    auto [out, err] = Run(Request());
    EXPECT_EQ(err, c.want) << c.name;
    // Reads the hooks' own log, which this call leaves in place; Forget empties it for the next
    // case. The check fails after the run has begun, so the application hears "failed".
    EXPECT_EQ(hooks_->Calls().back(), c.want.empty() ? "Finished completed" : "Finished failed")
        << c.name;
    hooks_->Forget();
  }
}

// Covers two rules: what counts as a missing actual date, and what makes two answers the same.
TEST_F(ReportRuns, ActualDateAndAnswerIdentity) {
  const work::Decision go = Question("go");
  hooks_->prepare = [&](const app::Run&) { return std::vector<work::Decision>{go}; };
  app::Session kiribati = session_;
  kiribati.TimeZone = "Pacific/Kiritimati";  // UTC+14: 2024-03-06 at noon UTC
  ReportRequest unset = Request();
  // An empty value has no kind and so counts as not given, while the typed NULL below counts as
  // given and wrong.
  unset.ActualDate = {};
  unset.Answers = {Choose(go, "ok")};
  ReportRequest null_date = Request();
  null_date.ActualDate = value::Null(value::Date);
  ReportRequest scopes = Request();
  // An answer is identified by its scope and decision ID together, so the one for "elsewhere" is
  // no duplicate and does not disturb the run.
  scopes.Answers = {Choose(go, "ok"), Choose(go, "ok", "elsewhere")};
  ReportRequest repeated = Request();
  // The same ID twice in one scope is refused, whichever buttons were chosen.
  repeated.Answers = {Choose(go, "ok"), Choose(go, "cancel")};
  struct Case {
    std::string name;
    ReportRequest request;
    std::string want;
    std::string actual;
  };
  // The last column shows how far a refused run got. A null date fails before the context is
  // filled in, so its date prints as empty; repeated answers are found afterwards, when the
  // context already holds 2024-03-05.
  std::vector<Case> cases = {
      {"unset is today in the zone", unset, "", "2024-03-06"},
      {"null date", null_date, "engine: invalid input: invalid report Date() clock", ""},
      {"one ID in two scopes", scopes, "", "2024-03-05"},
      {"one ID twice in a scope", repeated, "engine: invalid input", "2024-03-05"},
  };
  for (const Case& c : cases) {
    auto [out, err] = Run(c.request, &kiribati);
    EXPECT_EQ(err, c.want) << c.name;
    EXPECT_EQ(out.Context.ActualDate.String(), c.actual) << c.name;
    if (c.want.empty()) {
      EXPECT_EQ(out.Result.Outcome, "done") << c.name;
    }
  }
}

// A writing run keeps its result under the operation ID, and a second call with the same request
// is served from it.
TEST_F(ReportRuns, WritingRunIsReplayedFromItsRecord) {
  app::ReportDefinition writing = enginetest::NameList();
  writing.Writes = true;
  hooks_->reports = {writing};
  hooks_->materialize = [](const app::Run&, store::Reader&,
                           work::Unit* unit) -> Result<app::Result> {
    // A writing run makes its rows inside a unit, so the hook must be given one.
    EXPECT_NE(unit, nullptr);
    return NameRows({"Ann"});
  };
  auto [first, err] = Run(Request());
  EXPECT_EQ(err, "");
  EXPECT_THAT(Calls(),
              ElementsAre("Prepare", "Materialize unit", "render Ann", "Finished completed"));
  auto [again, err2] = Run(Request());
  EXPECT_EQ(err2, "");
  ASSERT_TRUE(again.Materialized);
  EXPECT_EQ(again.Materialized->Rows.size(), 1u);
  EXPECT_EQ(again.Fingerprint, first.Fingerprint);
  // The replay skips Prepare and Materialize, but the output is made again and the application is
  // told again.
  EXPECT_THAT(Calls(), ElementsAre("render Ann", "Finished completed"));

  ReportRequest other = Request();
  // One changed parameter gives another fingerprint, and operation op-1 already belongs to the
  // first.
  other.Params["CITY"] = "Oslo";
  EXPECT_EQ(Run(other).second,
            "store: operation identity reused with different request: operation op-1");
}

TEST_F(ReportRuns, RefusesAChangedDeclarationAndAForeignCurrentRecord) {
  ReportRequest changed = Request();
  // Taken before the title changes, so it stands for the declaration the user saw when choosing
  // parameters.
  changed.DefinitionHash = *app::ReportDefinitionHash(enginetest::NameList());
  hooks_->reports[0].Title = "Names, renamed";
  EXPECT_EQ(Run(changed).second,
            "engine: the record is not in that state: report declaration changed; reopen its "
            "parameters");
  // Without a hash there is nothing to compare, so the renamed report runs.
  ReportRequest unhashed = Request();
  EXPECT_EQ(Run(unhashed).second, "");

  ReportRequest foreign = Request();
  foreign.Current = app::ReportRecord{.Entity = "ORDER", .ID = {text("1")}};
  ReportRequest null_key = Request();
  null_key.Current = app::ReportRecord{.Entity = "CUSTOMER", .ID = {value::Null(value::Text)}};
  ReportRequest wrong_kind = Request();
  wrong_kind.Current = app::ReportRecord{.Entity = "CUSTOMER", .ID = {value::NewInteger(1)}};
  // The first record fails on its entity name. The other two name the right entity and fail on the
  // key: one is NULL, the other an integer where the key is text. All three give the same error.
  for (const ReportRequest& r : {foreign, null_key, wrong_kind}) {
    EXPECT_EQ(Run(r).second, "engine: invalid input");
  }
}

// ---- Recovery.

TEST_F(ReportRuns, RecoveryEdgeCases) {
  // One real writing run leaves op-1 with two rows; the other records are made by hand with one
  // row each, so the row count in a result tells which kind was read.
  app::ReportDefinition writing = enginetest::NameList();
  writing.Writes = true;
  hooks_->reports = {writing};
  auto [ran, err] = Run(Request());
  ASSERT_EQ(err, "");
  const std::string fp = ran.Fingerprint;
  const std::map<std::string, std::string> params = {{"CITY", ""}};
  const ReportContext context{
      .BusinessDate = day(2024, 3, 5), .ActualDate = day(2024, 3, 5), .Company = "ACME"};
  // A stored report result of `d` whose request fingerprint is `request`,
  // in a completion whose own fingerprint is `own`, with `markers`.
  auto record = [&](app::ReportDefinition d, std::string request, std::string own,
                    std::map<std::string, std::string> markers) {
    work::Result result = *reportStoredResult(d, &params, context, request, NameRows({"Ann"}));
    for (auto& [key, v] : markers) result.Data[key] = v;
    return *encodeCommandResult({.Format = 1,
                                 .Entity = "CUSTOMER",
                                 .Fingerprint = own,
                                 .ParentFingerprint = own,
                                 .Result = result});
  };
  // Whether a record is accepted depends on the definition inside it: a finishing, a read-only and
  // a writing one are each tried.
  app::ReportDefinition finishing = enginetest::NameList();
  finishing.FinishWrites = true;
  const app::ReportDefinition read_only = enginetest::NameList();
  // The seal marks a record as put there by the host. A cancellation needs both markers, which is
  // why the second map repeats the first.
  const std::map<std::string, std::string> seal = {{"tessaly.report-host-seal", "1"}};
  const std::map<std::string, std::string> cancelled = {{"tessaly.report-host-seal", "1"},
                                                        {"tessaly.report-cancelled", "1"}};
  const std::string report = "tessaly.report.";
  const std::string materialize = "tessaly.report.materialize/";
  struct Stored {
    std::string id;
    std::string prefix;
    std::string bytes;
  };
  // A finishing run's own record naming the materialize record `phase`.
  auto finished = [&](std::string phase) {
    // Such a record holds no rows itself; it points at the materialize record by that record's
    // fingerprint.
    return *encodeCommandResult(
        {.Format = 1,
         .Entity = "CUSTOMER",
         .Fingerprint = "fp",
         .ParentFingerprint = "fp",
         .Result = *reportFinishedResult(finishing, &params, context, "fp", phase)});
  };
  // The pairs differ in one detail each. Under "named" the root points at "made" and the
  // materialize record has that fingerprint and request "fp". "named-other" has the same link but
  // rows made for request "other", and "named-gone" lacks the second record altogether. "self"
  // puts a pointing record where only rows belong.
  std::vector<Stored> records = {
      {"finishing", report, record(finishing, "other", "own", {})},
      {"named", report, finished("made")},
      {"named", materialize, record(finishing, "fp", "made", {})},
      {"named-other", report, finished("made")},
      {"named-other", materialize, record(finishing, "other", "made", {})},
      {"named-gone", report, finished("made")},
      {"self", materialize, finished("fp")},
      {"finishing", materialize, record(finishing, "other", "own", {})},
      {"sealed", report, record(read_only, "fp", "fp", seal)},
      {"sealed", materialize, record(read_only, "fp", "fp", seal)},
      {"unsealed", report, record(read_only, "fp", "fp", {})},
      {"eleven", report, record(read_only, "fp", "fp", {{"tessaly.report-host-seal", "11"}})},
      {"cancelled", report, record(read_only, "fp", "fp", cancelled)},
      {"cancelled", materialize, record(read_only, "fp", "fp", cancelled)},
      {"cancel-unsealed", report, record(writing, "fp", "fp", {{"tessaly.report-cancelled", "1"}})},
  };
  for (const Stored& r : records) {
    // All are filed under fingerprint "fp", so a request binding of "other" inside the bytes
    // stands out as a mismatch.
    Store({.Principal = "ann", .Command = r.prefix + "LIST", .ID = r.id}, "fp", r.bytes);
  }
  // The declaration changes after the records are stored. Results must still say "Names", which
  // shows that the title comes from the record.
  hooks_->reports[0].Title = "Renamed since";

  struct Case {
    std::string name;
    work::OperationID op;
    std::string prefix;
    std::string want;  // outcome, rows and title, or the error
  };
  const std::string reuse = "store: operation identity reused with different request";
  const std::string invalid = "engine: invalid input";
  // The finishing record appears twice with the same bytes: under the report prefix its binding
  // "other" is a reuse error, while under the materialize prefix it is accepted and gives its one
  // row. The seal counts only under the report prefix and only as the exact text "1". Most
  // operations name no principal or command and have them filled in; a wrong one is invalid input.
  std::vector<Case> cases = {
      {"identity filled in", {.ID = "op-1"}, report, "done 2 Names"},
      {"wrong fingerprint", {.ID = "op-1", .Fingerprint = "bad"}, report, reuse},
      {"finishing record under its own prefix", {.ID = "finishing"}, report, reuse},
      {"finishing record under the materialize prefix",
       {.ID = "finishing"},
       materialize,
       "done 1 Names"},
      {"rows of the materialize record it names", {.ID = "named"}, report, "done 1 Names"},
      {"named rows of another request", {.ID = "named-other"}, report, reuse},
      {"named rows gone",
       {.ID = "named-gone"},
       report,
       "engine: the record is not in that state: the materialize record of report named-gone "
       "is gone"},
      {"a materialize record naming one", {.ID = "self"}, materialize, invalid},
      {"host-sealed read-only record", {.ID = "sealed"}, report, "done 1 Names"},
      {"host-sealed record under the materialize prefix", {.ID = "sealed"}, materialize, invalid},
      {"read-only record without seal", {.ID = "unsealed"}, report, invalid},
      {"marker 11", {.ID = "eleven"}, report, invalid},
      {"sealed cancellation", {.ID = "cancelled"}, report, "cancelled 0 Names"},
      {"cancellation under the materialize prefix", {.ID = "cancelled"}, materialize, invalid},
      {"cancellation without seal", {.ID = "cancel-unsealed"}, report, invalid},
      {"another report's command",
       {.Command = "tessaly.report.OTHER", .ID = "op-1"},
       report,
       invalid},
      {"another user's identity", {.Principal = "bob", .ID = "op-1"}, report, invalid},
      {"never completed",
       {.ID = "op-9"},
       report,
       "store: record not found: no completed operation op-9"},
  };
  for (const Case& c : cases) {
    // Called through the test peer because the prefix has to be chosen here; RecoverReport below
    // takes no such argument.
    auto got = Peer::recoverReportPhase(engine(), ctx_, ann_, "LIST", c.op, c.prefix);
    // Folds outcome, row count and title into one text, so a single column covers success and
    // failure. A cancelled record has no rows and gives "cancelled 0 Names".
    std::string text =
        got ? got->Result.Outcome + " " +
                  std::to_string(got->Materialized ? got->Materialized->Rows.size() : 0) + " " +
                  got->Definition.Title
            : got.error().message();
    EXPECT_EQ(text, c.want) << c.name;
  }
  // Comes last, since the refusal would spoil the cases above. A stored result does not excuse its
  // reader from the right to run the report.
  rights().Deny("ann", "report", "CUSTOMER", "");
  EXPECT_EQ(enginetest::Failure(engine().RecoverReport(ctx_, ann_, "LIST", {.ID = "op-1"})),
            "engine: not allowed: report CUSTOMER");
}

// ---- Finishing.

class FinishingRuns : public enginetest::ReportTest {
 protected:
  // Switches the fixture's declared report to finishing, so every run in these tests takes that
  // path.
  FinishingRuns() { hooks_->reports[0].FinishWrites = true; }

  // The rows' record shares its operation ID with the run's own and differs only in the command.
  // Where nothing is stored, the error text is returned instead, and tests compare against that as
  // well.
  std::string Materialized(std::string id = "op-1") const {
    return Stored({.Principal = "ann", .Command = "tessaly.report.materialize/LIST", .ID = id});
  }
  std::string Root(std::string id = "op-1") const {
    return Stored({.Principal = "ann", .Command = "tessaly.report.LIST", .ID = id});
  }
};

// The first run stores a materialize record and a root record; giving the same run again adds and
// changes nothing.
TEST_F(FinishingRuns, FirstCallStoresTwoRecordsAndTheSecondNone) {
  auto [first, err] = Run(Request());
  EXPECT_EQ(err, "");
  EXPECT_EQ(first.Result.Outcome, "done");
  // The rows are made without a unit, and it is the Finished hook that gets one, the reverse of a
  // writing run.
  EXPECT_THAT(Calls(),
              ElementsAre("Prepare", "Materialize", "render Ann Bob", "Finished completed unit"));
  const std::string materialized = Materialized(), root = Root();
  auto made = decodeCommandResult(materialized);
  auto own = decodeCommandResult(root);
  ASSERT_TRUE(made && own) << materialized << root;
  // The rows are stored once: the run's own record names the record that
  // holds them, and a run given again reads them from there.
  EXPECT_TRUE(made->Result.Data.contains("tessaly.materialized-report"));
  EXPECT_FALSE(own->Result.Data.contains("tessaly.materialized-report")) << root;
  EXPECT_EQ(own->Result.Data["tessaly.materialized-report-of"], made->Fingerprint);

  auto [second, err2] = Run(Request());
  EXPECT_EQ(err2, "");
  EXPECT_EQ(second.Result.Outcome, "done");
  // Only the output is repeated. The application was told within the first run, so Finished does
  // not appear again, unlike in a replayed writing run.
  EXPECT_THAT(Calls(), ElementsAre("render Ann Bob"));
  EXPECT_EQ(Materialized(), materialized);
  EXPECT_EQ(Root(), root);
}

// Questions asked while making the rows are returned with a scope. Answers must come back under
// that scope, and the hook sees them without it.
TEST_F(FinishingRuns, MaterializeQuestionsTravelUnderTheirScope) {
  const work::Decision go = Question("go");
  std::vector<std::string> seen;
  hooks_->prepare = [&](const app::Run& run) {
    // Notes the answers as the hook receives them. The first run brings none, so it adds nothing
    // to the list.
    for (const work::Answer& a : run.Answers) seen.push_back("[" + a.Scope + "] " + a.Button);
    return std::vector<work::Decision>{go};
  };
  auto [asked, err] = Run(Request());
  EXPECT_EQ(err, "");
  EXPECT_EQ(asked.Result.Outcome, "decision_required");
  // Tells the caller which scope to put on the answer.
  EXPECT_EQ(asked.Scope, "report-materialize/");
  EXPECT_THAT(Calls(), ElementsAre("Prepare"));

  ReportRequest answered = Request();
  answered.Answers = {Choose(go, "ok", "report-materialize/")};
  auto [done, err2] = Run(answered);
  // The error text is empty on success, so joining it to the outcome checks both at once.
  EXPECT_EQ(err2 + done.Result.Outcome, "done");
  EXPECT_THAT(seen, ElementsAre("[] ok"));
  // Empties the log, so the last list holds the cancelling run alone.
  Calls();

  // Needs an operation ID of its own: op-1 is complete by now and would be replayed with its
  // answer "ok".
  ReportRequest cancelling = Request("op-2");
  cancelling.Answers = {Choose(go, "cancel", "report-materialize/")};
  auto [cancelled, err3] = Run(cancelling);
  EXPECT_EQ(err3 + cancelled.Result.Outcome, "cancelled");
  EXPECT_THAT(Calls(), ElementsAre("Prepare", "Finished cancelled"));
  // Cancelling stops the run before the rows are kept, so not even the first of the two records
  // exists.
  EXPECT_EQ(Materialized("op-2"), "store: record not found: no completed operation op-2");
}

// The two records are stored at different moments: the rows' record survives a failed output,
// while the root waits for the run to finish.
TEST_F(FinishingRuns, RenderFailureKeepsTheMaterializedRows) {
  render_error_ = Error::New("printer on fire");
  EXPECT_EQ(Run(Request()).second, "printer on fire");
  EXPECT_THAT(Calls(), ElementsAre("Prepare", "Materialize", "render Ann Bob", "Finished failed"));
  EXPECT_TRUE(decodeCommandResult(Materialized()));
  EXPECT_EQ(Root(), "store: record not found: no completed operation op-1");

  render_error_.reset();
  auto [out, err] = Run(Request());
  EXPECT_EQ(err + out.Result.Outcome, "done");
  // The retry takes the rows from the surviving record, so neither Prepare nor Materialize runs
  // again.
  EXPECT_THAT(Calls(), ElementsAre("render Ann Bob", "Finished completed unit"));
}

// The output is made on a thread of its own while the rows are stored:
// what it raises reaches the run's caller, as a call of it on the run's
// thread would, and ends nothing else.
TEST_F(FinishingRuns, WhatTheOutputRaisesReachesTheRunsCaller) {
  // Kept so that the second run can use the fixture's logging renderer again.
  const ReportRenderer logged = renderer_;
  renderer_ = [](const Context&, const app::ReportDefinition&, const app::Result&,
                 const ReportRenderContext&) -> Status {
    throw std::runtime_error("the output broke");
  };
  EXPECT_THROW((void)Run(Request()), std::runtime_error);
  // The rows' record was stored although the output threw, and the root was not, as after an
  // ordinary render failure.
  EXPECT_TRUE(decodeCommandResult(Materialized()));
  EXPECT_EQ(Root(), "store: record not found: no completed operation op-1");

  renderer_ = logged;
  auto [out, err] = Run(Request());
  EXPECT_EQ(err + out.Result.Outcome, "done");
  // The log was not emptied between the runs. Prepare and Materialize belong to the first, which
  // logged neither an output nor a Finished call; the last two entries belong to the second.
  EXPECT_THAT(Calls(),
              ElementsAre("Prepare", "Materialize", "render Ann Bob", "Finished completed unit"));
}

// Lets another party complete the operation as cancelled in mid-run and checks that the finishing
// step accepts that record in place of its own.
TEST_F(FinishingRuns, FinishUnitReplaysACancelledSeal) {
  // The host seals the run cancelled while its rows are shown.
  renderer_ = [&](const Context&, const app::ReportDefinition& d, const app::Result&,
                  const ReportRenderContext& context) -> Status {
    hooks_->Log("render");
    // The rows are rendered on a thread of their own while they are
    // stored: the record to seal is there once the store has kept it.
    auto made = decodeCommandResult(Materialized());
    while (!made) {
      std::this_thread::yield();
      made = decodeCommandResult(Materialized());
    }
    // The seal has to carry the fingerprint of the run's request, and the rows' record keeps that
    // apart from its own fingerprint.
    const std::string fp = made->Result.Data.at("tessaly.report-request");
    work::Result sealed = *reportStoredResult(d, &context.Params, context.Display, fp, {});
    sealed.Data["tessaly.report-host-seal"] = "1";
    sealed.Data["tessaly.report-cancelled"] = "1";
    // Filed under the root command, the very place where the finishing run would put its own
    // record.
    Store({.Principal = "ann", .Command = "tessaly.report.LIST", .ID = "op-1"}, fp,
          *encodeCommandResult({.Format = 1,
                                .Entity = "CUSTOMER",
                                .Fingerprint = fp,
                                .ParentFingerprint = fp,
                                .Result = sealed}));
    // The output itself succeeds, so the cancelled result below can only come from the stored
    // record.
    return {};
  };
  auto [out, err] = Run(Request());
  EXPECT_EQ(err, "");
  EXPECT_EQ(out.Result.Outcome, "cancelled");
  EXPECT_FALSE(out.Materialized);
  // There is no Finished call of any kind, and the rows already made are dropped from the result.
  EXPECT_THAT(Calls(), ElementsAre("Prepare", "Materialize", "render"));
}

// ---- Stored formats.

TEST_F(ReportRuns, StoredFormatsKeepTheirBytes) {
  // Pins the JSON of a request and of a stored result byte by byte, because texts written earlier
  // must remain readable. The first request sets each field, so every key shows up with a value.
  ReportRequest request = Request();
  request.Current = app::ReportRecord{.Entity = "CUSTOMER", .ID = {text("A1")}, .Version = 3};
  request.Op = {
      .Principal = "ann", .Command = "tessaly.report.LIST", .ID = "op-1", .Fingerprint = "f00d"};
  request.Answers = {Choose(Question("go"), "ok", "report-finish/")};
  request.Revision = 2;
  request.DefinitionHash = "abc";
  const std::string golden =
      R"({"Current":{"Entity":"CUSTOMER","ID":[{"kind":"text","value":"A1"}],"Version":3},)"
      R"("Op":{"Principal":"ann","Command":"tessaly.report.LIST","ID":"op-1","Fingerprint":"f00d"},)"
      R"("ID":"LIST","Params":{"CITY":""},"Answers":[{"Scope":"report-finish/","DecisionID":"go",)"
      R"("Cancelled":false,"Button":"ok","Values":null,"Facts":"","Revision":0}],"Revision":2,)"
      R"("ActualDate":{"kind":"date","value":"2024-03-05"},"DefinitionHash":"abc"})";
  EXPECT_EQ(*json::ToText(request), golden);
  // Reading the text and writing it again must give the same bytes, which catches a field that is
  // written but not read back.
  auto read = json::FromText<ReportRequest>(golden);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*json::ToText(*read), golden);

  // Shows how absent values are written: Current has no key at all, empty Answers and an unset
  // date become null, and empty Params become {}.
  ReportRequest unset{.Op = {.ID = "x"}, .ID = "LIST"};
  EXPECT_EQ(*json::ToText(unset),
            R"({"Op":{"Principal":"","Command":"","ID":"x","Fingerprint":""},"ID":"LIST",)"
            R"("Params":{},"Answers":null,"Revision":0,"ActualDate":null,"DefinitionHash":""})");

  // The stored result of a writing run, as its operation record holds it.
  app::ReportDefinition writing = enginetest::NameList();
  // An empty body is written as null, which keeps the expected definition text short.
  writing.Body.clear();
  writing.Writes = true;
  hooks_->reports = {writing};
  hooks_->materialize = [](const app::Run&, store::Reader&, work::Unit*) {
    return NameRows({"Ann"});
  };
  auto [out, err] = Run(Request());
  ASSERT_EQ(err, "");
  const std::string fp = out.Fingerprint;
  // The rows as plain text, used twice below: appended behind the record's object in the present
  // form and quoted inside it in the earlier one.
  const std::string rows =
      R"({"Columns":["NAME"],"Rows":[["Ann"]],"Types":["text"],)"
      R"("Records":[{"Entity":"CUSTOMER","ID":[{"kind":"text","value":"1"}],"Version":1}]})";
  // The entries of Data in key order. Each value is itself JSON held in a string, hence the
  // escaped quotes. The rows are not among them; the record's "Trailing" key names the entry they
  // belong to.
  const std::string entries =
      R"("tessaly.report-context":"{\"BusinessDate\":{\"kind\":\"date\",)"
      R"(\"value\":\"2024-03-05\"},\"ActualDate\":{\"kind\":\"date\",\"value\":\"2024-03-05\"},)"
      R"(\"TimeZone\":\"\",\"Company\":\"ACME\"}","tessaly.report-definition":"{\"ID\":\"LIST\",)"
      R"(\"Title\":\"Names\",\"Entity\":\"CUSTOMER\",\"Writes\":true,\"FinishWrites\":false,)"
      R"(\"Document\":false,\"Body\":null,\"Source\":null}","tessaly.report-params":)"
      R"("{\"CITY\":\"\"}","tessaly.report-request":")" +
      fp + R"(")";
  const std::string stored =
      Stored({.Principal = "ann", .Command = "tessaly.report.LIST", .ID = "op-1"});
  // The rows follow the record's object as they are.
  EXPECT_EQ(stored, R"({"Format":2,"Entity":"CUSTOMER","Fingerprint":")" + fp +
                        R"(","ParentFingerprint":")" + fp +
                        R"(","Result":{"Outcome":"done","Message":"","Navigation":null,)"
                        R"("Created":null,"Replacements":null,"Data":{)" +
                        entries + R"(}},"Trailing":"tessaly.materialized-report"})" + rows);
  // A record of the earlier form, the rows quoted inside it, reads the same.
  json::Writer quoted;
  // Escapes the rows as a JSON string, the form they need to stand as an ordinary value within
  // Data.
  quoted.String(rows);
  const std::string earlier =
      R"({"Format":1,"Entity":"CUSTOMER","Fingerprint":")" + fp + R"(","ParentFingerprint":")" +
      fp +
      R"(","Result":{"Outcome":"done","Message":"","Navigation":null,"Created":null,)"
      R"("Replacements":null,"Data":{"tessaly.materialized-report":)" +
      quoted.text() + "," + entries + "}}}";
  auto now = decodeCommandResult(stored);
  auto before = decodeCommandResult(earlier);
  ASSERT_TRUE(now && before) << earlier;
  // After decoding, the place where the rows were kept no longer shows: both forms give the same
  // map with the rows under their usual key.
  EXPECT_EQ(before->Result.Data, now->Result.Data);
  EXPECT_EQ(before->Result.Data.at("tessaly.materialized-report"), rows);
}

// The rows of a large run are stored packed a piece at a time, and read
// back as the same rows, in order, as those stored as their text; packed
// rows cut short, or that are no frames at all, read as none. Their text
// is long enough for each of the threads that write it to hand on more
// than one piece.
TEST(ReportStoredResult, TheRowsOfALargeRunAreStoredPackedAndReadTheSame) {
  // Each name has at least 158 characters, so the names alone come to about 19 million, while
  // 120,000 rows stay below the limit of 200,000.
  std::vector<std::string> names;
  for (int i = 0; i < 120000; ++i) {
    names.push_back("Customer of a long name, number " + std::to_string(i) + ", of " +
                    std::string(120, 'x'));
  }
  const app::Result rows = NameRows(names);
  const Result<std::string> packed = reportResultJSON(rows);
  ASSERT_TRUE(packed) << packed.error().message();
  // The prefix tells packed rows from plain ones, whose text begins with a brace.
  ASSERT_TRUE(packed->starts_with("zstd:"));
  json::Writer plain;
  ASSERT_TRUE(app::WriteStoredJSON(plain, rows));
  // The packed form must take less than a quarter of the plain text.
  EXPECT_LT(packed->size() * 4, plain.text().size());
  const Result<app::Result> read = decodeReportResult(*packed), whole = decodeReportResult(plain.text());
  ASSERT_TRUE(read) << read.error().message();
  ASSERT_TRUE(whole) << whole.error().message();
  EXPECT_EQ(read->Rows, whole->Rows);
  EXPECT_EQ(read->Rows.size(), names.size());
  EXPECT_EQ(read->Records.size(), names.size());
  // The last row is compared with the last name, so a lost or misplaced final piece would show.
  EXPECT_EQ(read->Rows.back().front().String(), names.back());
  // The rows of a small run are their text.
  EXPECT_EQ(*reportResultJSON(NameRows({"Ann"})),
            R"({"Columns":["NAME"],"Rows":[["Ann"]],"Types":["text"],)"
            R"("Records":[{"Entity":"CUSTOMER","ID":[{"kind":"text","value":"1"}],"Version":1}]})");
  std::string cut = packed->substr(0, packed->size() / 2);
  cut.resize(cut.size() / 4 * 4);
  EXPECT_FALSE(decodeReportResult(cut));
  EXPECT_FALSE(decodeReportResult("zstd:" + std::string(8, 'A')));
}

// A null pointer and an empty map are different inputs and must stay different in the record:
// "null" for the one, "{}" for the other.
TEST(ReportStoredResult, WritesAbsentAndEmptyParameters) {
  const app::ReportDefinition list = enginetest::NameList();
  const ReportContext context{.BusinessDate = day(2024, 3, 5), .ActualDate = day(2024, 3, 5)};
  const std::map<std::string, std::string> none;
  auto empty = reportStoredResult(list, &none, context, "fp", NameRows({}));
  auto absent = reportStoredResult(list, nullptr, context, "fp", NameRows({}));
  ASSERT_TRUE(empty && absent);
  EXPECT_EQ(empty->Data.at("tessaly.report-params"), "{}");
  EXPECT_EQ(absent->Data.at("tessaly.report-params"), "null");
  std::vector<std::string> keys;
  // Data is ordered by key, so the list is stable. It also shows that a fresh result carries
  // neither the seal nor the cancelled marker; those are added by others.
  for (const auto& [key, v] : empty->Data) keys.push_back(key);
  EXPECT_THAT(keys, ElementsAre("tessaly.materialized-report", "tessaly.report-context",
                                "tessaly.report-definition", "tessaly.report-params",
                                "tessaly.report-request"));
  // A result has to be bound to the request it answers, so an empty fingerprint is refused.
  EXPECT_EQ(reportStoredResult(list, &none, context, "", NameRows({})).error().message(),
            "engine: invalid input: report input binding required");
}

// An answer belongs to a phase when its scope starts with the phase's prefix. The prefix is cut
// off and the order is kept.
TEST(ReportPhaseAnswers, KeepsThePhasesAnswersWithoutThePrefix) {
  const work::Decision go = Question("go");
  std::vector<work::Answer> answers = {
      Choose(go, "ok", "report-finish/"), Choose(go, "ok", "report-materialize/"),
      Choose(go, "cancel", "report-materialize/inner"), Choose(go, "ok")};
  std::vector<std::string> kept;
  for (const work::Answer& a : reportPhaseAnswers(answers, "report-materialize/")) {
    kept.push_back("[" + a.Scope + "] " + a.Button);
  }
  // Two of the four remain: the bare prefix becomes an empty scope, and "report-materialize/inner"
  // becomes "inner".
  EXPECT_THAT(kept, ElementsAre("[] ok", "[inner] cancel"));
  // The last answer has no scope at all, so it belongs to no phase and is dropped.
  EXPECT_THAT(reportPhaseAnswers({answers.back()}, "report-finish/"), IsEmpty());
}

}  // namespace
}  // namespace tessaly::engine
