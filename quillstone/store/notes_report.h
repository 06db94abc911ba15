// The notes report of a job or a contract: the period choices a user picks
// from, the checks of a report request, and the heading of the account a
// report is printed for. The rows are filled by the report's loader.
//
// Plain values and pure functions; any thread may call them.
#ifndef QUILLSTONE_STORE_NOTES_REPORT_H_
#define QUILLSTONE_STORE_NOTES_REPORT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quillstone/store/errors.h"
#include "quillstone/store/record.h"
#include "tessaly/base/json.h"

namespace quillstone::store {

// The account block of a report: the job's or contract's number, name,
// phones, invoice and address lines.
struct NotesReportParent {
  std::int64_t ID = 0;
  std::int64_t Version = 0;
  std::string Number{};
  std::string Name{};
  std::string Phone{};
  std::string Invoice{};
  std::string BillingPhone{};
  std::string Site{};
  std::string Bill{};

  friend bool operator==(const NotesReportParent&, const NotesReportParent&) = default;
  Status WriteJSON(tessaly::json::Writer& out) const;
};

// One report the user may choose, with its default dates and their bounds
// (all YYYY-MM-DD, empty for a report without dates).
struct NotesReportPeriod {
  std::string Kind{};
  std::string Title{};
  std::string From{};
  std::string To{};
  std::string Min{};
  std::string Max{};

  friend bool operator==(const NotesReportPeriod&, const NotesReportPeriod&) = default;
  Status WriteJSON(tessaly::json::Writer& out) const;
};

// One printed note, or one callback reminder with the note before it and
// the account it is for.
struct NotesReportRow {
  std::int64_t ID = 0;
  std::int64_t Version = 0;
  std::string Date{};
  std::string Time{};
  std::string Note{};
  std::string DateSet{};
  std::string LastNote{};
  NotesReportParent Parent{};

  friend bool operator==(const NotesReportRow&, const NotesReportRow&) = default;
  Status WriteJSON(tessaly::json::Writer& out) const;
};

struct NotesReport {
  std::string Table{};  // the parent entity
  std::string Kind{};
  std::string Title{};
  std::string AsOf{};
  std::string From{};
  std::string To{};
  NotesReportParent Parent{};
  std::vector<NotesReportPeriod> Options{};
  // Written as [] when empty, never as null.
  std::vector<NotesReportRow> Rows{};

  friend bool operator==(const NotesReport&, const NotesReport&) = default;
  Status WriteJSON(tessaly::json::Writer& out) const;
  Result<std::string> ToJSON() const;
};

// The heading of a legacy ORDERS or CONTRACT record.
NotesReportParent NotesReportParentFor(const Record& record);

// "calls", "outstanding" and "notes", in that order, for `today`
// (YYYY-MM-DD).
std::vector<NotesReportPeriod> notesReportPeriods(std::string_view today);

// Whether `text` is a date that exists, written exactly YYYY-MM-DD.
bool validNoteReportDate(std::string_view text);

// The empty report of `kind` for the parent entity `table`, with its dates
// checked: the period's defaults fill dates not given. ErrInvalid for a
// parent without notes reports, a malformed `today`, an unknown kind, or
// dates given with "notes" or "options"; a validation error on "period"
// for dates outside the period or in the wrong order.
Result<NotesReport> NewNotesReport(std::string_view table, std::string_view kind,
                                   std::string_view from, std::string_view to,
                                   std::string_view today);

}  // namespace quillstone::store

#endif  // QUILLSTONE_STORE_NOTES_REPORT_H_
