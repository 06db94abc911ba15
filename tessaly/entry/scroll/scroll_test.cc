/*
 * Checks the window by rendering whole row lists as short strings and comparing cell values and
 * error texts exactly. Row builders give new, stored, removed and soft-deleted rows, mixedRows()
 * combines them into one list, and describe() turns a list back into text, so a single comparison
 * covers order, values and marks. Tests that ask for changed rows also describe the input
 * afterwards to show that it was left alone.
 */
#include "tessaly/entry/scroll/scroll.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tessaly/value/testing.h"

namespace tessaly::entry::scroll {
namespace {

using record::Line;
using record::ValueMap;
using value::NewInteger;

// A new row holding qty.
Line fresh(std::int64_t qty) { return Line{.Values = ValueMap{{"qty", NewInteger(qty)}}}; }

// A row read from the store holding qty.
Line stored(std::int64_t qty) {
  Line line = fresh(qty);
  line.Base = record::Record{.Entity = "items", .Version = 1};
  return line;
}

Line removed(std::int64_t qty) {
  Line line = stored(qty);
  line.Remove = true;
  return line;
}

Line softDeleted(std::int64_t qty) {
  Line line = stored(qty);
  // A row is inactive as soon as DeletedAt is set, so a default time is enough.
  line.Base->DeletedAt = Instant{};
  return line;
}

// The rows as "qty[*][R][D]": * for a stored row, R when marked Remove, D
// when the stored row is soft-deleted, and - for a row without qty.
std::string describe(const std::vector<Line>& rows) {
  std::string out;
  for (const Line& line : rows) {
    if (!out.empty()) out += ' ';
    // Looks for Values first and then for the field, so a row lacking either prints a dash.
    out += line.Values && line.Values->contains("qty") ? line.Values->at("qty").String() : "-";
    if (line.Base) out += '*';
    if (line.Remove) out += 'R';
    if (line.Base && line.Base->DeletedAt) out += 'D';
  }
  return out;
}

// Names the cells q0, q1 and so on. The Blank is 0, so a cell showing 0 may have no row under it.
std::vector<Column> qtyColumn(int slots) {
  Column column{.Source = "qty", .Blank = NewInteger(0)};
  for (int i = 0; i < slots; ++i) column.GETs.push_back("q" + std::to_string(i));
  return {column};
}

// Rows 1, 2 and 4 are active; 0 is marked Remove and 3 is soft-deleted.
std::vector<Line> mixedRows() {
  return {removed(0), fresh(1), stored(2), softDeleted(3), fresh(4)};
}

// Folds both outcomes into one string, so an unexpected success shows up as a failed comparison
// and not as a read of an error that is not there.
template <class T>
std::string failure(const Result<T>& result) {
  return result ? "no error" : result.error().message();
}

TEST(ScrollTest, BindingRefusals) {
  const Column good = qtyColumn(2).front();
  // Changes a copy, so good itself stays valid for the other rows of the table.
  auto with = [&](auto change) {
    Column column = good;
    change(column);
    return column;
  };
  const struct {
    std::vector<Column> columns;
    std::int64_t offset;
    std::string message;
  } cases[] = {
      {{}, 0, "scroll: columns and nonnegative offset required"},
      {{good}, -1, "scroll: columns and nonnegative offset required"},
      {{with([](Column& c) { c.GETs.clear(); })}, 0, "scroll: visible slots must be 1..1000"},
      {qtyColumn(1001), 0, "scroll: visible slots must be 1..1000"},
      {{with([](Column& c) { c.Source = ""; })}, 0, "scroll: invalid column binding"},
      {{with([](Column& c) { c.Blank = value::Value(); })}, 0, "scroll: invalid column binding"},
      {{good, with([](Column& c) {
          // New GET names leave the repeated source qty as the only fault.
          c.GETs = {"n0", "n1"};
        })},
       0,
       "scroll: invalid column binding"},
      {{good, with([](Column& c) {
          // One GET against the two of the first column: slot counts must match.
          c.Source = "name";
          c.GETs = {"n0"};
        })},
       0,
       "scroll: invalid column binding"},
      {{with([](Column& c) { c.GETs[1] = ""; })}, 0, "scroll: ordinary GET names must be unique"},
      {{with([](Column& c) { c.GETs[1] = "q0"; })}, 0, "scroll: ordinary GET names must be unique"},
      {{good, with([](Column& c) {
          // q1 already belongs to the first column, and uniqueness spans the whole window.
          c.Source = "name";
          c.GETs = {"n0", "q1"};
        })},
       0,
       "scroll: ordinary GET names must be unique"},
  };
  const std::vector<Line> rows = mixedRows();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // The three operations share their binding checks, so the message must be the same from each.
    // The empty map given to Gets2Array shows that the binding is refused before any GET value is
    // looked up.
    EXPECT_EQ(failure(Array2Gets(rows, c.columns, c.offset)), c.message);
    EXPECT_EQ(failure(Gets2Array(rows, c.columns, c.offset, {})), c.message);
    EXPECT_EQ(failure(ScrollWindow(rows, c.columns, c.offset, kUp, 0)), c.message);
  }
  // 1000 slots is the largest count accepted, against the 1001 refused above.
  EXPECT_TRUE(Array2Gets(rows, qtyColumn(1000), 0));
}

TEST(ScrollTest, NoRowsShowBlanks) {
  for (std::int64_t offset : {0, 3}) {
    // Without rows the maximum is 0, so offset 3 ends at 0 and counts as moved even though the
    // target was 3 as well.
    Result<Window> w = ScrollWindow({}, qtyColumn(2), offset, kThumbPos, offset);
    ASSERT_TRUE(w) << w.error().message();
    EXPECT_EQ(w->Total, 0);
    EXPECT_EQ(w->Maximum, 0);
    EXPECT_EQ(w->Offset, 0);
    EXPECT_EQ(w->Visible, 2);
    EXPECT_EQ(w->Moved, offset != 0);
    EXPECT_EQ(w->Values, (ValueMap{{"q0", NewInteger(0)}, {"q1", NewInteger(0)}}));
  }
}

TEST(ScrollTest, MotionsClampToTheRows) {
  // The removed row in front puts active row i at list position i + 1, so a window that counted
  // inactive rows would show the wrong numbers.
  std::vector<Line> rows{removed(99)};
  for (int i = 0; i < 10; ++i) rows.push_back(fresh(i));
  // Ten active rows and four slots give a maximum of 6. Up from 9 is clamped to 6 first and so
  // lands on 5, not 8.
  const struct {
    std::int64_t offset;
    Motion motion;
    std::int64_t target, want;
    bool moved;
  } cases[] = {
      {9, kDown, 0, 6, true},  // clamped first, then no further
      {6, kDown, 0, 6, false},     {9, kUp, 0, 5, true},        {0, kUp, 0, 0, false},
      {2, kDown, 0, 3, true},      {9, kThumbPos, -3, 0, true}, {0, kThumbPos, 50, 6, true},
      {4, kThumbPos, 4, 4, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("offset {} {} {}", c.offset, c.motion, c.target));
    Result<Window> w = ScrollWindow(rows, qtyColumn(4), c.offset, c.motion, c.target);
    ASSERT_TRUE(w) << w.error().message();
    EXPECT_EQ(w->Offset, c.want);
    EXPECT_EQ(w->Moved, c.moved);
    EXPECT_EQ(w->Maximum, 6);
    EXPECT_EQ(w->Total, 10);
    EXPECT_EQ(w->Values.at("q0"), NewInteger(c.want));  // row `want` is qty `want`
    EXPECT_EQ(w->Values.at("q3"), NewInteger(c.want + 3));
  }
  // Wrong case, empty text and a partial name are refused alike.
  for (Motion motion : {"up", "", "THUMB"}) {
    EXPECT_EQ(failure(ScrollWindow(rows, qtyColumn(4), 0, motion, 0)),
              fmt::format("scroll: unknown window motion \"{}\"", motion));
  }
}

TEST(ScrollTest, ProjectionShowsActiveRowsOnly) {
  // Active rows sit at list positions 1, 2 and 4 and feed q0, q1 and q2; q3 has no row under it.
  std::vector<Line> rows = mixedRows();
  rows[2].Values->erase("qty");                                          // lacks the source: Blank
  rows[4].Values->insert_or_assign("qty", value::Null(value::Integer));  // a stored null shows
  Result<Projection> p = Array2Gets(rows, qtyColumn(4), 0);
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->Offset, 0);
  EXPECT_EQ(p->Values, (ValueMap{{"q0", NewInteger(1)},
                                 {"q1", NewInteger(0)},
                                 {"q2", value::Null(value::Integer)},
                                 {"q3", NewInteger(0)}}));

  // List position 1 lies under q0; a text there does not match the kind of the integer Blank.
  rows[1].Values->insert_or_assign("qty", *value::NewText("one"));
  EXPECT_EQ(failure(Array2Gets(rows, qtyColumn(2), 0)), "scroll: qty has a different value type");
}

TEST(ScrollTest, ReadingBackWritesOnlyChanges) {
  const std::vector<Line> rows = mixedRows();
  const std::vector<Column> columns = qtyColumn(2);
  // Three active rows and two slots allow offset 1 at most, which shows the rows holding 2 and 4.
  Result<Projection> shown = Array2Gets(rows, columns, 1);
  ASSERT_TRUE(shown) << shown.error().message();
  ASSERT_EQ(shown->Offset, 1);

  Result<std::vector<Line>> same = Gets2Array(rows, columns, 1, shown->Values);
  ASSERT_TRUE(same) << same.error().message();
  EXPECT_EQ(describe(*same), describe(rows));

  ValueMap typed = shown->Values;
  // Slot 1 at offset 1 is the third active row, at list position 4, so its 4 becomes 40.
  typed["q1"] = NewInteger(40);
  Result<std::vector<Line>> changed = Gets2Array(rows, columns, 1, typed);
  ASSERT_TRUE(changed) << changed.error().message();
  EXPECT_EQ(describe(*changed), "0*R 1 2* 3*D 40");
  EXPECT_EQ(describe(rows), "0*R 1 2* 3*D 4");

  // A row without the source gains no field for a Blank slot, but does for
  // a typed one, even when it had no values at all.
  std::vector<Line> bare{Line{}, Line{}};
  Result<std::vector<Line>> untouched =
      Gets2Array(bare, columns, 0, {{"q0", NewInteger(0)}, {"q1", NewInteger(0)}});
  ASSERT_TRUE(untouched) << untouched.error().message();
  // Both cells still held the Blank, so the row goes on having no values at all.
  EXPECT_FALSE((*untouched)[0].Values);
  Result<std::vector<Line>> filled =
      Gets2Array(bare, columns, 0, {{"q0", NewInteger(0)}, {"q1", NewInteger(5)}});
  ASSERT_TRUE(filled) << filled.error().message();
  EXPECT_EQ(describe(*filled), "- 5");
}

TEST(ScrollTest, ReadingBackRefusals) {
  // One row under two slots leaves q1 without a row, where the Blank 0 is the one value accepted.
  const std::vector<Line> rows{fresh(1)};
  const std::vector<Column> columns = qtyColumn(2);
  EXPECT_TRUE(Gets2Array(rows, columns, 0, {{"q0", NewInteger(1)}, {"q1", NewInteger(0)}}));
  EXPECT_EQ(failure(Gets2Array(rows, columns, 0, {{"q0", NewInteger(1)}, {"q1", NewInteger(7)}})),
            "scroll: insert a row before assigning unused GET q1");
  // A null integer has the right kind but does not equal the Blank 0, so it counts as a typed
  // value.
  EXPECT_EQ(failure(Gets2Array(rows, columns, 0,
                               {{"q0", NewInteger(1)}, {"q1", value::Null(value::Integer)}})),
            "scroll: insert a row before assigning unused GET q1");
  // Each GET of the window has to be in the map, even one with no row under it.
  EXPECT_EQ(failure(Gets2Array(rows, columns, 0, {{"q0", NewInteger(1)}})),
            "scroll: missing or wrong type for GET q1");
  EXPECT_EQ(
      failure(Gets2Array(rows, columns, 0, {{"q0", *value::NewText("1")}, {"q1", NewInteger(0)}})),
      "scroll: missing or wrong type for GET q0");
}

TEST(ScrollTest, InsertCountsActiveRows) {
  const std::vector<Line> rows = mixedRows();
  const Line seed = fresh(9);
  // Three of the five rows are active, so a limit of 4 leaves room for one more and a limit of 3
  // for none. Index 2 lands between the soft-deleted 3 and the 4, index 3 goes to the end, and
  // index 4 is out of range.
  const struct {
    std::int64_t index, max_lines;
    Line seed;
    std::string want;
  } cases[] = {
      {0, 4, seed, "0*R 9 1 2* 3*D 4"},
      {2, 4, seed, "0*R 1 2* 3*D 9 4"},
      {3, 4, seed, "0*R 1 2* 3*D 4 9"},
      {3, 3, seed, "scroll: invalid insertion or line limit reached"},
      {4, 9, seed, "scroll: invalid insertion or line limit reached"},
      {-1, 9, seed, "scroll: invalid insertion or line limit reached"},
      {0, 0, seed, "scroll: invalid insertion or line limit reached"},
      {0, 9, stored(9), "scroll: invalid insertion or line limit reached"},
      {0, 9, Line{.Remove = true}, "scroll: invalid insertion or line limit reached"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("index {} max {}", c.index, c.max_lines));
    Result<std::vector<Line>> out = Insert(rows, c.index, c.max_lines, c.seed);
    // A rendered list and an error message share the want column, so one comparison serves both
    // outcomes.
    EXPECT_EQ(out ? describe(*out) : out.error().message(), c.want);
  }
  EXPECT_EQ(describe(rows), "0*R 1 2* 3*D 4");
}

TEST(ScrollTest, RemoveMarksStoredRowsAndDropsNewOnes) {
  const std::vector<Line> rows = mixedRows();
  // Index 1 is the stored row 2, which stays and gains an R; indices 0 and 2 are new rows and
  // vanish. Index 3 equals the active count, which Insert accepts but Remove does not.
  const struct {
    std::int64_t index;
    std::string want;
  } cases[] = {
      {0, "0*R 2* 3*D 4"},        {1, "0*R 1 2*R 3*D 4"},      {2, "0*R 1 2* 3*D"},
      {3, "scroll: invalid row"}, {-1, "scroll: invalid row"},
  };
  for (const auto& c : cases) {
    Result<std::vector<Line>> out = Remove(rows, c.index);
    EXPECT_EQ(out ? describe(*out) : out.error().message(), c.want) << "index " << c.index;
  }
  EXPECT_EQ(describe(rows), "0*R 1 2* 3*D 4");
}

}  // namespace
}  // namespace tessaly::entry::scroll
