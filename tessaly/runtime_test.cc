/*
 * Drives a whole runtime from the outside: an Opening supplies the definition, the configuration
 * and a watched store, `opened` turns it into a Runtime, and an HTTP host serves that runtime's
 * handler to test clients on the loopback address. The RuntimeTest and ExpiryTest cases check
 * sign-in, Close, Restore and the expiry of held work through real requests and threads. The
 * AssemblyTest cases look at what opening put together, through the hook resolvers and through
 * peers that expose the runtime's parts. Hooks, clock and driver have to be set on the Opening
 * before `opened` is called. Locals are declared in the order they depend on each other, so the
 * host goes before the runtime its handler refers to.
 */
#include "tessaly/runtime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tessaly/app/contract.h"
#include "tessaly/engine/enginetest/durable.h"
#include "tessaly/engine/enginetest/enginetest.h"
#include "tessaly/engine/errors.h"
#include "tessaly/host/host.h"
#include "tessaly/host/hosttest/hosttest.h"
#include "tessaly/internal.h"
#include "tessaly/open_testing.h"
#include "tessaly/web/held.h"
#include "tessaly/web/http/client.h"
#include "tessaly/web/invocation.h"
#include "tessaly/web/webtest/webtest.h"

namespace tessaly {
namespace {

using nlohmann::json;
using opentest::Opening;
using web::webtest::Said;
using namespace std::chrono_literals;

// A failed Open is recorded with EXPECT, since ASSERT cannot be used in a function that returns a
// value. The caller gets null then and must stop with its own ASSERT_TRUE before using the
// runtime.
std::unique_ptr<Runtime> opened(Opening& o) {
  auto runtime = o.Open();
  EXPECT_TRUE(runtime) << runtime.error().message();
  return runtime ? *std::move(runtime) : nullptr;
}

// A runtime with an external identity: the test identify's headers name
// the user, and everyone may do everything.
void externalIdentity(Opening& o, web::Identify identify = web::webtest::TestIdentify()) {
  // Identify and Authorizer go together: with an external identity there is no sign-in service
  // whose Rights the engine could fall back on. Call this before `opened`, and not with a
  // PasskeyOrigin, which Identify excludes.
  o.config.Identify = std::move(identify);
  o.config.Authorizer = engine::enginetest::AllowAll();
}

// Each call gives a separate client with its own user and session, so tests can play several
// desks, or send one request while another is still unanswered.
web::webtest::Client connect(const host::hosttest::Running& running) {
  return web::webtest::Client(host::hosttest::Connect("127.0.0.1", running.port));
}

TEST(RuntimeTest, SignsInAndOutThroughTheHTTPHost) {
  Opening o;
  auto runtime = opened(o);
  ASSERT_TRUE(runtime);
  ASSERT_TRUE(
      runtime->SetUser(Context::Background(), "local-setup", "ann", "temporary1", "*"));
  // The handler keeps only a reference to the runtime. Declared after `runtime`, the host is
  // destroyed first and cannot pass a request to a runtime that is gone.
  host::hosttest::Running running(host::HTTP{}, runtime->Handler());
  auto client = connect(running);
  client.user.clear();

  // A password set through SetUser is temporary: signing in works but reports must_change as true.
  // Changing it below turns the flag to false within the same session, which /api/me confirms.
  EXPECT_EQ(Said(client.Post("/api/signin", R"({"User":"ann","Password":"temporary1"})")),
            R"(200 {"user":"ann","must_change":true,"passkeys":false,"manage_users":false})");
  EXPECT_EQ(
      Said(client.Post("/api/password", R"({"Current":"temporary1","New":"a longer secret"})")),
      R"(200 {"changed":true})");
  EXPECT_EQ(Said(client.Get("/api/me")),
            R"(200 {"user":"ann","must_change":false,"passkeys":false,"manage_users":false})");
  EXPECT_EQ(Said(client.Post("/api/signout")), R"(200 {"signed_out":true})");
  EXPECT_EQ(Said(client.Get("/api/me")), R"(401 {"error":"not signed in","passkeys":false})");
}

// Both calls meet in Close's call_once: one does the work and the other waits for it, then both
// return the stored close_err_. The injected error makes that visible, as a call that skipped the
// wait could return success instead of "disk gone".
TEST(RuntimeTest, ClosesTheDatabaseOnceForConcurrentCloses) {
  Opening o;
  o.watch->close_error = Error::New("disk gone");
  auto runtime = opened(o);
  ASSERT_TRUE(runtime);
  auto first = std::async(std::launch::async, [&] { return runtime->Close(); });
  auto second = std::async(std::launch::async, [&] { return runtime->Close(); });
  const Status a = first.get();
  const Status b = second.get();
  ASSERT_FALSE(a);
  ASSERT_FALSE(b);
  EXPECT_EQ(a.error().message(), "disk gone");
  EXPECT_TRUE(b.error().Is(a.error()));
  // A call long after the first gets the stored error again, without a second attempt on the
  // database, so the count below stays at 1. The runtime's destructor calls Close as well and
  // relies on the same rule.
  EXPECT_EQ(runtime->Close().error().message(), "disk gone");
  EXPECT_EQ(o.watch->closes, 1);
}

// Holds requests that carry X-Slow inside the identify until released.
struct Gate {
  // One mutex and one condition variable serve two waits, the test's for `entered` and the
  // request's for `released`; hence notify_all, and a predicate on each wait. Neither flag is ever
  // reset, so a gate works once: after Release a slow request passes straight through.
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false;   // guarded by mu
  bool released = false;  // guarded by mu

  // The returned function captures `this`, so the gate must outlive the runtime that calls it; the
  // test declares it first for that reason.
  web::Identify Identify() {
    return [this, inner = web::webtest::TestIdentify()](const web::http::Request& r) {
      if (r.headers.Get("X-Slow") == "1") {
        std::unique_lock lock(mu);
        entered = true;
        cv.notify_all();
        // The wait gives `mu` back while it sleeps, without which AwaitEntered and Release could
        // not get in. The runtime's read side stays held all the while, because the identify runs
        // inside serve; that is what keeps Close waiting.
        cv.wait(lock, [this] { return released; });
      }
      return inner(r);
    };
  }
  // Returns at once when the request is already inside, so it does not matter which thread gets
  // here first.
  void AwaitEntered() {
    std::unique_lock lock(mu);
    cv.wait(lock, [this] { return entered; });
  }
  void Release() {
    const std::lock_guard lock(mu);
    released = true;
    cv.notify_all();
  }
};

// The order under test is: the slow request holds the read side, Close sets closed_ and queues for
// the write side, the late request queues behind Close. On release the slow one finishes with 200,
// Close closes the database, and the late one gets the read side, finds closed_ set and is
// answered 503.
TEST(RuntimeTest, ARequestDuringCloseWaitsThenIsToldTheApplicationIsClosed) {
  Gate gate;
  Opening o;
  externalIdentity(o, gate.Identify());
  auto runtime = opened(o);
  ASSERT_TRUE(runtime);
  host::hosttest::Running running(host::HTTP{}, runtime->Handler());
  auto slow_client = connect(running);
  auto late_client = connect(running);

  auto slow = std::async(std::launch::async, [&] {
    web::http::ClientRequest request{.target = "/api/schema"};
    request.headers.Set(web::webtest::UserHeader, "ann");
    request.headers.Set("X-Slow", "1");
    return slow_client.Do(std::move(request));
  });
  // Without this wait Close could win the race, and the slow request would find the runtime closed
  // and get 503 instead of 200.
  gate.AwaitEntered();
  auto closing = std::async(std::launch::async, [&] { return runtime->Close(); });
  // Gives Close time to reach the write side. The late request has to arrive after that, as it is
  // the waiting writer that holds new readers back.
  std::this_thread::sleep_for(100ms);
  auto late = std::async(std::launch::async, [&] { return late_client.Get("/api/schema"); });
  // The late request gets no early 503 although closed_ is already set: serve reads the flag only
  // after it has the read side, which the waiting Close denies it.
  EXPECT_EQ(late.wait_for(200ms), std::future_status::timeout);
  EXPECT_EQ(closing.wait_for(0ms), std::future_status::timeout);
  EXPECT_EQ(o.watch->closes, 0);

  gate.Release();
  const auto slow_answer = slow.get();
  ASSERT_TRUE(slow_answer);
  // The slow request passed the closed_ check before Close began, so it is served normally, on a
  // database that is still open.
  EXPECT_EQ(slow_answer->status, 200);
  EXPECT_TRUE(closing.get());
  const auto late_answer = late.get();
  ASSERT_TRUE(late_answer);
  EXPECT_EQ(Said(late_answer), "503 Application is closed.");
  // The raw body ends in a newline that Said leaves out, so the exact text is compared here as
  // well.
  EXPECT_EQ(late_answer->body, "Application is closed.\n");
  EXPECT_EQ(late_answer->headers.Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(late_answer->headers.Get("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(o.watch->closes, 1);
}

// Takes an answer in Said's form, "200 " and then JSON; substr(4) drops the status and its blank.
// Any other status is recorded as a failure and gives a null value. Reading a string out of that
// null throws, so a test does not go on with an empty draft name.
json ok(const std::string& answer) {
  EXPECT_TRUE(answer.starts_with("200 ")) << answer;
  return answer.starts_with("200 ") ? json::parse(answer.substr(4)) : json();
}

// Takes Restore through its outcomes in turn on one session: refused while an entry is open,
// failed by the caller's function, successful, and refused once closed. `restores` counts how
// often the function ran, which separates a refusal before the call from a failure inside it.
TEST(RuntimeTest, RestoreWaitsForUnfinishedEditsAndForgetsEverySessionAfter) {
  Opening o;
  externalIdentity(o);
  auto runtime = opened(o);
  ASSERT_TRUE(runtime);
  host::hosttest::Running running(host::HTTP{}, runtime->Handler());
  auto client = connect(running);
  client.session = ok(Said(client.Post("/api/session/start", "{}")))["scope"];
  const std::string draft = ok(Said(client.Post("/api/new/CUSTOMER", "")))["draft"];
  const json entry =
      ok(Said(client.Post("/api/entry/" + draft + "/begin", R"({"form":"main","revision":0})")));

  int restores = 0;
  // Calling rebind applies the migrations and checks the schema again while Restore still holds
  // the write side, as a real restore would after replacing the data.
  const auto restore = [&](const Runtime::Rebind& rebind) {
    ++restores;
    return rebind(Context::Background());
  };
  const Status pending = runtime->Restore(restore);
  ASSERT_FALSE(pending);
  EXPECT_TRUE(pending.error().Is(ErrPendingWork));
  EXPECT_EQ(pending.error().message(), "save or cancel unfinished edits and commands first");
  EXPECT_EQ(restores, 0);
  // The refusal must leave the user's work alone: the draft is still there and can still be
  // cancelled below.
  EXPECT_EQ(Said(client.Get("/api/entry/" + draft)).substr(0, 4), "200 ");

  // The revision and serial come from the answer to begin, as no step was taken since. Cancelling
  // ends the unfinished work, so PendingWork no longer stops the next Restore.
  const json cancel = {{"action", "cancel"},
                       {"revision", entry["draft"]["revision"]},
                       {"serial", entry["entry"]["serial"]}};
  ASSERT_TRUE(Said(client.Post("/api/entry/" + draft, cancel.dump())).starts_with("200 "));
  const Error failed = Error::New("copy failed");
  // Restore returns the function's error before it reaches ClearSessions. The session therefore
  // still answers 200 below, where after a successful restore it answers 410.
  const Status refused = runtime->Restore([&](const Runtime::Rebind&) -> Status {
    return std::unexpected(failed);
  });
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(failed));
  EXPECT_TRUE(Said(client.Get("/api/session/context")).starts_with("200 "));

  EXPECT_TRUE(runtime->Restore(restore));
  EXPECT_EQ(restores, 1);
  EXPECT_EQ(
      Said(client.Get("/api/session/context")),
      R"(410 {"code":"session_expired","error":"This session expired. Reopen the application."})");

  EXPECT_TRUE(runtime->Close());
  // closed_ is checked before the function is called, so the count stays at 1.
  EXPECT_EQ(runtime->Restore(restore).error().message(), "application is closed");
  EXPECT_EQ(restores, 1);
}

// A runtime over a store shared between programs, whose customer saves
// are refused, and two desks on it: "ann" at desk A, whose browser goes,
// and "bob" at desk B, here another session, who meets ann's work only
// through the store's edit locks as another program would. The runtime's
// clock moves only when told; its expiry runs every few milliseconds.
class ExpiryTest : public ::testing::Test {
 protected:
  using Client = web::webtest::Client;

  void SetUp() override {
    externalIdentity(o_);
    store::memstore::Options shared = signin::signintest::Options();
    shared.shared = true;
    o_.config.Driver = opentest::Driver(o_.watch, opentest::Capabilities::Full, shared);
    o_.config.Clock = clock_;
    // The interval runs in real time, while how long work has been idle is measured on clock_. The
    // expiry thread thus looks about every 5 ms but finds nothing overdue until a test advances
    // the clock.
    o_.config.ExpiryInterval = 5ms;
    // Runs before a customer is saved and reports a problem on NAME, so a save completes with the
    // outcome "invalid" and leaves the draft unsaved.
    refusing_->before = [](const Context&, work::Unit&,
                           record::Draft&) -> Result<std::optional<app::Replacement>> {
      return std::unexpected(MakeError(engine::Invalid{{{"", -1, "NAME", "Say more"}}}));
    };
    o_.application->Entities["CUSTOMER"] = refusing_;
    runtime_ = opened(o_);
    ASSERT_TRUE(runtime_);
    // The customers are inserted straight into the store, below the engine, because a save through
    // the web would be refused by the hook above.
    store::DB& db = *runtimePeer::Parts(*runtime_).db;
    const Context ctx = Context::Background();
    auto tx = db.Begin(ctx, store::TxMode::Write, {.Actor = "setup", .Now = clock_->Now()}).value();
    for (const char* no : {"C1", "C2", "C3"}) {
      ASSERT_TRUE(tx->Insert(ctx, "CUSTOMER", {{"CUSTNO", value::Parse(value::Text, no).value()}}));
    }
    ASSERT_TRUE(tx->Commit());
    running_.emplace(host::HTTP{}, runtime_->Handler());
    // The user is set before the session is started, since the identify takes the user's name from
    // the request. Each desk keeps the scope it is given as its session.
    for (auto [desk, user] : {std::pair{&a_, "ann"}, std::pair{&b_, "bob"}}) {
      desk->emplace(connect(*running_));
      (*desk)->user = user;
      (*desk)->session = ok(Said((*desk)->Post("/api/session/start", "{}")))["scope"];
    }
  }

  // The customer held for the desk.
  std::string open(Client& desk, const std::string& no) {
    // Opening succeeds even while another session is editing the record; the edit lock is met only
    // at begin. That lets desk B open a customer first and try for it later. `no` is put into the
    // JSON unescaped, so keep it to plain keys.
    return ok(Said(desk.Post("/api/open/CUSTOMER", R"({"id":[")" + no + R"("]})")))["draft"];
  }
  // The desk's begin of entry on its held draft.
  std::string begin(Client& desk, const std::string& draft) {
    // Gives back the whole answer and not the parsed JSON, because a 409 is an expected result
    // here. Revision 0 is that of a draft not yet changed.
    return Said(desk.Post("/api/entry/" + draft + "/begin", R"({"form":"main","revision":0})"));
  }
  // The entry of `draft` stepped with `body` from `at`, the last answer.
  json step(Client& desk, const std::string& draft, const json& at, json body) {
    // `at` must be the answer to the latest step on this draft, as its revision and serial tell
    // the server which state the step starts from. Chain the calls, passing each result to the
    // next.
    body["revision"] = at["draft"]["revision"];
    body["serial"] = at["entry"]["serial"];
    return ok(Said(desk.Post("/api/entry/" + draft, body.dump())));
  }
  // The durable save of `draft` on desk A, begun from entry and refused;
  // its outcome is never read.
  void refusedSave(const std::string& draft) {
    // A save takes three steps: the save action, the button that answers the question it raises,
    // and the post to /api/saves under an operation name made from the draft. Revision and serial
    // are taken anew from each answer.
    json at = ok(begin(*a_, draft));
    at = step(*a_, draft, at, {{"action", "save"}});
    at = step(*a_, draft, at,
              {{"action", "answer"}, {"answer", {{"id", "tessaly.save"}, {"button", "save"}}}});
    const json saved =
        ok(Said(a_->Post("/api/saves/" + draft, json{{"operation", "s-" + draft},
                                                     {"fingerprint", ""},
                                                     {"revision", at["draft"]["revision"]},
                                                     {"serial", at["entry"]["serial"]}}
                                                    .dump())));
    // The post already answers with the finished outcome, so the save is over when this helper
    // returns. A failed ASSERT leaves only the helper, not the test that called it.
    ASSERT_TRUE(saved["complete"]) << saved.dump();
    ASSERT_EQ(saved["result"]["outcome"], "invalid");
  }
  // Desk B's begin on its draft, tried until it is let in or a minute has
  // gone by; true when it got in.
  bool eventuallyBegins(const std::string& draft) {
    // Uses the steady clock, since clock_ stands still here and would never reach a deadline. The
    // expiry happens on another thread, so the test can only ask again; the minute is spent only
    // when the record is not let go.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (begin(*b_, draft).starts_with("200 ")) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  const std::string busy_ =
      R"(409 {"error":"This record is in use or changed. Reopen it and try again."})";
  std::shared_ptr<engine::enginetest::Clock> clock_ = std::make_shared<engine::enginetest::Clock>();
  std::shared_ptr<engine::enginetest::RecordingSaveHooks> refusing_ =
      std::make_shared<engine::enginetest::RecordingSaveHooks>();
  // Members are destroyed from the bottom up: clients, host, runtime, then the Opening. Keep this
  // order, as the host's handler refers to the runtime. The optionals are empty until SetUp has a
  // runtime to serve.
  Opening o_;
  std::unique_ptr<Runtime> runtime_;
  std::optional<host::hosttest::Running> running_;
  std::optional<Client> a_;
  std::optional<Client> b_;
};

// Desk A leaves two kinds of work behind, a refused save on C1 and an open form on C2. Going past
// saveUnread frees only the first, as an open form is not bound by that limit.
TEST_F(ExpiryTest, ARefusedSaveNobodyReadLetsItsRecordGoWhileAnOpenFormKeepsIts) {
  const std::string refused = open(*a_, "C1");
  refusedSave(refused);
  const std::string left = open(*a_, "C2");
  const json at = ok(begin(*a_, left));
  const std::string b1 = open(*b_, "C1");
  const std::string b2 = open(*b_, "C2");
  // Shows that C1 really is locked before the clock moves; otherwise desk B getting in later would
  // prove nothing.
  EXPECT_EQ(begin(*b_, b1), busy_);

  // Desk A's browser is gone: it sends nothing from here on.
  clock_->Advance(web::saveUnread + 1s);
  EXPECT_TRUE(eventuallyBegins(b1));
  EXPECT_EQ(begin(*b_, b2), busy_);
  // The form left open is still desk A's to work on.
  EXPECT_EQ(step(*a_, left, at, {{"action", "next"}})["draft"]["draft"], left);
}

// Three customers are held in three ways: C1 is begun and left, C2 is used again before the limit,
// C3 is suspended in another tab. After the clock has passed draftIdle only C1 may be free.
TEST_F(ExpiryTest, IdleWorkLetsItsRecordGoWhileUsedAndParkedFormsKeepTheirs) {
  const std::string idle = open(*a_, "C1");
  ASSERT_TRUE(begin(*a_, idle).starts_with("200 "));
  const std::string used = open(*a_, "C2");
  ASSERT_TRUE(begin(*a_, used).starts_with("200 "));
  // F10 on a form of desk A's other tab.
  Client tab = connect(*running_);
  // The tab has a session of its own, so requests from desk A's first session do not count as use
  // of the parked form.
  tab.session = ok(Said(tab.Post("/api/session/start", "{}")))["scope"];
  const std::string parked = open(tab, "C3");
  const json at = ok(begin(tab, parked));
  const json suspend = {{"revision", at["draft"]["revision"]},
                        {"serial", at["entry"]["serial"]},
                        {"nonce", "n1"},
                        {"view", {{"key", "BYNO"}, {"form", "main"}}}};
  const std::string parking = Said(tab.Post("/api/session/suspend/" + parked, suspend.dump()));
  ASSERT_TRUE(parking.starts_with("200 ")) << parking;
  // Opened before the clock moves: a hold would sweep idle work itself.
  const std::string b1 = open(*b_, "C1");
  const std::string b2 = open(*b_, "C2");
  const std::string b3 = open(*b_, "C3");

  // The two advances add up to draftIdle plus one second. C1 has then been idle for that long and
  // is overdue, while C2, read in between, has been idle for only an hour and a second. C3 is as
  // old as C1 but stays held because it is parked.
  clock_->Advance(web::draftIdle - 1h);
  ASSERT_TRUE(Said(a_->Get("/api/entry/" + used)).starts_with("200 "));
  // Desk B looks at its records now and then too.
  for (const std::string& mine : {b1, b2, b3}) (void)b_->Get("/api/entry/" + mine);
  // From here on desk A sends nothing.
  clock_->Advance(1h + 1s);
  EXPECT_TRUE(eventuallyBegins(b1));
  EXPECT_EQ(begin(*b_, b2), busy_);
  EXPECT_EQ(begin(*b_, b3), busy_);
}

// Covers the refusals in turn: no sign-in service under an external identity, no passkey mode, and
// a closed runtime. SetUser names the reason, while IssueEnrollment has one message for all three;
// each carries ErrConfig's text in front.
TEST(RuntimeTest, RefusesUserAdministrationItCannotRun) {
  const std::string config = "tessaly: invalid runtime configuration";
  {
    Opening o;
    externalIdentity(o);
    auto runtime = opened(o);
    ASSERT_TRUE(runtime);
    const Context ctx = Context::Background();
    EXPECT_EQ(runtime->SetUser(ctx, "local-setup", "ann", "temporary1", "").error().message(),
              config + ": built-in user administration is not enabled");
    EXPECT_TRUE(runtime->IssueEnrollment(ctx, "local-setup", "ann", "").error().Is(ErrConfig));
  }
  Opening o;
  auto runtime = opened(o);
  ASSERT_TRUE(runtime);
  const Context ctx = Context::Background();
  EXPECT_EQ(runtime->IssueEnrollment(ctx, "local-setup", "ann", "").error().message(),
            config + ": passkey mode required");
  ASSERT_TRUE(runtime->Close());
  // SetUser checks closed_ before it looks at the sign-in service, so a closed runtime says so
  // although user administration was enabled.
  EXPECT_EQ(runtime->SetUser(ctx, "local-setup", "ann", "temporary1", "").error().message(),
            config + ": runtime is closed");
}

// ---- Assembly.

class lookup final : public app::Lookup {
 public:
  // Supplies the lookup hook and nothing else. The test below compares only which object a
  // resolver returns and does not call this.
  Result<app::LookupSpec> LookupFor(const Context&, const app::Session&, record::Draft&,
                                    std::string_view) const override {
    return std::unexpected(Error(app::UseDeclared));
  }
};

// The engine's resolvers return null for a hook the application did not supply, while
// entryBehavior gives a contract with the gaps filled. ORDER has no behavior of its own here and
// shows both sides.
TEST(AssemblyTest, GivesTheEngineOnlySuppliedHooksAndTheWebServerWholeContracts) {
  auto application = opentest::Application();
  auto entity_lookup = std::make_shared<lookup>();
  auto dialog_lookup = std::make_shared<lookup>();
  application->Entities["CUSTOMER"] = entity_lookup;
  application->Dialogs["period"] = dialog_lookup;
  checkedDefinition checked = definitions(Definition{.App = application});
  // Checked first, because the behaviors are moved out of the optional result right after.
  ASSERT_TRUE(checked.status) << checked.status.error().message();
  const hookResolvers r =
      resolvers(std::make_shared<const behaviorMap>(*std::move(checked.behaviors)));

  for (const auto* resolver : {&r.editGuards, &r.relationControls, &r.displays, &r.defaults,
                               &r.lookups, &r.saveHooks}) {
    EXPECT_EQ((*resolver)("ORDER"), nullptr);
  }
  const app::EntityOverrides none = r.deletionPolicies("ORDER");
  EXPECT_EQ(none.DeletePolicy, nullptr);
  EXPECT_EQ(none.RestorePolicy, nullptr);
  const auto* whole = dynamic_cast<const app::EntityContract*>(r.entryBehavior("ORDER").get());
  ASSERT_NE(whole, nullptr);
  EXPECT_TRUE(whole->Resolved());
  EXPECT_NE(whole->EditGuard, nullptr);
  EXPECT_NE(whole->Lookup, nullptr);

  EXPECT_EQ(r.lookups("CUSTOMER"), entity_lookup);
  // A dialog shares the lookup resolver with the entities under the key "$dialog." plus its name,
  // so the bare "period" finds nothing there. The dialogs resolver takes the bare name.
  EXPECT_EQ(r.lookups("$dialog.period"), dialog_lookup);
  EXPECT_EQ(r.lookups("period"), nullptr);
  EXPECT_NE(r.dialogs("period"), nullptr);
  EXPECT_EQ(r.dialogs("nothing"), nullptr);
  EXPECT_EQ(r.entryBehavior("$commands"), nullptr);
}

TEST(AssemblyTest, TheDefaultSessionTakesTheClocksLocalDate) {
  const char* before = std::getenv("TZ");
  // The value is copied because setenv may invalidate the pointer getenv returned. `before` is
  // afterwards used only to tell an unset variable, which must be unset again, from one that was
  // set.
  const std::string saved = before ? before : "";
  setenv("TZ", "America/New_York", 1);
  tzset();
  // 03:30 UTC on 6 March is still 5 March in New York.
  const Instant at = ParseRFC3339("2024-03-06T03:30:00Z").value();
  const web::EntrySession session = defaultSession(std::make_shared<opentest::Clock>(at));
  const auth::Principal ann{.user_id = "ann", .roles = {"view:ORDER"}};
  // The session is built while the changed zone is in force, and the assertions come only after
  // the old one is back. TZ belongs to the whole process, so a failed ASSERT before that would
  // pass New York on to later tests.
  const Result<app::Session> got = session(Context::Background(), ann);
  if (before) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->ID, "ann");
  EXPECT_EQ(got->Principal.user_id, "ann");
  EXPECT_EQ(got->Principal.roles, ann.roles);
  // New York is five hours behind UTC on that day, so 03:30 on the 6th is 22:30 on the 5th. A date
  // taken in UTC would give 2024-03-06.
  EXPECT_EQ(got->BusinessDate.String(), "2024-03-05");
}

TEST(AssemblyTest, RefusesAStoreWithoutTheSignInTablesAndClosesIt) {
  Opening o;
  store::memstore::Options options = signin::signintest::Options();
  // Makes the sign-in query fail as it would on a database without the table. The store opens
  // normally, so the failure comes after that point and Open has a database to close.
  options.queries["signin.user"] = [](const Context&, store::Reader&,
                                      const std::vector<value::Value>&)
      -> Result<std::vector<std::vector<value::Value>>> {
    return std::unexpected(Error::New("no table tessaly_users"));
  };
  o.config.Driver = opentest::Driver(o.watch, opentest::Capabilities::Full, std::move(options));
  auto runtime = o.Open();
  ASSERT_FALSE(runtime);
  EXPECT_EQ(runtime.error().message(),
            "tessaly: invalid application definition: sign-in schema must be included in vendor "
            "migrations: no table tessaly_users");
  EXPECT_TRUE(runtime.error().Is(ErrDefinition));
  // The caller gets no runtime to close, so Open must have closed the database itself, and just
  // once.
  EXPECT_EQ(o.watch->closes, 1);
}

// One object fills both hooks, with empty answers, as the test asks only whether the server was
// given them.
class presentation final : public app::FormPresentation, public app::CommandAvailability {
 public:
  Result<nlohmann::json> Layout(const Context&, const app::Session&, std::string_view,
                                std::string_view) const override {
    return nlohmann::json();
  }
  Result<std::vector<app::CommandState>> Available(const Context&, const app::Session&,
                                                   std::string_view,
                                                   const record::Record&) const override {
    return std::vector<app::CommandState>{};
  }
};

TEST(AssemblyTest, SwitchesOnlyWhatTheStoreAndTheApplicationAskFor) {
  {
    Opening o;
    auto runtime = opened(o);
    ASSERT_TRUE(runtime);
    // The peers reach past the public interface to the web server that opening built, since no
    // request would show these switches directly.
    web::webtest::Peer peer(*runtimePeer::Parts(*runtime).server);
    EXPECT_FALSE(peer.Dedicated());
    EXPECT_FALSE(peer.HasFormPresentation());
    EXPECT_FALSE(peer.HasCommandAvailability());
  }
  Opening o;
  // Set before opening, when the store's answer is carried over to the server.
  o.watch->dedicated = true;
  auto hooks = std::make_shared<presentation>();
  o.application->Hooks.FormPresentation = hooks;
  o.application->Hooks.CommandAvailability = hooks;
  auto runtime = opened(o);
  ASSERT_TRUE(runtime);
  web::webtest::Peer peer(*runtimePeer::Parts(*runtime).server);
  EXPECT_TRUE(peer.Dedicated());
  EXPECT_TRUE(peer.HasFormPresentation());
  EXPECT_TRUE(peer.HasCommandAvailability());
}

TEST(AssemblyTest, PasskeyModeNeverAsksTheLegacyPasswordCheck) {
  int asked = 0;
  Opening o;
  // Would accept any password, so a sign-in that consulted it would be counted. The counter is
  // captured by reference and therefore declared before the Opening and the runtime.
  o.definition.LegacyPassword = [&](const Context&, store::Reader&, std::string_view,
                                    std::string_view) -> Status {
    ++asked;
    return {};
  };
  o.config.PasskeyOrigin = "https://example.test";
  auto runtime = opened(o);
  ASSERT_TRUE(runtime);
  host::hosttest::Running running(host::HTTP{}, runtime->Handler());
  auto client = connect(running);
  client.user.clear();
  EXPECT_FALSE(
      Said(client.Post("/api/signin", R"({"User":"bob","Password":"anything"})")).starts_with(
          "200 "));
  // Passkey mode turns the two operations round: setting a password is refused and issuing an
  // enrolment works. The count is read after both, so it covers them as well as the sign-in.
  EXPECT_FALSE(runtime->SetUser(Context::Background(), "local-setup", "bob", "temporary1", ""));
  EXPECT_TRUE(runtime->IssueEnrollment(Context::Background(), "local-setup", "bob", ""));
  EXPECT_EQ(asked, 0);
}

}  // namespace
}  // namespace tessaly
