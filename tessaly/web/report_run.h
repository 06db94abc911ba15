// The run a report reader holds once its parameters were accepted: the
// stored request, the last attempt's execution, an open question and the
// files of a finished run.
#ifndef TESSALY_WEB_REPORT_RUN_H_
#define TESSALY_WEB_REPORT_RUN_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tessaly/engine/report.h"
#include "tessaly/web/held.h"
#include "tessaly/web/server.h"
#include "tessaly/work/decision.h"

namespace tessaly::web {

// Guarded by the lock of the reader that holds it.
struct heldReportRun {
  // Absent until stored or recovered; kept for every later attempt.
  std::shared_ptr<const engine::ReportReceipt> receipt{};
  engine::ReportRequest request{};
  engine::ReportExecution execution{};
  // The question draft of an open question.
  std::shared_ptr<held> interaction{};
  // What the open question produced and was not applied yet.
  std::optional<work::Answer> answer{};
  std::int64_t sequence = 1;
  bool complete = false;
  bool retry = false;
  std::vector<ReportArtifact> artifacts{};
  std::string failureMessage{};
  int failureStatus = 0;
  std::string parameterReader{};
};

// The checked deep copy of an output's files: 1 to 16, each named once
// without path or control characters, 128 MiB in all, a parsable media
// type, previews only of HTML or PDF. Invalid input otherwise.
Result<std::vector<ReportArtifact>> privateReportArtifacts(
    const std::vector<ReportArtifact>& artifacts);

// Binds `session` to the run's stored request for a request on its
// reader, first looking the request up when no attempt stored it yet (a
// request never stored leaves `session` as it is).
Status rebindReportRun(const Context& ctx, const engine::Engine& e, heldReportRun& run,
                       app::Session& session);

}  // namespace tessaly::web

#endif  // TESSALY_WEB_REPORT_RUN_H_
