/*
 * Runs the paging selects, the key counts and the filter check of one record over generated
 * tables. A test first calls openParts or openChains, which writes the tables, opens a database on
 * them and leaves an active snapshot in the fixture. The helpers select, related and matches then
 * take the database mutex for one call on that snapshot. Page results are compared by names or
 * record numbers, and many tests also check the neighbour flags, the cursors or the kind of error.
 * Some tests overwrite the record count the area knows, which stands in for a smaller table or for
 * rows that another process appended.
 */
#include "tessaly/store/zarerid/select.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <limits>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "tessaly/store/zarerid/chains_test_util.h"
#include "tessaly/store/zarerid/database.h"
#include "tessaly/store/zarerid/errors.h"
#include "tessaly/store/zarerid/filter_test_util.h"
#include "tessaly/store/zarerid/test_util.h"
#include "xbase/order.h"
#include "xbase/session.h"

namespace tessaly::store::zarerid {
namespace {

using testing::All;
using testing::Any;
using testing::chainTables;
using testing::Cond;
using testing::Folder;
using testing::KeyOver;
using testing::Peer;
using testing::Text;

value::Value integer(std::int64_t n) { return value::NewInteger(n); }

// One record of the table PARTS.
struct part {
  // At most 6 characters, and the city below at most 3: the row format in writeParts pads short
  // values but does not cut long ones, so a longer value would shift the columns after it.
  std::string name{};
  std::string city{};
  // At most five characters as text, the width of the column QTY. The largest quantity used here,
  // 10001 in manyParts, just fits.
  std::int64_t qty = 0;
  bool deleted = false;
};

// The table PARTS (NAME C6, CITY C3, QTY N5) in record order "id", with
// the tags
//   BYNAME   NAME                    key by_name (name)
//   BYCITY   CITY+NAME               key by_city (city, name)
//   BIGNAME  NAME FOR QTY>10         key big_name (name)
// and the native order "by_qty" over the tag BYQTY (QTY).
void writeParts(const Folder& folder, const std::vector<part>& parts) {
  // Writes the table first and then builds its tags in an exclusive session. The checks are fatal
  // ones, which gtest allows only in functions that return void, and a failure returns from this
  // helper alone.
  std::vector<std::string> rows;
  rows.reserve(parts.size());
  for (const part& p : parts) {
    // The first character is the deletion mark of a DBF record, a star for deleted and a blank for
    // live. Dot of EVN with 20 becomes a blank, "Dot" with three blanks, "EVN", and three blanks
    // before "20": 15 characters, one for the mark and 6 + 3 + 5 for the columns.
    rows.push_back(fmt::format("{}{:<6}{:<3}{:>5}", p.deleted ? '*' : ' ', p.name, p.city, p.qty));
  }
  testing::WriteTable(folder.File("PARTS.DBF"),
                      {{.name = "NAME", .type = 'C', .length = 6},
                       {.name = "CITY", .type = 'C', .length = 3},
                       {.name = "QTY", .type = 'N', .length = 5}},
                      rows);
  // The session is local to this function, so it has ended before openParts opens a database on
  // the same files.
  xbase::Session session;
  ASSERT_TRUE(session.UseArea(folder.File("PARTS.DBF"), "T", {.shared = false}));
  const std::string bag = folder.File("PARTS.CDX");
  // All four tags go into the one bag PARTS.CDX. The FOR condition of BIGNAME keeps rows of 10 or
  // less out of that tag altogether: of smallParts it leaves out Ada and Cy, both with 5.
  for (const xbase::OrderSpec& spec : {
           xbase::OrderSpec{.bag = bag, .tag = "BYNAME", .key = "NAME"},
           xbase::OrderSpec{.bag = bag, .tag = "BYCITY", .key = "CITY+NAME"},
           xbase::OrderSpec{.bag = bag, .tag = "BIGNAME", .key = "NAME", .for_condition = "QTY>10"},
           xbase::OrderSpec{.bag = bag, .tag = "BYQTY", .key = "QTY"},
       }) {
    ASSERT_TRUE(session.Current()->OrdCreate(spec));
  }
}

dict::Dictionary partsDictionary() {
  // The field id names a column RECNO that writeParts does not create. Its value is the record's
  // number in the table, so the first row written has id 1. Because record_order is set, an empty
  // search key walks the parts by that number.
  dict::Entity parts{
      .record_order = "id",
      .name = "parts",
      .table = "PARTS",
      .key = {"id"},
      .fields = {{.name = "id", .column = "RECNO", .type = value::Integer},
                 {.name = "name", .column = "NAME", .type = value::Text, .width = 6},
                 {.name = "city", .column = "CITY", .type = value::Text, .width = 3},
                 {.name = "qty", .column = "QTY", .type = value::Integer}},
      .search_keys = {KeyOver("by_name", {{.field = "name"}}),
                      KeyOver("by_city", {{.field = "city"}, {.field = "name"}}),
                      KeyOver("big_name", {{.field = "name"}})},
      .exposure = "read",
  };
  return dict::Dictionary{.format = 1, .app = "test", .entities = {parts}};
}

// Ties the dictionary's search keys to the tags in the file. The names must match those in
// partsDictionary, and the expressions and the filter repeat what writeParts gave the tags, so a
// change to a tag has to be made in both places.
Driver partsDriver() {
  Driver driver;
  Table& table = driver.Tables["parts"];
  table.Indexes = {
      {"by_name", Index{.Tag = "BYNAME", .Expression = "NAME"}},
      {"by_city", Index{.Tag = "BYCITY", .Expression = "CITY+NAME"}},
      {"big_name", Index{.Tag = "BIGNAME", .Expression = "NAME", .Filter = "QTY>10"}},
  };
  // by_qty is listed here and not among the dictionary's search keys. An ordinary select of it is
  // therefore refused with ErrUnknown, and only a select made with native set can walk it.
  table.Native = {{"by_qty", Index{.Tag = "BYQTY", .Expression = "QTY"}}};
  return driver;
}

// In the order by_name: Abe* Ada Bea Cy Dot Eve Fay* Gus (* deleted); in
// by_city: AAA Gus, EVN Abe* Bea Dot Eve, ODD Ada Cy Fay*; in big_name
// (QTY above 10): Abe* Bea Dot Eve Fay* Gus.
std::vector<part> smallParts() {
  // The position in this list is the record number that the cursors in the tests name: Dot 1, Ada
  // 2, Eve 3, Bea 4, Cy 5, Abe 6, Fay 7, Gus 8. Moving a row changes the cursors, the record-order
  // pages and the tests that lower the known count.
  return {{"Dot", "EVN", 20},       {"Ada", "ODD", 5}, {"Eve", "EVN", 30},
          {"Bea", "EVN", 15},       {"Cy", "ODD", 5},  {"Abe", "EVN", 40, true},
          {"Fay", "ODD", 50, true}, {"Gus", "AAA", 12}};
}

// The values of `field` of the page's rows, as texts.
std::vector<std::string> column(const store::Page& page, const std::string& field = "name") {
  // The field must be among the values of the page's rows, so a select that names its fields has
  // to include it.
  std::vector<std::string> out;
  for (const record::Record& r : page.Rows) out.push_back(r.Values->at(field).String());
  return out;
}

// Takes the first part of each record's ID, which must be present and an integer. This works on
// projected rows too, since the ID is kept apart from the values.
std::vector<std::int64_t> ids(const store::Page& page) {
  std::vector<std::int64_t> out;
  for (const record::Record& r : page.Rows) out.push_back(*r.ID->front().Integer());
  return out;
}

// A select of PARTS (its Entity set by the test) and the page it gives.
struct pageCase {
  std::string name{};
  store::Select select{};
  std::vector<std::string> rows{};  // their names
  // Both flags are compared for every case, so a case that leaves them out still demands that no
  // eligible row stands on either side of its page.
  bool previous = false;
  bool next = false;
};

// A database opened over generated tables, with one snapshot's areas open
// and active.
class SelectTest : public ::testing::Test {
 protected:
  // The files must exist before the database opens on them. Read-only exclusive access is enough
  // for most tests; the test in which another process appends asks for shared access instead.
  void openParts(const std::vector<part>& parts, const std::string& access = "exclusive-readonly") {
    writeParts(folder_, parts);
    open(partsDriver(), partsDictionary(), access);
  }

  void openChains() {
    chainTables::Example().Write(folder_);
    open(chainTables::Configured(), chainTables::Dictionary(), "exclusive-readonly");
  }

  void open(Driver driver, const dict::Dictionary& dictionary, const std::string& access) {
    // Stores the database before asking for its snapshot, so that TearDown can close it even when
    // no snapshot could be made.
    auto opened = testing::OpenDatabase(Context::Background(), access, folder_.path(), dictionary,
                                        std::move(driver));
    ASSERT_TRUE(opened) << opened.error().message();
    db_ = std::move(*opened);
    Result<std::unique_ptr<snapshot>> s = testing::ActiveSnapshot(*db_);
    ASSERT_TRUE(s) << s.error().message();
    snap_ = std::move(*s);
  }

  void TearDown() override {
    // The pointer stays null when the open failed or was never reached; closing is then skipped
    // and the failure already reported stands alone.
    if (db_ != nullptr) {
      EXPECT_TRUE(db_->Close());
    }
  }

  Result<store::Page> select(const store::Select& s, bool native = false) {
    // selectRows requires the database mutex, which is held here for this one call. The empty
    // relation means that rows are not restricted to a chain, so the parent scope passed with it
    // plays no part.
    std::lock_guard lock(db_->mu);
    return selectRows(*snap_, Context::Background(), s, "", store::DeletedScope::ActiveOnly,
                      native);
  }

  Result<store::Page> related(const store::RelatedSelect& s) {
    std::lock_guard lock(db_->mu);
    return selectRelated(*snap_, Context::Background(), s);
  }

  Result<bool> matches(std::string_view key, std::int64_t id, const store::Filter& filter) {
    std::lock_guard lock(db_->mu);
    // The record ID is a list with one integer, the record number, because id is the whole key of
    // the parts.
    return recordMatches(*snap_, Context::Background(), "parts", key, {integer(id)}, filter);
  }

  // Runs each select without native orders and compares names, neighbour flags and the number of
  // cursors, one for each row. A select that fails ends the whole run of cases, since the check on
  // it is fatal and returns from this helper.
  void expectPages(std::span<const pageCase> cases) {
    for (const pageCase& c : cases) {
      SCOPED_TRACE(c.name);
      store::Select s = c.select;
      s.Entity = "parts";
      Result<store::Page> page = select(s);
      ASSERT_TRUE(page) << page.error().message();
      EXPECT_EQ(column(*page), c.rows);
      EXPECT_EQ(page->HasPrevious, c.previous);
      EXPECT_EQ(page->HasNext, c.next);
      EXPECT_EQ(page->Cursors.size(), page->Rows.size());
    }
  }

  // Gives the snapshot's own area by reference, so a test that sets its count changes what the
  // following selects take to be the size of the table.
  area& parts() { return snap_->areas->at("parts"); }

  Folder folder_;
  // Declared before the snapshot, since members are destroyed in reverse order: the snapshot goes
  // first, while the database object still exists.
  std::unique_ptr<database> db_;
  std::unique_ptr<snapshot> snap_;
};

// The by_name cursor of the part `name` at record `id`.
store::Cursor byName(std::string_view name, std::int64_t id) { return {Text(name), integer(id)}; }

// The neighbour flags tell of rows that count for the query, not of rows in the index. After the
// deleted Abe, who stands first, there is no previous row; after the deleted Fay there is one,
// because Eve before her is live.
TEST_F(SelectTest, PagesAndTheirNeighbours) {
  openParts(smallParts());
  // The anchor itself can be the neighbour. The page before Dot is Bea and Cy, with Ada as the
  // previous row and Dot as the next. An empty page reports no neighbour at all: before Ada there
  // is only the deleted Abe, and HasNext is false although Ada follows.
  const pageCase cases[] = {
      {"first of many",
       {.Key = "by_name", .From = store::Position::First, .Limit = 1},
       {"Ada"},
       false,
       true},
      {"first of one",
       {.Where = All({Cond("name", "=", Text("Eve"))}),
        .Key = "by_name",
        .From = store::Position::First,
        .Limit = 1},
       {"Eve"},
       false,
       false},
      {"the last two, in key order",
       {.Key = "by_name", .From = store::Position::Last, .Limit = 2},
       {"Eve", "Gus"},
       true,
       false},
      {"after an eligible row",
       {.Key = "by_name", .From = store::Position::After, .At = byName("Bea", 4), .Limit = 2},
       {"Cy", "Dot"},
       true,
       true},
      {"after a deleted row with none eligible before it",
       {.Key = "by_name", .From = store::Position::After, .At = byName("Abe", 6), .Limit = 2},
       {"Ada", "Bea"},
       false,
       true},
      {"after a deleted row with an eligible one before it",
       {.Key = "by_name", .From = store::Position::After, .At = byName("Fay", 7), .Limit = 2},
       {"Gus"},
       true,
       false},
      {"before a deleted row with none eligible after it",
       {.Where = All({Cond("city", "!=", Text("AAA"))}),
        .Key = "by_name",
        .From = store::Position::Before,
        .At = byName("Fay", 7),
        .Limit = 2},
       {"Dot", "Eve"},
       true,
       false},
      {"before an eligible row",
       {.Key = "by_name", .From = store::Position::Before, .At = byName("Dot", 1), .Limit = 2},
       {"Bea", "Cy"},
       true,
       true},
      {"before the first eligible row",
       {.Key = "by_name", .From = store::Position::Before, .At = byName("Ada", 2), .Limit = 3},
       {},
       false,
       false},
      {"a limit beyond any table",
       {.Key = "by_name",
        .From = store::Position::First,
        .Limit = std::numeric_limits<std::int64_t>::max()},
       {"Ada", "Bea", "Cy", "Dot", "Eve", "Gus"}},
      {"the record order",
       {.From = store::Position::First, .Limit = 3},
       {"Dot", "Ada", "Eve"},
       false,
       true},
      {"deleted rows only",
       {.Key = "by_name",
        .From = store::Position::First,
        .Limit = 5,
        .Deleted = store::DeletedScope::DeletedOnly},
       {"Abe", "Fay"},
       false,
       false},
  };
  // The case with the largest 64-bit limit is there because a walk asks for one row more than it
  // wants, and that sum must not overflow.
  expectPages(cases);
}

// Walks by_city to its end in pages of two and back again in pages of four. Both ways must give
// the same six live parts, with none repeated or lost where two pages meet.
TEST_F(SelectTest, PagingThroughAWholeOrder) {
  openParts(smallParts());
  store::Select s{.Entity = "parts", .Key = "by_city", .From = store::Position::First, .Limit = 2};
  std::vector<std::string> forward;
  for (;;) {
    store::Page page = select(s).value();
    for (const std::string& name : column(page)) forward.push_back(name);
    // Leaving here before the cursor is taken means back() is never called on an empty page.
    if (!page.HasNext) break;
    s.From = store::Position::After;
    // The last row's cursor anchors the next page, and After leaves that row out, so it is not
    // given twice.
    s.At = page.Cursors.back();
  }
  EXPECT_EQ(forward, (std::vector<std::string>{"Gus", "Bea", "Dot", "Eve", "Ada", "Cy"}));

  s = {.Entity = "parts", .Key = "by_city", .From = store::Position::Last, .Limit = 4};
  std::vector<std::string> backward;
  for (;;) {
    store::Page page = select(s).value();
    const std::vector<std::string> names = column(page);
    // A page read backwards still lists its rows in key order, so a whole page goes in front of
    // those gathered before. The first page is Dot, Eve, Ada, Cy and the second Gus, Bea.
    backward.insert(backward.begin(), names.begin(), names.end());
    if (!page.HasPrevious) break;
    s.From = store::Position::Before;
    s.At = page.Cursors.front();
  }
  EXPECT_EQ(backward, forward);
}

// Names that cannot be resolved and a cursor of the wrong length give ErrUnknown, values outside
// their range ErrUnsupported, and an anchor that does not match a stored record ErrNotFound.
// Record 4 is Bea, so a cursor that calls it Bex counts as changed since it was made.
TEST_F(SelectTest, Refusals) {
  openParts(smallParts());
  const struct {
    std::string name;
    store::Select select;
    const ErrorKind* fails;
  } cases[] = {
      {"a changed anchor",
       {.Key = "by_name", .From = store::Position::After, .At = byName("Bex", 4), .Limit = 1},
       &ErrNotFound},
      {"an anchor that is no record",
       {.Key = "by_name", .From = store::Position::After, .At = byName("Bea", 99), .Limit = 1},
       &ErrNotFound},
      {"a short cursor",
       {.Key = "by_name", .From = store::Position::Before, .At = {Text("Bea")}, .Limit = 1},
       &ErrUnknown},
      {"an unknown key", {.Key = "nope", .From = store::Position::First, .Limit = 1}, &ErrUnknown},
      {"a native order",
       {.Key = "by_qty", .From = store::Position::First, .Limit = 1},
       &ErrUnknown},
      {"an unknown field",
       {.Fields = {"name", "nope"}, .Key = "by_name", .From = store::Position::First, .Limit = 1},
       &ErrUnknown},
      {"an unknown condition field",
       {.Where = All({Cond("nope", "=", Text("x"))}), .From = store::Position::First, .Limit = 1},
       &ErrUnknown},
      {"limit 0", {.Key = "by_name", .From = store::Position::First}, &ErrUnsupported},
      {"position 5", {.Key = "by_name", .From = store::Position{5}, .Limit = 1}, &ErrUnsupported},
      {"deleted scope 3",
       {.Key = "by_name",
        .From = store::Position::First,
        .Limit = 1,
        .Deleted = store::DeletedScope{3}},
       &ErrUnsupported},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store::Select s = c.select;
    s.Entity = "parts";
    Result<store::Page> page = select(s);
    ASSERT_FALSE(page);
    EXPECT_TRUE(page.error().Is(*c.fails)) << page.error().message();
  }
  // Stands outside the table of cases because the loop sets the entity to parts in each of them.
  store::Select unknown{.Entity = "nothing", .From = store::Position::First, .Limit = 1};
  EXPECT_TRUE(select(unknown).error().Is(ErrUnknown));
}

TEST_F(SelectTest, NativeOrdersServeOnlyStatements) {
  openParts(smallParts());
  store::Select s{.Entity = "parts",
                  .Key = "by_qty",
                  .From = store::Position::Last,
                  .Limit = 2,
                  .Deleted = store::DeletedScope::ActiveAndDeleted};
  Result<store::Page> page = select(s, true);
  ASSERT_TRUE(page) << page.error().message();
  // The three largest quantities are Eve 30, Abe 40 and Fay 50. The last two are both deleted and
  // show up only because the scope takes deleted rows in, and they come in ascending order
  // although the page is read from the end.
  EXPECT_EQ(column(*page), (std::vector<std::string>{"Abe", "Fay"}));
  // Unlike a search key's cursor, this one holds no value of the ordering column: the quantity 50
  // is missing and only Fay's record number is there.
  EXPECT_EQ(page->Cursors[1], store::Cursor{integer(7)});  // the key fields
}

// A count of an order's keys within the bounds of a filter counts them in
// the index, deleted records among them, and answers from the bounds
// alone: conditions that no bound settles leave every key of the bounds.
TEST_F(SelectTest, KeyCountsWithinTheBoundsOfTheFilter) {
  openParts(smallParts());
  struct countCase {
    std::string name;
    std::string key;
    std::optional<store::Filter> where;
    std::int64_t keys;
  };
  // EVN holds Dot, Eve, Bea and the deleted Abe, so 4. ODD holds Ada, Cy and Fay, and the count
  // stays 3 although Fay's quantity of 50 fails the condition, since no record is read. The
  // filtered tag has 6 of the 8 parts, without Ada and Cy.
  const countCase cases[] = {
      {"every key", "by_name", std::nullopt, 8},
      {"one city, a deleted record among them", "by_city", All({Cond("city", "=", Text("EVN"))}),
       4},
      {"names that begin alike", "by_name", All({Cond("name", "prefix", Text("D"))}), 1},
      {"a condition no bound settles", "by_city",
       All({Cond("city", "=", Text("ODD")), Cond("qty", "<", integer(10))}), 3},
      {"a city of no part", "by_city", All({Cond("city", "=", Text("ZZZ"))}), 0},
      {"a filtered tag", "big_name", std::nullopt, 6},
  };
  for (const countCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Held for one pass of the loop only, so it is free again when the call after the loop takes
    // it.
    std::lock_guard lock(db_->mu);
    Result<std::int64_t> keys = countKeys(*snap_, Context::Background(),
                                          {.Entity = "parts", .Where = c.where, .Key = c.key});
    ASSERT_TRUE(keys) << keys.error().message();
    EXPECT_EQ(*keys, c.keys);
  }
  std::lock_guard lock(db_->mu);
  // The empty key is the record order, which no tag serves, so there are no index keys to count.
  EXPECT_FALSE(countKeys(*snap_, Context::Background(), {.Entity = "parts", .Key = ""}));
}

TEST_F(SelectTest, AProjectionKeepsTheCursors) {
  openParts(smallParts());
  // Gus is first in by_city as the only part of city AAA. The rows carry just the quantity, yet
  // the cursor needs city, name and record number, so the walk has to read those fields as well
  // without returning them.
  Result<store::Page> page = select({.Entity = "parts",
                                     .Fields = {"qty"},
                                     .Key = "by_city",
                                     .From = store::Position::First,
                                     .Limit = 1});
  ASSERT_TRUE(page) << page.error().message();
  ASSERT_EQ(page->Rows.size(), 1u);
  const record::Record& gus = page->Rows[0];
  EXPECT_EQ(gus.Values->size(), 1u);
  EXPECT_EQ(gus.Values->at("qty"), integer(12));
  EXPECT_EQ(gus.ID, record::ID{integer(8)});
  EXPECT_EQ(page->Cursors[0], (store::Cursor{Text("AAA"), Text("Gus"), integer(8)}));
}

// A walk that reads only the fields asked for and the cursor's pages as
// the whole records do, in every order and deleted scope, also past rows
// another process appended since the count was learned.
TEST_F(SelectTest, AProjectedWalkPagesAsTheWholeRecords) {
  openParts(smallParts());
  // One less than the eight records in the file, so that record 8, Gus, counts as appended later
  // and must be missing from both kinds of page.
  parts().count = 7;
  for (const std::string key : {"", "by_name", "by_city"}) {
    for (const auto deleted : {store::DeletedScope::ActiveOnly, store::DeletedScope::DeletedOnly,
                               store::DeletedScope::ActiveAndDeleted}) {
      for (const auto from : {store::Position::First, store::Position::Last}) {
        SCOPED_TRACE(key + " scope " + std::to_string(static_cast<int>(deleted)) +
                     (from == store::Position::Last ? " backwards" : ""));
        store::Select whole{
            .Entity = "parts", .Key = key, .From = from, .Limit = 2, .Deleted = deleted};
        store::Select projected = whole;
        projected.Fields = {"qty"};
        // Seven known records at two a page need at most four pages. The bound stops a walk that
        // does not move on from looping forever.
        for (int page = 0; page < 8; ++page) {
          Result<store::Page> want = select(whole);
          Result<store::Page> got = select(projected);
          ASSERT_TRUE(want) << want.error().message();
          ASSERT_TRUE(got) << got.error().message();
          EXPECT_EQ(ids(*got), ids(*want));
          EXPECT_EQ(got->Cursors, want->Cursors);
          EXPECT_EQ(got->HasNext, want->HasNext);
          EXPECT_EQ(got->HasPrevious, want->HasPrevious);
          // The comparison of the ids above does not end the test when it fails, so the two pages
          // may differ in length here.
          for (std::size_t i = 0; i < got->Rows.size() && i < want->Rows.size(); ++i) {
            EXPECT_EQ(*got->Rows[i].Values,
                      (record::ValueMap{{"qty", want->Rows[i].Values->at("qty")}}));
            // The deleted state has to survive a projection that does not name it; only its
            // presence is compared.
            EXPECT_EQ(got->Rows[i].DeletedAt.has_value(), want->Rows[i].DeletedAt.has_value());
          }
          const bool more = from == store::Position::First ? want->HasNext : want->HasPrevious;
          // Without a cursor there is nothing to anchor the next page on.
          if (!more || want->Cursors.empty()) break;
          const bool forward = from == store::Position::First;
          // Both selects go on from the cursor of the whole-record page, so a wrong projected
          // cursor is reported on its own page and does not lead the later pages astray.
          whole.From = projected.From = forward ? store::Position::After : store::Position::Before;
          whole.At = projected.At = forward ? want->Cursors.back() : want->Cursors.front();
        }
      }
    }
  }
}

// An anchor that the order leaves out, by its key bounds or its FOR
// condition, starts the walk where its key would stand.
TEST_F(SelectTest, AnchorsOutsideTheOrder) {
  openParts(smallParts());
  // Two rows of city EVN from a cursor of the order by_city.
  auto even = [](store::Position from, std::string_view city, std::string_view name,
                 std::int64_t id) {
    return store::Select{.Where = All({Cond("city", "=", Text("EVN"))}),
                         .Key = "by_city",
                         .From = from,
                         .At = {Text(city), Text(name), integer(id)},
                         .Limit = 2};
  };
  // The bounds also limit the neighbours. After Gus of AAA the EVN rows begin with Bea, as Abe is
  // deleted, and HasPrevious is false because Gus lies outside the filter. In big_name, Cy with
  // quantity 5 has no key, so the walk starts between Bea and Dot.
  const pageCase cases[] = {
      {"after a key above the bounds", even(store::Position::After, "ODD", "Ada", 2), {}},
      {"before a key above the bounds",
       even(store::Position::Before, "ODD", "Ada", 2),
       {"Dot", "Eve"},
       true,
       false},
      {"after a key below the bounds",
       even(store::Position::After, "AAA", "Gus", 8),
       {"Bea", "Dot"},
       false,
       true},
      {"after a row the FOR condition leaves out",
       {.Key = "big_name", .From = store::Position::After, .At = byName("Cy", 5), .Limit = 2},
       {"Dot", "Eve"},
       true,
       true},
      {"before a row the FOR condition leaves out",
       {.Key = "big_name", .From = store::Position::Before, .At = byName("Cy", 5), .Limit = 5},
       {"Bea"},
       false,
       true},
  };
  expectPages(cases);
}

// 10001 parts N00001, N00002, ...: the first 60 deleted, the even ones in
// city EVN and the odd ones in ODD, each with its record number as QTY.
std::vector<part> manyParts() {
  // The size is one more than the default examination budget of 10000. The zero-padded names fill
  // the six characters of NAME and sort as the numbers do, so name order and record order agree.
  std::vector<part> out;
  for (std::int64_t n = 1; n <= 10001; ++n) {
    out.push_back({fmt::format("N{:05}", n), n % 2 == 0 ? "EVN" : "ODD", n, n <= 60});
  }
  return out;
}

// The budget counts every row read while conditions remain that the key
// bounds do not settle, whatever its deleted state. The table's known
// count stands for the size of the table.
TEST_F(SelectTest, TheBudget) {
  openParts(manyParts());
  // No part satisfies this one, so the walk never fills its page and has to read up to the known
  // count.
  const store::Filter none = All({Cond("qty", "<", integer(0))});
  // Satisfied by each part, so that in the cases with this filter nothing but the deleted state
  // keeps a row out of the page.
  const store::Filter every = All({Cond("qty", ">", integer(0))});
  // A budget of 0 stands for the default. Records 1 to 60 are deleted, so with a known count of 50
  // all fifty rows spend the budget and none counts, which is just within it. With 51 the next
  // row, also deleted, needs one more and the select is refused.
  const struct {
    std::string name;
    std::int64_t count, budget;
    store::Filter filter;
    bool too_broad;
  } cases[] = {
      {"the default budget spent", 10000, 0, none, false},
      {"the default budget exceeded", 10001, 0, none, true},
      {"a budget of 50 spent", 50, 50, every, false},
      {"a budget of 50 exceeded by a row outside the deleted scope", 51, 50, every, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The file keeps its 10001 records whatever is set here. A limit of 63 makes batches of 64
    // rows, which reach past a known count of 50, and the rows beyond it must not spend the
    // budget.
    parts().count = c.count;
    Result<store::Page> page = select({.Entity = "parts",
                                       .Where = c.filter,
                                       .From = store::Position::First,
                                       .Limit = 63,
                                       .MaxExamined = c.budget});
    if (c.too_broad) {
      ASSERT_FALSE(page);
      EXPECT_TRUE(page.error().Is(ErrTooBroad)) << page.error().message();
    } else {
      ASSERT_TRUE(page) << page.error().message();
      EXPECT_TRUE(page->Rows.empty());
    }
  }
}

// When the key bounds answer the whole filter, rows read cost nothing, so a budget of 1 still
// gives a page of 400. The second filter bounds the city and the start of the name: the odd
// numbers from N09001 to N09999 are 500 rows, enough for the page and a previous row.
TEST_F(SelectTest, AScopeThatSettlesTheFilterIsNeverTooBroad) {
  openParts(manyParts());
  for (const store::Filter& filter :
       {All({Cond("city", "=", Text("EVN"))}),
        All({Cond("city", "=", Text("ODD")), Cond("name", "prefix", Text("N09"))})}) {
    Result<store::Page> page = select({.Entity = "parts",
                                       .Where = filter,
                                       .Key = "by_city",
                                       .From = store::Position::Last,
                                       .Limit = 400,
                                       .MaxExamined = 1});
    ASSERT_TRUE(page) << page.error().message();
    EXPECT_EQ(page->Rows.size(), 400u);
    EXPECT_TRUE(page->HasPrevious);
  }
}

// A search typed in full is walked from the key it names: the order's
// rows before it are never read, however many the table holds, and a
// budget of a page is enough. A contains-match that no tag serves still
// reads from the start and is refused once the budget is spent.
TEST_F(SelectTest, AnOrderedSearchReadsItsPageNotTheTable) {
  openParts(manyParts());
  // The budget of 10 is far below the 10001 rows, so a walk that began at the wrong end of the
  // order would be refused before it reached its page.
  auto by = [](std::string key, store::Filter filter, store::Position from, std::int64_t limit) {
    return store::Select{
        .Where = std::move(filter), .Key = std::move(key), .From = from, .Limit = limit,
        .MaxExamined = 10};
  };
  // The group of alternatives is no bound of the key and is tested row by row. From N09999 the
  // walk reads three rows and drops N10000, which is in EVN and has a positive quantity. Going
  // back from N00070, HasPrevious is true because live rows begin at N00061.
  const pageCase cases[] = {
      {"at or after a name near the end",
       by("by_name", All({Cond("name", ">=", Text("N10000"))}), store::Position::First, 1),
       {"N10000"},
       false,
       true},
      {"at or before a name, from the end of the order",
       by("by_name", All({Cond("name", "<=", Text("N00070"))}), store::Position::Last, 2),
       {"N00069", "N00070"},
       true,
       false},
      {"a city's names after one",
       by("by_city", All({Cond("city", "=", Text("ODD")), Cond("name", ">", Text("N09995"))}),
          store::Position::First, 5),
       {"N09997", "N09999", "N10001"}},
      {"at or after a name, beside a group of alternatives",
       by("by_name",
          All({Cond("name", ">=", Text("N09999"))},
              {Any({Cond("city", "=", Text("ODD")), Cond("qty", "<", integer(0))})}),
          store::Position::First, 5),
       {"N09999", "N10001"}},
      {"after a name outside ASCII",
       by("by_name", All({Cond("name", ">", Text("N0999\u00e9"))}), store::Position::First, 5),
       {"N10000", "N10001"}},
  };
  expectPages(cases);

  // The one name that contains 10001 is the last of 10001 in the order. The default budget of
  // 10000 runs out on the row before it, so the select fails although a match exists.
  Result<store::Page> spent = select({.Entity = "parts",
                                      .Where = All({Cond("name", "contains", Text("10001"))}),
                                      .Key = "by_name",
                                      .From = store::Position::First,
                                      .Limit = 1});
  ASSERT_FALSE(spent);
  EXPECT_TRUE(spent.error().Is(ErrTooBroad)) << spent.error().message();
}

// Rows appended by another process since the snapshot learned the count
// are passed over, also when a whole batch holds nothing else.
TEST_F(SelectTest, RowsBeyondTheKnownCount) {
  openParts(smallParts());
  // Only the records Dot, Ada, Eve and Bea remain known. Read backwards in by_city, the walk must
  // pass over Fay and Cy, records 7 and 5, before it gives Ada and Eve, and it still finds a
  // previous row in Dot.
  parts().count = 4;
  // With this filter and a limit of 1 the walk asks for two rows at a time, so a batch can consist
  // entirely of records beyond the fourth. Such a batch must not be taken for the end of the order
  // or for a walk that does not move.
  const store::Filter none = All({Cond("qty", "<", integer(0))});
  const pageCase cases[] = {
      {"in a tag order",
       {.Key = "by_name", .From = store::Position::First, .Limit = 10},
       {"Ada", "Bea", "Dot", "Eve"}},
      {"backwards",
       {.Key = "by_city", .From = store::Position::Last, .Limit = 2},
       {"Eve", "Ada"},
       true,
       false},
      {"walked one row at a time", {.Where = none, .From = store::Position::First, .Limit = 1}, {}},
      {"walked back one row at a time",
       {.Where = none, .From = store::Position::Last, .Limit = 1},
       {}},
  };
  expectPages(cases);
}

TEST_F(SelectTest, AnotherProcessAppendsBeforeAWalk) {
  // The snapshot learns its count here, before the other process writes, so that the rows appended
  // next lie beyond it.
  openParts(smallParts(), "shared-workspace");
  Peer peer(TY_ZARERID_WORKSPACE_PEER);
  // The answer is awaited before any select runs, so the appended rows are already in the file
  // when the walks begin.
  ASSERT_EQ(peer.Ask("append " + folder_.File("PARTS.DBF") + " 70"), "ok");
  Result<store::Page> all = select({.Entity = "parts",
                                    .From = store::Position::First,
                                    .Limit = 20,
                                    .Deleted = store::DeletedScope::ActiveAndDeleted});
  ASSERT_TRUE(all) << all.error().message();
  // Deleted rows are asked for as well, so what keeps the list to the eight known records is the
  // count and not the deleted scope.
  EXPECT_EQ(ids(*all), (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  // From the end, with a filter nothing satisfies, the walk has to get past the appended rows and
  // through the known ones, and must end in an empty page without an error.
  Result<store::Page> none = select({.Entity = "parts",
                                     .Where = All({Cond("qty", "<", integer(0))}),
                                     .From = store::Position::Last,
                                     .Limit = 1});
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_TRUE(none->Rows.empty());
}

TEST_F(SelectTest, Matches) {
  openParts(smallParts());
  const store::Filter abe = All({Cond("name", "=", Text("Abe"))});
  // Abe is record 6 and deleted, which does not matter to this check. Record 1 is Dot and fails
  // the filter. Number 99 is no record, which is an answer of false and not an error.
  const struct {
    std::string name;
    std::string key;
    std::int64_t id;
    bool want;
  } cases[] = {
      {"a soft-deleted record that satisfies the filter", "by_name", 6, true},
      {"a record that does not", "by_name", 1, false},
      {"a number beyond the table", "by_name", 99, false},
      {"the record order", "", 6, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<bool> got = matches(c.key, c.id, abe);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
  // A key that is not served is an error even though the record exists and satisfies the filter.
  // by_qty is among them because native orders are not open to this call.
  for (std::string key : {"nope", "by_qty", "by_recno"}) {
    SCOPED_TRACE(key);
    Result<bool> got = matches(key, 6, abe);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().Is(ErrUnknown)) << got.error().message();
  }
}

// In the chain tables, order 7 holds lines 12, 15 and 20; order 2 line 1;
// the deleted order 3 the frozen line 3; orders 4 and 5 share notes 1 and
// 2.
TEST_F(SelectTest, ChainOrders) {
  openChains();
  // A budget of 1 would refuse the three lines of order 7 if reading them were charged. It is not,
  // because the owner condition is settled by the bounds of the chain order.
  auto byOrder = [](store::Filter filter) {
    return store::Select{.Entity = "or_lines",
                         .Where = std::move(filter),
                         .Key = "by_order",
                         .From = store::Position::First,
                         .Limit = 10,
                         .MaxExamined = 1};
  };
  const struct {
    std::string name;
    store::Select select;
    std::vector<std::int64_t> rows;
  } cases[] = {
      {"one owner's lines", byOrder(All({Cond("qs_order_id", "=", integer(7))})), {12, 15, 20}},
      {"an owner without lines", byOrder(All({Cond("qs_order_id", "=", integer(1))})), {}},
      {"a null owner", byOrder(All({Cond("qs_order_id", "=", value::Null(value::Integer))})), {}},
      {"the owners ascending",
       {.Entity = "or_lines", .Key = "by_order", .From = store::Position::First, .Limit = 3},
       {1, 12, 15}},
      {"lines in no chain last",
       {.Entity = "or_lines", .Key = "by_order", .From = store::Position::Last, .Limit = 2},
       {19, 21}},
      {"after a cursor",
       {.Entity = "or_lines",
        .Key = "by_order",
        .From = store::Position::After,
        .At = {integer(7), integer(0), integer(12)},
        .Limit = 1},
       {15}},
      {"back from a cursor within one owner",
       {.Entity = "or_lines",
        .Where = All({Cond("qs_order_id", "=", integer(7))}),
        .Key = "by_order",
        .From = store::Position::Before,
        .At = {integer(7), integer(2), integer(20)},
        .Limit = 5},
       {12, 15}},
      {"a shared chain",
       {.Entity = "notes",
        .Where = All({Cond("qs_note_owner", "=", integer(4))}),
        .Key = "by_owner",
        .From = store::Position::First,
        .Limit = 5},
       {1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<store::Page> page = select(c.select);
    ASSERT_TRUE(page) << page.error().message();
    EXPECT_EQ(ids(*page), c.rows);
  }

  store::Page lines = select(byOrder(All({Cond("qs_order_id", "=", integer(7))}))).value();
  EXPECT_EQ(lines.Cursors[1], (store::Cursor{integer(7), integer(1), integer(15)}));
  EXPECT_FALSE(lines.HasPrevious);
  EXPECT_FALSE(lines.HasNext);

  // Conditions beyond the owner are tested on every line read, and only
  // the owner's lines are read.
  store::Select narrowed =
      byOrder(All({Cond("qs_order_id", "=", integer(7)), Cond("descr", "!=", Text("x"))}));
  // Order 7 has three lines and the condition on descr is no bound, so each line read spends one:
  // a budget of 3 is just enough, and with 2 the third line is refused.
  narrowed.MaxExamined = 3;
  Result<store::Page> within = select(narrowed);
  ASSERT_TRUE(within) << within.error().message();
  EXPECT_EQ(ids(*within), (std::vector<std::int64_t>{12, 15, 20}));
  narrowed.MaxExamined = 2;
  Result<store::Page> spent = select(narrowed);
  ASSERT_FALSE(spent);
  EXPECT_TRUE(spent.error().Is(ErrTooBroad)) << spent.error().message();
}

TEST_F(SelectTest, RelatedSelectsByParentScope) {
  openChains();
  auto lines = [](store::DeletedScope parents) {
    return store::RelatedSelect{.Select = {.Entity = "or_lines",
                                           .Key = "by_line_of",
                                           .From = store::Position::First,
                                           .Limit = 30,
                                           .Deleted = store::DeletedScope::ActiveAndDeleted},
                                .Relation = "order_services",
                                .ParentDeleted = parents};
  };
  const struct {
    store::DeletedScope parents;
    std::vector<std::int64_t> rows;
  } cases[] = {
      {store::DeletedScope::ActiveOnly, {1, 12, 15, 20}},
      {store::DeletedScope::DeletedOnly, {3}},
      {store::DeletedScope::ActiveAndDeleted, {1, 3, 12, 15, 20}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.parents));
    Result<store::Page> page = related(lines(c.parents));
    ASSERT_TRUE(page) << page.error().message();
    EXPECT_EQ(ids(*page), c.rows);
  }

  // The same relation walked in the order of the chain itself, with its owner fixed by the filter.
  store::RelatedSelect by_owner = lines(store::DeletedScope::ActiveOnly);
  by_owner.Select.Key = "by_order";
  by_owner.Select.Where = All({Cond("qs_order_id", "=", integer(7))});
  Result<store::Page> page = related(by_owner);
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_EQ(ids(*page), (std::vector<std::int64_t>{12, 15, 20}));

  // The chain orders_notes exists but does not hold or_lines, so it is refused like an unknown
  // name. A parent scope of 3 gives ErrUnknown here, whereas the select's own deleted scope of 3
  // gives ErrUnsupported.
  const struct {
    std::string name;
    std::string relation;
    store::DeletedScope parents;
  } refusals[] = {
      {"an empty relation", "", store::DeletedScope::ActiveOnly},
      {"an unknown relation", "nope", store::DeletedScope::ActiveOnly},
      {"a chain of another entity", "orders_notes", store::DeletedScope::ActiveOnly},
      {"a parent scope above 2", "order_services", store::DeletedScope{3}},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.name);
    store::RelatedSelect s = lines(c.parents);
    s.Relation = c.relation;
    Result<store::Page> refused = related(s);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().Is(ErrUnknown)) << refused.error().message();
  }

  // An entity without a record order has no order under the empty name.
  Result<store::Page> unordered =
      select({.Entity = "or_lines", .From = store::Position::First, .Limit = 1});
  ASSERT_FALSE(unordered);
  EXPECT_TRUE(unordered.error().Is(ErrUnknown)) << unordered.error().message();
}

}  // namespace
}  // namespace tessaly::store::zarerid
