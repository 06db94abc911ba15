// The stored JSON forms of report runs read back: declarations, results,
// record references and contexts as durable report records hold them, and
// the request a caller asks to run. Writing is app/report_json.h's; every
// reader here accepts exactly what those writers give, so that a record
// read and written again keeps its bytes.
#include "tessaly/app/report_json.h"

// For ZSTD_findDecompressedSize, which the shared library exports too.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "tessaly/base/hash.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/base/zstd.h"
#include "tessaly/engine/report_internal.h"

namespace tessaly::engine {

namespace {

using json::ReadMember;

// The rows of a large result are stored packed: "zstd:" and the padded
// base64 of one zstd frame for each piece of their JSON text, made a piece
// at a time, so that neither the rows' whole text nor the copies of it
// that storing a record makes are held at once (for a report over every
// order, hundreds of megabytes). Smaller rows are stored as their text.
constexpr std::string_view kPackedRows = "zstd:";
constexpr std::size_t kPackedFrom = std::size_t{1} << 20;
// zstd's level 9: on the pieces' threads, no slower than the rows are
// written, and a fifth smaller than level 3, which is what a user's latest
// run of each report keeps in the workspace for the operation days. Its
// match tables are cut to 3.5 MB from 12.5 MB, which each of the threads
// holds beside the rows while they are stored; the rows come out 0.4 %
// larger, no slower.
constexpr ZstdOptions kPacking{.level = 9, .checksum = true, .hashLog = 19, .chainLog = 18};
// The most that packed rows may expand to, as any stored result: a crafted
// record would otherwise have room for gigabytes made before a byte of it
// is checked.
constexpr unsigned long long kMostRowsText = 1ULL << 30;

Result<std::string> packedPiece(std::string_view text) {
  TY_ASSIGN_OR_RETURN(std::string packed,
                      ZstdFrame(text, kPacking, "pack report rows"));
  packed.shrink_to_fit();
  return packed;
}

// The rows' text that the base64 `encoded` of packed rows holds: every
// frame whole, declaring its size, within kMostRowsText in all.
Result<std::string> unpackedRows(std::string_view encoded) {
  const Error damaged = Errorf("{}: stored report rows are not whole packed rows", ErrState);
  TY_ASSIGN_OR_RETURN(const std::vector<std::uint8_t> frames, Base64Decode(encoded));
  const unsigned long long size = ZSTD_findDecompressedSize(frames.data(), frames.size());
  if (size == ZSTD_CONTENTSIZE_UNKNOWN || size == ZSTD_CONTENTSIZE_ERROR) {
    return std::unexpected(damaged);
  }
  if (size > kMostRowsText) {
    return std::unexpected(
        Errorf("{}: stored report rows declare {} bytes, more than any result", ErrState, size));
  }
  Result<std::string> plain =
      ZstdExpand(std::string_view(reinterpret_cast<const char*>(frames.data()), frames.size()),
                 static_cast<std::size_t>(size), "expand report rows");
  if (!plain) return std::unexpected(damaged);
  return plain;
}

// Calls `each` on every element of the array member `name` of `tree`; a
// missing or null member has none.
template <class Each>
Status readEach(const nlohmann::json& tree, std::string_view name, const Each& each) {
  const nlohmann::json* list = json::Member(tree, name);
  if (list == nullptr || list->is_null()) return {};
  if (!list->is_array()) return std::unexpected(json::WrongType(name, "an array", *list));
  for (const nlohmann::json& item : *list) TY_TRY(each(item));
  return {};
}

Result<store::Filter> readFilter(const nlohmann::json& tree) {
  store::Filter out;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, "Where"));
  if (!present) return out;
  TY_TRY(ReadMember(tree, "All", out.All));
  TY_TRY(readEach(tree, "Conditions", [&](const nlohmann::json& item) -> Status {
    TY_ASSIGN_OR_RETURN(const bool object, json::ReadObject(item, "Conditions"));
    store::Condition& condition = out.Conditions.emplace_back();
    if (!object) return {};
    TY_TRY(ReadMember(item, "Field", condition.Field));
    TY_TRY(ReadMember(item, "Op", condition.Op));
    return ReadMember(item, "Value", condition.Value);
  }));
  TY_TRY(readEach(tree, "Groups", [&](const nlohmann::json& item) -> Status {
    TY_ASSIGN_OR_RETURN(store::Filter group, readFilter(item));
    out.Groups.push_back(std::move(group));
    return {};
  }));
  return out;
}

Result<app::ReportSource> readSource(const nlohmann::json& tree) {
  app::ReportSource out;
  TY_TRY(ReadMember(tree, "Entity", out.Entity));
  TY_TRY(ReadMember(tree, "Key", out.Key));
  if (const nlohmann::json* where = json::Member(tree, "Where");
      where != nullptr && !where->is_null()) {
    TY_ASSIGN_OR_RETURN(out.Where, readFilter(*where));
  }
  TY_TRY(readEach(tree, "Bindings", [&](const nlohmann::json& item) -> Status {
    TY_ASSIGN_OR_RETURN(const bool object, json::ReadObject(item, "Bindings"));
    app::ReportBinding& binding = out.Bindings.emplace_back();
    if (!object) return {};
    TY_TRY(ReadMember(item, "Field", binding.Field));
    TY_TRY(ReadMember(item, "Parameter", binding.Parameter));
    TY_TRY(ReadMember(item, "Op", binding.Op));
    return ReadMember(item, "SkipEmpty", binding.SkipEmpty);
  }));
  TY_TRY(ReadMember(tree, "While", out.While));
  std::uint8_t deleted = 0;
  TY_TRY(ReadMember(tree, "Deleted", deleted));
  out.Deleted = static_cast<store::DeletedScope>(deleted);
  return out;
}

Result<app::ReportRecord> readRecord(const nlohmann::json& tree, std::string_view where) {
  app::ReportRecord out;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  if (!present) return out;
  TY_TRY(ReadMember(tree, "Entity", out.Entity));
  TY_TRY(ReadMember(tree, "ID", out.ID));
  TY_TRY(ReadMember(tree, "Version", out.Version));
  return out;
}

Result<app::ReportDefinition> readDefinition(const nlohmann::json& tree) {
  app::ReportDefinition out;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, "Definition"));
  if (!present) return out;
  if (const nlohmann::json* current = json::Member(tree, "Current");
      current != nullptr && !current->is_null()) {
    TY_ASSIGN_OR_RETURN(const bool object, json::ReadObject(*current, "Current"));
    app::CurrentDocument document;
    if (object) {
      TY_TRY(ReadMember(*current, "report_field", document.Field));
      TY_TRY(ReadMember(*current, "report_selection", document.Selection));
    }
    out.Current = std::move(document);
  }
  TY_TRY(readEach(tree, "Menu", [&](const nlohmann::json& item) -> Status {
    TY_ASSIGN_OR_RETURN(const bool object, json::ReadObject(item, "Menu"));
    app::ReportGroup& group = out.Menu.emplace_back();
    if (!object) return {};
    TY_TRY(ReadMember(item, "name", group.ID));
    TY_TRY(ReadMember(item, "title", group.Title));
    TY_TRY(ReadMember(item, "prompt", group.Prompt));
    return ReadMember(item, "default", group.Default);
  }));
  TY_TRY(ReadMember(tree, "ID", out.ID));
  TY_TRY(ReadMember(tree, "Title", out.Title));
  TY_TRY(ReadMember(tree, "Entity", out.Entity));
  TY_TRY(ReadMember(tree, "Writes", out.Writes));
  TY_TRY(ReadMember(tree, "FinishWrites", out.FinishWrites));
  TY_TRY(ReadMember(tree, "Document", out.Document));
  std::string body;
  TY_TRY(ReadMember(tree, "Body", body));
  if (!body.empty()) {
    TY_ASSIGN_OR_RETURN(out.Body, Base64Decode(body));
  }
  if (const nlohmann::json* source = json::Member(tree, "Source");
      source != nullptr && !source->is_null()) {
    TY_ASSIGN_OR_RETURN(const bool object, json::ReadObject(*source, "Source"));
    if (object) {
      TY_ASSIGN_OR_RETURN(out.Source, readSource(*source));
    }
  }
  if (const nlohmann::json* help = json::Member(tree, "Help");
      help != nullptr && !help->is_null()) {
    if (!help->is_object()) return std::unexpected(json::WrongType("Help", "an object", *help));
    for (auto it = help->begin(); it != help->end(); ++it) {
      TY_ASSIGN_OR_RETURN(dict::Lookup lookup, dict::Lookup::FromJSON(it.value()));
      out.Help.insert_or_assign(it.key(), std::move(lookup));
    }
  }
  return out;
}

// One stored cell of column `at`: a text or null is a value of the
// column's kind; an object is a value of its own kind, the only form of
// results stored before cells were written as their texts.
Result<value::Value> readCell(const nlohmann::json& cell, const std::vector<value::Kind>& types,
                              std::size_t at) {
  if (cell.is_object()) return value::Value::ReadJSON(cell);
  if (at >= types.size() || !types[at].Valid()) {
    return std::unexpected(Errorf("{}: report cell {} has no column kind", ErrInput, at + 1));
  }
  if (cell.is_null()) return value::Null(types[at]);
  TY_ASSIGN_OR_RETURN(const std::string text, json::ReadString(cell, "Rows"));
  return value::Parse(types[at], text);
}

Result<app::Result> readResult(const nlohmann::json& tree) {
  app::Result out;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, "Result"));
  if (!present) return out;
  TY_TRY(ReadMember(tree, "Columns", out.Columns));
  std::vector<std::string> types;
  TY_TRY(ReadMember(tree, "Types", types));
  for (const std::string& name : types) {
    value::Kind kind;
    TY_TRY(kind.UnmarshalText(name));
    out.Types.push_back(kind);
  }
  TY_TRY(readEach(tree, "Rows", [&](const nlohmann::json& item) -> Status {
    std::vector<value::Value>& row = out.Rows.emplace_back();
    if (item.is_null()) return {};
    if (!item.is_array()) return std::unexpected(json::WrongType("Rows", "an array", item));
    row.reserve(item.size());
    for (const nlohmann::json& cell : item) {
      TY_ASSIGN_OR_RETURN(value::Value v, readCell(cell, out.Types, row.size()));
      row.push_back(std::move(v));
    }
    return {};
  }));
  TY_TRY(readEach(tree, "Records", [&](const nlohmann::json& item) -> Status {
    TY_ASSIGN_OR_RETURN(app::ReportRecord record, readRecord(item, "Records"));
    out.Records.push_back(std::move(record));
    return {};
  }));
  return out;
}

template <class T, class Read>
Result<T> decodeText(std::string_view text, const Read& read) {
  TY_ASSIGN_OR_RETURN(const nlohmann::json tree, json::Parse(text));
  return read(tree);
}

}  // namespace

Result<ReportContext> ReportContext::ReadJSON(const nlohmann::json& tree, std::string_view where) {
  ReportContext out;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  if (!present) return out;
  TY_TRY(ReadMember(tree, "BusinessDate", out.BusinessDate));
  TY_TRY(ReadMember(tree, "ActualDate", out.ActualDate));
  TY_TRY(ReadMember(tree, "TimeZone", out.TimeZone));
  TY_TRY(ReadMember(tree, "Company", out.Company));
  return out;
}

Status ReportRequest::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  if (Current) {
    out.Key("Current");
    TY_TRY(app::WriteJSON(out, *Current));
  }
  TY_TRY(json::WriteMember(out, "Op", Op));
  TY_TRY(json::WriteMember(out, "ID", ID));
  out.Key("Params");
  TY_TRY(json::WriteElements(out, Params));
  TY_TRY(json::WriteMember(out, "Answers", Answers));
  out.Key("Revision").Int(Revision).Key("ActualDate");
  if (ActualDate.Kind().Valid()) {
    TY_TRY(ActualDate.WriteJSON(out));
  } else {
    out.Null();
  }
  TY_TRY(json::WriteMember(out, "DefinitionHash", DefinitionHash));
  out.EndObject();
  return {};
}

Result<ReportRequest> ReportRequest::ReadJSON(const nlohmann::json& tree, std::string_view where) {
  ReportRequest out;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  if (!present) return out;
  if (const nlohmann::json* current = json::Member(tree, "Current");
      current != nullptr && !current->is_null()) {
    TY_ASSIGN_OR_RETURN(out.Current, readRecord(*current, "Current"));
  }
  TY_TRY(ReadMember(tree, "Op", out.Op));
  TY_TRY(ReadMember(tree, "ID", out.ID));
  TY_TRY(ReadMember(tree, "Params", out.Params));
  TY_TRY(ReadMember(tree, "Answers", out.Answers));
  TY_TRY(ReadMember(tree, "Revision", out.Revision));
  TY_TRY(ReadMember(tree, "ActualDate", out.ActualDate));
  TY_TRY(ReadMember(tree, "DefinitionHash", out.DefinitionHash));
  return out;
}

Result<app::ReportDefinition> readReportDefinition(const nlohmann::json& tree) {
  return readDefinition(tree);
}

Result<app::ReportDefinition> decodeReportDefinition(std::string_view text) {
  return decodeText<app::ReportDefinition>(text, readDefinition);
}

Result<app::Result> decodeReportResult(std::string_view text) {
  if (!text.starts_with(kPackedRows)) return decodeText<app::Result>(text, readResult);
  TY_ASSIGN_OR_RETURN(const std::string plain, unpackedRows(text.substr(kPackedRows.size())));
  return decodeText<app::Result>(plain, readResult);
}

Result<app::ReportRecord> decodeReportRecord(std::string_view text) {
  return decodeText<app::ReportRecord>(
      text, [](const nlohmann::json& tree) { return readRecord(tree, "Current"); });
}

Result<ReportContext> decodeReportContext(std::string_view text) {
  return json::FromText<ReportContext>(text);
}

Result<std::map<std::string, std::string>> decodeReportParams(std::string_view text) {
  return decodeText<std::map<std::string, std::string>>(
      text, [](const nlohmann::json& tree) -> Result<std::map<std::string, std::string>> {
        std::map<std::string, std::string> out;
        TY_TRY(json::Read(tree, "params", out));
        return out;
      });
}

Result<std::string> reportResultJSON(const app::Result& result) {
  // About a dozen bytes a cell, and the texts: whether the rows are large.
  std::size_t cells = 0, bytes = 1024;
  for (const std::vector<value::Value>& row : result.Rows) {
    cells += row.size() + 4;
    for (const value::Value& cell : row) {
      if (cell.Kind() == value::Text && !cell.IsNull()) bytes += cell.TextView().size();
    }
  }
  bytes += cells * 12;
  if (bytes >= kPackedFrom) {
    TY_ASSIGN_OR_RETURN(const std::vector<std::string> pieces,
                        app::PackStoredJSON(result, packedPiece));
    std::size_t packed = 0;
    for (const std::string& piece : pieces) packed += piece.size();
    std::vector<std::uint8_t> frames;
    frames.reserve(packed);
    for (const std::string& piece : pieces) frames.insert(frames.end(), piece.begin(), piece.end());
    return std::string(kPackedRows) + Base64Encode(frames);
  }
  json::Writer out;
  out.Reserve(bytes);
  TY_TRY(app::WriteStoredJSON(out, result));
  return std::move(out).Take();
}

Result<std::string> reportRecordJSON(const app::ReportRecord& record) {
  json::Writer out;
  TY_TRY(app::WriteJSON(out, record));
  return std::move(out).Take();
}

Result<std::string> reportParamsJSON(const std::map<std::string, std::string>* params) {
  json::Writer out;
  if (params == nullptr) {
    out.Null();
  } else {
    TY_TRY(json::WriteElements(out, *params));
  }
  return std::move(out).Take();
}

}  // namespace tessaly::engine
