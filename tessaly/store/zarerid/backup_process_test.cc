// Backups seen from a second process killed at each of their write points:
// the workspace opens as it was, an archive may be left incomplete, and a
// backup copy reaches its destination name only once it is whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "tessaly/store/zarerid/database.h"
#include "tessaly/store/zarerid/test_util.h"

namespace tessaly::store::zarerid {
namespace {

namespace fs = std::filesystem;
using testing::Folder;
using testing::itemsDictionary;
using testing::ReadBytes;

struct crashPoint {
  std::string access;   // "exclusive" or "shared"
  std::string command;  // the peer's "archive" or "backup"
  std::string point;
  int n = 1;
};

void PrintTo(const crashPoint& c, std::ostream* os) {
  *os << c.access << " " << c.command << " " << c.point << c.n;
}

value::Value text(std::string_view t) { return value::NewText(t).value(); }

// The bytes of every file under `dir`, by its path there.
std::map<std::string, std::string> contents(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) {
      out[fs::relative(entry.path(), dir).string()] = ReadBytes(entry.path().string());
    }
  }
  return out;
}

class BackupCrashTest : public ::testing::TestWithParam<crashPoint> {
 protected:
  std::unique_ptr<database> open() {
    auto opened =
        testing::OpenDatabase(ctx_, GetParam().access + "-workspace", dir_, itemsDictionary());
    EXPECT_TRUE(opened) << opened.error().message();
    return opened ? std::move(*opened) : nullptr;
  }

  const Context ctx_ = Context::Background();
  Folder folder_;
  const std::string dir_ = folder_.File("workspace");
};

TEST_P(BackupCrashTest, TheWorkspaceOpensUnchanged) {
  const crashPoint& c = GetParam();
  fs::create_directory(dir_);
  testing::WriteTable(dir_ + "/ITEMS.DBF", {{.name = "CODE", .type = 'C', .length = 3}},
                      {" I01", " I02", " I03"});
  std::ofstream(folder_.File("dict.json")) << itemsDictionary().ToJSON();
  // A commit before the backup gives the workspace metadata to back up.
  std::unique_ptr<database> db = open();
  ASSERT_NE(db, nullptr);
  {
    auto tx = db->Begin(ctx_, TxMode::Write, {.Actor = "ann", .Now = {}}).value();
    ASSERT_TRUE(tx->Update(ctx_, "items", {value::NewInteger(3)}, 1, {{"code", text("OLD")}}));
    ASSERT_TRUE(tx->Commit());
  }
  if (c.access == "exclusive") db.reset();
  const std::map<std::string, std::string> before = contents(dir_);

  const std::string destination = folder_.File(c.command == "archive" ? "backup.zip" : "copy");
  ASSERT_TRUE(testing::KilledAt(TY_ZARERID_WORKSPACE_PEER, dir_, folder_.File("dict.json"),
                                c.access, c.point, c.n, c.command + " " + destination));

  // Every file of the workspace is as it was; the only newcomer allowed is
  // the metadata a shared workspace exported for the backup.
  std::map<std::string, std::string> after = contents(dir_);
  std::erase_if(after,
                [](const auto& entry) { return entry.first.starts_with(".tessaly/archive-"); });
  EXPECT_EQ(after, before);

  if (db == nullptr) db = open();
  ASSERT_NE(db, nullptr);
  {
    auto tx = db->Begin(ctx_, TxMode::ReadSnapshot, {});
    ASSERT_TRUE(tx) << tx.error().message();
    Result<record::Record> earlier = (*tx)->Get(ctx_, "items", {value::NewInteger(3)});
    ASSERT_TRUE(earlier) << earlier.error().message();
    EXPECT_EQ(earlier->Values->at("code"), text("OLD"));
    EXPECT_EQ(earlier->Version, 2);
    EXPECT_EQ(earlier->UpdatedBy, "ann");
    ASSERT_TRUE((*tx)->Rollback());
  }

  if (c.command == "archive") {
    EXPECT_TRUE(fs::exists(destination));  // reserved from the start, perhaps incomplete
  } else if (c.point == "backup:moved") {
    Status verified = db->Verify(ctx_, destination);
    EXPECT_TRUE(verified) << verified.error().message();
  } else {
    EXPECT_FALSE(fs::exists(destination));
  }
  EXPECT_TRUE(db->Close());
}

// Both backups hold the table and the metadata: two entries, two copies.
std::vector<crashPoint> points() {
  std::vector<crashPoint> out;
  for (std::string access : {"exclusive", "shared"}) {
    out.push_back({access, "archive", "archive:created", 1});
    out.push_back({access, "archive", "archive:entry", 1});
    out.push_back({access, "archive", "archive:entry", 2});
    out.push_back({access, "archive", "archive:closed", 1});
    out.push_back({access, "backup", "backup:copied", 1});
    out.push_back({access, "backup", "backup:copied", 2});
    out.push_back({access, "backup", "backup:manifest", 1});
    out.push_back({access, "backup", "backup:moved", 1});
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Points, BackupCrashTest, ::testing::ValuesIn(points()),
                         testing::CrashPointName<crashPoint>);

}  // namespace
}  // namespace tessaly::store::zarerid
