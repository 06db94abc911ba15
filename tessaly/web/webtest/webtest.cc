/*
 * Assembles a web server over a test engine and drives it through a loopback connection. The calls
 * have an order: Bed::Build creates engine and server, Serve starts the transport in the
 * background, and Connect needs the port that Serve obtained. A Client sends identity headers,
 * which TestIdentify turns into a principal, and carries cookies from one answer to the next
 * request. Peer bypasses the transport: it adds routes and frames to the server and looks up its
 * held state under the server's own lock.
 */
#include "tessaly/web/webtest/webtest.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "tessaly/store/capabilities.h"

namespace tessaly::web::webtest {
namespace {

// An entity with a text key and a name, exposed as `exposure`.
dict::Entity PlainEntity(std::string name, std::string table, std::string exposure) {
  // In these nested lists, a list made up of pairs that each start with a string becomes an
  // object, and other lists become arrays. The extra braces around the single part therefore keep
  // "parts" an array of one object.
  const nlohmann::json tree = {
      {"name", name},
      {"table", table},
      {"label", name},
      {"key", {"CODE"}},
      {"fields",
       {{{"name", "CODE"},
         {"column", "CODE"},
         {"label", "Code"},
         {"type", "text"},
         {"width", 8},
         {"blank", "empty"}},
        {{"name", "NAME"},
         {"column", "NAME"},
         {"label", "Name"},
         {"type", "text"},
         {"width", 30},
         {"blank", "empty"}}}},
      {"search_keys",
       {{{"name", "BYCODE"},
         {"parts", {{{"field", "CODE"}}}},
         {"nulls", "last"},
         {"tie_breaker", {"CODE"}},
         {"unique", true},
         {"indexed", true}}}},
      {"exposure", exposure},
      {"system", {{"version", "VERSION"}, {"updated_at", "UPDATED"}, {"updated_by", "UPDATEDBY"}}},
      {"delete", "none"},
  };
  Result<dict::Entity> entity = dict::Entity::FromJSON(tree);
  // A bad tree is recorded as a test failure and an empty entity is returned, so the error text is
  // reported without dereferencing a failed result.
  if (!entity) ADD_FAILURE() << entity.error().message();
  return entity ? *std::move(entity) : dict::Entity{};
}

// A database without durable commands that keeps the edit locks of the
// store it owns.
class plainStore : public engine::enginetest::PlainDB, public store::EditLocker {
 public:
  // The base is initialised before owned_, so *inner is read while the pointer still holds the
  // store. Moving the pointer leaves the store at the same address.
  explicit plainStore(std::unique_ptr<store::DB> inner)
      : PlainDB(*inner), owned_(std::move(inner)) {}

  Status LockEdit(const Context& ctx, std::string_view owner,
                  const record::Record& record) override {
    // The cast is to a reference, so a store that is not an EditLocker throws std::bad_cast.
    return dynamic_cast<store::EditLocker&>(inner()).LockEdit(ctx, owner, record);
  }
  void ReleaseEdit(std::string_view owner) override {
    dynamic_cast<store::EditLocker&>(inner()).ReleaseEdit(owner);
  }

 private:
  std::unique_ptr<store::DB> owned_;
};

// Empty parts are dropped, but blanks are kept: "a,,b" gives "a" and "b", while "a, b" gives "a"
// and " b". Empty text gives no roles.
std::vector<std::string> SplitRoles(const std::string& text) {
  std::vector<std::string> roles;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    if (comma != 0) roles.emplace_back(rest.substr(0, comma));
    if (comma == std::string_view::npos) break;
    rest = rest.substr(comma + 1);
  }
  return roles;
}

}  // namespace

Identify TestIdentify() {
  return [](const http::Request& r) -> Result<auth::Principal> {
    // The failure header is looked at first, so a test can force an error even when the request
    // names a user. Two values select the server's own error kinds; other text is returned as a
    // plain error.
    const std::string failure = r.headers.Get(IdentityHeader);
    if (failure == "must-change") return std::unexpected(Error(ErrMustChange));
    if (failure == "unavailable") return std::unexpected(Error(ErrSessionUnavailable));
    if (!failure.empty()) return std::unexpected(Error::New("test: " + failure));
    const std::string user = r.headers.Get(UserHeader);
    if (user.empty()) return std::unexpected(Error::New("test: not signed in"));
    return auth::Principal{user, SplitRoles(r.headers.Get(RolesHeader))};
  };
}

dict::Dictionary Dictionary() {
  dict::Dictionary d = engine::enginetest::Fixture();
  // Of these two additions, SECRET is the one the server's entity lookup hides, because its
  // exposure is "none".
  d.entities.push_back(PlainEntity("SECRET", "secrets", "none"));
  d.entities.push_back(PlainEntity("RATE", "rates", "read"));
  return d;
}

auth::Principal Principal(std::string id, std::vector<std::string> roles) {
  return auth::Principal{std::move(id), std::move(roles)};
}

std::string Said(const Result<http::ClientResponse>& r) {
  if (!r) return "transport: " + r.error().message();
  std::string body = r->body;
  // Only one trailing newline is removed: status 409 with body "no\n" reads "409 no".
  if (!body.empty() && body.back() == '\n') body.pop_back();
  return std::to_string(r->status) + " " + body;
}

void ServedTest::SetUp() {
  bed_ = Bed::Build().value();
  ASSERT_TRUE(bed_->Serve());
  client_ = std::make_unique<Client>(bed_->Connect().value());
}

// route leaves its failure in route_error_ instead of returning it, so the field is read right
// after the call.
Status Peer::Handle(std::string_view pattern, handler h) {
  s_.route(pattern, s_.api(std::move(h)));
  if (s_.route_error_) return std::unexpected(*s_.route_error_);
  return {};
}

Status Peer::HandlePlain(std::string_view pattern, plainHandler h) {
  s_.route(pattern, s_.plain(std::move(h)));
  if (s_.route_error_) return std::unexpected(*s_.route_error_);
  return {};
}

Result<std::string> Peer::AddFrame(std::string user,
                                   const std::function<void(sessionFrame&)>& init) {
  TY_ASSIGN_OR_RETURN(std::string id, frameID());
  auto frame = std::make_shared<sessionFrame>();
  frame->id = id;
  frame->user = std::move(user);
  // The frame is set up before it enters the map, so no request can see it half filled and init
  // runs without the server lock.
  if (init) init(*frame);
  const std::lock_guard lock(s_.mu_);
  s_.frames_[id] = std::move(frame);
  return id;
}

// The lock covers only the lookup. The shared pointer keeps the frame alive after that, but does
// not guard its fields; an unknown id gives null.
std::shared_ptr<sessionFrame> Peer::Frame(const std::string& id) const {
  const std::lock_guard lock(s_.mu_);
  const auto it = s_.frames_.find(id);
  return it == s_.frames_.end() ? nullptr : it->second;
}

// Reading the form's fields while requests run needs the form's own mutex as well.
std::shared_ptr<held> Peer::Held(std::string_view id) const {
  const std::lock_guard lock(s_.mu_);
  const auto it = s_.drafts_.find(id);
  return it == s_.drafts_.end() ? nullptr : it->second;
}

std::shared_ptr<heldReportPrompt> Peer::ReportPrompt(std::string_view id) const {
  const std::lock_guard lock(s_.mu_);
  const auto it = s_.report_prompts_.find(id);
  return it == s_.report_prompts_.end() ? nullptr : it->second;
}

Result<http::ClientResponse> Client::Do(http::ClientRequest request,
                                        std::function<void(const http::Chunk&)> on_chunk) {
  // A user header already on the request wins over the client's user, whereas non-empty roles and
  // session replace what the request carries.
  if (!user.empty() && !request.headers.Has(UserHeader)) request.headers.Set(UserHeader, user);
  if (!roles.empty()) request.headers.Set(RolesHeader, roles);
  if (!session.empty()) request.headers.Set("X-Tessaly-Session", session);
  if (!cookies.empty()) {
    std::string line;
    for (const auto& [name, value] : cookies) {
      // Cookies a=1 and b=2 are sent as "a=1; b=2".
      if (!line.empty()) line += "; ";
      line += name + "=" + value;
    }
    request.headers.Set("Cookie", line);
  }
  TY_ASSIGN_OR_RETURN(http::ClientResponse answer, conn_->Do(request, std::move(on_chunk)));
  // Only the name and value are kept: "sid=x=1; Path=/" stores "x=1" under "sid", since the split
  // is at the first equals sign. Attributes such as Max-Age are ignored, so a cookie stays until a
  // later answer overwrites it.
  for (const std::string& set : answer.headers.Values("Set-Cookie")) {
    const std::string pair = set.substr(0, set.find(';'));
    const std::size_t eq = pair.find('=');
    if (eq != std::string::npos) cookies[pair.substr(0, eq)] = pair.substr(eq + 1);
  }
  return answer;
}

Result<http::ClientResponse> Client::Get(std::string target) {
  return Do({.method = "GET", .target = std::move(target)});
}

Result<http::ClientResponse> Client::Post(std::string target, std::string json) {
  http::ClientRequest request{
      .method = "POST", .target = std::move(target), .body = std::move(json)};
  request.headers.Set("Content-Type", "application/json");
  return Do(std::move(request));
}

Result<std::unique_ptr<Bed>> Bed::Build(BedOptions options) {
  std::unique_ptr<Bed> bed(new Bed());
  engine::enginetest::Builder builder;
  builder.dictionary = options.dictionary;
  builder.store.shared = options.shared;
  builder.authorizer = engine::enginetest::AllowAll();
  builder.options = std::move(options.engine_options);
  // The builder can make the whole engine when the store is durable. Otherwise the store is opened
  // alone and wrapped in plainStore, and the engine is created by hand from the builder's same
  // clock, authorizer and options.
  if (options.durable) {
    TY_ASSIGN_OR_RETURN(bed->engine, builder.Build());
  } else {
    TY_ASSIGN_OR_RETURN(std::unique_ptr<store::DB> inner, builder.OpenStore());
    bed->engine.clock = builder.clock;
    bed->engine.authorizer = builder.authorizer;
    bed->engine.db = std::make_unique<plainStore>(std::move(inner));
    TY_ASSIGN_OR_RETURN(bed->engine.engine,
                        engine::New(bed->engine.db.get(), builder.dictionary, builder.authorizer,
                                    builder.clock.get(), builder.options));
  }
  // The lambda below outlives this function, so it captures the object's address, which does not
  // change when the unique_ptr is returned. It looks up the behavior on each call, so SetBehavior
  // also works after Build.
  Bed* raw = bed.get();
  options.options.push_back(WithClock(bed->engine.clock.get()));
  options.options.push_back(WithEntryBehavior([raw](std::string_view entity) {
    const std::lock_guard lock(raw->mu_);
    const auto it = raw->behaviors_.find(entity);
    return it == raw->behaviors_.end() ? nullptr : it->second;
  }));
  TY_ASSIGN_OR_RETURN(bed->server, New(bed->engine.engine.get(), TestIdentify(),
                                       std::move(options.options), options.dictionary));
  bed->transport_options_ = std::move(options.transport);
  return bed;
}

Bed::~Bed() {
  if (transport) {
    (void)transport->Shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(5));
    // Waits for the background Serve to end before the members it uses are destroyed. The future
    // is invalid if Listen failed, and calling get on it then would be undefined.
    if (serving_.valid()) (void)serving_.get();
  }
}

Status Bed::Serve() {
  // The transport borrows the server, which outlives it.
  std::shared_ptr<const http::Handler> handler(server.get(), [](const http::Handler*) {});
  transport = std::make_unique<http::Server>(std::move(handler), transport_options_);
  // Port 0 lets the system choose a free port. Listening happens before the thread starts, so the
  // port is known when Serve returns.
  TY_TRY(transport->Listen("127.0.0.1:0"));
  serving_ =
      std::async(std::launch::async, [this] { return transport->Serve(Context::Background()); });
  return {};
}

// Serve must have succeeded first; until it runs, transport is null.
Result<Client> Bed::Connect() {
  TY_ASSIGN_OR_RETURN(std::unique_ptr<http::Client> conn,
                      http::Client::Connect("127.0.0.1", transport->Port()));
  return Client(std::move(conn));
}

void Bed::SetBehavior(std::string entity, std::shared_ptr<const app::Hook> behavior) {
  // Server threads read the same map through the lambda set in Build, so the write takes the same
  // lock.
  const std::lock_guard lock(mu_);
  behaviors_[std::move(entity)] = std::move(behavior);
}

}  // namespace tessaly::web::webtest
