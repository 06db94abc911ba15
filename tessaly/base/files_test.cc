/*
 * Checks the folder maker and the error text of the base library against a real file system. The
 * folder tests work inside a TempDir and read the results back through stat, so they see the mode
 * the system really holds. The error tests compare whole messages, which fixes their form as call,
 * path and system text.
 */
#include "tessaly/base/files.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "tessaly/base/temp_dir.h"

namespace tessaly {
namespace {

mode_t modeOf(const std::filesystem::path& path) {
  // The mask keeps the permission, set-id and sticky bits and drops the file type, so a folder
  // compares as plain 0700.
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(Files, APrivateFolderMakesEveryMissingLevelOwnerOnlyAndLeavesWhatIsThere) {
  TempDir dir("private-folder");
  const std::filesystem::path root(dir.path());
  std::filesystem::create_directory(root / "kept");
  // Set explicitly, so the umask has no say: 0700 + 0040 + 0010 gives the 0750 expected below.
  std::filesystem::permissions(root / "kept", std::filesystem::perms::owner_all |
                                                  std::filesystem::perms::group_read |
                                                  std::filesystem::perms::group_exec);
  ASSERT_TRUE(MakePrivateFolder((root / "kept" / "a" / "b").string()));
  EXPECT_EQ(modeOf(root / "kept"), 0750u);
  EXPECT_EQ(modeOf(root / "kept" / "a"), 0700u);
  EXPECT_EQ(modeOf(root / "kept" / "a" / "b"), 0700u);
  // A second call finds every level in place and still succeeds.
  EXPECT_TRUE(MakePrivateFolder((root / "kept" / "a" / "b").string()));
}

TEST(Files, AFileInThePrivateFolderPathIsNamed) {
  TempDir dir("private-folder");
  const std::filesystem::path file = std::filesystem::path(dir.path()) / "file";
  std::ofstream(file) << "x";
  const Status made = MakePrivateFolder((file / "sub").string());
  ASSERT_FALSE(made);
  // The path named is the level that is in the way, not the "sub" that was asked for.
  EXPECT_EQ(made.error().message(), "mkdir " + file.string() + ": Not a directory");
  EXPECT_FALSE(MakePrivateFolder(file.string()));
}

TEST(Files, SystemErrorNamesTheCallThePathAndTheSystemMessage) {
  EXPECT_EQ(SystemError("open", "/x/y", ENOENT).message(), "open /x/y: No such file or directory");
}

}  // namespace
}  // namespace tessaly
