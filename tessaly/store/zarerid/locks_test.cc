#include "tessaly/store/zarerid/locks.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "tessaly/store/zarerid/errors.h"
#include "tessaly/store/zarerid/test_util.h"

namespace tessaly::store::zarerid {
namespace {

using testing::Folder;
using testing::itemsDictionary;
using testing::Peer;

// What the stand-in of sendLock counts and does.
int lock_requests = 0;
CancelFunc cancel_while_locking;

// Sends the lock as the driver does; when asked, ends a context while the
// request runs, and then looks at the context it was given the way the
// bridge does once a request is done.
Result<reply> standInLock(const area& a, const Context& ctx, std::int64_t number) {
  ++lock_requests;
  Result<reply> locked = request(a, Context::Background(), "lock", {{"record", number}});
  if (cancel_while_locking) cancel_while_locking();
  TY_TRY(ctx.Err());
  return locked;
}

// The records of ITEMS: 1 and 3 live, 2 deleted.
void writeItems(const std::string& dbf) {
  testing::WriteTable(dbf, {{.name = "CODE", .type = 'C', .length = 3}}, {" A01", "*A02", " A03"});
}

// The ready database of ITEMS in `folder`, opened with `access`; null when
// it does not open.
std::unique_ptr<database> openItems(const Folder& folder, const std::string& access) {
  auto opened =
      testing::OpenDatabase(Context::Background(), access, folder.path(), itemsDictionary());
  EXPECT_TRUE(opened) << opened.error().message();
  return opened ? std::move(*opened) : nullptr;
}

// The request module of a second process with ITEMS open shared, for
// looking at the record locks of this one.
class OtherProcess {
 public:
  // `records`: how many the table holds.
  explicit OtherProcess(const std::string& dbf, int records = 3) {
    std::string opened = peer_.Ask(R"j({"op":"open","alias":"P1","variables":{},"dbf":")j" + dbf +
                                   R"j(","cdx":"","temporary":false,"tags":{},"columns":[],)j"
                                   R"j("writable":true,"shared":true})j");
    EXPECT_EQ(testing::WithoutFiles(opened),
              R"j({"error":"","count":)j" + std::to_string(records) + R"j(,"widths":[]})j");
  }

  // Whether the other process gets the record's lock.
  bool Locks(int record) { return ask("lock", record) == R"j({"error":"","busy":false})j"; }
  void Unlock(int record) { EXPECT_EQ(ask("unlock", record), R"j({"error":""})j"); }

 private:
  std::string ask(const std::string& op, int record) {
    return peer_.Ask(R"j({"op":")j" + op + R"j(","alias":"P1","variables":{},"record":)j" +
                     std::to_string(record) + "}");
  }

  Peer peer_{TY_ZARERID_PEER};
};

// A database of ITEMS with one snapshot's areas open and active, as a
// write unit finds them.
class ReserveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lock_requests = 0;
    cancel_while_locking = nullptr;
    sendLock = standInLock;
  }

  void TearDown() override {
    sendLock = original_;
    cancel_while_locking = nullptr;
    if (db_ != nullptr) {
      EXPECT_TRUE(db_->Close());
    }
  }

  void open(const std::string& access) {
    writeItems(folder_.File("ITEMS.DBF"));
    openWritten(access);
  }

  // A shared workspace of six items, for reservations of many.
  void openSix() {
    testing::WriteTable(folder_.File("ITEMS.DBF"), {{.name = "CODE", .type = 'C', .length = 3}},
                        {" A01", " A02", " A03", " A04", " A05", " A06"});
    openWritten("shared-workspace");
  }

  void openWritten(const std::string& access) {
    db_ = openItems(folder_, access);
    ASSERT_NE(db_, nullptr);
    Result<std::unique_ptr<snapshot>> s = testing::ActiveSnapshot(*db_);
    ASSERT_TRUE(s) << s.error().message();
    snap_ = std::move(*s);
  }

  Status reserveItem(std::int64_t number, bool appended = false,
                     const Context& ctx = Context::Background()) {
    std::lock_guard lock(db_->mu);
    return reserve(*snap_, snap_->areas->at("items"), ctx, number, appended);
  }

  Status reserveItems(std::vector<std::int64_t> numbers) {
    std::lock_guard lock(db_->mu);
    return reserveAll(*snap_, snap_->areas->at("items"), Context::Background(), std::move(numbers));
  }

  void end() {
    std::lock_guard lock(db_->mu);
    ASSERT_TRUE(release(*snap_));
  }

  Folder folder_;
  std::unique_ptr<database> db_;
  std::unique_ptr<snapshot> snap_;
  decltype(sendLock) original_ = sendLock;
};

TEST_F(ReserveTest, EditLocksDecideWhoMayChangeARecord) {
  const struct {
    std::string name;
    std::string unit_owner;
    bool allowed;
  } cases[] = {
      {"the unit's own owner", "draft-a", true},
      {"another owner", "draft-b", false},
      {"a unit without an owner", "", false},
  };
  open("shared-workspace");
  db_->edits[{.name = "items", .id = 1}] = "draft-a";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    snap_->owner = c.unit_owner;
    Status reserved = reserveItem(1);
    if (c.allowed) {
      EXPECT_TRUE(reserved) << reserved.error().message();
    } else {
      ASSERT_FALSE(reserved);
      EXPECT_TRUE(reserved.error().Is(ErrRecordBusy)) << reserved.error().message();
    }
    // The edit lock's own table lock serves: nothing more is locked.
    EXPECT_TRUE(snap_->locks.empty());
    EXPECT_EQ(lock_requests, 0);
  }
}

TEST_F(ReserveTest, LocksEachRecordOnceUntilTheSnapshotEnds) {
  open("shared-workspace");
  OtherProcess other(folder_.File("ITEMS.DBF"));
  ASSERT_TRUE(reserveItem(1));
  ASSERT_TRUE(reserveItem(1));
  EXPECT_EQ(lock_requests, 1);
  // An appended record is locked by its append, not here.
  ASSERT_TRUE(reserveItem(3, true));
  EXPECT_EQ(lock_requests, 1);
  EXPECT_EQ(snap_->locks, (std::set<recordKey>{{"items", 1}, {"items", 3}}));
  EXPECT_FALSE(other.Locks(1));
  ASSERT_TRUE(other.Locks(2));

  Status busy = reserveItem(2);
  ASSERT_FALSE(busy);
  EXPECT_TRUE(busy.error().Is(ErrRecordBusy)) << busy.error().message();
  EXPECT_FALSE(snap_->locks.contains({"items", 2}));

  end();
  EXPECT_TRUE(other.Locks(1));
  EXPECT_FALSE(db_->maintenance);
}

// Many records reserved at once take the locks one reservation after
// another would, in one request: each record once, the edit locks deciding
// as for one, and the first record another process holds refusing the
// call as it refuses one reservation, with those before it kept.
TEST_F(ReserveTest, ManyRecordsAreReservedAsOneAfterAnother) {
  openSix();
  snap_->owner = "draft-a";
  db_->edits[{.name = "items", .id = 2}] = "draft-a";
  OtherProcess other(folder_.File("ITEMS.DBF"), 6);
  ASSERT_TRUE(reserveItem(1));
  ASSERT_TRUE(reserveItems({3, 1, 2, 3}));
  EXPECT_EQ(snap_->locks, (std::set<recordKey>{{"items", 1}, {"items", 3}}));
  EXPECT_FALSE(other.Locks(3));

  // Record 5 is held by the other process, record 4 by nobody.
  ASSERT_TRUE(other.Locks(5));
  Status one = reserveItem(5);
  ASSERT_FALSE(one);
  Status busy = reserveItems({6, 5, 4});
  ASSERT_FALSE(busy);
  EXPECT_TRUE(busy.error().Is(ErrRecordBusy)) << busy.error().message();
  EXPECT_EQ(busy.error().message(), one.error().message());
  EXPECT_EQ(snap_->locks, (std::set<recordKey>{{"items", 1}, {"items", 3}, {"items", 4}}));
  EXPECT_FALSE(other.Locks(4));
  ASSERT_TRUE(other.Locks(6));
  other.Unlock(6);

  // Another owner's edit lock refuses as for one record, after the locks
  // of those before it.
  db_->edits[{.name = "items", .id = 6}] = "draft-b";
  other.Unlock(5);
  Status edited = reserveItems({6, 5});
  ASSERT_FALSE(edited);
  EXPECT_TRUE(edited.error().Is(ErrRecordBusy)) << edited.error().message();
  EXPECT_TRUE(snap_->locks.contains({"items", 5}));
  EXPECT_FALSE(snap_->locks.contains({"items", 6}));
  EXPECT_EQ(lock_requests, 2);  // records 1 and 5 alone, one at a time
  db_->edits.clear();

  end();
  for (const int n : {1, 3, 4, 5}) EXPECT_TRUE(other.Locks(n)) << n;
  EXPECT_FALSE(db_->maintenance);
}

// Consecutive records go to the table as one range: all free, each is
// held and given back with the unit; one held elsewhere at the run's end
// leaves those before it held, as one after another would.
TEST_F(ReserveTest, ARunOfRecordsIsReservedAsItsRecordsOneAfterAnother) {
  openSix();
  OtherProcess other(folder_.File("ITEMS.DBF"), 6);
  ASSERT_TRUE(reserveItems({3, 2, 1}));
  for (const int n : {1, 2, 3}) EXPECT_FALSE(other.Locks(n)) << n;

  ASSERT_TRUE(other.Locks(6));
  Status busy = reserveItems({4, 5, 6});
  ASSERT_FALSE(busy);
  EXPECT_TRUE(busy.error().Is(ErrRecordBusy)) << busy.error().message();
  EXPECT_EQ(snap_->locks, (std::set<recordKey>{
                              {"items", 1}, {"items", 2}, {"items", 3}, {"items", 4}, {"items", 5}}));
  for (const int n : {4, 5}) EXPECT_FALSE(other.Locks(n)) << n;

  end();
  for (const int n : {1, 2, 3, 4, 5}) EXPECT_TRUE(other.Locks(n)) << n;
  EXPECT_FALSE(db_->maintenance);
}

// A unit's locks that cannot all be given back, those of a table going
// back in one request, leave nobody to give them back: the database goes
// into maintenance.
TEST_F(ReserveTest, LocksThatCannotBeGivenBackPutTheDatabaseIntoMaintenance) {
  open("shared-workspace");
  ASSERT_TRUE(reserveItem(1));
  ASSERT_TRUE(reserveItem(2));
  std::lock_guard lock(db_->mu);
  ASSERT_TRUE(request(snap_->areas->at("items"), Context::Background(), "close", {}));
  EXPECT_FALSE(release(*snap_));
  EXPECT_TRUE(snap_->locks.empty());
  EXPECT_TRUE(db_->maintenance);
}

TEST_F(ReserveTest, AContextThatEndsBeforeTheLockLocksNothing) {
  open("shared-workspace");
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  Status reserved = reserveItem(1, false, ctx);
  ASSERT_FALSE(reserved);
  EXPECT_TRUE(reserved.error().Is(ErrCanceled));
  EXPECT_EQ(lock_requests, 0);
  EXPECT_TRUE(snap_->locks.empty());
}

// The caller's context ends while the table takes the lock: the caller
// hears of it, and the snapshot still knows the lock and gives it back.
TEST_F(ReserveTest, AContextThatEndsDuringTheLockLeavesNoLockBehind) {
  open("shared-workspace");
  OtherProcess other(folder_.File("ITEMS.DBF"));
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel_while_locking = cancel;
  Status reserved = reserveItem(1, false, ctx);
  ASSERT_FALSE(reserved);
  EXPECT_TRUE(reserved.error().Is(ErrCanceled));
  EXPECT_TRUE(snap_->locks.contains({"items", 1}));
  end();
  EXPECT_TRUE(other.Locks(1));
}

TEST_F(ReserveTest, AnExclusiveWorkspaceNeedsNoReservation) {
  open("exclusive-workspace");
  db_->edits[{.name = "items", .id = 1}] = "draft-a";
  EXPECT_TRUE(reserveItem(1));
  EXPECT_TRUE(reserveItem(2));
  EXPECT_EQ(lock_requests, 0);
  EXPECT_TRUE(snap_->locks.empty());
}

// A shared database of ITEMS, and a second process that opens the same
// workspace as a database of its own.
class LockEditTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sendLock = standInLock;
    writeItems(folder_.File("ITEMS.DBF"));
    std::ofstream(folder_.File("dict.json")) << itemsDictionary().ToJSON();
    db_ = openItems(folder_, "shared-workspace");
  }

  void TearDown() override {
    sendLock = original_;
    cancel_while_locking = nullptr;
    if (db_ != nullptr) {
      EXPECT_TRUE(db_->Close());
    }
  }

  // The record as now stored.
  record::Record stored(std::int64_t id) {
    const Context ctx = Context::Background();
    auto tx = db_->Begin(ctx, TxMode::ReadSnapshot, {});
    EXPECT_TRUE(tx) << tx.error().message();
    if (!tx) return {};
    Result<record::Record> got = (*tx)->Get(ctx, "items", {value::NewInteger(id)});
    EXPECT_TRUE((*tx)->Rollback());
    EXPECT_TRUE(got) << got.error().message();
    return got.value_or(record::Record{});
  }

  std::unique_ptr<store::Tx> begin(TxMode mode, const Context& ctx = Context::Background()) {
    auto tx = db_->Begin(ctx, mode, {.Actor = "ann"});
    EXPECT_TRUE(tx) << tx.error().message();
    return tx ? std::move(*tx) : nullptr;
  }

  Status lockEdit(std::string_view owner, const record::Record& r,
                  const Context& ctx = Context::Background()) {
    return db_->LockEdit(ctx, owner, r);
  }

  // A second process with the workspace open as a database.
  std::unique_ptr<Peer> otherDatabase() {
    auto peer = std::make_unique<Peer>(TY_ZARERID_WORKSPACE_PEER);
    EXPECT_EQ(peer->Ask("database " + folder_.path() + " " + folder_.File("dict.json")), "ok");
    return peer;
  }

  Folder folder_;
  std::unique_ptr<database> db_;
  decltype(sendLock) original_ = sendLock;
};

constexpr std::string_view kBusy = "store: record in use";

TEST_F(LockEditTest, RefusalsTakeNoLock) {
  const record::Record live = stored(1);
  auto with = [&](auto change) {
    record::Record r = live;
    change(r);
    return r;
  };
  const struct {
    std::string name;
    std::string owner;
    record::Record record;
    const ErrorKind* fails;
  } cases[] = {
      {"no owner", "", live, &ErrUnknown},
      {"no identity", "draft", with([](record::Record& r) { r.ID.reset(); }), &ErrUnknown},
      {"an unknown entity", "draft", with([](record::Record& r) { r.Entity = "other"; }),
       &ErrUnknown},
      {"an ID of two values", "draft",
       with([](record::Record& r) { r.ID->push_back(value::NewInteger(2)); }), &ErrUnknown},
      {"a record beyond the table", "draft",
       with([](record::Record& r) { r.ID = {value::NewInteger(4)}; }), &ErrNotFound},
      {"a text ID", "draft", with([](record::Record& r) { r.ID = {value::NewText("1").value()}; }),
       &ErrNotFound},
      {"a version behind the stored one", "draft", with([](record::Record& r) { r.Version -= 1; }),
       &ErrRecordBusy},
      {"a version ahead of the stored one", "draft",
       with([](record::Record& r) { r.Version += 1; }), &ErrRecordBusy},
      {"a deleted record", "draft", stored(2), &ErrRecordBusy},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Status locked = lockEdit(c.owner, c.record);
    ASSERT_FALSE(locked);
    EXPECT_TRUE(locked.error().Is(*c.fails)) << locked.error().message();
    EXPECT_TRUE(db_->edits.empty());
  }
  auto other = otherDatabase();
  EXPECT_EQ(other->Ask("lockedit other items 1"), "ok");
  EXPECT_EQ(other->Ask("lockedit other items 3"), "ok");
}

TEST_F(LockEditTest, OneEditLockPerRecordUntilItsOwnerReleasesIt) {
  const record::Record first = stored(1);
  ASSERT_TRUE(lockEdit("draft-a", first));
  for (std::string_view owner : {"draft-a", "draft-b"}) {
    Status again = lockEdit(owner, first);
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().Is(ErrRecordBusy)) << again.error().message();
  }
  ASSERT_TRUE(lockEdit("draft-b", stored(3)));
  db_->ReleaseEdit("draft-c");  // holds nothing
  EXPECT_EQ(db_->edits.size(), 2u);
  db_->ReleaseEdit("draft-a");
  EXPECT_EQ(db_->edits, (std::map<recordKey, std::string>{{{"items", 3}, "draft-b"}}));
  EXPECT_TRUE(lockEdit("draft-c", stored(1)));
  EXPECT_FALSE(db_->maintenance);
}

TEST_F(LockEditTest, AnUnlockThatFailsPutsTheDatabaseIntoMaintenance) {
  ASSERT_TRUE(lockEdit("draft-a", stored(1)));
  {
    std::lock_guard lock(db_->mu);
    ASSERT_TRUE(request(db_->pool->at("items"), Context::Background(), "close", {}));
  }
  db_->ReleaseEdit("draft-a");
  EXPECT_TRUE(db_->edits.empty());
  EXPECT_TRUE(db_->maintenance);
  auto refused = db_->Begin(Context::Background(), TxMode::ReadSnapshot, {});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(ErrMaintenance)) << refused.error().message();
}

// An edit lock of one process keeps another from locking or changing the
// record until it is released; the record's version moves with the
// other's change, and a copy read before is stale.
TEST_F(LockEditTest, AnEditLockHoldsTheRecordAgainstAnotherProcess) {
  EXPECT_TRUE(db_->DedicatedSession());
  const record::Record before = stored(1);
  ASSERT_TRUE(lockEdit("draft-a", before));
  auto other = otherDatabase();
  EXPECT_TRUE(other->Ask("lockedit draft-b items 1").starts_with(kBusy));
  EXPECT_TRUE(other->Ask("update items 1").starts_with(kBusy));
  EXPECT_EQ(stored(1).Version, before.Version);

  db_->ReleaseEdit("draft-a");
  EXPECT_EQ(other->Ask("update items 1"), "ok");
  Status stale = lockEdit("draft-a", before);
  ASSERT_FALSE(stale);
  EXPECT_TRUE(stale.error().Is(ErrRecordBusy)) << stale.error().message();

  ASSERT_EQ(other->Ask("lockedit draft-b items 3"), "ok");
  Status held = lockEdit("draft-a", stored(3));
  ASSERT_FALSE(held);
  EXPECT_TRUE(held.error().Is(ErrRecordBusy)) << held.error().message();
  EXPECT_TRUE(db_->edits.empty());

  // Closing the database gives its table locks back.
  ASSERT_TRUE(lockEdit("draft-a", stored(1)));
  ASSERT_TRUE(db_->Close());
  db_.reset();
  EXPECT_EQ(other->Ask("lockedit draft-b items 1"), "ok");
}

// The caller's context ends while the table takes the lock: the call fails
// with the context's error and leaves the record free.
TEST_F(LockEditTest, ACallWhoseContextEndsDuringTheLockHoldsNothing) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel_while_locking = cancel;
  Status locked = lockEdit("draft-a", stored(1), ctx);
  ASSERT_FALSE(locked);
  EXPECT_TRUE(locked.error().Is(ErrCanceled)) << locked.error().message();
  EXPECT_TRUE(db_->edits.empty());
  EXPECT_FALSE(db_->maintenance);
  auto other = otherDatabase();
  EXPECT_EQ(other->Ask("lockedit draft-b items 1"), "ok");
}

TEST_F(LockEditTest, AReservationHoldsTheRecordUntilTheUnitEnds) {
  OtherProcess other(folder_.File("ITEMS.DBF"));
  const record::ID first{value::NewInteger(1)};
  {
    auto read = begin(TxMode::ReadSnapshot);
    auto* reserver = dynamic_cast<store::RecordReserver*>(read.get());
    ASSERT_NE(reserver, nullptr);
    EXPECT_TRUE(dynamic_cast<store::ReservationNeeder&>(*read).NeedsReservations());
    Status refused = reserver->ReserveRecord(Context::Background(), "items", first);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().Is(ErrReadOnly)) << refused.error().message();
    EXPECT_TRUE(read->Rollback());
  }
  auto unit = begin(TxMode::Write);
  auto& reserver = dynamic_cast<store::RecordReserver&>(*unit);
  const struct {
    std::string entity;
    record::ID id;
    const ErrorKind* fails;
  } refusals[] = {
      {"other", first, &ErrUnknown},
      {"items", {value::NewInteger(4)}, &ErrNotFound},
      {"items", {value::NewInteger(1), value::NewInteger(2)}, &ErrUnknown},
  };
  for (const auto& c : refusals) {
    Status refused = reserver.ReserveRecord(Context::Background(), c.entity, c.id);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().Is(*c.fails)) << refused.error().message();
  }
  ASSERT_TRUE(reserver.ReserveRecord(Context::Background(), "items", first));
  EXPECT_FALSE(other.Locks(1));
  ASSERT_TRUE(unit->Rollback());
  EXPECT_TRUE(other.Locks(1));
}

// Only the owner of an edit lock may change the record in a unit of its
// own.
TEST_F(LockEditTest, AnEditLockLetsOnlyItsOwnersUnitsWrite) {
  ASSERT_TRUE(lockEdit("draft-a", stored(1)));
  const struct {
    std::string owner;
    bool writes;
  } cases[] = {{"draft-b", false}, {"", false}, {"draft-a", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.owner);
    const Context ctx = store::WithEditOwner(Context::Background(), c.owner);
    const record::Record before = stored(1);
    auto unit = begin(TxMode::Write, ctx);
    ASSERT_NE(unit, nullptr);
    Status updated = unit->Update(ctx, "items", *before.ID, before.Version, {});
    if (c.writes) {
      EXPECT_TRUE(updated) << updated.error().message();
      EXPECT_TRUE(unit->Commit());
    } else {
      ASSERT_FALSE(updated);
      EXPECT_TRUE(updated.error().Is(ErrRecordBusy)) << updated.error().message();
      EXPECT_TRUE(unit->Rollback());
    }
  }
  EXPECT_EQ(db_->edits.size(), 1u);
}

TEST_F(LockEditTest, NothingIsSharedOutsideASharedWorkspace) {
  ASSERT_TRUE(db_->Close());
  for (const std::string access : {"exclusive-workspace", "exclusive-readonly"}) {
    SCOPED_TRACE(access);
    db_ = openItems(folder_, access);
    ASSERT_NE(db_, nullptr);
    EXPECT_FALSE(db_->DedicatedSession());
    EXPECT_TRUE(lockEdit("", record::Record{}));
    EXPECT_TRUE(lockEdit("draft-a", stored(1)));
    db_->ReleaseEdit("draft-a");
    EXPECT_TRUE(db_->edits.empty());
    auto read = begin(TxMode::ReadSnapshot);
    EXPECT_FALSE(dynamic_cast<store::ReservationNeeder&>(*read).NeedsReservations());
    EXPECT_TRUE(dynamic_cast<store::RecordReserver&>(*read).ReserveRecord(
        Context::Background(), "items", {value::NewInteger(1)}));
    EXPECT_TRUE(read->Rollback());
    ASSERT_TRUE(db_->Close());
  }
  db_.reset();
}

}  // namespace
}  // namespace tessaly::store::zarerid
