// The change log and the events file as commits leave them: what a reader
// makes of a log cut short or damaged, folds, and the outbox's repeat check
// across a restart and a fold.
#include "tessaly/store/zarerid/changelog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tessaly/store/zarerid/database.h"
#include "tessaly/store/zarerid/effects.h"
#include "tessaly/store/zarerid/metadata.h"
#include "tessaly/store/zarerid/test_util.h"

namespace tessaly::store::zarerid {
namespace {

using testing::Folder;
using testing::id;

const Instant kNow = Instant(std::chrono::seconds(1'800'000'000));
const OperationKey kSave{.Principal = "ann", .Command = "save", .ID = "1", .Name = ""};

value::Value text(std::string_view t) { return value::NewText(t).value(); }

class ChangeLogTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    testing::WriteTable(folder_.File("ITEMS.DBF"), {{.name = "CODE", .type = 'C', .length = 3}},
                        {" I01", " I02"});
    open();
  }

  void TearDown() override {
    if (db_ != nullptr) {
      EXPECT_TRUE(db_->Close());
    }
  }

  void open() {
    if (db_ != nullptr) {
      ASSERT_TRUE(db_->Close());
    }
    auto opened =
        testing::OpenDatabase(ctx_, GetParam(), folder_.path(), testing::itemsDictionary());
    ASSERT_TRUE(opened) << opened.error().message();
    db_ = std::move(*opened);
  }

  std::unique_ptr<store::Tx> begin() {
    return testing::BeginOrNull(*db_, TxMode::Write, {.Actor = "ann", .Now = kNow});
  }

  // Commits an update of record 1 whose version is `version`.
  void update(std::int64_t version) {
    auto tx = begin();
    ASSERT_TRUE(tx->Update(ctx_, "items", id(1), version, {{"code", text("UPD")}}));
    ASSERT_TRUE(tx->Commit());
  }

  // Enqueues the message "m1" of kSave with `payload` and commits.
  Status enqueue(std::string_view payload) {
    auto tx = begin();
    Status queued =
        dynamic_cast<store::EffectsTx&>(*tx).EnqueueOutbox(ctx_, kSave, "mail", "m1", payload);
    Status ended = queued ? tx->Commit() : tx->Rollback();
    return queued ? ended : queued;
  }

  std::string privateFile(std::string_view name) const {
    return folder_.File(".tessaly/" + std::string(name));
  }

  const Context ctx_ = Context::Background();
  Folder folder_;
  std::unique_ptr<database> db_;
};

// The version record 1 has as the workspace's metadata now reads.
Result<std::int64_t> storedVersion(const std::string& dir, bool shared) {
  workspace ws;
  ws.root = dir;
  ws.privateDir = dir + "/.tessaly";
  ws.shared = shared;
  openFile lock;
  if (shared) {
    TY_ASSIGN_OR_RETURN(lock, sharedWorkspace(ws.privateDir));
    ws.lock = std::move(lock);
  }
  TY_ASSIGN_OR_RETURN(const loadedMetadata loaded, loadMetadata(ws));
  return loaded.metadata.Rows->at("items").at(1).Version;
}

TEST_P(ChangeLogTest, ATornLastRecordIsLeftOutAndADamagedOneRefused) {
  for (std::int64_t version = 1; version <= 3; ++version) update(version);
  ASSERT_TRUE(db_->Close());
  db_.reset();
  const bool shared = GetParam() == "shared-workspace";
  const std::string log = privateFile(kLogFile);
  const std::string whole = testing::ReadBytes(log);
  ASSERT_EQ(storedVersion(folder_.path(), shared), 4);

  // The last record cut short, or with its last byte changed: the commit it
  // was being written for never happened.
  const std::string torn[] = {whole.substr(0, whole.size() - 3),
                              whole.substr(0, whole.size() - 1) + char(whole.back() ^ 1)};
  for (const std::string& bytes : torn) {
    std::ofstream(log, std::ios::binary | std::ios::trunc) << bytes;
    EXPECT_EQ(storedVersion(folder_.path(), shared), 3);
  }

  // A byte changed in a record before the last: the metadata is unusable.
  const std::size_t last = whole.rfind("{\"rows\"");
  ASSERT_NE(last, std::string::npos);
  std::string damaged = whole;
  damaged[last - 40] ^= 1;  // inside the record before the last one
  std::ofstream(log, std::ios::binary | std::ios::trunc) << damaged;
  Result<std::int64_t> refused = storedVersion(folder_.path(), shared);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(ErrSchema)) << refused.error().message();
  EXPECT_NE(refused.error().message().find(log), std::string::npos) << refused.error().message();

  // The workspace refuses to begin as well.
  open();
  Result<std::unique_ptr<store::Tx>> tx = db_->Begin(ctx_, TxMode::ReadSnapshot, {});
  ASSERT_FALSE(tx);
  EXPECT_TRUE(tx.error().Is(ErrSchema)) << tx.error().message();
}

TEST_P(ChangeLogTest, AFoldWritesTheDocumentAndStartsTheLogAnew) {
  update(1);
  const std::string before = testing::ReadBytes(privateFile(kLogFile));
  update(2);
  EXPECT_GT(testing::ReadBytes(privateFile(kLogFile)).size(), before.size());
  db_->foldFloor = -1;
  update(3);
  db_->foldFloor = 1 << 20;
  // Only the header is left, and the document holds every commit.
  const std::string header = testing::ReadBytes(privateFile(kLogFile));
  EXPECT_EQ(header.find("\"rows\""), std::string::npos) << header;
  ASSERT_TRUE(db_->Close());
  db_.reset();
  std::filesystem::remove(privateFile(kLogFile));
  EXPECT_EQ(storedVersion(folder_.path(), GetParam() == "shared-workspace"), 4);
  open();
  update(4);
}

// The repeat check of a message, kept in the log's header by a fold and
// read back by a new process, and the message kept once in the events file.
TEST_P(ChangeLogTest, TheOutboxRepeatCheckHoldsAcrossARestartAndAFold) {
  ASSERT_TRUE(enqueue("body"));
  for (const bool fold : {false, true}) {
    SCOPED_TRACE(fold);
    if (fold) {
      db_->foldFloor = -1;
      update(1);
    }
    open();
    EXPECT_TRUE(enqueue("body"));
    Status other = enqueue("other");
    ASSERT_FALSE(other);
    EXPECT_TRUE(other.error().Is(ErrOperationReuse)) << other.error().message();
  }
  const std::vector<std::pair<bool, event>> events = testing::SavedEvents(folder_.path());
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(events[0].first);
  EXPECT_EQ(events[0].second.Payload, "body");
}

// A document of the earlier form, holding its audit entries and outbox
// messages itself: the first commit moves them into the events file.
TEST_P(ChangeLogTest, ADocumentsOwnEventsMoveToTheEventsFile) {
  ASSERT_TRUE(db_->Close());
  db_.reset();
  metadata md;
  const eventStamp stamp{.Actor = "ann", .Now = stampTime::FromInstant(kNow)};
  md.Audit = std::vector<event>{{.Key = kSave, .Stamp = stamp, .Payload = "audited"}};
  md.Outbox = std::vector<event>{
      {.Key = kSave, .Stamp = stamp, .Kind = "mail", .MessageKey = "m1", .Payload = "body"}};
  std::filesystem::create_directory(folder_.File(".tessaly"));
  std::filesystem::permissions(folder_.File(".tessaly"), std::filesystem::perms::owner_all);
  std::ofstream(privateFile("state.json")) << encodeState(md).value();
  open();
  Status other = enqueue("other");
  ASSERT_FALSE(other);
  EXPECT_TRUE(other.error().Is(ErrOperationReuse));
  db_->foldFloor = -1;
  update(1);
  open();
  EXPECT_TRUE(enqueue("body"));
  EXPECT_FALSE(enqueue("other"));
  const std::vector<std::pair<bool, event>> events = testing::SavedEvents(folder_.path());
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], std::make_pair(false, md.Audit->front()));
  EXPECT_EQ(events[1], std::make_pair(true, md.Outbox->front()));
}

// A unit of many events appends them packed in one record, a few bytes
// each, beside units of a few that append a record each; read back they
// are every event in order, and the outbox's repeat check finds the
// packed messages after a restart and after a fold.
TEST_P(ChangeLogTest, AUnitOfManyEventsAppendsThemPacked) {
  std::vector<std::pair<bool, std::string>> expected;  // message?, payload or message key
  const auto commit = [&](int audits, int messages) {
    auto tx = begin();
    auto& effects = dynamic_cast<store::EffectsTx&>(*tx);
    for (int i = 0; i < audits; ++i) {
      const std::string payload = "entry " + std::to_string(expected.size());
      ASSERT_TRUE(effects.AppendAudit(ctx_, kSave, payload));
      expected.emplace_back(false, payload);
    }
    for (int i = 0; i < messages; ++i) {
      const std::string key = "m" + std::to_string(expected.size());
      ASSERT_TRUE(effects.EnqueueOutbox(ctx_, kSave, "mail", key, "body"));
      expected.emplace_back(true, key);
    }
    ASSERT_TRUE(tx->Commit());
  };
  commit(1, 0);
  commit(2000, 20);
  const std::string packed_key = expected.back().second;
  commit(2, 1);
  const std::vector<std::pair<bool, event>> events = testing::SavedEvents(folder_.path());
  ASSERT_EQ(events.size(), expected.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].first, expected[i].first) << i;
    EXPECT_EQ(expected[i].first ? events[i].second.MessageKey : events[i].second.Payload,
              expected[i].second)
        << i;
    EXPECT_EQ(events[i].second.Key, kSave) << i;
  }
  // Record by record the big unit alone took 200 bytes an event.
  EXPECT_LT(std::filesystem::file_size(privateFile(kEventsFile)), 2023u * 20)
      << std::filesystem::file_size(privateFile(kEventsFile));

  const auto repeat = [&]() {
    auto tx = begin();
    auto& effects = dynamic_cast<store::EffectsTx&>(*tx);
    EXPECT_TRUE(effects.EnqueueOutbox(ctx_, kSave, "mail", packed_key, "body"));
    Status other = effects.EnqueueOutbox(ctx_, kSave, "mail", packed_key, "other");
    ASSERT_FALSE(other);
    EXPECT_TRUE(other.error().Is(ErrOperationReuse)) << other.error().message();
    EXPECT_TRUE(tx->Rollback());
  };
  open();
  repeat();
  db_->foldFloor = -1;
  update(1);
  open();
  repeat();
  EXPECT_EQ(testing::SavedEvents(folder_.path()).size(), expected.size());
}

// The file of a large result goes as soon as the unit that replaced the
// result commits, unless another record shares it; a rollback keeps it.
TEST_P(ChangeLogTest, AReplacedResultsFileGoesAtTheCommit) {
  const std::string large(1 << 17, 'r');
  const OperationKey other{.Principal = "ann", .Command = "save", .ID = "2", .Name = ""};
  for (const OperationKey& key : {kSave, other}) {
    auto tx = begin();
    auto& effects = dynamic_cast<store::EffectsTx&>(*tx);
    ASSERT_TRUE(effects.ClaimOperation(ctx_, key, "fp"));
    ASSERT_TRUE(effects.CompleteOperation(ctx_, key, large));
    ASSERT_TRUE(tx->Commit());
  }
  const auto files = [&]() {
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(privateFile(""))) {
      n += entry.path().filename().string().starts_with("result-");
    }
    return n;
  };
  ASSERT_EQ(files(), 1);
  const auto replace = [&](const OperationKey& key, bool commit) {
    auto tx = begin();
    ASSERT_TRUE(dynamic_cast<store::EffectsTx&>(*tx).ReplaceOperationResult(ctx_, key, "kept"));
    ASSERT_TRUE(commit ? tx->Commit() : tx->Rollback());
  };
  replace(kSave, false);
  EXPECT_EQ(files(), 1);
  replace(kSave, true);
  EXPECT_EQ(files(), 1);  // the other record names it still
  replace(other, true);
  EXPECT_EQ(files(), 0);
  open();
  auto tx = begin();
  auto& effects = dynamic_cast<store::EffectsTx&>(*tx);
  for (const OperationKey& key : {kSave, other}) {
    Result<store::Claim> replay = effects.ClaimOperation(ctx_, key, "fp");
    ASSERT_TRUE(replay && replay->Done);
    EXPECT_EQ(replay->Stored, "kept");
  }
  EXPECT_TRUE(tx->Rollback());
}

// A log folds once it holds more than half the document (and the floor):
// a unit that rewrites many values, a mailing's thousands of row stamps,
// is folded into the document soon after rather than kept beside it.
TEST(FoldDue, WhenTheLogOutgrowsHalfTheDocumentAndTheFloor) {
  constexpr std::int64_t kFloor = 1000;
  struct Case {
    const char* name;
    std::string base;
    std::int64_t size, length, floor;
    bool due;
  };
  const std::vector<Case> cases = {
      {"no document yet", "", 0, 0, kFloor, true},
      {"negative floor", "d", 100000, 10, -1, true},
      {"at half the document", "d", 10000, 5000, kFloor, false},
      {"past half the document", "d", 10000, 5001, kFloor, true},
      {"past half but under the floor", "d", 1000, 900, kFloor, false},
      {"past the floor of a small document", "d", 100, 1001, kFloor, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(foldDue({.base = c.base, .size = c.size, .length = c.length}, c.floor), c.due)
        << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Access, ChangeLogTest,
                         ::testing::Values("exclusive-workspace", "shared-workspace"));

}  // namespace
}  // namespace tessaly::store::zarerid
