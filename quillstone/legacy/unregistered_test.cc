// A program that never links the product's code into the request module:
// the tables whose tags call the product's key functions refuse every
// write and stay as they were, and maintenance finds no routine.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "quillstone/legacy/test_util.h"
#include "tessaly/base/temp_dir.h"
#include "tessaly/store/zarerid/maintain.h"
#include "tessaly/value/value.h"

namespace quillstone::legacy {
namespace {

namespace fs = std::filesystem;
using tessaly::store::zarerid::testing::ReadBytes;

const tessaly::Context kCtx = tessaly::Context::Background();

// The DBF and CDX files of a folder with their bytes.
std::map<std::string, std::string> tableFiles(const std::string& dir) {
  // Keyed by name, so two snapshots compare with == whatever order the directory lists its entries
  // in.
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename();
    // Files of other kinds are left out, so one that appears beside the tables does not count as a
    // change.
    if (name.ends_with(".DBF") || name.ends_with(".CDX")) out[name] = ReadBytes(entry.path());
  }
  return out;
}

TEST(UnregisteredTest, InsertsAreRefusedAndTheFilesStayAsTheyWere) {
  tessaly::TempDir folder("legacy");
  testing::CopyWorkspace(folder.path());
  // Taken before the database opens, so a change made by opening or by the migration in
  // OpenWorkspace would show as well.
  const std::map<std::string, std::string> before = tableFiles(folder.path());
  const tessaly::dict::Dictionary d = tessaly::store::zarerid::testing::legacyDictionary();
  auto db = testing::OpenWorkspace("exclusive-workspace", folder.path(), d,
                                   tessaly::store::zarerid::testing::legacyDriver());
  ASSERT_TRUE(db) << db.error().message();
  for (const char* entity : {"orders", "customer", "contract"}) {
    SCOPED_TRACE(entity);
    // Each entity gets a unit of its own, so one refusal cannot be the cause of the next.
    auto tx = (*db)->Begin(kCtx, tessaly::store::TxMode::Write, {.Actor = "ann", .Now = {}});
    ASSERT_TRUE(tx) << tx.error().message();
    auto inserted =
        (*tx)->Insert(kCtx, entity, {{"street", tessaly::value::NewText("12 NEW ST").value()}});
    EXPECT_FALSE(inserted);
    // Commit is reached only if the insert was accepted, and would then have to fail in its turn.
    EXPECT_FALSE(inserted && (*tx)->Commit());
    (void)(*tx)->Rollback();
  }
  // Closed before the second snapshot, so that the comparison covers whatever closing writes.
  ASSERT_TRUE((*db)->Close());
  EXPECT_TRUE(tableFiles(folder.path()) == before);
}

TEST(UnregisteredTest, MaintenanceFindsNoRoutine) {
  tessaly::TempDir folder("legacy");
  testing::CopyWorkspace(folder.path());
  // The plan below speaks of tables, so the entity has to carry its table's name; the dictionary
  // and driver are cut down to ZIP alone.
  auto [d, driver] = testing::NamedAsTables({"ZIP"});
  auto db = testing::OpenWorkspace("exclusive-workspace", folder.path(), d, driver);
  ASSERT_TRUE(db) << db.error().message();
  auto tx = (*db)->Begin(kCtx, tessaly::store::TxMode::Write, {.Actor = "ann", .Now = {}});
  ASSERT_TRUE(tx) << tx.error().message();
  tessaly::store::zarerid::MaintenancePlan plan{
      .Tables = {{"ZIP", testing::ManifestTags("ZIP")}},
      .Archive = folder.File("backup.zip"),
      .Notify = [](std::string_view, std::int64_t, std::int64_t) {}};
  // The status is kept and checked after the rollback, so the unit ends whether or not the call
  // failed.
  tessaly::Status done = tessaly::store::zarerid::Maintain(kCtx, **tx, plan);
  (void)(*tx)->Rollback();
  ASSERT_FALSE(done);
  // The message is matched too, since a failure for some other reason, such as a bad plan, would
  // also make `done` false.
  EXPECT_NE(done.error().message().find("No maintenance module linked"), std::string::npos)
      << done.error().message();
  EXPECT_TRUE((*db)->Close());
}

}  // namespace
}  // namespace quillstone::legacy
