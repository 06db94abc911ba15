// What the files of the web package share and nothing outside uses: the
// error answer (failure, classify), the request session, session frames and
// the body decoder.
#ifndef TESSALY_WEB_INTERNAL_H_
#define TESSALY_WEB_INTERNAL_H_

#include <atomic>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessaly/app/hooks.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/base/json.h"
#include "tessaly/base/time.h"
#include "tessaly/record/draft.h"
#include "tessaly/record/record.h"
#include "tessaly/value/value.h"
#include "tessaly/web/http/http.h"

namespace tessaly::engine {
struct Problem;
}

namespace tessaly::web {

// ---- Error answers.

// An error that carries its own answer: a status and the members of the
// JSON body, each already encoded. Its error text is the body's "error".
struct failure {
  int status = 500;
  std::map<std::string, std::string> body{};
  std::string message{};

  std::string Error() const { return message; }
  // The body as JSON, members in key order.
  std::string JSON() const;
};

// A failure with the body {"error": message}.
Error fail(int status, std::string message);
// The same failure with one more member (encoded JSON).
Error failWith(int status, std::string message, std::string member, std::string encoded);

// The answer for any error. An unexpected one is logged through the default
// logger with a fresh reference.
failure classify(const Error& err);

// Field problems as a JSON array of objects with the members "Relation",
// "Line", "Field" and "Message".
std::string problemsJSON(const std::vector<engine::Problem>& problems);

// Writes the failure as a JSON answer (the caller set the content type).
void writeFailure(http::ResponseWriter& w, const failure& f);

// The host part of a peer address "host:port" (an IPv6 host without its
// brackets); the whole address when it has no port.
std::string peerHost(std::string_view peer);

// The civil time of `at` in the machine's local time zone.
std::tm localTime(Instant at);

// ---- The request session.

struct requestSession {
  app::Session session{};
  std::string scope{};
};

// ---- Session frames.

struct sessionEnvironment {
  value::Value BusinessDate = value::Null(value::Date);
  std::string Company{};
  std::string TimeZone{};
};

// The position of a Help list from which a record was opened in a child
// session, stored and returned as the client sent it.
struct sessionHelp {
  std::int64_t Column = 0;
  std::vector<std::string> Buffers{};
  std::string From{};
  std::vector<std::optional<std::string>> At{};
  std::vector<std::optional<std::string>> Selected{};
  std::string Field{};
  std::string Scope{};

  Status WriteJSON(json::Writer& out) const;
  static Result<sessionHelp> ReadJSON(const nlohmann::json& tree, std::string_view where = "help");
};

// Where a session's form stands in its file.
struct sessionView {
  std::string Key{};
  std::string Form{};
  std::int64_t Page = 0;
  bool IncludeDeleted = false;
  std::optional<sessionHelp> Help{};
  std::map<std::string, std::int64_t> Cards{};

  Status WriteJSON(json::Writer& out) const;
  static Result<sessionView> ReadJSON(const nlohmann::json& tree, std::string_view where = "view");
};

// The environment of a chain of frames: every frame of the chain holds the
// same cell, and a change publishes a new environment into it.
using environmentCell = std::atomic<std::shared_ptr<const sessionEnvironment>>;

inline constexpr std::uint8_t frameOpen = 0;
inline constexpr std::uint8_t frameSuspended = 1;
inline constexpr std::uint8_t frameClosed = 2;

// One logical session. The fields below mu are read and written under it
// (by a request bound to the frame or to its child); id, user, parent,
// parentDraft, depth and environment never change once the frame is
// registered.
struct sessionFrame {
  std::shared_ptr<environmentCell> environment{};
  std::mutex mu;  // held for the whole of every request bound to the frame
  std::string id{};
  std::string user{};
  std::string parent{};
  std::string parentDraft{};
  int depth = 1;
  std::string current{};
  std::string child{};
  std::string parkedDraft{};
  std::uint8_t state = frameOpen;
  std::atomic<std::int64_t> endedAt{0};  // nanoseconds since the epoch; 0 while not closed
  sessionView view{};
  std::string lookupDraft{};
  std::string lookupEntity{};
  std::optional<record::Record> lookupRecord{};

  // The canonical text of the environment's business date; empty without
  // an environment.
  std::string businessDate() const;
};

// A new id for a frame or held work: 16 random bytes in lower-case hex.
Result<std::string> frameID();
// The id of the frame bound to the context; empty when none.
std::string frameScope(const Context& ctx);
// The frame bound to the context; null when none.
std::shared_ptr<sessionFrame> boundFrameOf(const Context& ctx);
// A context that carries `frame` as the bound one.
Context withFrame(const Context& ctx, std::shared_ptr<sessionFrame> frame);

// ---- Rows.

// Whether two rows hold the same, member for member.
bool sameLine(const record::Line& a, const record::Line& b);
// Whether two lists of rows hold the same rows in the same order.
bool sameLines(const std::vector<record::Line>& a, const std::vector<record::Line>& b);

// ---- Request bodies.

// How a route reads its body.
struct bodyRules {
  std::size_t cap = 65536;
  // The member names the target has; with refuseUnknown, any other member
  // of a top-level object makes the body undecodable.
  std::vector<std::string_view> members{};
  bool refuseUnknown = false;
  // More than whitespace after the first value is refused (errTrailing).
  bool exactlyOne = false;
};

// A body that cannot be decoded: over its cap, not JSON, invalid UTF-8,
// nested too deeply, or with a member the route refuses. A body over its
// cap carries its answer, 413 with the cap (http::TooLargeBody), and so does
// one nested too deeply: 400 "The request is nested more than 1000 levels
// deep."
inline constexpr ErrorKind errUndecodable{"web: undecodable request body"};
// A body with more after its one value.
inline constexpr ErrorKind errTrailing{"web: more than one value in the request body"};

// The first JSON value of the body. Members are then read without regard
// to case (json::Member: an exact match first; a repeated member's last
// value wins); a null member reads as absent.
Result<nlohmann::json> decodeBody(const http::Request& r, const bodyRules& rules);

// The answer for a body its route cannot read, or that lacks what the
// route needs (`read` succeeded): the decoder's own answer for a body over
// its cap or nested too deeply, else 400 with `message`.
Error badBody(const Error& err, std::string message);
template <class T>
Error badBody(const std::expected<T, Error>& read, std::string message) {
  if (!read) return badBody(read.error(), std::move(message));
  return fail(400, std::move(message));
}

// The body of a report reader or Notes window request: one JSON object (or
// null) of at most 65,536 bytes with no member but `members`; else 400
// "Invalid report reader request.", or "Send one report reader request."
// when more follows the value.
Result<nlohmann::json> decodeReportBody(const http::Request& r,
                                        std::vector<std::string_view> members);

// Takes every reader out of `readers` under `mu` and marks its held record
// closed, so that its next request answers 410. A reader's lock is taken
// only after `mu` is given back, as the readers' lock order asks.
template <class Reader>
void forgetReaders(std::mutex& mu,
                   std::map<std::string, std::shared_ptr<Reader>, std::less<>>& readers) {
  std::map<std::string, std::shared_ptr<Reader>, std::less<>> dropped;
  {
    const std::lock_guard lock(mu);
    dropped.swap(readers);
  }
  for (const auto& [id, reader] : dropped) {
    const std::lock_guard lock(reader->h->mu);
    reader->h->closed = true;
  }
}

}  // namespace tessaly::web

#endif  // TESSALY_WEB_INTERNAL_H_
