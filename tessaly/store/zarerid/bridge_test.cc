/*
 * Runs a Bridge against a handler that records what the worker thread did, and checks order,
 * thread, lifetime and errors from the caller's side. The factory helper binds a Log and a reply
 * function into what the bridge runs on its worker, so the log is written there and read by the
 * test under its mutex. Each test declares its Log before its Bridge, because the handler's
 * destructor still writes to the log while the bridge shuts down.
 */
#include "tessaly/store/zarerid/bridge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "tessaly/store/zarerid/errors.h"

namespace tessaly::store::zarerid {
namespace {

using namespace std::chrono_literals;

// What a test handler saw, shared with the test's thread.
struct Log {
  std::mutex mu;
  std::vector<std::string> requests;     // guarded by mu
  std::vector<std::thread::id> threads;  // guarded by mu: where each request ran
  std::thread::id destroyed_on;          // guarded by mu
  int made = 0;                          // guarded by mu
};

class TestHandler : public Handler {
 public:
  using Reply = std::function<std::string(std::string_view)>;
  TestHandler(Log& log, Reply reply) : log_(log), reply_(std::move(reply)) {}
  ~TestHandler() override {
    std::lock_guard lock(log_.mu);
    log_.destroyed_on = std::this_thread::get_id();
  }

  std::string TYREAD(std::string_view request) override {
    {
      std::lock_guard lock(log_.mu);
      log_.requests.emplace_back(request);
      log_.threads.push_back(std::this_thread::get_id());
    }
    // Runs after the lock is released, so a reply that blocks does not keep the test from reading
    // the log.
    return reply_(request);
  }

 private:
  Log& log_;
  Reply reply_;
};

Bridge::Factory factory(Log& log, TestHandler::Reply reply) {
  return [&log, reply] {
    // Held while the handler is made, which works because the TestHandler constructor takes no
    // lock.
    std::lock_guard lock(log.mu);
    ++log.made;
    return std::make_unique<TestHandler>(log, reply);
  };
}

TestHandler::Reply echo() {
  return [](std::string_view request) { return "reply to " + std::string(request); };
}

TEST(BridgeTest, RunsRequestsInOrderOnOneWorkerThread) {
  Log log;
  Bridge bridge(factory(log, echo()));
  EXPECT_EQ(bridge.call(Context::Background(), "a").value(), "reply to a");
  // The explicit length 3 carries the NUL into the string. The bridge finds it at index 1 and
  // hands on only "b".
  EXPECT_EQ(bridge.call(Context::Background(), std::string("b\0c", 3)).value(), "reply to b");
  // Must come before the lock below: the join waits for the handler's destructor, which takes
  // log.mu itself.
  bridge.Shutdown();
  std::lock_guard lock(log.mu);
  EXPECT_EQ(log.made, 1);
  EXPECT_EQ(log.requests, (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(log.threads.size(), 2u);
  EXPECT_EQ(log.threads[0], log.threads[1]);
  EXPECT_NE(log.threads[0], std::this_thread::get_id());
  EXPECT_EQ(log.destroyed_on, log.threads[0]);
}

TEST(BridgeTest, ShutdownBeforeAnyRequestStartsNothing) {
  Log log;
  Bridge bridge(factory(log, echo()));
  bridge.Shutdown();
  bridge.Shutdown();
  Result<std::string> reply = bridge.call(Context::Background(), "a");
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().Is(ErrClosedPipe));
  EXPECT_EQ(reply.error().message(), "io: read/write on closed pipe");
  std::lock_guard lock(log.mu);
  EXPECT_EQ(log.made, 0);
}

TEST(BridgeTest, ShutdownWaitsForTheRequestInFlight) {
  Log log;
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  Bridge bridge(factory(log, [&](std::string_view) {
    // A promise can be set only once, so this handler serves one request; the call at the end is
    // refused before it reaches the worker.
    entered.set_value();
    released.wait();
    return std::string("late");
  }));
  auto request =
      std::async(std::launch::async, [&] { return bridge.call(Context::Background(), "slow"); });
  // Once the handler is entered, the request's call holds the bridge's mutex. Without this wait
  // Shutdown could get there first and the request would fail with ErrClosedPipe.
  entered.get_future().wait();
  std::atomic<bool> shut = false;
  auto shutdown = std::async(std::launch::async, [&] {
    bridge.Shutdown();
    shut = true;
  });
  // Gives Shutdown time to return too early. A slow machine cannot fail the check, since the
  // handler is held until release is set.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(shut);
  release.set_value();
  shutdown.wait();
  EXPECT_EQ(request.get().value(), "late");
  std::lock_guard lock(log.mu);
  EXPECT_NE(log.destroyed_on, std::thread::id());  // the module quit before Shutdown returned
  EXPECT_TRUE(bridge.call(Context::Background(), "x").error().Is(ErrClosedPipe));
}

TEST(BridgeTest, ACancelledContextIsNotRun) {
  Log log;
  Bridge bridge(factory(log, echo()));
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  Result<std::string> reply = bridge.call(ctx, "a");
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().Is(ErrCanceled));
  std::lock_guard lock(log.mu);
  EXPECT_TRUE(log.requests.empty());
}

TEST(BridgeTest, AContextCancelledDuringTheRequestRunsItToItsEnd) {
  Log log;
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::atomic<bool> finished = false;
  Bridge bridge(factory(log, [&, cancel = cancel](std::string_view) {
    // The context was still live when the request was handed over, so only the check after the
    // reply can give ErrCanceled; "done" is dropped.
    cancel();
    std::this_thread::sleep_for(10ms);
    finished = true;
    return std::string("done");
  }));
  Result<std::string> reply = bridge.call(ctx, "a");
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().Is(ErrCanceled));
  EXPECT_TRUE(finished);
}

TEST(BridgeTest, NoReplyIsAnError) {
  struct Case {
    std::string name;
    Bridge::Factory factory;
  };
  Log log;
  // Three ways to an empty reply: the handler returns one, there is no handler to ask, or the
  // worker catches the exception and clears the reply.
  const std::vector<Case> cases = {
      {"an empty reply", factory(log, [](std::string_view) { return std::string(); })},
      {"no module", [] { return std::unique_ptr<Handler>(); }},
      {"a handler that throws",
       factory(log, [](std::string_view) -> std::string { throw std::runtime_error("boom"); })},
  };
  for (const Case& c : cases) {
    Bridge bridge(c.factory);
    Result<std::string> reply = bridge.call(Context::Background(), "a");
    ASSERT_FALSE(reply) << c.name;
    EXPECT_TRUE(reply.error().Is(ErrNoResult)) << c.name;
    EXPECT_EQ(reply.error().message(), "TYRead returned no result");
  }
}

TEST(BridgeTest, ConcurrentCallersGetTheirOwnReplies) {
  Log log;
  Bridge bridge(factory(log, echo()));
  std::vector<std::future<std::string>> replies;
  for (int i = 0; i < 8; ++i) {
    // Takes i by value, as the loop changes it while the tasks run.
    replies.push_back(std::async(std::launch::async, [&bridge, i] {
      return bridge.call(Context::Background(), std::to_string(i)).value();
    }));
  }
  // The requests may reach the worker in any order, but each future must hold the reply to its own
  // number.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(replies[i].get(), "reply to " + std::to_string(i));
}

}  // namespace
}  // namespace tessaly::store::zarerid
