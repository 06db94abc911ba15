// Help lists: the pages of another entity's rows from which a user picks
// the value of a field that declares a lookup, the choice read back before
// it is assigned, and the context value that carries the record being
// edited to the lookup bounds of a custom Help.
//
// The engine operations that serve them are in engine.h (Help,
// HelpWithBehavior, LookupBounds, HelpSelection, HelpRecordSelection,
// Suggestions). Every type here is plain data; a page or choice belongs to
// the caller that asked for it.
#ifndef TESSALY_ENGINE_HELP_H_
#define TESSALY_ENGINE_HELP_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tessaly/base/context.h"
#include "tessaly/dict/dict.h"
#include "tessaly/record/draft.h"
#include "tessaly/record/record.h"
#include "tessaly/store/store.h"
#include "tessaly/value/value.h"

namespace tessaly::engine {

namespace enginetest {
class HelpPeer;
}

// The most rows of one Help page.
inline constexpr std::int64_t MaxHelpRows = 50;
// The most values one Suggestions call gives.
inline constexpr std::int64_t MaxSuggestions = 50;

// A request for one page of a field's Help list.
struct HelpRequest {
  // The owner of the field: an entity, DialogOwnerPrefix and a dialog's
  // name, or a report prompt's dialog name. The list's bounds and a custom
  // Lookup are found under this name.
  std::string Entity{};
  std::string Field{};
  // The lookup column that orders and searches the page; -1 lets the engine
  // choose (on a first page only) and the page tells which column won.
  int Column = 0;
  // What the user typed above the column; the page is positioned at it when
  // it starts at First. Empty: no positioning.
  std::string Text{};
  // Unset counts as First.
  store::Position From{};
  // The cursor of the row to page from, for After and Before.
  store::Cursor At{};
  // Rows wanted, held to 1..MaxHelpRows.
  std::int64_t Limit = 0;
};

// One page of a Help list.
struct HelpPage {
  // The column the page is ordered and searched by.
  int Column = 0;
  // The lookup's columns, every empty title filled with the label (else the
  // name) of the column's field.
  std::vector<dict::LookupColumn> Columns{};
  // Per column, the field the user types into to search it: the lookup
  // entity's field with the column's or the application's picture, without
  // item list, COMBOBOX or Required.
  std::vector<dict::Field> SearchFields{};
  std::string Title{};
  // The lookup entity's field whose value a pick assigns.
  std::string Returns{};
  // The row of Page.Rows to highlight.
  std::int64_t Selected = 0;
  // Values outside the list may be typed into the field.
  bool Allow = false;
  // Each row stands for one distinct value of the column's field.
  bool Distinct = false;
  // Typed text was given and not fully found: the page shows the rows
  // nearest to it.
  bool Positioned = false;
  store::Page Page{};
};

// A Help pick that still stands.
struct HelpChoice {
  // The returned field's value as stored now.
  value::Value Value{};
  // The chosen row: a copy of the stored record, or, for a distinct list, a
  // record of the lookup entity holding only the returned field.
  std::optional<record::Record> Record{};
};

// A context that carries a deep copy of `draft`, taken now, as the record
// being edited; a custom Lookup computes its bounds from it. A later
// WithLookupDraft on a derived context hides this one.
Context WithLookupDraft(const Context& ctx, const record::Draft& draft);

}  // namespace tessaly::engine

#endif  // TESSALY_ENGINE_HELP_H_
