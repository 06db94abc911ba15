#include "tessaly/store/zarerid/protocol.h"

#include <limits>
#include <nlohmann/json.hpp>

namespace tessaly::store::zarerid {
namespace {

using Tree = nlohmann::json;

// Reads the member `name` into `out` with `read`; a missing or null member
// leaves `out` as it is.
template <class T, class Reader>
Status readMember(const Tree& object, std::string_view name, T& out, Reader read) {
  const Tree* found = json::Member(object, name);
  if (found == nullptr || found->is_null()) return {};
  TY_ASSIGN_OR_RETURN(out, read(*found, name));
  return {};
}

Result<int> readInt(const Tree& value, std::string_view where) {
  TY_ASSIGN_OR_RETURN(std::int64_t wide, json::ReadInt64(value, where));
  if (wide < std::numeric_limits<int>::min() || wide > std::numeric_limits<int>::max()) {
    return std::unexpected(json::WrongType(where, "a 32-bit integer", value));
  }
  return static_cast<int>(wide);
}

// The list under `name`, or null when there is none.
Result<const Tree*> listOf(const Tree& object, std::string_view name) {
  const Tree* found = json::Member(object, name);
  if (found == nullptr || found->is_null()) return nullptr;
  if (!found->is_array()) return std::unexpected(json::WrongType(name, "a list", *found));
  return found;
}

Result<row> readRow(const Tree& tree) {
  if (!tree.is_object()) return std::unexpected(json::WrongType("rows", "an object", tree));
  row out;
  TY_TRY(readMember(tree, "id", out.ID, json::ReadInt64));
  TY_TRY(readMember(tree, "deleted", out.Deleted, json::ReadBool));
  TY_ASSIGN_OR_RETURN(const Tree* values, listOf(tree, "values"));
  if (values != nullptr) {
    for (const Tree& value : *values) {
      TY_ASSIGN_OR_RETURN(std::string text, json::ReadString(value, "values"));
      out.Values.push_back(std::move(text));
    }
  }
  return out;
}

Result<structureColumn> readColumn(const Tree& tree) {
  if (!tree.is_object()) return std::unexpected(json::WrongType("columns", "an object", tree));
  structureColumn out;
  TY_TRY(readMember(tree, "name", out.Name, json::ReadString));
  TY_TRY(readMember(tree, "type", out.Type, json::ReadString));
  TY_TRY(readMember(tree, "width", out.Width, readInt));
  TY_TRY(readMember(tree, "scale", out.Scale, readInt));
  return out;
}

}  // namespace

Result<reply> decodeReply(std::string_view text) {
  TY_ASSIGN_OR_RETURN(Tree tree, json::Parse(text));
  if (!tree.is_object()) return std::unexpected(json::WrongType("reply", "an object", tree));
  reply out;
  TY_TRY(readMember(tree, "error", out.Error, json::ReadString));
  TY_TRY(readMember(tree, "count", out.Count, json::ReadInt64));
  TY_TRY(readMember(tree, "busy", out.Busy, json::ReadBool));
  TY_TRY(readMember(tree, "image", out.Image, json::ReadString));
  TY_ASSIGN_OR_RETURN(const Tree* widths, listOf(tree, "widths"));
  if (widths != nullptr) {
    for (const Tree& width : *widths) {
      TY_ASSIGN_OR_RETURN(int w, readInt(width, "widths"));
      out.Widths.push_back(w);
    }
  }
  TY_ASSIGN_OR_RETURN(const Tree* columns, listOf(tree, "columns"));
  if (columns != nullptr) {
    for (const Tree& col : *columns) {
      TY_ASSIGN_OR_RETURN(structureColumn c, readColumn(col));
      out.Columns.push_back(std::move(c));
    }
  }
  TY_ASSIGN_OR_RETURN(const Tree* rows, listOf(tree, "rows"));
  if (rows != nullptr) {
    for (const Tree& r : *rows) {
      TY_ASSIGN_OR_RETURN(row decoded, readRow(r));
      out.Rows.push_back(std::move(decoded));
    }
  }
  if (const Tree* parts = json::Member(tree, "parts"); parts != nullptr && !parts->is_null()) {
    if (!parts->is_object()) return std::unexpected(json::WrongType("parts", "an object", *parts));
    for (const auto& [section, payload] : parts->items()) {
      TY_ASSIGN_OR_RETURN(out.Parts[section], json::ReadString(payload, "parts"));
    }
  }
  return out;
}

void writeIndex(json::Writer& out, const Index& index) {
  out.BeginObject()
      .Key("Tag")
      .String(index.Tag)
      .Key("Expression")
      .String(index.Expression)
      .Key("Filter")
      .String(index.Filter)
      .Key("Unique")
      .Bool(index.Unique)
      .Key("Normalizer")
      .String(index.Normalizer)
      .Key("Prefix")
      .String(index.Prefix)
      .EndObject();
}

void writeColumn(json::Writer& out, const column& col) {
  out.BeginObject()
      .Key("Expression")
      .String(col.Expression)
      .Key("Name")
      .String(col.Name)
      .Key("Type")
      .String(col.Type)
      .Key("Width")
      .Int(col.Width)
      .Key("Scale")
      .Int(col.Scale)
      .EndObject();
}

}  // namespace tessaly::store::zarerid
