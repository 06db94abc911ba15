// Backups seen from a second process killed at each of their write points:
// the workspace opens as it was, and an archive or a backup copy reaches
// its destination name only once it is whole, its temporary file or folder
// going at the next backup of its kind made beside it.
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "tessaly/store/zarerid/archive.h"
#include "tessaly/store/zarerid/backup.h"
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

// The names of the entries of `dir`.
std::set<std::string> names(const std::string& dir) {
  std::set<std::string> out;
  for (const auto& entry : fs::directory_iterator(dir)) {
    out.insert(entry.path().filename().string());
  }
  return out;
}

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

  // Beside the destination nothing but what the backup was making: the
  // archive's temporary file, or the copy's temporary folder.
  const std::string temporary = c.command == "archive" ? ".zarerid-archive-" : ".zarerid-backup-";
  std::set<std::string> beside = names(folder_.path());
  for (const char* own : {"workspace", "dict.json"}) beside.erase(own);
  beside.erase(fs::path(destination).filename().string());
  const bool unfinished = c.point != "backup:moved" && c.point != "archive:moved";
  ASSERT_EQ(beside.size(), unfinished ? 1u : 0u);
  if (unfinished) {
    EXPECT_TRUE(beside.begin()->starts_with(temporary)) << *beside.begin();
  }

  // After the next writable open every file of the workspace is as it was:
  // the open removed the metadata a shared workspace exported for the
  // backup.
  if (db != nullptr) {
    EXPECT_TRUE(db->Close());
  }
  db = open();
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(contents(dir_), before);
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

  if (unfinished) {
    EXPECT_FALSE(fs::exists(destination));
  } else if (c.command == "archive") {
    // Whole: every entry as its source.
    int failed = 0;
    std::unique_ptr<zip_t, decltype(&zip_discard)> zip(
        zip_open(destination.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &failed), zip_discard);
    ASSERT_NE(zip, nullptr) << failed;
    const zip_int64_t items = zip_name_locate(zip.get(), "ITEMS.DBF", 0);
    ASSERT_GE(items, 0);
    EXPECT_TRUE(checkEntry(dir_ + "/ITEMS.DBF", zip.get(), static_cast<zip_uint64_t>(items)));
  } else {
    Status verified = db->Verify(ctx_, destination);
    EXPECT_TRUE(verified) << verified.error().message();
  }
  // The next backup of the kind made in the same folder removes what the
  // dead one left.
  Status again;
  if (c.command == "archive") {
    auto tx = db->Begin(ctx_, TxMode::Write, {});
    ASSERT_TRUE(tx) << tx.error().message();
    again = Archive(ctx_, **tx, folder_.File("again.zip"));
    EXPECT_TRUE((*tx)->Rollback());
  } else {
    again = db->Create(ctx_, folder_.File("again"));
  }
  ASSERT_TRUE(again) << again.error().message();
  beside = names(folder_.path());
  EXPECT_EQ(std::ranges::count_if(
                beside, [&](const std::string& name) { return name.starts_with(temporary); }),
            0);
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
    out.push_back({access, "archive", "archive:moved", 1});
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
