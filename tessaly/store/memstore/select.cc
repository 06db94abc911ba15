// Selecting a page: the rows of a table sorted by the key order, an anchor
// found by its cursor, and a walk that counts rows, spends the examination
// budget and sets the neighbour flags.
#include <algorithm>
#include <utility>

#include "tessaly/store/filter.h"
#include "tessaly/store/memstore/internal.h"

namespace tessaly::store::memstore {
namespace {

// Holds the key values worked out once per row, so that the sort's comparisons need not derive
// them again. The record is borrowed from the table, which must outlive the entry.
struct sortedRow {
  const record::Record* record;
  std::vector<value::Value> keys;  // one key value per part
};

// A row without values and a row without the field both give a default Value, so callers need not
// tell the two cases apart.
value::Value fieldValue(const record::Record& row, const std::string& field) {
  if (!row.Values) return {};
  auto it = row.Values->find(field);
  return it == row.Values->end() ? value::Value() : it->second;
}

int comparePart(const keycodec::Part& part, bool nulls_first, const value::Value& a,
                const value::Value& b) {
  // Nulls are placed by nulls_first alone, before the direction is applied, so a descending part
  // does not move them to the other end. With nulls_first set, a null against 5 gives -1 and 5
  // against a null gives 1.
  if (a.IsNull() || b.IsNull()) {
    if (a.IsNull() && b.IsNull()) return 0;
    return a.IsNull() == nulls_first ? -1 : 1;
  }
  int order = CompareValues(a, b);
  return part.descending ? -order : order;
}

// The values follow the sequence of cursor_fields, and sameCursor compares position by position,
// so a cursor handed back by a reader must keep that sequence.
Cursor cursorOf(const Order& order, const record::Record& row) {
  Cursor cursor;
  cursor.reserve(order.cursor_fields.size());
  for (const std::string& field : order.cursor_fields) cursor.push_back(fieldValue(row, field));
  return cursor;
}

bool sameCursor(const Cursor& a, const Cursor& b) {
  return std::ranges::equal(
      a, b, [](const value::Value& x, const value::Value& y) { return x.Equal(y); });
}

bool inScope(DeletedScope scope, const record::Record& row) {
  switch (scope) {
    case DeletedScope::ActiveOnly:
      return !row.DeletedAt;
    case DeletedScope::DeletedOnly:
      return row.DeletedAt.has_value();
    case DeletedScope::ActiveAndDeleted:
      return true;
  }
  return false;
}

// Decides which rows count, spending one unit of the budget on every row it
// looks at when the filter has conditions.
class counter {
 public:
  // Keeps references to the select and to linked, so both must outlive the counter. A MaxExamined
  // of zero or less stands for the default budget.
  counter(const store::Select& select, std::optional<Matcher> matcher,
          const std::function<bool(const record::Record&)>& linked)
      : select_(select),
        matcher_(std::move(matcher)),
        linked_(linked),
        budget_(select.MaxExamined > 0 ? select.MaxExamined : DefaultMaxExamined) {}

  Result<bool> Counts(const record::Record& row) {
    bool filtered = matcher_ && matcher_->HasConditions();
    if (filtered) {
      // Testing before the increment lets a budget of 3 pass three rows and fail on the fourth.
      // The unit is spent before scope and link are tested, so rows refused by those tests cost
      // one too.
      if (examined_ == budget_) {
        return std::unexpected(
            Errorf("{}: examined {} rows of {}", ErrTooBroad, examined_, select_.Entity));
      }
      ++examined_;
    }
    if (!inScope(select_.Deleted, row)) return false;
    // An empty function means that no link restricts the rows.
    if (linked_ && !linked_(row)) return false;
    if (!filtered) return true;
    static const record::ValueMap none;
    return matcher_->Matches(row.Values ? *row.Values : none);
  }

 private:
  const store::Select& select_;
  std::optional<Matcher> matcher_;
  const std::function<bool(const record::Record&)>& linked_;
  std::int64_t budget_;
  std::int64_t examined_ = 0;
};

// Whether any row that counts lies in rows[from], rows[from + step] ... up
// to an end of the list.
Result<bool> anyCounts(counter& counts, const std::vector<const record::Record*>& rows,
                       std::ptrdiff_t from, std::ptrdiff_t step) {
  // A start outside the list, such as -1 or the size, gives false at once, so callers need not
  // check the bounds. Rows looked at here draw on the same budget as the page walk.
  for (std::ptrdiff_t i = from; i >= 0 && i < std::ssize(rows); i += step) {
    TY_ASSIGN_OR_RETURN(bool found, counts.Counts(*rows[i]));
    if (found) return true;
  }
  return false;
}

// Runs before any lookup in SelectPage, which dereferences the order of select.Key without testing
// it again.
Status checkSelect(const Binding& binding, const store::Select& select) {
  const std::string& entity = binding.entity->name;
  if (!binding.orders.contains(select.Key)) {
    return std::unexpected(Errorf("{}: key {}.{}", ErrUnknown, entity, select.Key));
  }
  for (const std::string& field : select.Fields) {
    if (binding.Field(field) == nullptr) {
      return std::unexpected(Errorf("{}: field {}.{}", ErrUnknown, entity, field));
    }
  }
  if (select.Limit < 1) {
    return std::unexpected(Errorf("{}: select limit {} is below 1", ErrUnsupported, select.Limit));
  }
  if (static_cast<int>(select.Deleted) > 2) {
    return std::unexpected(
        Errorf("{}: deleted scope {}", ErrUnsupported, static_cast<int>(select.Deleted)));
  }
  int from = static_cast<int>(select.From);
  if (from < 1 || from > 4) {
    return std::unexpected(Errorf("{}: select position {}", ErrUnsupported, from));
  }
  return {};
}

// The returned copy of a row: Values cut to `fields` when there are any.
record::Record cut(const record::Record& row, const std::vector<std::string>& fields) {
  // Only Values is narrowed: identity, version and the other members of the record stay whole
  // whatever fields were asked for.
  record::Record copy = row;
  if (fields.empty() || !copy.Values) return copy;
  record::ValueMap kept;
  for (const std::string& field : fields) {
    if (auto it = row.Values->find(field); it != row.Values->end()) kept.insert(*it);
  }
  copy.Values = std::move(kept);
  return copy;
}

}  // namespace

// The result points into the table's rows, so it is usable only while those rows stay in place.
// Deleted rows are included; the scope is applied later, during the walk.
Result<std::vector<const record::Record*>> SortRows(const Order& order, const Table& table) {
  std::vector<sortedRow> sorted;
  sorted.reserve(table.rows.size());
  for (const auto& [id, row] : table.rows) {
    sortedRow entry{.record = &row, .keys = {}};
    entry.keys.reserve(order.parts.size());
    for (const keycodec::Part& part : order.parts) {
      value::Value raw = fieldValue(row, part.field);
      // A missing value or one of another kind becomes a null of the part's type, so it sorts with
      // the nulls.
      if (raw.Kind() != part.type) raw = value::Null(part.type);
      TY_ASSIGN_OR_RETURN(value::Value key, part.Value(raw));
      entry.keys.push_back(std::move(key));
    }
    sorted.push_back(std::move(entry));
  }
  // Rows come in identity order, and the stable sort keeps it among rows of
  // equal keys, so that every order is total.
  std::ranges::stable_sort(sorted, [&](const sortedRow& a, const sortedRow& b) {
    for (std::size_t i = 0; i < order.parts.size(); ++i) {
      // The first part that differs decides: keys (2, 9) and (2, 4) tie on the first part and are
      // ordered by the second.
      int c = comparePart(order.parts[i], order.nulls_first, a.keys[i], b.keys[i]);
      if (c != 0) return c < 0;
    }
    return false;
  });
  std::vector<const record::Record*> rows;
  rows.reserve(sorted.size());
  for (const sortedRow& entry : sorted) rows.push_back(entry.record);
  return rows;
}

Result<Page> SelectPage(const Core& core, const State& state, const store::Select& select,
                        const std::function<bool(const record::Record&)>& linked) {
  TY_ASSIGN_OR_RETURN(const Binding* binding, core.Bind(select.Entity));
  TY_TRY(checkSelect(*binding, select));
  const Order& order = binding->orders.find(select.Key)->second;
  std::optional<Matcher> matcher;
  if (select.Where) {
    TY_ASSIGN_OR_RETURN(
        matcher, Matcher::Compile(*binding->entity, order.parts, *select.Where, ErrUnsupported));
  }

  const Table& table = *state.tables.find(binding->entity->name)->second;
  TY_ASSIGN_OR_RETURN(std::vector<const record::Record*> rows, SortRows(order, table));

  bool forwards = select.From == Position::First || select.From == Position::After;
  std::ptrdiff_t step = forwards ? 1 : -1;
  std::ptrdiff_t start = 0;
  std::optional<std::ptrdiff_t> anchor;
  if (select.From == Position::Last) start = std::ssize(rows) - 1;
  // Only these two positions read select.At; the first and last pages start from an end of the
  // list.
  if (select.From == Position::After || select.From == Position::Before) {
    if (select.At.size() != order.cursor_fields.size()) {
      return std::unexpected(Errorf("{}: cursor of {}.{} needs {} values, has {}", ErrUnknown,
                                    select.Entity, select.Key, order.cursor_fields.size(),
                                    select.At.size()));
    }
    // The search covers all rows, whatever their scope or filter result, so a row that was
    // soft-deleted since the last page can still serve as the anchor.
    auto found = std::ranges::find_if(rows, [&](const record::Record* row) {
      return sameCursor(cursorOf(order, *row), select.At);
    });
    if (found == rows.end()) {
      return std::unexpected(
          Errorf("{}: the cursor's row of {} moved or vanished", ErrNotFound, select.Entity));
    }
    anchor = found - rows.begin();
    // The walk starts beside the anchor, so the anchor's row is not repeated on the new page.
    start = *anchor + step;
  }

  counter counts(select, std::move(matcher), linked);
  std::vector<const record::Record*> taken;
  std::ptrdiff_t i = start;
  // With ten rows, After an anchor at index 3 and a limit of 2, the walk takes 4 and 5 if both
  // count and stops with i at 6, the first row not yet looked at.
  for (; i >= 0 && i < std::ssize(rows) && std::ssize(taken) < select.Limit; i += step) {
    TY_ASSIGN_OR_RETURN(bool found, counts.Counts(*rows[i]));
    if (found) taken.push_back(rows[i]);
  }
  // Continues from where the walk stopped, so no row is examined twice in this direction.
  TY_ASSIGN_OR_RETURN(bool beyond, anyCounts(counts, rows, i, step));
  bool behind = false;
  // The look back begins at the anchor itself, since that row lies outside the page and may count.
  // Without an anchor the page starts at an end of the list, and nothing lies behind it.
  if (anchor) {
    TY_ASSIGN_OR_RETURN(behind, anyCounts(counts, rows, *anchor, -step));
  }
  // A backward walk collects rows from the anchor or the end towards the front; reversing them
  // returns the page in key order.
  if (!forwards) std::ranges::reverse(taken);

  Page page;
  // A page without rows has no cursor to page from, so it reports no
  // neighbour: a reader that pages on while a flag is set never meets an
  // empty list.
  if (!taken.empty()) {
    page.HasNext = forwards ? beyond : behind;
    page.HasPrevious = forwards ? behind : beyond;
  }
  for (const record::Record* row : taken) {
    page.Cursors.push_back(cursorOf(order, *row));
    page.Rows.push_back(cut(*row, select.Fields));
  }
  return page;
}

}  // namespace tessaly::store::memstore
