/*
 * Checks the folder rules with invented machines: `machine` turns a mount table and a map of
 * variables into a platform, so network shares and missing variables need no real mounts. The
 * fast-folder cases work on path text that need not exist, while the other tests make temporary
 * folders and look at what the file system holds afterwards.
 */
#include "quillstone/tessalyqs/admin/backup_folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>

#include "quillstone/tessalyqs/workspace/test_util.h"
#include "tessaly/base/hash.h"

namespace quillstone::tessalyqs {
namespace {

namespace fs = std::filesystem;
using testing::Folder;

// A machine whose mount table is `table` and whose environment is `env`.
BackupPlatform machine(std::string table, std::map<std::string, std::string> env) {
  // Both lambdas hold copies, so the platform outlives the arguments it was made from.
  return {.MountTable = [table] { return tessaly::Result<std::string>(table); },
          .Environment = [env](const char* name) -> std::optional<std::string> {
            auto found = env.find(name);
            return found == env.end() ? std::nullopt : std::optional(found->second);
          }};
}

// Fields are split by spaces, so a space within a mount point is written as octal \040; unless it
// is decoded, /mnt/my drive would match only the root's ext4 entry and pass for local.
constexpr std::string_view kMounts =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "40 22 0:40 / /srv/share rw shared:20 - nfs4 server:/export rw\n"
    "41 40 8:2 / /srv/share/local rw shared:21 - ext4 /dev/sdb1 rw\n"
    "42 22 0:42 / /mnt/my\\040drive rw shared:22 - cifs //host/c rw\n"
    "43 22 0:43 / /srv/sharefast rw shared:23 - xfs /dev/sdc1 rw\n";

TEST(BackupFolders, FastBackupsStayBesideLocalTablesAndGoHomeFromNetworkShares) {
  const BackupPlatform home = machine(std::string(kMounts), {{"HOME", "/home/ann"}});
  const BackupPlatform xdg =
      machine(std::string(kMounts), {{"HOME", "/home/ann"}, {"XDG_DATA_HOME", "/data/ann"}});
  auto digest = [](std::string_view dir) { return tessaly::Sha256Hex(dir).substr(0, 16); };
  struct Case {
    std::string dir;
    const BackupPlatform* platform;
    std::string want;
  } cases[] = {
      {"/home/ann/stone", &home, "/home/ann/stone"},
      // A local disk mounted inside the share is local again.
      {"/srv/share/local/stone", &home, "/srv/share/local/stone"},
      // A mount point that only begins like the share's is not inside it.
      {"/srv/sharefast/stone", &home, "/srv/sharefast/stone"},
      {"/srv/share/stone", &home,
       "/home/ann/.local/share/Quillstone/DBFCDX/Fast Backups/" + digest("/srv/share/stone")},
      {"/srv/share/other", &xdg,
       "/data/ann/Quillstone/DBFCDX/Fast Backups/" + digest("/srv/share/other")},
      {"/mnt/my drive/stone", &xdg,
       "/data/ann/Quillstone/DBFCDX/Fast Backups/" + digest("/mnt/my drive/stone")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    auto got = fastDirectory(c.dir, *c.platform);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
  // Two folders of one share differ only in the digest part.
  EXPECT_NE(*fastDirectory("/srv/share/a", home), *fastDirectory("/srv/share/b", home));
  // On a share with neither variable set there is nowhere to go, so the call fails instead of
  // falling back to the share.
  EXPECT_FALSE(fastDirectory("/srv/share/stone", machine(std::string(kMounts), {})));
}

TEST(BackupFolders, PrivateFolderIsMadeOwnerOnlyAndNeverReplaced) {
  Folder dir;
  fs::create_directory(dir.File(".tessaly"));
  auto made = backupDirectory(dir.path());
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_EQ(*made, dir.File(".tessaly/backups"));
  struct stat st {};
  ASSERT_EQ(::stat(made->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The second call meets EEXIST and still succeeds.
  EXPECT_TRUE(backupDirectory(dir.path())) << "an existing folder is kept";

  Folder taken;
  fs::create_directory(taken.File(".tessaly"));
  taken.Write(".tessaly/backups", "not a folder");
  // Here too `mkdir` reports EEXIST; it is the look at the file type afterwards that refuses, and
  // the file is left as it was.
  auto refused = backupDirectory(taken.path());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "invalid record");
  EXPECT_TRUE(fs::is_regular_file(taken.File(".tessaly/backups")));
}

TEST(BackupFolders, ChosenFolderMustBeAnExistingAbsoluteFolder) {
  Folder dir;
  dir.Write("file.txt", "x");
  // An empty `error` means the folder is accepted. "backups2" and "choose" are no keywords, so
  // they are judged as paths and fail for being relative.
  struct Case {
    std::string folder, error;
  } cases[] = {
      {"", ""},
      {"workspace", ""},
      {"backups", ""},
      {dir.path(), ""},
      {"backups2", "Choose an absolute backup folder path"},
      {"choose", "Choose an absolute backup folder path"},
      {dir.File("file.txt"),
       "Backup folder unavailable. Connect the drive or choose another folder: " +
           dir.File("file.txt")},
      {dir.File("missing"),
       "Backup folder unavailable. Connect the drive or choose another folder: " +
           dir.File("missing")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    auto checked = checkBackupFolder(c.folder);
    EXPECT_EQ(checked ? "" : checked.error().message(), c.error);
  }
}

}  // namespace
}  // namespace quillstone::tessalyqs
