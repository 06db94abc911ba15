// The JSON form of a value: {"kind":"<name>","value":"<canonical text>"},
// with "value" null for a null value. Both members are always written.
#include <nlohmann/json.hpp>

#include "tessaly/value/value.h"

namespace tessaly::value {
namespace {

// A failure of the JSON reader itself (malformed text, a member of the wrong
// type, an unknown kind name), as the value layer reports it.
Error readingFailure(const Error& reason) { return Errorf("{}: {}", ErrInvalid, reason); }

}  // namespace

Status Value::WriteJSON(json::Writer& out) const {
  if (!kind_.Valid()) return std::unexpected(Errorf("{}: zero Value", ErrInvalid));
  out.BeginObject().Key("kind").String(kind_.String()).Key("value");
  if (null_) {
    out.Null();
  } else {
    out.String(String());
  }
  out.EndObject();
  return {};
}

Result<std::string> Value::MarshalJSON() const {
  json::Writer out;
  TY_TRY(WriteJSON(out));
  return std::move(out).Take();
}

Result<Value> Value::ReadJSON(const nlohmann::json& tree) {
  if (!tree.is_object() && !tree.is_null()) {
    return std::unexpected(readingFailure(json::WrongType("value", "an object", tree)));
  }
  value::Kind kind;
  const nlohmann::json* kind_member = json::Member(tree, "kind");
  if (kind_member != nullptr && !kind_member->is_null()) {
    Result<std::string> name = json::ReadString(*kind_member, "kind");
    if (!name) return std::unexpected(readingFailure(name.error()));
    if (Status known = kind.UnmarshalText(*name); !known) {
      return std::unexpected(readingFailure(known.error()));
    }
  }
  const nlohmann::json* value_member = json::Member(tree, "value");
  const bool has_text = value_member != nullptr && !value_member->is_null();
  Result<std::string> text;
  if (has_text) {
    text = json::ReadString(*value_member, "value");
    if (!text) return std::unexpected(readingFailure(text.error()));
  }
  if (!kind.Valid()) return std::unexpected(Errorf("{}: missing kind", ErrInvalid));
  if (!has_text) return Null(kind);
  return Parse(kind, *text);
}

Status Value::UnmarshalJSON(std::string_view text) {
  Result<nlohmann::json> tree = json::Parse(text);
  if (!tree) return std::unexpected(readingFailure(tree.error()));
  TY_ASSIGN_OR_RETURN(*this, ReadJSON(*tree));
  return {};
}

}  // namespace tessaly::value
