// Report readers: an open report prompt kept between requests under a
// random id, owned by one user and one session frame, and the checks and
// JSON form that every route on a reader shares.
//
// Lock order: a reader's lock (the mu of its held record), then the
// Server's mu. The Server's mu guards the registry and every reader's last
// use; it is never held while a registered reader's lock is awaited.
#ifndef TESSALY_WEB_REPORT_PROMPT_H_
#define TESSALY_WEB_REPORT_PROMPT_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "tessaly/base/error.h"
#include "tessaly/engine/report_prompt.h"
#include "tessaly/web/held.h"

namespace tessaly::web {

struct heldReportRun;

// One report reader, shared by pointer between the registry and the
// requests that use it.
struct heldReportPrompt {
  // A run attempt is in progress; the expiry sweep leaves the reader alone.
  std::atomic<bool> inFlight{false};
  // Never changed once the reader is registered.
  std::shared_ptr<const engine::ReportPrompt> prompt{};
  // The run once started, guarded by the reader's lock.
  std::shared_ptr<heldReportRun> run{};
  // Never null. Its mu is the reader's lock and guards the rest of it: the
  // frame, user, session, entry state, draft, serial and closed flag; its
  // `used` is guarded by the Server's mu.
  std::shared_ptr<held> h{};
};

// A reader found for a request, with its lock held until the guard is
// released or destroyed. Move-only.
struct reportPromptGuard {
  std::shared_ptr<heldReportPrompt> r{};
  std::unique_lock<std::mutex> lock{};

  heldReportPrompt* operator->() const { return r.get(); }
};

// Whether a changing request with `revision` and `serial` may go on: the
// reader has a prompt in entry, both are given and current, and the entry
// is not done. 400 or 409 otherwise.
Status reportPromptScope(const heldReportPrompt& r, std::optional<std::int64_t> revision,
                         std::optional<std::int64_t> serial);

// The canonical text of each value of a prompt draft.
std::map<std::string, std::string> reportDraftTexts(const record::Draft& d);

// The JSON answer of every prompt route: the reader id, its dialog, its
// draft and its entry state.
std::string reportPromptWire(std::string_view id, const heldReportPrompt& r);

}  // namespace tessaly::web

#endif  // TESSALY_WEB_REPORT_PROMPT_H_
