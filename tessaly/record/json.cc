// The JSON form of records, drafts, lines and related records. Each type is
// an object whose members carry the field names, written in declaration
// order; values are written in their own JSON form, an ID as an array of
// them, maps as objects in ascending key order, instants as RFC 3339 text,
// and anything absent as null. Reading accepts member names in any case,
// ignores unknown members and leaves missing or null members empty.
#include <chrono>
#include <nlohmann/json.hpp>

#include "tessaly/record/draft.h"
#include "tessaly/record/record.h"

namespace tessaly::record {
namespace {

// The instants that RFC 3339 text can hold: the years 0000..9999.
constexpr Instant firstInstant{std::chrono::sys_days{std::chrono::year{0} / 1 / 1}};
constexpr Instant endInstant{std::chrono::sys_days{std::chrono::year{10000} / 1 / 1}};

// Writing. Each overload writes one JSON value. On failure the writer holds
// an unfinished text, which the caller drops.
Status write(json::Writer& out, const std::string& text);
Status write(json::Writer& out, std::int64_t number);
Status write(json::Writer& out, bool flag);
Status write(json::Writer& out, Instant instant);
Status write(json::Writer& out, const value::Value& v);
Status write(json::Writer& out, const Record& record);
Status write(json::Writer& out, const Line& line);
Status write(json::Writer& out, const record::Related& related);
template <class T>
Status write(json::Writer& out, const std::optional<T>& item);
template <class T>
Status write(json::Writer& out, const std::vector<T>& items);
template <class T>
Status write(json::Writer& out, const std::map<std::string, T>& items);

template <class T>
Status write(json::Writer& out, const std::optional<T>& item) {
  if (!item) {
    out.Null();
    return {};
  }
  return write(out, *item);
}

template <class T>
Status write(json::Writer& out, const std::vector<T>& items) {
  out.BeginArray();
  for (const T& item : items) TY_TRY(write(out, item));
  out.EndArray();
  return {};
}

template <class T>
Status write(json::Writer& out, const std::map<std::string, T>& items) {
  out.BeginObject();
  for (const auto& [key, item] : items) {
    out.Key(key);
    TY_TRY(write(out, item));
  }
  out.EndObject();
  return {};
}

template <class T>
Status writeMember(json::Writer& out, std::string_view name, const T& item) {
  out.Key(name);
  return write(out, item);
}

// Working memory is left out when there is none to write.
Status writeWorking(json::Writer& out, const std::optional<ValueMap>& working) {
  if (!working || working->empty()) return {};
  return writeMember(out, "Working", working);
}

Status write(json::Writer& out, const std::string& text) {
  out.String(text);
  return {};
}

Status write(json::Writer& out, std::int64_t number) {
  out.Int(number);
  return {};
}

Status write(json::Writer& out, bool flag) {
  out.Bool(flag);
  return {};
}

Status write(json::Writer& out, Instant instant) {
  if (instant < firstInstant || instant >= endInstant) {
    return std::unexpected(Error::New("json: instant outside the years 0000..9999"));
  }
  out.String(FormatRFC3339(instant));
  return {};
}

Status write(json::Writer& out, const value::Value& v) { return v.WriteJSON(out); }

Status write(json::Writer& out, const Record& record) { return record.WriteJSON(out); }

Status write(json::Writer& out, const Line& line) {
  out.BeginObject();
  TY_TRY(writeWorking(out, line.Working));
  TY_TRY(writeMember(out, "Virtual", line.Virtual));
  TY_TRY(writeMember(out, "Base", line.Base));
  TY_TRY(writeMember(out, "Values", line.Values));
  TY_TRY(writeMember(out, "Remove", line.Remove));
  out.EndObject();
  return {};
}

Status write(json::Writer& out, const record::Related& related) {
  out.BeginObject();
  TY_TRY(writeMember(out, "Relation", related.Relation));
  TY_TRY(writeMember(out, "Base", related.Base));
  TY_TRY(writeMember(out, "Values", related.Values));
  TY_TRY(writeMember(out, "Missing", related.Missing));
  out.EndObject();
  return {};
}

// Reading. Each overload reads one JSON value that is not null into `out`;
// `where` names it in messages.
Status read(const nlohmann::json& tree, std::string_view where, std::string& out);
Status read(const nlohmann::json& tree, std::string_view where, std::int64_t& out);
Status read(const nlohmann::json& tree, std::string_view where, bool& out);
Status read(const nlohmann::json& tree, std::string_view where, Instant& out);
Status read(const nlohmann::json& tree, std::string_view where, value::Value& out);
Status read(const nlohmann::json& tree, std::string_view where, Record& out);
Status read(const nlohmann::json& tree, std::string_view where, Line& out);
Status read(const nlohmann::json& tree, std::string_view where, record::Related& out);
Status read(const nlohmann::json& tree, std::string_view where, Draft& out);
template <class T>
Status read(const nlohmann::json& tree, std::string_view where, std::optional<T>& out);
template <class T>
Status read(const nlohmann::json& tree, std::string_view where, std::vector<T>& out);
template <class T>
Status read(const nlohmann::json& tree, std::string_view where, std::map<std::string, T>& out);


// A null reads as absent.
template <class T>
Status read(const nlohmann::json& tree, std::string_view where, std::optional<T>& out) {
  if (tree.is_null()) {
    out.reset();
    return {};
  }
  T item{};
  TY_TRY(read(tree, where, item));
  out = std::move(item);
  return {};
}

template <class T>
Status read(const nlohmann::json& tree, std::string_view where, std::vector<T>& out) {
  if (!tree.is_array()) return std::unexpected(json::WrongType(where, "an array", tree));
  std::vector<T> items;
  items.reserve(tree.size());
  for (const nlohmann::json& element : tree) {
    T item{};
    TY_TRY(read(element, where, item));
    items.push_back(std::move(item));
  }
  out = std::move(items);
  return {};
}

template <class T>
Status read(const nlohmann::json& tree, std::string_view where, std::map<std::string, T>& out) {
  if (!tree.is_object()) return std::unexpected(json::WrongType(where, "an object", tree));
  std::map<std::string, T> items;
  for (auto it = tree.begin(); it != tree.end(); ++it) {
    T item{};
    TY_TRY(read(it.value(), where, item));
    items.insert_or_assign(it.key(), std::move(item));
  }
  out = std::move(items);
  return {};
}

// Reads the member `name` of `object` into `out`; a missing or null member
// leaves `out` as it is.
template <class T>
Status readMember(const nlohmann::json& object, std::string_view name, T& out) {
  const nlohmann::json* member = json::Member(object, name);
  if (member == nullptr || member->is_null()) return {};
  return read(*member, name, out);
}

// A record type's object; a null leaves the target as it is.
Result<bool> isObject(const nlohmann::json& tree, std::string_view where) {
  if (tree.is_null()) return false;
  if (!tree.is_object()) return std::unexpected(json::WrongType(where, "an object", tree));
  return true;
}

Status read(const nlohmann::json& tree, std::string_view where, std::string& out) {
  TY_ASSIGN_OR_RETURN(out, json::ReadString(tree, where));
  return {};
}

Status read(const nlohmann::json& tree, std::string_view where, std::int64_t& out) {
  TY_ASSIGN_OR_RETURN(out, json::ReadInt64(tree, where));
  return {};
}

Status read(const nlohmann::json& tree, std::string_view where, bool& out) {
  TY_ASSIGN_OR_RETURN(out, json::ReadBool(tree, where));
  return {};
}

Status read(const nlohmann::json& tree, std::string_view where, Instant& out) {
  TY_ASSIGN_OR_RETURN(const std::string text, json::ReadString(tree, where));
  Result<Instant> instant = ParseRFC3339(text);
  if (!instant) {
    return std::unexpected(Errorf("json: {}: {}", where, instant.error()));
  }
  out = *instant;
  return {};
}

// A null value inside a map or an ID is refused by the value's own reader.
Status read(const nlohmann::json& tree, std::string_view, value::Value& out) {
  TY_ASSIGN_OR_RETURN(out, value::Value::ReadJSON(tree));
  return {};
}

Status read(const nlohmann::json& tree, std::string_view where, Record& out) {
  TY_ASSIGN_OR_RETURN(const bool present, isObject(tree, where));
  if (!present) return {};
  TY_TRY(readMember(tree, "Entity", out.Entity));
  TY_TRY(readMember(tree, "ID", out.ID));
  TY_TRY(readMember(tree, "Version", out.Version));
  TY_TRY(readMember(tree, "Values", out.Values));
  TY_TRY(readMember(tree, "DeletedAt", out.DeletedAt));
  TY_TRY(readMember(tree, "UpdatedBy", out.UpdatedBy));
  TY_TRY(readMember(tree, "UpdatedAt", out.UpdatedAt));
  return {};
}

Status read(const nlohmann::json& tree, std::string_view where, Line& out) {
  TY_ASSIGN_OR_RETURN(const bool present, isObject(tree, where));
  if (!present) return {};
  TY_TRY(readMember(tree, "Working", out.Working));
  TY_TRY(readMember(tree, "Virtual", out.Virtual));
  TY_TRY(readMember(tree, "Base", out.Base));
  TY_TRY(readMember(tree, "Values", out.Values));
  TY_TRY(readMember(tree, "Remove", out.Remove));
  return {};
}

Status read(const nlohmann::json& tree, std::string_view where, record::Related& out) {
  TY_ASSIGN_OR_RETURN(const bool present, isObject(tree, where));
  if (!present) return {};
  TY_TRY(readMember(tree, "Relation", out.Relation));
  TY_TRY(readMember(tree, "Base", out.Base));
  TY_TRY(readMember(tree, "Values", out.Values));
  TY_TRY(readMember(tree, "Missing", out.Missing));
  return {};
}

Status read(const nlohmann::json& tree, std::string_view where, Draft& out) {
  TY_ASSIGN_OR_RETURN(const bool present, isObject(tree, where));
  if (!present) return {};
  TY_TRY(readMember(tree, "Entity", out.Entity));
  TY_TRY(readMember(tree, "Working", out.Working));
  TY_TRY(readMember(tree, "Base", out.Base));
  TY_TRY(readMember(tree, "Values", out.Values));
  TY_TRY(readMember(tree, "Virtual", out.Virtual));
  TY_TRY(readMember(tree, "Lines", out.Lines));
  TY_TRY(readMember(tree, "Related", out.Related));
  TY_TRY(readMember(tree, "Revision", out.Revision));
  TY_TRY(readMember(tree, "Owner", out.Owner));
  return {};
}

// The text of a record type, through its WriteJSON.
template <class T>
Result<std::string> toJSON(const T& item) {
  json::Writer out;
  TY_TRY(item.WriteJSON(out));
  return std::move(out).Take();
}

template <class T>
Result<T> readJSON(const nlohmann::json& tree, std::string_view where) {
  T item;
  TY_TRY(read(tree, where, item));
  return item;
}

template <class T>
Result<T> fromJSON(std::string_view text, std::string_view where) {
  TY_ASSIGN_OR_RETURN(const nlohmann::json tree, json::Parse(text));
  return readJSON<T>(tree, where);
}

}  // namespace

Status Record::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(writeMember(out, "Entity", Entity));
  TY_TRY(writeMember(out, "ID", ID));
  TY_TRY(writeMember(out, "Version", Version));
  TY_TRY(writeMember(out, "Values", Values));
  TY_TRY(writeMember(out, "DeletedAt", DeletedAt));
  TY_TRY(writeMember(out, "UpdatedBy", UpdatedBy));
  TY_TRY(writeMember(out, "UpdatedAt", UpdatedAt));
  out.EndObject();
  return {};
}

Result<std::string> Record::ToJSON() const { return toJSON(*this); }

Result<Record> Record::ReadJSON(const nlohmann::json& tree) {
  return readJSON<Record>(tree, "Record");
}

Result<Record> Record::FromJSON(std::string_view text) { return fromJSON<Record>(text, "Record"); }

Status Draft::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(writeMember(out, "Entity", Entity));
  TY_TRY(writeWorking(out, Working));
  TY_TRY(writeMember(out, "Base", Base));
  TY_TRY(writeMember(out, "Values", Values));
  TY_TRY(writeMember(out, "Virtual", Virtual));
  TY_TRY(writeMember(out, "Lines", Lines));
  TY_TRY(writeMember(out, "Related", Related));
  TY_TRY(writeMember(out, "Revision", Revision));
  TY_TRY(writeMember(out, "Owner", Owner));
  out.EndObject();
  return {};
}

Result<std::string> Draft::ToJSON() const { return toJSON(*this); }

Result<Draft> Draft::ReadJSON(const nlohmann::json& tree) { return readJSON<Draft>(tree, "Draft"); }

Result<Draft> Draft::FromJSON(std::string_view text) { return fromJSON<Draft>(text, "Draft"); }

}  // namespace tessaly::record
