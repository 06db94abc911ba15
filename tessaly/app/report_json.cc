#include "tessaly/app/report_json.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <exception>
#include <thread>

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

// A result with `rows` writing the list of its rows.
template <class Rows>
Status writeResult(json::Writer& out, const Result& result, const Rows& rows) {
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
  TY_TRY(writeList(out, result.Records, [&](const ReportRecord& r) { return WriteJSON(out, r); }));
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

// The rows of a large result are written in parts, each on a thread of its
// own, and the parts joined in order: the same bytes as one writer's, where
// one writer spent half a second on a report over every order.
constexpr std::size_t kRowsInParts = 16384;
constexpr unsigned kMostParts = 4;

Status writeStoredRows(json::Writer& out, const Result& result) {
  const std::vector<std::vector<value::Value>>& rows = result.Rows;
  const unsigned parts = std::min(kMostParts, std::thread::hardware_concurrency());
  if (rows.size() < kRowsInParts || parts < 2) {
    return writeList(out, rows, [&](const std::vector<value::Value>& row) {
      return writeStoredRow(out, result, row);
    });
  }
  struct part {
    json::Writer out;
    Status status;
    // What writing it raised, raised again on the caller's thread.
    std::exception_ptr raised;
  };
  std::vector<part> made(parts);
  const std::size_t each = (rows.size() + parts - 1) / parts;
  {
    std::vector<std::jthread> writers;
    for (unsigned p = 0; p < parts; ++p) {
      writers.emplace_back([&, p] {
        const std::size_t begin = std::min(rows.size(), p * each);
        const std::size_t end = std::min(rows.size(), begin + each);
        json::Writer& w = made[p].out;
        try {
          // About a dozen bytes a cell, as for the whole.
          std::size_t cells = 0;
          for (std::size_t r = begin; r < end; ++r) cells += rows[r].size() + 4;
          w.Reserve(cells * 12);
          w.BeginArray();
          for (std::size_t r = begin; r < end && made[p].status; ++r) {
            made[p].status = writeStoredRow(w, result, rows[r]);
          }
          w.EndArray();
        } catch (...) {
          made[p].raised = std::current_exception();
        }
      });
    }
  }
  // Each part is an array: its rows go into the whole one as they are.
  out.BeginArray();
  for (const part& p : made) {
    if (p.raised) std::rethrow_exception(p.raised);
    TY_TRY(p.status);
    const std::string_view text = p.out.text();
    if (text.size() > 2) out.Raw(text.substr(1, text.size() - 2));
  }
  out.EndArray();
  return {};
}

}  // namespace

Status WriteJSON(json::Writer& out, const Result& result) {
  return writeResult(out, result, [&] {
    return writeList(out, result.Rows, [&](const auto& row) { return writeValues(out, row); });
  });
}

Status WriteStoredJSON(json::Writer& out, const Result& result) {
  return writeResult(out, result, [&] { return writeStoredRows(out, result); });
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
