/*
 * Turns the printable documents, their service lines and their print options into JSON and back.
 * The longer member lists are macros that take the operation as an argument, so one list drives
 * both writing and reading and keeps the names the same in the two. Members that are omitted when
 * empty stand outside those lists and are handled by hand in both directions. A new struct field
 * needs an entry here as well, or it is neither written nor read.
 */
#include "quillstone/report/document.h"

#include <nlohmann/json.hpp>

#include "tessaly/base/json_codec.h"

namespace quillstone::report {

namespace json = tessaly::json;
using tessaly::Result;
using tessaly::Status;

tessaly::Status OrderDocumentOptions::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "totals", Totals));
  TY_TRY(json::WriteMember(out, "prices", Prices));
  TY_TRY(json::WriteMember(out, "times", Times));
  out.EndObject();
  return {};
}

Result<OrderDocumentOptions> OrderDocumentOptions::ReadJSON(const nlohmann::json& tree) {
  OrderDocumentOptions options;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, "options"));
  // Without an object the result is default options, three empty strings, and not an error.
  // documentPages treats an empty string as off, just as it treats "N".
  if (!present) return options;
  TY_TRY(json::ReadMember(tree, "totals", options.Totals));
  TY_TRY(json::ReadMember(tree, "prices", options.Prices));
  TY_TRY(json::ReadMember(tree, "times", options.Times));
  return options;
}

// The text members of a line in their JSON order, after "frequency".
#define QS_LINE_TEXTS(X)        \
  X("area", Area)               \
  X("size", Size)               \
  X("description", Description) \
  X("unit", Unit)               \
  X("quantity", Quantity)       \
  X("time", Time)               \
  X("tax", Tax)                 \
  X("amount", Amount)

Status OrderDocumentLine::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMemberOmitEmpty(out, "frequency", Frequency));
// QS_WRITE stays defined after this function because OrderDocument::WriteJSON uses it too. It fits
// both, since each calls its writer `out` and has the fields as its own members.
#define QS_WRITE(name, field) TY_TRY(json::WriteMember(out, name, field));
  QS_LINE_TEXTS(QS_WRITE)
  out.EndObject();
  return {};
}

Result<OrderDocumentLine> OrderDocumentLine::ReadJSON(const nlohmann::json& tree) {
  OrderDocumentLine line;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, "lines"));
  if (!present) return line;
// The body names the local variable `line`, so the macro is undefined after use and defined anew
// for `document` in the other reader.
#define QS_READ(name, field) TY_TRY(json::ReadMember(tree, name, line.field));
  // Read on its own because QS_LINE_TEXTS leaves it out: writing omits an empty frequency, while
  // the listed texts are written even when empty.
  TY_TRY(json::ReadMember(tree, "frequency", line.Frequency));
  QS_LINE_TEXTS(QS_READ)
#undef QS_READ
  return line;
}

// The members of a document after the artwork, in their JSON order; lists
// are written even when empty.
#define QS_DOCUMENT_MEMBERS(X, LIST) \
  X("id", ID)                        \
  X("version", Version)              \
  X("kind", Kind)                    \
  X("number", Number)                \
  X("date", Date)                    \
  X("job", Job)                      \
  X("posted", Posted)                \
  X("deleted", Deleted)              \
  X("voided", Voided)                \
  X("status", Status)                \
  X("po", PO)                        \
  LIST("bill", Bill)                 \
  LIST("site", Site)                 \
  LIST("company", Company)           \
  LIST("footer", Footer)             \
  LIST("lines", Lines)               \
  X("subtotal", Subtotal)            \
  X("tax", Tax)                      \
  X("total", Total)                  \
  X("paid", Paid)                    \
  X("balance", Balance)              \
  X("due", Due)                      \
  X("work_day", WorkDay)             \
  X("work_date", WorkDate)           \
  X("work_time", WorkTime)           \
  X("best_time", BestTime)           \
  X("duration", Duration)            \
  X("comments", Comments)            \
  X("options", Options)

Status OrderDocument::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMemberOmitEmpty(out, "header_graphic", HeaderGraphic));
  TY_TRY(json::WriteMemberOmitEmpty(out, "footer_graphic", FooterGraphic));
// A list takes two steps where a single value takes one call: the key has to come directly before
// the array it names.
#define QS_WRITE_LIST(name, field) \
  out.Key(name);                   \
  TY_TRY(json::WriteElements(out, field));
  QS_DOCUMENT_MEMBERS(QS_WRITE, QS_WRITE_LIST)
#undef QS_WRITE_LIST
  out.EndObject();
  return {};
}

Result<OrderDocument> OrderDocument::ReadJSON(const nlohmann::json& tree) {
  OrderDocument document;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, "document"));
  if (!present) return document;
#define QS_READ(name, field) TY_TRY(json::ReadMember(tree, name, document.field));
  TY_TRY(json::ReadMember(tree, "header_graphic", document.HeaderGraphic));
  TY_TRY(json::ReadMember(tree, "footer_graphic", document.FooterGraphic));
  // Both parameters get QS_READ, because ReadMember takes lists and single values alike; the
  // distinction matters for writing only.
  QS_DOCUMENT_MEMBERS(QS_READ, QS_READ)
#undef QS_READ
  return document;
}

#undef QS_WRITE
#undef QS_DOCUMENT_MEMBERS
#undef QS_LINE_TEXTS

}  // namespace quillstone::report
