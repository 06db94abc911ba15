// Report runs: the checks of a request, its durable work request, the
// steps a run hands to the durable machinery (admission, preparation,
// materialization, execution), the read-only and the writing run, and the
// end-of-run call that tells the application how the run ended.
#include <algorithm>
#include <set>
#include <string>
#include <utility>

#include "tessaly/app/report_json.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/engine/report_internal.h"
#include "tessaly/engine/units.h"
#include "tessaly/store/tables.h"

namespace tessaly::engine {

namespace {

// A NULL value still carries a kind, so the kind test alone would let a typed NULL date through.
bool nonNullDate(const value::Value& v) { return v.Kind() == value::Date && !v.IsNull(); }

// The pointer leads into request.Args and is good only while that map keeps the entry. Null means
// the argument is absent, which differs from one that is present but empty.
const std::string* argument(const work::Request& request, const std::string& name) {
  auto it = request.Args.find(name);
  return it == request.Args.end() ? nullptr : &it->second;
}

}  // namespace

// Only the exact text "1" sets a marker; a missing key, an empty value and "11" all read as false.
bool reportMarker(const std::map<std::string, std::string>& data, std::string_view key) {
  auto it = data.find(std::string(key));
  return it != data.end() && it->second == "1";
}

// Turns a report request into the work request that identifies the run. What the run depends on is
// put into Args as text before the fingerprint is taken, and privateReportRun later decodes the
// same texts for the hooks.
Result<work::Request> reportWorkRequest(const app::Session& session,
                                        const app::ReportDefinition& definition,
                                        const ReportRequest& request,
                                        const ReportContext& context) {
  // The context must have been made for this session's business date; otherwise the stored context
  // and the fingerprint would speak of different days.
  if (session.Principal.user_id.empty() || request.Op.ID.empty() || request.ID != definition.ID ||
      request.Revision < 0 || !nonNullDate(session.BusinessDate) ||
      session.BusinessDate != context.BusinessDate || !nonNullDate(context.ActualDate)) {
    return std::unexpected(Error(ErrInput));
  }
  work::OperationID op = request.Op;
  const std::string command = std::string(kReportCommand) + request.ID;
  // An empty principal or command is filled in from the session and the report. One that was given
  // must match: a request for report LIST under the command of report OTHER is refused.
  if (op.Principal.empty()) op.Principal = session.Principal.user_id;
  if (op.Command.empty()) op.Command = command;
  if (op.Principal != session.Principal.user_id || op.Command != command) {
    return std::unexpected(Error(ErrInput));
  }
  TY_ASSIGN_OR_RETURN(std::string params, reportParamsJSON(&request.Params));
  TY_ASSIGN_OR_RETURN(std::string display, json::ToText(context));
  TY_ASSIGN_OR_RETURN(std::string declared, app::ReportDefinitionJSON(definition));
  work::Request out{.Op = std::move(op),
                    .Entity = definition.Entity,
                    .Args = {{"params", std::move(params)},
                             {"definition", std::move(declared)},
                             {"context", std::move(display)}},
                    .Answers = request.Answers,
                    .Revision = request.Revision};
  // The argument is added only when there is a current record, so a run without one leaves
  // run.Current empty in privateReportRun.
  if (request.Current) {
    const app::ReportRecord& current = *request.Current;
    if (current.Entity != definition.Entity || current.ID.empty() || current.Version < 0) {
      return std::unexpected(Error(ErrInput));
    }
    TY_ASSIGN_OR_RETURN(out.Args["current"], reportRecordJSON(current));
  }
  // Taken after the last argument is in place, because anything added later would escape it. A
  // fingerprint the caller supplied is an expectation: if it differs, the operation ID is being
  // used for another request.
  std::string fingerprint = work::RequestFingerprint(out, session.BusinessDate);
  if (!out.Op.Fingerprint.empty() && out.Op.Fingerprint != fingerprint) {
    return std::unexpected(Error(store::ErrOperationReuse));
  }
  out.Op.Fingerprint = std::move(fingerprint);
  return out;
}

// Builds the application's view of the run afresh on each call, so a hook gets a run of its own.
// An argument that is absent or does not decode leaves its field at the default, and null params
// leave Params empty.
app::Run privateReportRun(const work::Request& request,
                          const std::map<std::string, std::string>* params) {
  app::Run run;
  if (const std::string* text = argument(request, "definition"); text != nullptr) {
    if (auto decoded = decodeReportDefinition(*text)) run.Definition = *std::move(decoded);
  }
  if (const std::string* text = argument(request, "current"); text != nullptr) {
    if (auto decoded = decodeReportRecord(*text)) run.Current = *std::move(decoded);
  }
  if (const std::string* text = argument(request, "context"); text != nullptr) {
    if (auto decoded = decodeReportContext(*text)) run.ActualDate = decoded->ActualDate;
  }
  run.Op = request.Op;
  if (params != nullptr) run.Params = *params;
  run.Answers = request.Answers;
  return run;
}

ReportRenderContext privateReportRenderContext(const std::map<std::string, std::string>& params,
                                               const ReportContext& display) {
  return {.Params = params, .Display = display};
}

// Asks in order and stops at the first question that is unanswered or cancelled. With three
// questions and the second unanswered, `waiting` holds the second and the third is not tried. A
// missing answer comes back as a value, not as an error; other errors pass through.
Result<reportQuestions> askReportQuestions(
    const std::vector<work::Decision>& asked,
    const std::function<Result<work::Answer>(const work::Decision&)>& require) {
  for (const work::Decision& decision : asked) {
    Result<work::Answer> answer = require(decision);
    if (!answer && answer.error().As<work::DecisionRequired>() != nullptr) {
      return reportQuestions{.waiting = cloneDecision(decision)};
    }
    if (!answer) return std::unexpected(std::move(answer).error());
    if (answer->Cancelled) return reportQuestions{.cancelled = true};
  }
  return reportQuestions{};
}

Status tellReportEnd(const Context& ctx, const app::Reporting& hooks, const app::Session& session,
                     std::string_view report, const work::Request& request,
                     const std::map<std::string, std::string>* params,
                     const std::optional<app::Result>& rows, const app::ReportOutcome& outcome,
                     Status err) {
  // A sealed report's error goes straight back, without a call of the hook.
  if (!err && err.error().Is(errReportSealed)) return err;
  const app::Result none;
  // The hook runs on a context without cancellation, so a run that ended because its caller gave
  // up is still reported. The null argument is the unit: this call has none to offer. Without rows
  // the hook gets an empty result.
  Status told = hooks.Finished(WithoutCancel(ctx), privateReportSession(session), nullptr, report,
                               privateReportRun(request, params), rows ? *rows : none, outcome);
  // The run's error comes before the hook's. A failing hook makes the whole run return an error
  // even when its outcome was "completed".
  std::vector<Error> errors;
  if (!err) errors.push_back(std::move(err).error());
  if (!told) errors.push_back(std::move(told).error());
  return Join(std::move(errors));
}

// Checks that the record the report was started from can be a record of the report's entity. No
// record at all is fine.
Status Engine::checkReportCurrent(const Context& ctx, const auth::Principal& principal,
                                  std::string_view entity_name,
                                  const std::optional<app::ReportRecord>& current) const {
  if (!current) return {};
  if (current->Entity != entity_name || current->Version < 0) {
    return std::unexpected(Error(ErrInput));
  }
  TY_ASSIGN_OR_RETURN(const dict::Entity* found, entity(entity_name));
  // Comes before the key is looked at, so a refusal here wins over a malformed key.
  TY_TRY(viewIdentity(ctx, principal, *found));
  // Equal lengths make the index into current->ID valid below. Each part must then be non-null and
  // of its key field's kind: an integer 1 for a text key is refused.
  if (current->ID.size() != found->key.size()) return std::unexpected(Error(ErrInput));
  for (std::size_t i = 0; i < found->key.size(); ++i) {
    std::optional<dict::Field> field = Field(found->name, found->key[i]);
    const value::Value& key = current->ID[i];
    if (!field || key.IsNull() || key.Kind() != field->type) {
      return std::unexpected(Error(ErrInput));
    }
  }
  return {};
}

Status Engine::readReport(const Context& /*ctx*/, const app::Session& session,
                          const std::function<Status(store::Reader&)>& step) const {
  // The bound session stays in scope until the step returns, because the reader is reached through
  // it.
  const app::Session bound = ApplicationSession(session);
  return step(*bound.Tables);
}

// Decides whether rows that already exist may be put out. The execution must be done, hold rows
// and have no open question. Rights are then checked against the definition, parameters and
// context kept in the execution, not against today's declaration.
Status Engine::AuthorizeReportOutput(const Context& ctx, const app::Session& session,
                                     const ReportExecution& execution) const {
  if (session.Principal.user_id.empty() || !execution.Materialized || execution.Decision ||
      execution.Result.Outcome != "done") {
    return std::unexpected(Error(ErrState));
  }
  const std::string& entity_name = execution.Definition.Entity;
  TY_TRY(allow(ctx, session.Principal, auth::ActionView, {.entity = entity_name}));
  TY_TRY(allow(ctx, session.Principal, auth::ActionReport, {.entity = entity_name}));
  return recoveredReportSourceRights(ctx, session.Principal, execution.Definition,
                                     *execution.Materialized, execution.Params, execution.Context);
}

// Runs a report in one of three ways: finishing, writing or read-only. The lambdas are the steps,
// `body` orders them, and `terminal` with `outcome` decides whether and how tellReportEnd is
// called afterwards. Errors returned before `body` starts never reach the Finished hook.
Status Engine::RunReport(const Context& ctx, const app::Session& session,
                         const ReportRequest& request, const ReportRenderer& renderer,
                         ReportExecution& out) const {
  // Cleared first, so a reused object shows nothing of an earlier run even when a check below
  // fails.
  out = ReportExecution{};
  TY_TRY(forbidNestedOwner(ctx));
  if (!renderer) return std::unexpected(Errorf("{}: report renderer required", ErrInput));
  if (session.Principal.user_id.empty() || !nonNullDate(session.BusinessDate) ||
      request.Revision < 0 || request.Op.ID.empty()) {
    return std::unexpected(Errorf("{}: report identity and business date required", ErrInput));
  }
  const app::Session s = privateReportSession(ApplicationSession(session));
  const Context run_ctx = WithEntrySession(ctx, s);

  TY_ASSIGN_OR_RETURN(std::optional<app::ReportDefinition> found,
                      ReportDefinition(run_ctx, s, request.ID));
  if (!found) return std::unexpected(Errorf("{}: report", store::ErrNotFound));
  const app::ReportDefinition definition = std::move(*found);
  out.Definition = definition;
  TY_TRY(checkReportCurrent(run_ctx, s.Principal, definition.Entity, request.Current));
  // The comparison is made only when the caller sends a hash; an empty one accepts whatever
  // declaration is current.
  if (!request.DefinitionHash.empty()) {
    TY_ASSIGN_OR_RETURN(std::string hash, app::ReportDefinitionHash(definition));
    if (hash != request.DefinitionHash) {
      return std::unexpected(
          Errorf("{}: report declaration changed; reopen its parameters", ErrState));
    }
  }
  // Finishing wins when a definition sets both flags, so at most one of the two is true.
  const bool finishing = definition.FinishWrites;
  const bool writing = definition.Writes && !finishing;
  if ((writing || finishing) && !DurableSaves()) {
    return std::unexpected(Errorf("{}: writing report requires durable driver effects", ErrState));
  }

  // From here the run has an outcome, and the application hears of it
  // when `terminal` is set as the run ends.
  bool terminal = false;
  // Starts as "failed", so an error returned at any later step needs no bookkeeping; only a
  // cancelled or completed end changes it.
  app::ReportOutcome outcome = "failed";
  const std::map<std::string, std::string> params = request.Params;
  // Declared ahead of the lambdas, which capture it by reference. `body` fills it in before it
  // hands any of them on.
  work::Request work_request;
  // Written by `prepare` and read by `execute`, so a writing run depends on the preparation coming
  // first.
  std::vector<work::Decision> decisions;

  const admitFunc admit = [&](const Context& c, const work::Request&) -> Status {
    TY_TRY(allow(c, s.Principal, auth::ActionView, {.entity = definition.Entity}));
    return allow(c, s.Principal, auth::ActionReport, {.entity = definition.Entity});
  };
  const prepareFunc prepare =
      [&](const Context& c, store::Reader& reader,
          const work::Request& given) -> Result<std::vector<work::Decision>> {
    app::Run run = privateReportRun(work_request, &params);
    // The answers come from the request handed in, not from work_request, since the caller may
    // have narrowed them to one phase.
    run.Answers = given.Answers;
    TY_ASSIGN_OR_RETURN(
        std::vector<work::Decision> asked,
        reporting_->Prepare(c, privateReportSession(s), reader, definition.ID, run));
    std::set<std::string> ids;
    std::vector<work::Decision> copies;
    for (const work::Decision& decision : asked) {
      work::Decision copy = cloneDecision(decision);
      // Answers name their question by its ID, so two questions with the same ID could not be told
      // apart.
      if (!ids.insert(copy.ID).second) {
        return std::unexpected(Errorf("{}: duplicate report decision", ErrInput));
      }
      TY_TRY(decisionDraft(c, s, copy));
      copies.push_back(std::move(copy));
    }
    // Set as a whole once all questions have passed, so a repeated preparation replaces the
    // earlier list and does not add to it.
    decisions = copies;
    return copies;
  };
  const materializeFunc materialize = [&](const Context& c, store::Reader& reader,
                                          work::Unit* unit) -> Result<app::Result> {
    app::Run run = privateReportRun(work_request, &params);
    // This step starts from the full answers in work_request, so a finishing run has to pick out
    // those of its own phase here.
    if (finishing) run.Answers = reportPhaseAnswers(run.Answers, kMaterializeScope);
    app::Session hook_session = privateReportSession(s);
    // With a unit, the hook's session reads its tables through that unit's writer, as the reader
    // passed beside it does. A null unit leaves the session's own tables.
    if (unit != nullptr) hook_session.Tables = store::JoinTables(unit->W());
    Result<app::Result> rows =
        reporting_->Materialize(c, hook_session, reader, unit, definition.ID, run);
    // UseDeclared is no failure: the hook declines to make the rows and leaves them to the
    // declaration. Either way the rows pass the same check below.
    if (!rows && rows.error().Is(app::UseDeclared)) {
      rows = materializeDeclaredReport(c, s, reader, definition, run.Params, out.Context);
    }
    if (!rows) return rows;
    TY_TRY(checkReportResult(*rows));
    return rows;
  };
  const bodyFunc execute = [&](const Context& c, work::Unit& unit,
                               const work::Request& given) -> Result<work::Result> {
    // All questions are settled before the hook can write anything in the unit. A missing answer
    // ends the step with the error from Require.
    for (const work::Decision& decision : decisions) {
      TY_ASSIGN_OR_RETURN(work::Answer answer, unit.Require(c, decision));
      if (answer.Cancelled) return std::unexpected(Error(work::ErrCancelled));
    }
    TY_ASSIGN_OR_RETURN(app::Result rows, materialize(c, unit.W(), &unit));
    return reportStoredResult(definition, &params, out.Context, given.Op.Fingerprint, rows);
  };

  auto body = [&]() -> Status {
    out.Params = params;
    value::Value actual = request.ActualDate;
    // A value without a valid kind means "not given" and becomes today in the session's time zone.
    // A typed NULL date was given, and is refused.
    if (actual.Kind().Valid()) {
      if (!nonNullDate(actual)) {
        return std::unexpected(Errorf("{}: invalid report Date() clock", ErrInput));
      }
    } else {
      TY_ASSIGN_OR_RETURN(actual, reportActualDay(s));
    }
    out.Context = {.BusinessDate = s.BusinessDate,
                   .ActualDate = std::move(actual),
                   .TimeZone = s.TimeZone,
                   .Company = s.Company};
    TY_ASSIGN_OR_RETURN(work_request, reportWorkRequest(s, definition, request, out.Context));
    out.Fingerprint = work_request.Op.Fingerprint;
    if (!uniqueAnswers(work_request.Answers)) return std::unexpected(Error(ErrInput));
    // The checks above return without telling the application; from here an error does reach the
    // Finished hook.
    terminal = true;

    if (finishing) {
      // The finishing run makes its own end-of-run call, so a second one from here must not
      // follow.
      terminal = false;
      return runReportFinishing(run_ctx, s, definition, work_request, &params, out.Context, admit,
                                prepare, materialize, renderer, out);
    }
    if (writing) {
      // Only the command part of `out` is replaced. Params and Context were set above and are
      // still needed for the source rights and the renderer.
      TY_ASSIGN_OR_RETURN(static_cast<CommandExecution&>(out),
                          runDurable(run_ctx, s, work_request, admit, prepare, execute));
      // A run that waits for an answer has not ended, so nobody is told.
      if (out.Decision) {
        terminal = false;
        return {};
      }
      // Looked at before the outcome. A record marked cancelled gives a bare cancelled result,
      // without its stored data and without a Finished call, unlike the cancellation just below.
      if (reportMarker(out.Result.Data, kDataCancelled)) {
        terminal = false;
        static_cast<CommandExecution&>(out) = {.Result = {.Outcome = "cancelled"}};
        return {};
      }
      if (out.Result.Outcome == "cancelled") {
        outcome = "cancelled";
        return {};
      }
      if (out.Result.Outcome != "done") return std::unexpected(Error(ErrState));
      // The rows are decoded from the stored result on a first run and on a replay alike, so both
      // show the same thing.
      TY_ASSIGN_OR_RETURN(out.Materialized,
                          decodeReportResult(out.Result.Data[std::string(kDataRows)]));
      TY_TRY(checkReportResult(*out.Materialized));
    } else {
      TY_TRY(admit(run_ctx, work_request));
      TY_ASSIGN_OR_RETURN(std::vector<work::Decision> asked,
                          prepareCommand(run_ctx, s, prepare, work_request));
      const answerIndex answers(work_request);
      TY_ASSIGN_OR_RETURN(reportQuestions answered,
                          askReportQuestions(asked, [&](const work::Decision& decision) {
                            return requireAnswer(run_ctx, s, answers.narrowed("", decision), "",
                                                 decision);
                          }));
      if (answered.waiting) {
        static_cast<CommandExecution&>(out) = {.Result = {.Outcome = "decision_required"},
                                               .Decision = std::move(answered.waiting),
                                               .Revision = work_request.Revision};
        terminal = false;
        return {};
      }
      if (answered.cancelled) {
        outcome = "cancelled";
        static_cast<CommandExecution&>(out) = {.Result = {.Outcome = "cancelled"}};
        return {};
      }
      Status read = readReport(run_ctx, s, [&](store::Reader& reader) -> Status {
        // Rights are checked again right before the rows are read, so one withdrawn since the
        // first check still stops the run.
        TY_TRY(admit(run_ctx, work_request));
        TY_ASSIGN_OR_RETURN(out.Materialized, materialize(run_ctx, reader, nullptr));
        return {};
      });
      // A hook may cancel while it makes the rows; that ends the run in the ordinary way and
      // returns no error.
      if (!read && read.error().Is(work::ErrCancelled)) {
        outcome = "cancelled";
        static_cast<CommandExecution&>(out) = {.Result = {.Outcome = "cancelled"}};
        return {};
      }
      TY_TRY(read);
      static_cast<CommandExecution&>(out) = {.Result = {.Outcome = "done"}};
    }
    // Stands between the rows and the renderer on both paths. A replayed writing run reaches it
    // without having called the materialize step.
    TY_TRY(recoveredReportSourceRights(run_ctx, s.Principal, definition, *out.Materialized,
                                       out.Params, out.Context));
    // If rendering fails, `out` keeps its rows and the result "done", while the application hears
    // "failed".
    TY_TRY(renderer(run_ctx, definition, *out.Materialized,
                    privateReportRenderContext(out.Params, out.Context)));
    outcome = "completed";
    return {};
  };

  Status err = body();
  if (!terminal) return err;
  return tellReportEnd(run_ctx, *reporting_, s, definition.ID, work_request, &params,
                       out.Materialized, outcome, std::move(err));
}

}  // namespace tessaly::engine
