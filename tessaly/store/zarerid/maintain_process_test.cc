// A process killed at each step of a maintenance: the workspace opens with
// its old content when the kill came before the journal's commit point,
// and otherwise its next writable open completes the journal, a read-only
// open being refused until then. An earlier commit survives either way,
// the open leaves no stage folder behind, and the archive is under its
// name only when it was whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tessaly/store/zarerid/database.h"
#include "tessaly/store/zarerid/errors.h"
#include "tessaly/store/zarerid/test_util.h"

namespace tessaly::store::zarerid {
namespace {

using testing::Folder;

// Where the kill falls: before the journal's commit point, or at or after
// it.
enum class phase { before, committed };

using crashPoint = testing::CrashPoint<phase>;

value::Value text(std::string_view t) { return value::NewText(t).value(); }

// ITEMS as the entity of its own name, as maintenance plans name tables.
dict::Dictionary itemsTable() {
  dict::Dictionary d = testing::itemsDictionary();
  d.entities[0].name = "ITEMS";
  return d;
}

class MaintainCrashTest : public ::testing::TestWithParam<crashPoint> {
 protected:
  Result<std::unique_ptr<database>> open(const std::string& access) {
    return testing::OpenDatabase(ctx_, access, folder_.path(), itemsTable());
  }

  const Context ctx_ = Context::Background();
  Folder folder_;
};

TEST_P(MaintainCrashTest, TheWorkspaceKeepsItsOldContentOrGetsTheNew) {
  const crashPoint& c = GetParam();
  const bool committed = c.when == phase::committed;
  const std::string access = c.access + "-workspace";
  testing::WriteTable(folder_.File("ITEMS.DBF"), {{.name = "CODE", .type = 'C', .length = 3}},
                      {" I01", " I02", " I03", " I04", " I05"});
  std::ofstream(folder_.File("dict.json")) << itemsTable().ToJSON();
  {
    // An earlier commit, which every crash must leave intact.
    auto db = open(access);
    ASSERT_TRUE(db) << db.error().message();
    auto tx = (*db)->Begin(ctx_, TxMode::Write, {.Actor = "ann", .Now = {}}).value();
    ASSERT_TRUE(tx->Update(ctx_, "ITEMS", {value::NewInteger(3)}, 1, {{"code", text("OLD")}}));
    ASSERT_TRUE(tx->Commit());
    ASSERT_TRUE((*db)->Close());
  }
  ASSERT_TRUE(testing::KilledAt(TY_ZARERID_WORKSPACE_PEER, folder_.path(),
                                folder_.File("dict.json"), c.access, c.point, c.n,
                                "maintain ITEMS " + folder_.File("backup.zip")));

  const bool pending = std::filesystem::exists(folder_.File(".tessaly/pending.json"));
  EXPECT_EQ(pending, committed && c.point != "install:removed");
  const bool archiving = c.point.starts_with("archive:");
  EXPECT_EQ(testing::NamesStartingWith(folder_.File(".tessaly"), "unit-").size(),
            archiving || c.point == "maintain:archived" ? 0u : 1u);
  EXPECT_EQ(std::filesystem::exists(folder_.File("backup.zip")), !archiving);
  EXPECT_EQ(testing::NamesStartingWith(folder_.path(), ".zarerid-archive-").size(),
            archiving ? 1u : 0u);
  if (pending) {
    auto refused = open("exclusive-readonly");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().Is(ErrMaintenance)) << refused.error().message();
  }
  auto db = open(access);
  ASSERT_TRUE(db) << db.error().message();
  EXPECT_FALSE(std::filesystem::exists(folder_.File(".tessaly/pending.json")));
  EXPECT_EQ(testing::NamesStartingWith(folder_.File(".tessaly"), "unit-"), std::set<std::string>{});
  EXPECT_EQ(testing::NamesStartingWith(folder_.path(), ".zarerid-archive-"),
            std::set<std::string>{});
  Result<std::vector<record::Record>> items = testing::ReadRecords(ctx_, **db, "ITEMS");
  ASSERT_TRUE(items) << items.error().message();
  const std::vector<record::Record>& found = *items;
  ASSERT_EQ(found.size(), 5u);
  EXPECT_EQ(found[2].Values->at("code"), text("OLD"));
  EXPECT_EQ(found[2].Version, 2);
  EXPECT_EQ(found[2].UpdatedBy, "ann");
  const record::Record& repaired = found[0];
  EXPECT_EQ(repaired.Values->at("code"), text(committed ? "Z01" : "I01"));
  EXPECT_EQ(repaired.Version, committed ? 2 : 1);
  EXPECT_EQ(repaired.UpdatedBy, committed ? "peer" : "");
  EXPECT_EQ((*db)->tables.at("ITEMS")->cdx.empty(), !committed);
  EXPECT_EQ(std::filesystem::exists(folder_.File("ITEMS.CDX")), committed);
  EXPECT_TRUE((*db)->Close());
}

std::vector<crashPoint> points() {
  std::vector<crashPoint> out;
  for (const char* point :
       {"archive:created", "archive:entry", "archive:closed", "maintain:archived",
        "maintain:copied", "maintain:requested", "maintain:stamped", "maintain:written",
        "publish:flushed", "publish:written"}) {
    out.push_back({"exclusive", point, 1, phase::before});
  }
  // The copies of the table, its new index and the metadata.
  out.push_back({"exclusive", "publish:committed", 1, phase::committed});
  for (int n = 1; n <= 3; ++n) out.push_back({"exclusive", "install:moved", n, phase::committed});
  out.push_back({"exclusive", "install:removed", 1, phase::committed});
  out.push_back({"shared", "archive:entry", 2, phase::before});
  out.push_back({"shared", "maintain:requested", 1, phase::before});
  out.push_back({"shared", "publish:committed", 1, phase::committed});
  out.push_back({"shared", "install:moved", 2, phase::committed});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Points, MaintainCrashTest, ::testing::ValuesIn(points()),
                         testing::CrashPointName<crashPoint>);

}  // namespace
}  // namespace tessaly::store::zarerid
