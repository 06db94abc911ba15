// The files of a finished report run: the receivables report and the
// business documents render their own pages, the performance and end-of-day
// reports adjust their titles for the run, and every other report is the
// framework's declared output. The dates a run's titles and statement
// headings print are shown in the date picture of the user it runs for.
//
// Keeps no state; any number of runs may call it at once.
#ifndef QUILLSTONE_TESSALYQS_REPORTS_OUTPUT_H_
#define QUILLSTONE_TESSALYQS_REPORTS_OUTPUT_H_

#include <vector>

#include "tessaly/app/report.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"

// Declared only, so that the header may follow the web server's, whose
// list reports' Result the report definition headers must not meet.
namespace tessaly::engine {
struct ReportRenderContext;
}  // namespace tessaly::engine
namespace tessaly::web {
struct ReportArtifact;
}  // namespace tessaly::web

namespace quillstone::tessalyqs {

// The web server's report output for the product's reports. A document run
// stops with the context's error between its rows.
tessaly::Result<std::vector<tessaly::web::ReportArtifact>> ReportOutput(
    const tessaly::Context& ctx, const tessaly::app::ReportDefinition& definition,
    const tessaly::app::Result& result, const tessaly::engine::ReportRenderContext& render);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_REPORTS_OUTPUT_H_
