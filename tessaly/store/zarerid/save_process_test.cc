// Write units seen from a second process: the gate a write snapshot holds,
// and a process killed at each step of a save, or of the rollback that the
// next process runs for it, which leaves the workspace either as it was
// before the save or holding the whole save.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tessaly/store/zarerid/database.h"
#include "tessaly/store/zarerid/errors.h"
#include "tessaly/store/zarerid/test_util.h"

namespace tessaly::store::zarerid {
namespace {

using testing::Folder;
using testing::itemsDictionary;
using testing::Peer;

// Whether the kill leaves the workspace as before the save or as after it.
enum class phase { before, after };

using crashPoint = testing::CrashPoint<phase>;

value::Value text(std::string_view t) { return value::NewText(t).value(); }

const store::OperationKey kSave{.Principal = "peer", .Command = "save", .ID = "1"};

class SaveCrashTest : public ::testing::TestWithParam<crashPoint> {
 protected:
  // ITEMS of five records with its index, and an earlier commit that
  // every crash must leave intact.
  void SetUp() override {
    testing::WriteTable(folder_.File("ITEMS.DBF"), {{.name = "CODE", .type = 'C', .length = 3}},
                        {" I05", " I04", " I03", " I02", " I01"});
    testing::CreateTags(folder_.File("ITEMS.DBF"),
                        {{.bag = folder_.File("ITEMS.CDX"), .tag = "CODE", .key = "CODE"}});
    std::ofstream(folder_.File("dict.json")) << itemsDictionary().ToJSON();
    db_ = open();
    ASSERT_NE(db_, nullptr) << last_->message();
    auto tx = db_->Begin(ctx_, TxMode::Write, {.Actor = "ann", .Now = {}}).value();
    ASSERT_TRUE(tx->Update(ctx_, "items", {value::NewInteger(3)}, 1, {{"code", text("OLD")}}));
    ASSERT_TRUE(tx->Commit());
    if (access() == "exclusive") db_.reset();
    before_ = state();
  }

  void TearDown() override {
    if (db_ != nullptr) {
      EXPECT_TRUE(db_->Close());
    }
  }

  std::unique_ptr<database> open() {
    auto opened =
        testing::OpenDatabase(ctx_, access() + "-workspace", folder_.path(), itemsDictionary());
    if (!opened) {
      last_ = opened.error();
      return nullptr;
    }
    return std::move(*opened);
  }

  std::string access() const { return GetParam().access; }

  testing::TableState state() const {
    return testing::StateOf(folder_.File("ITEMS.DBF"), folder_.File("ITEMS.CDX"));
  }

  // A peer killed at the `n`th call of `point` while it runs `command`
  // after opening the workspace, or, for an empty command, while it opens
  // it.
  ::testing::AssertionResult killedAt(const std::string& point, int n, const std::string& command) {
    if (!command.empty()) {
      return testing::KilledAt(TY_ZARERID_WORKSPACE_PEER, folder_.path(), folder_.File("dict.json"),
                               access(), point, n, command);
    }
    Peer peer(TY_ZARERID_WORKSPACE_PEER);
    if (std::string armed = peer.Ask("killat " + point + " " + std::to_string(n)); armed != "ok") {
      return ::testing::AssertionFailure() << "killat: " << armed;
    }
    std::string opened =
        peer.Ask("database " + folder_.path() + " " + folder_.File("dict.json") + " " + access());
    if (!opened.empty() || !peer.Killed()) {
      return ::testing::AssertionFailure() << "database: " << opened;
    }
    return ::testing::AssertionSuccess();
  }

  // Checks that the workspace, once opened again, is as before the save
  // or as after it, settled, and takes the next save.
  void expectSettled(phase when) {
    if (db_ == nullptr) db_ = open();
    ASSERT_NE(db_, nullptr) << last_->message();
    Result<std::vector<record::Record>> found = testing::ReadRecords(ctx_, *db_, "items");
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_FALSE(std::filesystem::exists(folder_.File(".tessaly/save-in-progress")));
    EXPECT_FALSE(std::filesystem::exists(folder_.File(".tessaly/rollback-journal")));
    const record::Record& earlier = found->at(2);
    EXPECT_EQ(earlier.Values->at("code"), text("OLD"));
    EXPECT_EQ(earlier.Version, 2);
    EXPECT_EQ(earlier.UpdatedBy, "ann");
    auto tx = db_->Begin(ctx_, TxMode::Write, {.Actor = "ann", .Now = {}});
    ASSERT_TRUE(tx) << tx.error().message();
    Result<std::string> operation =
        dynamic_cast<store::EffectsTx&>(**tx).ReadOperation(ctx_, kSave);
    if (when == phase::before) {
      EXPECT_EQ(state(), before_);
      EXPECT_EQ(found->size(), 5u);
      EXPECT_EQ(found->at(0).Values->at("code"), text("I05"));
      EXPECT_EQ(found->at(0).Version, 1);
      ASSERT_FALSE(operation);
      EXPECT_TRUE(operation.error().Is(ErrNotFound)) << operation.error().message();
    } else {
      ASSERT_EQ(found->size(), 5 + added_.size());
      struct savedRecord {
        std::int64_t n;
        std::string code;
        std::int64_t version;
      };
      std::vector<savedRecord> saved = {{1, "NEW", 2}, {2, "NEW", 2}};
      // The index lists the records by code, then by number: the added
      // ones first.
      std::vector<std::uint32_t> listed;
      for (std::size_t i = 0; i < added_.size(); ++i) {
        saved.push_back({static_cast<std::int64_t>(6 + i), added_[i], 1});
        listed.push_back(static_cast<std::uint32_t>(6 + i));
      }
      listed.insert(listed.end(), {5, 4, 1, 2, 3});
      for (const auto& s : saved) {
        SCOPED_TRACE(s.n);
        const record::Record& r = found->at(s.n - 1);
        EXPECT_EQ(r.Values->at("code"), text(s.code));
        EXPECT_EQ(r.Version, s.version);
        EXPECT_EQ(r.UpdatedBy, "peer");
      }
      EXPECT_EQ(operation.value_or(""), "done");
      EXPECT_EQ(state().tags.at("CODE"), listed);
    }
    ASSERT_TRUE((*tx)->Update(ctx_, "items", {value::NewInteger(3)}, 2, {{"code", text("AGN")}}));
    EXPECT_TRUE((*tx)->Commit());
    // The save's outbox message is there exactly when the save is: another
    // payload under its key is refused, though the message of a save that
    // did not commit may have reached the events file.
    auto peers = db_->Begin(ctx_, TxMode::Write, {.Actor = "peer", .Now = {}});
    ASSERT_TRUE(peers) << peers.error().message();
    Status other =
        dynamic_cast<store::EffectsTx&>(**peers).EnqueueOutbox(ctx_, kSave, "mail", "m1", "other");
    EXPECT_EQ(!other && other.error().Is(ErrOperationReuse), when == phase::after);
    EXPECT_TRUE((*peers)->Rollback());
  }

  const Context ctx_ = Context::Background();
  Folder folder_;
  std::unique_ptr<database> db_;
  std::optional<Error> last_;
  testing::TableState before_;
  // The codes of the items the save appends, in order.
  std::vector<std::string> added_ = {"ADD"};
};

// The write points of a fold, which the save reaches only when its commit
// folds the change log.
bool inFold(const std::string& point) {
  return point == "save:written" || point == "save:renamed" || point.starts_with("writeTable:") ||
         point == "fold:logged";
}

TEST_P(SaveCrashTest, TheWorkspaceIsAsBeforeTheSaveOrHoldsAllOfIt) {
  const crashPoint& c = GetParam();
  ASSERT_TRUE(killedAt(c.point, c.n, inFold(c.point) ? "save fold" : "save"));
  expectSettled(c.when);
}

// The save appending its items with one call: a kill once the journal
// notes them all, or once they are written, leaves none of them.
class BatchSaveCrashTest : public SaveCrashTest {
 protected:
  BatchSaveCrashTest() { added_ = {"AD1", "AD2", "AD3"}; }
};

TEST_P(BatchSaveCrashTest, TheWorkspaceIsAsBeforeTheSaveOrHoldsAllOfIt) {
  const crashPoint& c = GetParam();
  ASSERT_TRUE(killedAt(c.point, c.n, "save batch"));
  expectSettled(c.when);
}

// A process that dies while it rolls back another's save leaves the
// rollback to the next one.
using RollbackCrashTest = SaveCrashTest;

TEST_P(RollbackCrashTest, AKilledRollbackIsRunAgain) {
  const crashPoint& c = GetParam();
  ASSERT_TRUE(killedAt(c.point, c.n, "save"));
  if (access() == "shared") {
    ASSERT_TRUE(db_->Close());
    db_.reset();
  }
  for (const auto& [point, n] :
       std::vector<std::pair<std::string, int>>{{"rollback:restored", 1},
                                                {"rollback:restored", 2},
                                                {"rollback:unmarked", 1}}) {
    SCOPED_TRACE(point + std::to_string(n));
    ASSERT_TRUE(killedAt(point, n, ""));
  }
  expectSettled(phase::before);
}

// A clock that moves only when the gate pauses.
class FakeTimer final : public Timer {
 public:
  Instant Now() const override { return start_ + elapsed_; }
  void Sleep(std::chrono::microseconds pause) const override { elapsed_ += pause; }
  std::chrono::microseconds elapsed() const { return elapsed_; }

 private:
  Instant start_ = SystemClock().Now();
  mutable std::chrono::microseconds elapsed_{0};
};

// A shared workspace in `folder` of ITEMS with one record, with the
// dictionary in "dict.json" for a peer; null, after a failed expectation,
// when it does not open.
std::unique_ptr<database> sharedItems(const Folder& folder) {
  testing::WriteTable(folder.File("ITEMS.DBF"), {{.name = "CODE", .type = 'C', .length = 3}},
                      {" I01"});
  std::ofstream(folder.File("dict.json")) << itemsDictionary().ToJSON();
  auto opened = testing::OpenDatabase(Context::Background(), "shared-workspace", folder.path(),
                                      itemsDictionary());
  EXPECT_TRUE(opened) << opened.error().message();
  return opened ? std::move(*opened) : nullptr;
}

TEST(WriteGateTest, AWriteSnapshotHoldsTheGateAndAReadSnapshotDoesNot) {
  Folder folder;
  const Context ctx = Context::Background();
  std::unique_ptr<database> db = sharedItems(folder);
  ASSERT_NE(db, nullptr);
  FakeTimer timer;
  db->workspace->timer = &timer;

  Peer peer(TY_ZARERID_WORKSPACE_PEER);
  ASSERT_EQ(peer.Ask("database " + folder.path() + " " + folder.File("dict.json")), "ok");
  ASSERT_EQ(peer.Ask("begin write"), "ok");
  Result<std::unique_ptr<store::Tx>> refused = db->Begin(ctx, TxMode::ReadSnapshot, {});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(ErrMaintenance)) << refused.error().message();
  EXPECT_GE(timer.elapsed(), std::chrono::seconds(5));
  EXPECT_EQ(db->active, nullptr);

  ASSERT_EQ(peer.Ask("end"), "ok");
  ASSERT_EQ(peer.Ask("begin read"), "ok");
  auto tx = db->Begin(ctx, TxMode::Write, {});
  ASSERT_TRUE(tx) << tx.error().message();
  EXPECT_TRUE((*tx)->Commit());
  EXPECT_EQ(peer.Ask("end"), "ok");
  EXPECT_TRUE(db->Close());
}

TEST(SharedMetadataTest, EachProcessSeesTheOthersCommits) {
  Folder folder;
  const Context ctx = Context::Background();
  std::unique_ptr<database> db = sharedItems(folder);
  ASSERT_NE(db, nullptr);
  auto version = [&] { return testing::ReadRecords(ctx, *db, "items").value().at(0).Version; };
  Peer peer(TY_ZARERID_WORKSPACE_PEER);
  ASSERT_EQ(peer.Ask("database " + folder.path() + " " + folder.File("dict.json")), "ok");
  for (std::int64_t round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto tx = testing::BeginOrNull(*db, TxMode::Write, {.Actor = "ann"});
    ASSERT_TRUE(tx->Update(ctx, "items", {value::NewInteger(1)}, 1 + 2 * round, {}));
    ASSERT_TRUE(tx->Commit());
    EXPECT_EQ(version(), 2 + 2 * round);
    ASSERT_EQ(peer.Ask("update items 1"), "ok");
    EXPECT_EQ(version(), 3 + 2 * round);
  }
  EXPECT_TRUE(db->Close());
}

std::vector<crashPoint> points() {
  // The flushed log record is the commit: a fold comes after it.
  std::vector<crashPoint> out = {
      {"exclusive", "save:reopened", 1, phase::before},
      {"exclusive", "save:written", 1, phase::after},
      {"exclusive", "save:renamed", 1, phase::after},
      {"shared", "writeTable:written", 1, phase::after},
      {"shared", "writeTable:moved", 1, phase::after},
  };
  for (std::string access : {"exclusive", "shared"}) {
    out.push_back({access, "save:marked", 1, phase::before});
    // The first change journals the table's bytes, then its index's; the
    // second only the table's, and the append only the table's end, the
    // index pages they change being kept already.
    for (int n = 1; n <= 4; ++n) out.push_back({access, "save:journaled", n, phase::before});
    for (int n = 1; n <= 3; ++n) out.push_back({access, "save:changed", n, phase::before});
    out.push_back({access, "save:evented", 1, phase::before});
    out.push_back({access, "save:logged", 1, phase::after});
    out.push_back({access, "fold:logged", 1, phase::after});
    out.push_back({access, "save:unmarked", 1, phase::after});
    out.push_back({access, "save:unjournaled", 1, phase::after});
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Points, SaveCrashTest, ::testing::ValuesIn(points()),
                         testing::CrashPointName<crashPoint>);

// The fourth journal note and the third change are the batch's.
INSTANTIATE_TEST_SUITE_P(
    Points, BatchSaveCrashTest,
    ::testing::Values(crashPoint{"exclusive", "save:journaled", 4, phase::before},
                      crashPoint{"exclusive", "save:changed", 3, phase::before},
                      crashPoint{"exclusive", "save:logged", 1, phase::after},
                      crashPoint{"shared", "save:journaled", 4, phase::before},
                      crashPoint{"shared", "save:changed", 3, phase::before},
                      crashPoint{"shared", "save:logged", 1, phase::after}),
    testing::CrashPointName<crashPoint>);

// The save is killed once its last change is written, with all there is
// to roll back.
INSTANTIATE_TEST_SUITE_P(Points, RollbackCrashTest,
                         ::testing::Values(crashPoint{"exclusive", "save:changed", 3,
                                                      phase::before},
                                           crashPoint{"shared", "save:changed", 3, phase::before}),
                         testing::CrashPointName<crashPoint>);

}  // namespace
}  // namespace tessaly::store::zarerid
