// The temporary files of processes killed part-way: which the next
// writable open or the next backup copy removes, and which they must leave.
#include "tessaly/store/zarerid/leftovers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tessaly/store/zarerid/errors.h"
#include "tessaly/store/zarerid/journal.h"
#include "tessaly/store/zarerid/test_util.h"

namespace tessaly::store::zarerid {
namespace {

namespace fs = std::filesystem;
using testing::Folder;

// The names of the entries of `dir`.
std::set<std::string> names(const std::string& dir) {
  std::set<std::string> out;
  for (const auto& entry : fs::directory_iterator(dir)) {
    out.insert(entry.path().filename().string());
  }
  return out;
}

// Entries of the private directory that only look like leftovers: none is
// removed.
const std::vector<std::string> kKept = {
    "archive-12x",
    "archive-",
    "archive-7.tmp",
    "meta-9",
    "meta-1a",
    "state-3",
    "state-.tmp",
    "state-4.tmp.bak",
    "unit-5",
    "unit-6a",
    "unit-",
    "archive-6",
    ".zarerid-archive-8x",
    // A result file itself is the metadata's.
    "result-" + std::string(64, 'a'),
};

// Makes the leftovers a killed process leaves, and the look-alikes of
// kKept: "meta-9" and "unit-5" files where a folder is made, "archive-6"
// a link to a file outside.
void placeLeftovers(const Folder& folder, const std::string& private_dir) {
  for (const char* name : {"meta-45", "unit-46"}) {
    fs::create_directory(private_dir + "/" + name);
    std::ofstream(private_dir + "/" + name + "/STATE.DBF") << "x";
  }
  for (const char* name : {"archive-123", "state-678.tmp", "result-91.tmp", ".zarerid-archive-9"}) {
    std::ofstream(private_dir + "/" + name) << "x";
  }
  for (const std::string& name : kKept) {
    if (name == "archive-6") {
      std::ofstream(folder.File("outside")) << "x";
      fs::create_symlink(folder.File("outside"), private_dir + "/" + name);
    } else if (name == "unit-6a" || name == "unit-") {
      fs::create_directory(private_dir + "/" + name);
    } else {
      std::ofstream(private_dir + "/" + name) << "x";
    }
  }
}

class PrivateLeftoversTest : public ::testing::TestWithParam<bool> {};

TEST_P(PrivateLeftoversTest, OnlyWhatNoLiveProcessCanOwnGoes) {
  const bool shared = GetParam();
  Folder folder;
  auto opened = openMode(folder.path(), shared, {});
  ASSERT_TRUE(opened) << opened.error().message();
  workspace& ws = **opened;
  placeLeftovers(folder, ws.privateDir);

  std::unique_ptr<testing::Peer> peer;
  std::set<std::string> want(kKept.begin(), kKept.end());
  want.insert("workspace.lock");
  if (shared) {
    want.insert("admission.lock");
    // Another process in the gate may be writing any of them but the
    // archive file, whose lock tells.
    peer = std::make_unique<testing::Peer>(TY_ZARERID_WORKSPACE_PEER);
    ASSERT_EQ(peer->Ask("open " + folder.path() + " shared"), "ok");
    ASSERT_EQ(peer->Ask("enter"), "ok");
    std::set<std::string> before = names(ws.privateDir);
    before.erase(".zarerid-archive-9");
    removeLeftovers(ws);
    EXPECT_EQ(names(ws.privateDir), before);
    ASSERT_EQ(peer->Ask("leave"), "ok");
  }
  // A stage waits for the recovery of a decision still published.
  std::ofstream(ws.privateDir + "/pending.json") << "{}";
  removeLeftovers(ws);
  want.insert({"pending.json", "unit-46"});
  EXPECT_EQ(names(ws.privateDir), want);
  fs::remove(ws.privateDir + "/pending.json");
  removeLeftovers(ws);
  want.erase("pending.json");
  want.erase("unit-46");
  EXPECT_EQ(names(ws.privateDir), want);
  EXPECT_TRUE(fs::exists(folder.File("outside")));
  // The gate was left again.
  if (shared) {
    EXPECT_EQ(peer->Ask("enter"), "ok");
  }
  EXPECT_TRUE(ws.close());
}

INSTANTIATE_TEST_SUITE_P(Accesses, PrivateLeftoversTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Shared" : "Exclusive"; });

// A kill point that leaves a leftover in the private directory, the peer's
// command and the leftover's prefix.
struct killPoint {
  std::string access;
  std::string point;
  int n = 1;
  std::string command;
  std::string leftover;
};

void PrintTo(const killPoint& k, std::ostream* os) { *os << k.access << " " << k.point << k.n; }

class KilledWriterTest : public ::testing::TestWithParam<killPoint> {};

TEST_P(KilledWriterTest, TheNextWritableOpenRemovesItsLeftover) {
  const killPoint& k = GetParam();
  Folder folder;
  const std::string dir = folder.File("workspace");
  fs::create_directory(dir);
  testing::WriteTable(dir + "/ITEMS.DBF", {{.name = "CODE", .type = 'C', .length = 3}},
                      {" I01", " I02", " I03"});
  std::ofstream(folder.File("dict.json")) << testing::itemsDictionary().ToJSON();
  const std::string command =
      k.command == "save" ? k.command : k.command + " " + folder.File("backup");
  ASSERT_TRUE(testing::KilledAt(TY_ZARERID_WORKSPACE_PEER, dir, folder.File("dict.json"), k.access,
                                k.point, k.n, command));
  const std::string private_dir = dir + "/.tessaly";
  EXPECT_EQ(testing::NamesStartingWith(private_dir, k.leftover).size(), 1u);

  const Context ctx = Context::Background();
  const auto open = [&] {
    return testing::OpenDatabase(ctx, k.access + "-workspace", dir, testing::itemsDictionary());
  };
  auto db = open();
  if (!db && db.error().Is(ErrPartialWrite)) {
    // Someone has looked at the interrupted save.
    fs::remove(private_dir + "/save-in-progress");
    db = open();
  }
  ASSERT_TRUE(db) << db.error().message();
  EXPECT_EQ(testing::NamesStartingWith(private_dir, k.leftover), std::set<std::string>{});
  EXPECT_TRUE((*db)->Close());
}

INSTANTIATE_TEST_SUITE_P(
    Points, KilledWriterTest,
    ::testing::Values(killPoint{"exclusive", "save:written", 1, "save", "state-"},
                      killPoint{"shared", "writeTable:written", 1, "save", "meta-"},
                      killPoint{"shared", "archive:entry", 1, "archive", "archive-"},
                      killPoint{"shared", "backup:copied", 2, "backup", "archive-"}),
    testing::CrashPointName<killPoint>);

TEST(CopyFolderTest, ASweepRemovesTheDeadCopiesAndLeavesTheLiveOne) {
  Folder folder;
  const std::string dir = folder.path();
  Result<copyFolder> live = reserveCopyFolder(dir);
  ASSERT_TRUE(live) << live.error().message();
  const std::string live_name = fs::path(live->path).filename().string();
  EXPECT_TRUE(live_name.starts_with(".zarerid-backup-"));
  EXPECT_EQ(testing::ReadBytes(live->path + "/.tessaly/backup.json"), "");

  // Killed after copying a file, and killed before making its ".tessaly".
  fs::create_directories(dir + "/.zarerid-backup-77/.tessaly");
  std::ofstream(dir + "/.zarerid-backup-77/.tessaly/backup.json");
  std::ofstream(dir + "/.zarerid-backup-77/ITEMS.DBF") << "x";
  fs::create_directory(dir + "/.zarerid-backup-78");
  // Look-alikes, and a copy in place.
  fs::create_directory(dir + "/.zarerid-backup-7a");
  std::ofstream(dir + "/.zarerid-backup-79") << "x";
  fs::create_directory(folder.File("elsewhere"));
  fs::create_directory_symlink(folder.File("elsewhere"), dir + "/.zarerid-backup-80");
  fs::create_directory(folder.File("copy"));

  removeDeadCopies(dir);
  const std::set<std::string> kept = {
      live_name, ".zarerid-backup-7a", ".zarerid-backup-79", ".zarerid-backup-80", "elsewhere",
      "copy"};
  EXPECT_EQ(names(dir), kept);
  EXPECT_EQ(names(folder.File("elsewhere")), std::set<std::string>{});

  // Its owner gone, the reserved folder is a dead one too.
  ASSERT_TRUE(live->manifest.Close());
  removeDeadCopies(dir);
  EXPECT_FALSE(fs::exists(live->path));
}

TEST(ArchiveFileTest, ASweepRemovesTheDeadArchivesAndLeavesTheLiveOne) {
  Folder folder;
  const std::string dir = folder.path();
  Result<archiveFile> live = reserveArchiveFile(dir);
  ASSERT_TRUE(live) << live.error().message();
  const std::string live_name = fs::path(live->path).filename().string();
  EXPECT_TRUE(live_name.starts_with(".zarerid-archive-"));

  // Killed while writing; look-alikes, and an archive in place.
  std::ofstream(dir + "/.zarerid-archive-77") << "PK";
  fs::create_directory(dir + "/.zarerid-archive-78");
  std::ofstream(dir + "/.zarerid-archive-7a") << "x";
  std::ofstream(folder.File("elsewhere")) << "x";
  fs::create_symlink(folder.File("elsewhere"), dir + "/.zarerid-archive-80");
  std::ofstream(folder.File("backup.zip")) << "PK";

  removeDeadArchives(dir);
  const std::set<std::string> kept = {
      live_name,   ".zarerid-archive-78", ".zarerid-archive-7a", ".zarerid-archive-80",
      "elsewhere", "backup.zip"};
  EXPECT_EQ(names(dir), kept);

  // Its owner gone, the reserved file is a dead one too.
  ASSERT_TRUE(live->file.Close());
  removeDeadArchives(dir);
  EXPECT_FALSE(fs::exists(live->path));
}

}  // namespace
}  // namespace tessaly::store::zarerid
