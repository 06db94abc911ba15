// Restores of testdata/archive-v1.zip, an archive of a small workspace
// frozen as the driver wrote archives when it was made, into a fresh
// exclusive and a fresh shared workspace: what the workspace held must read
// the same through the store, and its sequence, durable operation and
// outbox must go on from where they were. The checks use the store's
// interfaces only, so that they hold whatever form the metadata takes on
// disk.
//
// writeArchive made the frozen file, and the same units give the archive
// that the driver makes now, which the tests restore as well. The two
// differ: the driver now carries the audit entries and messages in an
// entry of their own. Never remake the file to fit a change of the driver:
// its point is that an older one wrote it.
#include <gtest/gtest.h>
#include <zip.h>

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tessaly/store/store.h"
#include "tessaly/store/zarerid/backup.h"
#include "tessaly/store/zarerid/database.h"
#include "tessaly/store/zarerid/restore.h"
#include "tessaly/store/zarerid/test_util.h"

namespace tessaly::store::zarerid {
namespace {

using namespace std::chrono_literals;
using testing::Folder;
using testing::id;

const std::string kFixture = "archive-v1.zip";

// When the archived units ran, and when the tests' own units run: within
// the days a completed operation is kept.
constexpr Instant kAnnAt = std::chrono::sys_days{2025y / 1 / 6} + 9h;
constexpr Instant kBobAt = kAnnAt + 30min + 123456us;
constexpr Instant kLater = kAnnAt + 25h;

const store::OperationKey kSave{.Principal = "bob", .Command = "save", .ID = "op-1"};
const std::string kFingerprint = "fp-1";
// Bytes that are no text, as a result may hold.
const std::string kResult = std::string("stored\0\xff", 8);

// The outbox messages the archived unit enqueued under kSave.
struct message {
  std::string kind, key, payload;
};
const std::vector<message> kMessages = {{"mail", "m-1", "to ann"},
                                        {"mail", "m-2", std::string("\x01\0\x02", 3)}};

// The sequence starts at 100; the archived unit took 101.
Driver fixtureDriver() {
  Driver driver;
  driver.Sequences = {{"invoices", 100}};
  return driver;
}

dict::Dictionary fixtureDictionary() {
  return {
      .format = 1,
      .app = "test",
      .entities = {testing::CodeEntity("items", "ITEMS"), testing::CodeEntity("parts", "PARTS")}};
}

// ITEMS and PARTS in `dir`, holding `items` and `parts` as raw records.
void writeTables(const std::string& dir, const std::vector<std::string>& items,
                 const std::vector<std::string>& parts) {
  const std::vector<xbase::Field> fields = {{.name = "CODE", .type = 'C', .length = 3}};
  testing::WriteTable(dir + "/ITEMS.DBF", fields, items);
  testing::WriteTable(dir + "/PARTS.DBF", fields, parts);
}

value::Value code(std::string_view text) { return value::NewText(text).value(); }

store::EffectsTx& effects(store::Tx& tx) { return dynamic_cast<store::EffectsTx&>(tx); }

// Two legacy items the store never wrote, then two units: ann inserts,
// bob updates, soft-deletes, takes a number and completes a durable save
// with its audit entry and messages; then the archive at `path`.
void writeArchive(const std::string& path) {
  const Context ctx = Context::Background();
  Folder folder;
  writeTables(folder.path(), {" I01", " I02"}, {});
  auto db = testing::OpenDatabase(ctx, "exclusive-workspace", folder.path(), fixtureDictionary(),
                                  fixtureDriver());
  ASSERT_TRUE(db) << db.error().message();
  {
    auto tx = testing::BeginOrNull(**db, TxMode::Write, {.Actor = "ann", .Now = kAnnAt});
    ASSERT_NE(tx, nullptr);
    ASSERT_EQ(tx->Insert(ctx, "items", {{"code", code("I03")}}).value(), id(3));
    ASSERT_EQ(tx->Insert(ctx, "parts", {{"code", code("P01")}}).value(), id(1));
    ASSERT_EQ(tx->Insert(ctx, "parts", {{"code", code("P02")}}).value(), id(2));
    ASSERT_TRUE(tx->Commit());
  }
  {
    auto tx = testing::BeginOrNull(**db, TxMode::Write, {.Actor = "bob", .Now = kBobAt});
    ASSERT_NE(tx, nullptr);
    ASSERT_TRUE(tx->Update(ctx, "items", id(2), 1, {{"code", code("J02")}}));
    ASSERT_TRUE(tx->SoftDelete(ctx, "parts", id(2), 1));
    ASSERT_EQ(tx->Next(ctx, "invoices").value(), 101);
    ASSERT_FALSE(effects(*tx).ClaimOperation(ctx, kSave, kFingerprint).value().Done);
    ASSERT_TRUE(effects(*tx).CompleteOperation(ctx, kSave, kResult));
    ASSERT_TRUE(effects(*tx).AppendAudit(ctx, kSave, "saved op-1"));
    for (const message& m : kMessages) {
      ASSERT_TRUE(effects(*tx).EnqueueOutbox(ctx, kSave, m.kind, m.key, m.payload));
    }
    ASSERT_TRUE(tx->Commit());
  }
  auto tx = testing::BeginOrNull(**db, TxMode::Write, {});
  ASSERT_NE(tx, nullptr);
  Status archived = Archive(ctx, *tx, path);
  ASSERT_TRUE(archived) << archived.error().message();
  ASSERT_TRUE(tx->Rollback());
  ASSERT_TRUE((*db)->Close());
}

// A record as the store gives it, in the terms the tests compare.
struct row {
  std::string entity;
  std::int64_t id = 0;
  std::string code;
  std::int64_t version = 0;
  std::string updatedBy;
  Instant updatedAt{};
  std::optional<Instant> deletedAt{};

  friend bool operator==(const row&, const row&) = default;
};

void PrintTo(const row& r, std::ostream* os) {
  *os << r.entity << " " << r.id << " " << r.code << " v" << r.version << " by '" << r.updatedBy
      << "' at " << FormatRFC3339(r.updatedAt);
  if (r.deletedAt) *os << " deleted at " << FormatRFC3339(*r.deletedAt);
}

// The workspace as the archive holds it. A record the store never wrote
// has the first version and no stamp.
const std::vector<row> kArchived = {
    {"items", 1, "I01", 1, "", Instant{}, std::nullopt},
    {"items", 2, "J02", 2, "bob", kBobAt, std::nullopt},
    {"items", 3, "I03", 1, "ann", kAnnAt, std::nullopt},
    {"parts", 1, "P01", 1, "ann", kAnnAt, std::nullopt},
    {"parts", 2, "P02", 2, "bob", kBobAt, kBobAt},
};

// The workspace kind, and whether the archive is the frozen one or one the
// driver makes now, which carries its audit entry and messages in an entry
// of their own.
struct source {
  std::string access;
  bool now = false;
};

void PrintTo(const source& s, std::ostream* os) {
  *os << s.access << (s.now ? " from a new archive" : " from the frozen archive");
}

class ArchiveFixtureTest : public ::testing::TestWithParam<source> {
 protected:
  // A workspace of empty tables, replaced by the archive and opened again.
  void SetUp() override {
    std::string archive = testing::TestData(kFixture);
    if (GetParam().now) {
      archive = folder_.File("new.zip");
      writeArchive(archive);
    }
    writeTables(folder_.path(), {}, {});
    open();
    ASSERT_NE(db_, nullptr);
    int failed = 0;
    std::unique_ptr<zip_t, decltype(&zip_discard)> source(
        zip_open(archive.c_str(), ZIP_RDONLY, &failed), zip_discard);
    ASSERT_NE(source, nullptr) << failed;
    RestorePlan plan;
    plan.Archive = folder_.File("before-restore.zip");
    plan.Notify = [](std::string_view, std::int64_t, std::int64_t) {};
    plan.Source = source.get();
    plan.Validate = [](const Context&, const std::string&) { return Status{}; };
    auto tx = begin();
    ASSERT_NE(tx, nullptr);
    Status restored = Restore(ctx_, *tx, plan);
    (void)tx->Rollback();
    ASSERT_TRUE(restored) << restored.error().message();
    open();
    ASSERT_NE(db_, nullptr);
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
    auto opened = testing::OpenDatabase(ctx_, GetParam().access, folder_.path(),
                                        fixtureDictionary(), fixtureDriver());
    ASSERT_TRUE(opened) << opened.error().message();
    db_ = std::move(*opened);
  }

  std::unique_ptr<store::Tx> begin(const std::string& actor = "carol") {
    return testing::BeginOrNull(*db_, TxMode::Write, {.Actor = actor, .Now = kLater});
  }

  // Every record of both tables.
  std::vector<row> rows() {
    std::vector<row> out;
    for (const char* entity : {"items", "parts"}) {
      Result<std::vector<record::Record>> found = testing::ReadRecords(ctx_, *db_, entity);
      EXPECT_TRUE(found) << found.error().message();
      if (!found) continue;
      for (const record::Record& r : *found) {
        out.push_back({.entity = r.Entity,
                       .id = r.ID->front().Integer().value_or(0),
                       .code = r.Values->at("code").Text().value_or("?"),
                       .version = r.Version,
                       .updatedBy = r.UpdatedBy,
                       .updatedAt = r.UpdatedAt,
                       .deletedAt = r.DeletedAt});
      }
    }
    return out;
  }

  // The stored result of kSave, as a read snapshot finds it.
  Result<std::string> storedResult() {
    TY_ASSIGN_OR_RETURN(std::unique_ptr<store::Tx> tx, db_->Begin(ctx_, TxMode::ReadSnapshot, {}));
    Result<std::string> stored = effects(*tx).ReadOperation(ctx_, kSave);
    TY_TRY(tx->Rollback());
    return stored;
  }

  const Context ctx_ = Context::Background();
  Folder folder_;
  std::unique_ptr<database> db_;
};

TEST_P(ArchiveFixtureTest, TheRecordsReadAsArchived) {
  EXPECT_EQ(rows(), kArchived);
  EXPECT_EQ(storedResult().value_or("none"), kResult);
}

TEST_P(ArchiveFixtureTest, TheDurableSaveAndItsMessagesAreKnown) {
  auto tx = begin("bob");
  ASSERT_NE(tx, nullptr);
  store::EffectsTx& fx = effects(*tx);
  EXPECT_EQ(fx.ReadOperation(ctx_, kSave).value_or("none"), kResult);
  // bob's save sent again runs nothing and answers as it did; another
  // request under its identity is refused.
  Result<store::Claim> replayed = fx.ClaimOperation(ctx_, kSave, kFingerprint);
  ASSERT_TRUE(replayed) << replayed.error().message();
  EXPECT_TRUE(replayed->Done);
  EXPECT_EQ(replayed->Stored, kResult);
  Result<store::Claim> reused = fx.ClaimOperation(ctx_, kSave, "fp-2");
  ASSERT_FALSE(reused);
  EXPECT_TRUE(reused.error().Is(ErrOperationReuse)) << reused.error().message();
  // Another payload first: only the archived message refuses it.
  for (const message& m : kMessages) {
    SCOPED_TRACE(m.key);
    Status other = fx.EnqueueOutbox(ctx_, kSave, m.kind, m.key, m.payload + "!");
    ASSERT_FALSE(other);
    EXPECT_TRUE(other.error().Is(ErrOperationReuse)) << other.error().message();
    Status same = fx.EnqueueOutbox(ctx_, kSave, m.kind, m.key, m.payload);
    EXPECT_TRUE(same) << same.error().message();
  }
  ASSERT_TRUE(tx->Commit());
}

TEST_P(ArchiveFixtureTest, ASaveGoesOnFromTheArchive) {
  {
    auto tx = begin();
    ASSERT_NE(tx, nullptr);
    ASSERT_TRUE(tx->Update(ctx_, "items", id(2), 2, {{"code", code("K02")}}));
    ASSERT_TRUE(tx->Restore(ctx_, "parts", id(2), 2));
    ASSERT_EQ(tx->Insert(ctx_, "items", {{"code", code("I04")}}).value(), id(4));
    EXPECT_EQ(tx->Next(ctx_, "invoices").value(), 102);
    ASSERT_TRUE(tx->Commit());
  }
  open();
  std::vector<row> want = kArchived;
  want[1] = {"items", 2, "K02", 3, "carol", kLater, std::nullopt};
  want.insert(want.begin() + 3, {"items", 4, "I04", 1, "carol", kLater, std::nullopt});
  want.back() = {"parts", 2, "P02", 3, "carol", kLater, std::nullopt};
  EXPECT_EQ(rows(), want);
  EXPECT_EQ(storedResult().value_or("none"), kResult);
  auto tx = begin();
  ASSERT_NE(tx, nullptr);
  EXPECT_EQ(tx->Next(ctx_, "invoices").value(), 103);
  ASSERT_TRUE(tx->Rollback());
}

// A new archive's entry of events restores them; the frozen one had them
// in its metadata, and they reach the events file with the first commit.
TEST_P(ArchiveFixtureTest, TheAuditEntryAndMessagesAreRestored) {
  if (!GetParam().now) {
    auto tx = begin();
    ASSERT_NE(tx, nullptr);
    ASSERT_TRUE(tx->Insert(ctx_, "items", {{"code", code("I04")}}));
    ASSERT_TRUE(tx->Commit());
  }
  std::vector<std::string> payloads;
  for (const auto& [flag, e] : testing::SavedEvents(folder_.path())) payloads.push_back(e.Payload);
  EXPECT_EQ(payloads,
            (std::vector<std::string>{"saved op-1", kMessages[0].payload, kMessages[1].payload}));
}

// A save of the restored workspace appends to its change log and leaves
// the metadata document alone, as a save of any workspace does.
TEST_P(ArchiveFixtureTest, ASaveOfTheRestoredWorkspaceLeavesTheDocument) {
  const std::string document = folder_.File(
      GetParam().access == "shared-workspace" ? ".tessaly/STATE.DBF" : ".tessaly/state.json");
  for (int round = 0; round < 2; ++round) {
    const std::string before = testing::ReadBytes(document);
    auto tx = begin();
    ASSERT_NE(tx, nullptr);
    ASSERT_TRUE(tx->Insert(ctx_, "items", {{"code", code("I04")}}));
    ASSERT_TRUE(tx->Commit());
    // The first save of a shared workspace moves the restored "state.json"
    // into its table.
    if (round == 0 && GetParam().access == "shared-workspace") continue;
    EXPECT_EQ(testing::ReadBytes(document), before) << round;
  }
}

INSTANTIATE_TEST_SUITE_P(Access, ArchiveFixtureTest,
                         ::testing::Values(source{"exclusive-workspace", false},
                                           source{"shared-workspace", false},
                                           source{"exclusive-workspace", true},
                                           source{"shared-workspace", true}));

}  // namespace
}  // namespace tessaly::store::zarerid
