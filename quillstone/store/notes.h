// The write plan of a list of note lines (the legacy notes tables NOTES001,
// NOTES008 and NOTES011): which stored rows go away, which lines are
// written with their canonical texts and the stamps of who wrote them and
// when, and whether anything changed at all. Stamps follow positions: a
// line keeps the stamps of the stored row at its position when its text is
// that row's; writes follow identity: a line is written when it is new or
// differs from the row it names. Placing the rows in list order is the
// caller's work.
//
// Pure functions; any thread may call them.
#ifndef QUILLSTONE_STORE_NOTES_H_
#define QUILLSTONE_STORE_NOTES_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quillstone/schema/catalog.h"
#include "quillstone/store/clock.h"
#include "quillstone/store/errors.h"
#include "quillstone/store/record.h"
#include "quillstone/store/store.h"

namespace quillstone::store {

// One line of a submitted list.
struct NoteLine {
  std::int64_t ID = 0;       // the stored row it edits; 0 for a new line
  std::int64_t Version = 0;  // that row's version as seen; 0 for a new line
  store::Values Values{};    // NOTE_DATE, NOTE_TIME and NOTE as submitted

  friend bool operator==(const NoteLine&, const NoteLine&) = default;
};

// A line as it is to be stored: the canonical note fields and USER_NAME,
// LAST_DATE and LAST_TIME.
struct PlannedNote {
  std::int64_t ID = 0;
  std::int64_t Version = 0;
  store::Values Values{};
  bool Write = false;  // the row must be written

  friend bool operator==(const PlannedNote&, const PlannedNote&) = default;
};

struct NotePlan {
  bool Changed = false;             // the list differs from the stored rows
  std::vector<PlannedNote> Rows{};  // one per submitted line, in list order
  std::vector<Record> Removed{};    // stored rows no line names, in stored order

  friend bool operator==(const NotePlan&, const NotePlan&) = default;
};

// The lines without a trailing line the user opened but never filled in:
// a last line whose NOTE is blank goes when it has no NOTE_DATE, or is
// dated `day` at a minute before `now`'s.
std::vector<NoteLine> FinishNotes(std::vector<NoteLine> lines, std::string_view day,
                                  const ZonedTime& now);

// The canonical NOTE_DATE, NOTE_TIME and NOTE of a line for the notes
// table `table`: any other field, or a table without these, is ErrInvalid;
// a refused value is a validation error keyed by its field.
Result<Values> canonicalNote(const schema::Table& table, const Values& values);

// Writes USER_NAME (the actor's first 10 characters), LAST_DATE (the first
// of `selected_days`, else `now`'s date) and LAST_TIME (`now` as HH:MM).
void noteStamp(Values& values, std::string_view actor, const ZonedTime& now,
               std::span<const std::string> selected_days);

// The plan of saving `lines` over the stored `rows` of one parent, by
// `actor` at `now` on the business date `day`. More than 65 lines, an
// unknown field or a new line with a version: ErrInvalid; a line naming a
// missing or already named row, or with a stale version: ErrConflict.
Result<NotePlan> PlanNotes(const schema::Table& table, std::span<const Record> rows,
                           std::span<const NoteLine> lines, std::string_view actor,
                           const ZonedTime& now, std::string_view day);

// The table of the store's catalog named `name` upper-cased; an empty
// table when there is none.
schema::Table mustTable(const Store& store, std::string_view name);

}  // namespace quillstone::store

#endif  // QUILLSTONE_STORE_NOTES_H_
