/*
 * Turns a report request into a checked report without rows, and writes reports as JSON.
 * NewNotesReport derives the period choices from `today`, picks the one that matches the requested
 * kind, fills in missing dates from it and holds the dates to its bounds. It leaves Parent and
 * Rows at their defaults; NotesReportParentFor makes an account heading from a record separately.
 * ToJSON runs the report's WriteJSON, which writes the parent, options and rows as nested values.
 */
#include "quillstone/store/notes_report.h"

#include <fmt/format.h>

#include <array>
#include <string>
#include <utility>

#include "tessaly/base/json_codec.h"
#include "tessaly/base/unicode.h"
#include "tessaly/expression/civil/civil.h"

namespace quillstone::store {
namespace {

namespace json = tessaly::json;
namespace civil = tessaly::expression::civil;

// Both limits are compared as text with the requested dates, which works because YYYY-MM-DD sorts
// in date order. They must keep that form.
constexpr std::string_view kLatestCall = "2099-01-01";
constexpr std::string_view kEarliestOutstanding = "1980-01-01";

std::string trimmed(std::string_view text) { return std::string(tessaly::unicode::TrimSpace(text)); }

// The parts of an address line joined by their separators, trimmed.
std::string addressLine(const Values& values, std::array<std::string_view, 4> fields) {
  // Trimming affects the ends only, so a missing last field leaves no trailing blank: "1 ELM ST",
  // "SALEM", "OR" and no ZIP give "1 ELM ST, SALEM OR".
  return trimmed(fmt::format("{}, {} {} {}", Text(values, fields[0]), Text(values, fields[1]),
                             Text(values, fields[2]), Text(values, fields[3])));
}

// One message covers a malformed date, a reversed range and a date out of bounds, so the error is
// keyed to the period as a whole rather than to From or To.
Error periodError(const NotesReportPeriod& period) {
  return NewValidationError(
      {{"period", fmt::format("Choose dates between {} and {}, with From no later than To.",
                              period.Min, period.Max)}});
}

}  // namespace

Status NotesReportParent::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "id", ID));
  TY_TRY(json::WriteMember(out, "version", Version));
  TY_TRY(json::WriteMember(out, "number", Number));
  TY_TRY(json::WriteMember(out, "name", Name));
  TY_TRY(json::WriteMember(out, "phone", Phone));
  TY_TRY(json::WriteMember(out, "invoice", Invoice));
  TY_TRY(json::WriteMember(out, "billing_phone", BillingPhone));
  TY_TRY(json::WriteMember(out, "site", Site));
  TY_TRY(json::WriteMember(out, "bill", Bill));
  out.EndObject();
  return {};
}

Status NotesReportPeriod::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "kind", Kind));
  TY_TRY(json::WriteMember(out, "title", Title));
  TY_TRY(json::WriteMember(out, "from", From));
  TY_TRY(json::WriteMember(out, "to", To));
  TY_TRY(json::WriteMember(out, "min", Min));
  TY_TRY(json::WriteMember(out, "max", Max));
  out.EndObject();
  return {};
}

Status NotesReportRow::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "id", ID));
  TY_TRY(json::WriteMember(out, "version", Version));
  TY_TRY(json::WriteMember(out, "date", Date));
  TY_TRY(json::WriteMember(out, "time", Time));
  TY_TRY(json::WriteMember(out, "note", Note));
  TY_TRY(json::WriteMember(out, "date_set", DateSet));
  TY_TRY(json::WriteMember(out, "last_note", LastNote));
  TY_TRY(json::WriteMember(out, "parent", Parent));
  out.EndObject();
  return {};
}

Status NotesReport::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "table", Table));
  TY_TRY(json::WriteMember(out, "kind", Kind));
  TY_TRY(json::WriteMember(out, "title", Title));
  TY_TRY(json::WriteMember(out, "as_of", AsOf));
  TY_TRY(json::WriteMember(out, "from", From));
  TY_TRY(json::WriteMember(out, "to", To));
  TY_TRY(json::WriteMember(out, "parent", Parent));
  out.Key("options");
  TY_TRY(json::WriteElements(out, Options));
  out.Key("rows");
  TY_TRY(json::WriteElements(out, Rows));
  out.EndObject();
  return {};
}

// A failed write returns before Take, so the caller gets the error and no partial text.
Result<std::string> NotesReport::ToJSON() const {
  json::Writer out;
  TY_TRY(WriteJSON(out));
  return std::move(out).Take();
}

NotesReportParent NotesReportParentFor(const Record& record) {
  const Values& v = record.Values;
  std::string name = Text(v, "COMPANY");
  // The trim removes the joining blank when either name is missing: an empty F_NAME with "LEE"
  // gives "LEE".
  if (name.empty()) name = trimmed(Text(v, "F_NAME") + " " + Text(v, "L_NAME"));
  return {
      .ID = record.ID,
      .Version = record.Version,
      .Number = Text(v, "WORK_ORDER"),
      .Name = std::move(name),
      .Phone = Text(v, "PHONE"),
      .Invoice = Text(v, "INVOICE_NO"),
      .BillingPhone = Text(v, "BILL_PHONE"),
      .Site = addressLine(v, {"STREET", "CITY", "STATE", "ZIP"}),
      .Bill = addressLine(v, {"BILL_ST", "BILL_CITY", "BILL_STATE", "BILL_ZIP"}),
  };
}

// For a `today` of 2024-03-01, "calls" defaults to that day and may run forward from it, while
// "outstanding" defaults to 2024-02-29 and may reach back but not past it. The two ranges
// therefore do not overlap. "notes" has no dates, and NewNotesReport refuses any given with it.
std::vector<NotesReportPeriod> notesReportPeriods(std::string_view today) {
  // A today of 0000-01-01 has no yesterday; the empty text then fails the
  // request's date checks rather than naming a wrong day.
  const std::string yesterday = civil::Add(today, -1).value_or("");
  const std::string day(today);
  return {
      {.Kind = "calls",
       .Title = "Calls to Make",
       .From = day,
       .To = day,
       .Min = day,
       .Max = std::string(kLatestCall)},
      {.Kind = "outstanding",
       .Title = "Outstanding Calls",
       .From = yesterday,
       .To = yesterday,
       .Min = std::string(kEarliestOutstanding),
       .Max = yesterday},
      {.Kind = "notes", .Title = "Print Notes"},
  };
}

bool validNoteReportDate(std::string_view text) {
  return !text.empty() && civil::Serial(text).has_value();
}

Result<NotesReport> NewNotesReport(std::string_view table, std::string_view kind,
                                   std::string_view from, std::string_view to,
                                   std::string_view today) {
  NotesReport report{.Table = std::string(table), .Kind = std::string(kind)};
  // An empty `today` is let through, but then "calls" has empty default dates, which the later
  // date check refuses if the request leaves them out.
  if ((table != "ORDERS" && table != "CONTRACT") ||
      (!today.empty() && !validNoteReportDate(today))) {
    return std::unexpected(Error(ErrInvalid));
  }
  report.AsOf = std::string(today);
  report.Options = notesReportPeriods(today);
  // Points into report.Options, so that vector must not be changed or moved from while `period` is
  // in use.
  const NotesReportPeriod* period = nullptr;
  // "options" is not one of the periods: it leaves `period` null and the title empty, and the
  // report returned carries just the choices.
  if (kind != "options") {
    for (const NotesReportPeriod& option : report.Options) {
      if (option.Kind == kind) period = &option;
    }
    if (period == nullptr) return std::unexpected(Error(ErrInvalid));
    report.Title = period->Title;
  }
  if (period == nullptr || period->Kind == "notes") {
    if (!from.empty() || !to.empty()) return std::unexpected(Error(ErrInvalid));
    return report;
  }
  // Each end is filled on its own. With a `today` of 2024-03-01, "outstanding" from 2024-02-01 and
  // no end date runs to 2024-02-29.
  std::string first = from.empty() ? period->From : std::string(from);
  std::string last = to.empty() ? period->To : std::string(to);
  // Validity is tested first because the comparisons after it are on text and mean date order only
  // for well-formed dates. Both bounds are inclusive, and a single day, with first equal to last,
  // is accepted.
  if (!validNoteReportDate(first) || !validNoteReportDate(last) || first > last ||
      first < period->Min || last > period->Max) {
    return std::unexpected(periodError(*period));
  }
  // The report receives its dates only after they have passed, and these are the dates in effect,
  // defaults included, not the raw request.
  report.From = std::move(first);
  report.To = std::move(last);
  return report;
}

}  // namespace quillstone::store
