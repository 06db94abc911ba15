// The loader of the notes reports window: the report a request asks for,
// read with its heading in one snapshot.
#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "quillstone/store/notes_report.h"
#include "quillstone/tessalyqs/notes/notes.h"
#include "quillstone/tessalyqs/reference/stored_record.h"
#include "tessaly/base/json.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/engine/errors.h"

namespace quillstone::tessalyqs {
namespace {

namespace value = tessaly::value;
using tessaly::Context;
using tessaly::Error;
using tessaly::Result;
using tessaly::Status;

// Each field starts empty, and an empty or null query leaves them all so. What an empty kind or
// date means is left to NewNotesReport.
struct reportQuery {
  std::string kind, from, to;
};

Result<reportQuery> readQuery(std::string_view text) {
  reportQuery query;
  // No text and a JSON null both count as a request without choices, while text that parses to
  // something other than an object is an error.
  if (text.empty()) return query;
  TY_ASSIGN_OR_RETURN(const nlohmann::json tree, tessaly::json::Parse(text));
  if (tree.is_null()) return query;
  if (!tree.is_object()) return std::unexpected(Error::New("json: the query is not an object"));
  TY_TRY(tessaly::json::ReadMember(tree, "kind", query.kind));
  TY_TRY(tessaly::json::ReadMember(tree, "from", query.from));
  TY_TRY(tessaly::json::ReadMember(tree, "to", query.to));
  return query;
}

// A value that does not read as an integer becomes 0 instead of failing the whole report.
std::int64_t integerOr0(const value::Value& v) { return v.Integer().value_or(0); }

// A report row from one statement row; a period row also names its own
// account.
store::NotesReportRow reportRow(const std::vector<value::Value>& row, bool period,
                                const store::NotesReportParent& parent) {
  // A row with fewer columns than asked for gives empty text, so no index reads past its end.
  auto text = [&row](std::size_t i) { return i < row.size() ? row[i].String() : std::string(); };
  store::NotesReportRow out{
      .ID = row.empty() ? 0 : integerOr0(row[0]),
      .Version = row.size() < 2 ? 0 : integerOr0(row[1]),
      .Date = text(2),
      .Time = text(3),
      .Note = text(4),
      .DateSet = text(5),
  };
  if (!period) {
    out.Parent = parent;
    return out;
  }
  out.LastNote = text(6);
  // Columns 7 and 8 hold the owner's identity and version, and 9 to 13 the fields listed below in
  // that order, so PHONE is read from column 9 + 4 = 13. The list and the statement's columns must
  // change together.
  store::Record owner{.ID = row.size() < 8 ? 0 : integerOr0(row[7]),
                      .Version = row.size() < 9 ? 0 : integerOr0(row[8])};
  const char* fields[] = {"WORK_ORDER", "COMPANY", "F_NAME", "L_NAME", "PHONE"};
  for (std::size_t i = 0; i < std::size(fields); ++i) {
    // A null column leaves its field out of the map instead of storing empty text.
    if (9 + i < row.size() && !row[9 + i].IsNull()) owner.Values[fields[i]] = text(9 + i);
  }
  out.Parent = store::NotesReportParentFor(owner);
  return out;
}

Status readReport(const Context& ctx, tessaly::store::Reader& reader,
                  const tessaly::record::Draft& draft, store::NotesReport& report) {
  // A draft without a stored identity has no record to report on.
  if (!draft.Base || !draft.Base->ID) return std::unexpected(Error(store::ErrInvalid));
  TY_ASSIGN_OR_RETURN(const tessaly::record::Record stored,
                      reader.Get(ctx, draft.Entity, *draft.Base->ID));
  // The record must still be live and at the version the draft holds: a draft of version 4 against
  // a stored version 5 is a conflict.
  if (stored.DeletedAt || stored.Version != draft.Base->Version) {
    return std::unexpected(Error(store::ErrConflict));
  }
  TY_ASSIGN_OR_RETURN(const store::Record record, legacyStoredRecord(&stored));
  report.Parent = store::NotesReportParentFor(record);
  // This kind needs the heading alone, so no statement runs and the rows stay empty.
  if (report.Kind == "options") return {};

  // Any other kind that gets this far is read by its dates, not by the record's identity.
  const bool period = report.Kind != "notes";
  std::vector<value::Value> args;
  if (period) {
    TY_ASSIGN_OR_RETURN(value::Value from, value::NewText(report.From));
    TY_ASSIGN_OR_RETURN(value::Value to, value::NewText(report.To));
    args = {std::move(from), std::move(to)};
  } else {
    args = {value::NewInteger(record.ID)};
  }
  // For ORDERS, kind "notes" runs qs.notes.print.ORDERS with the record's identity, and a period
  // runs qs.notes.calls.ORDERS with its two dates.
  const std::string name = fmt::format("qs.notes.{}.{}", period ? "calls" : "print", draft.Entity);
  TY_ASSIGN_OR_RETURN(std::unique_ptr<tessaly::store::Rows> rows, reader.Query(ctx, name, args));
  while (rows->Next()) report.Rows.push_back(reportRow(rows->Values(), period, report.Parent));
  // Asked after the loop, so that a read that broke off is returned as an error and not as a
  // shorter report.
  Status read = rows->Err();
  (void)rows->Close();
  return read;
}

}  // namespace

Result<std::string> loadNotesReport(const Context& ctx, const tessaly::app::Session& session,
                                    const tessaly::record::Draft* draft, bool,
                                    std::string_view query) {
  Result<reportQuery> read = readQuery(query);
  if (!read)
    return std::unexpected(tessaly::Errorf("{}: {}", tessaly::engine::ErrInput, read.error()));
  const reportQuery asked = std::move(*read);
  // Both pointers are checked here because the steps below dereference them.
  if (draft == nullptr || session.Tables == nullptr) {
    return std::unexpected(Error(store::ErrInvalid));
  }
  // A refused period or date is answered beside the dates, a report kind
  // the window does not offer or dates sent to one that takes none on the
  // record, both as refusals the user can correct.
  TY_ASSIGN_OR_RETURN(store::NotesReport report,
                      store::NewNotesReport(draft->Entity, asked.kind, asked.from, asked.to,
                                            session.BusinessDate.String()));
  // The lambda fills the report by reference. If it fails, the error is returned and the partly
  // filled report is dropped.
  TY_TRY(session.Tables->Snapshot(ctx, [&](const Context& inner, tessaly::store::Reader& reader) {
    return readReport(inner, reader, *draft, report);
  }));
  return report.ToJSON();
}

}  // namespace quillstone::tessalyqs
