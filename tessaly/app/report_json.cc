#include "tessaly/app/report_json.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "tessaly/base/arena.h"
#include "tessaly/base/hash.h"
#include "tessaly/report/definition/definition.h"

namespace tessaly::app {

namespace {

// A list as an array, or null when it is empty.
template <class T, class Each>
Status writeList(json::Writer& out, const std::vector<T>& items, const Each& each) {
  if (items.empty()) {
    out.Null();
    return {};
  }
  out.BeginArray();
  for (const T& item : items) TY_TRY(each(item));
  out.EndArray();
  return {};
}

Status writeValues(json::Writer& out, const std::vector<value::Value>& values) {
  return writeList(out, values, [&](const value::Value& v) { return v.WriteJSON(out); });
}

}  // namespace

Status WriteJSON(json::Writer& out, const store::Filter& filter) {
  out.BeginObject().Key("All").Bool(filter.All).Key("Conditions");
  TY_TRY(writeList(out, filter.Conditions, [&](const store::Condition& c) -> Status {
    out.BeginObject().Key("Field").String(c.Field).Key("Op").String(c.Op).Key("Value");
    if (c.Value.Kind().Valid()) {
      TY_TRY(c.Value.WriteJSON(out));
    } else {
      out.Null();
    }
    out.EndObject();
    return {};
  }));
  out.Key("Groups");
  TY_TRY(writeList(out, filter.Groups, [&](const store::Filter& g) { return WriteJSON(out, g); }));
  out.EndObject();
  return {};
}

Status WriteJSON(json::Writer& out, const ReportSource& source) {
  out.BeginObject().Key("Entity").String(source.Entity).Key("Key").String(source.Key);
  out.Key("Where");
  if (source.Where) {
    TY_TRY(WriteJSON(out, *source.Where));
  } else {
    out.Null();
  }
  out.Key("Bindings");
  TY_TRY(writeList(out, source.Bindings, [&](const ReportBinding& b) -> Status {
    out.BeginObject().Key("Field").String(b.Field).Key("Parameter").String(b.Parameter);
    out.Key("Op").String(b.Op).Key("SkipEmpty").Bool(b.SkipEmpty).EndObject();
    return {};
  }));
  out.Key("While").String(source.While);
  out.Key("Deleted").Uint(static_cast<std::uint8_t>(source.Deleted)).EndObject();
  return {};
}

Status WriteJSON(json::Writer& out, const CurrentDocument& current) {
  out.BeginObject();
  if (!current.Field.empty()) out.Key("report_field").String(current.Field);
  if (!current.Selection.empty()) out.Key("report_selection").String(current.Selection);
  out.EndObject();
  return {};
}

Status WriteJSON(json::Writer& out, const ReportGroup& group) {
  out.BeginObject().Key("name").String(group.ID).Key("title").String(group.Title);
  if (!group.Prompt.empty()) out.Key("prompt").String(group.Prompt);
  if (!group.Default.empty()) out.Key("default").String(group.Default);
  out.EndObject();
  return {};
}

Status WriteJSON(json::Writer& out, const ReportDefinition& definition) {
  out.BeginObject();
  if (definition.Current) {
    out.Key("Current");
    TY_TRY(WriteJSON(out, *definition.Current));
  }
  if (!definition.Menu.empty()) {
    out.Key("Menu").BeginArray();
    for (const ReportGroup& group : definition.Menu) TY_TRY(WriteJSON(out, group));
    out.EndArray();
  }
  out.Key("ID").String(definition.ID).Key("Title").String(definition.Title);
  out.Key("Entity").String(definition.Entity).Key("Writes").Bool(definition.Writes);
  out.Key("FinishWrites").Bool(definition.FinishWrites).Key("Document").Bool(definition.Document);
  out.Key("Body");
  if (definition.Body.empty()) {
    out.Null();
  } else {
    out.String(Base64Encode(definition.Body));
  }
  out.Key("Source");
  if (definition.Source) {
    TY_TRY(WriteJSON(out, *definition.Source));
  } else {
    out.Null();
  }
  if (!definition.Help.empty()) {
    out.Key("Help").BeginObject();
    for (const auto& [name, lookup] : definition.Help) {
      out.Key(name);
      lookup.ToJSON(out);
    }
    out.EndObject();
  }
  out.EndObject();
  return {};
}

Status WriteJSON(json::Writer& out, const ReportRecord& record) {
  out.BeginObject().Key("Entity").String(record.Entity).Key("ID");
  TY_TRY(writeValues(out, record.ID));
  out.Key("Version").Int(record.Version).EndObject();
  return {};
}

namespace {

// The list of the records behind a result's rows.
Status writeRecords(json::Writer& out, const Result& result) {
  return writeList(out, result.Records, [&](const ReportRecord& r) { return WriteJSON(out, r); });
}

// A result with `rows` writing the list of its rows, and `records` that of
// its records.
template <class Rows, class Records>
Status writeResult(json::Writer& out, const Result& result, const Rows& rows,
                   const Records& records) {
  out.BeginObject().Key("Columns");
  TY_TRY(writeList(out, result.Columns, [&](const std::string& c) -> Status {
    out.String(c);
    return {};
  }));
  out.Key("Rows");
  TY_TRY(rows());
  out.Key("Types");
  TY_TRY(writeList(out, result.Types, [&](value::Kind kind) -> Status {
    TY_ASSIGN_OR_RETURN(std::string name, kind.MarshalText());
    out.String(name);
    return {};
  }));
  out.Key("Records");
  TY_TRY(records());
  out.EndObject();
  return {};
}

// A stored row: each cell of its column's kind as its text alone, any
// other as a value.
Status writeStoredRow(json::Writer& out, const Result& result,
                      const std::vector<value::Value>& row) {
  std::size_t i = 0;
  return writeList(out, row, [&](const value::Value& cell) -> Status {
    const bool typed =
        i < result.Types.size() && cell.Kind().Valid() && cell.Kind() == result.Types[i];
    ++i;
    if (!typed) return cell.WriteJSON(out);
    if (cell.IsNull()) {
      out.Null();
    } else if (cell.Kind() == value::Text) {
      // Most cells of a large run are texts: written where they lie.
      out.String(cell.TextView());
    } else {
      out.String(cell.String());
    }
    return {};
  });
}

// The items of a large list are written in parts, each on a thread of its
// own, and the parts joined in order: the same bytes as one writer's, where
// one writer spent half a second on the rows of a report over every order.
constexpr std::size_t kRowsInParts = 16384;
constexpr unsigned kMostParts = 4;

// The items of a part are handed on in pieces of about this many bytes, so
// that a part is not held whole either.
constexpr std::size_t kPieceBytes = std::size_t{4} << 20;

// Writes the `count` items of a list, each by `item` (from several threads
// at once for a large list), in parts, on a thread each for a large list,
// and hands each part's items to `take` on the thread that wrote them, in
// pieces of about kPieceBytes: the part's number and some of its items as
// a list, "[", the items joined by commas, and "]", whose brackets `take`
// may write over. Within a part the pieces come in order; the parts follow
// one another in number order, and a part only has items when those
// before it have.
Status eachListPart(std::size_t count,
                    const std::function<Status(json::Writer&, std::size_t)>& item,
                    const std::function<Status(std::size_t, std::string&)>& take) {
  const auto write = [&](std::size_t part, std::size_t begin, std::size_t end) -> Status {
    for (std::size_t r = begin; r < end;) {
      json::Writer w;
      w.Reserve(kPieceBytes + kPieceBytes / 4);
      w.BeginArray();
      for (; r < end && w.text().size() < kPieceBytes; ++r) TY_TRY(item(w, r));
      w.EndArray();
      std::string piece = std::move(w).Take();
      TY_TRY(take(part, piece));
    }
    return {};
  };
  const unsigned parts = std::min(kMostParts, std::thread::hardware_concurrency());
  if (count < kRowsInParts || parts < 2) return write(0, 0, count);
  struct part {
    Status status;
    // What writing it raised, raised again on the caller's thread.
    std::exception_ptr raised;
  };
  std::vector<part> made(parts);
  const std::size_t each = (count + parts - 1) / parts;
  // The writers' pieces and what packs them come from the caller's arena,
  // which holds the pages a large run freed since it read its rows.
  const std::optional<unsigned> arena = ThreadArena();
  {
    std::vector<std::jthread> writers;
    for (unsigned p = 0; p < parts; ++p) {
      writers.emplace_back([&, p] {
        AllocateFrom(arena);
        const std::size_t begin = std::min(count, p * each);
        try {
          made[p].status = write(p, begin, std::min(count, begin + each));
        } catch (...) {
          made[p].raised = std::current_exception();
        }
      });
    }
  }
  for (const part& p : made) {
    if (p.raised) std::rethrow_exception(p.raised);
    TY_TRY(p.status);
  }
  return {};
}

// Writes the row of `result` at a place as stored, as eachListPart's item.
auto storedRowAt(const Result& result) {
  return [&result](json::Writer& w, std::size_t r) {
    return writeStoredRow(w, result, result.Rows[r]);
  };
}

Status writeStoredRows(json::Writer& out, const Result& result) {
  if (result.Rows.size() < kRowsInParts) {
    return writeList(out, result.Rows, [&](const std::vector<value::Value>& row) {
      return writeStoredRow(out, result, row);
    });
  }
  std::vector<std::vector<std::string>> parts(kMostParts);
  TY_TRY(eachListPart(
      result.Rows.size(), storedRowAt(result), [&](std::size_t part, std::string& piece) -> Status {
        parts[part].emplace_back(std::string_view(piece).substr(1, piece.size() - 2));
        return {};
      }));
  // Each piece's rows go into the whole list as they are.
  out.BeginArray();
  for (const std::vector<std::string>& pieces : parts) {
    for (const std::string& items : pieces) out.Raw(items);
  }
  out.EndArray();
  return {};
}

}  // namespace

Status WriteJSON(json::Writer& out, const Result& result) {
  return writeResult(
      out, result,
      [&] {
        return writeList(out, result.Rows, [&](const auto& row) { return writeValues(out, row); });
      },
      [&] { return writeRecords(out, result); });
}

Status WriteStoredJSON(json::Writer& out, const Result& result) {
  return writeResult(
      out, result, [&] { return writeStoredRows(out, result); },
      [&] { return writeRecords(out, result); });
}

tessaly::Result<std::vector<std::string>> PackStoredJSON(
    const Result& result,
    const std::function<tessaly::Result<std::string>(std::string_view)>& pack) {
  // The whole text but the rows and their records, each as large as the
  // other, and where they go in it.
  json::Writer out;
  const auto placed = [&](bool empty, std::size_t& at) -> Status {
    if (empty) {
      out.Null();
    } else {
      out.BeginArray();
      at = out.text().size();
      out.EndArray();
    }
    return {};
  };
  std::size_t rows_at = 0, records_at = 0;
  TY_TRY(writeResult(
      out, result, [&] { return placed(result.Rows.empty(), rows_at); },
      [&] { return placed(result.Records.empty(), records_at); }));
  const std::string_view whole = out.text();
  std::vector<std::string> pieces;
  // Where the text not packed yet begins.
  std::size_t from = 0;
  // Packs the text up to `at`, then the `count` items of the list there, a
  // piece at a time.
  const auto packList =
      [&](std::size_t at, std::size_t count,
          const std::function<Status(json::Writer&, std::size_t)>& item) -> Status {
    TY_ASSIGN_OR_RETURN(pieces.emplace_back(), pack(whole.substr(from, at - from)));
    from = at;
    std::vector<std::vector<std::string>> parts(kMostParts);
    TY_TRY(eachListPart(count, item, [&](std::size_t part, std::string& piece) -> Status {
      // A comma before every piece of items but the first, where its
      // opening bracket was: the piece is not copied.
      std::string_view text(piece);
      text.remove_suffix(1);
      if (part > 0 || !parts[part].empty()) {
        piece.front() = ',';
      } else {
        text.remove_prefix(1);
      }
      TY_ASSIGN_OR_RETURN(std::string packed, pack(text));
      parts[part].push_back(std::move(packed));
      return {};
    }));
    for (std::vector<std::string>& packed : parts) {
      for (std::string& piece : packed) pieces.push_back(std::move(piece));
    }
    return {};
  };
  if (rows_at != 0) {
    TY_TRY(packList(rows_at, result.Rows.size(), storedRowAt(result)));
  }
  if (records_at != 0) {
    TY_TRY(packList(records_at, result.Records.size(), [&](json::Writer& w, std::size_t r) {
      return WriteJSON(w, result.Records[r]);
    }));
  }
  TY_ASSIGN_OR_RETURN(pieces.emplace_back(), pack(whole.substr(from)));
  return pieces;
}

tessaly::Result<std::string> ReportDefinitionJSON(const ReportDefinition& definition) {
  json::Writer out;
  TY_TRY(WriteJSON(out, definition));
  return std::move(out).Take();
}

namespace {

void withoutDefaults(report::definition::Definition& report) {
  for (auto& parameter : report.Parameters) {
    parameter.Default.clear();
    parameter.DefaultBy.reset();
  }
  for (auto& child : report.Children) withoutDefaults(child);
}

// The body without its parameters' defaults, which the catalogue may draw
// from the data: a request holds every parameter's resolved value, so its
// defaults cannot change what it computes, and another user's new records
// must not make it stale. A body that is no definition stays as it is.
std::vector<std::uint8_t> hashedBody(const std::vector<std::uint8_t>& body) {
  if (body.empty()) return body;
  auto tree = json::Parse(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
  if (!tree) return body;
  auto report = report::definition::Definition::ReadJSON(*tree);
  if (!report) return body;
  withoutDefaults(*report);
  json::Writer out;
  if (!report->WriteJSON(out)) return body;
  const std::string& text = out.text();
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

}  // namespace

tessaly::Result<std::string> ReportDefinitionHash(const ReportDefinition& definition) {
  ReportDefinition hashed = definition;
  hashed.Body = hashedBody(definition.Body);
  TY_ASSIGN_OR_RETURN(std::string text, ReportDefinitionJSON(hashed));
  return Sha256Hex(text);
}

}  // namespace tessaly::app
