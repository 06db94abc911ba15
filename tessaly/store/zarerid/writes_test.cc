/*
 * Runs write units against real DBF tables in a temporary folder and checks what each leaves
 * behind: row versions and stamps, sequences, durable operations and the private files. The
 * fixture writes ITEMS and PARTS, a test opens them with an access mode, begins a unit, changes
 * records and ends it. Results are then checked through a new snapshot, by looking for files, or
 * by reopening the folder. Without queueing a database takes one unit at a time, so a test ends
 * its unit before it reads back. A file-wide counter fed by the write points tells how often each
 * save step ran.
 */
#include "tessaly/store/zarerid/writes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "tessaly/record/conflict.h"
#include "tessaly/store/zarerid/database.h"
#include "tessaly/store/zarerid/effects.h"
#include "tessaly/store/zarerid/errors.h"
#include "tessaly/store/zarerid/journal.h"
#include "tessaly/store/zarerid/test_util.h"
#include "tessaly/value/errors.h"

namespace tessaly::store::zarerid {
namespace {

using testing::Folder;
using testing::id;

// A fixed time handed to the units, so that a deletion stamp can be compared exactly and the
// retention test can count whole days from it.
const Instant kNow = Instant(std::chrono::seconds(1'700'000'000));


value::Value text(std::string_view t) { return value::NewText(t).value(); }

// The error of a result, without its value.
template <class T>
Status statusOf(const Result<T>& result) {
  // Dropping the value lets results of different types, such as a record and a sequence number,
  // stand in one list of Status.
  if (!result) return std::unexpected(result.error());
  return {};
}

// Counts the calls of each write point of a save.
std::map<std::string, int, std::less<>> points;
// The map is shared by all tests of the program, so SetUp empties it before it installs this
// function as the write point.
void countPoint(std::string_view point) { ++points[std::string(point)]; }

// ITEMS of ten records, the tenth deleted, and PARTS of two, opened as a
// ready database with `access`; the sequence "orders" starts at 1000.
class WritesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The first character of a row is its deletion flag: i = 3 gives " I03", a live record, and i
    // = 10 gives "*I10", a deleted one. The three characters after it fill CODE.
    std::vector<std::string> items;
    for (int i = 1; i <= 10; ++i) items.push_back(fmt::format("{}I{:02}", i == 10 ? '*' : ' ', i));
    testing::WriteTable(folder_.File("ITEMS.DBF"), {{.name = "CODE", .type = 'C', .length = 3}},
                        items);
    testing::WriteTable(folder_.File("PARTS.DBF"), {{.name = "CODE", .type = 'C', .length = 3}},
                        {" P01", " P02"});
    points.clear();
    writePoint = countPoint;
  }

  void TearDown() override {
    // Put back before the close, so that the steps of the closing database are no longer counted.
    // db_ is null when a test never opened one.
    writePoint = [](std::string_view) {};
    if (db_ != nullptr) (void)db_->Close();
  }

  // May be called several times in a test. Each call makes a new database over the same folder, so
  // what a later unit sees of an earlier one has come from the files. A failed ASSERT here leaves
  // only this helper, not the calling test.
  void open(const std::string& access, bool queue = false) {
    // The old database must let go of the folder before the next one opens it, perhaps with
    // another access.
    if (db_ != nullptr) {
      ASSERT_TRUE(db_->Close());
    }
    Driver driver;
    driver.Sequences = {{"orders", 1000}};
    driver.QueueRequests = queue;
    dict::Dictionary d{
        .format = 1,
        .app = "test",
        .entities = {testing::CodeEntity("items", "ITEMS"), testing::CodeEntity("parts", "PARTS")}};
    auto opened =
        testing::OpenDatabase(Context::Background(), access, folder_.path(), d, std::move(driver));
    ASSERT_TRUE(opened) << opened.error().message();
    db_ = std::move(*opened);
  }

  // The actor becomes UpdatedBy of the rows a unit changes, and it must match the Principal of the
  // operation keys the unit claims.
  std::unique_ptr<store::Tx> begin(TxMode mode = TxMode::Write, std::string actor = "ann") {
    return testing::BeginOrNull(*db_, mode, {.Actor = std::move(actor), .Now = kNow});
  }

  // Begins a snapshot of its own, so the caller's unit must have ended: without queueing, a second
  // Begin gives ErrMaintenance. A failed Get is reported and yields an empty record, and the test
  // goes on.
  record::Record read(std::string_view entity, std::int64_t n) {
    auto tx = begin(TxMode::ReadSnapshot);
    Result<record::Record> r = tx->Get(ctx_, entity, id(n));
    EXPECT_TRUE(r) << r.error().message();
    (void)tx->Rollback();
    return r ? *r : record::Record{};
  }

  bool exists(const std::string& name) const { return testing::HasPrivate(folder_.path(), name); }

  const Context ctx_ = Context::Background();
  Folder folder_;
  // Declared after folder_, hence destroyed before it: the database is gone by the time the
  // folder's destructor runs.
  std::unique_ptr<database> db_;
};

// Each refusal has its own kind: ErrReadOnly for a write on read-only access or an unknown mode,
// ErrMaintenance while another unit is active or the database is not ready, ErrClosedPipe after
// Close.
TEST_F(WritesTest, BeginRefusals) {
  open("exclusive-readonly");
  EXPECT_TRUE(db_->Begin(ctx_, TxMode::Write, {}).error().Is(ErrReadOnly));
  open("exclusive-workspace");
  for (int mode : {0, 3}) {
    SCOPED_TRACE(mode);
    EXPECT_TRUE(db_->Begin(ctx_, static_cast<TxMode>(mode), {}).error().Is(ErrReadOnly));
  }
  // Even two snapshots exclude each other here, since this database was opened without queueing.
  auto first = begin(TxMode::ReadSnapshot);
  EXPECT_TRUE(db_->Begin(ctx_, TxMode::ReadSnapshot, {}).error().Is(ErrMaintenance));
  ASSERT_TRUE(first->Rollback());
  ASSERT_TRUE(db_->Close());
  EXPECT_TRUE(db_->Begin(ctx_, TxMode::ReadSnapshot, {}).error().Is(ErrClosedPipe));

  Driver driver;
  dict::Dictionary d{
      .format = 1, .app = "test", .entities = {testing::CodeEntity("items", "ITEMS")}};
  // Opened straight through the driver, without the test helper that makes a database ready; such
  // a database opens but begins no unit, not even a snapshot.
  auto unready =
      driver.Open(ctx_, {{"access", "exclusive-readonly"}, {"dir", folder_.path()}}, d, {});
  ASSERT_TRUE(unready);
  EXPECT_TRUE((*unready)->Begin(ctx_, TxMode::ReadSnapshot, {}).error().Is(ErrMaintenance));
}

TEST_F(WritesTest, QueuedBeginWaitsForTheActiveSnapshotOrItsContext) {
  open("exclusive-workspace", true);
  auto first = begin(TxMode::ReadSnapshot);
  // The thread that holds the snapshot could never end it while it waited.
  Result<std::unique_ptr<store::Tx>> own = db_->Begin(ctx_, TxMode::ReadSnapshot, {});
  ASSERT_FALSE(own);
  EXPECT_TRUE(own.error().Is(ErrMaintenance)) << own.error().message();
  // Waiting has to be tried from another thread, because the thread that holds the snapshot is
  // refused at once. The snapshot stays open for the whole 30 ms, so the deadline is the only way
  // out. The join keeps this waiter from overlapping with the next one.
  std::thread timed_out([&] {
    auto [timed, cancel] = WithTimeout(ctx_, std::chrono::milliseconds(30));
    Result<std::unique_ptr<store::Tx>> late = db_->Begin(timed, TxMode::ReadSnapshot, {});
    cancel();
    ASSERT_FALSE(late);
    EXPECT_TRUE(late.error().Is(ErrDeadlineExceeded)) << late.error().message();
  });
  timed_out.join();

  std::atomic<bool> begun = false;
  std::thread second([&] {
    auto tx = db_->Begin(ctx_, TxMode::Write, {});
    ASSERT_TRUE(tx) << tx.error().message();
    begun = true;
    EXPECT_TRUE((*tx)->Rollback());
  });
  // The pause gives the second thread time to reach Begin. On a slow machine it may not have got
  // there, but then begun is still false, so the check below cannot fail for that reason.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(begun);
  // Ending the snapshot is what lets the waiting write unit begin. The join comes before begun is
  // read again, so its value is final.
  ASSERT_TRUE(first->Rollback());
  second.join();
  EXPECT_TRUE(begun);
}

TEST_F(WritesTest, AnEndedSnapshotRefusesEverything) {
  open("exclusive-workspace");
  auto tx = begin(TxMode::ReadSnapshot);
  EXPECT_TRUE(tx->Commit());
  // The braces evaluate their calls from left to right, all on the unit that the Commit above has
  // ended. The second Commit is refused like the rest: ending a unit twice is an error, not a
  // no-op.
  for (const Status& s : {tx->Commit(), tx->Rollback(), statusOf(tx->Get(ctx_, "items", id(1))),
                          tx->Update(ctx_, "items", id(1), 1, {})}) {
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().Is(ErrClosedPipe)) << s.error().message();
  }
}

// One unit inserts, updates, deletes and restores, and afterwards each row is checked for version,
// deletion time and actor. A record nobody has changed through the store counts as version 1,
// which is why 1 is the version expected in every call.
TEST_F(WritesTest, RecordChangesStampTheirRows) {
  open("exclusive-workspace");
  auto tx = begin();
  Result<record::ID> added = tx->Insert(ctx_, "items", {{"code", text("NEW")}});
  ASSERT_TRUE(added) << added.error().message();
  // The table holds ten rows, the deleted one included, so the new record is number 11.
  EXPECT_EQ(*added, id(11));
  ASSERT_TRUE(tx->Update(ctx_, "items", id(3), 1, {{"code", text("U3")}}));
  ASSERT_TRUE(tx->SoftDelete(ctx_, "items", id(4), 1));
  ASSERT_TRUE(tx->Restore(ctx_, "items", id(10), 1));
  store::FileStatus status =
      dynamic_cast<store::FileStatusReader&>(*tx).FileStatus(ctx_, "items", "", {}).value();
  // Ten rows and the insert not yet committed make 11; the record deleted in this unit still
  // counts.
  EXPECT_EQ(status.Count, 11);
  ASSERT_TRUE(tx->Commit());

  // An insert starts at version 1, while update, delete and restore each move 1 to 2. Record 5 was
  // left alone and shows that its neighbours' changes did not touch it.
  const struct {
    std::int64_t n;
    std::int64_t version;
    std::string code;
    bool deleted;
  } want[] = {{11, 1, "NEW", false},
              {3, 2, "U3", false},
              {4, 2, "I04", true},
              {10, 2, "I10", false},
              {5, 1, "I05", false}};
  for (const auto& w : want) {
    SCOPED_TRACE(w.n);
    record::Record r = read("items", w.n);
    EXPECT_EQ(r.Version, w.version);
    EXPECT_EQ(r.Values->at("code"), text(w.code));
    EXPECT_EQ(r.DeletedAt.has_value(), w.deleted);
    if (w.deleted) {
      EXPECT_EQ(*r.DeletedAt, kNow);
    }
    // Two rows are at version 1: record 11, inserted by ann, and record 5, which nobody changed
    // and which therefore names no one.
    EXPECT_EQ(r.UpdatedBy, w.version == 1 && w.n != 11 ? "" : "ann");
  }
}

// Refusals that come from the request itself, such as a stale version or an unknown name, leave
// the unit usable: it goes on and commits its one good update.
TEST_F(WritesTest, RefusedChangesWriteNothing) {
  open("exclusive-workspace");
  auto tx = begin();
  ASSERT_TRUE(tx->Update(ctx_, "items", id(2), 1, {}));
  // Record 5 is still at version 1, so expecting 2 is a conflict with Expected 2 and Found 1. No
  // one is recorded as having changed it, hence the two spaces in the message.
  Status stale = tx->Update(ctx_, "items", id(5), 2, {});
  ASSERT_FALSE(stale);
  const record::Conflict* conflict = stale.error().As<record::Conflict>();
  ASSERT_NE(conflict, nullptr);
  EXPECT_EQ(conflict->Expected, 2);
  EXPECT_EQ(conflict->Found, 1);
  EXPECT_EQ(stale.error().message(), "record changed by  since it was read");
  // The update at the top of this unit already moved record 2 to version 2, so version 1 is stale
  // even for the same unit, and the conflict names ann.
  Status moved = tx->Update(ctx_, "items", id(2), 1, {});
  ASSERT_FALSE(moved);
  ASSERT_NE(moved.error().As<record::Conflict>(), nullptr);
  EXPECT_EQ(moved.error().message(), "record changed by ann since it was read");

  const std::vector<std::pair<std::string, Status>> refusals = {
      {"delete of a deleted record", tx->SoftDelete(ctx_, "items", id(10), 1)},
      {"restore of a live record", tx->Restore(ctx_, "items", id(1), 1)},
      {"a record beyond the table", tx->Update(ctx_, "items", id(12), 1, {})},
      {"an unknown entity", tx->Update(ctx_, "other", id(1), 1, {})},
      {"an unknown field", tx->Update(ctx_, "items", id(1), 1, {{"nope", text("x")}})},
      {"hard delete", tx->HardDelete(ctx_, "items", id(1), 1)},
      {"an undeclared sequence", statusOf(tx->Next(ctx_, "other"))},
      {"an empty sequence name", statusOf(tx->Next(ctx_, ""))},
  };
  // Matched to the refusals by position, so a case added above needs its kind at the same index
  // here; the sixth, ErrUnsupported, belongs to the hard delete.
  const ErrorKind* kinds[] = {&ErrNotFound, &ErrNotFound,    &ErrNotFound, &ErrUnknown,
                              &ErrUnknown,  &ErrUnsupported, &ErrUnknown,  &ErrUnknown};
  for (std::size_t i = 0; i < refusals.size(); ++i) {
    SCOPED_TRACE(refusals[i].first);
    ASSERT_FALSE(refusals[i].second);
    EXPECT_TRUE(refusals[i].second.error().Is(*kinds[i])) << refusals[i].second.error().message();
  }
  // None of them failed the unit.
  EXPECT_TRUE(tx->Commit());
  EXPECT_EQ(read("items", 2).Version, 2);

  // In a snapshot the read-only refusal comes first: a hard delete gives ErrReadOnly here, but
  // ErrUnsupported in a write unit.
  auto readonly = begin(TxMode::ReadSnapshot);
  EXPECT_TRUE(readonly->HardDelete(ctx_, "items", id(1), 1).error().Is(ErrReadOnly));
  EXPECT_TRUE(readonly->Update(ctx_, "items", id(1), 1, {}).error().Is(ErrReadOnly));
}

// The sequence starts at 1000, so the first number is 1001. The rollback gives it back and the
// next unit gets 1001 again, then 1002.
TEST_F(WritesTest, SequencesCountOnlyInCommittedUnits) {
  open("exclusive-workspace");
  auto tx = begin();
  EXPECT_EQ(tx->Next(ctx_, "orders").value(), 1001);
  ASSERT_TRUE(tx->Rollback());
  tx = begin();
  EXPECT_EQ(tx->Next(ctx_, "orders").value(), 1001);
  EXPECT_EQ(tx->Next(ctx_, "orders").value(), 1002);
  ASSERT_TRUE(tx->Commit());
  // A unit that wrote no table never made the marker.
  EXPECT_EQ(points["save:marked"], 0);
  EXPECT_FALSE(exists("save-in-progress"));
  // The driver is again told to start "orders" at 1000, but the saved 1002 takes precedence and
  // the next number is 1003.
  open("exclusive-workspace");
  tx = begin();
  EXPECT_EQ(tx->Next(ctx_, "orders").value(), 1003);
}

// Both rounds use the same folder, so the second works on the tables and the metadata the first
// one left.
TEST_F(WritesTest, ATableIsReopenedOnceAndTheMarkerMadeOncePerUnit) {
  for (std::string access : {"exclusive-workspace", "shared-workspace"}) {
    SCOPED_TRACE(access);
    open(access);
    // Drops the counts of the open and of the round before, so that the numbers below belong to
    // one unit.
    points.clear();
    // The shared round finds the versions the exclusive one saved.
    std::int64_t version = access == "shared-workspace" ? 2 : 1;
    auto tx = begin();
    ASSERT_TRUE(tx->Update(ctx_, "items", id(1), version, {}));
    ASSERT_TRUE(tx->Update(ctx_, "items", id(2), version, {}));
    // The marker is there as soon as a table has been written, well before the commit.
    EXPECT_TRUE(exists("save-in-progress"));
    ASSERT_TRUE(tx->Insert(ctx_, "parts", {}));
    ASSERT_TRUE(tx->Commit());
    // An exclusive workspace reopens ITEMS and PARTS once each, although ITEMS is written twice; a
    // shared one reopens neither.
    EXPECT_EQ(points["save:reopened"], access == "shared-workspace" ? 0 : 2);
    EXPECT_EQ(points["save:marked"], 1);
    // Two updates and one insert make three changes, under a single marker.
    EXPECT_EQ(points["save:changed"], 3);
    EXPECT_EQ(points["save:unmarked"], 1);
    EXPECT_FALSE(exists("save-in-progress"));
    // The metadata lives in one document at a time: the shared round finds the "state.json" of the
    // exclusive round gone.
    EXPECT_EQ(exists("state.json"), access == "exclusive-workspace");
    EXPECT_EQ(exists("STATE.DBF"), access == "shared-workspace");
    for (const auto& file : std::filesystem::directory_iterator(folder_.File(".tessaly"))) {
      EXPECT_FALSE(file.path().filename().string().starts_with("state-")) << file.path();
    }
  }
}

TEST_F(WritesTest, AnInterruptedSaveThatCannotBeRolledBackLeavesTheMarker) {
  open("exclusive-workspace");
  // Without a journal there is nothing to restore the written row from, so the rollback below
  // cannot undo the update.
  db_->journaled = false;
  auto tx = begin();
  ASSERT_TRUE(tx->Update(ctx_, "items", id(1), 1, {{"code", text("X")}}));
  Status ended = tx->Rollback();
  ASSERT_FALSE(ended);
  // The one error answers to both kinds, so a caller may test for the state of the database or for
  // its cause.
  EXPECT_TRUE(ended.error().Is(ErrMaintenance));
  EXPECT_TRUE(ended.error().Is(ErrPartialWrite));
  EXPECT_NE(ended.error().message().find(
                "DBFCDX save interrupted; inspect data or restore a backup before retrying"),
            std::string::npos);
  EXPECT_TRUE(db_->maintenance);
  EXPECT_TRUE(exists("save-in-progress"));
  EXPECT_FALSE(exists("rollback-journal"));
  EXPECT_FALSE(exists("state.json"));
  EXPECT_TRUE(db_->Begin(ctx_, TxMode::ReadSnapshot, {}).error().Is(ErrMaintenance));
  ASSERT_TRUE(db_->Close());
  Driver driver;
  dict::Dictionary d{
      .format = 1, .app = "test", .entities = {testing::CodeEntity("items", "ITEMS")}};
  // The trouble outlives the database object: the marker is still in the folder, and a new Open
  // gives ErrPartialWrite.
  auto reopened =
      driver.Open(ctx_, {{"access", "exclusive-workspace"}, {"dir", folder_.path()}}, d, {});
  ASSERT_FALSE(reopened);
  EXPECT_TRUE(reopened.error().Is(ErrPartialWrite));
}

// Taking a sequence number writes no table, so the rollback has no marker to remove and no
// metadata to save, and the database stays usable.
TEST_F(WritesTest, ARollbackBeforeAnyTableWriteSavesNothing) {
  open("exclusive-workspace");
  auto tx = begin();
  EXPECT_TRUE(tx->Next(ctx_, "orders"));
  EXPECT_TRUE(tx->Rollback());
  EXPECT_FALSE(db_->maintenance);
  EXPECT_FALSE(exists("state.json"));
  EXPECT_FALSE(exists("save-in-progress"));
}

TEST_F(WritesTest, AFailedTableWriteFailsTheRestOfTheUnit) {
  open("exclusive-workspace");
  auto tx = begin();
  // Stands in the way of the marker the first table write has to create, so that write fails with
  // ErrExist. It is put there after the open, because a folder that already has a marker is
  // refused.
  std::ofstream(folder_.File(".tessaly/save-in-progress")).put('x');
  Status first = tx->Update(ctx_, "items", id(1), 1, {});
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().Is(ErrExist)) << first.error().message();
  // Each later call, the Commit included, repeats the first error, though the update and the
  // sequence number would be valid by themselves.
  for (const Status& later : {tx->Update(ctx_, "items", id(2), 1, {}),
                              statusOf(tx->Next(ctx_, "orders")), tx->Commit()}) {
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error().message(), first.error().message());
  }
  EXPECT_FALSE(exists("state.json"));
}

// Another program puts a copy of ITEMS.DBF in its place, as file copies,
// editors that save through a temporary file and packing utilities do:
// the copy, with record 2 changed, renamed over the table. A unit that
// read the table before refuses to write it with the conflict of a record
// changed since it was read; the next reads what the path names, and its
// writes land there.
TEST_F(WritesTest, ATableAnotherProgramReplacesIsReadAndWrittenWhereItNowIs) {
  const std::string table = folder_.File("ITEMS.DBF");
  // Copies the table, changes record 2 in the copy and renames it over the table. The rename also
  // takes ITEMS.NEW away, which the next call needs: copy_file fails when its target exists.
  auto replace = [&](std::string_view code) {
    const std::string copy = folder_.File("ITEMS.NEW");
    std::filesystem::copy_file(table, copy);
    testing::EditAsAnotherProgram(
        copy, "", {{.recno = 2, .fields = {{"CODE", xbase::Value::Character(std::string(code))}}}});
    std::filesystem::rename(copy, table);
  };
  // Opens the table by its path each time, so it sees the file that is there now and not one a
  // database may still hold. The cut skips the deletion flag and keeps the three characters of
  // CODE.
  auto onDisk = [&](std::uint32_t n) {
    auto opened =
        xbase::Table::Open(xbase::Env::Default(), table, {.shared = true, .read_only = true});
    EXPECT_TRUE(opened) << opened.error().message();
    return opened ? (*opened)->Read(n).value_or("").substr(1, 3) : "";
  };
  for (std::string access : {"exclusive-workspace", "shared-workspace"}) {
    SCOPED_TRACE(access);
    open(access);
    // Differs by round: "I01" in the exclusive one, and "W1e" in the shared one, which finds what
    // the first round wrote.
    const std::string first = onDisk(1);
    {
      auto tx = begin();
      // This read must come before the replacement: it ties the unit to the old file, which makes
      // the update a conflict.
      const std::int64_t version = tx->Get(ctx_, "items", id(1)).value().Version;
      replace("B" + access.substr(0, 2));
      Status refused = tx->Update(ctx_, "items", id(1), version, {{"code", text("R01")}});
      ASSERT_FALSE(refused);
      const auto* conflict = refused.error().As<record::Conflict>();
      ASSERT_NE(conflict, nullptr) << refused.error().message();
      EXPECT_EQ(conflict->ChangedBy, "Another program");
      // Unlike a stale version, this conflict fails the whole unit. Nothing was written, though,
      // so the database does not go into maintenance.
      EXPECT_FALSE(tx->Commit());
      EXPECT_FALSE(db_->maintenance);
    }
    EXPECT_EQ(onDisk(1), first);
    EXPECT_EQ(read("items", 2).Values->at("code").Text().value(), "B" + access.substr(0, 2));
    // Records 1 and 3 are written because the replacements change record 2; a lost write and a
    // replaced row can thus be told apart.
    for (std::uint32_t n : {1, 3}) {
      const std::int64_t version = read("items", n).Version;
      auto tx = begin();
      ASSERT_TRUE(tx->Update(ctx_, "items", id(n), version,
                             {{"code", text("W" + std::to_string(n) + access.substr(0, 1))}}));
      ASSERT_TRUE(tx->Commit());
      EXPECT_EQ(onDisk(n), "W" + std::to_string(n) + access.substr(0, 1));
      // Between two units as well.
      replace("C" + std::to_string(n));
      // "C1" is shorter than the three-character field, and the value comes back without the
      // padding.
      EXPECT_EQ(read("items", 2).Values->at("code").Text().value(), "C" + std::to_string(n));
    }
    // Record 1 was written before the last replacements. It survives them because each copy is
    // made from the table as it then stood, with "W1e" or "W1s" in it.
    EXPECT_EQ(onDisk(1), "W1" + access.substr(0, 1));
  }
}

// The private document is written before the database opens. After one snapshot it is gone and
// STATE.DBF is there, and the sequence goes on from the moved 2000 to 2001, not from the driver's
// 1000.
TEST_F(WritesTest, ASharedWorkspaceMovesAPrivateStateIntoItsTable) {
  metadata md;
  (*md.Sequences)["orders"] = 2000;
  std::filesystem::create_directory(folder_.File(".tessaly"));
  std::ofstream(folder_.File(".tessaly/state.json")) << encodeState(md).value();
  open("shared-workspace");
  auto tx = begin(TxMode::ReadSnapshot);
  ASSERT_TRUE(tx->Rollback());
  EXPECT_FALSE(exists("state.json"));
  EXPECT_TRUE(exists("STATE.DBF"));
  tx = begin();
  EXPECT_EQ(tx->Next(ctx_, "orders").value(), 2001);
}

// A bad document does not stop the open; the first Begin is what reports it.
TEST_F(WritesTest, LoadRefusesAnUnusableState) {
  std::filesystem::create_directory(folder_.File(".tessaly"));
  const struct {
    std::string name;
    std::string text;
    const ErrorKind* kind;
  } cases[] = {
      {"format 2",
       R"({"Format":2,"Removed":{},"Shared":{},"Rows":{},"Sequences":{},"Operations":{}})",
       &ErrSchema},
      {"no rows",
       R"({"Format":1,"Removed":{},"Shared":{},"Rows":null,"Sequences":{},"Operations":{}})",
       &ErrSchema},
      {"no JSON", "{", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Truncating matters, since each case replaces the longer or shorter document of the case
    // before.
    std::ofstream(folder_.File(".tessaly/state.json"), std::ios::trunc) << c.text;
    open("exclusive-workspace");
    Result<std::unique_ptr<store::Tx>> tx = db_->Begin(ctx_, TxMode::ReadSnapshot, {});
    ASSERT_FALSE(tx);
    // Text that is no JSON gives whatever the decoder reports, so for that case only the failure
    // itself is checked.
    if (c.kind != nullptr) {
      EXPECT_TRUE(tx.error().Is(*c.kind)) << tx.error().message();
    }
    // The failed Begin must not leave a unit registered as active.
    EXPECT_EQ(db_->active, nullptr);
  }
}

// Close takes back the table write already made, removes the marker and succeeds. The unit's
// handle outlives it but answers ErrClosedPipe, and the reopened table has "I01" again.
TEST_F(WritesTest, CloseRollsBackTheActiveUnit) {
  open("exclusive-workspace");
  auto tx = begin();
  ASSERT_TRUE(tx->Update(ctx_, "items", id(1), 1, {{"code", text("X")}}));
  EXPECT_TRUE(db_->Close());
  EXPECT_FALSE(exists("save-in-progress"));
  EXPECT_TRUE(tx->Commit().error().Is(ErrClosedPipe));
  open("exclusive-workspace");
  EXPECT_EQ(read("items", 1).Values->at("code"), text("I01"));
}

TEST_F(WritesTest, CompletedOperationsAreKeptForTheirWindowOnly) {
  // One operation completed before completions were timed, in a workspace
  // that keeps them for 30 days.
  metadata md;
  (*md.Operations)[operationID({.Principal = "ann", .Command = "save", .ID = "old"})] =
      operation{.Fingerprint = "f", .Result = std::string("r"), .Complete = true};
  std::filesystem::create_directory(folder_.File(".tessaly"));
  std::filesystem::permissions(folder_.File(".tessaly"), std::filesystem::perms::owner_all);
  std::ofstream(folder_.File(".tessaly/state.json")) << encodeState(md).value();
  Driver driver;
  driver.OperationDays = 30;
  auto opened = testing::OpenDatabase(
      ctx_, "exclusive-workspace", folder_.path(),
      {.format = 1, .app = "test", .entities = {testing::CodeEntity("items", "ITEMS")}}, driver);
  ASSERT_TRUE(opened) << opened.error().message();
  db_ = std::move(*opened);
  // Every commit folds the log, which is when old records go.
  db_->foldFloor = -1;

  // Moves the unit's clock instead of waiting: retention is measured against the Now a unit is
  // begun with.
  const auto day = [](int n) { return kNow + std::chrono::hours(24 * n); };
  const auto key = [](std::string id) {
    return store::OperationKey{.Principal = "ann", .Command = "save", .ID = std::move(id)};
  };
  // Completes `id` (when given, else saves a record) in a unit of that
  // day, and tells which operations the unit found complete.
  auto unitOn = [&](int n, std::string id) {
    auto tx = testing::BeginOrNull(*db_, TxMode::Write, {.Actor = "ann", .Now = day(n)});
    auto& effects = dynamic_cast<store::EffectsTx&>(*tx);
    std::set<std::string> found;
    for (const char* known : {"old", "a", "b"}) {
      if (effects.ReadOperation(ctx_, key(known))) found.insert(known);
    }
    if (!id.empty()) {
      EXPECT_FALSE(effects.ClaimOperation(ctx_, key(id), "f").value().Done) << id;
      EXPECT_TRUE(effects.CompleteOperation(ctx_, key(id), "r"));
    } else {
      EXPECT_TRUE(tx->Insert(ctx_, "items", {{"code", text("NEW")}}));
    }
    EXPECT_TRUE(tx->Commit());
    return found;
  };
  // The first unit to save the old record gives it its own time.
  EXPECT_EQ(unitOn(0, "a"), (std::set<std::string>{"old"}));
  // Claims "b" on day 20. "old" and "a" both count from day 0, the first because it was timed by
  // that day's save.
  EXPECT_EQ(unitOn(20, "b"), (std::set<std::string>{"old", "a"}));
  // A record exactly 30 days old is still kept.
  EXPECT_EQ(unitOn(30, ""), (std::set<std::string>{"old", "a", "b"}));
  // Past 30 days the record goes with the next fold; a request sent again
  // under its key runs as a new one.
  EXPECT_EQ(unitOn(31, ""), (std::set<std::string>{"old", "a", "b"}));
  // The commit before this one, on day 31, dropped "old" and "a", leaving "b", which is 11 days
  // old. The claim of "a" is new again and its time is now day 31.
  EXPECT_EQ(unitOn(31, "a"), (std::set<std::string>{"b"}));
  // "b" is 31 days old by now and goes with this commit; "a", 20 days old, is what the next unit
  // finds.
  EXPECT_EQ(unitOn(51, ""), (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(unitOn(51, ""), (std::set<std::string>{"a"}));

  // A window of no days is refused when the database is opened, with ErrUnsupported.
  driver.OperationDays = 0;
  EXPECT_TRUE(
      driver
          .Open(ctx_, {{"access", "exclusive-workspace"}, {"dir", folder_.path()}},
                {.format = 1, .app = "test", .entities = {testing::CodeEntity("items", "ITEMS")}},
                {})
          .error()
          .Is(ErrUnsupported));
}

// Follows one key through a rolled-back claim, an unfinished claim, a completion and a replay.
// That each of the first three units finds it not Done proves the unit before it left no trace.
TEST_F(WritesTest, DurableOperationsLastExactlyAsLongAsTheirUnit) {
  open("exclusive-workspace");
  ASSERT_TRUE(db_->DurableCommands());
  const store::OperationKey key{.Principal = "ann", .Command = "save", .ID = "42", .Name = ""};
  auto effects = [](store::Tx& tx) -> store::EffectsTx& {
    return dynamic_cast<store::EffectsTx&>(tx);
  };

  // A claim rolled back is forgotten.
  auto tx = begin();
  ASSERT_FALSE(effects(*tx).ClaimOperation(ctx_, key, "f1").value().Done);
  ASSERT_TRUE(tx->Rollback());

  // A claim left open fails the commit, which saves nothing of the unit.
  tx = begin();
  ASSERT_FALSE(effects(*tx).ClaimOperation(ctx_, key, "f1").value().Done);
  // Gives the unit something else to save, so that the missing "state.json" below shows the
  // sequence number was held back too.
  ASSERT_TRUE(tx->Next(ctx_, "orders"));
  Status open_claim = tx->Commit();
  ASSERT_FALSE(open_claim);
  EXPECT_EQ(open_claim.error().message(), "zarerid: incomplete operation claim");
  EXPECT_FALSE(exists("state.json"));

  tx = begin();
  ASSERT_FALSE(effects(*tx).ClaimOperation(ctx_, key, "f1").value().Done);
  ASSERT_TRUE(effects(*tx).CompleteOperation(ctx_, key, "result"));
  ASSERT_TRUE(effects(*tx).EnqueueOutbox(ctx_, key, "mail", "m1", "body"));
  ASSERT_TRUE(tx->Commit());

  // An actor may claim or audit under its own Principal only, but may read the result of another's
  // operation. The same Command and ID under "bob" is a separate operation, which has not been
  // completed.
  tx = begin(TxMode::Write, "bob");
  const store::OperationKey bobs{.Principal = "bob", .Command = "save", .ID = "42", .Name = ""};
  EXPECT_TRUE(effects(*tx).ClaimOperation(ctx_, key, "f1").error().Is(ErrUnknown));
  EXPECT_TRUE(effects(*tx).AppendAudit(ctx_, key, "x").error().Is(ErrUnknown));
  EXPECT_EQ(effects(*tx).ReadOperation(ctx_, key).value(), "result");
  EXPECT_TRUE(effects(*tx).ReadOperation(ctx_, bobs).error().Is(ErrNotFound));
  ASSERT_TRUE(tx->Rollback());

  tx = begin();
  // The same key and fingerprint return the stored result instead of running again; the same key
  // with another fingerprint is a different request and gives ErrOperationReuse.
  store::Claim replay = effects(*tx).ClaimOperation(ctx_, key, "f1").value();
  EXPECT_TRUE(replay.Done);
  EXPECT_EQ(replay.Stored, "result");
  EXPECT_TRUE(effects(*tx).ClaimOperation(ctx_, key, "f2").error().Is(ErrOperationReuse));
  // Repeats the event of the first run exactly. The count below stays at 1, so a replay that
  // enqueues again adds no second event.
  ASSERT_TRUE(effects(*tx).EnqueueOutbox(ctx_, key, "mail", "m1", "body"));
  ASSERT_TRUE(tx->Commit());
  EXPECT_EQ(std::ranges::count_if(testing::SavedEvents(folder_.path()),
                                  [](const auto& e) { return e.first; }),
            1);

  // A snapshot can look up a finished operation, but claiming or locking one needs a write unit.
  auto snapshot = begin(TxMode::ReadSnapshot);
  EXPECT_EQ(effects(*snapshot).ReadOperation(ctx_, key).value(), "result");
  EXPECT_TRUE(effects(*snapshot).ClaimOperation(ctx_, key, "f1").error().Is(ErrReadOnly));
  EXPECT_TRUE(dynamic_cast<store::OperationLockTx&>(*snapshot).LockOperation(ctx_, key).error().Is(
      ErrReadOnly));
}

}  // namespace
}  // namespace tessaly::store::zarerid
