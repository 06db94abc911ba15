/*
 * Compares a submitted list of note lines with the stored rows and works out what to remove, stamp
 * and write. PlanNotes indexes the rows by ID and has checkedLines verify each line and
 * canonicalize it through canonicalNote, so the later comparisons work on canonical text. An
 * unchanged list ends there; otherwise each line takes the stamps of the row at its position or
 * new ones from noteStamp. PlanNotes does not call FinishNotes, so a caller that wants an
 * unfinished last line dropped must run that first.
 */
#include "quillstone/store/notes.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include "quillstone/orders/values.h"
#include "quillstone/store/names.h"
#include "quillstone/store/values.h"
#include "tessaly/base/unicode.h"

namespace quillstone::store {
namespace {

constexpr std::array<std::string_view, 3> kNoteFields = {"NOTE_DATE", "NOTE_TIME", "NOTE"};
constexpr std::array<std::string_view, 3> kStampFields = {"USER_NAME", "LAST_DATE", "LAST_TIME"};
constexpr std::size_t kMaxNoteLines = 65;

template <std::size_t N>
bool sameTexts(const Values& a, const Values& b, const std::array<std::string_view, N>& fields) {
  for (const std::string_view field : fields) {
    if (Text(a, field) != Text(b, field)) return false;
  }
  return true;
}

bool sameNote(const Values& a, const Values& b) { return sameTexts(a, b, kNoteFields); }

bool sameStoredLine(const Values& a, const Values& b) {
  return sameNote(a, b) && sameTexts(a, b, kStampFields);
}

// Checks each line against the stored rows and makes its values canonical.
Result<std::vector<NoteLine>> checkedLines(const schema::Table& table,
                                           const std::map<std::int64_t, const Record*>& stored,
                                           std::span<const NoteLine> lines) {
  std::set<std::int64_t> named;
  std::vector<NoteLine> checked;
  for (const NoteLine& line : lines) {
    if (line.ID != 0) {
      const auto row = stored.find(line.ID);
      // The order of these tests matters: the row is dereferenced only once it is known to exist.
      // The insert doubles as the duplicate check, failing when an earlier line already named the
      // same ID.
      if (row == stored.end() || !named.insert(line.ID).second ||
          row->second->Version != line.Version) {
        return std::unexpected(Error(ErrConflict));
      }
    } else if (line.Version != 0) {
      return std::unexpected(Error(ErrInvalid));
    }
    TY_ASSIGN_OR_RETURN(Values values, canonicalNote(table, line.Values));
    checked.push_back({.ID = line.ID, .Version = line.Version, .Values = std::move(values)});
  }
  return checked;
}

// IDs are compared position by position, so a mere reordering counts as a change. Stamps are left
// out, since submitted lines do not carry them.
bool unchanged(std::span<const Record> rows, const std::vector<NoteLine>& lines) {
  if (lines.size() != rows.size()) return false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].ID != rows[i].ID || !sameNote(lines[i].Values, rows[i].Values)) return false;
  }
  return true;
}

}  // namespace

std::vector<NoteLine> FinishNotes(std::vector<NoteLine> lines, std::string_view day,
                                  const ZonedTime& now) {
  if (lines.empty()) return lines;
  const Values& last = lines.back().Values;
  if (!tessaly::unicode::TrimSpace(Text(last, "NOTE")).empty()) return lines;
  const std::string date = Text(last, "NOTE_DATE");
  // Times compare as HH:MM text, which sorts in clock order: a blank line of 09:05 goes at 09:06
  // but stays during 09:05 itself. A blank line dated another day stays.
  if (date.empty() || (date == day && Text(last, "NOTE_TIME") < ClockText(now))) {
    lines.pop_back();
  }
  return lines;
}

Result<Values> canonicalNote(const schema::Table& table, const Values& values) {
  for (const auto& [name, value] : values) {
    if (std::ranges::find(kNoteFields, name) == kNoteFields.end()) {
      return std::unexpected(Error(ErrInvalid));
    }
  }
  Values canonical;
  // Goes through the fixed field list rather than the submitted values, so the result holds all
  // three keys even when the line left some out. The first refused value ends the loop, so an
  // error names one field.
  for (const std::string_view name : kNoteFields) {
    const schema::Field* field = table.Field(name);
    if (field == nullptr) return std::unexpected(Error(ErrInvalid));
    Result<std::optional<std::string>> text =
        CanonicalFieldValue(*field, orders::ValueOf(values, name));
    if (!text) {
      return std::unexpected(NewValidationError({{std::string(name), text.error().message()}}));
    }
    canonical[std::string(name)] = std::move(*text);
  }
  return canonical;
}

void noteStamp(Values& values, std::string_view actor, const ZonedTime& now,
               std::span<const std::string> selected_days) {
  values["USER_NAME"] = FirstCharacters(actor, 10);
  values["LAST_DATE"] = selected_days.empty() ? ClockDate(now) : selected_days.front();
  values["LAST_TIME"] = ClockText(now);
}

Result<NotePlan> PlanNotes(const schema::Table& table, std::span<const Record> rows,
                           std::span<const NoteLine> lines, std::string_view actor,
                           const ZonedTime& now, std::string_view day) {
  if (lines.size() > kMaxNoteLines) return std::unexpected(Error(ErrInvalid));
  std::map<std::int64_t, const Record*> stored;
  // The map points into `rows`, which must stay alive and unmoved while the plan is built.
  for (const Record& row : rows) stored.emplace(row.ID, &row);
  // Checking comes before the unchanged test, so a stale version is a conflict even when the texts
  // are the same.
  TY_ASSIGN_OR_RETURN(const std::vector<NoteLine> checked, checkedLines(table, stored, lines));
  // This plan has empty Rows although lines may exist; Changed tells it apart from a plan that
  // empties the list.
  if (unchanged(rows, checked)) return NotePlan{};

  NotePlan plan{.Changed = true};
  std::set<std::int64_t> named;
  for (const NoteLine& line : checked) named.insert(line.ID);
  for (const Record& row : rows) {
    if (!named.contains(row.ID)) plan.Removed.push_back(row);
  }
  // Passing `day` as the selected day makes LAST_DATE the business date, even when the clock's
  // date differs.
  const std::array<std::string, 1> days = {std::string(day)};
  for (std::size_t i = 0; i < checked.size(); ++i) {
    const NoteLine& line = checked[i];
    Values values = line.Values;
    if (i < rows.size() && sameNote(rows[i].Values, values)) {
      for (const std::string_view field : kStampFields) {
        values[std::string(field)] = orders::ValueOf(rows[i].Values, field);
      }
    } else {
      noteStamp(values, actor, now, days);
    }
    // The lookup cannot miss, because checkedLines found a stored row for each nonzero ID. New
    // stamps alone are enough to cause a write when they differ from the stored ones.
    const bool write = line.ID == 0 || !sameStoredLine(stored.at(line.ID)->Values, values);
    plan.Rows.push_back(
        {.ID = line.ID, .Version = line.Version, .Values = std::move(values), .Write = write});
  }
  return plan;
}

// A missing table is not reported here; it surfaces later, when canonicalNote finds no note fields
// in the empty table.
schema::Table mustTable(const Store& store, std::string_view name) {
  const schema::Table* table = store.Catalog().Table(name);
  return table == nullptr ? schema::Table{} : *table;
}

}  // namespace quillstone::store
