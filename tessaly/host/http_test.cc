/*
 * Exercises the HTTP host over loopback connections, then the shutdown scope a context carries.
 * Tests that expect service start a run on its own thread, connect a client and end the run with
 * Stop; those that expect a refusal call Run directly and read its status. One handler answers by
 * path, and its latches order the test's thread against the serving one.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <thread>

#include "tessaly/host/host.h"
#include "tessaly/host/hosttest/hosttest.h"
#include "tessaly/web/http/client.h"

namespace tessaly::host {
namespace {

using std::chrono::milliseconds;
namespace http = web::http;

// Answers "/hold" once its request's context has ended (or after the test
// opens the latch, with "/latch"), "/shutdown" by ending the shutdown scope
// of its context; anything else with "ok".
class testHandler : public http::Handler {
 public:
  void ServeHTTP(http::ResponseWriter& w, http::Request& r) const override {
    if (r.raw_path == "/hold") {
      // A latch of one may be counted down only once, so a handler object takes a single "/hold"
      // or "/latch" request.
      held.count_down();
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      // Err() gives a Status that is true while the context is live, so the loop ends on
      // cancellation; after 5 s it gives up, and the body tells which happened.
      while (r.ctx.Err() && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(milliseconds(5));
      }
      (void)w.Write(r.ctx.Err() ? "still live" : "ended");
    } else if (r.raw_path == "/latch") {
      held.count_down();
      release.wait();
      (void)w.Write("released");
    } else if (r.raw_path == "/shutdown") {
      const Status closed = Shutdown(r.ctx);
      (void)w.Write(closed ? "closed" : closed.error().message());
    } else {
      (void)w.Write("ok");
    }
  }
  mutable std::latch held{1};
  mutable std::latch release{1};
};

TEST(HTTPTest, ListensOnTheAddressItIsGiven) {
  struct testCase {
    std::string addr;
    bool allow_remote;
    std::string host;  // of the bound address, before the port
  };
  const testCase cases[] = {
      {"", false, "127.0.0.1"},
      {"localhost:0", false, "127.0.0.1"},
      {"127.0.0.2:0", false, "127.0.0.2"},
      {"[::1]:0", false, "[::1]"},
      {"0.0.0.0:0", true, "0.0.0.0"},
  };
  for (const testCase& c : cases) {
    SCOPED_TRACE(c.addr);
    HTTP config;
    config.Addr = c.addr;
    config.AllowRemoteHTTP = c.allow_remote;
    hosttest::Running run(config, std::make_shared<testHandler>());
    ASSERT_TRUE(run.address.starts_with(c.host + ":")) << run.address;
    const std::string connect_to = c.host == "0.0.0.0" ? "127.0.0.1" : c.host;
    auto client = hosttest::Connect(connect_to, run.port);
    auto answer = client->Do({.target = "/"});
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(answer->body, "ok");
    EXPECT_TRUE(run.Stop());
  }
}

TEST(HTTPTest, RefusesAddressesOutsideLoopbackAndMalformedOnes) {
  // ":8080" has an empty host, refused before it could become 0.0.0.0. "::1:0" splits at its last
  // colon into "::1" and "0", and the colon left in an unbracketed host makes it fail.
  const std::pair<std::string, std::string> cases[] = {
      {":8080", "remote HTTP requires explicit proxy deployment configuration"},
      {"0.0.0.0:0", "remote HTTP requires explicit proxy deployment configuration"},
      {"[::]:0", "remote HTTP requires explicit proxy deployment configuration"},
      {"example.com:80", "remote HTTP requires explicit proxy deployment configuration"},
      {"127.0.0.1", "listen address: address 127.0.0.1: missing port in address"},
      {"::1:0", "listen address: address ::1:0: too many colons in address"},
      {"[::1:0", "listen address: address [::1:0: missing ']' in address"},
  };
  for (const auto& [addr, text] : cases) {
    SCOPED_TRACE(addr);
    HTTP config;
    config.Addr = addr;
    bool listened = false;
    config.OnListening = [&](const std::string&) { listened = true; };
    // Called directly, since hosttest::Running puts its own OnListening in place of the one set
    // here.
    const Status status = config.Run(Context::Background(), std::make_shared<testHandler>());
    ASSERT_FALSE(status);
    EXPECT_TRUE(status.error().Is(ErrConfig));
    EXPECT_EQ(status.error().message(), std::string(ErrConfig.text()) + ": " + text);
    EXPECT_FALSE(listened);
  }
}

TEST(HTTPTest, AnEndedContextReturnsAtOnceWithoutListening) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  HTTP config;
  bool listened = false;
  config.OnListening = [&](const std::string&) { listened = true; };
  const Status status = config.Run(ctx, std::make_shared<testHandler>());
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().Is(ErrCanceled));
  EXPECT_FALSE(listened);
}

TEST(HTTPTest, ARequestInFlightFinishesAndSeesItsContextEnded) {
  auto handler = std::make_shared<testHandler>();
  hosttest::Running run(HTTP{}, handler);
  auto client = hosttest::Connect("127.0.0.1", run.port);
  auto answer = std::async(std::launch::async, [&] { return client->Do({.target = "/hold"}); });
  // Without this wait the cancel could come before the request reaches the handler, leaving
  // nothing in flight to finish.
  handler->held.wait();
  run.cancel();
  const auto got = answer.get();
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->body, "ended");
  EXPECT_TRUE(run.Stop());
}

TEST(HTTPTest, ARequestPastTheShutdownTimeoutIsCut) {
  auto handler = std::make_shared<testHandler>();
  HTTP config;
  config.ShutdownTimeout = milliseconds(100);
  hosttest::Running run(config, handler);
  auto client = hosttest::Connect("127.0.0.1", run.port);
  ASSERT_TRUE(client->SendRaw("GET /latch HTTP/1.1\r\nHost: x\r\n\r\n"));
  handler->held.wait();
  run.cancel();
  // The run's watcher polls the context every 20 ms, then drains for 100 ms. The 5 s bound lies
  // under the default timeout of 10 s, so a run that ignored the setting would fail here.
  EXPECT_TRUE(client->ClosedWithin(milliseconds(5000)));
  // Opened only after the cut: earlier, the request could finish within the limit and the drain
  // would succeed.
  handler->release.count_down();
  const Status status = run.Stop();
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().Is(http::ErrDrainTimeout));
}

TEST(HTTPTest, DropsAClientThatSendsNoHeader) {
  HTTP config;
  config.HeaderTimeout = milliseconds(200);
  hosttest::Running run(config, std::make_shared<testHandler>());
  auto client = hosttest::Connect("127.0.0.1", run.port);
  EXPECT_TRUE(client->ClosedWithin(milliseconds(5000)));
  EXPECT_TRUE(run.Stop());
}

TEST(ShutdownTest, RunsTheCloseFunctionOnceForEveryCaller) {
  EXPECT_TRUE(Shutdown(Context::Background()));

  static constexpr ErrorKind kClosing{"closing failed"};
  std::atomic<int> runs = 0;
  const Context ctx = WithShutdown(Context::Background(), [&]() -> Status {
    ++runs;
    // Gives the second caller time to arrive while the first is still inside the function.
    std::this_thread::sleep_for(milliseconds(50));
    return std::unexpected(Error(kClosing));
  });
  auto first = std::async(std::launch::async, [&] { return Shutdown(ctx); });
  auto second = std::async(std::launch::async, [&] { return Shutdown(WithValue(ctx, 7)); });
  // The list is evaluated left to right, so the third Shutdown starts after both others have
  // returned and must get the same failure without another run.
  for (const Status& status : {first.get(), second.get(), Shutdown(ctx)}) {
    ASSERT_FALSE(status);
    EXPECT_TRUE(status.error().Is(kClosing));
  }
  EXPECT_EQ(runs, 1);
}

TEST(ShutdownTest, RequestsCarryTheRunsScope) {
  int closed = 0;
  const Context ctx = WithShutdown(Context::Background(), [&]() -> Status {
    ++closed;
    return {};
  });
  hosttest::Running run(HTTP{}, std::make_shared<testHandler>(), ctx);
  auto client = hosttest::Connect("127.0.0.1", run.port);
  // The second request gets "closed" too, though the function does not run again. Closing the
  // scope does not end the run, which still answers until Stop.
  for (int i = 0; i < 2; ++i) {
    auto answer = client->Do({.target = "/shutdown"});
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(answer->body, "closed");
  }
  EXPECT_TRUE(run.Stop());
  EXPECT_EQ(closed, 1);
}

}  // namespace
}  // namespace tessaly::host
