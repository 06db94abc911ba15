// The product host's test fixture: a copy of the legacy workspace opened
// through its definition and served by RunWorkspace on the framework's
// HTTP host at a free loopback port, and a browser-like client for it.
#ifndef QUILLSTONE_QSHOST_HOST_TEST_UTIL_H_
#define QUILLSTONE_QSHOST_HOST_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>

#include "quillstone/qshost/host.h"
#include "quillstone/qshost/link_test_util.h"
#include "quillstone/qshost/open_testing.h"
#include "quillstone/tessalyqs/workspace/test_util.h"
#include "tessaly/base/context.h"
#include "tessaly/runtime.h"
#include "tessaly/web/http/client.h"

namespace quillstone::qshost {

// The tests' view of the database the host recorded.
struct zareridHostPeer {
  static tessaly::store::DB* DB(const ZareridHost& host) { return host.db_.load(); }
};

namespace testing {

namespace http = tessaly::web::http;

// Holds whoever passes it while the test says so.
class Latch {
 public:
  void Hold() {
    std::lock_guard lock(mu_);
    held_ = true;
  }
  void Release() {
    std::lock_guard lock(mu_);
    held_ = false;
    changed_.notify_all();
  }
  // Waits while held; counts the calls.
  void Pass() const {
    std::unique_lock lock(mu_);
    ++calls_;
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !held_; });
    --waiting_;
  }
  // Returns once someone waits at the latch.
  void WaitForCall() const {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return waiting_ > 0; });
  }
  int calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  bool held_ = false;        // guarded by mu_
  mutable int waiting_ = 0;  // guarded by mu_
  mutable int calls_ = 0;    // guarded by mu_
};

// A backup folder chooser that answers what the test set, once past its
// latch.
struct testChooser {
  Latch latch;
  FolderChoice answer{.outcome = FolderChoice::Outcome::Chosen, .folder = "/chosen/folder"};

  FolderChoice operator()() {
    latch.Pass();
    return answer;
  }
};

// The system clock behind a latch, so that a test can stop an
// administration run inside it.
struct latchClock : tessaly::Clock {
  Latch latch;
  tessaly::Instant Now() const override {
    latch.Pass();
    return tessaly::SystemClock().Now();
  }
};

// A running product host over a workspace copy.
class LiveHost : public Link {
 public:
  // `folder` names the copy ("TUTORIAL" makes a tutorial workspace) of the
  // workspace `source`; `contracts` false serves it as the program does
  // without --contracts, `inventory` true as it does with -inventory.
  explicit LiveHost(bool remote, std::string folder = "QS", bool contracts = true,
                    const std::string& source = QS_WORKSPACE, bool inventory = false) {
    dir_ = root_.File(folder);
    std::filesystem::copy(source, dir_, std::filesystem::copy_options::recursive);
    host_.Remote = remote;
    host_.Dir = dir_;
    host_.Clock = clock_;
    if (!remote) host_.ChooseBackupFolder = [this] { return (*chooser_)(); };
    auto http_host = std::make_shared<tessaly::host::HTTP>();
    http_host->Addr = "127.0.0.1:0";
    std::promise<std::uint16_t> listening;
    http_host->OnListening = [&listening](const std::string& address) {
      listening.set_value(static_cast<std::uint16_t>(std::stoi(address.substr(address.rfind(':') + 1))));
    };
    host_.Window = http_host;
    auto runtime = openRuntime(host_, remote, contracts, inventory);
    if (!runtime) {
      ADD_FAILURE() << runtime.error().message();
      return;
    }
    runtime_ = runtime->get();
    auto [ctx, cancel] = tessaly::WithCancel(tessaly::Context::Background());
    cancel_ = cancel;
    auto port = listening.get_future();
    thread_ = std::thread([this, ctx, contracts, inventory, rt = std::move(*runtime)]() mutable {
      ran_ = host_.RunWorkspace(
          ctx, std::move(rt),
          [this, remote = host_.Remote, contracts, inventory](const tessaly::Context&) {
            if (fail_reopen_) {
              return tessaly::Result<std::unique_ptr<tessaly::Runtime>>(
                  std::unexpected(tessaly::Error::New("the test refused the reopen")));
            }
            auto reopened = openRuntime(host_, remote, contracts, inventory);
            if (reopened) runtime_ = reopened->get();
            return reopened;
          });
    });
    port_ = port.get();
  }
  ~LiveHost() override {
    if (cancel_) cancel_();
    if (thread_.joinable()) thread_.join();
    EXPECT_TRUE(ran_) << ran_.error().message();
  }

  std::unique_ptr<http::Client> Client() {
    auto client = http::Client::Connect("127.0.0.1", port_);
    EXPECT_TRUE(client) << client.error().message();
    if (!client) return nullptr;
    // A restore under the sanitizers on a busy machine takes its time.
    (*client)->timeout = std::chrono::seconds(90);
    return std::move(*client);
  }
  // One request on a connection of its own.
  http::ClientResponse Do(http::ClientRequest request) override {
    auto client = Client();
    if (!client) return {};
    auto answer = client->Do(request);
    EXPECT_TRUE(answer) << answer.error().message();
    return answer ? *answer : http::ClientResponse{};
  }
  http::ClientResponse Call(std::string method, std::string target, const std::string& cookie,
                            std::string body = "", std::string type = "application/json") {
    http::ClientRequest request{.method = std::move(method), .target = std::move(target)};
    if (!cookie.empty()) request.headers.Set("Cookie", cookie);
    if (!body.empty() || request.method != "GET") request.headers.Set("Content-Type", type);
    request.body = std::move(body);
    return Do(std::move(request));
  }
  // Signs in (choosing the password `fresh` when one is required) and
  // gives the session cookie ("name=value"); empty when the answer set none.
  std::string SignIn(std::string_view user, std::string_view password,
                     std::string_view fresh = "") {
    return testing::SignIn(*this, user, password, fresh);
  }

  ZareridHost& host() { return host_; }
  tessaly::Runtime& runtime() { return *runtime_; }
  const std::string& dir() const { return dir_; }
  testChooser& chooser() { return *chooser_; }
  latchClock& clock() { return *clock_; }
  // Runs `f` in a write transaction of the served database.
  tessaly::Status Write(const std::function<tessaly::Status(tessaly::store::Tx&)>& f) {
    tessaly::store::DB* db = zareridHostPeer::DB(host_);
    TY_ASSIGN_OR_RETURN(auto tx, db->Begin(tessaly::Context::Background(), tessaly::store::TxMode::Write,
                                           {.Actor = "test"}));
    if (tessaly::Status done = f(*tx); !done) {
      (void)tx->Rollback();
      return done;
    }
    return tx->Commit();
  }
  // The stored record `id` of `entity`, as the served database holds it.
  tessaly::Result<tessaly::record::Record> Stored(std::string_view entity,
                                                  const tessaly::record::ID& id) {
    tessaly::record::Record out;
    TY_TRY(Write([&](tessaly::store::Tx& tx) -> tessaly::Status {
      TY_ASSIGN_OR_RETURN(out, tx.Get(tessaly::Context::Background(), entity, id));
      return {};
    }));
    return out;
  }
  // Sets `values` on the stored record `id` of `entity`, as another user
  // saving it would.
  tessaly::Status Change(std::string_view entity, const tessaly::record::ID& id,
                         const tessaly::record::ValueMap& values) {
    return Write([&](tessaly::store::Tx& tx) -> tessaly::Status {
      const tessaly::Context ctx = tessaly::Context::Background();
      TY_ASSIGN_OR_RETURN(const tessaly::record::Record row, tx.Get(ctx, entity, id));
      return tx.Update(ctx, entity, id, row.Version, values);
    });
  }
  // The next reopen fails.
  void FailReopen() { fail_reopen_ = true; }

 private:
  tessalyqs::testing::Folder root_;
  std::string dir_;
  ZareridHost host_;
  std::unique_ptr<testChooser> chooser_ = std::make_unique<testChooser>();
  std::shared_ptr<latchClock> clock_ = std::make_shared<latchClock>();
  std::atomic<tessaly::Runtime*> runtime_{nullptr};
  std::atomic<bool> fail_reopen_{false};
  tessaly::CancelFunc cancel_;
  std::thread thread_;
  tessaly::Status ran_{};
  std::uint16_t port_ = 0;
};

}  // namespace testing
}  // namespace quillstone::qshost

#endif  // QUILLSTONE_QSHOST_HOST_TEST_UTIL_H_
