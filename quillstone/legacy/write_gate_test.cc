// With the key functions registered, the tables whose tags call them take
// writes through the DBF driver, and their tags stay what a fresh build
// over the written file gives; a backup of the workspace restores with
// every tag rebuilt.
#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "quillstone/legacy/register.h"
#include "quillstone/legacy/test_util.h"
#include "tessaly/base/temp_dir.h"
#include "tessaly/record/record.h"
#include "tessaly/store/zarerid/backup.h"
#include "tessaly/store/zarerid/restore.h"
#include "tessaly/value/value.h"
#include "xbase/functions.h"

namespace quillstone::legacy {
namespace {

namespace fs = std::filesystem;
using tessaly::Status;
using tessaly::store::zarerid::testing::legacyDictionary;
using tessaly::store::zarerid::testing::legacyDriver;
using tessaly::store::zarerid::testing::ReadBytes;

const tessaly::Context kCtx = tessaly::Context::Background();

tessaly::value::Value text(std::string_view t) { return tessaly::value::NewText(t).value(); }
tessaly::record::ID id(std::int64_t n) { return {tessaly::value::NewInteger(n)}; }

// The record numbers of the first two live records of a table.
std::vector<std::int64_t> liveRecords(const std::string& dbf) {
  std::vector<std::int64_t> out;
  auto rows = testing::ReadTable(dbf);
  EXPECT_TRUE(rows) << rows.error().message();
  // Record numbers start at 1 while ReadTable puts record n at index n - 1. With record 1 deleted
  // and 2 and 3 live, the result is 2, 3. A failed read skips the loop, as EXPECT_TRUE does not
  // return.
  for (std::size_t n = 1; rows && n <= rows->size() && out.size() < 2; ++n) {
    if (!(*rows)[n - 1].deleted) out.push_back(static_cast<std::int64_t>(n));
  }
  return out;
}

// `entity` is the name the driver's calls take, `table` the base name of the files, and
// `best_time` tells writeEach whether to set that field too.
struct written {
  std::string entity, table;
  bool best_time;
};
const written kWritten[] = {
    {"orders", "ORDERS", true}, {"customer", "CUSTOMER", false}, {"contract", "CONTRACT", true}};

// The first two live records of each written table, by entity, read
// while no database has the folder open.
using liveRecordsOf = std::map<std::string, std::vector<std::int64_t>>;
liveRecordsOf firstLive(const std::string& dir) {
  liveRecordsOf out;
  for (const written& w : kWritten) out[w.entity] = liveRecords(dir + "/" + w.table + ".DBF");
  return out;
}

// An insert, an update of STREET (and BEST_TIME) and a soft delete in each
// of ORDERS, CUSTOMER and CONTRACT, in one unit.
Status writeEach(tessaly::store::DB& db, const liveRecordsOf& lives) {
  // One unit holds all nine writes, three for each table. `lives` must have two records for every
  // entity, since both are indexed without a check.
  TY_ASSIGN_OR_RETURN(auto tx,
                      db.Begin(kCtx, tessaly::store::TxMode::Write, {.Actor = "ann", .Now = {}}));
  for (const written& w : kWritten) {
    // STREET and BEST_TIME are fields that the product's tag expressions read, so these values
    // make the driver compute new keys through the registered functions.
    tessaly::record::ValueMap inserted = {{"street", text("12 NEW ST")}};
    tessaly::record::ValueMap updated = {{"street", text("APT 4-B 7 ELM RD")}};
    if (w.best_time) {
      inserted["best_time"] = text("2:30");
      updated["best_time"] = text("10:30");
    }
    TY_TRY(tx->Insert(kCtx, w.entity, inserted));
    const std::vector<std::int64_t>& live = lives.at(w.entity);
    // Update needs the version of the record as it stands, so the record is read first.
    TY_ASSIGN_OR_RETURN(tessaly::record::Record first, tx->Get(kCtx, w.entity, id(live[0])));
    TY_TRY(tx->Update(kCtx, w.entity, *first.ID, first.Version, updated));
    // A different record from the updated one, so the delete does not hide what the update did to
    // the tags.
    TY_ASSIGN_OR_RETURN(tessaly::record::Record second, tx->Get(kCtx, w.entity, id(live[1])));
    TY_TRY(tx->SoftDelete(kCtx, w.entity, *second.ID, second.Version));
  }
  Status done = tx->Commit();
  // The rollback's own status is dropped, so the caller sees why the commit failed.
  if (!done) (void)tx->Rollback();
  return done;
}

TEST(WriteGateTest, TablesWithProductKeysTakeWritesAndKeepTheirTagsExact) {
  // Each test registers for itself, so it can run alone or in any order; the second call in a
  // process does nothing.
  Register(testing::TestClock());
  tessaly::TempDir folder("legacy");
  tessaly::TempDir scratch("legacy-scratch");
  testing::CopyWorkspace(folder.path());
  const liveRecordsOf live = firstLive(folder.path());
  const tessaly::dict::Dictionary d = legacyDictionary();
  auto db = testing::OpenWorkspace("exclusive-workspace", folder.path(), d, legacyDriver());
  ASSERT_TRUE(db) << db.error().message();
  Status done = writeEach(**db, live);
  ASSERT_TRUE(done) << done.error().message();
  // Two separate checks follow: the driver's own inspection while the database is open, then a
  // comparison with freshly built tags once it is closed.
  auto problems = (*db)->Inspector().Check(kCtx, d);
  ASSERT_TRUE(problems) << problems.error().message();
  for (const tessaly::Error& e : *problems) ADD_FAILURE() << e.message();
  ASSERT_TRUE((*db)->Close());

  for (const written& w : kWritten) {
    SCOPED_TRACE(w.table);
    const std::string base = folder.File(w.table);
    auto rows = testing::ReadTable(base + ".DBF");
    ASSERT_TRUE(rows);
    // The insert appended its record, so it is the last one. Character fields are padded with
    // blanks to their width, hence the trim.
    EXPECT_EQ(xbase::TrimRight(rows->back().values.at("STREET").bytes()), "12 NEW ST");
    auto stored = testing::CdxEntries(ReadBytes(base + ".CDX"));
    ASSERT_TRUE(stored) << stored.error().message();
    // Built over a copy in `scratch`, so the files under test stay untouched.
    auto fresh = testing::FreshTags(base + ".DBF", w.table, scratch.path());
    ASSERT_TRUE(fresh) << fresh.error().message();
    // The loop below walks only the fresh tags; the count rules out a stored tag that the manifest
    // does not have.
    EXPECT_EQ(stored->size(), testing::ManifestTags(w.table).size());
    for (const auto& [tag, entries] : *fresh) {
      EXPECT_EQ(stored->at(tag), entries) << tag;
    }
  }
}

// The files of a folder, not descending into subfolders, with their bytes.
std::map<std::string, std::string> files(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.is_regular_file()) out[entry.path().filename()] = ReadBytes(entry.path());
  }
  return out;
}

// The parameter is the access mode the workspace is opened with.
class RestoreRoundTripTest : public ::testing::TestWithParam<std::string> {};

// Archives the workspace, changes it, restores the archive, and compares the files with those of
// the moment the archive was made.
TEST_P(RestoreRoundTripTest, EveryTableComesBackWithItsTagsRebuilt) {
  Register(testing::TestClock());
  tessaly::TempDir folder("legacy");
  tessaly::TempDir archives("legacy-archives");
  testing::CopyWorkspace(folder.path());
  const liveRecordsOf live = firstLive(folder.path());
  const tessaly::dict::Dictionary d = legacyDictionary();
  auto db = testing::OpenWorkspace(GetParam(), folder.path(), d, legacyDriver());
  ASSERT_TRUE(db) << db.error().message();
  // Taken after opening, so it includes what opening and the migration wrote, and before the
  // archive, so both hold the same state.
  const std::map<std::string, std::string> archived = files(folder.path());
  const std::string backup = archives.File("backup.zip");
  {
    // Archive works inside a write unit, but nothing in the unit is to be kept, so it ends in a
    // rollback. The block ends it before writeEach begins its own.
    auto tx = (*db)->Begin(kCtx, tessaly::store::TxMode::Write, {.Actor = "ann", .Now = {}});
    ASSERT_TRUE(tx) << tx.error().message();
    Status saved = tessaly::store::zarerid::Archive(kCtx, **tx, backup);
    ASSERT_TRUE(saved) << saved.error().message();
    ASSERT_TRUE((*tx)->Rollback());
  }
  // Changed after the backup, so that the restore has something to undo.
  Status changed = writeEach(**db, live);
  ASSERT_TRUE(changed) << changed.error().message();

  int failed = 0;
  // zip_discard closes the archive without writing to it. If zip_open fails, the pointer is null,
  // the deleter is not called and `failed` holds the error code.
  std::unique_ptr<zip_t, decltype(&zip_discard)> source(
      zip_open(backup.c_str(), ZIP_RDONLY, &failed), zip_discard);
  ASSERT_NE(source, nullptr) << failed;
  tessaly::store::zarerid::RestorePlan plan;
  const schema::Catalog catalog = schema::Load().value();
  for (const schema::Table& table : catalog.Tables) {
    // A table without indexes has no tags to rebuild and stays out of the plan.
    if (!table.Indexes.empty()) plan.Tables[table.Name] = testing::ManifestTags(table.Name);
  }
  // Guards the point of the test: these are the tables whose tags call the product's functions.
  ASSERT_TRUE(plan.Tables.contains("ORDERS") && plan.Tables.contains("CUSTOMER") &&
              plan.Tables.contains("CONTRACT"));
  // A second file, since backup.zip is the source being read.
  plan.Archive = archives.File("before-restore.zip");
  plan.Notify = [](std::string_view, std::int64_t, std::int64_t) {};
  plan.Source = source.get();
  // Opens the staged files as a database of their own to prove that they can be opened, then
  // removes the .tessaly folder so that the trial leaves none behind in the stage.
  plan.Validate = [&d](const tessaly::Context& ctx, const std::string& stage) -> Status {
    TY_ASSIGN_OR_RETURN(
        auto trial,
        legacyDriver().Open(ctx, {{"access", "exclusive-workspace"}, {"dir", stage}}, d, {}));
    TY_TRY(trial->Close());
    fs::remove_all(stage + "/.tessaly");
    return {};
  };
  {
    auto tx = (*db)->Begin(kCtx, tessaly::store::TxMode::Write, {.Actor = "bob", .Now = {}});
    ASSERT_TRUE(tx) << tx.error().message();
    // The unit is rolled back even after success; the checks below expect the restored files to
    // stay in place all the same.
    Status restored = tessaly::store::zarerid::Restore(kCtx, **tx, plan);
    (void)(*tx)->Rollback();
    ASSERT_TRUE(restored) << restored.error().message();
  }
  ASSERT_TRUE((*db)->Close());

  const std::map<std::string, std::string> now = files(folder.path());
  // Only names that were there at the archive are checked. Files that are neither DBF nor CDX need
  // only exist.
  for (const auto& [name, bytes] : archived) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(now.contains(name));
    if (name.ends_with(".DBF")) {
      EXPECT_TRUE(now.at(name) == bytes);
    } else if (name.ends_with(".CDX")) {
      // A rebuilt bag may arrange its pages differently and still hold the same keys, so tags are
      // compared entry by entry and not as bytes.
      auto before = testing::CdxEntries(bytes);
      auto after = testing::CdxEntries(now.at(name));
      ASSERT_TRUE(before && after);
      // Dropping the four characters of the extension gives the table's name: ORDERS.CDX has ten,
      // which leaves ORDERS. at() throws if the plan lacks the table.
      EXPECT_EQ(after->size(), plan.Tables.at(name.substr(0, name.size() - 4)).size());
      for (const auto& [tag, entries] : *after) EXPECT_EQ(entries, before->at(tag)) << tag;
    }
  }
}

// The mode applies to the workspace only; the trial opening of the stage is exclusive in both
// runs.
INSTANTIATE_TEST_SUITE_P(Access, RestoreRoundTripTest,
                         ::testing::Values("exclusive-workspace", "shared-workspace"));

}  // namespace
}  // namespace quillstone::legacy
