// The workspace's lock files between processes and within one, the gate's
// deadline, guarded opens and the file operations of the store's own files.
#include <sys/stat.h>

#include <filesystem>

#include "tessaly/store/store.h"
#include "tessaly/store/zarerid/errors.h"
#include "tessaly/store/zarerid/journal.h"
#include "tessaly/store/zarerid/test_util.h"
#include "tessaly/store/zarerid/workspace.h"

namespace tessaly::store::zarerid {
namespace {

using testing::Folder;
using testing::Peer;

// A clock that moves only when the gate pauses.
class FakeTimer final : public Timer {
 public:
  // Time is the start plus what Sleep has added, so a deadline passes without any real waiting and
  // the elapsed time can be checked exactly.
  Instant Now() const override { return start_ + elapsed_; }
  void Sleep(std::chrono::microseconds pause) const override {
    elapsed_ += pause;
    ++pauses_;
  }
  std::chrono::microseconds elapsed() const { return elapsed_; }
  int pauses() const { return pauses_; }

 private:
  Instant start_ = SystemClock().Now();
  mutable std::chrono::microseconds elapsed_{0};
  mutable int pauses_ = 0;
};

constexpr std::string_view kBusy = "store: database is being upgraded; try again shortly";

TEST(AdmissionTest, ExclusiveAndSharedUseKeepEachOtherOut) {
  Folder dir;
  Peer peer(TY_ZARERID_WORKSPACE_PEER);
  {
    auto mine = openMode(dir.path(), false, {});
    ASSERT_TRUE(mine) << mine.error().message();
    // The peer's reply is matched by its beginning, since more text may follow the message.
    EXPECT_TRUE(peer.Ask("open " + dir.path() + " exclusive").starts_with(kBusy));
    EXPECT_TRUE(peer.Ask("open " + dir.path() + " shared").starts_with(kBusy));
    // Another open in this same process is kept out just as well.
    auto again = openMode(dir.path(), false, {});
    // The refusal carries both kinds: ErrMaintenance, and errContended for the lock that was found
    // taken.
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().Is(ErrMaintenance));
    EXPECT_TRUE(again.error().Is(errContended));
    struct stat status {};
    ASSERT_EQ(::stat(dir.File(".tessaly").c_str(), &status), 0);
    // The mask keeps the setuid, setgid and sticky bits as well, so the folder's mode must be
    // exactly 0700.
    EXPECT_EQ(status.st_mode & 07777, 0700);
  }
  // `mine` went out of scope with the block above, which is what lets the peer in now.
  ASSERT_EQ(peer.Ask("open " + dir.path() + " shared"), "ok");
  auto exclusive = openMode(dir.path(), false, {});
  ASSERT_FALSE(exclusive);
  EXPECT_TRUE(exclusive.error().Is(ErrMaintenance));
  auto shared = openMode(dir.path(), true, {});
  ASSERT_TRUE(shared) << shared.error().message();
  ASSERT_EQ(peer.Ask("close"), "ok");
}

TEST(AdmissionTest, ASharedWorkspaceIsAdmittedOncePerProcess) {
  Folder dir;
  auto first = openMode(dir.path(), true, {});
  ASSERT_TRUE(first) << first.error().message();
  // The same private directory reached through a link is the same resident.
  std::filesystem::create_directory_symlink(dir.path(), dir.File("alias"));
  for (const std::string& path : {dir.path(), dir.File("alias")}) {
    auto second = openMode(path, true, {});
    ASSERT_FALSE(second) << path;
    EXPECT_TRUE(second.error().Is(ErrMaintenance)) << second.error().message();
  }
  // `first` is still in scope here, so it is close itself, not the destructor, that makes room for
  // the next open.
  ASSERT_TRUE((*first)->close());
  auto again = openMode(dir.path(), true, {});
  EXPECT_TRUE(again) << again.error().message();
}

TEST(AdmissionTest, TheGateWaitsFiveSecondsAndIsFreedWhenItsHolderDies) {
  Folder dir;
  Peer peer(TY_ZARERID_WORKSPACE_PEER);
  ASSERT_EQ(peer.Ask("open " + dir.path() + " shared"), "ok");
  // Being admitted as shared would not keep another process out; entering takes the gate, and that
  // is what the open below has to wait for.
  ASSERT_EQ(peer.Ask("enter"), "ok");

  FakeTimer timer;
  auto refused = openMode(dir.path(), true, {}, timer);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), kBusy);
  // With at least 499 pauses in at most 5010 ms, one pause averages about 10 ms, and the wait
  // overruns its five seconds by no more than one such pause.
  EXPECT_GE(timer.elapsed(), std::chrono::seconds(5));
  EXPECT_LE(timer.elapsed(), std::chrono::milliseconds(5010));
  EXPECT_GE(timer.pauses(), 499);

  // A failed admission leaves nothing registered behind.
  ASSERT_EQ(peer.Ask("leave"), "ok");
  // A process is admitted to a shared workspace once, so an entry left over from the refused open
  // would make this one fail too.
  auto admitted = openMode(dir.path(), true, {}, timer);
  ASSERT_TRUE(admitted) << admitted.error().message();
  ASSERT_TRUE((*admitted)->enter(Context::Background()));
  (*admitted)->leave();
  // The peer can enter only because `leave` gave up the gate just before; from here on it is the
  // holder our side waits for.
  ASSERT_EQ(peer.Ask("enter"), "ok");

  FakeTimer waiting;
  (*admitted)->timer = &waiting;
  EXPECT_FALSE((*admitted)->enter(Context::Background()));
  peer.Kill();
  ASSERT_TRUE(peer.Killed());
  FakeTimer after;
  (*admitted)->timer = &after;
  // The system drops a dead process's file locks, so the gate is free at the first try, with no
  // pause and no cleanup by anyone.
  EXPECT_TRUE((*admitted)->enter(Context::Background()));
  EXPECT_EQ(after.pauses(), 0);
}

TEST(AdmissionTest, TheAdmissionByteIsExclusiveOnlyWhileNoOtherProcessIsAdmitted) {
  Folder dir;
  auto mine = openMode(dir.path(), true, {});
  ASSERT_TRUE(mine) << mine.error().message();
  workspace& ws = **mine;
  // Our own shared hold on the admission byte goes first; the exclusive lock then succeeds because
  // no other process is admitted.
  ASSERT_TRUE(ws.region(1, workspace::unlock));
  ASSERT_TRUE(ws.region(1, workspace::exclusiveLock));
  {
    Peer peer(TY_ZARERID_WORKSPACE_PEER);
    // The newcomer takes the gate but not the admission byte.
    EXPECT_TRUE(peer.Ask("open " + dir.path() + " shared").starts_with(kBusy));
    // Downgrading turns the exclusive hold back into a shared one, which the peer's shared
    // admission can stand beside.
    ASSERT_TRUE(ws.downgrade());
    EXPECT_FALSE(ws.broken);
    ASSERT_EQ(peer.Ask("open " + dir.path() + " shared"), "ok");
    // Our hold is let go before the attempt, so the refusal can come only from the peer's.
    ASSERT_TRUE(ws.region(1, workspace::unlock));
    Status exclusive = ws.region(1, workspace::exclusiveLock);
    ASSERT_FALSE(exclusive);
    EXPECT_TRUE(exclusive.error().Is(errContended));
    ASSERT_TRUE(ws.downgrade());
  }
  // Without a gate file every lock fails, and leave marks the workspace.
  ASSERT_TRUE(ws.gate.Close());
  EXPECT_FALSE(ws.region(0, workspace::exclusiveLock));
  ws.leave();
  EXPECT_TRUE(ws.broken);
}

TEST(AdmissionTest, LinksAndOtherKindsOfFileAreRefused) {
  Folder dir;
  dir.Touch("REAL.DBF");
  std::filesystem::create_symlink(dir.File("REAL.DBF"), dir.File("LINK.DBF"));
  // The real file opens, which shows that the refusals below are due to the kind of file and not
  // to its folder or the flags.
  ASSERT_TRUE(openGuard(dir.File("REAL.DBF"), O_RDONLY));
  for (const std::string& path : {dir.File("LINK.DBF"), dir.path()}) {
    auto opened = openGuard(path, O_RDONLY);
    ASSERT_FALSE(opened) << path;
    EXPECT_TRUE(opened.error().Is(ErrPermission)) << opened.error().message();
  }
  EXPECT_FALSE(openDigest(dir.File("MISSING.DBF"), false));

  // A lock file replaced by a link.
  std::filesystem::create_directory(dir.File(".tessaly"));
  std::filesystem::create_symlink(dir.File("REAL.DBF"), dir.File(".tessaly/workspace.lock"));
  auto opened = openMode(dir.path(), false, {});
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().Is(ErrPermission)) << opened.error().message();
  // The reason for the refusal stays visible beneath the general maintenance error, so callers can
  // test for either.
  EXPECT_TRUE(opened.error().Is(ErrMaintenance));

  // A private directory that is a link.
  Folder other;
  // The link leads to a real directory made above, so it is the link itself that is refused, in
  // both modes.
  std::filesystem::create_directory_symlink(dir.File(".tessaly"), other.File(".tessaly"));
  for (bool shared : {false, true}) {
    auto refused = openMode(other.path(), shared, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "zarerid: expected a private .tessaly directory");
  }
}

TEST(AdmissionTest, MoveFileReplacesOnlyWhenAsked) {
  Folder dir;
  // The temporary stream is destroyed at the end of the statement, so the bytes are in the file
  // before it is moved.
  std::ofstream(dir.File("a")) << "A";
  std::ofstream(dir.File("b")) << "B";
  Status refused = moveFile(dir.File("a"), dir.File("b"), false);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(ErrExist)) << refused.error().message();
  EXPECT_EQ(testing::ReadBytes(dir.File("b")), "B");
  ASSERT_TRUE(moveFile(dir.File("a"), dir.File("b"), true));
  EXPECT_EQ(testing::ReadBytes(dir.File("b")), "A");
  EXPECT_FALSE(std::filesystem::exists(dir.File("a")));
  ASSERT_TRUE(moveFile(dir.File("b"), dir.File("c"), false));
  EXPECT_EQ(testing::ReadBytes(dir.File("c")), "A");
  // Permission to replace the target does not excuse a missing source.
  EXPECT_FALSE(moveFile(dir.File("missing"), dir.File("d"), true).has_value());
}

TEST(AdmissionTest, TemporaryNamesAreNew) {
  Folder dir;
  std::set<std::string> names;
  for (int i = 0; i < 20; ++i) {
    auto file = createTemp(dir.path(), "state-", ".tmp");
    auto folder = makeTempDir(dir.path(), "unit-");
    ASSERT_TRUE(file && folder);
    names.insert(*file);
    names.insert(*folder);
    std::string base = std::filesystem::path(*folder).filename().string();
    // The size check is needed because an empty suffix would pass the digit search: from offset 5,
    // the length of "unit-", nothing would be found.
    EXPECT_TRUE(base.starts_with("unit-") && base.size() > 5 &&
                base.find_first_not_of("0123456789", 5) == std::string::npos)
        << base;
    EXPECT_TRUE(std::filesystem::is_directory(*folder));
    EXPECT_TRUE(std::filesystem::is_regular_file(*file));
  }
  // Twenty files and twenty folders give forty paths; a repeated one would make the set smaller.
  EXPECT_EQ(names.size(), 40u);
}

}  // namespace
}  // namespace tessaly::store::zarerid
