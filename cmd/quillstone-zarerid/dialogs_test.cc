#include "cmd/quillstone-zarerid/dialogs.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "tessaly/base/temp_dir.h"

namespace quillstone::zarerid {
namespace {

namespace fs = std::filesystem;

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(InitialFolder, UsableFoldersOnly) {
  tessaly::TempDir dir("zarerid");
  const std::string base = dir.path() + "/";
  // Folders whose whole path is 259 and 260 UTF-16 units long; the last
  // character takes two units (and four bytes).
  const std::string fits = base + repeat("a", 257 - base.size()) + "\U0001F600";
  const std::string too_long = base + repeat("a", 258 - base.size()) + "\U0001F600";
  const std::string ascii_too_long = base + repeat("b", 260 - base.size());
  for (const std::string& folder : {fits, too_long, ascii_too_long}) fs::create_directory(folder);
  std::ofstream(base + "file") << "x";

  const struct {
    std::string initial;
    bool usable;
  } cases[] = {
      {dir.path(), true},
      {fits, true},
      {too_long, false},
      {ascii_too_long, false},
      {"", false},
      {"relative/folder", false},
      {base + "missing", false},
      {base + "file", false},
      {base + "\xff", false},
  };
  for (const auto& c : cases) {
    const std::optional<std::string> got = initialFolder(c.initial);
    EXPECT_EQ(got.has_value(), c.usable) << c.initial.size() << " bytes: " << c.initial;
    if (got) {
      EXPECT_EQ(*got, c.initial);
    }
  }
}

TEST(AlertText, FallbackPastTheBuffer) {
  const struct {
    std::string message;
    bool shown;
  } cases[] = {
      {"open SYSTEM.DBF: no such file or directory", true},
      {repeat("a", 2047), true},
      {repeat("a", 2048), false},
      {repeat("\u00e9", 2047), true},  // 4,094 bytes, 2,047 units
      {repeat("\U0001F600", 1023) + "a", true},
      {repeat("\U0001F600", 1024), false},
      {"bad \xff byte", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(alertText(c.message), c.shown ? c.message : std::string(kMessageFallback))
        << c.message.size() << " bytes";
  }
}

// Without a display the choosers fail rather than pass for a cancel, the
// box is skipped and Shift reads as up. GTK is set up once per process,
// hence a child of its own.
TEST(NativeDialogs, NoDisplay) {
  EXPECT_EXIT(
      {
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        std::unique_ptr<Dialogs> dialogs = NativeDialogs();
        int status = 0;
        if (dialogs->ChooseFolder("/tmp").outcome != FolderChoice::Outcome::Failed) status |= 1;
        if (dialogs->BackupFolder().outcome != FolderChoice::Outcome::Failed) status |= 2;
        dialogs->Alert("cannot open");
        if (dialogs->ChooseAgain() != 0) status |= 4;
        std::_Exit(status);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quillstone::zarerid
