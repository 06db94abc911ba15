// Write units seen from a second process: the gate a write snapshot holds,
// and a process killed at each step of a save, which leaves the workspace
// either untouched, or plainly interrupted, or holding the whole save.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tessaly/store/zarerid/database.h"
#include "tessaly/store/zarerid/errors.h"
#include "tessaly/store/zarerid/test_util.h"

namespace tessaly::store::zarerid {
namespace {

using testing::Folder;
using testing::itemsDictionary;
using testing::Peer;

// Where the kill falls: before the save touched anything, while its marker
// exists, or after it removed the marker.
enum class phase { before, during, after };

using crashPoint = testing::CrashPoint<phase>;

value::Value text(std::string_view t) { return value::NewText(t).value(); }

class SaveCrashTest : public ::testing::TestWithParam<crashPoint> {
 protected:
  std::unique_ptr<database> open() {
    auto opened =
        testing::OpenDatabase(ctx_, access() + "-workspace", folder_.path(), itemsDictionary());
    if (!opened) {
      last_ = opened.error();
      return nullptr;
    }
    return std::move(*opened);
  }

  std::string access() const { return GetParam().access; }

  // The items of a read snapshot of `db`, item n at [n - 1].
  Result<std::vector<record::Record>> items(database& db) {
    return testing::ReadRecords(ctx_, db, "items");
  }

  const Context ctx_ = Context::Background();
  Folder folder_;
  std::optional<Error> last_;
};

TEST_P(SaveCrashTest, TheWorkspaceIsUntouchedInterruptedOrSaved) {
  const crashPoint& c = GetParam();
  testing::WriteTable(folder_.File("ITEMS.DBF"), {{.name = "CODE", .type = 'C', .length = 3}},
                      {" I01", " I02", " I03", " I04", " I05"});
  std::ofstream(folder_.File("dict.json")) << itemsDictionary().ToJSON();
  // An earlier commit, which every crash must leave intact.
  std::unique_ptr<database> db = open();
  ASSERT_NE(db, nullptr) << last_->message();
  {
    auto tx = db->Begin(ctx_, TxMode::Write, {.Actor = "ann", .Now = {}}).value();
    ASSERT_TRUE(tx->Update(ctx_, "items", {value::NewInteger(3)}, 1, {{"code", text("OLD")}}));
    ASSERT_TRUE(tx->Commit());
  }
  if (access() == "exclusive") db.reset();

  ASSERT_TRUE(testing::KilledAt(TY_ZARERID_WORKSPACE_PEER, folder_.path(),
                                folder_.File("dict.json"), c.access, c.point, c.n, "save"));

  const std::string marker = folder_.File(".tessaly/save-in-progress");
  EXPECT_EQ(std::filesystem::exists(marker), c.when == phase::during);
  if (db == nullptr) db = open();
  if (c.when == phase::during) {
    Status refused = db == nullptr ? Status(std::unexpected(*last_))
                                   : Status(std::unexpected(items(*db).error()));
    EXPECT_TRUE(refused.error().Is(ErrPartialWrite)) << refused.error().message();
    EXPECT_NE(refused.error().message().find(
                  "DBFCDX save interrupted; inspect data or restore a backup before retrying"),
              std::string::npos);
    // Once someone has looked at the workspace and removed the marker, the
    // earlier commit is there as it was.
    std::filesystem::remove(marker);
    if (db == nullptr) db = open();
  }
  ASSERT_NE(db, nullptr) << last_->message();
  Result<std::vector<record::Record>> found = items(*db);
  ASSERT_TRUE(found) << found.error().message();
  const record::Record& earlier = found->at(2);
  EXPECT_EQ(earlier.Values->at("code"), text("OLD"));
  EXPECT_EQ(earlier.Version, 2);
  EXPECT_EQ(earlier.UpdatedBy, "ann");
  if (c.when == phase::before) {
    EXPECT_EQ(found->size(), 5u);
    EXPECT_EQ(found->at(0).Values->at("code"), text("I01"));
    EXPECT_EQ(found->at(0).Version, 1);
  }
  if (c.when == phase::after) {
    ASSERT_EQ(found->size(), 6u);
    const struct {
      std::int64_t n;
      std::string code;
      std::int64_t version;
    } saved[] = {{1, "NEW", 2}, {2, "NEW", 2}, {6, "ADD", 1}};
    for (const auto& s : saved) {
      SCOPED_TRACE(s.n);
      const record::Record& r = found->at(s.n - 1);
      EXPECT_EQ(r.Values->at("code"), text(s.code));
      EXPECT_EQ(r.Version, s.version);
      EXPECT_EQ(r.UpdatedBy, "peer");
    }
  }
  EXPECT_TRUE(db->Close());
}

// A clock that moves only when the gate pauses.
class FakeTimer final : public Timer {
 public:
  Instant Now() const override { return start_ + elapsed_; }
  void Sleep(std::chrono::microseconds pause) const override { elapsed_ += pause; }
  std::chrono::microseconds elapsed() const { return elapsed_; }

 private:
  Instant start_ = SystemClock().Now();
  mutable std::chrono::microseconds elapsed_{0};
};

TEST(WriteGateTest, AWriteSnapshotHoldsTheGateAndAReadSnapshotDoesNot) {
  Folder folder;
  testing::WriteTable(folder.File("ITEMS.DBF"), {{.name = "CODE", .type = 'C', .length = 3}},
                      {" I01"});
  std::ofstream(folder.File("dict.json")) << itemsDictionary().ToJSON();
  const Context ctx = Context::Background();
  auto opened = testing::OpenDatabase(ctx, "shared-workspace", folder.path(), itemsDictionary());
  ASSERT_TRUE(opened) << opened.error().message();
  std::unique_ptr<database> db = std::move(*opened);
  FakeTimer timer;
  db->workspace->timer = &timer;

  Peer peer(TY_ZARERID_WORKSPACE_PEER);
  ASSERT_EQ(peer.Ask("database " + folder.path() + " " + folder.File("dict.json")), "ok");
  ASSERT_EQ(peer.Ask("begin write"), "ok");
  Result<std::unique_ptr<store::Tx>> refused = db->Begin(ctx, TxMode::ReadSnapshot, {});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(ErrMaintenance)) << refused.error().message();
  EXPECT_GE(timer.elapsed(), std::chrono::seconds(5));
  EXPECT_EQ(db->active, nullptr);

  ASSERT_EQ(peer.Ask("end"), "ok");
  ASSERT_EQ(peer.Ask("begin read"), "ok");
  auto tx = db->Begin(ctx, TxMode::Write, {});
  ASSERT_TRUE(tx) << tx.error().message();
  EXPECT_TRUE((*tx)->Commit());
  EXPECT_EQ(peer.Ask("end"), "ok");
  EXPECT_TRUE(db->Close());
}

std::vector<crashPoint> points() {
  std::vector<crashPoint> out = {
      {"exclusive", "save:reopened", 1, phase::before},
      {"exclusive", "save:written", 1, phase::during},
      {"exclusive", "save:renamed", 1, phase::during},
      {"shared", "writeTable:written", 1, phase::during},
      {"shared", "writeTable:moved", 1, phase::during},
  };
  for (std::string access : {"exclusive", "shared"}) {
    out.push_back({access, "save:marked", 1, phase::during});
    for (int n = 1; n <= 3; ++n) out.push_back({access, "save:changed", n, phase::during});
    out.push_back({access, "save:unmarked", 1, phase::after});
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Points, SaveCrashTest, ::testing::ValuesIn(points()),
                         testing::CrashPointName<crashPoint>);

}  // namespace
}  // namespace tessaly::store::zarerid
