// The engine's package-private helpers of declared report sources and
// report documents; the engine's files and tests include this header.
#ifndef TESSALY_ENGINE_REPORT_INTERNAL_H_
#define TESSALY_ENGINE_REPORT_INTERNAL_H_

#include <functional>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "tessaly/app/hooks.h"
#include "tessaly/app/report.h"
#include "tessaly/base/error.h"
#include "tessaly/engine/errors.h"
#include "tessaly/engine/report.h"
#include "tessaly/expression/value.h"
#include "tessaly/report/definition/compile.h"
#include "tessaly/report/definition/definition.h"
#include "tessaly/value/kind.h"
#include "tessaly/value/value.h"
#include "tessaly/work/request.h"

namespace tessaly::engine {

// A copy of the session for a reporting hook: its own principal and roles.
inline app::Session privateReportSession(const app::Session& session) { return session; }

// Nothing for an absent source; ErrInput for a source without entity, with
// more than 100 bindings, a WHILE over 4096 bytes or an unknown deleted
// scope, or a filter nested deeper than 8 groups or of more than 100 nodes
// (each filter one plus its conditions).
Status validateReportSource(const std::optional<app::ReportSource>& source);

// A stored value in the expression language: texts and timestamps as text,
// decimals and integers as exact numbers, dates and bools as themselves,
// null as null; bytes and floats are refused.
Result<expression::Value> reportExpressionValue(const value::Value& value);
// The expression type name of a value kind: "text", "number", "date" or
// "bool".
Result<std::string> reportExpressionType(value::Kind kind);

// The checks a materialized result must pass before anyone renders it:
// the row cap, types one per column, identities one per row, distinct
// column names, rows as wide as the columns and values of their column's
// type.
Status checkReportResult(const app::Result& result);

// A declaration's definition body made ready to run.
struct declaredReportPlan {
  report::definition::Definition definition{};
  report::definition::Compiled compiled{};
  // "P." and a parameter name, to its value.
  std::map<std::string, expression::Value> params{};
  // A parameter name, to its resolved text.
  std::map<std::string, std::string> display{};
};

// Decodes, resolves, lays variants over and compiles the body of
// `definition`; every refusal wraps ErrInput.
Result<declaredReportPlan> planDeclaredReport(const app::ReportDefinition& definition,
                                              const std::map<std::string, std::string>& params,
                                              const ReportContext& context);

// ---- Report runs.

// The command prefixes of the records a report run leaves: the run's own
// operation, the materialize phase of a finishing run, an accepted request
// and the admission lock of an accepted run.
inline constexpr std::string_view kReportCommand = "tessaly.report.";
inline constexpr std::string_view kMaterializeCommand = "tessaly.report.materialize/";
inline constexpr std::string_view kReceiptCommand = "tessaly.report.receipt/";
inline constexpr std::string_view kAdmissionCommand = "tessaly.report.admission/";
// For one user and one report, the record whose result names the accepted
// run that keeps its rows (its operation identifier).
inline constexpr std::string_view kKeptCommand = "tessaly.report.kept/";
// The answer scopes of the two phases of a finishing run.
inline constexpr std::string_view kMaterializeScope = "report-materialize/";
inline constexpr std::string_view kFinishScope = "report-finish/";

// The keys of a stored report result's data.
inline constexpr std::string_view kDataRows = "tessaly.materialized-report";
// In a finishing run's own record instead of the rows: the fingerprint of
// its materialize record, which holds them.
inline constexpr std::string_view kDataRowsOf = "tessaly.materialized-report-of";
inline constexpr std::string_view kDataDefinition = "tessaly.report-definition";
inline constexpr std::string_view kDataParams = "tessaly.report-params";
inline constexpr std::string_view kDataContext = "tessaly.report-context";
inline constexpr std::string_view kDataRequest = "tessaly.report-request";
inline constexpr std::string_view kDataHostSeal = "tessaly.report-host-seal";
inline constexpr std::string_view kDataCancelled = "tessaly.report-cancelled";
// Set, without the rows, on the records of a run that the same user ran
// again since: its rows were let go.
inline constexpr std::string_view kDataReleased = "tessaly.report-rows-released";

// The refusal of a retry of the run `id` whose output went when the same
// user ran the report again: ErrState, never "not found", which would run
// the report, and its writes, again.
Error reportRunAgainSince(std::string_view id);

// Whether the data's marker `key` is set: present and exactly "1".
bool reportMarker(const std::map<std::string, std::string>& data, std::string_view key);

// The durable work request of a run: "params", "definition", "context" and
// (with a current record) "current" as JSON arguments, the operation
// identity completed and the fingerprint set.
Result<work::Request> reportWorkRequest(const app::Session& session,
                                        const app::ReportDefinition& definition,
                                        const ReportRequest& request, const ReportContext& context);
// The run handed to the hooks: the declaration, current record and actual
// date as frozen in the work request, its operation and answers, and a
// copy of `params` (none stays none).
app::Run privateReportRun(const work::Request& request,
                          const std::map<std::string, std::string>* params);
ReportRenderContext privateReportRenderContext(const std::map<std::string, std::string>& params,
                                               const ReportContext& display);
// The end of a run that the application must hear of: unless `err` is
// errReportSealed, Finished is told `outcome` outside any unit, with a
// context the caller's cancellation does not reach and a copy of `rows`
// (an empty result for none); its error is joined to `err`.
Status tellReportEnd(const Context& ctx, const app::Reporting& hooks, const app::Session& session,
                     std::string_view report, const work::Request& request,
                     const std::map<std::string, std::string>* params,
                     const std::optional<app::Result>& rows, const app::ReportOutcome& outcome,
                     Status err);
// How the questions of a run asked outside any unit stand: the first one
// still waiting for its answer, or whether an answer cancelled the run.
struct reportQuestions {
  std::optional<work::Decision> waiting{};
  bool cancelled = false;
};
// Asks each question in order through `require` (an answer, or a
// work::DecisionRequired error when there is none yet); another error is
// returned.
Result<reportQuestions> askReportQuestions(
    const std::vector<work::Decision>& asked,
    const std::function<Result<work::Answer>(const work::Decision&)>& require);
// The stored report result of `rows` after the checks of
// checkReportResult: "done" with the five entries of the report result
// data; an absent parameter map is written "null". An empty fingerprint is
// ErrInput, "%w: report input binding required".
Result<work::Result> reportStoredResult(const app::ReportDefinition& definition,
                                        const std::map<std::string, std::string>* params,
                                        const ReportContext& context, std::string_view fingerprint,
                                        const app::Result& rows);
// The stored result of a finishing run's own record: that of
// reportStoredResult with, in place of rows it would store a second time,
// the fingerprint `phase` of the materialize record that holds them.
Result<work::Result> reportFinishedResult(const app::ReportDefinition& definition,
                                          const std::map<std::string, std::string>* params,
                                          const ReportContext& context,
                                          std::string_view fingerprint, std::string_view phase);
// Rows a run has in hand, with the text they were stored as: a stored
// record whose rows are that very text, or that names the materialize
// record they came from, holds them, and its decoding moves them out
// instead of reading and parsing what can be a report over every record
// again (a copy of such rows costs as much as the rest of the run's
// bookkeeping).
struct heldReportRows {
  app::Result* rows = nullptr;
  std::string_view text{};
  // The fingerprint of the materialize record they came from, when a
  // finishing run's record may name them by it.
  std::string_view phase{};
  // Set by the decoding that took them.
  bool taken = false;
};
// The answers whose scope begins with `prefix`, the prefix removed, in
// their order.
std::vector<work::Answer> reportPhaseAnswers(const std::vector<work::Answer>& answers,
                                             std::string_view prefix);
// Whether two executions render the same: equal JSON of their
// definitions, parameters, contexts and, unless `rows` is false because
// they hold the same rows by construction, rows.
bool sameReportRenderInput(const ReportExecution& a, const ReportExecution& b, bool rows = true);
// Renders a stored execution again: nothing for "cancelled", the rows for
// "done", which its decoding checked; anything else is ErrState.
Status renderSealedReport(const Context& ctx, const ReportExecution& execution,
                          const ReportRenderer& renderer);

// ---- Stored JSON forms read back (report_json.cc).

Result<app::ReportDefinition> readReportDefinition(const nlohmann::json& tree);
Result<app::ReportDefinition> decodeReportDefinition(std::string_view text);
// A stored result: app::WriteJSON's form, but a cell of its column's kind
// (Types) is its text alone, or null for none; any other cell, and every
// cell of a result stored before this form, is the value's own object.
// Both forms read.
// A large result's rows are stored packed (reportResultJSON), which reads
// the same.
Result<app::Result> decodeReportResult(std::string_view text);
Result<app::ReportRecord> decodeReportRecord(std::string_view text);
Result<ReportContext> decodeReportContext(std::string_view text);
Result<std::map<std::string, std::string>> decodeReportParams(std::string_view text);
// The text a report run stores its rows as: app::WriteStoredJSON's, but
// for rows of many megabytes that text packed a piece at a time.
Result<std::string> reportResultJSON(const app::Result& result);
Result<std::string> reportRecordJSON(const app::ReportRecord& record);
// An object of the parameters, "{}" when there are none; "null" for none
// at all.
Result<std::string> reportParamsJSON(const std::map<std::string, std::string>* params);

}  // namespace tessaly::engine

#endif  // TESSALY_ENGINE_REPORT_INTERNAL_H_
