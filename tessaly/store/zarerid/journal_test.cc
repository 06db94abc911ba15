// The staged journal: publishing and installing a unit, the refusals of a
// decision, recovery at open, and a crash at every write point.
#include "tessaly/store/zarerid/journal.h"

#include <filesystem>

#include "tessaly/base/hash.h"
#include "tessaly/store/store.h"
#include "tessaly/store/zarerid/errors.h"
#include "tessaly/store/zarerid/test_util.h"

namespace tessaly::store::zarerid {
namespace {

using testing::Folder;
using testing::Peer;
using testing::ReadBytes;

// The stream is a temporary, closed at the end of the statement, so the bytes are in the file
// before a test goes on. An existing file is replaced, which the tests use to change targets
// behind the journal's back.
void write(const std::string& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A workspace whose ORDERS.DBF and state.json a unit "unit-7" replaces and
// whose ORDERS.CDX it creates.
class JournalTest : public ::testing::Test {
 protected:
  // The order matters: openMode creates the private directory, so state.json and the stage can be
  // written only after it. The table exists before the open, and ORDERS.CDX is left out so that
  // one image has an empty Before.
  void SetUp() override {
    write(dir.File("ORDERS.DBF"), "old table");
    auto opened = openMode(dir.path(), false, {});
    ASSERT_TRUE(opened) << opened.error().message();
    ws = std::move(*opened);
    write(ws->privateDir + "/state.json", "{\"old\":1}\n");
    stage = ws->privateDir + "/unit-7";
    std::filesystem::create_directory(stage);
    write(stage + "/ORDERS.DBF", "new table");
    write(stage + "/ORDERS.CDX", "new index");
    write(stage + "/state.json", "{\"new\":1}\n");
  }

  // Reads the Before digests from the disk as it is now, so a test must arrange its targets before
  // the call. ORDERS.CDX gets an empty Before, After stays empty for publish to fill in, and
  // state.json comes last as preflight demands.
  std::vector<image> images() {
    std::vector<image> out;
    for (std::string name : {"ORDERS.DBF", "ORDERS.CDX", "state.json"}) {
      out.push_back({.Name = name, .Before = *digest(*target(*ws, name), false), .After = ""});
    }
    return out;
  }

  // Pass false after a crash between the removal of "pending.json" and the clearing of the stage:
  // no decision leads to that stage any more, so the next open leaves it there.
  void expectInstalled(bool stage_cleared = true) {
    EXPECT_EQ(ReadBytes(dir.File("ORDERS.DBF")), "new table");
    EXPECT_EQ(ReadBytes(dir.File("ORDERS.CDX")), "new index");
    EXPECT_EQ(ReadBytes(ws_private() + "/state.json"), "{\"new\":1}\n");
    EXPECT_FALSE(std::filesystem::exists(ws_private() + "/pending.json"));
    if (stage_cleared) {
      EXPECT_FALSE(std::filesystem::exists(ws_private() + "/unit-7"));
    }
  }

  // Says nothing of the stage, which a publish that did not decide leaves to its caller.
  void expectUntouched() {
    EXPECT_EQ(ReadBytes(dir.File("ORDERS.DBF")), "old table");
    EXPECT_FALSE(std::filesystem::exists(dir.File("ORDERS.CDX")));
    EXPECT_EQ(ReadBytes(ws_private() + "/state.json"), "{\"old\":1}\n");
    EXPECT_FALSE(std::filesystem::exists(ws_private() + "/pending.json"));
  }

  // Built from the folder and not from `ws`, so it serves equally while the workspace is closed.
  std::string ws_private() const { return dir.File(".tessaly"); }

  // Declared before `ws` and so destroyed after it: the workspace goes first, then its folder.
  Folder dir;
  std::unique_ptr<workspace> ws;
  std::string stage;
};

TEST_F(JournalTest, PublishInstallsEveryImageAndClearsTheStage) {
  published done = publish(*ws, stage, images(), nullptr);
  ASSERT_TRUE(done.status) << done.status.error().message();
  EXPECT_TRUE(done.decided);
  expectInstalled();
}

TEST_F(JournalTest, AnImageReplacesTheFilePresentWhateverItsCase) {
  // images() runs after the rename, so the Before of the image "ORDERS.DBF" is the digest of
  // "orders.dbf".
  std::filesystem::rename(dir.File("ORDERS.DBF"), dir.File("orders.dbf"));
  EXPECT_EQ(*target(*ws, "ORDERS.DBF"), dir.File("orders.dbf"));
  published done = publish(*ws, stage, images(), nullptr);
  ASSERT_TRUE(done.status) << done.status.error().message();
  EXPECT_EQ(ReadBytes(dir.File("orders.dbf")), "new table");
  // Without the lookup in target, the new table would appear as a second file beside the old one.
  EXPECT_FALSE(std::filesystem::exists(dir.File("ORDERS.DBF")));
}

TEST_F(JournalTest, APendingDecisionIsNeverOverwritten) {
  // The content need not be a valid decision, since publish asks only whether the file exists.
  // preflight passes first, so the refusal comes from that test.
  write(ws_private() + "/pending.json", "earlier");
  published done = publish(*ws, stage, images(), nullptr);
  EXPECT_FALSE(done.decided);
  ASSERT_FALSE(done.status);
  EXPECT_TRUE(done.status.error().Is(ErrMaintenance));
  EXPECT_EQ(ReadBytes(ws_private() + "/pending.json"), "earlier");
  EXPECT_EQ(ReadBytes(dir.File("ORDERS.DBF")), "old table");
}

TEST_F(JournalTest, AMissingCopyIsRefusedBeforeTheCommitPoint) {
  // publish finds the empty digest of the missing copy while filling in After, before a decision
  // is written, hence ErrSchema and untouched targets.
  std::filesystem::remove(stage + "/ORDERS.CDX");
  published done = publish(*ws, stage, images(), nullptr);
  EXPECT_FALSE(done.decided);
  ASSERT_FALSE(done.status);
  EXPECT_TRUE(done.status.error().Is(ErrSchema));
  expectUntouched();
}

TEST_F(JournalTest, RecoveryChecksTargetsAndCopies) {
  // Rebuilds the disk as it is just after the commit point: a complete decision in the private
  // directory, with all copies still staged and no target moved.
  auto pending = [&] {
    decision d{.Stage = "unit-7", .Files = images()};
    for (image& file : d.Files) file.After = *digest(stage + "/" + file.Name, false);
    std::filesystem::remove(ws_private() + "/pending.json");
    json::Writer out;
    EXPECT_TRUE(d.WriteJSON(out));
    write(ws_private() + "/pending.json", out.text());
  };
  // A target changed by hand after the commit point.
  pending();
  // "edited" matches neither Before nor After, so recover cannot tell whether it may be
  // overwritten and must stop.
  write(dir.File("ORDERS.DBF"), "edited");
  Status refused = recover(*ws);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(ErrMaintenance));
  EXPECT_EQ(refused.error().message(),
            "store: database is being upgraded; try again shortly: changed outside the pending "
            "unit ORDERS.DBF");
  // The refusal keeps the decision, so the unit can still be completed once the target is put
  // right, as the steps below do.
  EXPECT_TRUE(std::filesystem::exists(ws_private() + "/pending.json"));

  // A copy lost while its target is still at Before.
  write(dir.File("ORDERS.DBF"), "old table");
  // Kept in memory because the copy is removed next and its bytes are needed again as the
  // installed target.
  std::string index = ReadBytes(stage + "/ORDERS.CDX");
  std::filesystem::remove(stage + "/ORDERS.CDX");
  refused = recover(*ws);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(ErrMaintenance));
  EXPECT_NE(refused.error().message().find("missing or damaged image ORDERS.CDX"),
            std::string::npos);

  // The same loss after the target reached After does not matter.
  write(dir.File("ORDERS.CDX"), index);
  ASSERT_TRUE(recover(*ws));
  expectInstalled();
}

TEST_F(JournalTest, PreflightRefusals) {
  // Long enough to pass the length check but the digest of none of the files here, so a case
  // relying on it must be refused for its form.
  std::string sum(64, 'a');
  // A true digest, needed by the case of names differing in letter case: its first image must pass
  // every check for the loop to reach the second, where the duplicate is found.
  std::string index = *digest(stage + "/ORDERS.CDX", false);
  struct Case {
    std::string name;
    decision d;
  } cases[] = {
      {"stage with letters", {.Stage = "unit-7a", .Files = {{"state.json", "", sum}}}},
      {"stage without digits", {.Stage = "unit-", .Files = {{"state.json", "", sum}}}},
      {"stage missing", {.Stage = "unit-8", .Files = {{"state.json", "", sum}}}},
      {"no files", {.Stage = "unit-7", .Files = {}}},
      {"state.json not last",
       {.Stage = "unit-7", .Files = {{"state.json", "", sum}, {"ORDERS.DBF", "", sum}}}},
      {"names differing in case",
       {.Stage = "unit-7",
        .Files = {{"ORDERS.CDX", "", index}, {"orders.CDX", "", sum}, {"state.json", "", sum}}}},
      {"short After", {.Stage = "unit-7", .Files = {{"state.json", "", "abc"}}}},
      {"lower-case extension",
       {.Stage = "unit-7", .Files = {{"orders.dbf", "", sum}, {"state.json", "", sum}}}},
      {"dot in the stem",
       {.Stage = "unit-7", .Files = {{"A.B.DBF", "", sum}, {"state.json", "", sum}}}},
      {"eleven-character stem",
       {.Stage = "unit-7", .Files = {{"ABCDEFGHIJK.DBF", "", sum}, {"state.json", "", sum}}}},
      {"folder part",
       {.Stage = "unit-7", .Files = {{"../ORDERS.DBF", "", sum}, {"state.json", "", sum}}}},
  };
  for (const Case& c : cases) {
    Status refused = preflight(*ws, c.d);
    ASSERT_FALSE(refused) << c.name;
    // The kind of error matters: had a case got as far as comparing digests, it would have failed
    // with ErrMaintenance instead.
    EXPECT_TRUE(refused.error().Is(ErrSchema)) << c.name << ": " << refused.error().message();
  }
  // target accepts an asset only when the workspace lists it, so the list is set before the
  // decision is checked.
  ws->assets = {"notes.txt"};
  write(stage + "/notes.txt", "n");
  // Before is empty for notes.txt because the file exists in the stage but not yet in the
  // workspace folder.
  decision asset{.Stage = "unit-7",
                 .Files = {{"notes.txt", "", *digest(stage + "/notes.txt", false)},
                           {"state.json", *digest(ws_private() + "/state.json", false),
                            *digest(stage + "/state.json", false)}}};
  EXPECT_TRUE(preflight(*ws, asset));
}

TEST(JournalFilesTest, Digest) {
  Folder dir;
  write(dir.File("abc"), "abc");
  std::filesystem::create_directory(dir.File("folder"));
  std::filesystem::create_symlink(dir.File("abc"), dir.File("link"));
  // The flush is on here and off below, so both ways of opening a file for its digest are used.
  EXPECT_EQ(*digest(dir.File("abc"), true),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(*digest(dir.File("missing"), false), "");
  // The link points to a regular file and is refused all the same, because digest judges the link
  // itself and not what it leads to.
  for (const std::string& path : {dir.File("folder"), dir.File("link")}) {
    auto refused = digest(path, false);
    ASSERT_FALSE(refused) << path;
    EXPECT_TRUE(refused.error().Is(ErrSchema)) << path;
  }
}

TEST(JournalFilesTest, WriteAndCloneMakeNewFilesOnly) {
  Folder dir;
  ASSERT_TRUE(writeFile(dir.File("a"), "bytes"));
  // A second write must fail and leave the first content alone, which the next line checks.
  EXPECT_FALSE(writeFile(dir.File("a"), "again"));
  EXPECT_EQ(ReadBytes(dir.File("a")), "bytes");
  ::chmod(dir.File("a").c_str(), 0640);
  // The mode was set to 0640, which differs from the 0600 that writeFile gives, so finding it on
  // the copy shows that the bits come from the source.
  ASSERT_TRUE(cloneFile(dir.File("a"), dir.File("b")));
  EXPECT_FALSE(cloneFile(dir.File("a"), dir.File("b")));
  EXPECT_EQ(ReadBytes(dir.File("b")), "bytes");
  struct stat status {};
  ASSERT_EQ(::stat(dir.File("b").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0640);
}

TEST(JournalFilesTest, ValidAsset) {
  // Near misses of the rules: the stem of "CONFIG.SYS" merely begins with a device name, "COM10"
  // is one character too long, the digit of "LPT0" is out of range, and the dots of "a..b" are not
  // at the front.
  for (std::string_view name :
       {"notes.txt", "LOGO.BMP", "CONFIG.SYS", "COM10", "LPT0.txt", "console", "a..b"}) {
    EXPECT_TRUE(validAsset(name)) << name;
  }
  // The name with a NUL needs its length, 3, given; built from the literal alone the view would
  // end after "a" and be valid.
  for (std::string_view name : std::initializer_list<std::string_view>{
           "", ".hidden", "..", "a/b", "a\\b", "c:x", "/abs", std::string_view("a\0b", 3), "CON",
           "con.txt", "NUL.tar.gz", "Aux", "PRN.DBF", "COM1", "com9.log", "LPT3", "CON .txt"}) {
    EXPECT_FALSE(validAsset(name)) << name;
  }
}

// A crash at each write point of publish, and of the recovery after it.
struct CrashCase {
  // GoogleTest finds this overload by argument lookup and uses it to print the parameter when a
  // case fails.
  friend void PrintTo(const CrashCase& c, std::ostream* out) { *out << c.point << " " << c.hit; }

  std::string point;
  // Which arrival at the point is fatal: "install:moved" with 2 dies just after the second file
  // was moved.
  int hit = 1;
  // "pending.json" is in place after the crash.
  bool committed = false;
  // Every target was at After already.
  bool installed = false;
};

class JournalCrashTest : public JournalTest, public ::testing::WithParamInterface<CrashCase> {};

TEST_P(JournalCrashTest, TheNextOpenFindsTheWorkspaceWholeOrCompletesIt) {
  const CrashCase& c = GetParam();
  std::vector<image> files = images();
  // The peer opens the same folder exclusively, so this process must give up the workspace first.
  ASSERT_TRUE(ws->close());
  {
    Peer peer(TY_ZARERID_WORKSPACE_PEER);
    ASSERT_EQ(peer.Ask("killat " + c.point + " " + std::to_string(c.hit)), "ok");
    ASSERT_EQ(peer.Ask("open " + dir.path() + " exclusive"), "ok");
    // The peer dies inside publish and never answers, so the reply is empty.
    EXPECT_EQ(peer.Ask("publish unit-7 ORDERS.DBF ORDERS.CDX state.json"), "");
    ASSERT_TRUE(peer.Killed());
  }
  // Checked before another open can run the recovery, so it shows what the crash itself left
  // behind.
  EXPECT_EQ(std::filesystem::exists(ws_private() + "/pending.json"), c.committed);
  if (c.committed) {
    // A recovery that dies in its turn is completed by the open after it.
    Peer peer(TY_ZARERID_WORKSPACE_PEER);
    // The recovery may have nothing left to move: after a crash at the third move all targets are
    // at After and this point is not reached. The answer to the open is therefore not checked, and
    // the peer is killed explicitly below.
    ASSERT_EQ(peer.Ask("killat install:moved 1"), "ok");
    peer.Ask("open " + dir.path() + " exclusive");
    peer.Kill();
    peer.Killed();
  }
  // Both peers are gone by now, so this open can take the lock. For a committed case it finishes
  // whatever the second crash left.
  auto opened = openMode(dir.path(), false, {});
  ASSERT_TRUE(opened) << opened.error().message();
  ws = std::move(*opened);
  if (c.committed || c.installed) {
    // A committed unit was finished by a recovery, which clears the stage too. In the case that is
    // installed but not committed the process died before clearing it, and with no decision left
    // nothing does so later.
    expectInstalled(c.committed);
  } else {
    expectUntouched();
    // Before the commit point the stage is just a leftover that no decision names, so opening the
    // workspace neither installs nor removes it.
    EXPECT_TRUE(std::filesystem::exists(stage));
  }
}

// The unit has three images, so "install:moved" is reached three times, the third being the move
// of state.json. "install:removed" comes after "pending.json" is gone, hence not committed but
// installed.
INSTANTIATE_TEST_SUITE_P(Points, JournalCrashTest,
                         ::testing::Values(CrashCase{"publish:flushed", 1, false},
                                           CrashCase{"publish:written", 1, false},
                                           CrashCase{"publish:committed", 1, true},
                                           CrashCase{"install:moved", 1, true},
                                           CrashCase{"install:moved", 2, true},
                                           CrashCase{"install:moved", 3, true},
                                           CrashCase{"install:removed", 1, false, true}),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores, so the
                           // colon is replaced: "install:moved" with 2 becomes "install_moved2".
                           // The number keeps the three cases of that point apart.
                           std::string name = info.param.point + std::to_string(info.param.hit);
                           for (char& c : name) {
                             if (c == ':') c = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace tessaly::store::zarerid
