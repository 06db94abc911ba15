// The dedicated HTTPS host over loopback with a certificate made for the
// test, in front of the web server's sign-in routes over the sign-in test
// store.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <deque>
#include <latch>
#include <thread>

#include "tessaly/host/host.h"
#include "tessaly/host/hosttest/hosttest.h"
#include "tessaly/signin/signin.h"
#include "tessaly/signin/signintest/signintest.h"
#include "tessaly/signin/signintest/testauthenticator.h"
#include "tessaly/web/http/client.h"
#include "tessaly/web/server.h"
#include "tessaly/web/webtest/webtest.h"

namespace tessaly::host {
namespace {

using std::chrono::milliseconds;
namespace http = web::http;

constexpr char kOrigin[] = "https://localhost";
constexpr char kPassword[] = "a long enough secret";

// One certificate for the whole test, so that clients can trust it.
const http::TLSConfig& Certificate() {
  static const http::TLSConfig made = http::TestCertificate();
  return made;
}

TLSConfig TestTLS() {
  return TLSConfig{
      .Certificates = {{Certificate().certificate_pem, Certificate().private_key_pem}}};
}

// The application as the product host serves it: the page at "/" (saying
// whether the request still carried a cookie) and the web server's routes
// for everything else.
class application : public http::Handler {
 public:
  explicit application(std::shared_ptr<const http::Handler> server) : server_(std::move(server)) {}
  void ServeHTTP(http::ResponseWriter& w, http::Request& r) const override {
    if (r.raw_path == "/") {
      (void)w.Write(r.headers.Has("Cookie") ? "page with a cookie" : "page");
      return;
    }
    server_->ServeHTTP(w, r);
  }

 private:
  std::shared_ptr<const http::Handler> server_;
};

// A connection that verifies the server against the test certificate for
// "localhost", offering at most `max_version` when set, from the local
// address `from` when given.
std::unique_ptr<http::Client> ConnectTLS(std::uint16_t port, std::uint16_t max_version = 0,
                                         std::string from = "") {
  auto conn = http::Client::Connect("127.0.0.1", port,
                                    http::ClientTLS{.trusted_pem = Certificate().certificate_pem,
                                                    .server_name = "localhost",
                                                    .max_version = max_version,
                                                    .from = std::move(from)});
  EXPECT_TRUE(conn) << conn.error().message();
  return std::move(conn).value();
}

// A browser of the instance: one verified TLS connection, the origin's Host
// and Origin headers, and the session cookie `name` (and its ceremony
// cookie) it was last given.
class browser {
 public:
  explicit browser(std::uint16_t port, std::string name = "tessaly_session")
      : conn_(ConnectTLS(port)), name_(std::move(name)) {}

  // Sends the request with the origin's headers unless it has its own,
  // and the cookies unless it has some; keeps the session and ceremony
  // cookies it is set.
  Result<http::ClientResponse> Do(http::ClientRequest request) {
    if (!request.headers.Has("Host")) request.headers.Set("Host", "localhost");
    if (request.method != "GET" && !request.headers.Has("Origin")) {
      request.headers.Set("Origin", kOrigin);
    }
    std::string cookies;
    if (!cookie.empty()) cookies = name_ + "=" + cookie;
    if (!ceremony_.empty()) {
      cookies += (cookies.empty() ? "" : "; ") + name_ + "_ceremony=" + ceremony_;
    }
    if (!cookies.empty() && !request.headers.Has("Cookie")) request.headers.Set("Cookie", cookies);
    auto answer = conn_->Do(request);
    if (answer) {
      for (const std::string& line : answer->headers.Values("Set-Cookie")) {
        const std::string value = line.substr(0, line.find(';'));
        if (value.starts_with(name_ + "=")) cookie = value.substr(name_.size() + 1);
        if (value.starts_with(name_ + "_ceremony=")) ceremony_ = value.substr(name_.size() + 10);
      }
    }
    return answer;
  }
  std::string Get(std::string target) { return web::webtest::Said(Do({.target = target})); }
  std::string Post(std::string target, std::string body = "{}") {
    http::ClientRequest request{.method = "POST", .target = target, .body = std::move(body)};
    request.headers.Set("Content-Type", "application/json");
    return web::webtest::Said(Do(std::move(request)));
  }
  std::string SignIn(std::string_view user = "ann", std::string_view password = kPassword) {
    return Post("/api/signin", fmt::format(R"({{"User":"{}","Password":"{}"}})", user, password));
  }

  std::string cookie;

 private:
  std::unique_ptr<http::Client> conn_;
  std::string name_;
  std::string ceremony_;
};

class DedicatedHTTPSTest : public ::testing::Test {
 protected:
  // Serves the application with the sign-in routes; `fail_sign_outs`
  // makes the first sign-outs fail in the store; `passkeys` signs in by
  // passkey at the instance's origin instead of by password.
  void Serve(milliseconds idle = milliseconds(0), int fail_sign_outs = 0, bool passkeys = false) {
    store::memstore::Options options = signin::signintest::Options();
    const store::memstore::ExecFunc end = options.execs.at("signin.session_end");
    failures_ = fail_sign_outs;
    options.execs["signin.session_end"] = [this, end](const Context& ctx, auto& writer,
                                                      const auto& args) -> Result<std::int64_t> {
      if (failures_-- > 0) return std::unexpected(Error::New("the store is away"));
      return end(ctx, writer, args);
    };
    db_ = signin::signintest::Open(std::move(options)).value();
    const Context ctx = Context::Background();
    if (passkeys) {
      auto service = signin::Service::NewPasskeys(ctx, *db_, SystemClock(), kOrigin);
      ASSERT_TRUE(service) << service.error().message();
      service_ = std::move(*service);
    } else {
      service_ = std::make_unique<signin::Service>(*db_, SystemClock());
    }
    // Accounts with passwords of their own, past the temporary one.
    for (const std::string user : {"ann", "bob"}) {
      if (passkeys) break;
      ASSERT_TRUE(service_->SetUser(ctx, "admin", user, "a temporary secret", "*"));
      auto first = service_->SignIn(ctx, user, "a temporary secret", "192.0.2.1");
      ASSERT_TRUE(first) << first.error().message();
      ASSERT_TRUE(service_->ChangePassword(ctx, first->token, "a temporary secret", kPassword));
    }
    bed_ = web::webtest::Bed::Build().value();
    auto server =
        web::NewSignedIn(bed_->engine.engine.get(), service_.get(), {}, web::webtest::Dictionary());
    ASSERT_TRUE(server) << server.error().message();
    (*server)->DedicatedSession();
    DedicatedHTTPS config;
    config.Addr = "127.0.0.1:0";
    config.TLS = TestTLS();
    config.Origin = kOrigin;
    config.Idle = idle;
    config.Passkeys = passkeys;
    run_ = std::make_unique<hosttest::Running>(
        config, std::make_shared<application>(
                    std::shared_ptr<const http::Handler>(std::move(server).value())));
    ASSERT_NE(run_->port, 0);
  }

  // Whether the run has ended within `wait`.
  bool EndsWithin(milliseconds wait) { return run_->WaitFor(wait).has_value(); }

  std::atomic<int> failures_ = 0;
  std::unique_ptr<store::DB> db_;
  std::unique_ptr<signin::Service> service_;
  std::unique_ptr<web::webtest::Bed> bed_;
  std::unique_ptr<hosttest::Running> run_;
};

TEST(DedicatedHTTPSConfigTest, RefusesABadOriginOrCertificate) {
  TLSConfig two = TestTLS();
  two.Certificates.push_back(two.Certificates.front());
  TLSConfig broken = TestTLS();
  broken.Certificates.front().ChainPEM = "not a certificate";
  struct testCase {
    std::string origin;
    std::optional<TLSConfig> tls;
  };
  const testCase cases[] = {
      {"https://localhost/", TestTLS()},
      {"https://localhost:8443/", TestTLS()},
      {"https://localhost/app", TestTLS()},
      {"https://localhost?x=1", TestTLS()},
      {"https://localhost#top", TestTLS()},
      {"https://ann@localhost", TestTLS()},
      {"http://localhost", TestTLS()},
      {"HTTPS://localhost", TestTLS()},
      {"https://", TestTLS()},
      {"https://:8443", TestTLS()},
      {"https://localhost:84a3", TestTLS()},
      {"", TestTLS()},
      {"https://example.com", TestTLS()},
      {"https://127.0.0.2", TestTLS()},
      {"https://[::1]", TestTLS()},
      {"https://localhost", two},
      {"https://localhost", TLSConfig{}},
      {"https://localhost", broken},
      {"https://localhost", std::nullopt},
  };
  for (const testCase& c : cases) {
    SCOPED_TRACE(c.origin);
    DedicatedHTTPS config;
    config.Addr = "127.0.0.1:0";
    config.TLS = c.tls;
    config.Origin = c.origin;
    bool listened = false;
    config.OnListening = [&](const std::string&) { listened = true; };
    const Status status = config.Run(Context::Background(), std::make_shared<application>(nullptr));
    ASSERT_FALSE(status);
    EXPECT_TRUE(status.error().Is(ErrConfig)) << status.error().message();
    EXPECT_FALSE(listened);
  }
}

TEST(DedicatedHTTPSConfigTest, AcceptsOriginsTheCertificateCovers) {
  for (const std::string origin :
       {"https://localhost", "https://localhost:8443", "https://127.0.0.1:443"}) {
    SCOPED_TRACE(origin);
    DedicatedHTTPS config;
    config.TLS = TestTLS();
    config.Origin = origin;
    hosttest::Running run(config, std::make_shared<application>(nullptr));
    EXPECT_NE(run.port, 0);
    EXPECT_TRUE(run.Stop());
  }
}

TEST(DedicatedHTTPSConfigTest, RefusesOldProtocolsAtTheHandshake) {
  struct testCase {
    TLSVersion min;
    std::uint16_t client_max;
    bool connects;
  };
  const testCase cases[] = {
      {TLSVersion::TLS10, 0x0302, false},
      {TLSVersion::TLS10, 0x0303, true},
      {TLSVersion::TLS13, 0x0303, false},
      {TLSVersion::TLS13, 0x0304, true},
  };
  for (const testCase& c : cases) {
    SCOPED_TRACE(c.client_max);
    DedicatedHTTPS config;
    config.TLS = TestTLS();
    config.TLS->MinVersion = c.min;
    config.Origin = kOrigin;
    hosttest::Running run(config, std::make_shared<application>(nullptr));
    auto conn = http::Client::Connect("127.0.0.1", run.port,
                                      http::ClientTLS{.trusted_pem = Certificate().certificate_pem,
                                                      .server_name = "localhost",
                                                      .max_version = c.client_max});
    EXPECT_EQ(conn.has_value(), c.connects) << (conn ? "" : conn.error().message());
    if (!c.connects && !conn) {
      EXPECT_NE(conn.error().message().find("handshake"), std::string::npos);
    }
    EXPECT_TRUE(run.Stop());
  }
}

TEST_F(DedicatedHTTPSTest, RefusesRequestsFromOutsideTheOrigin) {
  Serve();
  browser owner(run_->port);
  ASSERT_EQ(owner.SignIn().substr(0, 3), "200");
  struct testCase {
    std::string name;
    http::ClientRequest request;
  };
  http::ClientRequest wrong_host{.target = "/api/me"};
  wrong_host.headers.Set("Host", "127.0.0.1");
  http::ClientRequest wrong_port{.target = "/api/me"};
  wrong_port.headers.Set("Host", "localhost:443");
  http::ClientRequest foreign{.target = "/api/me"};
  foreign.headers.Set("Origin", "https://evil.example");
  http::ClientRequest empty_origin{.method = "POST", .target = "/api/signout"};
  empty_origin.headers.Set("Origin", "");
  http::ClientRequest slash{.method = "POST", .target = "/api/signout"};
  slash.headers.Set("Origin", "https://localhost/");
  const testCase cases[] = {
      {"wrong host", wrong_host},     {"host with a port", wrong_port}, {"foreign origin", foreign},
      {"origin with a slash", slash}, {"empty origin", empty_origin},
  };
  for (const testCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = owner.Do(c.request);
    EXPECT_EQ(web::webtest::Said(answer), "403 Use the configured HTTPS origin");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->headers.Get("Cache-Control"), "no-store");
    EXPECT_EQ(answer->headers.Get("X-Frame-Options"), "DENY");
    EXPECT_EQ(answer->headers.Get("X-Content-Type-Options"), "nosniff");
  }

  // A state-changing request without an Origin header, even the owner's.
  http::ClientRequest bare{.method = "POST", .target = "/api/signout"};
  bare.headers.Set("Host", "localhost");
  bare.headers.Set("Cookie", "tessaly_session=" + owner.cookie);
  EXPECT_EQ(web::webtest::Said(ConnectTLS(run_->port)->Do(bare)),
            "403 Use the configured HTTPS origin");
  EXPECT_EQ(owner.Get("/api/me").substr(0, 3), "200");
  EXPECT_FALSE(EndsWithin(milliseconds(0)));
}

TEST_F(DedicatedHTTPSTest, TheFirstSignInOwnsTheInstance) {
  Serve();
  browser first(run_->port);
  browser second(run_->port);
  const auto page = first.Do({.target = "/"});
  EXPECT_EQ(web::webtest::Said(page), "200 page");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->headers.Get("Cache-Control"), "no-store");
  EXPECT_EQ(page->headers.Get("X-Frame-Options"), "DENY");
  EXPECT_EQ(first.SignIn("ann", "wrong password"),
            R"(401 {"error":"Wrong user name or password."})");
  EXPECT_EQ(first.cookie, "");
  EXPECT_EQ(first.SignIn(),
            R"(200 {"user":"ann","must_change":false,"passkeys":false,"manage_users":false})");
  ASSERT_NE(first.cookie, "");
  EXPECT_EQ(second.SignIn("bob"), "409 Instance in use");
  EXPECT_EQ(second.cookie, "");
  EXPECT_EQ(first.Get("/api/me"),
            R"(200 {"user":"ann","must_change":false,"passkeys":false,"manage_users":false})");
  EXPECT_EQ(first.Get("/"), "200 page with a cookie");
}

TEST_F(DedicatedHTTPSTest, AdmitsOnlyASignInWithAnExistingPassword) {
  Serve();
  browser b(run_->port);
  const std::string other = "403 Use an existing password";
  const std::string unreadable = "400 Send a user name and password.";
  const struct {
    std::string body, said;
  } cases[] = {
      {R"({"User":"ann","Password":""})", other},
      {R"({"User":"ann"})", other},
      {R"({"user":"ann","password":"a long enough secret","NEWPASSWORD":"another secret"})", other},
      {R"({"User":"ann","Password":7})", unreadable},
      {R"(["ann"])", unreadable},
      {"not json", unreadable},
      {R"({"User":"ann","Password":"a long enough secret","Padding":")" + std::string(4096, 'x') +
           "\"}",
       "413 The request body is larger than the 4096 bytes this route takes."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(b.Post("/api/signin", c.body), c.said) << c.body.substr(0, 80);
  }
  // Member names match without regard to case.
  EXPECT_EQ(
      b.Post("/api/signin", R"({"user":"ann","PASSWORD":"a long enough secret"})").substr(0, 3),
      "200");
}

TEST_F(DedicatedHTTPSTest, AForeignCookieIsClearedAndRefused) {
  Serve();
  browser stale(run_->port);
  stale.cookie = "an old session";
  const auto page = stale.Do({.target = "/"});
  EXPECT_EQ(web::webtest::Said(page), "200 page");
  ASSERT_TRUE(page);
  const std::string cleared = page->headers.Get("Set-Cookie");
  for (const std::string part :
       {"tessaly_session=;", "Path=/", "Max-Age=0", "HttpOnly", "Secure"}) {
    EXPECT_NE(cleared.find(part), std::string::npos) << cleared;
  }
  EXPECT_EQ(stale.cookie, "");

  // Unowned, any cookie is foreign; owned, any but the owner's, and two.
  browser owner(run_->port);
  struct testCase {
    std::string name;
    std::string cookie_header;
  };
  for (int owned = 0; owned < 2; ++owned) {
    if (owned) {
      ASSERT_EQ(owner.SignIn().substr(0, 3), "200");
    }
    const testCase cases[] = {
        {"stale", "tessaly_session=an old session"},
        {"two", "tessaly_session=" + owner.cookie + "; tessaly_session=" + owner.cookie},
    };
    for (const testCase& c : cases) {
      SCOPED_TRACE(c.name + (owned ? " owned" : " unowned"));
      http::ClientRequest request{.target = "/api/me"};
      request.headers.Set("Cookie", c.cookie_header);
      const auto answer = stale.Do(request);
      EXPECT_EQ(web::webtest::Said(answer), "401 Sign in to this instance");
      ASSERT_TRUE(answer);
      EXPECT_NE(answer->headers.Get("Set-Cookie").find("Max-Age=0"), std::string::npos);
    }
  }
  EXPECT_EQ(owner.Get("/api/me").substr(0, 3), "200");
}

TEST_F(DedicatedHTTPSTest, TheOwnersSignOutEndsTheRunAfterItsAnswer) {
  Serve(milliseconds(0), 1);
  browser owner(run_->port);
  ASSERT_EQ(owner.SignIn().substr(0, 3), "200");
  // A sign-out that fails in the store keeps the owner, who may try again.
  EXPECT_EQ(owner.Post("/api/signout"), R"(503 {"error":"Unable to sign out. Try again."})");
  EXPECT_FALSE(EndsWithin(milliseconds(200)));
  EXPECT_EQ(owner.Get("/api/me").substr(0, 3), "200");
  EXPECT_EQ(owner.Post("/api/signout"), R"(200 {"signed_out":true})");
  EXPECT_TRUE(EndsWithin(milliseconds(5000)));
  EXPECT_TRUE(run_->Wait());
}

TEST_F(DedicatedHTTPSTest, TheIdleLimitEndsTheRunUnlessTheOwnerIsBusy) {
  Serve(milliseconds(1000));
  browser owner(run_->port);
  browser visitor(run_->port);
  ASSERT_EQ(owner.SignIn().substr(0, 3), "200");
  // Three idle limits of owner requests keep the instance.
  const auto busy_until = std::chrono::steady_clock::now() + milliseconds(3000);
  while (std::chrono::steady_clock::now() < busy_until) {
    ASSERT_EQ(owner.Get("/api/me").substr(0, 3), "200");
    std::this_thread::sleep_for(milliseconds(50));
  }
  EXPECT_FALSE(EndsWithin(milliseconds(0)));
  // Requests without a cookie do not.
  bool ended = false;
  for (int i = 0; i < 200 && !ended; ++i) {
    (void)visitor.Get("/");
    ended = EndsWithin(milliseconds(50));
  }
  EXPECT_TRUE(ended);
  EXPECT_TRUE(run_->Wait());
}

// Every kind of answer carries the same security headers, HSTS among them:
// the page and an asset (handlers that set none of their own, as the
// product's routes), the API, and the refusals of the guard, the web server
// and the transport.
TEST_F(DedicatedHTTPSTest, EveryAnswerCarriesTheSecurityHeaders) {
  Serve();
  browser owner(run_->port);
  ASSERT_EQ(owner.SignIn().substr(0, 3), "200");
  const auto request = [](std::string method, std::string target, std::string cookie = "") {
    std::string raw = method + " " + target + " HTTP/1.1\r\nHost: localhost\r\n";
    if (method != "GET") raw += "Origin: https://localhost\r\n";
    if (!cookie.empty()) raw += "Cookie: tessaly_session=" + cookie + "\r\n";
    return raw;
  };
  struct testCase {
    std::string name, raw;
    int status;
  };
  const testCase cases[] = {
      {"page", request("GET", "/") + "\r\n", 200},
      {"asset", request("GET", "/assets/app.mjs", owner.cookie) + "\r\n", 200},
      {"API", request("GET", "/api/me", owner.cookie) + "\r\n", 200},
      {"not signed in", request("GET", "/api/me") + "\r\n", 401},
      {"a foreign cookie", request("GET", "/api/me", "stale") + "\r\n", 401},
      {"a foreign origin", "GET / HTTP/1.1\r\nHost: example.com\r\n\r\n", 403},
      {"a second sign-in", request("POST", "/api/signin") + "Content-Length: 2\r\n\r\n{}", 409},
      {"no route", request("GET", "/nowhere", owner.cookie) + "\r\n", 404},
      {"a malformed request", "GET / HTTP/9\r\n\r\n", 400},
      {"a body too large", request("POST", "/api/me") + "Content-Length: 3000000\r\n\r\n", 413},
      {"an unknown expectation",
       request("POST", "/api/me") + "Expect: gifts\r\nContent-Length: 2\r\n\r\n", 417},
      {"a header too large", request("GET", "/") + "X-Flood: " + std::string(70000, 'a') + "\r\n\r\n",
       431},
  };
  const http::Headers want = http::SecurityHeaders(true);
  for (const testCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto conn = ConnectTLS(run_->port);
    ASSERT_TRUE(conn->SendRaw(c.raw));
    const auto answer = conn->Read();
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(answer->status, c.status);
    for (const char* name : {"Content-Security-Policy", "X-Frame-Options", "X-Content-Type-Options",
                             "Strict-Transport-Security"}) {
      EXPECT_EQ(answer->headers.Values(name), std::vector<std::string>{want.Get(name)}) << name;
    }
  }
}

// Anyone may connect and sit idle, before the handshake or after fetching
// a file, from other addresses and from the owner's own: the signed-in
// owner is still served, on the connection it has and on a new one.
TEST_F(DedicatedHTTPSTest, IdleConnectionsOfOthersDoNotLockTheOwnerOut) {
  Serve();
  browser owner(run_->port);
  ASSERT_EQ(owner.SignIn().substr(0, 3), "200");
  constexpr int kCrowd = 500;
  std::atomic<bool> crowded = false;
  std::latch leave(1);
  std::atomic<int> opened = 0;
  std::thread crowd([&] {
    std::vector<std::unique_ptr<http::Client>> held;
    for (int i = 0; i < kCrowd; ++i) {
      const std::string from = i % 5 == 0 ? "127.0.0.1" : fmt::format("127.0.0.{}", 2 + i % 4);
      if (i % 2 == 0) {
        // Connected, and the handshake never started.
        auto conn = http::Client::Connect("127.0.0.1", run_->port, false, from);
        if (conn) held.push_back(std::move(conn).value());
      } else {
        auto conn = http::Client::Connect(
            "127.0.0.1", run_->port,
            http::ClientTLS{.trusted_pem = Certificate().certificate_pem,
                            .server_name = "localhost",
                            .from = from});
        if (!conn) continue;
        http::ClientRequest style{.target = "/assets/shell.css"};
        style.headers.Set("Host", "localhost");
        (void)(*conn)->Do(style);
        held.push_back(std::move(conn).value());
      }
      ++opened;
    }
    crowded = true;
    leave.wait();
  });
  const auto served = [](browser& b) {
    const auto start = std::chrono::steady_clock::now();
    const std::string said = b.Get("/api/me");
    return std::pair{said.substr(0, 3), std::chrono::steady_clock::now() - start};
  };
  std::chrono::steady_clock::duration slowest{};
  int asked = 0;
  while (!crowded) {
    const auto [status, took] = served(owner);
    EXPECT_EQ(status, "200");
    EXPECT_LT(took, std::chrono::seconds(1));
    slowest = std::max(slowest, took);
    ++asked;
  }
  browser fresh(run_->port);
  fresh.cookie = owner.cookie;
  const auto [status, took] = served(fresh);
  EXPECT_EQ(status, "200");
  EXPECT_LT(took, std::chrono::seconds(1));
  RecordProperty("owner_requests", asked);
  RecordProperty("owner_slowest_ms",
                 static_cast<int>(std::chrono::duration_cast<milliseconds>(slowest).count()));
  RecordProperty("fresh_connection_ms",
                 static_cast<int>(std::chrono::duration_cast<milliseconds>(took).count()));
  RecordProperty("crowd_opened", opened.load());
  leave.count_down();
  crowd.join();
  EXPECT_EQ(served(owner).first, "200");
}

// A crowd of idle TLS connections, each from a loopback address of its
// own so that no limit per address holds it back, keeps coming while the
// owner's browser loads the page on two connections, signs in and works on
// them and on new ones: the room for connections without a session is full
// throughout, and every request of the owner is answered within 2 s.
TEST_F(DedicatedHTTPSTest, ACrowdFromManyAddressesDoesNotCrowdTheOwnerOut) {
  // The crowd holds this many connections open at once, a descriptor each.
  constexpr std::size_t kCrowd = 300;
  rlimit files{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
  const rlim_t needed = kCrowd + 512;
  if (files.rlim_cur < needed && files.rlim_max >= needed) {
    files.rlim_cur = needed;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);
  }
  ASSERT_GE(files.rlim_cur, needed) << "raise the open file limit (ulimit -n) to " << needed;
  Serve();

  std::atomic<int> opened = 0;
  std::atomic<bool> done = false;
  constexpr int kThreads = 3;
  const auto crowd = [&](int first) {
    std::deque<std::unique_ptr<http::Client>> held;
    for (int i = first; !done; i += kThreads) {
      const std::string from = fmt::format("127.1.{}.{}", i / 250 % 250, 1 + i % 250);
      auto conn =
          http::Client::Connect("127.0.0.1", run_->port,
                                http::ClientTLS{.trusted_pem = Certificate().certificate_pem,
                                                .server_name = "localhost",
                                                .from = from});
      if (!conn) continue;
      held.push_back(std::move(conn).value());
      if (held.size() > kCrowd / kThreads) held.pop_front();
      ++opened;
    }
  };
  std::vector<std::thread> crowds;
  for (int t = 0; t < kThreads; ++t) crowds.emplace_back(crowd, t);
  // Waits until `more` of the crowd have come since `seen`.
  const auto comes = [&](int seen, int more) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (opened < seen + more && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(milliseconds(1));
    }
    return opened >= seen + more;
  };
  const auto leave = [&] {
    done = true;
    for (std::thread& t : crowds) t.join();
  };
  // The room left to guests is full before the owner comes.
  if (!comes(0, 100)) {
    leave();
    FAIL() << "the crowd did not come";
  }

  int asked = 0;
  std::chrono::steady_clock::duration slowest{};
  const auto check = [&](std::string_view what, auto&& call) {
    const auto start = std::chrono::steady_clock::now();
    const std::string said = call();
    const auto took = std::chrono::steady_clock::now() - start;
    slowest = std::max(slowest, took);
    ++asked;
    EXPECT_TRUE(said.starts_with("200 ")) << what << ": " << said;
    EXPECT_LT(took, std::chrono::seconds(2)) << what;
  };
  browser page(run_->port);
  check("the page", [&] { return page.Get("/"); });
  browser style(run_->port);
  check("its style", [&] { return style.Get("/assets/shell.css"); });
  // The owner types the password while a few more come.
  EXPECT_TRUE(comes(opened, 5));
  check("sign-in", [&] { return page.SignIn(); });
  style.cookie = page.cookie;
  // The owner works until a few times the room has come.
  const int working = opened;
  for (int i = 0; i < 20 || (opened < working + 200 && i < 5000); ++i) {
    browser& on = i % 2 == 0 ? style : page;
    check("a request", [&] { return on.Get("/api/me"); });
    if (i % 5 == 0) {
      browser tab(run_->port);
      tab.cookie = page.cookie;
      check("a request on a new connection", [&] { return tab.Get("/api/me"); });
    }
  }
  const int crowd_at_end = opened;
  leave();
  EXPECT_GE(crowd_at_end, working + 200);
  RecordProperty("owner_requests", asked);
  RecordProperty("owner_slowest_ms",
                 static_cast<int>(std::chrono::duration_cast<milliseconds>(slowest).count()));
  RecordProperty("crowd_opened", crowd_at_end);
}

// A passkey enrolled through the instance and signed in with: the ceremony
// answers of a software authenticator.
struct passkeyUser {
  signin::testing::Authenticator device{signin::webauthn::ES256};
  signin::webauthn::Bytes handle{};
  std::uint32_t counter = 0;

  // Runs one ceremony of `mode` ("enroll" with `code`, or "login") through
  // `b`; answers the finish.
  std::string Ceremony(browser& b, std::string_view mode, std::string_view code = "") {
    const std::string begun = b.Post(
        "/api/passkeys/begin",
        fmt::format(R"({{"Mode":"{}","User":"ann","Code":"{}","Label":"laptop"}})", mode, code));
    if (!begun.starts_with("200 ")) return begun;
    const std::string options = begun.substr(4);
    std::string credential;
    if (mode == "enroll") {
      signin::testing::Answer answer =
          signin::testing::Authenticator::For(options, "webauthn.create", kOrigin);
      handle = answer.user_handle;
      answer.counter = counter;
      credential = device.Register(answer);
    } else {
      signin::testing::Answer answer =
          signin::testing::Authenticator::For(options, "webauthn.get", kOrigin);
      answer.user_handle = handle;
      answer.counter = ++counter;
      credential = device.Login(answer);
    }
    return b.Post("/api/passkeys/finish", R"({"Credential":)" + credential + "}");
  }
};

// Under an HTTPS origin the session cookie is "__Host-tessaly_session": the
// guard reads that one, so the first passkey sign-in owns the instance, a
// second browser's is refused, and an old cookie is cleared by its name.
TEST_F(DedicatedHTTPSTest, TheFirstPasskeySignInOwnsTheInstance) {
  Serve(milliseconds(0), 0, true);
  const Result<std::string> secret =
      service_->IssueEnrollment(Context::Background(), "setup", "ann", "*");
  ASSERT_TRUE(secret) << secret.error().message();
  const std::string name = "__Host-tessaly_session";
  browser first(run_->port, name);
  browser second(run_->port, name);
  passkeyUser ann;
  EXPECT_EQ(ann.Ceremony(first, "enroll", *secret), R"(200 {"signed_in":false})");
  EXPECT_EQ(first.cookie, "");
  EXPECT_EQ(ann.Ceremony(first, "login"), R"(200 {"signed_in":true})");
  ASSERT_NE(first.cookie, "");
  EXPECT_EQ(first.Get("/api/me"),
            R"(200 {"user":"ann","must_change":false,"passkeys":true,"manage_users":false})");
  EXPECT_EQ(first.Get("/"), "200 page with a cookie");

  EXPECT_EQ(ann.Ceremony(second, "login"), "409 Instance in use");
  EXPECT_EQ(second.cookie, "");
  second.cookie = "an old session";
  const auto refused = second.Do({.target = "/api/me"});
  EXPECT_EQ(web::webtest::Said(refused), "401 Sign in to this instance");
  ASSERT_TRUE(refused);
  EXPECT_TRUE(refused->headers.Get("Set-Cookie").starts_with(name + "=; Path=/; Max-Age=0"))
      << refused->headers.Get("Set-Cookie");
  EXPECT_EQ(first.Get("/api/me").substr(0, 3), "200");
}

}  // namespace
}  // namespace tessaly::host
