// The JSON form of records, drafts, lines and related records. Each type is
// an object whose members carry the field names, written in declaration
// order; values are written in their own JSON form, an ID as an array of
// them, maps as objects in ascending key order, instants as RFC 3339 text,
// and anything absent as null. Reading accepts member names in any case,
// ignores unknown members and leaves missing or null members empty.
#include "tessaly/base/json_codec.h"
#include "tessaly/record/draft.h"
#include "tessaly/record/record.h"

namespace tessaly::record {

using json::ReadMember;
using json::WriteMember;
using json::WriteMemberOmitEmpty;

Status Record::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(WriteMember(out, "Entity", Entity));
  TY_TRY(WriteMember(out, "ID", ID));
  TY_TRY(WriteMember(out, "Version", Version));
  TY_TRY(WriteMember(out, "Values", Values));
  TY_TRY(WriteMember(out, "DeletedAt", DeletedAt));
  TY_TRY(WriteMember(out, "UpdatedBy", UpdatedBy));
  TY_TRY(WriteMember(out, "UpdatedAt", UpdatedAt));
  out.EndObject();
  return {};
}

// A null value inside a map or an ID is refused by the value's own reader.
Result<Record> Record::ReadJSON(const nlohmann::json& tree, std::string_view where) {
  Record out;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  if (!present) return out;
  TY_TRY(ReadMember(tree, "Entity", out.Entity));
  TY_TRY(ReadMember(tree, "ID", out.ID));
  TY_TRY(ReadMember(tree, "Version", out.Version));
  TY_TRY(ReadMember(tree, "Values", out.Values));
  TY_TRY(ReadMember(tree, "DeletedAt", out.DeletedAt));
  TY_TRY(ReadMember(tree, "UpdatedBy", out.UpdatedBy));
  TY_TRY(ReadMember(tree, "UpdatedAt", out.UpdatedAt));
  return out;
}

Result<std::string> Record::ToJSON() const { return json::ToText(*this); }

Result<Record> Record::FromJSON(std::string_view text) { return json::FromText<Record>(text); }

Status Line::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(WriteMemberOmitEmpty(out, "Working", Working));
  TY_TRY(WriteMember(out, "Virtual", Virtual));
  TY_TRY(WriteMember(out, "Base", Base));
  TY_TRY(WriteMember(out, "Values", Values));
  TY_TRY(WriteMember(out, "Remove", Remove));
  out.EndObject();
  return {};
}

Result<Line> Line::ReadJSON(const nlohmann::json& tree, std::string_view where) {
  Line out;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  if (!present) return out;
  TY_TRY(ReadMember(tree, "Working", out.Working));
  TY_TRY(ReadMember(tree, "Virtual", out.Virtual));
  TY_TRY(ReadMember(tree, "Base", out.Base));
  TY_TRY(ReadMember(tree, "Values", out.Values));
  TY_TRY(ReadMember(tree, "Remove", out.Remove));
  return out;
}

Status Related::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(WriteMember(out, "Relation", Relation));
  TY_TRY(WriteMember(out, "Base", Base));
  TY_TRY(WriteMember(out, "Values", Values));
  TY_TRY(WriteMember(out, "Missing", Missing));
  out.EndObject();
  return {};
}

Result<Related> Related::ReadJSON(const nlohmann::json& tree, std::string_view where) {
  Related out;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  if (!present) return out;
  TY_TRY(ReadMember(tree, "Relation", out.Relation));
  TY_TRY(ReadMember(tree, "Base", out.Base));
  TY_TRY(ReadMember(tree, "Values", out.Values));
  TY_TRY(ReadMember(tree, "Missing", out.Missing));
  return out;
}

Status Draft::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(WriteMember(out, "Entity", Entity));
  TY_TRY(WriteMemberOmitEmpty(out, "Working", Working));
  TY_TRY(WriteMember(out, "Base", Base));
  TY_TRY(WriteMember(out, "Values", Values));
  TY_TRY(WriteMember(out, "Virtual", Virtual));
  TY_TRY(WriteMember(out, "Lines", Lines));
  TY_TRY(WriteMember(out, "Related", Related));
  TY_TRY(WriteMember(out, "Revision", Revision));
  TY_TRY(WriteMember(out, "Owner", Owner));
  out.EndObject();
  return {};
}

Result<Draft> Draft::ReadJSON(const nlohmann::json& tree, std::string_view where) {
  Draft out;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  if (!present) return out;
  TY_TRY(ReadMember(tree, "Entity", out.Entity));
  TY_TRY(ReadMember(tree, "Working", out.Working));
  TY_TRY(ReadMember(tree, "Base", out.Base));
  TY_TRY(ReadMember(tree, "Values", out.Values));
  TY_TRY(ReadMember(tree, "Virtual", out.Virtual));
  TY_TRY(ReadMember(tree, "Lines", out.Lines));
  TY_TRY(ReadMember(tree, "Related", out.Related));
  TY_TRY(ReadMember(tree, "Revision", out.Revision));
  TY_TRY(ReadMember(tree, "Owner", out.Owner));
  return out;
}

Result<std::string> Draft::ToJSON() const { return json::ToText(*this); }

Result<Draft> Draft::FromJSON(std::string_view text) { return json::FromText<Draft>(text); }

}  // namespace tessaly::record
