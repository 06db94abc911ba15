// The note reports of orders and contracts: the notes of one parent in
// list order, and the calls, the parents whose latest note is an empty
// note dated within a range.
#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quillstone/tessalyqs/workspace/natives.h"
#include "quillstone/tessalyqs/workspace/reports.h"
#include "quillstone/tessalyqs/workspace/statements.h"

namespace quillstone::tessalyqs {
namespace {

namespace store = tessaly::store;
namespace value = tessaly::value;
namespace zarerid = tessaly::store::zarerid;
using tessaly::Context;
using tessaly::Result;
using tessaly::Status;
using tessaly::record::Record;

// Joins the two sides: a note holds the owner of its list here, and an order holds the owner of
// the list it uses.
constexpr std::string_view kOwner = "qs_note_owner";
constexpr std::string_view kChain = "by_owner";

// One kind of parent: its table, the table of its notes, and how its list is found.
struct Parent {
  std::string_view table, notes;
  // Orders share a list through their owner field; a contract owns its
  // list by its record number.
  bool ownedByRecord;
};

// Each entry yields one print and one calls statement. The lambdas below copy the entry; its views
// point at literals, so they stay valid.
constexpr Parent kParents[] = {
    {"ORDERS", "NOTES001", false},
    {"CONTRACT", "NOTES011", true},
};

// Gives the value that the notes of `record` carry in kOwner. Orders with equal owner fields thus
// get the same list.
Result<value::Value> ownerOf(const Parent& parent, const Record& record) {
  if (!parent.ownedByRecord) return fieldOf(record, kOwner);
  TY_ASSIGN_OR_RETURN(const std::int64_t id, identityOf(record));
  return value::NewInteger(id);
}

// A date as the rows carry it: its canonical text, null for a blank date.
Result<value::Value> dateText(const Record& note, std::string_view field) {
  const std::string text = textOf(note, field);
  if (text.empty()) return value::Null(value::Text);
  return value::NewText(text);
}

// The column order matters to `calls`, which reads row[0] back as the note's number and appends
// its own columns after these six.
Result<std::vector<value::Value>> noteRow(const Record& note) {
  TY_ASSIGN_OR_RETURN(const std::int64_t id, identityOf(note));
  TY_ASSIGN_OR_RETURN(value::Value noted, dateText(note, "NOTE_DATE"));
  TY_ASSIGN_OR_RETURN(value::Value last, dateText(note, "LAST_DATE"));
  return std::vector<value::Value>{value::NewInteger(id), value::NewInteger(note.Version),
                                   std::move(noted),      fieldOf(note, "NOTE_TIME"),
                                   fieldOf(note, "NOTE"), std::move(last)};
}

// Takes one argument, the parent's key. The parent is read first because its owner value, not the
// argument itself, selects the notes.
zarerid::ReadFunction printed(const Parent& parent) {
  return [parent](const Context& ctx, zarerid::Reader& reader,
                  const std::vector<value::Value>& args) -> Result<NativeRows> {
    if (args.size() != 1) return std::unexpected(unknownArguments());
    TY_ASSIGN_OR_RETURN(const Record record, reader.Get(ctx, parent.table, {args[0]}));
    // A deleted parent gives no rows and no error, even while its notes are still active.
    if (record.DeletedAt) return NativeRows{};
    TY_ASSIGN_OR_RETURN(value::Value owner, ownerOf(parent, record));
    NativeRows rows;
    // Rows are kept in the order of the visit and not sorted afterwards, so the list order rests
    // on the by_owner chain.
    TY_TRY(visitZareridKey(ctx, reader, parent.notes, kChain, store::DeletedScope::ActiveOnly,
                           {equalTo(std::string(kOwner), std::move(owner))},
                           [&rows](const Record& note) -> Status {
                             TY_ASSIGN_OR_RETURN(std::vector<value::Value> row, noteRow(note));
                             rows.push_back(std::move(row));
                             return {};
                           }));
    return rows;
  };
}

// The last active note of one owner's list, and the NOTE before it.
struct LastNote {
  // Points into the vector of notes held by `calls`, so that vector must not change while this is
  // in use.
  const Record* note = nullptr;
  value::Value before = value::Null(value::Text);
};

// Takes the two ends of the range. One pass over the active notes finds the last note of each
// owner, a second over the active parents keeps those that qualify, and a sort fixes the order.
zarerid::ReadFunction calls(const Parent& parent) {
  return [parent](const Context& ctx, zarerid::Reader& reader,
                  const std::vector<value::Value>& args) -> Result<NativeRows> {
    if (args.size() != 2) return std::unexpected(unknownArguments());
    // Compared as text with the canonical dates, which gives date order for the form 2031-05-01.
    const std::string from = args[0].String(), to = args[1].String();
    // Filled completely before `last` takes addresses of its elements, since a push_back may move
    // them.
    std::vector<Record> notes;
    TY_TRY(visitZareridKey(ctx, reader, parent.notes, kChain, store::DeletedScope::ActiveOnly, {},
                           [&notes](const Record& note) -> Status {
                             notes.push_back(note);
                             return {};
                           }));
    std::map<std::int64_t, LastNote> last;
    for (const Record& note : notes) {
      const value::Value& owner = fieldOf(note, kOwner);
      // A note without an owner is in no list.
      if (owner.IsNull()) continue;
      TY_ASSIGN_OR_RETURN(const std::int64_t key, owner.Integer());
      LastNote& entry = last[key];
      // Must run before entry.note moves on. For notes A, B, C of one owner the entry ends with
      // note C and the text of B; for A alone `before` stays null.
      entry.before =
          entry.note != nullptr ? fieldOf(*entry.note, "NOTE") : value::Null(value::Text);
      entry.note = &note;
    }

    struct Call {
      std::string day;
      std::int64_t note = 0;
      std::vector<value::Value> row;
    };
    std::vector<Call> found;
    TY_TRY(visitZarerid(
        ctx, reader, parent.table, store::DeletedScope::ActiveOnly,
        [&](const Record& record) -> Status {
          TY_ASSIGN_OR_RETURN(const value::Value owner, ownerOf(parent, record));
          TY_ASSIGN_OR_RETURN(const std::int64_t key, owner.Integer());
          auto entry = last.find(key);
          if (entry == last.end()) return {};
          // The entry is used up by the first parent that finds it, so orders sharing a list give
          // at most one call between them. The note itself lives on in `notes`.
          const LastNote remembered = std::move(entry->second);
          last.erase(entry);
          const Record& note = *remembered.note;
          std::string day = textOf(note, "NOTE_DATE");
          // Blanks count as empty and both ends are included: 2031-05-01 to 2031-05-31 keeps
          // either end day and drops 2031-06-01. An undated note is no call.
          if (!trimBlanks(textOf(note, "NOTE")).empty() || day.empty() || from > day || day > to) {
            return {};
          }
          TY_ASSIGN_OR_RETURN(std::vector<value::Value> row, noteRow(note));
          TY_ASSIGN_OR_RETURN(const std::int64_t id, identityOf(record));
          row.push_back(remembered.before);
          row.push_back(value::NewInteger(id));
          row.push_back(value::NewInteger(record.Version));
          for (std::string_view field : {"WORK_ORDER", "COMPANY", "F_NAME", "L_NAME", "PHONE"}) {
            row.push_back(fieldOf(record, field));
          }
          // Braced initializers run left to right, so row[0] is read before the row is moved away.
          found.push_back(
              {.day = std::move(day), .note = row[0].Integer().value(), .row = std::move(row)});
          return {};
        }));
    // Notes of the same day follow their record numbers, so the result does not depend on the
    // order in which parents were visited.
    std::ranges::sort(found, [](const Call& a, const Call& b) {
      return a.day != b.day ? a.day < b.day : a.note < b.note;
    });
    NativeRows rows;
    for (Call& call : found) rows.push_back(std::move(call.row));
    return rows;
  };
}

}  // namespace

void zareridNoteReports(zarerid::Statements& out) {
  for (const Parent& parent : kParents) {
    out.Reads["qs.notes.print." + std::string(parent.table)] = printed(parent);
    out.Reads["qs.notes.calls." + std::string(parent.table)] = calls(parent);
  }
}

}  // namespace quillstone::tessalyqs
