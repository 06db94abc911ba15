// The JSON request wrapper, the plain wrapper of the sign-in routes, and
// the progress stream of ordered entry.
#include <algorithm>
#include <chrono>
#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "tessaly/app/report.h"
#include "tessaly/base/json.h"
#include "tessaly/entry/runtime.h"
#include "tessaly/web/internal.h"
#include "tessaly/web/server.h"

namespace tessaly::web {
namespace {

using std::chrono::milliseconds;

constexpr std::string_view kStreamPattern = "POST /api/entry/{draft}";
// The routes that run a report, whose progress a browser may follow.
constexpr std::string_view kReportPatterns[] = {"POST /api/report-prompt/{reader}/run",
                                                "POST /api/report-run/{reader}",
                                                "POST /api/report-runs/{report}/{operation}/recover"};
constexpr std::string_view kNDJSON = "application/x-ndjson";
// No progress line before this much of a move has passed, and none closer
// to the one before.
constexpr milliseconds kStreamDelay{75};
constexpr milliseconds kStreamGap{24};
// A report's progress is a sentence to read: none before its run has taken
// a while, and not more often than can be read.
constexpr milliseconds kReportDelay{400};
constexpr milliseconds kReportGap{250};

// The answer of `call`, a Result; what unwinds out of it (an application
// hook that throws) becomes an unexpected error, so that it is answered and
// logged like any other and never ends the connection.
template <class R, class Call>
R guarded(const Call& call) {
  try {
    return call();
  } catch (const std::exception& e) {
    return std::unexpected(Error::New(std::string("web: handler raised: ") + e.what()));
  } catch (...) {
    return std::unexpected(Error::New("web: handler raised a value that is not an exception"));
  }
}

Result<Reply> guardedCall(const handler& h, const Context& ctx, const auth::Principal& p,
                          http::Request& r) {
  return guarded<Result<Reply>>([&] { return h(ctx, p, r); });
}

void WriteJSON(http::ResponseWriter& w, int status, const std::string& text) {
  w.WriteHeader(status);
  (void)w.Write(text + "\n");
}

void WriteError(http::ResponseWriter& w, int status, std::string_view message,
                std::string_view code = {}) {
  json::Writer out;
  out.BeginObject();
  if (!code.empty()) out.Key("code").String(code);
  out.Key("error").String(message);
  out.EndObject();
  WriteJSON(w, status, out.text());
}

bool WrongContentType(const http::Request& r) {
  return r.method == "POST" && r.headers.Get("Content-Type") != "application/json";
}

// Reports the fields a long move passes, or how far a report's run has
// come, as NDJSON lines, throttled.
class progressStream {
 public:
  progressStream(http::ResponseWriter& w, const Clock& clock, milliseconds delay = kStreamDelay,
                 milliseconds gap = kStreamGap)
      : w_(w), clock_(clock), next_(clock.Now() + delay), gap_(gap) {}

  void Visit(const std::string& field) { line("visit", field); }

  // A run's threads may tell their progress at once.
  void Progress(std::string_view said) {
    const std::lock_guard lock(mu_);
    line("progress", said);
  }

  bool started() const {
    const std::lock_guard lock(mu_);
    return started_;
  }

  // The last line: the real status and result. No progress comes after it.
  void Finish(int status, std::string_view result) {
    const std::lock_guard lock(mu_);
    finished_ = true;
    json::Writer out;
    out.BeginObject().Key("result").Raw(result).Key("status").Int(status).EndObject();
    (void)w_.Write(out.text() + "\n");
  }

 private:
  void line(std::string_view key, std::string_view text) {
    const Instant now = clock_.Now();
    if (finished_ || now < next_) return;
    next_ = now + gap_;
    if (!started_) {
      started_ = true;
      w_.Header().Set("Content-Type", std::string(kNDJSON));
    }
    json::Writer out;
    out.BeginObject().Key(key).String(text).EndObject();
    (void)w_.Write(out.text() + "\n");
    (void)w_.Flush();
  }

  http::ResponseWriter& w_;
  const Clock& clock_;
  Instant next_;
  milliseconds gap_;
  mutable std::mutex mu_;
  bool started_ = false;
  bool finished_ = false;
};

class apiHandler : public http::Handler {
 public:
  apiHandler(const Server& s, handler h) : s_(s), h_(std::move(h)) {}

  void ServeHTTP(http::ResponseWriter& w, http::Request& r) const override;

 private:
  const Server& s_;
  handler h_;
};

class plainWrapper : public http::Handler {
 public:
  explicit plainWrapper(plainHandler h) : h_(std::move(h)) {}

  void ServeHTTP(http::ResponseWriter& w, http::Request& r) const override {
    w.Header().Set("Content-Type", "application/json");
    w.Header().Set("Cache-Control", "no-store");
    if (WrongContentType(r)) {
      WriteError(w, 415, "content type must be application/json");
      return;
    }
    using answer = Result<std::pair<int, std::string>>;
    const answer answered = guarded<answer>([&]() -> answer { return h_(w, r); });
    if (!answered) {
      writeFailure(w, classify(answered.error()));
      return;
    }
    WriteJSON(w, answered->first, answered->second);
  }

 private:
  plainHandler h_;
};

}  // namespace

// The wrapper's steps that need the server's private parts.
class serverAccess {
 public:
  static Result<auth::Principal> identify(const Server& s, const http::Request& r) {
    return s.identify_(r);
  }
  static const Clock& clock(const Server& s) { return *s.clock_; }
  static Error refused(const Server& s, const Error& err) { return s.applicationRefusal(err); }
  static Result<boundFrame> frameContext(const Server& s, const Context& ctx,
                                         const auth::Principal& p, const http::Request& r) {
    return s.frameContext(ctx, p, r);
  }

  // Binds the application session when the engine needs one.
  static Result<Context> bindSession(const Server& s, Context ctx, const auth::Principal& p) {
    if (!s.e_->UsesCalculatedBusinessDate() && !s.e_->UsesDisplay()) return ctx;
    TY_ASSIGN_OR_RETURN(app::Session session, s.commandSession(ctx, p));
    if (s.e_->UsesCalculatedBusinessDate() &&
        (session.BusinessDate.Kind() != value::Date || session.BusinessDate.IsNull())) {
      return std::unexpected(fail(500, "The application business date is unavailable."));
    }
    ctx = WithValue(ctx, requestSession{session, frameScope(ctx)});
    return engine::WithEntrySession(ctx, session);
  }
};

namespace {

void apiHandler::ServeHTTP(http::ResponseWriter& w, http::Request& r) const {
  w.Header().Set("Content-Type", "application/json");
  w.Header().Set("Cache-Control", "no-store");
  Result<auth::Principal> principal = serverAccess::identify(s_, r);
  if (!principal) {
    if (principal.error().Is(ErrMustChange)) {
      WriteError(w, 403, "Change your temporary password first.");
    } else if (principal.error().Is(ErrSessionUnavailable)) {
      WriteError(w, 503, "Unable to check the session. Try again.");
    } else {
      WriteError(w, 401, "not signed in", "session_expired");
    }
    return;
  }
  if (WrongContentType(r)) {
    WriteError(w, 415, "content type must be application/json");
    return;
  }
  // Every error is answered through the application's refusals first.
  const auto answer = [this](const Error& err) { return classify(serverAccess::refused(s_, err)); };
  // The frame's lock lives in `bound` and is released when this function
  // returns, after the whole answer has been written.
  Result<boundFrame> bound = serverAccess::frameContext(s_, r.ctx, *principal, r);
  if (!bound) {
    writeFailure(w, answer(bound.error()));
    return;
  }
  Result<Context> ctx = serverAccess::bindSession(s_, bound->ctx, *principal);
  if (!ctx) {
    writeFailure(w, answer(ctx.error()));
    return;
  }
  std::optional<progressStream> stream;
  const bool streams = r.headers.Get("Accept") == kNDJSON && w.CanFlush();
  if (streams && r.Pattern() == kStreamPattern) {
    stream.emplace(w, serverAccess::clock(s_));
    progressStream* visits = &*stream;
    *ctx =
        entry::WithFieldVisit(*ctx, [visits](const std::string& field) { visits->Visit(field); });
  } else if (streams && std::ranges::find(kReportPatterns, r.Pattern()) !=
                            std::end(kReportPatterns)) {
    stream.emplace(w, serverAccess::clock(s_), kReportDelay, kReportGap);
    progressStream* told = &*stream;
    *ctx = app::WithReportProgress(*ctx, [told](std::string_view said) { told->Progress(said); });
  }
  Result<Reply> reply = guardedCall(h_, *ctx, *principal, r);
  if (stream && stream->started()) {
    if (reply) {
      stream->Finish(200, reply->json.empty() ? "null" : reply->json);
    } else {
      const failure f = answer(reply.error());
      stream->Finish(f.status, f.JSON());
    }
    return;
  }
  if (!reply) {
    writeFailure(w, answer(reply.error()));
    return;
  }
  if (reply->response) {
    // A failure here comes after the answer began; nothing more can be
    // said to the client.
    (void)reply->response->Write(w);
    return;
  }
  WriteJSON(w, 200, reply->json.empty() ? "null" : reply->json);
}

}  // namespace

std::shared_ptr<const http::Handler> Server::api(handler h) const {
  return std::make_shared<apiHandler>(*this, std::move(h));
}

std::shared_ptr<const http::Handler> Server::plain(plainHandler h) const {
  return std::make_shared<plainWrapper>(std::move(h));
}

}  // namespace tessaly::web
