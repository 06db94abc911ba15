/*
 * Maps a grid of named cells onto the active rows of a line list and copies cell values back. The
 * windowed operations start with window(), which refuses bad columns or a negative offset and
 * yields a Binding: the list positions of the active rows and the clamped offset. Reading and
 * writing both find their row through rowUnder(), so they agree on which row a cell belongs to.
 * Insert and Remove need no columns and use active() alone to turn an index into a list position.
 */
#include "tessaly/entry/scroll/scroll.h"

#include <algorithm>
#include <optional>
#include <set>
#include <utility>

#include "tessaly/base/quote.h"

namespace tessaly::entry::scroll {
namespace {

constexpr std::size_t kMaxSlots = 1000;

bool isActive(const record::Line& line) {
  // A new row has no Base, so Base is tested before DeletedAt is read.
  return !line.Remove && !(line.Base && line.Base->DeletedAt);
}

// List positions of the active rows, in list order.
std::vector<std::size_t> active(std::span<const record::Line> rows) {
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (isActive(rows[i])) positions.push_back(i);
  }
  return positions;
}

// The active count as a signed number, for arithmetic with offsets.
std::int64_t count(const std::vector<std::size_t>& positions) {
  return static_cast<std::int64_t>(positions.size());
}

// Built by window() for a single call. The positions stay valid for the list they came from, or
// for a copy in which no row was added, dropped or moved.
struct Binding {
  std::vector<std::size_t> active;
  std::int64_t visible;
  std::int64_t maximum;
  std::int64_t offset;  // clamped into 0..maximum
};

Status checkColumns(std::span<const Column> columns) {
  // front() needs at least one column, which window() checks before calling here.
  const std::size_t slots = columns.front().GETs.size();
  if (slots == 0 || slots > kMaxSlots)
    return std::unexpected(Errorf("scroll: visible slots must be 1..1000"));
  std::set<std::string_view> sources;
  // Shared by all columns, so a GET name may occur once in the whole window; project() relies on
  // this to keep one cell from overwriting another.
  std::set<std::string_view> gets;
  for (const Column& column : columns) {
    if (column.Source.empty() || !sources.insert(column.Source).second ||
        column.GETs.size() != slots || !column.Blank.Kind().Valid()) {
      return std::unexpected(Errorf("scroll: invalid column binding"));
    }
    for (const std::string& get : column.GETs) {
      if (get.empty() || !gets.insert(get).second) {
        return std::unexpected(Errorf("scroll: ordinary GET names must be unique"));
      }
    }
  }
  return {};
}

Result<Binding> window(std::span<const record::Line> rows, std::span<const Column> columns,
                       std::int64_t offset) {
  if (columns.empty() || offset < 0) {
    return std::unexpected(Errorf("scroll: columns and nonnegative offset required"));
  }
  TY_TRY(checkColumns(columns));
  Binding binding{active(rows), static_cast<std::int64_t>(columns.front().GETs.size()), 0, 0};
  // Ten active rows and four slots give 6, and an offset of 9 then becomes 6. Two rows and four
  // slots give −2, raised to 0.
  binding.maximum = std::max<std::int64_t>(0, count(binding.active) - binding.visible);
  binding.offset = std::min(offset, binding.maximum);
  return binding;
}

// The list position of the active row under `slot` when the window stands
// at `offset`; nothing when no row falls on the slot.
std::optional<std::size_t> rowUnder(const Binding& binding, std::int64_t offset, std::size_t slot) {
  const std::int64_t position = offset + static_cast<std::int64_t>(slot);
  // With two rows and offset 0, slot 2 gives position 2, which is past the last row.
  if (position >= count(binding.active)) return std::nullopt;
  return binding.active[static_cast<std::size_t>(position)];
}

Result<record::ValueMap> project(std::span<const record::Line> rows,
                                 std::span<const Column> columns, const Binding& binding,
                                 std::int64_t offset) {
  record::ValueMap values;
  for (const Column& column : columns) {
    for (std::size_t slot = 0; slot < column.GETs.size(); ++slot) {
      value::Value shown = column.Blank;
      if (std::optional<std::size_t> at = rowUnder(binding, offset, slot); at && rows[*at].Values) {
        const record::ValueMap& held = *rows[*at].Values;
        if (auto found = held.find(column.Source); found != held.end()) shown = found->second;
      }
      // A stored null passes when it is a null of the column's kind. One mismatched value fails
      // the whole projection.
      if (shown.Kind() != column.Blank.Kind()) {
        return std::unexpected(Errorf("scroll: {} has a different value type", column.Source));
      }
      values.insert_or_assign(column.GETs[slot], std::move(shown));
    }
  }
  return values;
}

// Takes one slot's value back into its row, writing only what changed.
Status takeBack(record::Line* row, const Column& column, const std::string& get,
                const value::Value& typed) {
  if (row == nullptr) {
    // There is no row to hold the value, so anything but the Blank is refused rather than silently
    // dropped.
    if (typed.Equal(column.Blank)) return {};
    return std::unexpected(Errorf("scroll: insert a row before assigning unused GET {}", get));
  }
  if (row->Values) {
    auto held = row->Values->find(column.Source);
    // A missing field was shown as Blank, so an untouched Blank counts as unchanged and the row
    // does not gain the field.
    const bool unchanged =
        held == row->Values->end() ? typed.Equal(column.Blank) : held->second.Equal(typed);
    if (unchanged) return {};
  } else if (typed.Equal(column.Blank)) {
    return {};
  }
  if (!row->Values) row->Values.emplace();
  row->Values->insert_or_assign(column.Source, typed);
  return {};
}

}  // namespace

Result<Projection> Array2Gets(std::span<const record::Line> rows, std::span<const Column> columns,
                              std::int64_t offset) {
  TY_ASSIGN_OR_RETURN(const Binding binding, window(rows, columns, offset));
  TY_ASSIGN_OR_RETURN(record::ValueMap values, project(rows, columns, binding, binding.offset));
  return Projection{std::move(values), binding.offset};
}

Result<std::vector<record::Line>> Gets2Array(std::span<const record::Line> rows,
                                             std::span<const Column> columns, std::int64_t offset,
                                             const record::ValueMap& gets) {
  // Clamps just as Array2Gets does, so for unchanged rows the raw and the clamped offset find the
  // same rows.
  TY_ASSIGN_OR_RETURN(const Binding binding, window(rows, columns, offset));
  std::vector<record::Line> copy(rows.begin(), rows.end());
  for (const Column& column : columns) {
    for (std::size_t slot = 0; slot < column.GETs.size(); ++slot) {
      const std::string& get = column.GETs[slot];
      auto typed = gets.find(get);
      if (typed == gets.end() || typed->second.Kind() != column.Blank.Kind()) {
        return std::unexpected(Errorf("scroll: missing or wrong type for GET {}", get));
      }
      std::optional<std::size_t> at = rowUnder(binding, binding.offset, slot);
      // Positions found in rows also fit copy, because takeBack() changes values and not the
      // number or order of rows.
      TY_TRY(takeBack(at ? &copy[*at] : nullptr, column, get, typed->second));
    }
  }
  return copy;
}

Result<std::vector<record::Line>> Insert(std::span<const record::Line> rows, std::int64_t index,
                                         std::int64_t max_lines, const record::Line& seed) {
  const std::vector<std::size_t> positions = active(rows);
  const std::int64_t total = count(positions);
  // The limit counts active rows, so those marked Remove take no room. An index equal to total is
  // allowed and means append.
  if (max_lines < 1 || total >= max_lines || index < 0 || index > total || seed.Base ||
      seed.Remove) {
    return std::unexpected(Errorf("scroll: invalid insertion or line limit reached"));
  }
  std::vector<record::Line> copy(rows.begin(), rows.end());
  // With active rows at list positions 1, 2 and 4, index 2 inserts at position 4, behind the
  // inactive row at 3.
  const std::size_t at = index < total ? positions[static_cast<std::size_t>(index)] : copy.size();
  copy.insert(copy.begin() + static_cast<std::ptrdiff_t>(at), seed);
  return copy;
}

Result<std::vector<record::Line>> Remove(std::span<const record::Line> rows, std::int64_t index) {
  const std::vector<std::size_t> positions = active(rows);
  if (index < 0 || index >= count(positions)) return std::unexpected(Errorf("scroll: invalid row"));
  std::vector<record::Line> copy(rows.begin(), rows.end());
  const std::size_t at = positions[static_cast<std::size_t>(index)];
  // Marking keeps the list length and erasing shortens it, but either way the next active row
  // takes over this index.
  if (copy[at].Base) {
    copy[at].Remove = true;
  } else {
    copy.erase(copy.begin() + static_cast<std::ptrdiff_t>(at));
  }
  return copy;
}

Result<Window> ScrollWindow(std::span<const record::Line> rows, std::span<const Column> columns,
                            std::int64_t offset, Motion motion, std::int64_t target) {
  TY_ASSIGN_OR_RETURN(const Binding binding, window(rows, columns, offset));
  // Steps start from the clamped offset: with a maximum of 6, Up from 9 gives 5.
  std::int64_t next;
  if (motion == kUp) {
    next = std::max<std::int64_t>(binding.offset - 1, 0);
  } else if (motion == kDown) {
    next = std::min(binding.offset + 1, binding.maximum);
  } else if (motion == kThumbPos) {
    next = std::clamp<std::int64_t>(target, 0, binding.maximum);
  } else {
    return std::unexpected(Errorf("scroll: unknown window motion {}", Quote(motion)));
  }
  // The new offset is passed separately, since binding still holds the old one.
  TY_ASSIGN_OR_RETURN(record::ValueMap values, project(rows, columns, binding, next));
  return Window{
      .Values = std::move(values),
      .Offset = next,
      .Maximum = binding.maximum,
      .Total = count(binding.active),
      .Visible = binding.visible,
      .Moved = next != offset,
  };
}

}  // namespace tessaly::entry::scroll
