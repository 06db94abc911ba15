// The server over loopback: security headers, the passkey checks, the page
// and the shell's files, and the dedicated lock.
#include "tessaly/web/server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <mutex>
#include <string>
#include <vector>

#include "tessaly/store/store.h"
#include "tessaly/web/shell/shell.h"
#include "tessaly/web/webtest/fakes.h"
#include "tessaly/web/webtest/webtest.h"

namespace tessaly::web {
namespace {

using webtest::Bed;

// Compared as a whole string, so a change in the server's policy, even of spacing or order, has to
// be repeated here. The guide's answers carry a different policy and are checked against their own
// literal.
constexpr std::string_view kPolicy =
    "default-src 'self'; frame-src 'self' blob:; style-src 'self' 'unsafe-inline'; "
    "script-src 'self'";

Reply JSON(std::string text) { return Reply{.json = std::move(text)}; }

// Builds a bed, registers two stock routes, lets the caller add routes or settings through the
// peer, and calls Serve last, so all of them are in place before a test connects. An empty routes
// function tests false and is skipped.
std::unique_ptr<Bed> Start(const std::function<void(webtest::Peer&)>& routes = {},
                           webtest::BedOptions options = {}) {
  auto bed = Bed::Build(std::move(options));
  EXPECT_TRUE(bed) << bed.error().message();
  webtest::Peer peer = (*bed)->peer();
  EXPECT_TRUE(peer.Handle("POST /api/test",
                          [](const Context&, const auth::Principal&,
                             http::Request&) -> Result<Reply> { return JSON(R"({"ok":true})"); }));
  EXPECT_TRUE(
      peer.Handle("GET /api/missing",
                  [](const Context&, const auth::Principal&, http::Request&) -> Result<Reply> {
                    // The handler returns a store error and no status, so the 404 expected for
                    // this route shows the server turning the error into an HTTP code.
                    return std::unexpected(Error(store::ErrUnknown));
                  }));
  if (routes) routes(peer);
  EXPECT_TRUE((*bed)->Serve());
  return std::move(bed).value();
}

// The table mixes successes with refusals, so the headers are proved on 401, 404 and 405 answers
// as well as on 200.
TEST(ServerTest, EveryAnswerCarriesTheSecurityHeaders) {
  auto bed = Start();
  auto client = bed->Connect().value();
  struct Case {
    std::string method, target;
    int status;
    // The row that empties the user repeats the POST that answered 200 and expects 401 from it.
    std::string user = "ann";
  } cases[] = {
      {"GET", "/", 200},
      {"GET", "/assets/dom.mjs", 200},
      {"GET", "/assets/none.mjs", 404},
      {"GET", "/nowhere", 404},
      {"PUT", "/api/test", 405},
      {"POST", "/api/test", 200},
      {"POST", "/api/test", 401, ""},
      {"GET", "/api/missing", 404},
  };
  for (const Case& c : cases) {
    client.user = c.user;
    http::ClientRequest request{.method = c.method, .target = c.target, .body = "{}"};
    // The same type and body go with every row, GET included, so rows differ only in method,
    // target and user.
    request.headers.Set("Content-Type", "application/json");
    auto answer = client.Do(request);
    ASSERT_TRUE(answer) << c.target;
    EXPECT_EQ(answer->status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(answer->headers.Get("X-Content-Type-Options"), "nosniff") << c.target;
    EXPECT_EQ(answer->headers.Get("X-Frame-Options"), "DENY") << c.target;
    EXPECT_EQ(answer->headers.Get("Content-Security-Policy"), kPolicy) << c.target;
  }
}

TEST(ServerTest, ServesThePageAndTheShellFiles) {
  auto bed = Start();
  auto client = bed->Connect().value();
  auto page = client.Get("/");
  ASSERT_TRUE(page);
  // The expected body comes from the shell itself, so editing the page does not break this test.
  EXPECT_EQ(page->body, shell::Page());
  EXPECT_EQ(page->headers.Get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(page->headers.Get("Cache-Control"), "no-store");

  const std::optional<shell::Asset> dom = shell::Lookup("dom.mjs");
  ASSERT_TRUE(dom);
  auto file = client.Get("/assets/dom.mjs");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->body, dom->bytes);
  EXPECT_EQ(file->headers.Get("Content-Type"), dom->content_type);
  // HEAD must send the headers of the GET above without its body; Content-Length still gives the
  // file's size, not 0.
  auto head = client.Do({.method = "HEAD", .target = "/assets/dom.mjs"});
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->body, "");
  EXPECT_EQ(head->headers.Get("Content-Length"), std::to_string(dom->bytes.size()));
  EXPECT_EQ(head->headers.Get("Content-Type"), dom->content_type);

  // The page answers at "/" but not under these two names, which end in 404.
  auto unknown = client.Get("/assets/page.html");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);
  EXPECT_EQ(client.Get("/index.html")->status, 404);
}

TEST(ServerTest, TheGuideServesItsOwnFilesWithItsOwnPolicy) {
  webtest::CallLog log;
  webtest::BedOptions options;
  options.options.push_back(WithGuide(std::make_shared<webtest::GuideFake>(log)));
  auto bed = Start({}, std::move(options));
  auto client = bed->Connect().value();
  // The body is expected to equal the target, so the guide must receive the full path with its
  // /guide/ prefix. SAMEORIGIN lets pages of the same origin frame the guide, which DENY would
  // forbid.
  for (const char* target : {"/guide/", "/guide/topics/a.html"}) {
    auto answer = client.Get(target);
    ASSERT_TRUE(answer) << target;
    EXPECT_EQ(answer->status, 200) << target;
    EXPECT_EQ(answer->body, target);
    EXPECT_EQ(answer->headers.Get("X-Frame-Options"), "SAMEORIGIN");
    EXPECT_EQ(answer->headers.Get("Content-Security-Policy"), "default-src 'self'");
    EXPECT_EQ(answer->headers.Get("X-Content-Type-Options"), "nosniff");
  }
  EXPECT_EQ(client.Do({.method = "HEAD", .target = "/guide/"})->status, 200);
  EXPECT_EQ(client.Get("/guide")->status, 404);
  // Two GETs and one HEAD make three calls; the 404 for /guide without its slash must not reach
  // the guide.
  EXPECT_EQ(log.Hooks().size(), 3u);

  auto without = Start();
  EXPECT_EQ(without->Connect().value().Get("/guide/")->status, 404);
}

TEST(ServerTest, PasskeyModeChecksHostAndOrigin) {
  // With a scheme in the origin, Host must equal app.example:8443 in port and letter case, or the
  // answer is 421. With the bare "app.example" the host other:1 passes, yet a POST lacking Origin
  // still gets 403. The GET rows pass without an Origin.
  struct Case {
    std::string name, origin, method, host, request_origin;
    int status;
    // Compared for refused rows alone; the 200 rows leave it empty.
    std::string body = "";
  } cases[] = {
      {"exact host", "https://app.example:8443", "GET", "app.example:8443", "", 200},
      {"host without port", "https://app.example:8443", "GET", "app.example", "", 421,
       "Wrong host\n"},
      {"host in other case", "https://app.example:8443", "GET", "APP.example:8443", "", 421,
       "Wrong host\n"},
      {"post without origin", "https://app.example:8443", "POST", "app.example:8443", "", 403,
       "Wrong origin\n"},
      {"post from elsewhere", "https://app.example:8443", "POST", "app.example:8443",
       "https://evil.example", 403, "Wrong origin\n"},
      {"post from the origin", "https://app.example:8443", "POST", "app.example:8443",
       "https://app.example:8443", 200},
      {"origin without scheme: any host", "app.example", "GET", "other:1", "", 200},
      {"origin without scheme: origin still checked", "app.example", "POST", "other:1", "", 403,
       "Wrong origin\n"},
  };
  for (const Case& c : cases) {
    // Each row needs its own bed because the origin is set before Serve. Capturing c by reference
    // is sound, as Start calls the function before it returns.
    auto bed = Start([&](webtest::Peer& peer) { peer.SetPasskeyOrigin(c.origin); });
    auto client = bed->Connect().value();
    http::ClientRequest request{.method = c.method,
                                .target = c.method == "GET" ? "/" : "/api/test",
                                .body = c.method == "GET" ? "" : "{}"};
    request.headers.Set("Host", c.host);
    request.headers.Set("Content-Type", "application/json");
    // An empty column leaves the header out altogether, which differs from sending it blank.
    if (!c.request_origin.empty()) request.headers.Set("Origin", c.request_origin);
    auto answer = client.Do(request);
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(answer->status, c.status) << c.name;
    if (c.status >= 400) {
      EXPECT_EQ(answer->body, c.body) << c.name;
      EXPECT_EQ(answer->headers.Get("Content-Type"), "text/plain; charset=utf-8") << c.name;
      EXPECT_EQ(answer->headers.Get("X-Content-Type-Options"), "nosniff") << c.name;
      EXPECT_EQ(answer->headers.Get("X-Frame-Options"), "DENY") << c.name;
      EXPECT_EQ(answer->headers.Get("Content-Security-Policy"), kPolicy) << c.name;
    }
  }
}

// A request held on a latch, and a sign-out that records when it ran.
struct Hold {
  // The handler opens held once it is running, and the test opens release to let it end. A latch
  // cannot be reset, so one Hold serves one /api/hold request.
  std::latch held{1};
  std::latch release{1};
  // Server threads write these flags while the test thread reads them, hence the atomics.
  std::atomic<bool> finished = false;
  std::atomic<bool> signed_out = false;
  std::atomic<bool> signed_out_after_hold = false;

  void Routes(webtest::Peer& peer) {
    // Both handlers capture this, so a Hold has to outlive the bed; the tests declare it first.
    EXPECT_TRUE(peer.Handle(
        "GET /api/hold",
        [this](const Context&, const auth::Principal&, http::Request&) -> Result<Reply> {
          held.count_down();
          release.wait();
          finished = true;
          return JSON("{}");
        }));
    EXPECT_TRUE(
        peer.HandlePlain("POST /api/signout", [this](http::ResponseWriter&, http::Request&) {
          // Copies finished at the moment of sign-out, which records the order of the two handlers
          // without relying on timing.
          signed_out_after_hold = finished.load();
          signed_out = true;
          return std::pair<int, std::string>(200, "{}");
        }));
  }
};

TEST(ServerTest, DedicatedSignOutWaitsForRequestsInFlight) {
  Hold hold;
  auto bed = Start([&](webtest::Peer& peer) { hold.Routes(peer); });
  bed->server->DedicatedSession();
  auto holder = bed->Connect().value();
  auto reader = bed->Connect().value();
  auto signer = bed->Connect().value();
  // The async policy forces a thread of its own. A deferred call would not start until get(), and
  // the wait on held would block forever.
  auto held = std::async(std::launch::async, [&] { return holder.Get("/api/hold"); });
  // Ensures the request is inside its handler before the sign-out is sent; otherwise the sign-out
  // could run first.
  hold.held.wait();
  // The same path by GET, and with a trailing slash, only read: they answer
  // while the hold runs.
  EXPECT_EQ(reader.Get("/api/signout")->status, 405);
  EXPECT_EQ(reader.Post("/api/signout/")->status, 404);
  auto signed_out = std::async(std::launch::async, [&] { return signer.Post("/api/signout"); });
  // A timeout here means the sign-out is still waiting after 200 ms. The flag checked at the end
  // proves the order itself.
  EXPECT_EQ(signed_out.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  EXPECT_FALSE(hold.signed_out);
  // Has to precede held.get(), which would otherwise wait on a handler that cannot end.
  hold.release.count_down();
  EXPECT_EQ(held.get()->status, 200);
  EXPECT_EQ(signed_out.get()->status, 200);
  EXPECT_TRUE(hold.signed_out_after_hold);
}

TEST(ServerTest, WithoutDedicatedSessionNothingWaits) {
  Hold hold;
  auto bed = Start([&](webtest::Peer& peer) { hold.Routes(peer); });
  auto holder = bed->Connect().value();
  auto signer = bed->Connect().value();
  auto held = std::async(std::launch::async, [&] { return holder.Get("/api/hold"); });
  hold.held.wait();
  // Answers while the hold is still running, so finished is false when the sign-out copies it. If
  // the sign-out did wait, this call would block, since release is opened only afterwards.
  EXPECT_EQ(signer.Post("/api/signout")->status, 200);
  EXPECT_FALSE(hold.signed_out_after_hold);
  hold.release.count_down();
  EXPECT_EQ(held.get()->status, 200);
}

}  // namespace
}  // namespace tessaly::web
