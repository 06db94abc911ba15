// The test stack of the web packages: the web dictionary, a bed of store,
// engine and web server served on 127.0.0.1, a keep-alive JSON client, and
// a peer that reaches the server's package-private parts (frames, test
// routes behind the JSON wrapper) until the real routes exist.
//
// The store behind the server is the in-memory store, which is safe for
// concurrent requests; enginetest's durable test database is not and never
// stands behind the server.
#ifndef TESSALY_WEB_WEBTEST_WEBTEST_H_
#define TESSALY_WEB_WEBTEST_WEBTEST_H_

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/dict/dict.h"
#include "tessaly/engine/enginetest/enginetest.h"
#include "tessaly/web/held.h"
#include "tessaly/web/http/client.h"
#include "tessaly/web/http/server.h"
#include "tessaly/web/internal.h"
#include "tessaly/web/server.h"

namespace tessaly::web::webtest {

// The headers of the test identify: the user id (absent: not signed in),
// the roles separated by commas, and an identity failure to give instead
// ("must-change", "unavailable", or anything else for a plain one).
inline constexpr char UserHeader[] = "X-Test-User";
inline constexpr char RolesHeader[] = "X-Test-Roles";
inline constexpr char IdentityHeader[] = "X-Test-Identity";

Identify TestIdentify();

// The engine fixture's dictionary and two more entities: SECRET, exposed
// "none", and RATE, exposed "read".
dict::Dictionary Dictionary();

// The package-private parts of a server, for tests.
class Peer {
 public:
  explicit Peer(Server& s) : s_(s) {}

  // Registers a test handler behind the JSON wrapper (or the plain one).
  Status Handle(std::string_view pattern, handler h);
  Status HandlePlain(std::string_view pattern, plainHandler h);
  void SetPasskeyOrigin(std::string origin) { s_.setPasskeyOrigin(std::move(origin)); }

  // Registers a frame of `user` and gives its id; `init` may set its
  // fields before it is registered.
  Result<std::string> AddFrame(std::string user,
                               const std::function<void(sessionFrame&)>& init = {});
  std::shared_ptr<sessionFrame> Frame(const std::string& id) const;

  Result<app::Session> commandSession(const Context& ctx, const auth::Principal& p) const {
    return s_.commandSession(ctx, p);
  }
  Result<boundFrame> frameContext(const Context& ctx, const auth::Principal& p,
                                  const http::Request& r) const {
    return s_.frameContext(ctx, p, r);
  }
  void noteLookupSave(const Context& ctx, std::string_view origin,
                      const record::Draft& saved) const {
    s_.noteLookupSave(ctx, origin, saved);
  }

  // The held drafts.
  Result<heldAnswer> hold(const Context& ctx, const auth::Principal& p, record::Draft d,
                          const virtualPointer* order = nullptr) const {
    return s_.hold(ctx, p, std::move(d), order);
  }
  Result<heldGuard> lockedAnyHeld(const auth::Principal& p, std::string_view id,
                                  std::string_view lease = {}) const {
    return s_.lockedAnyHeld(p, id, lease);
  }
  Result<heldGuard> lockedHeld(const Context& ctx, const auth::Principal& p,
                               std::string_view id) const {
    return s_.lockedHeld(ctx, p, id);
  }
  Result<std::shared_ptr<held>> consumeHeld(const Context& ctx, const auth::Principal& p,
                                            std::optional<std::int64_t> revision,
                                            std::string_view id, std::string_view mode) const {
    return s_.consumeHeld(ctx, p, revision, id, mode);
  }
  void restoreHeld(std::string_view id, const std::shared_ptr<held>& h) const {
    s_.restoreHeld(id, h);
  }
  Status checkHeldView(const Context& ctx, const auth::Principal& p, const held& h) const {
    return s_.checkHeldView(ctx, p, h);
  }
  Result<value::Value> parse(std::string_view entity, std::string_view field,
                             const std::optional<std::string>& text) const {
    return s_.parse(entity, field, text);
  }
  Result<Server::shownRecord> cancelNewReturn(const Context& ctx, const auth::Principal& p,
                                              const held& h) const {
    return s_.cancelNewReturn(ctx, p, h);
  }
  Result<Server::shownRecord> rebindVirtual(const Context& ctx, const auth::Principal& p,
                                            const record::Draft& fresh,
                                            const virtualPointer* order) const {
    return s_.rebindVirtual(ctx, p, fresh, order);
  }
  Result<Server::virtualResolution> virtualSpec(const Context& ctx, const auth::Principal& p,
                                                const dict::Entity& parent,
                                                std::string_view name) const {
    return s_.virtualSpec(ctx, p, parent, name);
  }
  Result<engine::HelpRequest> helpRequest(const queryValues& query, std::string_view entity,
                                          std::string_view field, const dict::Field& def) const {
    return s_.helpRequest(query, entity, field, def);
  }
  bool helpCanZoom(const dict::Field& def) const { return s_.helpCanZoom(def); }
  Status lockHeldEdit(const Context& ctx, std::string_view id, const held& h) const {
    return s_.lockHeldEdit(ctx, id, h);
  }
  // Whether the single-session lock is on, and whether the server was
  // given a form presentation and a command availability hook.
  bool Dedicated() const { return s_.dedicated_ != nullptr; }
  bool HasFormPresentation() const { return s_.form_presentation_ != nullptr; }
  bool HasCommandAvailability() const { return s_.command_availability_ != nullptr; }
  // The registry's held draft of that id, without any check; null when none.
  std::shared_ptr<held> Held(std::string_view id) const;
  // The registry's invocation of that id, without any check; null when
  // none.
  std::shared_ptr<heldCommand> Command(std::string_view id) const {
    const std::lock_guard lock(s_.mu_);
    const auto it = s_.commands_.find(id);
    return it == s_.commands_.end() ? nullptr : it->second;
  }
  // Registers an invocation of `user` under `id`, used now.
  void AddCommand(const std::string& id, std::string user) {
    auto c = std::make_shared<heldCommand>();
    c->user = std::move(user);
    const std::lock_guard lock(s_.mu_);
    c->used = s_.clock_->Now();
    s_.commands_[id] = std::move(c);
  }
  // The registry's report reader of that id, without any check; null when
  // none.
  std::shared_ptr<heldReportPrompt> ReportPrompt(std::string_view id) const;
  void clearReportPrompts() const { s_.clearReportPrompts(); }
  // How many search readers the registry holds, expired ones too.
  std::size_t SearchReaderCount() const {
    const std::lock_guard lock(s_.mu_);
    return s_.search_readers_.size();
  }

 private:
  Server& s_;
};

// A client of the bed's server over one keep-alive connection. It sends
// the test identify's headers for `user` (none when empty), the frame in
// `session` as X-Tessaly-Session, and the cookies it has been set.
class Client {
 public:
  explicit Client(std::unique_ptr<http::Client> conn) : conn_(std::move(conn)) {}

  std::string user = "ann";
  std::string roles{};
  std::string session{};
  std::map<std::string, std::string> cookies{};

  Result<http::ClientResponse> Do(http::ClientRequest request,
                                  std::function<void(const http::Chunk&)> on_chunk = {});
  Result<http::ClientResponse> Get(std::string target);
  // A POST of `json` as "application/json".
  Result<http::ClientResponse> Post(std::string target, std::string json = "{}");

  http::Client& conn() { return *conn_; }

 private:
  std::unique_ptr<http::Client> conn_;
};

struct BedOptions {
  dict::Dictionary dictionary = Dictionary();
  // The store is shared between processes (edit locks, reservations).
  bool shared = true;
  // False serves the store through enginetest::PlainDB, which keeps no
  // durable commands; the store's edit locks are still offered.
  bool durable = true;
  // Options of the engine, which asks its resolvers while it is built.
  std::vector<engine::Option> engine_options{};
  // Options given to New before the bed's own WithClock and
  // WithEntryBehavior.
  std::vector<Option> options{};
  http::ServerOptions transport{};
};

// Store, engine and web server. Fill `behaviors` and register test routes
// through peer(), then Serve; the transport runs until the bed is
// destroyed.
class Bed {
 public:
  static Result<std::unique_ptr<Bed>> Build(BedOptions options = {});
  ~Bed();

  Peer peer() { return Peer(*server); }
  Status Serve();
  Result<Client> Connect();

  // The entity behaviours the resolver answers with, by entity name.
  void SetBehavior(std::string entity, std::shared_ptr<const app::Hook> behavior);

  engine::enginetest::Bed engine{};
  std::unique_ptr<Server> server{};
  std::unique_ptr<http::Server> transport{};

 private:
  Bed() = default;

  http::ServerOptions transport_options_{};
  std::future<Status> serving_{};
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<const app::Hook>, std::less<>>
      behaviors_{};  // guarded by mu_
};

// The status and body of an answer, "200 {...}", the body's trailing
// newline cut; the transport's failure as "transport: ...".
std::string Said(const Result<http::ClientResponse>& r);

// A fixture that serves a fresh bed and talks to it as "ann" through one
// client: get and post answer as Said does.
class ServedTest : public ::testing::Test {
 protected:
  void SetUp() override;

  Peer peer() { return bed_->peer(); }
  std::string get(const std::string& target) { return Said(client_->Get(target)); }
  std::string post(const std::string& target, const std::string& body) {
    return Said(client_->Post(target, body));
  }

  std::unique_ptr<Bed> bed_;
  std::unique_ptr<Client> client_;
};

// A principal with roles.
auth::Principal Principal(std::string id, std::vector<std::string> roles = {});

}  // namespace tessaly::web::webtest

#endif  // TESSALY_WEB_WEBTEST_WEBTEST_H_
