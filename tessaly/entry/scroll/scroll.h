// Package scroll shows a moving window over the lines of a draft's owned
// many relation through a fixed grid of ordinary GET fields of the parent,
// as the array-of-GETs screens of classic xBase entry do. A column is one
// field of the child rows, a slot is one visible row, and every (column,
// slot) cell is a GET field of its own; an offset, kept by the caller, names
// the first row shown.
//
// Only active rows count: a row is active unless it is marked Remove or its
// stored row is soft-deleted. Offsets, slot positions and the indices of
// Insert and Remove count active rows alone; inactive rows keep their places
// in the list and are carried through every copy.
//
// The package keeps no state. Every operation is a pure function of its
// arguments: the rows passed in are never changed, and an operation that
// changes rows returns a new deep copy. Any thread may call them, provided
// nobody changes the arguments during the call.
#ifndef TESSALY_ENTRY_SCROLL_SCROLL_H_
#define TESSALY_ENTRY_SCROLL_SCROLL_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tessaly/base/error.h"
#include "tessaly/record/draft.h"
#include "tessaly/record/record.h"
#include "tessaly/value/value.h"

namespace tessaly::entry::scroll {

// The package's results are the shared Result, not entry::Result (the
// outcome of a field callback), which an includer may also see.
using tessaly::Result;

// One column of a window. Every column of a window has the same number of
// slots, at most 1000.
struct Column {
  // The field of the child rows that the column shows.
  std::string Source{};
  // The GET fields of the column, top slot first: slot i shows the active
  // row at offset + i.
  std::vector<std::string> GETs{};
  // What a slot with no row under it holds. Its kind is the column's kind:
  // every value the column shows or takes back must have it.
  value::Value Blank{};
};

// A requested movement of a window: exactly one of the three texts below,
// matched case-sensitively.
using Motion = std::string_view;
inline constexpr Motion kUp = "UP";
inline constexpr Motion kDown = "DOWN";
// To the position given as the target.
inline constexpr Motion kThumbPos = "THUMBPOS";

// The values of a window's GET fields at an offset.
struct Projection {
  // One value under every GET name of every column.
  record::ValueMap Values{};
  // The offset clamped into 0..(active rows − slots).
  std::int64_t Offset = 0;
};

// A window after a motion.
struct Window {
  record::ValueMap Values{};
  // Always within 0..Maximum.
  std::int64_t Offset = 0;
  // The greatest useful offset: Total − Visible, never below 0.
  std::int64_t Maximum = 0;
  // Active rows.
  std::int64_t Total = 0;
  // Slots per column.
  std::int64_t Visible = 0;
  // The offset differs from the one passed in, before any clamping.
  bool Moved = false;
};

// The values the GET fields show at `offset`: each slot holds its row's
// value of the column's source (a stored null included), or the column's
// Blank when no row falls on it or the row lacks the source.
Result<Projection> Array2Gets(std::span<const record::Line> rows, std::span<const Column> columns,
                              std::int64_t offset);

// Reads the GET values back into a copy of the rows. A slot that still holds
// what its row shows writes nothing, so projecting and reading back at the
// same offset changes nothing. A slot with no row under it must hold its
// column's Blank: a row has to be inserted before a value can be typed there.
Result<std::vector<record::Line>> Gets2Array(std::span<const record::Line> rows,
                                             std::span<const Column> columns, std::int64_t offset,
                                             const record::ValueMap& gets);

// A copy of the rows with a copy of `seed` inserted before the active row at
// `index` (after any inactive rows before it), or at the very end when
// `index` is the active count. Refused when max_lines rows are already
// active, and for a seed that is not a new row (it has a Base or is marked
// Remove).
Result<std::vector<record::Line>> Insert(std::span<const record::Line> rows, std::int64_t index,
                                         std::int64_t max_lines, const record::Line& seed);

// A copy of the rows without the active row at `index`: a stored row stays,
// marked Remove so that saving deletes it; a new row is taken out.
Result<std::vector<record::Line>> Remove(std::span<const record::Line> rows, std::int64_t index);

// Moves the window one row up or down, or to `target` for kThumbPos, within
// 0..Maximum, and projects it there. The target is used by kThumbPos only.
Result<Window> ScrollWindow(std::span<const record::Line> rows, std::span<const Column> columns,
                            std::int64_t offset, Motion motion, std::int64_t target);

}  // namespace tessaly::entry::scroll

#endif  // TESSALY_ENTRY_SCROLL_SCROLL_H_
