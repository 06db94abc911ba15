// Order saves killed at each write point of their unit, in a second
// process: the workspace opened again holds the state before the save,
// or refuses with the driver's interrupted-save error, or holds the whole
// save, once. Saves whose store asks twice for a retry end the same.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "quillstone/tessalyqs/posting/register_file.h"
#include "quillstone/tessalyqs/posting/save_harness.h"
#include "tessaly/engine/enginetest/durable.h"
#include "tessaly/store/zarerid/test_util.h"

namespace quillstone::tessalyqs {
namespace {

using tessaly::store::zarerid::testing::Peer;
using testing::saveHarness;
using Facts = std::map<std::string, std::string>;

// How many facts under each prefix ("REGISTER", "invoice_events", ...)
// the save added, and how many it changed.
std::map<std::string, std::string> difference(const Facts& before, const Facts& after) {
  std::map<std::string, int> added, changed;
  for (const auto& [key, fact] : after) {
    const std::string prefix = key.substr(0, key.find('/'));
    const auto found = before.find(key);
    if (found == before.end()) {
      ++added[prefix];
    } else if (found->second != fact) {
      ++changed[prefix];
    }
  }
  std::map<std::string, std::string> out;
  for (const auto& [prefix, n] : added) out[prefix] = "+" + std::to_string(n);
  for (const auto& [prefix, n] : changed) {
    out[prefix] += (out[prefix].empty() ? "~" : " ~") + std::to_string(n);
  }
  return out;
}

// A save under the sanitizers on a busy machine can take longer than the
// driver's own peer waits, so the save peer is given two minutes.
Peer savePeer() { return Peer(QS_SAVE_PEER, std::chrono::minutes(2)); }

// One kind of save: what it starts from and the peer's command for it.
struct crashCase {
  std::string name;
  // Makes what the save acts on in the prepared workspace; the order.
  std::function<tessaly::Result<std::int64_t>(saveHarness&)> before;
  // The peer's command, "@" standing for the order.
  std::string command;
  // What the whole save adds and changes, by prefix.
  std::map<std::string, std::string> changes;
};

void PrintTo(const crashCase& c, std::ostream* os) { *os << c.name; }

std::string withOrder(std::string command, std::int64_t order) {
  if (const auto at = command.find('@'); at != std::string::npos) {
    command.replace(at, 1, std::to_string(order));
  }
  return command;
}

tessaly::Result<std::int64_t> posted(saveHarness& h) { return h.Post("post-0", 5000); }

class SaveCrashTest : public ::testing::TestWithParam<crashCase> {
 protected:
  // The legacy workspace, prepared, with what the save starts from.
  void SetUp() override {
    std::filesystem::copy(QS_WORKSPACE, base_.path(), std::filesystem::copy_options::recursive);
    auto h = saveHarness::Open(base_.path());
    ASSERT_TRUE(h) << h.error().message();
    ASSERT_TRUE((*h)->Prepare());
    auto order = GetParam().before(**h);
    ASSERT_TRUE(order) << order.error().message();
    command_ = withOrder(GetParam().command, *order);
    auto facts = (*h)->Facts();
    ASSERT_TRUE(facts) << facts.error().message();
    before_ = *facts;
    ASSERT_TRUE((*h)->Close());
  }

  // A copy of the prepared workspace.
  std::unique_ptr<testing::Folder> copy() const {
    auto out = std::make_unique<testing::Folder>();
    std::filesystem::copy(base_.path(), out->path(), std::filesystem::copy_options::recursive);
    return out;
  }
  static tessaly::Result<Facts> factsOf(const std::string& dir) {
    TY_ASSIGN_OR_RETURN(auto h, saveHarness::Open(dir));
    TY_ASSIGN_OR_RETURN(Facts out, h->Facts());
    TY_TRY(h->Close());
    return out;
  }

  testing::Folder base_;
  std::string command_;
  Facts before_;
};

TEST_P(SaveCrashTest, KilledAtEachWritePoint) {
  // The whole save, counting its write points.
  std::vector<std::pair<std::string, int>> points;
  Facts after;
  {
    const auto whole = copy();
    {
      Peer peer = savePeer();
      ASSERT_EQ(peer.Ask("open " + whole->path()), "ok");
      ASSERT_EQ(peer.Ask("count"), "ok");
      const std::string done = peer.Ask(command_);
      ASSERT_TRUE(done.starts_with("ok")) << done;
      std::istringstream counted(peer.Ask("points").substr(2));
      for (std::string point; counted >> point;) {
        const auto equals = point.rfind('=');
        points.emplace_back(point.substr(0, equals), std::stoi(point.substr(equals + 1)));
      }
    }
    auto facts = factsOf(whole->path());
    ASSERT_TRUE(facts) << facts.error().message();
    after = *facts;
  }
  EXPECT_EQ(difference(before_, after), GetParam().changes);
  ASSERT_FALSE(points.empty());

  int earlier = 0, whole = 0, refused = 0;
  for (const auto& [point, calls] : points) {
    for (int n = 1; n <= calls; ++n) {
      SCOPED_TRACE(point + " " + std::to_string(n));
      const auto folder = copy();
      {
        Peer peer = savePeer();
        ASSERT_EQ(peer.Ask("open " + folder->path()), "ok");
        ASSERT_EQ(peer.Ask("killat " + point + " " + std::to_string(n)), "ok");
        const std::string lived = peer.Ask(command_);
        ASSERT_EQ(lived, "") << "the save ran past the point";
        ASSERT_TRUE(peer.Killed());
      }
      auto facts = factsOf(folder->path());
      if (!facts) {
        EXPECT_NE(facts.error().message().find("DBFCDX save interrupted"), std::string::npos)
            << facts.error().message();
        ++refused;
        continue;
      }
      if (*facts == before_) {
        ++earlier;
      } else {
        EXPECT_EQ(*facts, after);
        ++whole;
      }
    }
  }
  // Both ends are reached: the points before the commit and after it.
  EXPECT_GT(earlier, 0);
  EXPECT_GT(whole, 0);
  RecordProperty("earlier", earlier);
  RecordProperty("whole", whole);
  RecordProperty("refused", refused);
}

const crashCase kCases[] = {
    {"Posting",
     [](saveHarness&) -> tessaly::Result<std::int64_t> { return 0; },
     "post crash 5000",
     {{"COUNTERS", "~3"},
      {"CUSTOMER", "~2"},
      {"OR_LINES", "+1"},
      {"ORDERS", "+1"},
      {"REGISTER", "+1"},
      {"invoice_postings", "+1"},
      {"order_accounts", "+1"},
      {"posted_order", "+1"},
      {"receipt_allocations", "+1"}}},
    {"StoredJobAsEstimate",
     [](saveHarness& h) { return h.StoreJob("store-0"); },
     "saveas @ E crash",
     {{"COUNTERS", "~1"}, {"OR_LINES", "~1"}, {"ORDERS", "~1"}, {"stock_events", "+2"}}},
    {"Payment",
     posted,
     "pay @ 3000 crash",
     {{"COUNTERS", "~1"},
      {"ORDERS", "~1"},
      {"REGISTER", "+1"},
      {"invoice_payments", "+1"},
      {"receipt_allocations", "+1"}}},
    {"Void",
     posted,
     "command void @ crash",
     {{"ORDERS", "~1"}, {"REGISTER", "~1"}, {"invoice_events", "+1"}}},
    {"Reinstate",
     [](saveHarness& h) -> tessaly::Result<std::int64_t> {
       TY_ASSIGN_OR_RETURN(const std::int64_t order, posted(h));
       TY_TRY(h.Command("void", order, "void-0"));
       return order;
     },
     "command reinstate @ crash",
     {{"ORDERS", "~1"}, {"REGISTER", "~1"}, {"invoice_events", "+1"}}},
    // The replacement is posted at the replaced invoice's total: no visit
    // more and no other figure for its customers.
    {"Replacement",
     posted,
     "replace @ crash",
     {{"COUNTERS", "~1"},
      {"OR_LINES", "+1"},
      {"ORDERS", "+1 ~1"},
      {"REGISTER", "~1"},
      {"invoice_events", "+1"},
      {"invoice_postings", "+1"},
      {"order_accounts", "+1"},
      {"posted_order", "+1"}}},
    {"Receipt",
     [](saveHarness& h) -> tessaly::Result<std::int64_t> {
       TY_TRY(h.Post("post-a", 5000));
       return h.Post("post-b", 5000);
     },
     "receipt 8000 crash",
     {{"COUNTERS", "~1"}, {"ORDERS", "~2"}, {"REGISTER", "+1"}, {"receipt_allocations", "+2"}}},
};

INSTANTIATE_TEST_SUITE_P(Saves, SaveCrashTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<crashCase>& info) {
                           return info.param.name;
                         });

// How many committed audit entries name `action`.
int audited(const tessaly::engine::enginetest::DurableDB& db, std::string_view action) {
  const std::string quoted = "\"" + std::string(action) + "\"";
  return static_cast<int>(std::ranges::count_if(db.audit, [&](const auto& effect) {
    return effect.payload.find(quoted) != std::string::npos;
  }));
}

// The store asks twice for a retry of the operation's claim: the engine
// runs the save again and it ends with one of each.
class SaveRetryTest : public ::testing::Test {
 protected:
  // The prepared workspace under the engine, its saves' claims retried as
  // the test says.
  void SetUp() override {
    std::filesystem::copy(QS_WORKSPACE, folder_.path(), std::filesystem::copy_options::recursive);
    auto h = saveHarness::Open(folder_.path());
    ASSERT_TRUE(h) << h.error().message();
    harness_ = std::move(*h);
    ASSERT_TRUE(harness_->Prepare());
  }
  void TearDown() override {
    engine_.reset();
    durable_.reset();
  }
  void start() {
    durable_ = std::make_unique<tessaly::engine::enginetest::DurableDB>(harness_->db(), true);
    auto engine = testing::postingEngine(
        durable_.get(), harness_->dictionary(), &harness_->clock, harness_->hooks(), true,
        std::make_shared<const registerBehavior>(&harness_->clock));
    ASSERT_TRUE(engine) << engine.error().message();
    engine_ = std::move(*engine);
  }

  testing::Folder folder_;
  std::unique_ptr<saveHarness> harness_;
  std::unique_ptr<tessaly::engine::enginetest::DurableDB> durable_;
  std::unique_ptr<tessaly::engine::Engine> engine_;
};

TEST_F(SaveRetryTest, TwoRetriesEndInOneSave) {
  saveHarness& harness = *harness_;
  auto stored = harness.StoreJob("store-0");
  ASSERT_TRUE(stored) << stored.error().message();
  auto before = harness.Facts();
  ASSERT_TRUE(before);

  ASSERT_NO_FATAL_FAILURE(start());
  auto& durable = *durable_;
  auto& engine = engine_;

  // A stored job saved as an estimate.
  auto loaded = engine->Load(tessaly::Context::Background(), testing::harnessSession().Principal,
                             "ORDERS", {tessaly::value::NewInteger(*stored)});
  ASSERT_TRUE(loaded) << loaded.error().message();
  durable.claim_retries = 2;
  auto estimate = testing::durableSave(*engine, *loaded, "estimate-1", "E");
  ASSERT_TRUE(estimate) << estimate.error().message();
  EXPECT_EQ(estimate->Result.Outcome, "done");
  EXPECT_EQ(durable.claim_retries, 0);
  auto after = harness.Facts();
  ASSERT_TRUE(after);
  EXPECT_EQ(difference(*before, *after),
            (std::map<std::string, std::string>{
                {"COUNTERS", "~1"}, {"OR_LINES", "~1"}, {"ORDERS", "~1"}, {"stock_events", "+2"}}));

  // The engine writes the lines with the new number itself.
  for (const std::string_view action : {"convert_order", "inventory_release", "inventory_freeze"}) {
    EXPECT_EQ(audited(durable, action), 1) << action;
  }

  // A new job posted with its quick receipt.
  tessaly::record::Draft job = testing::newHarnessJob(3);
  {
    auto tx = harness.db().Begin(tessaly::Context::Background(),
                                 tessaly::store::TxMode::ReadSnapshot, {});
    ASSERT_TRUE(tx);
    ASSERT_TRUE(testing::invoiceReviewed(**tx, harness.totals, job, 5000));
    (void)(*tx)->Rollback();
  }
  auto fresh = testing::engineDraft(*engine, job);
  ASSERT_TRUE(fresh) << fresh.error().message();
  durable.claim_retries = 2;
  auto post = testing::durableSave(*engine, *fresh, "post-1", "J");
  ASSERT_TRUE(post) << post.error().message();
  EXPECT_EQ(post->Result.Outcome, "done");
  auto posted_facts = harness.Facts();
  ASSERT_TRUE(posted_facts);
  EXPECT_EQ(difference(*after, *posted_facts),
            (std::map<std::string, std::string>{{"COUNTERS", "~3"},
                                                {"CUSTOMER", "~2"},
                                                {"OR_LINES", "+3"},
                                                {"ORDERS", "+1"},
                                                {"REGISTER", "+1"},
                                                {"invoice_postings", "+1"},
                                                {"order_accounts", "+1"},
                                                {"posted_order", "+1"},
                                                {"receipt_allocations", "+1"}}));
  EXPECT_EQ(audited(durable, "post_invoice"), 1);
}

// A receipt of 80.00 paying two invoices of 57.00 each: one receipt, one
// number, one allocation to each, each invoice updated once.
TEST_F(SaveRetryTest, TwoRetriesEndInOneReceipt) {
  saveHarness& harness = *harness_;
  std::vector<std::int64_t> invoices;
  for (const char* id : {"post-a", "post-b"}) {
    auto order = harness.Post(id, 5000);
    ASSERT_TRUE(order) << order.error().message();
    invoices.push_back(*order);
  }
  const tessaly::Context ctx = tessaly::Context::Background();
  const auto versions = [&] {
    std::vector<std::int64_t> out;
    auto tx = harness.db().Begin(ctx, tessaly::store::TxMode::ReadSnapshot, {});
    EXPECT_TRUE(tx);
    for (const std::int64_t order : invoices) {
      auto record = (*tx)->Get(ctx, "ORDERS", {tessaly::value::NewInteger(order)});
      EXPECT_TRUE(record) << record.error().message();
      out.push_back(record ? record->Version : 0);
    }
    (void)(*tx)->Rollback();
    return out;
  };
  const std::vector<std::int64_t> before_versions = versions();
  auto before = harness.Facts();
  ASSERT_TRUE(before);

  ASSERT_NO_FATAL_FAILURE(start());
  auto receipt = engine_->NewDraftSession(ctx, testing::harnessSession(), "REGISTER");
  ASSERT_TRUE(receipt) << receipt.error().message();
  {
    auto tx = harness.db().Begin(ctx, tessaly::store::TxMode::ReadSnapshot, {});
    ASSERT_TRUE(tx);
    ASSERT_TRUE(harness.ReviewReceipt(**tx, *receipt, 8000));
    (void)(*tx)->Rollback();
  }
  durable_->claim_retries = 2;
  auto saved = engine_->SaveSession(ctx, testing::harnessSession(),
                                    {.Op = {.ID = "receipt-1"}, .Draft = *receipt});
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(saved->Result.Outcome, "done");
  EXPECT_EQ(durable_->claim_retries, 0);
  auto after = harness.Facts();
  ASSERT_TRUE(after);
  EXPECT_EQ(difference(*before, *after),
            (std::map<std::string, std::string>{{"COUNTERS", "~1"},
                                                {"ORDERS", "~2"},
                                                {"REGISTER", "+1"},
                                                {"receipt_allocations", "+2"}}));
  EXPECT_EQ(versions(),
            (std::vector<std::int64_t>{before_versions[0] + 1, before_versions[1] + 1}));
}

}  // namespace
}  // namespace quillstone::tessalyqs
