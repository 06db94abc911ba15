// Reports over materialized rows: the frame of dates and names a run is
// shown in, the report document made from a result and a declaration's
// definition body, and the stored records behind the rows a document
// shows. Nothing here keeps state; each call works on what it is given and
// may run in parallel with others.
#ifndef TESSALY_ENGINE_REPORT_H_
#define TESSALY_ENGINE_REPORT_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tessaly/app/report.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/base/json.h"
#include "tessaly/report/definition/document.h"
#include "tessaly/value/value.h"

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
};

// Runs the definition body of `definition` (parameters resolved from
// `params` for the context's days, variants applied) over the rows of
// `result`, which is checked in place and never copied whole: each row is
// converted as the run takes it. Every record of the document carries the
// 1-based position of its row in `result`.
Result<report::definition::Document> ReportDocument(
    const Context& ctx, const app::ReportDefinition& definition, const app::Result& result,
    const std::map<std::string, std::string>& params, const ReportContext& context);

// The records of `result` behind the rows `document` shows, in the order
// it shows them.
Result<std::vector<app::ReportRecord>> ReportSelectedRecords(
    const report::definition::Document& document, const app::Result& result);

}  // namespace tessaly::engine

#endif  // TESSALY_ENGINE_REPORT_H_
