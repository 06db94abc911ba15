// The finishing phases of reports that write after they are shown: the
// rows stored once as a materialize record, rendered, then the Finished
// hook run inside the unit that stores the report's own record; and the
// stored report result that every report record holds.
#include <exception>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "tessaly/app/report_json.h"
#include "tessaly/base/huge_pages.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/engine/report_internal.h"
#include "tessaly/engine/units.h"
#include "tessaly/store/tables.h"

namespace tessaly::engine {

namespace {

// The entries of a stored report result but its rows.
Result<work::Result> storedReportEntries(const app::ReportDefinition& definition,
                                         const std::map<std::string, std::string>* params,
                                         const ReportContext& context,
                                         std::string_view fingerprint) {
  // The fingerprint takes no part in these three encodings, so a definition, parameter or context
  // that can't be encoded is refused with its own error before the fingerprint is looked at.
  TY_ASSIGN_OR_RETURN(std::string definition_json, app::ReportDefinitionJSON(definition));
  TY_ASSIGN_OR_RETURN(std::string params_json, reportParamsJSON(params));
  TY_ASSIGN_OR_RETURN(std::string context_json, json::ToText(context));
  // An empty fingerprint would store a record that names no request, so it is refused here for
  // both kinds of stored result.
  if (fingerprint.empty()) {
    return std::unexpected(Errorf("{}: report input binding required", ErrInput));
  }
  // Four entries with the outcome "done"; the caller adds the fifth, either the rows themselves or
  // the name of the record that holds them.
  return work::Result{.Outcome = "done",
                      .Data = {{std::string(kDataDefinition), std::move(definition_json)},
                               {std::string(kDataParams), std::move(params_json)},
                               {std::string(kDataContext), std::move(context_json)},
                               {std::string(kDataRequest), std::string(fingerprint)}}};
}

}  // namespace

Result<work::Result> reportStoredResult(const app::ReportDefinition& definition,
                                        const std::map<std::string, std::string>* params,
                                        const ReportContext& context, std::string_view fingerprint,
                                        const app::Result& rows) {
  // Checked before encoding, so rows over the cap or of the wrong width never become stored text.
  TY_TRY(checkReportResult(rows));
  TY_ASSIGN_OR_RETURN(std::string rows_json, reportResultJSON(rows));
  TY_ASSIGN_OR_RETURN(work::Result result,
                      storedReportEntries(definition, params, context, fingerprint));
  result.Data.emplace(std::string(kDataRows), std::move(rows_json));
  return result;
}

Result<work::Result> reportFinishedResult(const app::ReportDefinition& definition,
                                          const std::map<std::string, std::string>* params,
                                          const ReportContext& context,
                                          std::string_view fingerprint, std::string_view phase) {
  TY_ASSIGN_OR_RETURN(work::Result result,
                      storedReportEntries(definition, params, context, fingerprint));
  // No rows pass through here to be checked: `phase` is the fingerprint of the materialize record,
  // whose rows went through reportStoredResult.
  result.Data.emplace(std::string(kDataRowsOf), std::string(phase));
  return result;
}

std::vector<work::Answer> reportPhaseAnswers(const std::vector<work::Answer>& answers,
                                             std::string_view prefix) {
  std::vector<work::Answer> kept;
  for (const work::Answer& answer : answers) {
    // With the prefix "report-finish/", an answer scoped "report-finish/a" is kept as "a", and one
    // scoped "report-materialize/a" is left to the other phase.
    if (!answer.Scope.starts_with(prefix)) continue;
    work::Answer copy = answer;
    // Erased from the copy; the request's own answers keep their prefixes, which the finish phase
    // still needs to pick out its share.
    copy.Scope.erase(0, prefix.size());
    kept.push_back(std::move(copy));
  }
  return kept;
}

// Runs a report in two durable steps, with rendering between them. A retry picks up at the first
// step that has no record yet: with no record it does everything, with the materialize record it
// renders and finishes, and with the run's own record it renders again. The body sets `terminal`,
// `finished_in_unit` and `outcome`, which decide at the end whether the hook must still hear how
// the run ended.
Status Engine::runReportFinishing(const Context& ctx, const app::Session& session,
                                  const app::ReportDefinition& definition,
                                  const work::Request& request,
                                  const std::map<std::string, std::string>* params,
                                  const ReportContext& display, const admitFunc& admit,
                                  const prepareFunc& prepare, const materializeFunc& materialize,
                                  const ReportRenderer& render, ReportExecution& out) const {
  out.Definition = definition;
  out.Fingerprint = request.Op.Fingerprint;
  // Absent parameters become an empty map for rendering, while the stored results and the hooks
  // get `params` itself, so that none stays distinct from empty.
  out.Params = params != nullptr ? *params : std::map<std::string, std::string>{};
  out.Context = display;
  // False while the run waits for a decision: it has not ended, so no end is told.
  bool terminal = true;
  // True once the run's own record settles how it ended; telling the hook again outside the unit
  // would repeat it.
  bool finished_in_unit = false;
  // Stays "failed" unless a cancelled path changes it, so each error return below needs no
  // assignment of its own.
  app::ReportOutcome outcome = "failed";
  const std::string& report = definition.ID;
  const std::string& fingerprint = request.Op.Fingerprint;
  // Assigning through this replaces the command part of `out` alone; the definition, parameters,
  // context and rows stay as they are.
  auto execution = [&out]() -> CommandExecution& { return out; };
  auto renderRows = [&]() -> Status {
    if (!out.Materialized) return std::unexpected(Error(ErrState));
    return render(ctx, out.Definition, *out.Materialized,
                  privateReportRenderContext(out.Params, out.Context));
  };
  auto stored = [&](const app::Result& rows) {
    return reportStoredResult(definition, params, display, fingerprint, rows);
  };
  // The rows the materialize phase stores, with their text, kept for
  // reading its record back.
  std::optional<app::Result> made;
  std::string made_text;
  // Needs `made` to be set. Both ways of making rows end here, inside the unit's body, so
  // `made_text` is the very text handed to the store.
  auto storeMade = [&]() -> Result<work::Result> {
    TY_ASSIGN_OR_RETURN(work::Result result, stored(*made));
    const std::string& text = result.Data[std::string(kDataRows)];
    // Tens of megabytes for a large report: faulted in by huge pages.
    ReserveLarge(made_text, text.size());
    made_text.assign(text);
    return result;
  };

  auto body = [&]() -> Status {
    TY_TRY(admit(ctx, request));
    // Looks for the run's own record first: if there is one, the materialize and finish steps are
    // both behind us, and only the output is made again.
    Result<ReportExecution> final =
        recoverReportPhase(ctx, session.Principal, report, request.Op, kReportCommand);
    if (final) {
      out = *std::move(final);
      finished_in_unit = true;
      // A cancelled run has no rows to render.
      if (out.Result.Outcome == "cancelled") return {};
      return renderRows();
    }
    // Only "not found" means the run may go on; after another error a record might exist, and
    // going on could repeat its work.
    if (!final.error().Is(store::ErrNotFound)) return std::unexpected(std::move(final).error());

    // The output of rows read outside a unit is made on a thread of its
    // own while the rows are stored: both only read them, and each is a
    // good part of a run over every record. It is the run's if the stored
    // record holds these very rows; joined before anything moves them.
    std::jthread early;
    Status early_status;
    // What the output raised, raised again where a call of it would have.
    std::exception_ptr early_raised;
    bool early_made = false;
    bool rendered = false;

    // The materialize phase is an operation of its own. For a report "sales" its command is
    // "tessaly.report.materialize/sales", and it sees only its own answers.
    work::Request phase = cloneRequest(request);
    phase.Op.Command = std::string(kMaterializeCommand) + report;
    phase.Answers = reportPhaseAnswers(request.Answers, kMaterializeScope);
    // Computed last, as it must cover the changed command and answers.
    phase.Op.Fingerprint = work::RequestFingerprint(phase, session.BusinessDate);
    // Found when an earlier attempt stored the rows but did not finish, for example because the
    // finish phase asked a question; the rows are then not made again.
    Result<ReportExecution> cached =
        recoverReportPhase(ctx, session.Principal, report, phase.Op, kMaterializeCommand);
    if (!cached) {
      if (!cached.error().Is(store::ErrNotFound)) {
        return std::unexpected(std::move(cached).error());
      }
      CommandExecution ran;
      // A report that writes makes its rows inside the unit that stores them, so its writes and
      // its materialize record belong to the same unit.
      if (definition.Writes) {
        std::vector<work::Decision> choices;
        // Passes `prepare` through while keeping its decisions, which the body below must require
        // one by one.
        const prepareFunc keep =
            [&](const Context& c, store::Reader& reader,
                const work::Request& given) -> Result<std::vector<work::Decision>> {
          TY_ASSIGN_OR_RETURN(choices, prepare(c, reader, given));
          return choices;
        };
        const bodyFunc write = [&](const Context& c, work::Unit& unit,
                                   const work::Request&) -> Result<work::Result> {
          // Every answer is required before materialize runs, so a cancelled or unanswered
          // question stops the phase ahead of the report's writes.
          for (const work::Decision& decision : choices) {
            TY_ASSIGN_OR_RETURN(work::Answer answer, unit.Require(c, decision));
            if (answer.Cancelled) return std::unexpected(Error(work::ErrCancelled));
          }
          TY_ASSIGN_OR_RETURN(made, materialize(c, unit.W(), &unit));
          return storeMade();
        };
        TY_ASSIGN_OR_RETURN(ran, runDurable(ctx, session, phase, admit, keep, write));
      } else {
        // Without writes the questions are asked and the rows read outside a unit, which is then
        // opened only to store them.
        TY_ASSIGN_OR_RETURN(std::vector<work::Decision> asked,
                            prepareCommand(ctx, session, prepare, phase));
        const answerIndex answers(phase);
        TY_ASSIGN_OR_RETURN(reportQuestions answered,
                            askReportQuestions(asked, [&](const work::Decision& decision) {
                              return requireAnswer(ctx, session, answers.narrowed("", decision),
                                                   "", decision);
                            }));
        if (answered.waiting) {
          // The question goes out under the phase's scope, so that its answer comes back with the
          // prefix reportPhaseAnswers looks for.
          execution() = {.Result = {.Outcome = "decision_required"},
                         .Decision = std::move(answered.waiting),
                         .Scope = std::string(kMaterializeScope),
                         .Revision = request.Revision};
          terminal = false;
          return {};
        }
        if (answered.cancelled) {
          // Unlike a waiting question this ends the run: `terminal` stays true and the hook is
          // told "cancelled".
          outcome = "cancelled";
          execution() = {.Result = {.Outcome = "cancelled"}};
          return {};
        }
        Status read = readReport(ctx, session, [&](store::Reader& reader) -> Status {
          // Admitted again inside the read, since answering the questions came between.
          TY_TRY(admit(ctx, request));
          TY_ASSIGN_OR_RETURN(made, materialize(ctx, reader, nullptr));
          return {};
        });
        if (!read && read.error().Is(work::ErrCancelled)) {
          outcome = "cancelled";
          execution() = {.Result = {.Outcome = "cancelled"}};
          return {};
        }
        TY_TRY(read);
        // The render context is built here and moved into the thread, which then shares only
        // `out.Definition` and the rows.
        early = std::jthread(
            [&, context = privateReportRenderContext(out.Params, out.Context)] {
              // An exception leaving a thread's function would end the process, so it is kept for
              // the calling thread.
              try {
                early_status = render(ctx, out.Definition, *made, context);
              } catch (...) {
                early_raised = std::current_exception();
              }
            });
        early_made = true;
        const bodyFunc keep_rows = [&](const Context&, work::Unit&,
                                       const work::Request&) -> Result<work::Result> {
          return storeMade();
        };
        // No prepare function: the questions of this phase were answered above.
        TY_ASSIGN_OR_RETURN(ran, runDurable(ctx, session, phase, admit, nullptr, keep_rows));
      }
      execution() = std::move(ran);
      if (out.Decision) {
        // A scope "a" from the unit becomes "report-materialize/a", the form the next attempt's
        // answers must have.
        out.Scope = std::string(kMaterializeScope) + out.Scope;
        terminal = false;
        return {};
      }
      if (out.Result.Outcome == "cancelled") {
        outcome = "cancelled";
        return {};
      }
      if (out.Result.Outcome != "done") return std::unexpected(Error(ErrState));
      // The record the phase stored, or found stored, is in hand: read
      // back from the store it would be hundreds of megabytes of text
      // parsed again for what is known.
      if (early.joinable()) early.join();
      // `made` is empty when a writing phase found its record already stored and its body did not
      // run; the decoding then has to parse the stored text.
      heldReportRows held{.rows = made ? &*made : nullptr, .text = made_text};
      cached = reportExecutionOf(ctx, session.Principal, report, phase.Op, kMaterializeCommand,
                                 {.Format = 1,
                                  .Entity = phase.Entity,
                                  .Fingerprint = phase.Op.Fingerprint,
                                  .Result = std::move(out.Result)},
                                 &held);
      if (!cached) return std::unexpected(std::move(cached).error());
      // If the stored record holds other rows than those made here, `taken` stays false, the early
      // output does not count and the stored rows are rendered.
      rendered = held.taken && early_made;
    }

    // The rows must have been stored for this very request; checked before they are rendered from
    // the record or handed to the hook.
    if (cached->Fingerprint != fingerprint) return std::unexpected(Error(store::ErrOperationReuse));
    out.Materialized = std::move(cached->Materialized);
    if (rendered) {
      if (early_raised) std::rethrow_exception(early_raised);
      TY_TRY(early_status);
    } else {
      TY_TRY(renderRows());
    }

    // Only the answers change: command and fingerprint stay the run's own, which is what the
    // lookup at the top of the body searches for on a retry.
    work::Request finish = cloneRequest(request);
    finish.Answers = reportPhaseAnswers(request.Answers, kFinishScope);
    // Clears what the materialize phase left, so a failure below does not leave its outcome in
    // `out`.
    execution() = {};
    const bodyFunc finishing = [&](const Context& c, work::Unit& unit,
                                   const work::Request&) -> Result<work::Result> {
      // A copy, so that pointing its tables at the unit's writer leaves the caller's session
      // alone; what the hook writes through them goes into this unit.
      app::Session hook_session = privateReportSession(session);
      hook_session.Tables = store::JoinTables(unit.W());
      TY_TRY(reporting_->Finished(c, hook_session, &unit, report, privateReportRun(finish, params),
                                  *out.Materialized, "completed"));
      // The rows are the materialize record's: named, not stored again.
      return reportFinishedResult(definition, params, display, fingerprint, phase.Op.Fingerprint);
    };
    TY_ASSIGN_OR_RETURN(execution(), runDurable(ctx, session, finish, admit, nullptr, finishing));
    if (out.Decision) {
      out.Scope = std::string(kFinishScope) + out.Scope;
      // This marker means the cancellation is already part of the run's record, so the rows are
      // dropped and the hook is not told again; a plain "cancelled" below is still told.
      terminal = false;
    } else if (reportMarker(out.Result.Data, kDataCancelled)) {
      finished_in_unit = true;
      out.Materialized.reset();
      execution() = {.Result = {.Outcome = "cancelled"}};
    } else if (out.Result.Outcome == "cancelled") {
      outcome = "cancelled";
    } else if (out.Result.Outcome == "done") {
      finished_in_unit = true;
    } else {
      return std::unexpected(Error(ErrState));
    }
    return {};
  };

  Status err = body();
  // Reached on errors too: a failure before the finish record leaves both flags at their start
  // values, so the hook hears "failed" along with the error.
  if (!terminal || finished_in_unit) return err;
  return tellReportEnd(ctx, *reporting_, session, report, request, params, out.Materialized,
                       outcome, std::move(err));
}

}  // namespace tessaly::engine
