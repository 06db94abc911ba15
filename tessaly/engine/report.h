// Reports over materialized rows: the frame of dates and names a run is
// shown in, what a caller asks to run and what a run gives back, the report
// document made from a result and a declaration's definition body, and the
// stored records behind the rows a document shows. Nothing here keeps
// state; each call works on what it is given and may run in parallel with
// others.
#ifndef TESSALY_ENGINE_REPORT_H_
#define TESSALY_ENGINE_REPORT_H_

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessaly/app/report.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/base/json.h"
#include "tessaly/engine/engine.h"
#include "tessaly/report/definition/document.h"
#include "tessaly/value/value.h"
#include "tessaly/work/request.h"

namespace tessaly::engine {

// The most rows a materialized report may hold, and the most rows a
// declared source may read.
inline constexpr std::int64_t MaxReportRows = 200'000;

// The dates and names a report run is shown in.
struct ReportContext {
  // The session's business date, a date value.
  value::Value BusinessDate = value::Null(value::Date);
  // The run's actual date, a date value.
  value::Value ActualDate = value::Null(value::Date);
  std::string TimeZone{};
  std::string Company{};

  Status WriteJSON(json::Writer& out) const;
  static Result<ReportContext> ReadJSON(const nlohmann::json& tree,
                                        std::string_view where = "ReportContext");
};

// What a caller asks to run. JSON members as named, "Current" left out
// when absent, "Params" always an object, "ActualDate" null when unset.
struct ReportRequest {
  // The record the report is the document of.
  std::optional<app::ReportRecord> Current{};
  // The identifier is required; an empty principal and command are filled
  // in with the session's user and "tessaly.report." and the report ID.
  work::OperationID Op{};
  std::string ID{};
  std::map<std::string, std::string> Params{};
  // An answer counts only when it carries the request's Revision.
  std::vector<work::Answer> Answers{};
  std::int64_t Revision = 0;
  // Unset (the zero Value): the current day in the session's time zone.
  value::Value ActualDate{};
  // The hash of the declaration the request was prompted from; empty
  // skips the comparison.
  std::string DefinitionHash{};

  Status WriteJSON(json::Writer& out) const;
  static Result<ReportRequest> ReadJSON(const nlohmann::json& tree,
                                        std::string_view where = "ReportRequest");
};

// What a renderer is handed besides the rows: the run's parameters and
// the frame it is shown in.
struct ReportRenderContext {
  std::map<std::string, std::string> Params{};
  ReportContext Display{};
};

// What a run gives back: how it ended (a question to answer, "cancelled"
// or "done"), the declaration it ran, its request fingerprint, parameters
// and context, and the checked rows.
struct ReportExecution : CommandExecution {
  app::ReportDefinition Definition{};
  std::string Fingerprint{};
  std::map<std::string, std::string> Params{};
  ReportContext Context{};
  std::optional<app::Result> Materialized{};
};

// An accepted report request stored durably: exactly what was asked (the
// canonical parameters, the declaration as it stood, the business and
// actual dates, the time zone, the company and the user), read back by its
// report ID and operation identifier, and run, sealed or cancelled under
// that identity. Made only by the engine that stored or read it; immutable,
// so any number of threads may use one.
class ReportReceipt {
 public:
  // A copy of the stored request: principal, command "tessaly.report." and
  // the report ID, the client's identifier and the request fingerprint; no
  // answers.
  ReportRequest Request() const { return request_; }
  app::ReportDefinition Definition() const { return definition_; }
  ReportContext Context() const { return context_; }
  // The session to run the receipt in: a copy of `session` with the
  // receipt's business date and time zone, for its own user in its company
  // (ErrDenied otherwise) while the user keeps "view" and "report" on the
  // report's entity and may still see its current record.
  Result<app::Session> Bind(const tessaly::Context& ctx, const app::Session& session) const;

 private:
  friend class Engine;

  ReportReceipt(const Engine* engine, ReportRequest request, app::ReportDefinition definition,
                ReportContext context, std::string binding, bool released = false)
      : engine_(engine),
        request_(std::move(request)),
        definition_(std::move(definition)),
        context_(std::move(context)),
        binding_(std::move(binding)),
        released_(released) {}

  const Engine* engine_;
  ReportRequest request_;
  app::ReportDefinition definition_;
  ReportContext context_;
  // SHA-256 of the stored data's JSON, as stored beside it.
  std::string binding_;
  // Stored again without its declaration's body since its run was sealed
  // done: the run is rendered from its seal or refused, never run.
  bool released_;
};

// Runs the definition body of `definition` (parameters resolved from
// `params` for the context's days, variants applied) over the rows of
// `result`, which is checked in place and never copied whole: each row is
// converted as the run takes it. Every record of the document carries the
// 1-based position of its row in `result`.
Result<report::definition::Document> ReportDocument(
    const Context& ctx, const app::ReportDefinition& definition, const app::Result& result,
    const std::map<std::string, std::string>& params, const ReportContext& context);

// Leaves in `result` only the rows, with their records, that a document
// of ReportDocument reads on from (those that pass the definition's
// condition as it is tested while reading, and of a de-duplicated report
// the first of each value: Compiled::Kept), and with `widen`, when given,
// those it marks besides: it is handed which rows are read on from, by
// position, and gives which to keep. ReportDocument then makes the same
// document of the rows left as of all of them, so a run's stored rows need
// be no more.
Status KeepReportRows(const Context& ctx, const app::ReportDefinition& definition,
                      app::Result& result, const std::map<std::string, std::string>& params,
                      const ReportContext& context,
                      const std::function<std::vector<bool>(const std::vector<bool>&)>& widen = {});

// The records of `result` behind the rows `document` shows, in the order
// it shows them.
Result<std::vector<app::ReportRecord>> ReportSelectedRecords(
    const report::definition::Document& document, const app::Result& result);

}  // namespace tessaly::engine

#endif  // TESSALY_ENGINE_REPORT_H_
