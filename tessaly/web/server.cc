// The server, its options and its route table.
#include "tessaly/web/server.h"

#include <mutex>
#include <shared_mutex>
#include <utility>

#include "tessaly/web/internal.h"
#include "tessaly/web/shell/shell.h"

namespace tessaly::web {
namespace {

// Must stay equal to the path in the pattern that assets() registers, because the handler cuts it
// off by length.
constexpr std::string_view kAssetsPrefix = "/assets/";

// no-store keeps browsers from reusing an old copy of the page.
class pageHandler : public http::Handler {
 public:
  void ServeHTTP(http::ResponseWriter& w, http::Request&) const override {
    w.Header().Set("Content-Type", "text/html; charset=utf-8");
    w.Header().Set("Cache-Control", "no-store");
    (void)w.Write(shell::Page());
  }
};

// The shell's files, by their path below "/assets/".
class assetsHandler : public http::Handler {
 public:
  void ServeHTTP(http::ResponseWriter& w, http::Request& r) const override {
    // The prefix is cut from the raw path and only the rest is unescaped. A malformed escape and
    // an unknown file end in the same 404.
    const std::optional<std::string> path =
        http::Unescape(std::string_view(r.raw_path).substr(kAssetsPrefix.size()), false);
    const std::optional<shell::Asset> asset = path ? shell::Lookup(*path) : std::nullopt;
    if (!asset) {
      http::PlainError(w, 404, "404 page not found");
      return;
    }
    w.Header().Set("Content-Type", std::string(asset->content_type));
    (void)w.Write(asset->bytes);
  }
};

// Shares ownership of the guide, so the guide lives as long as its route.
class guideHandler : public http::Handler {
 public:
  explicit guideHandler(std::shared_ptr<const http::Guide> guide) : guide_(std::move(guide)) {}
  void ServeHTTP(http::ResponseWriter& w, http::Request& r) const override {
    guide_->ServeHTTP(w, r);
  }

 private:
  std::shared_ptr<const http::Guide> guide_;
};

}  // namespace

Status FunctionWindow::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  out.Key("key").String(Key);
  out.Key("label").String(Label);
  if (!Shortcut.empty()) out.Key("shortcut").String(Shortcut);
  out.EndObject();
  return {};
}

// The option owns the hook and copies it into the server when New applies it. It cannot move it
// out, since a capture is const inside a lambda that is not mutable. The options below that store
// a value work the same way.
Option WithApplicationInfo(std::shared_ptr<const app::ApplicationInfo> hook) {
  return [hook = std::move(hook)](Server& s) { s.application_info_ = hook; };
}

Option WithCommandAvailability(std::shared_ptr<const app::CommandAvailability> hook) {
  return [hook = std::move(hook)](Server& s) { s.command_availability_ = hook; };
}

Option WithRefusals(Refusals refusals) {
  return [refusals = std::move(refusals)](Server& s) { s.refusals_ = refusals; };
}

Option WithEntryBehavior(EntryBehavior behavior) {
  return [behavior = std::move(behavior)](Server& s) { s.entry_behavior_ = behavior; };
}

Option WithEntrySession(EntrySession session) {
  return [session = std::move(session)](Server& s) { s.entry_session_ = session; };
}

Option WithGuide(std::shared_ptr<const http::Guide> guide) {
  return [guide = std::move(guide)](Server& s) {
    if (!guide) return;
    s.guide_ = guide;
    s.route("GET /guide/", std::make_shared<guideHandler>(guide));
  };
}

// Name and version are read once, while the server is built; what the identity would answer later
// is not seen.
Option WithIdentity(std::shared_ptr<const app::Identity> identity) {
  return [identity = std::move(identity)](Server& s) {
    if (!identity) return;
    s.about_name_ = identity->Name();
    s.about_version_ = identity->Version();
  };
}

Option WithDataDriver(std::string driver) {
  return [driver = std::move(driver)](Server& s) { s.about_driver_ = driver; };
}

Option WithFormPresentation(std::shared_ptr<const app::FormPresentation> hook) {
  return [hook = std::move(hook)](Server& s) { s.form_presentation_ = hook; };
}

Option WithSessionHooks(std::shared_ptr<const app::SessionHooks> hooks) {
  return [hooks = std::move(hooks)](Server& s) { s.session_hooks_ = hooks; };
}

Option WithFunctionWindows(std::vector<FunctionWindow> windows) {
  return [windows = std::move(windows)](Server& s) {
    // Stored before the call below, which takes no arguments and registers routes for the windows
    // held here.
    s.windows_ = windows;
    s.windowRoutes();
  };
}

Option WithClock(const Clock* clock) {
  return [clock](Server& s) {
    // Null leaves the system clock that New has already set.
    if (clock != nullptr) s.clock_ = clock;
  };
}

Result<std::unique_ptr<Server>> New(const engine::Engine* e, Identify identify,
                                    std::vector<Option> options,
                                    const dict::Dictionary& dictionary) {
  // The constructor is private and New is a friend, so make_unique could not be used here.
  std::unique_ptr<Server> s(new Server());
  s->e_ = e;
  s->d_ = dictionary;
  s->identify_ = std::move(identify);
  // Set before the options run, so that WithClock can replace it.
  s->clock_ = &SystemClock();
  // The routes go in in the order of the route table: the shell's files
  // before the options (a window module is more specific than them), the
  // page after.
  s->reportPromptRoutes();
  s->reportCatalogRoutes();
  s->assets();
  for (const Option& option : options) option(*s);
  s->page();
  s->schemaRoute();
  s->recordRoutes();
  s->entryRoutes();
  s->notesRoutes();
  s->helpRoutes();
  s->dialogRoutes();
  s->searchReaderRoutes();
  s->saveRoute();
  s->deletionRoutes();
  s->sessionRoutes();
  s->commandRoutes();
  // Registration failures surface only here. The half-built server is then destroyed with s, and
  // the caller gets the error alone.
  if (s->route_error_) return std::unexpected(*s->route_error_);
  return s;
}

Server::~Server() = default;

// Keeps the first failure and ignores every registration after it, so callers need not check each
// one and the error names the original cause.
void Server::route(std::string_view pattern, std::shared_ptr<const http::Handler> handler) {
  if (route_error_) return;
  if (Status status = mux_.Handle(pattern, std::move(handler)); !status) {
    route_error_ = status.error();
  }
}

void Server::assets() { route("GET /assets/", std::make_shared<assetsHandler>()); }

void Server::page() { route("GET /{$}", std::make_shared<pageHandler>()); }

void Server::setPasskeyOrigin(std::string origin) {
  passkey_origin_ = std::move(origin);
  // Cleared first, so that an origin without "://" leaves no earlier host behind; ServeHTTP then
  // compares no host.
  passkey_host_.clear();
  const std::size_t scheme = passkey_origin_.find("://");
  if (scheme == std::string::npos) return;
  const std::string rest = passkey_origin_.substr(scheme + 3);
  passkey_host_ = rest.substr(0, rest.find('/'));
}

// Until this is called dedicated_ is null and ServeHTTP takes no lock, so a sign-out may overlap
// other requests.
void Server::DedicatedSession() { dedicated_ = std::make_unique<RWMutex>(); }

void Server::ServeHTTP(http::ResponseWriter& w, http::Request& r) const {
  // Held until the whole answer has been written: a sign-out waits for
  // every request in flight, and no request starts while it runs.
  std::shared_lock<RWMutex> reading;
  // At most one of the two locks is taken. Both are locals of the function, so the early returns
  // below release them as well.
  std::unique_lock<RWMutex> signing_out;
  if (dedicated_) {
    // Chosen before the host and origin checks, so even a sign-out that is then refused first
    // waits for the requests in flight.
    if (r.method == "POST" && r.raw_path == "/api/signout") {
      signing_out = std::unique_lock(*dedicated_);
    } else {
      reading = std::shared_lock(*dedicated_);
    }
  }
  // Applies to every method and comes before the origin check: a request wrong in both gets 421.
  if (!passkey_host_.empty() && r.headers.Get("Host") != passkey_host_) {
    http::PlainError(w, 421, "Wrong host");
    return;
  }
  // Reads are exempt because browsers commonly send no Origin with a plain GET. For other methods
  // a missing Origin counts as a wrong one: a POST without it gets 403, while the same GET goes on
  // to the router.
  if (!passkey_origin_.empty() && r.method != "GET" && r.method != "HEAD" &&
      (!r.headers.Has("Origin") || r.headers.Get("Origin") != passkey_origin_)) {
    http::PlainError(w, 403, "Wrong origin");
    return;
  }
  // The security headers come from the transport, on every answer alike.
  mux_.ServeHTTP(w, r);
}

}  // namespace tessaly::web
