// The sign-in routes over loopback, against a scripted sign-in service and
// once through the real password service.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "tessaly/signin/signin.h"
#include "tessaly/signin/signintest/signintest.h"
#include "tessaly/store/store.h"
#include "tessaly/web/internal.h"
#include "tessaly/web/server.h"
#include "tessaly/web/webtest/webtest.h"

namespace tessaly::web {
namespace {

using webtest::Bed;
using webtest::Said;

// Answers by its script and records what it was asked, one line a call.
class ScriptedSignIn : public signin::Provider {
 public:
  // Passkey mode when not empty.
  std::string origin{};
  // The sessions of known tokens; any other token is ErrSession, and every
  // token is `session_failure` when that is set.
  std::map<std::string, signin::Session> sessions{};
  // Session() looks at this before the map, so setting it fails known tokens too. It stands for a
  // store that can't answer, as opposed to a token that isn't known.
  std::optional<Error> session_failure{};
  // What every sign-in, password change, sign-out and passkey call answers.
  Result<signin::SignedIn> sign_in = std::unexpected(Error(signin::ErrCredentials));
  // A default Status is success, so a test scripts only the failures it wants. The same holds for
  // the other Status members here.
  Status change{};
  Status sign_out{};
  // The first member comes back as the value of the ceremony cookie, the second as the body of the
  // answer to "begin".
  Result<signin::PasskeyCeremony> begin = signin::PasskeyCeremony{"c1", R"({"publicKey":{}})"};
  // An empty string means the ceremony signed nobody in, as when a key is added. A non-empty one
  // is the token of a new session, which the route puts in the session cookie.
  Result<std::string> finish = std::string();
  // Shared by Keys, RemoveKey, Users and ManageUser. BeginPasskey and FinishPasskey have results
  // of their own above and ignore it.
  Status passkey_status{};
  bool can_invite = false;

  // Returns a copy made under the lock, so the caller can keep and compare it while later requests
  // add lines.
  std::vector<std::string> Calls() const {
    const std::lock_guard lock(mu_);
    return calls_;
  }

  Result<signin::SignedIn> SignIn(const Context& ctx, std::string_view user,
                                  std::string_view password, std::string_view address) override {
    return SignInWithSetup(ctx, user, password, "", address);
  }
  Result<signin::SignedIn> SignInWithSetup(const Context&, std::string_view user,
                                           std::string_view password, std::string_view next,
                                           std::string_view address) override {
    note("signin", {user, password, next, address});
    return sign_in;
  }
  // Leaves no line in the log, unlike the calls that act. Tests can therefore expect an empty log,
  // or look at its last line, whether or not the server looked up a session on the way.
  Result<signin::Session> Session(const Context&, std::string_view token) override {
    if (session_failure) return std::unexpected(*session_failure);
    const auto it = sessions.find(std::string(token));
    if (it == sessions.end()) return std::unexpected(Error(signin::ErrSession));
    return it->second;
  }
  Status SignOut(const Context&, std::string_view token) override {
    note("signout", {token});
    return sign_out;
  }
  Status ChangePassword(const Context&, std::string_view token, std::string_view current,
                        std::string_view next) override {
    note("password", {token, current, next});
    return change;
  }
  std::string PasskeyOrigin() const override { return origin; }
  Result<signin::PasskeyCeremony> BeginPasskey(const Context&, std::string_view mode,
                                               std::string_view user, std::string_view code,
                                               std::string_view label, std::string_view token,
                                               std::string_view address) override {
    note("begin", {mode, user, code, label, token, address});
    return begin;
  }
  Result<std::string> FinishPasskey(const Context&, std::string_view ceremony,
                                    std::string_view token, std::string_view address,
                                    std::string_view response) override {
    note("finish", {ceremony, token, address, response});
    return finish;
  }
  Result<std::vector<signin::KeyInfo>> Keys(const Context&, std::string_view token) override {
    note("list", {token});
    // The call is noted before the scripted failure returns, so the log shows attempts and not
    // just successes.
    TY_TRY(passkey_status);
    return std::vector<signin::KeyInfo>{{"k1", "Laptop"}};
  }
  Status RemoveKey(const Context&, std::string_view token, std::string_view id) override {
    note("remove", {token, id});
    return passkey_status;
  }
  Result<std::vector<signin::UserInfo>> Users(const Context&, std::string_view token) override {
    note("users", {token});
    TY_TRY(passkey_status);
    // The 250 microseconds on invited_at check that the JSON carries whole seconds: the expected
    // text is "2023-11-14T22:13:20Z". The expiry is 604800 seconds, or seven days, later.
    signin::UserInfo pending{
        .name = "bob",
        .rights = "view:CUSTOMERS",
        .email = "bob@example.com",
        .state = "pending",
        .invited_by = "ann",
        .revision = "r1",
        .invited_at = Instant(std::chrono::seconds(1700000000)) + std::chrono::microseconds(250),
        .expires = Instant(std::chrono::seconds(1700604800))};
    // The second user leaves both times and most strings unset, which the route must write as null
    // and "" and not leave out. Only this one has self set.
    return std::vector<signin::UserInfo>{pending, {.name = "ann", .rights = "*", .self = true}};
  }
  Status ManageUser(const Context&, std::string_view token,
                    const signin::InviteRequest& q) override {
    note("manage", {token, q.action, q.name, q.email, q.rights, q.revision});
    return passkey_status;
  }
  bool CanInvite(const signin::Session&) const override { return can_invite; }

 private:
  // Copies the views into one string, so the log doesn't depend on the request's buffers.
  // Arguments are joined by single spaces without quoting, and an empty one still adds its space:
  // {"t1", ""} under "remove" gives "remove t1 " with a trailing space. The line is built before
  // the lock is taken.
  void note(std::string_view call, std::initializer_list<std::string_view> args) {
    std::string line(call);
    for (std::string_view arg : args) line += " " + std::string(arg);
    const std::lock_guard lock(mu_);
    calls_.push_back(std::move(line));
  }

  // Mutable so that the const Calls() can lock it.
  mutable std::mutex mu_;
  std::vector<std::string> calls_;
};

// An https origin, which puts the server in passkey mode and gives its cookies the __Host- prefix.
// Requests still go to the loopback bed; only their Host and Origin headers name this site.
constexpr char kOrigin[] = "https://app.test";

// A served bed whose server signs users in through `service`, with a test
// route "GET /api/who" behind the JSON wrapper that answers the user id.
std::unique_ptr<Bed> SignedInBed(signin::Provider& service, http::ServerOptions transport = {},
                                 bool dedicated = false) {
  auto bed = Bed::Build({.transport = std::move(transport)}).value();
  // The server works through this pointer while it serves, which is why a test can change the
  // script between requests. The provider must outlive the bed, so declare it first: locals are
  // destroyed in reverse order.
  auto server = NewSignedIn(bed->engine.engine.get(), &service, {}, webtest::Dictionary());
  // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and can't be used
  // in a function that returns one.
  EXPECT_TRUE(server) << server.error().message();
  bed->server = std::move(server).value();
  if (dedicated) bed->server->DedicatedSession();
  EXPECT_TRUE(bed->peer().Handle("GET /api/who",
                                 [](const Context&, const auth::Principal& p, http::Request&) {
                                   // The id is put between quotes without escaping, so test users
                                   // need names without quotes or backslashes.
                                   return Result<Reply>(Reply{.json = "\"" + p.user_id + "\""});
                                 }));
  EXPECT_TRUE(bed->Serve());
  return bed;
}

// A request as the shell sends it, with the cookie header given and, for
// the passkey origin, its host and origin.
http::ClientRequest Request(std::string method, std::string target, std::string body = {},
                            std::string cookie = {}, bool passkey = false) {
  http::ClientRequest request{.method = std::move(method), .target = std::move(target)};
  request.body = std::move(body);
  // Reads request.method because the parameter was moved from above.
  if (request.method == "POST") request.headers.Set("Content-Type", "application/json");
  // An empty cookie sends no Cookie header at all, which is how the tables below write a
  // signed-out caller.
  if (!cookie.empty()) request.headers.Set("Cookie", cookie);
  if (passkey) {
    request.headers.Set("Host", "app.test");
    request.headers.Set("Origin", kOrigin);
  }
  return request;
}

// The Set-Cookie lines of an answer, joined by " | ".
std::string CookiesSet(const Result<http::ClientResponse>& answer) {
  // A transport failure becomes text, so a comparison fails with its message instead of reading an
  // answer that isn't there.
  if (!answer) return "transport: " + answer.error().message();
  std::string out;
  for (const std::string& line : answer->headers.Values("Set-Cookie")) {
    out += (out.empty() ? "" : " | ") + line;
  }
  return out;
}

// Gives the user the right "*". With must_change the session is known but holds a temporary
// password, so /api/me accepts it while /api/who answers 403.
signin::Session SessionOf(std::string user, bool must_change = false) {
  return {auth::Principal{std::move(user), {"*"}}, must_change};
}

// Serves scripted answers to one client. A test calls Serve() before Do(), since until then there
// is neither a bed nor a client. It isn't done in SetUp, because some tests pick the transport or
// build the bed themselves.
class SignInRoutesTest : public ::testing::Test {
 protected:
  void Serve(http::ServerOptions transport = {}) {
    bed_ = SignedInBed(service_, std::move(transport));
    client_ = std::make_unique<webtest::Client>(bed_->Connect().value());
    // The client must name no user of its own, so that the cookie alone decides who is asking.
    client_->user.clear();
  }
  // Sends the request with its own cookies only.
  Result<http::ClientResponse> Do(http::ClientRequest request) {
    // The client keeps cookies that answers set, so without this a session from one table row
    // would be sent with the next.
    client_->cookies.clear();
    return client_->Do(std::move(request));
  }

  // Declared before the bed so that it is destroyed after the server that points to it.
  ScriptedSignIn service_;
  std::unique_ptr<Bed> bed_;
  std::unique_ptr<webtest::Client> client_;
};

// The port is cut only where the split is clear. A bare "::1" has several colons and no brackets,
// so it comes back whole, as does "[::1]", brackets included. An empty port still counts as one:
// "host:" gives "host". Text with two ports is left as it is.
TEST(PeerHostTest, CutsThePortOffAndKeepsAddressesWithoutOne) {
  const struct {
    std::string peer, host;
  } cases[] = {
      {"127.0.0.1:5100", "127.0.0.1"},
      {"[::1]:5100", "::1"},
      {"[fe80::1%eth0]:1", "fe80::1%eth0"},
      {"127.0.0.1", "127.0.0.1"},
      {"::1", "::1"},
      {"[::1]", "[::1]"},
      {"host:", "host"},
      {"[::1]:80:90", "[::1]:80:90"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(peerHost(c.peer), c.host) << c.peer;
}

// The name must match exactly: "other=t1" carries a known token but is passed over, so t2 answers
// as bob. A missing cookie and an unknown token get the same 401, while a temporary password gets
// 403, because the session itself is valid.
TEST_F(SignInRoutesTest, TheFirstSessionCookieIdentifies) {
  service_.sessions = {
      {"t1", SessionOf("ann")}, {"t2", SessionOf("bob")}, {"tmp", SessionOf("cy", true)}};
  Serve();
  const struct {
    std::string cookie, said;
  } cases[] = {
      {"tessaly_session=t1; tessaly_session=t2", R"(200 "ann")"},
      {"other=t1; tessaly_session=t2", R"(200 "bob")"},
      {"tessaly_session=tmp", R"(403 {"error":"Change your temporary password first."})"},
      {"tessaly_session=gone", R"(401 {"code":"session_expired","error":"not signed in"})"},
      {"", R"(401 {"code":"session_expired","error":"not signed in"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Said(Do(Request("GET", "/api/who", {}, c.cookie))), c.said) << c.cookie;
  }
  // A store that can't answer must give 503 and not 401, or a short outage would look to the user
  // like an expired session.
  service_.session_failure = Error(store::ErrRetry);
  EXPECT_EQ(Said(Do(Request("GET", "/api/who", {}, "tessaly_session=t1"))),
            R"(503 {"error":"Unable to check the session. Try again."})");
}

// Only 404 counts as not routed. The requests carry no cookie and an empty object, so a routed one
// may well answer 400 or 401 and still pass.
TEST(SignInRoutesModeTest, EachModeHasItsOwnRoutes) {
  const struct {
    std::string origin, method, target;
    bool routed;
  } cases[] = {
      {"", "GET", "/api/me", true},
      {"", "POST", "/api/signin", true},
      {"", "POST", "/api/password", true},
      {"", "POST", "/api/signout", true},
      {"", "POST", "/api/passkeys/list", false},
      {kOrigin, "GET", "/api/me", true},
      {kOrigin, "POST", "/api/signin", false},
      {kOrigin, "POST", "/api/password", false},
      {kOrigin, "POST", "/api/signout", true},
      {kOrigin, "POST", "/api/passkeys/list", true},
  };
  for (const auto& c : cases) {
    ScriptedSignIn service;
    service.origin = c.origin;
    auto bed = SignedInBed(service);
    auto client = bed->Connect().value();
    client.user.clear();
    const auto answer = client.Do(Request(c.method, c.target, "{}", {}, !c.origin.empty()));
    // Stops here on a transport failure, since the next line reads the status through the result.
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status != 404, c.routed)
        << c.origin << " " << c.target << " " << Said(answer);
  }
}

// The probe differs from guarded routes in two ways: a session with a temporary password gets 200
// with must_change set, and its 401 carries "passkeys" in place of "code", so a signed-out page
// can still tell the mode. The cookie's name goes with the origin, hence the __Host- prefix in the
// kOrigin rows.
TEST(SignInRoutesModeTest, TheSessionProbeSaysTheMode) {
  const struct {
    std::string origin;
    std::string cookie;
    std::optional<Error> failure;
    bool can_invite;
    std::string said;
  } cases[] = {
      {"", "", {}, false, R"(401 {"error":"not signed in","passkeys":false})"},
      {kOrigin, "", {}, false, R"(401 {"error":"not signed in","passkeys":true})"},
      {"", "tessaly_session=gone", {}, false, R"(401 {"error":"not signed in","passkeys":false})"},
      {"",
       "tessaly_session=t1",
       {},
       false,
       R"(200 {"user":"ann","must_change":true,"passkeys":false,"manage_users":false})"},
      {kOrigin,
       "__Host-tessaly_session=t1",
       {},
       true,
       R"(200 {"user":"ann","must_change":true,"passkeys":true,"manage_users":true})"},
      {kOrigin, "__Host-tessaly_session=t1", Error(store::ErrRetry), false,
       R"(503 {"error":"Unable to check the session. Try again."})"},
  };
  for (const auto& c : cases) {
    ScriptedSignIn service;
    service.origin = c.origin;
    service.sessions = {{"t1", SessionOf("ann", true)}};
    service.session_failure = c.failure;
    service.can_invite = c.can_invite;
    auto bed = SignedInBed(service);
    auto client = bed->Connect().value();
    client.user.clear();
    EXPECT_EQ(Said(client.Do(Request("GET", "/api/me", {}, c.cookie, !c.origin.empty()))), c.said)
        << c.origin << " " << c.cookie;
  }
}

// The first three rows script a success, so their errors can only come from the route's own
// checks. The third body is 4096 letters plus 11 bytes of JSON, 4107 in all, over the limit of
// 4096. The "legacy: " row shows that a wrapped error is still recognised. ErrSetup answers 200
// yet sets no cookie, as nobody is signed in so far.
TEST_F(SignInRoutesTest, SignInAnswersEveryOutcome) {
  Serve();
  const struct {
    std::string body;
    Result<signin::SignedIn> outcome;
    std::string said;
    std::string cookies = "";
  } cases[] = {
      {"", signin::SignedIn{}, R"(400 {"error":"Send a user name and password."})"},
      {R"({"User":7})", signin::SignedIn{}, R"(400 {"error":"Send a user name and password."})"},
      {R"({"User":")" + std::string(4096, 'a') + R"("})", signin::SignedIn{},
       R"(413 {"error":"The request body is larger than the 4096 bytes this route takes."})"},
      {"{}", std::unexpected(Error(signin::ErrSetup)),
       R"(200 {"change_required":true,"first_password":true,"minimum":10})"},
      {"{}", std::unexpected(Error(signin::ErrWeak)),
       R"(400 {"error":"Choose a password of at least 10 characters."})"},
      {"{}", std::unexpected(Errorf("legacy: {}", signin::ErrCredentials)),
       R"(401 {"error":"Wrong user name or password."})"},
      {"{}", std::unexpected(Error(signin::ErrLocked)),
       R"(429 {"error":"Too many failed attempts. Try again in 15 minutes."})"},
      {"{}", std::unexpected(Error(store::ErrRetry)),
       R"(503 {"error":"The database was busy; please save again."})"},
      {"{}", signin::SignedIn{"tok", SessionOf("ann", true)},
       R"(200 {"user":"ann","must_change":true,"passkeys":false,"manage_users":false})",
       "tessaly_session=tok; Path=/; Max-Age=604800; HttpOnly; SameSite=Strict"},
  };
  for (const auto& c : cases) {
    service_.sign_in = c.outcome;
    const auto answer = Do(Request("POST", "/api/signin", c.body));
    EXPECT_EQ(Said(answer), c.said) << c.body;
    EXPECT_EQ(CookiesSet(answer), c.cookies) << c.said;
  }
  // Members are matched without regard to case, unknown ones ignored, and
  // only the first value counts; the address is the peer's host.
  (void)Do(Request("POST", "/api/signin",
                   R"({"user":"ann","PASSWORD":"pw","newPassword":"next","x":1} [])"));
  // The new password sits between the password and the address. The answer itself is dropped,
  // since this step is only about what reached the service.
  EXPECT_EQ(service_.Calls().back(), "signin ann pw next 127.0.0.1");
}

// Secure is set when the connection is TLS, when the forwarded protocol is exactly "https" in
// lower case, or when the origin is https. The __Host- name depends on the origin alone, because
// browsers refuse that prefix without Secure: a plain http origin on localhost keeps the short
// name. Sign-out serves as the probe since it sets an expiring cookie even without a session.
TEST(SignInCookieTest, TheNameAndSecureFollowTheOriginAndTheTransport) {
  constexpr char kExpire[] = "Path=/; Max-Age=0; HttpOnly";
  const struct {
    std::string origin;
    bool tls;
    std::string forwarded;
    std::string cookie;
  } cases[] = {
      {"", false, "", std::string("tessaly_session=; ") + kExpire + "; SameSite=Strict"},
      {"", false, "https",
       std::string("tessaly_session=; ") + kExpire + "; Secure; SameSite=Strict"},
      {"", false, "HTTPS", std::string("tessaly_session=; ") + kExpire + "; SameSite=Strict"},
      {"", true, "", std::string("tessaly_session=; ") + kExpire + "; Secure; SameSite=Strict"},
      {kOrigin, false, "",
       std::string("__Host-tessaly_session=; ") + kExpire + "; Secure; SameSite=Strict"},
      {"http://localhost:8080", false, "",
       std::string("tessaly_session=; ") + kExpire + "; SameSite=Strict"},
  };
  for (const auto& c : cases) {
    ScriptedSignIn service;
    service.origin = c.origin;
    http::ServerOptions transport;
    if (c.tls) transport.tls = http::TestCertificate();
    auto bed = SignedInBed(service, transport);
    auto conn = http::Client::Connect("127.0.0.1", bed->transport->Port(), c.tls);
    ASSERT_TRUE(conn) << conn.error().message();
    http::ClientRequest request = Request("POST", "/api/signout", "{}");
    if (!c.origin.empty()) {
      const std::string host = c.origin.substr(c.origin.find("://") + 3);
      request.headers.Set("Host", host);
      request.headers.Set("Origin", c.origin);
    }
    if (!c.forwarded.empty()) request.headers.Set("X-Forwarded-Proto", c.forwarded);
    const auto answer = (*conn)->Do(request);
    EXPECT_EQ(Said(answer), R"(200 {"signed_out":true})") << c.origin;
    EXPECT_EQ(CookiesSet(answer), c.cookie) << c.origin << " tls " << c.tls << " " << c.forwarded;
  }
}

// The table above covers the expiring cookie; this covers the one that carries a token, which
// needs the same Secure attribute over TLS.
TEST_F(SignInRoutesTest, SignInOverTLSSetsASecureCookie) {
  service_.sign_in = signin::SignedIn{"tok", SessionOf("ann")};
  Serve({.tls = http::TestCertificate()});
  auto conn = http::Client::Connect("127.0.0.1", bed_->transport->Port(), true).value();
  const auto answer = conn->Do(Request("POST", "/api/signin", "{}"));
  EXPECT_EQ(CookiesSet(answer),
            "tessaly_session=tok; Path=/; Max-Age=604800; HttpOnly; Secure; SameSite=Strict");
}

// The rows follow the order of the checks: a session cookie, then the body's size and form, then
// both passwords, then the service. No sessions are scripted, so t1 is unknown to Session(), yet
// bad bodies get 400: having the cookie is enough to reach them, and ChangePassword judges the
// token. A wrong current password is 422, which keeps it apart from the 401 of a lost session. The
// "signin: " prefix of service messages is cut from the answer.
TEST_F(SignInRoutesTest, PasswordChangeAnswersEveryOutcome) {
  Serve();
  const std::string cookie = "tessaly_session=t1";
  const struct {
    std::string body, cookie;
    Status outcome;
    std::string said;
  } cases[] = {
      {"", "", {}, R"(401 {"error":"not signed in","passkeys":false})"},
      {"{}", "", {}, R"(401 {"error":"not signed in","passkeys":false})"},
      // A signed-in user's unreadable body is refused for what it is.
      {"", cookie, {}, R"(400 {"error":"Send the current password and the new one."})"},
      {R"({"Current":["old"]})",
       cookie,
       {},
       R"(400 {"error":"Send the current password and the new one."})"},
      // Without both passwords it is no attempt at the current one.
      {"null", cookie, {}, R"(400 {"error":"Send the current password and the new one."})"},
      {"{}", cookie, {}, R"(400 {"error":"Send the current password and the new one."})"},
      {R"({"Current":"old"})", cookie, {},
       R"(400 {"error":"Send the current password and the new one."})"},
      {R"({"Current":null,"New":"newer"})", cookie, {},
       R"(400 {"error":"Send the current password and the new one."})"},
      {R"({"New":")" + std::string(4096, 'a') + R"("})",
       cookie,
       {},
       R"(413 {"error":"The request body is larger than the 4096 bytes this route takes."})"},
      {R"({"Current":"old","New":"newer"})", cookie, std::unexpected(Error(signin::ErrSession)),
       R"(401 {"error":"not signed in","passkeys":false})"},
      {R"({"Current":"old","New":"newer"})", cookie, std::unexpected(Error(signin::ErrCredentials)),
       R"(422 {"error":"The current password is wrong."})"},
      {R"({"Current":"old","New":"newer"})", cookie, std::unexpected(Error(signin::ErrWeak)),
       R"(422 {"error":"a password needs at least 10 characters"})"},
      {R"({"Current":"old","New":"newer"})", cookie,
       std::unexpected(Error::New("signin: the new password must differ from the current one")),
       R"(422 {"error":"the new password must differ from the current one"})"},
      {R"({"Current":"old","New":"newer"})", cookie, std::unexpected(Error(store::ErrRetry)),
       R"(503 {"error":"The database was busy; please save again."})"},
      {R"({"current":"old","NEW":"newer"})", cookie, {}, R"(200 {"changed":true})"},
  };
  for (const auto& c : cases) {
    service_.change = c.outcome;
    EXPECT_EQ(Said(Do(Request("POST", "/api/password", c.body, c.cookie))), c.said) << c.said;
  }
  EXPECT_EQ(service_.Calls().back(), "password t1 old newer");
}

// Without a cookie there is nothing to end, so the service isn't called, but the cookie is expired
// anyway. When the service fails no Set-Cookie is sent: the browser must keep the token, or a
// retry would have no session to name.
TEST_F(SignInRoutesTest, SignOutEndsTheSessionOrKeepsTheCookieForARetry) {
  Serve();
  const std::string expired = "tessaly_session=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict";
  const struct {
    std::string cookie;
    Status outcome;
    std::string said, cookies, call;
  } cases[] = {
      {"", {}, R"(200 {"signed_out":true})", expired, ""},
      {"tessaly_session=t1", {}, R"(200 {"signed_out":true})", expired, "signout t1"},
      {"tessaly_session=t2", std::unexpected(Error(store::ErrRetry)),
       R"(503 {"error":"Unable to sign out. Try again."})", "", "signout t2"},
  };
  for (const auto& c : cases) {
    service_.sign_out = c.outcome;
    // The log grows across rows, so the count tells a new call from the last line of an earlier
    // row.
    const std::size_t before = service_.Calls().size();
    const auto answer = Do(Request("POST", "/api/signout", "{}", c.cookie));
    EXPECT_EQ(Said(answer), c.said) << c.cookie;
    EXPECT_EQ(CookiesSet(answer), c.cookies) << c.cookie;
    const std::vector<std::string> calls = service_.Calls();
    EXPECT_EQ(calls.size() > before ? calls.back() : "", c.call) << c.cookie;
  }
}

// Frames are cleared only when the server is dedicated and the token is valid. An unknown token
// still gets the normal answer but must not clear anything, or a caller without a session could
// wipe everybody's frames.
TEST_F(SignInRoutesTest, ADedicatedSignOutOfAValidSessionForgetsEverySession) {
  service_.sessions = {{"t1", SessionOf("ann")}};
  const struct {
    bool dedicated;
    std::string cookie;
    bool cleared;
  } cases[] = {
      {true, "tessaly_session=t1", true},
      {true, "tessaly_session=t0", false},
      {true, "", false},
      {false, "tessaly_session=t1", false},
  };
  for (const auto& c : cases) {
    // Each row needs a server of its own, as the dedicated setting and the frames belong to it.
    bed_ = SignedInBed(service_, {}, c.dedicated);
    client_ = std::make_unique<webtest::Client>(bed_->Connect().value());
    // The frame is bob's while ann signs out, which proves that other users' frames go too.
    const std::string frame = bed_->peer().AddFrame("bob").value();
    EXPECT_EQ(Said(Do(Request("POST", "/api/signout", "{}", c.cookie))),
              R"(200 {"signed_out":true})");
    EXPECT_EQ(bed_->peer().Frame(frame) == nullptr, c.cleared) << c.dedicated << c.cookie;
  }
}

// Sets the origin before serving, so that the server starts in passkey mode with the passkey
// routes.
class PasskeyRoutesTest : public SignInRoutesTest {
 protected:
  void SetUp() override {
    service_.origin = kOrigin;
    Serve();
  }
  // The caller is signed in as t1 by default. A cookie argument replaces that whole header, so
  // passing just the ceremony cookie makes a signed-out request.
  Result<http::ClientResponse> Action(std::string action, std::string body = "{}",
                                      std::string cookie = "__Host-tessaly_session=t1") {
    return Do(Request("POST", "/api/passkeys/" + action, std::move(body), std::move(cookie), true));
  }
};

// The same unknown action gets 404 with a readable body and 400 with a broken one, so parsing
// comes first. A member of the wrong type is refused even for "list", which has no use for it. The
// 131073 spaces are one byte over the limit. None of these may reach the service.
TEST_F(PasskeyRoutesTest, TheBodyIsReadBeforeTheAction) {
  EXPECT_EQ(Said(Action("nothing")), R"(404 {"error":"Unknown passkey action."})");
  EXPECT_EQ(Said(Action("nothing", "[")), R"(400 {"error":"Invalid request."})");
  EXPECT_EQ(Said(Action("list", R"({"Management":"x"})")), R"(400 {"error":"Invalid request."})");
  EXPECT_EQ(
      Said(Action("list", std::string(131073, ' '))),
      R"(413 {"error":"The request body is larger than the 131072 bytes this route takes."})");
  EXPECT_TRUE(service_.Calls().empty());
}

// Each row pairs the answer with the call it must cause, which pins the order of the arguments as
// well. The token comes from the cookie and the address from the connection, neither from the
// body. Member names match in either case, as "mode" and "User" show.
TEST_F(PasskeyRoutesTest, EachActionCallsTheServiceAndAnswersItsResult) {
  const struct {
    std::string action, body, said, call;
  } cases[] = {
      {"begin", R"({"mode":"add","User":"ann","Code":"s","Label":"Laptop"})",
       R"(200 {"publicKey":{}})", "begin add ann s Laptop t1 127.0.0.1"},
      {"users", "{}",
       R"(200 [{"Name":"bob","Rights":"view:CUSTOMERS","Email":"bob@example.com","State":"pending",)"
       R"("InvitedBy":"ann","Revision":"r1","InvitedAt":"2023-11-14T22:13:20Z",)"
       R"("Expires":"2023-11-21T22:13:20Z","Passkeys":0,"Self":false},)"
       R"({"Name":"ann","Rights":"*","Email":"","State":"","InvitedBy":"","Revision":"",)"
       R"("InvitedAt":null,"Expires":null,"Passkeys":0,"Self":true}])",
       "users t1"},
      {"manage",
       R"({"management":{"action":"invite","Name":"bob","Email":"b@x","Rights":"*","Revision":"r"}})",
       R"(200 {"ok":true})", "manage t1 invite bob b@x * r"},
      {"remove", R"({"id":"k1"})", R"(200 {"removed":true})", "remove t1 k1"},
      {"list", "{}", R"(200 [{"ID":"k1","Label":"Laptop"}])", "list t1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Said(Action(c.action, c.body)), c.said) << c.action;
    EXPECT_EQ(service_.Calls().back(), c.call) << c.action;
  }
  // "begin" also ties the ceremony to this browser with a cookie that lasts 180 seconds, or three
  // minutes. "finish" reads the ceremony from it and not from the body.
  EXPECT_EQ(CookiesSet(Action("begin")),
            "__Host-tessaly_session_ceremony=c1; Path=/; Max-Age=180; HttpOnly; Secure; "
            "SameSite=Strict");
}

TEST_F(PasskeyRoutesTest, FinishNeedsTheCeremonyCookieAndSignsInOnlyWithAToken) {
  EXPECT_EQ(Said(Action("finish")),
            R"(403 {"error":"Passkey verification failed. Check the enrollment details or try )"
            R"(signing in again."})");
  // A missing ceremony cookie gets the same 403 as a failed check, but without asking the service.
  EXPECT_TRUE(service_.Calls().empty());

  const std::string ceremony = "__Host-tessaly_session_ceremony=c1";
  const std::string expired =
      "__Host-tessaly_session_ceremony=; Path=/; Max-Age=0; HttpOnly; Secure; SameSite=Strict";
  // An added key: the caller's session stays as it is.
  auto added = Action("finish", R"({"Credential": {"id": "k2", "n": [1, 2]}})",
                      ceremony + "; __Host-tessaly_session=t1");
  EXPECT_EQ(Said(added), R"(200 {"signed_in":false})");
  EXPECT_EQ(CookiesSet(added), expired);
  // The credential goes to the service as compact JSON: the spaces sent after the colons and
  // commas are gone.
  EXPECT_EQ(service_.Calls().back(), R"(finish c1 t1 127.0.0.1 {"id":"k2","n":[1,2]})");

  // Now the script returns a token, so the answer sets two cookies in order: the used ceremony
  // expires, then the new session starts.
  service_.finish = std::string("fresh");
  auto login = Action("finish", "{}", ceremony);
  EXPECT_EQ(Said(login), R"(200 {"signed_in":true})");
  EXPECT_EQ(CookiesSet(login),
            expired +
                " | __Host-tessaly_session=fresh; Path=/; Max-Age=604800; HttpOnly; Secure; "
                "SameSite=Strict");

  // A failed ceremony has used up its cookie all the same.
  service_.finish = std::unexpected(Error(signin::ErrCredentials));
  auto failed = Action("finish", "{}", ceremony);
  EXPECT_EQ(failed->status, 403);
  EXPECT_EQ(CookiesSet(failed), expired);
}

// Errors are matched through wrapping, as the "mail: " row shows. The joined error lists
// ErrSession first and still answers as ErrAdmin, so the order of the route's table decides, not
// the order within the error. Unlike the password routes, ErrRetry gets a general 500 here, as
// does whatever a new row leaves unmatched in the same way.
TEST_F(PasskeyRoutesTest, ServiceErrorsMapToTheirAnswers) {
  const struct {
    Error error;
    std::string said;
  } cases[] = {
      {Error(signin::ErrAdmin), R"(403 {"error":"Administrator access required."})"},
      {Error(signin::ErrInvite), R"(400 {"error":"Check the user name, email and rights."})"},
      {Error(signin::ErrInviteConflict),
       R"(409 {"error":"Account already exists, changed or is unavailable for this action. )"
       R"(Check the refreshed list."})"},
      {Errorf("mail: {}", signin::ErrDelivery),
       R"(502 {"error":"Invitation saved. Email delivery failed. Use Resend to try again."})"},
      {Error(signin::ErrLastPasskey),
       R"(409 {"error":"add another passkey before removing the last one"})"},
      {Error(signin::ErrLocked), R"(429 {"error":"Too many failed attempts. Try again later."})"},
      {Error(signin::ErrSession), R"(401 {"error":"Sign in again to manage passkeys."})"},
      {Error(signin::ErrCredentials),
       R"(403 {"error":"Passkey verification failed. Check the enrollment details or try )"
       R"(signing in again."})"},
      {Error(store::ErrRetry), R"(500 {"error":"Passkey service unavailable."})"},
      // The first row that matches wins.
      {Join({Error(signin::ErrSession), Error(signin::ErrAdmin)}).error(),
       R"(403 {"error":"Administrator access required."})"},
  };
  for (const auto& c : cases) {
    service_.passkey_status = std::unexpected(c.error);
    // "remove" is used because RemoveKey hands the scripted status back unchanged. The empty body
    // does no harm, since the script doesn't look at the id.
    EXPECT_EQ(Said(Action("remove")), c.said) << c.error.message();
  }
}

// The real password service over the sign-in test store: a temporary
// password signs in but identifies nobody until it is changed.
TEST(SignInServiceTest, ATemporaryPasswordIsChangedThenTheSessionEnds) {
  auto db = signin::signintest::Open();
  ASSERT_TRUE(db) << db.error().message();
  signin::Service service(**db, SystemClock());
  const Context ctx = Context::Background();
  ASSERT_TRUE(service.SetUser(ctx, "admin", "ann", "temporary1", "view:CUSTOMERS"));
  auto bed = SignedInBed(service);
  auto client = bed->Connect().value();
  client.user.clear();

  EXPECT_EQ(Said(client.Post("/api/signin", R"({"User":"ann","Password":"wrong password"})")),
            R"(401 {"error":"Wrong user name or password."})");
  EXPECT_EQ(Said(client.Post("/api/signin", R"({"User":"ann","Password":"temporary1"})")),
            R"(200 {"user":"ann","must_change":true,"passkeys":false,"manage_users":false})");
  // The steps below rely on the client sending this cookie back by itself, so the test stops here
  // if it is missing.
  ASSERT_TRUE(client.cookies.contains("tessaly_session"));
  EXPECT_EQ(Said(client.Get("/api/who")),
            R"(403 {"error":"Change your temporary password first."})");
  // A refused change leaves the temporary password in force: the next request gives it again as
  // the current one and succeeds.
  EXPECT_EQ(Said(client.Post("/api/password", R"({"Current":"temporary1","New":"short"})")),
            R"(422 {"error":"a password needs at least 10 characters"})");
  EXPECT_EQ(
      Said(client.Post("/api/password", R"({"Current":"temporary1","New":"a longer secret"})")),
      R"(200 {"changed":true})");
  // The same cookie now identifies ann, so changing the password lifts the restriction without a
  // new sign-in.
  EXPECT_EQ(Said(client.Get("/api/who")), R"(200 "ann")");
  EXPECT_EQ(Said(client.Get("/api/me")),
            R"(200 {"user":"ann","must_change":false,"passkeys":false,"manage_users":false})");
  // Signing out makes the client drop its cookie, and /api/me would then answer 401 for want of
  // one. Putting the old token back proves that the service itself has ended the session.
  const std::string token = client.cookies["tessaly_session"];
  EXPECT_EQ(Said(client.Post("/api/signout")), R"(200 {"signed_out":true})");
  client.cookies["tessaly_session"] = token;
  EXPECT_EQ(Said(client.Get("/api/me")), R"(401 {"error":"not signed in","passkeys":false})");
}

}  // namespace
}  // namespace tessaly::web
