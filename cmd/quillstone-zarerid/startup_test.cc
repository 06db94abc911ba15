/*
 * Drives SettleFolder through a table of starts, with a map for the environment, scripted dialogs
 * and a scripted discovery, then checks the folder settled on, what the chooser was opened in and
 * what is left on disk. The table writes the remembered folder's file directly instead of through
 * WriteRemembered, so reading it is tested apart from writing it. Two smaller tests cover that
 * write and read pair, and the identity derived from a resolved folder path.
 */
#include "cmd/quillstone-zarerid/startup.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tessaly/base/files.h"
#include "tessaly/base/temp_dir.h"

namespace quillstone::zarerid {
namespace {

namespace fs = std::filesystem;
using Outcome = FolderChoice::Outcome;

// Dialogs that answer as told and remember what they were asked.
class fakeDialogs final : public Dialogs {
 public:
  // Returned unchanged by ChooseAgain; the cases use 1 for Shift held and 0 for not held.
  int shift = 0;
  FolderChoice answer;
  // One entry for each ChooseFolder call, so comparing it with a one-element list also catches a
  // chooser shown twice.
  std::vector<std::string> chooser_opened_in;

  FolderChoice ChooseFolder(std::string_view initial) override {
    chooser_opened_in.emplace_back(initial);
    return answer;
  }
  FolderChoice BackupFolder() override { return answer; }
  void Alert(std::string_view) override {}
  int ChooseAgain() override { return shift; }
};

// One start and what must come of it. The input defaults describe a first start: environment set,
// nothing remembered, no Shift, and a chooser that answers "/chosen". A case names what differs
// from that.
struct settleCase {
  std::string name{};
  std::string dir{};        // the -dir option
  bool setup = false;       // set-user
  bool home = true;         // HOME and XDG_CONFIG_HOME set
  std::optional<std::string> remembered{};  // "@S" a folder with SYSTEM.DBF, "@N" one without
  int shift = 0;
  bool discovery_fails = false;
  FolderChoice answer{Outcome::Chosen, "/chosen"};
  // Wanted: the folder settled (empty: ends quietly), the error, the folder
  // the chooser opened in (none: not shown), whether discovery ran, and
  // whether the remembered and bounds files were set.
  std::string want_dir{};
  // When set, SettleFolder must fail with exactly this message and want_dir is not looked at; the
  // discovery, chooser and configuration folder checks still apply.
  std::string want_error{};
  // An empty string and no value differ: "" wants the chooser shown without a starting folder, no
  // value wants it not shown.
  std::optional<std::string> want_opened_in{};
  bool want_discovery = false;
  // Also decides whether the configuration folder must exist on disk afterwards, so it stays true
  // where the chooser is cancelled or fails.
  bool want_files = true;
};

// Discovery is wanted where nothing was remembered, Shift is up and a configuration folder can be
// found. A remembered file that names an unusable folder is no first start: the chooser then opens
// with "" and discovery stays off.
TEST(SettleFolder, GivenRememberedOrChosen) {
  const std::vector<settleCase> cases{
      {.name = "given", .dir = "rel/ws", .want_dir = "rel/ws", .want_files = false},
      {.name = "set-user without a folder",
       .setup = true,
       .want_error = std::string(kSetUserNeedsDir),
       .want_files = false},
      {.name = "first start",
       .want_dir = "/chosen",
       .want_opened_in = "/old/STONE",
       .want_discovery = true},
      {.name = "first start with Shift", .shift = 1, .want_dir = "/chosen", .want_opened_in = ""},
      {.name = "first start, discovery failing",
       .discovery_fails = true,
       .want_dir = "/chosen",
       .want_opened_in = "",
       .want_discovery = true},
      {.name = "remembered", .remembered = "@S", .want_dir = "@S"},
      {.name = "remembered with Shift",
       .remembered = "@S",
       .shift = 1,
       .want_dir = "/chosen",
       .want_opened_in = ""},
      {.name = "remembered without SYSTEM.DBF",
       .remembered = "@N",
       .want_dir = "/chosen",
       .want_opened_in = ""},
      {.name = "remembered relative",
       .remembered = "ws",
       .want_dir = "/chosen",
       .want_opened_in = ""},
      {.name = "cancelled",
       .answer = {Outcome::Cancelled, {}},
       .want_dir = "",
       .want_opened_in = "/old/STONE",
       .want_discovery = true},
      {.name = "chooser failing",
       .answer = {Outcome::Failed, {}},
       .want_error = std::string(kChooserFailed),
       .want_opened_in = "/old/STONE",
       .want_discovery = true},
      {.name = "no configuration folder",
       .home = false,
       .want_dir = "/chosen",
       .want_opened_in = "",
       .want_files = false},
  };
  for (const settleCase& c : cases) {
    SCOPED_TRACE(c.name);
    // New for each case: a configuration folder left by an earlier case would falsify the check of
    // `made` at the end.
    const tessaly::TempDir root("settle");
    const std::string with = root.File("with"), without = root.File("without");
    fs::create_directories(with);
    fs::create_directories(without);
    // The unnamed stream is destroyed at the end of the statement, which closes the file before
    // SettleFolder runs.
    std::ofstream(with + "/SYSTEM.DBF") << "x";
    // The temporary paths are not known when the table is built, so markers are replaced here:
    // "@S" becomes the path of `with`, while "/chosen" and "ws" pass through unchanged.
    const auto place = [&](const std::string& text) {
      return text == "@S" ? with : text == "@N" ? without : text;
    };
    const std::string config = root.File("config");
    if (c.remembered) {
      // Made beforehand for these cases alone. In the others the folder's presence afterwards is
      // SettleFolder's own doing.
      ASSERT_TRUE(tessaly::MakePrivateFolder(ConfigurationFolder(config)));
      std::ofstream(ConfigurationFolder(config) + "/workspace") << place(*c.remembered);
    }
    std::map<std::string, std::string> env;
    // With `home` false the map stays empty and each lookup gives no value; `config` is still the
    // place where no folder may appear.
    if (c.home) env = {{"HOME", root.File("home")}, {"XDG_CONFIG_HOME", config}};
    fakeDialogs dialogs;
    dialogs.shift = c.shift;
    dialogs.answer = c.answer;
    bool discovered = false;
    Platform platform{
        .Env = [&](const char* name) -> std::optional<std::string> {
          if (auto it = env.find(name); it != env.end()) return it->second;
          return std::nullopt;
        },
        .UI = &dialogs,
        .Discover = [&](const tessaly::Context& ctx) -> tessaly::Result<legacydiscover::Result> {
          discovered = true;
          // The test passes in the background context, so the deadline has to be added by
          // SettleFolder.
          EXPECT_TRUE(ctx.Deadline().has_value());
          if (c.discovery_fails) return std::unexpected(tessaly::Error::New("no mount table"));
          // Of the two candidates, the cases want the chooser opened in the first, "/old/STONE".
          return legacydiscover::Result{.Automatic = true,
                                        .Candidates = {{"/old/STONE", true}, {"/STONE", false}}};
        },
    };
    Options options;
    options.dir = c.dir;
    const auto settled = SettleFolder(tessaly::Context::Background(), options, c.setup, platform);
    if (!c.want_error.empty()) {
      // An ASSERT, since error() may be read only from a failed result; it ends the whole test,
      // not just this case.
      ASSERT_FALSE(settled);
      EXPECT_EQ(settled.error().message(), c.want_error);
    } else {
      ASSERT_TRUE(settled) << settled.error().message();
      EXPECT_EQ(settled->dir, place(c.want_dir));
      EXPECT_EQ(!settled->folder_file.empty(), c.want_files);
      EXPECT_EQ(!settled->bounds_file.empty(), c.want_files);
      if (c.want_files) {
        EXPECT_EQ(settled->folder_file, ConfigurationFolder(config) + "/workspace");
        EXPECT_EQ(settled->bounds_file, ConfigurationFolder(config) + "/window.json");
      }
    }
    EXPECT_EQ(discovered, c.want_discovery);
    if (c.want_opened_in) {
      EXPECT_EQ(dialogs.chooser_opened_in, std::vector<std::string>{*c.want_opened_in});
    } else {
      EXPECT_TRUE(dialogs.chooser_opened_in.empty());
    }
    // Only a start that may remember a folder makes the configuration
    // folder, and then 0700.
    struct stat info {};
    const bool made = ::stat(ConfigurationFolder(config).c_str(), &info) == 0;
    EXPECT_EQ(made, c.want_files);
    if (made) {
      EXPECT_EQ(info.st_mode & 0777, 0700u);
    }
  }
}

TEST(RememberedFolder, WrittenWhole0600AndReadAsStored) {
  const tessaly::TempDir root("remembered");
  const std::string file = root.File("workspace");
  EXPECT_TRUE(ReadRemembered(file).first_run);
  // 39 bytes, against the 5 of " /ws " written next, so a write over the old content without
  // cutting it would leave a tail in what is read back. The wider mode set below shows that the
  // write also narrows an existing file to 0600.
  std::ofstream(file) << "a much longer folder than the next one\n";
  ::chmod(file.c_str(), 0644);
  // The blanks around the path must survive the round trip, as they are legal in a folder name.
  ASSERT_TRUE(WriteRemembered(file, " /ws "));
  const Remembered read = ReadRemembered(file);
  EXPECT_FALSE(read.first_run);
  EXPECT_EQ(read.folder, " /ws ");
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Nothing but the file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(root.path()), fs::directory_iterator()), 1);
  // A folder in place of the file: unreadable, but not a first run.
  fs::create_directories(root.File("dir"));
  EXPECT_FALSE(ReadRemembered(root.File("dir")).first_run);
  EXPECT_FALSE(ReadRemembered(root.File("dir")).folder);
}

TEST(FolderIdentity, OneFolderOneIdentity) {
  const tessaly::TempDir root("identity");
  fs::create_directories(root.File("ws"));
  fs::create_symlink(root.File("ws"), root.File("link"));
  const auto direct = ResolvedFolder(root.File("ws"));
  // Reaches the same folder through a symbolic link and a trailing "/.", both of which resolving
  // must remove for the two paths to compare equal.
  const auto linked = ResolvedFolder(root.File("link/."));
  ASSERT_TRUE(direct && linked);
  EXPECT_EQ(*direct, *linked);
  // The first 8 bytes of the SHA-256 of the path's bytes.
  EXPECT_EQ(FolderIdentity("/ws"), "0c65a812b078db67");
  EXPECT_NE(FolderIdentity("/ws"), FolderIdentity("/ws2"));
  EXPECT_EQ(WebViewDataFolder("/c", "0123456789abcdef"), "/c/Quillstone/webview/0123456789abcdef");
}

}  // namespace
}  // namespace quillstone::zarerid
