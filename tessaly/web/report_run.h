// The run a report reader holds once its parameters were accepted: the
// stored request, the last attempt's execution, an open question and the
// files of a finished run.
#ifndef TESSALY_WEB_REPORT_RUN_H_
#define TESSALY_WEB_REPORT_RUN_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessaly/engine/report.h"
#include "tessaly/web/held.h"
#include "tessaly/web/report_prompt.h"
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
  // Shared with the downloads still being written, so that a close never
  // pulls the bytes from under one.
  std::shared_ptr<const std::vector<ReportArtifact>> artifacts{};
  std::string failureMessage{};
  int failureStatus = 0;
  std::string parameterReader{};
};

// 409 "This report has not started.".
Error reportNotStarted();

// The failure of an attempt as answered: the mapped error with "reader",
// "serial" and "retry", the fixed text of an unconfirmed outcome for a
// status of 500 or more. Its text and status are kept on the run, and no
// retry is offered for a failure that a retry meets again: a span too
// broad (store::ErrTooBroad) or a damaged stored value (store::ErrDamaged).
Error reportRunFailure(const Error& err, std::string_view id, heldReportRun& run);

// Marks a reader in flight for its lifetime; at its end, however it ends,
// refreshes the reader's last use and clears the flag under `mu` (the
// Server's).
class reportAttempt {
 public:
  reportAttempt(std::mutex& mu, const Clock& clock, heldReportPrompt& r);
  reportAttempt(const reportAttempt&) = delete;
  reportAttempt& operator=(const reportAttempt&) = delete;
  ~reportAttempt();

 private:
  std::mutex& mu_;
  const Clock& clock_;
  heldReportPrompt& r_;
};

// The name a report's declared files are given: its ID with every
// character but letters and decimal digits of any script, "-", "_" and "."
// replaced by "_".
std::string reportBaseName(std::string_view id);

// The checked files of an output, taken from it: 1 to 16, each named once
// without path or control characters, 128 MiB held in all (a file kept
// packed counts by what its blocks hold), a parsable media type, previews
// only of HTML or PDF, the cuts an output gave a preview in order within
// its file. Invalid input otherwise. The sheets of each other HTML
// preview are found in it (ReportArtifact::Sheets).
Result<std::vector<ReportArtifact>> privateReportArtifacts(std::vector<ReportArtifact> artifacts);

// The pages the preview of `artifact` shows one at a time: its sheets, or
// one page in one piece.
std::size_t reportPreviewPages(const ReportArtifact& artifact);

// Whether the reader's run may go back to its parameters: its request was
// stored, its last failure was a 422 with no question open, it is not
// complete or was cancelled, and the report has a parameter to show.
bool reportParametersCorrectable(const heldReportPrompt& r);

// `ctx` carrying `session` as the request's session and as the entry
// session, for the engine and the dialog helpers a run calls.
Context reportSessionContext(const Context& ctx, const app::Session& session);

// Binds `session` to the run's stored request for a request on its
// reader, first looking the request up when no attempt stored it yet (a
// request never stored leaves `session` as it is).
Status rebindReportRun(const Context& ctx, const engine::Engine& e, heldReportRun& run,
                       app::Session& session);

}  // namespace tessaly::web

#endif  // TESSALY_WEB_REPORT_RUN_H_
