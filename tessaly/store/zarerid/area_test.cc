/*
 * Tests how a snapshot reads a table through its area: fetching records, walking rows in batches,
 * and sharing or guarding the files against other users. The fixture writes one small ITEMS table
 * into a folder of its own, opens a database on it with the access mode a test names, and makes
 * one snapshot active. Tests then set fields of the area or snapshot directly, such as its count,
 * stamps or locks, to reach states that would otherwise need another program. Where a real second
 * process matters, a Peer plays it and is asked to open, lock or append. A test calls open()
 * first; end() releases the snapshot, and begin() may then start another on the same database.
 */
#include "tessaly/store/zarerid/area.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "tessaly/store/zarerid/database.h"
#include "tessaly/store/zarerid/errors.h"
#include "tessaly/store/zarerid/metadata.h"
#include "tessaly/store/zarerid/test_util.h"

namespace tessaly::store::zarerid {
namespace {

using testing::Folder;
using testing::Peer;

TEST(NextAreaTest, CountsInUpperCaseHexadecimal) {
  std::string first = nextArea();
  ASSERT_TRUE(first.starts_with("TY"));
  // The start is read from the first alias, not assumed, because the count may already have moved
  // when this test runs. Twenty steps in a row cover each last digit, A to F included, and at
  // least one carry.
  std::uint64_t n = std::stoull(first.substr(2), nullptr, 16);
  for (std::uint64_t step = 1; step <= 20; ++step) {
    EXPECT_EQ(nextArea(), fmt::format("TY{:X}", n + step));
  }
}

// The widths matter to the tests: a number field reads as overflowed when asterisks fill its
// width. RECNO is not a column of the file that writeItems makes; the id is the record's number.
dict::Entity itemsEntity() {
  return dict::Entity{
      .name = "items",
      .table = "ITEMS",
      .key = {"id"},
      .fields =
          {{.name = "id", .column = "RECNO", .type = value::Integer},
           {.name = "code", .column = "CODE", .type = value::Text, .width = 3},
           {.name = "qty", .column = "QTY", .type = value::Integer, .width = 3},
           {.name = "price", .column = "PRICE", .type = value::Decimal, .scale = 2, .width = 6},
           {.name = "when", .column = "WHEN", .type = value::Date}},
      .exposure = "read",
  };
}

// The table ITEMS of three records: the second deleted, its quantity too
// large for its field.
void writeItems(const std::string& dbf) {
  // Each record is 21 characters: a deletion mark, then 3 + 3 + 6 + 8 for the columns, with
  // nothing between them. A blank mark is a live record and "*" a deleted one, so "*A02***" is the
  // mark, the code A02 and a QTY full of asterisks.
  testing::WriteTable(dbf,
                      {{.name = "CODE", .type = 'C', .length = 3},
                       {.name = "QTY", .type = 'N', .length = 3},
                       {.name = "PRICE", .type = 'N', .length = 6, .decimals = 2},
                       {.name = "WHEN", .type = 'D', .length = 8}},
                      {" A01  5  1.5020240301", "*A02*** 12.00        ", " A03 12 10.2520240303"});
}

// A database of ITEMS opened with `access`, ready, with the areas of one
// snapshot open and active.
class AreaTest : public ::testing::Test {
 protected:
  // A failed ASSERT leaves this helper at once, with db_ still null if the opening failed;
  // TearDown checks for that.
  void open(const std::string& access) {
    writeItems(folder_.File("ITEMS.DBF"));
    dict::Dictionary d{.format = 1, .app = "test", .entities = {itemsEntity()}};
    auto opened = testing::OpenDatabase(Context::Background(), access, folder_.path(), d, driver_);
    ASSERT_TRUE(opened) << opened.error().message();
    db_ = std::move(*opened);
    begin();
  }

  void begin() {
    Result<std::unique_ptr<snapshot>> s = testing::ActiveSnapshot(*db_);
    ASSERT_TRUE(s) << s.error().message();
    snap_ = std::move(*s);
  }

  // The snapshot object stays in snap_ after its release, so a test can still call it and see how
  // an ended snapshot answers.
  void end() {
    std::lock_guard lock(db_->mu);
    ASSERT_TRUE(release(*snap_));
  }

  // Several tests finish with their snapshot still active, so Close must also succeed then.
  void TearDown() override {
    if (db_ != nullptr) {
      EXPECT_TRUE(db_->Close());
    }
  }

  // Looks the area up on each call, so it stays right after begin() or exclusiveAccess has put
  // other areas in place.
  area& items() { return snap_->areas->at("items"); }

  // Members are destroyed in reverse order: the snapshot goes before the database it points to,
  // and the folder goes last, after everything that may hold its files open.
  Folder folder_;
  Driver driver_;
  std::unique_ptr<database> db_;
  std::unique_ptr<snapshot> snap_;
};

TEST_F(AreaTest, GetOfWhatIsNoRecord) {
  open("exclusive-readonly");
  // One value that names no record is ErrNotFound, even when it is null or of the wrong type. An
  // ID with the wrong number of values does not fit the key and is ErrUnknown. The table has three
  // records, so 4 is the first number beyond it.
  const struct {
    std::string name;
    record::ID id;
    const ErrorKind* fails;
  } cases[] = {
      {"record 0", {value::NewInteger(0)}, &ErrNotFound},
      {"a negative number", {value::NewInteger(-1)}, &ErrNotFound},
      {"beyond the count", {value::NewInteger(4)}, &ErrNotFound},
      {"a text ID", {value::NewText("1").value()}, &ErrNotFound},
      {"a null integer", {value::Null(value::Integer)}, &ErrNotFound},
      {"two values", {value::NewInteger(1), value::NewInteger(2)}, &ErrUnknown},
      {"no value", {}, &ErrUnknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<record::Record> got = snap_->Get(Context::Background(), "items", c.id);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().Is(*c.fails)) << got.error().message();
  }
  Result<record::Record> unknown =
      snap_->Get(Context::Background(), "nothing", {value::NewInteger(1)});
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().Is(ErrUnknown));
}

TEST_F(AreaTest, GetDecodesTheRecord) {
  open("exclusive-readonly");
  Result<record::Record> first = snap_->Get(Context::Background(), "items", {value::NewInteger(1)});
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->Entity, "items");
  EXPECT_EQ(first->ID, record::ID{value::NewInteger(1)});
  EXPECT_EQ(first->Version, 0);  // no metadata
  EXPECT_FALSE(first->DeletedAt);
  const record::ValueMap& values = *first->Values;
  EXPECT_EQ(values.at("id"), value::NewInteger(1));
  EXPECT_EQ(values.at("code").String(), "A01");
  EXPECT_EQ(values.at("qty"), value::NewInteger(5));
  EXPECT_EQ(values.at("price").String(), "1.50");
  EXPECT_EQ(values.at("when").String(), "2024-03-01");

  Result<record::Record> deleted =
      snap_->Get(Context::Background(), "items", {value::NewInteger(2)});
  ASSERT_TRUE(deleted) << deleted.error().message();
  // Without metadata the time of the deletion is not known, so the zero stamp stands in for it:
  // DeletedAt is set and still tells a deleted record from a live one.
  EXPECT_EQ(deleted->DeletedAt, stampTime{}.ToInstant());
  EXPECT_EQ(deleted->Values->at("qty"), value::NewInteger(0));  // "***"
  // The eight blanks of WHEN read as a null date, not as an error.
  EXPECT_TRUE(deleted->Values->at("when").IsNull());
}

TEST_F(AreaTest, StampsGiveVersionsAndTimes) {
  open("exclusive-readonly");
  const stampTime updated = stampTime::Parse("2024-03-05T14:07:09.5Z").value();
  const stampTime removed = stampTime::Parse("2024-04-01T08:00:00Z").value();
  rowStamps stamps = {
      {2, {.Version = 4, .UpdatedAt = updated, .UpdatedBy = "ann", .DeletedAt = removed}},
      {3, {.Version = 2, .UpdatedAt = updated, .UpdatedBy = "bob"}},
  };
  items().stamps = &stamps;
  const Context ctx = Context::Background();

  // Record 1 has no entry in the map. Once an area has stamps, such a record counts as version 1
  // with no author, whereas an area without stamps gives version 0.
  record::Record unstamped = snap_->Get(ctx, "items", {value::NewInteger(1)}).value();
  EXPECT_EQ(unstamped.Version, 1);
  EXPECT_EQ(unstamped.UpdatedBy, "");

  record::Record deleted = snap_->Get(ctx, "items", {value::NewInteger(2)}).value();
  EXPECT_EQ(deleted.Version, 4);
  EXPECT_EQ(deleted.UpdatedAt, updated.ToInstant());
  EXPECT_EQ(deleted.UpdatedBy, "ann");
  // The stamp's own time replaces the zero stamp that a deleted record gets without metadata.
  EXPECT_EQ(deleted.DeletedAt, removed.ToInstant());

  record::Record live = snap_->Get(ctx, "items", {value::NewInteger(3)}).value();
  EXPECT_EQ(live.Version, 2);
  EXPECT_FALSE(live.DeletedAt);
}

TEST_F(AreaTest, DecodeNamesTheFieldThatFails) {
  open("exclusive-readonly");
  // Calling decode on a row made by hand avoids damaging the file. The values follow the columns
  // CODE, QTY, PRICE, WHEN without the id, so "1x" falls to QTY.
  Result<record::Record> bad =
      decode(items(), row{.ID = 3, .Deleted = false, .Values = {"A03", "1x", "1.00", ""}});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Is(store::ErrDamaged));
  EXPECT_EQ(bad.error().message(),
            "Record 3 of the table ITEMS.DBF cannot be read: its field QTY holds \"1x\", which is "
            "not a number. Correct that record with the program that wrote it, or restore a "
            "backup.");
  // Asterisks are the mark of an overflow only when they fill the field.
  EXPECT_FALSE(decode(items(), row{.ID = 3, .Values = {"A03", "**", "1.00", ""}}));
  // PRICE is six wide, so six asterisks fill it and the record decodes. The two in QTY above leave
  // one of its three places free and are refused.
  EXPECT_TRUE(decode(items(), row{.ID = 3, .Values = {"A03", "5", "******", ""}}));
}

TEST_F(AreaTest, FileStatus) {
  open("exclusive-readonly");
  const Context ctx = Context::Background();
  // Number is the record's position in the ordinal, and 0 when it has none there. Record 2 is
  // deleted yet keeps position 2, and Count includes it. An empty ID is no error here, unlike in
  // Get; it just has no position.
  const struct {
    std::string ordinal;
    record::ID id;
    std::int64_t number;
  } cases[] = {
      {"id", {value::NewInteger(2)}, 2},        {"id", {value::NewInteger(9)}, 0},
      {"id", {value::NewText("2").value()}, 0}, {"id", {}, 0},
      {"", {value::NewInteger(2)}, 0},
  };
  for (const auto& c : cases) {
    Result<store::FileStatus> status = snap_->FileStatus(ctx, "items", c.ordinal, c.id);
    ASSERT_TRUE(status) << status.error().message();
    EXPECT_EQ(status->Number, c.number);
    EXPECT_EQ(status->Count, 3);
  }
  // Being a field does not make a name an ordinal: code is a field of items and is still unknown
  // here.
  Result<store::FileStatus> other = snap_->FileStatus(ctx, "items", "code", {value::NewInteger(2)});
  ASSERT_FALSE(other);
  EXPECT_TRUE(other.error().Is(ErrUnknown));
  Result<store::FileStatus> pair =
      snap_->FileStatus(ctx, "items", "id", {value::NewInteger(1), value::NewInteger(2)});
  ASSERT_FALSE(pair);
  EXPECT_TRUE(pair.error().Is(ErrUnknown));
}

TEST_F(AreaTest, AnEndedSnapshotReadsNothing) {
  open("exclusive-readonly");
  end();
  Result<record::Record> got = snap_->Get(Context::Background(), "items", {value::NewInteger(1)});
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(ErrClosedPipe));
  // Columns and Verify refuse with ErrMaintenance while active is set, so the release has to clear
  // it.
  EXPECT_EQ(db_->active, nullptr);
}

// Rows another process appended after the area learned its count are left
// out, and the batch tells how far the request read.
TEST_F(AreaTest, RowsBeyondTheKnownCountAreLeftOut) {
  open("exclusive-readonly");
  // The file still holds three records, so record 3 now looks like one appended after the count
  // was taken.
  items().count = 2;
  // Reading starts after `at`, and both last and full go by the rows read, not by those kept. From
  // 0 with limit 3, rows 1 to 3 are read and 3 is dropped, yet last is 3 and full is true. From 3
  // nothing is read, and last is 0.
  const struct {
    std::int64_t at, limit;
    std::vector<std::int64_t> ids;
    std::int64_t last;
    bool full;
  } cases[] = {
      {0, 10, {1, 2}, 3, false}, {0, 3, {1, 2}, 3, true}, {0, 2, {1, 2}, 2, true},
      {2, 5, {}, 3, false},      {3, 5, {}, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("at {} limit {}", c.at, c.limit));
    Result<batchRead> read = batch(items(), Context::Background(), "", c.at, 1, c.limit, {});
    ASSERT_TRUE(read) << read.error().message();
    std::vector<std::int64_t> ids;
    for (const row& r : read->rows) ids.push_back(r.ID);
    EXPECT_EQ(ids, c.ids);
    EXPECT_EQ(read->last, c.last);
    EXPECT_EQ(read->full, c.full);
  }
}

TEST_F(AreaTest, ASharedWorkspaceKeepsItsAreasAsThePool) {
  open("shared-workspace");
  const std::string alias = items().alias;
  EXPECT_TRUE(items().network);
  EXPECT_EQ(db_->pool, snap_->areas);
  end();
  begin();
  EXPECT_EQ(db_->pool, snap_->areas);
  // An unchanged alias shows that the area was kept open between the snapshots, as a newly opened
  // one would take the next alias.
  EXPECT_EQ(items().alias, alias);
  EXPECT_TRUE(snap_->Get(Context::Background(), "items", {value::NewInteger(1)}));
}

TEST_F(AreaTest, AReadOnlyAreaGuardsItsFiles) {
  open("exclusive-workspace");
  EXPECT_EQ(items().guards.size(), 1u);  // no index file
  auto writable = xbase::Table::Open(xbase::Env::Default(), folder_.File("ITEMS.DBF"), {});
  EXPECT_FALSE(writable);
  end();
  // The same call that failed above now succeeds, so the release has let go of the guard.
  EXPECT_TRUE(xbase::Table::Open(xbase::Env::Default(), folder_.File("ITEMS.DBF"), {}));
}

TEST_F(AreaTest, AGuardRefusesALink) {
  writeItems(folder_.File("ITEMS.DBF"));
  Result<binding> bound = driver_.bindTable(folder_.path(), itemsEntity(), {});
  ASSERT_TRUE(bound) << bound.error().message();
  // The file is swapped for a link after it was bound, so the refusal must come from
  // guardOriginals itself. The link leads to the very same table; being a link is enough.
  std::filesystem::rename(folder_.File("ITEMS.DBF"), folder_.File("REAL.DBF"));
  std::filesystem::create_symlink(folder_.File("REAL.DBF"), folder_.File("ITEMS.DBF"));
  area a{.binding = std::make_shared<binding>(std::move(*bound))};
  Status guarded = guardOriginals(a);
  ASSERT_FALSE(guarded);
  EXPECT_TRUE(guarded.error().Is(ErrPermission)) << guarded.error().message();
  EXPECT_TRUE(a.guards.empty());
}

TEST_F(AreaTest, ExclusiveAccessReopensTheAreasBehindGuards) {
  open("shared-workspace");
  const Context ctx = Context::Background();
  {
    // The peer lives just as long as this block. Its shared hold must be gone before
    // exclusiveAccess can succeed in the next one.
    Peer peer(TY_ZARERID_WORKSPACE_PEER);
    ASSERT_EQ(peer.Ask("open " + folder_.path() + " shared"), "ok");
    std::lock_guard lock(db_->mu);
    Status refused = snap_->exclusiveAccess(ctx);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().Is(ErrMaintenance));
    EXPECT_TRUE(refused.error().Is(errContended)) << refused.error().message();
    // A refusal must leave things as they were: the workspace is usable and the pool still there,
    // so the same snapshot can try again below.
    EXPECT_FALSE(db_->workspace->broken);
    EXPECT_NE(db_->pool, nullptr);
  }
  {
    std::lock_guard lock(db_->mu);
    // An edit open within this database blocks exclusive access just as another process does.
    db_->edits[{.name = "items", .id = 1}] = "someone";
    EXPECT_TRUE(snap_->exclusiveAccess(ctx).error().Is(ErrMaintenance));
    db_->edits.clear();
    ASSERT_TRUE(snap_->exclusiveAccess(ctx));
  }
  EXPECT_TRUE(snap_->exclusive);
  EXPECT_EQ(db_->pool, nullptr);
  // The pooled areas were open for shared use. After the change, items() finds an area opened
  // without sharing and with guards on its files.
  EXPECT_FALSE(items().network);
  EXPECT_FALSE(items().guards.empty());
  EXPECT_FALSE(xbase::Table::Open(xbase::Env::Default(), folder_.File("ITEMS.DBF"), {}));
  EXPECT_TRUE(snap_->Get(ctx, "items", {value::NewInteger(1)}));
  end();
  EXPECT_TRUE(xbase::Table::Open(xbase::Env::Default(), folder_.File("ITEMS.DBF"), {}));
  // Back to shared use: another process is admitted again.
  Peer peer(TY_ZARERID_WORKSPACE_PEER);
  EXPECT_EQ(peer.Ask("open " + folder_.path() + " shared"), "ok");
  begin();
  EXPECT_EQ(db_->pool, snap_->areas);
}

// The record locks of a shared workspace: a record another process holds
// is busy, and the end of a snapshot unlocks what it locked.
TEST_F(AreaTest, RequestsMapBusyRecordsAndReleaseUnlocks) {
  open("shared-workspace");
  const Context ctx = Context::Background();
  Peer peer(TY_ZARERID_PEER);
  auto onRecord = [](const std::string& op, int record) {
    return R"j({"op":")j" + op + R"j(","alias":"P1","variables":{},"record":)j" +
           std::to_string(record) + "}";
  };
  // Replies are compared as whole text, so the order of their members counts too.
  constexpr std::string_view kBusy = R"j({"error":"","busy":true})j";
  constexpr std::string_view kFree = R"j({"error":"","busy":false})j";
  ASSERT_EQ(testing::WithoutFiles(peer.Ask(
                R"j({"op":"open","alias":"P1","variables":{},"dbf":")j" + folder_.File("ITEMS.DBF") +
                R"j(","cdx":"","temporary":false,"tags":{},"columns":[],)j"
                R"j("writable":true,"shared":true})j")),
            R"j({"error":"","count":3,"widths":[]})j");
  ASSERT_EQ(peer.Ask(onRecord("lock", 2)), kFree);

  Result<reply> busy = request(items(), ctx, "lock", {{"record", 2}});
  ASSERT_FALSE(busy);
  EXPECT_TRUE(busy.error().Is(ErrRecordBusy));
  ASSERT_TRUE(request(items(), ctx, "lock", {{"record", 1}}));
  // The lock was requested directly, so it is entered here by hand: release unlocks what this set
  // names. The pool keeps the area open, so ending the snapshot would not otherwise free the
  // record.
  snap_->locks.insert({.name = "items", .id = 1});
  EXPECT_EQ(peer.Ask(onRecord("lock", 1)), kBusy);
  const std::shared_ptr<const binding> bound = items().binding;
  end();
  EXPECT_EQ(peer.Ask(onRecord("lock", 1)), kFree);
  EXPECT_FALSE(db_->maintenance);

  // No area was opened under this alias, so the request fails, and its message names the entity
  // and the operation.
  area closed{.binding = bound, .alias = "TYCLOSED"};
  Result<reply> failed =
      request(closed, ctx, "read", {{"tag", ""}, {"at", 0}, {"step", 1}, {"limit", 1}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "DBFCDX items read: Work area is closed");

  // An unlock that fails puts the database into maintenance.
  begin();
  // No area is called "nothing", so release cannot carry out this unlock.
  snap_->locks.insert({.name = "nothing", .id = 1});
  std::lock_guard lock(db_->mu);
  EXPECT_FALSE(release(*snap_));
  EXPECT_TRUE(db_->maintenance);
}

// While this process reads a table in batches, another one appends to it:
// the reader gets the rows it knew of and no error.
TEST_F(AreaTest, AnotherProcessAppendsDuringAWalk) {
  open("shared-workspace");
  Peer peer(TY_ZARERID_WORKSPACE_PEER);
  std::vector<std::int64_t> ids;
  std::int64_t at = 0;
  std::int64_t furthest = 0;
  // Round 0 reads 1 and 2, then the table grows from 3 rows to 8. Round 1 reads 3 and 4 and keeps
  // 3; the next two read 5 to 8 and keep none, yet are full, so the walk goes on. The last round
  // reads nothing and ends it.
  for (int round = 0;; ++round) {
    Result<batchRead> read = batch(items(), Context::Background(), "", at, 1, 2, {});
    ASSERT_TRUE(read) << read.error().message();
    for (const row& r : read->rows) ids.push_back(r.ID);
    // The maximum is needed because the final, empty batch reports 0 as its last row.
    furthest = std::max(furthest, read->last);
    if (round == 0) {
      ASSERT_EQ(peer.Ask("append " + folder_.File("ITEMS.DBF") + " 5"), "ok");
    }
    if (!read->full) break;
    at = read->last;
  }
  EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(furthest, 8);  // the appended rows were read, and left out
}

}  // namespace
}  // namespace tessaly::store::zarerid
