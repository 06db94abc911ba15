// Held commands: one invocation is the server-held run of a named command,
// a durable save, a locate, post-display or About run, kept between
// requests under an id in the Server's registry, owned by one user and
// pinned to the held draft it runs on. A run may stop on a question, which
// is mounted as a temporary draft and answered with ordinary entry
// requests; the run then goes again with the answer added.
//
// Lock order: the invocation's mu before its owning held draft's mu, the
// Server's mu last and only briefly. A begin takes the owning draft's mu
// first and the new invocation's mu after it, before the invocation is
// registered, so nobody else can reach it half built.
#ifndef TESSALY_WEB_INVOCATION_H_
#define TESSALY_WEB_INVOCATION_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessaly/app/hooks.h"
#include "tessaly/auth/auth.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/base/time.h"
#include "tessaly/engine/durable_work.h"
#include "tessaly/engine/errors.h"
#include "tessaly/record/record.h"
#include "tessaly/web/held.h"
#include "tessaly/web/http/http.h"
#include "tessaly/work/decision.h"
#include "tessaly/work/request.h"

namespace tessaly::web {

// Idle for longer than this, an invocation is expired.
inline constexpr std::chrono::hours commandIdle{12};
// A complete save whose outcome nobody has come for in longer than this is
// abandoned, with the held draft it saved. The shell reads a save's outcome
// and closes it in the same breath, so one left unread lost its tab before
// the answer came; its draft would keep the record locked against every
// other desk until the idle limit.
inline constexpr std::chrono::minutes saveUnread{10};
// A begin is refused when its user has this many unexpired invocations.
inline constexpr std::size_t commandsPerUser = 50;

// The invocation texts that every kind's begin and failure share.
inline constexpr char commandRetryText[] =
    "The command outcome could not be confirmed. Retry this same operation; do not start a "
    "duplicate action.";
inline constexpr char commandLimitText[] = "Close old command windows before opening another.";
// The limit of the application callback runs: locate, post-display, About.
inline constexpr char actionLimitText[] = "Close old action windows first.";

// One invocation. `mu` guards every field but `used` (the Server's mu)
// and the fields that never change once it is registered (frame, parent,
// user, the hooks that mark its kind).
struct heldCommand {
  // The logical session it began in; empty outside one.
  std::string frame{};
  std::mutex mu;
  // The owning held draft's id; empty for runs begun without a record.
  std::string parent{};
  std::string user{};
  Instant used{};  // guarded by the Server's mu
  // The owning draft's revision and serial when the invocation began.
  std::int64_t revision = 0;
  std::int64_t serial = 0;
  // Captured at the begin; its principal is the requester's after every
  // lock.
  app::Session session{};
  work::Request request{};

  // The About run.
  std::shared_ptr<const app::ApplicationInfo> applicationInfo{};
  // The post-display run.
  std::shared_ptr<const app::PostDisplayHook> postDisplay{};
  app::DisplayRun displayRun{};
  std::shared_ptr<held> displayParent{};
  std::int64_t displayStartSerial = 0;
  bool displayChanged = false;
  // The locate run.
  std::shared_ptr<const app::Locator> locator{};
  app::LocateRun locateRun{};
  std::string locateKey{};
  record::ID locateSource{};

  // The latest run's result and its pending question.
  engine::CommandExecution execution{};
  // The mounted question while one waits for its answer.
  std::shared_ptr<held> interaction{};
  // What the mounted question handed back, waiting to join the request.
  std::optional<work::Answer> answer{};
  bool complete = false;
  // When a run or a recovery completed it.
  Instant completed{};
  // One more after every run and every question step.
  std::int64_t sequence = 0;

  // The durable save: its identity and frozen draft, the held draft being
  // saved, and the field problems of a save refused as invalid.
  std::optional<engine::SaveRequest> save{};
  std::shared_ptr<held> saveParent{};
  std::optional<engine::Invalid> saveFailure{};

  // The kind, by the markers in the order they are told apart.
  bool isAbout() const { return applicationInfo != nullptr; }
  bool isPostDisplay() const { return !isAbout() && postDisplay != nullptr; }
  bool isLocate() const { return !isAbout() && !isPostDisplay() && locator != nullptr; }
  bool isSave() const { return !isAbout() && !isPostDisplay() && !isLocate() && save.has_value(); }
  bool isNamed() const { return !isAbout() && !isPostDisplay() && !isLocate() && !isSave(); }
};

// What one kind of application callback run (locate, post-display,
// About) says of itself.
struct callbackKind {
  // Put before the text of a failure raised inside the hook.
  std::string_view panic{};
  // The message of the failed result that any error of the run leaves.
  std::string_view failed{};
  // The scope its questions are asked and answered in.
  std::string_view scope{};
  // Whether the execution carries the invocation's revision (else 0).
  bool revision = true;
};

// What a callback hook answered, once its kind has checked it.
struct callbackAnswer {
  std::optional<work::Decision> decision{};
  std::string message{};
  std::optional<work::Ref> navigation{};
};

// An invocation found for a request: its mu, and the owning held draft's
// mu where it has one, held until the guard goes (the draft's first).
struct commandGuard {
  std::shared_ptr<heldCommand> c{};
  std::unique_lock<std::mutex> lock{};
  // Declared after `lock`, so destroyed first.
  std::optional<heldGuard> owner{};

  heldCommand* operator->() const { return c.get(); }
};

// A new invocation of `p` on the held draft `h`, held as `parent`, begun in
// the request's logical session with `session`; the kind's fields are the
// caller's to fill.
std::shared_ptr<heldCommand> commandOn(const Context& ctx, const auth::Principal& p,
                                       std::string parent, const held& h, app::Session session);

// The length of a client's event id, which names a post-display or About
// run.
inline constexpr std::size_t eventLength = 32;

// Whether every byte of `text` is a hexadecimal digit, in either case.
bool hexDigits(std::string_view text);

// The first value of the query parameter "fingerprint"; empty when absent.
std::string queryFingerprint(const http::Request& r);

// The decision of `current` as it is to be asked: a dialog that the
// application asks again in the same scope under the same ID opens with
// the values of the latest answer to it that was not cancelled.
work::Decision questionToAsk(const std::vector<work::Answer>& answers,
                             const engine::CommandExecution& current,
                             const engine::CommandExecution& previous);

// The failure of a run or question step: the mapped answer of `err` with
// the invocation's id and serial, and for a server error the retry text
// (locate and post-display runs keep the mapped text).
Error commandFailure(const Error& err, std::string_view id, const heldCommand& c);

}  // namespace tessaly::web

#endif  // TESSALY_WEB_INVOCATION_H_
