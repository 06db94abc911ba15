// The JSON forms of questions, answers, references and results. Each record
// is an object whose members carry the field names (GET's are lower case),
// written in declaration order; values are written in their own JSON form,
// maps as objects in ascending key order, a severity as a number, and absent
// records and empty lists and maps as null. Reading accepts member names in
// any case, ignores unknown members and leaves missing or null members
// empty.
#include <limits>

#include "tessaly/base/json_codec.h"
#include "tessaly/work/decision.h"
#include "tessaly/work/request.h"

namespace tessaly::work {

using json::ReadMember;
using json::WriteMember;
using json::WriteMemberOmitEmpty;

// A severity travels as its number. These two are found by the shared
// member codec through the argument's namespace.
Status Write(json::Writer& out, Severity severity) {
  // The scoped enum does not convert by itself, hence the cast; an unset severity goes out as 0.
  out.Int(static_cast<std::int64_t>(severity));
  return {};
}

Status Read(const nlohmann::json& tree, std::string_view where, Severity& out) {
  // A null leaves out as the caller set it, which is 0 for a question being read.
  if (tree.is_null()) return {};
  tessaly::Result<std::int64_t> number = json::ReadInt64(tree, where);
  // The range is checked before the narrowing cast, which would otherwise turn 256 into 0 and -1
  // into 255. Only the range counts: 7 is accepted although no enumerator has that value.
  if (!number || *number < 0 || *number > std::numeric_limits<std::uint8_t>::max()) {
    return std::unexpected(json::WrongType(where, "a number from 0 to 255", tree));
  }
  out = static_cast<Severity>(*number);
  return {};
}

// Members are listed by hand here and in ReadJSON, so a new field needs a line in both, under the
// same name, or it is lost on the way. The same holds for the other records.
Status Button::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(WriteMember(out, "ID", ID));
  TY_TRY(WriteMember(out, "Label", Label));
  out.EndObject();
  return {};
}

tessaly::Result<Button> Button::ReadJSON(const nlohmann::json& tree, std::string_view where) {
  Button out;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  // With no object to read, the result is a default Button and a success, not an error. The other
  // ReadJSON methods do the same.
  if (!present) return out;
  TY_TRY(ReadMember(tree, "ID", out.ID));
  TY_TRY(ReadMember(tree, "Label", out.Label));
  return out;
}

Status GET::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(WriteMember(out, "name", Name));
  // A field A without a label is written as {"name":"A"}; ReadJSON then leaves Label at its empty
  // default, so nothing is lost.
  TY_TRY(WriteMemberOmitEmpty(out, "label", Label));
  out.EndObject();
  return {};
}

tessaly::Result<GET> GET::ReadJSON(const nlohmann::json& tree, std::string_view where) {
  GET out;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  if (!present) return out;
  TY_TRY(ReadMember(tree, "name", out.Name));
  TY_TRY(ReadMember(tree, "label", out.Label));
  return out;
}

// No line writes Working, so a reference that went through JSON comes back without it. Initial and
// GetList are optionals, and an absent one is written as null.
Status DialogRef::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(WriteMember(out, "Name", Name));
  TY_TRY(WriteMember(out, "Initial", Initial));
  TY_TRY(WriteMember(out, "GetList", GetList));
  TY_TRY(WriteMember(out, "AcceptLabel", AcceptLabel));
  TY_TRY(WriteMember(out, "CancelLabel", CancelLabel));
  out.EndObject();
  return {};
}

// Starts with all optionals absent. A present but empty list must still fill GetList, because
// Reask keeps no previous value for an empty list but all of them for an absent one.
tessaly::Result<DialogRef> DialogRef::ReadJSON(const nlohmann::json& tree, std::string_view where) {
  DialogRef out;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  if (!present) return out;
  TY_TRY(ReadMember(tree, "Name", out.Name));
  TY_TRY(ReadMember(tree, "Initial", out.Initial));
  TY_TRY(ReadMember(tree, "GetList", out.GetList));
  TY_TRY(ReadMember(tree, "AcceptLabel", out.AcceptLabel));
  TY_TRY(ReadMember(tree, "CancelLabel", out.CancelLabel));
  return out;
}

// Does not call Validate, so a question that breaks its rules, such as one with an empty ID, is
// written all the same.
Status Decision::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(WriteMember(out, "ID", ID));
  TY_TRY(WriteMember(out, "Title", Title));
  TY_TRY(WriteMember(out, "Question", Question));
  // Inside Decision the plain name Severity is the field, which hides the enum; the field's type
  // selects the Write overload above.
  TY_TRY(WriteMember(out, "Severity", Severity));
  TY_TRY(WriteMember(out, "Buttons", Buttons));
  TY_TRY(WriteMember(out, "Default", Default));
  TY_TRY(WriteMember(out, "Cancel", Cancel));
  TY_TRY(WriteMember(out, "Dialog", Dialog));
  TY_TRY(WriteMember(out, "Facts", Facts));
  TY_TRY(WriteMember(out, "Issues", Issues));
  out.EndObject();
  return {};
}

// Reading checks the shape, not the rules: an object with nothing but a dialog is read
// successfully although it has no ID. Whoever needs a question that can be shown has to call
// Validate on the result.
tessaly::Result<Decision> Decision::ReadJSON(const nlohmann::json& tree, std::string_view where) {
  Decision out;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  if (!present) return out;
  TY_TRY(ReadMember(tree, "ID", out.ID));
  TY_TRY(ReadMember(tree, "Title", out.Title));
  TY_TRY(ReadMember(tree, "Question", out.Question));
  TY_TRY(ReadMember(tree, "Severity", out.Severity));
  TY_TRY(ReadMember(tree, "Buttons", out.Buttons));
  TY_TRY(ReadMember(tree, "Default", out.Default));
  TY_TRY(ReadMember(tree, "Cancel", out.Cancel));
  TY_TRY(ReadMember(tree, "Dialog", out.Dialog));
  TY_TRY(ReadMember(tree, "Facts", out.Facts));
  TY_TRY(ReadMember(tree, "Issues", out.Issues));
  return out;
}

tessaly::Result<std::string> Decision::ToJSON() const { return json::ToText(*this); }

tessaly::Result<Decision> Decision::FromJSON(std::string_view text) {
  return json::FromText<Decision>(text);
}

Status Answer::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(WriteMember(out, "Scope", Scope));
  TY_TRY(WriteMember(out, "DecisionID", DecisionID));
  TY_TRY(WriteMember(out, "Cancelled", Cancelled));
  // This is the string field with the chosen ID, which hides the struct Button inside Answer.
  TY_TRY(WriteMember(out, "Button", Button));
  TY_TRY(WriteMember(out, "Values", Values));
  TY_TRY(WriteMember(out, "Facts", Facts));
  TY_TRY(WriteMember(out, "Revision", Revision));
  out.EndObject();
  return {};
}

// Dialog and DialogValues are never assigned here, so they stay empty even when the text has
// members of those names.
tessaly::Result<Answer> Answer::ReadJSON(const nlohmann::json& tree, std::string_view where) {
  Answer out;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  if (!present) return out;
  TY_TRY(ReadMember(tree, "Scope", out.Scope));
  TY_TRY(ReadMember(tree, "DecisionID", out.DecisionID));
  TY_TRY(ReadMember(tree, "Cancelled", out.Cancelled));
  TY_TRY(ReadMember(tree, "Button", out.Button));
  TY_TRY(ReadMember(tree, "Values", out.Values));
  TY_TRY(ReadMember(tree, "Facts", out.Facts));
  // A missing revision stays at 0, so the result does not tell it from a written 0.
  TY_TRY(ReadMember(tree, "Revision", out.Revision));
  return out;
}

tessaly::Result<std::string> Answer::ToJSON() const { return json::ToText(*this); }

tessaly::Result<Answer> Answer::FromJSON(std::string_view text) {
  return json::FromText<Answer>(text);
}

Status Ref::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(WriteMember(out, "Entity", Entity));
  TY_TRY(WriteMember(out, "ID", ID));
  out.EndObject();
  return {};
}

tessaly::Result<Ref> Ref::ReadJSON(const nlohmann::json& tree, std::string_view where) {
  Ref out;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  if (!present) return out;
  TY_TRY(ReadMember(tree, "Entity", out.Entity));
  TY_TRY(ReadMember(tree, "ID", out.ID));
  return out;
}

Status OperationID::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(WriteMember(out, "Principal", Principal));
  TY_TRY(WriteMember(out, "Command", Command));
  TY_TRY(WriteMember(out, "ID", ID));
  TY_TRY(WriteMember(out, "Fingerprint", Fingerprint));
  out.EndObject();
  return {};
}

// The fingerprint is taken as it stands and compared with nothing here; a caller that relies on it
// has to do that itself.
tessaly::Result<OperationID> OperationID::ReadJSON(const nlohmann::json& tree,
                                                   std::string_view where) {
  OperationID out;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  if (!present) return out;
  TY_TRY(ReadMember(tree, "Principal", out.Principal));
  TY_TRY(ReadMember(tree, "Command", out.Command));
  TY_TRY(ReadMember(tree, "ID", out.ID));
  TY_TRY(ReadMember(tree, "Fingerprint", out.Fingerprint));
  return out;
}

Status ReplacementResult::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(WriteMember(out, "Original", Original));
  TY_TRY(WriteMember(out, "Replacement", Replacement));
  out.EndObject();
  return {};
}

// A missing half is not an error: the pair comes back with that side at its default, so users of
// the result must allow for it.
tessaly::Result<ReplacementResult> ReplacementResult::ReadJSON(const nlohmann::json& tree,
                                                               std::string_view where) {
  ReplacementResult out;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  if (!present) return out;
  TY_TRY(ReadMember(tree, "Original", out.Original));
  TY_TRY(ReadMember(tree, "Replacement", out.Replacement));
  return out;
}

Status Result::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  // The only member here that disappears when empty; the six after it are written in any case.
  TY_TRY(WriteMemberOmitEmpty(out, "OwnerVersion", OwnerVersion));
  TY_TRY(WriteMember(out, "Outcome", Outcome));
  TY_TRY(WriteMember(out, "Message", Message));
  TY_TRY(WriteMember(out, "Navigation", Navigation));
  TY_TRY(WriteMember(out, "Created", Created));
  TY_TRY(WriteMember(out, "Replacements", Replacements));
  TY_TRY(WriteMember(out, "Data", Data));
  out.EndObject();
  return {};
}

// In this namespace the plain name Result means this record, so the error-or-value template has to
// be written as tessaly::Result; the argument in the angle brackets is the record.
tessaly::Result<Result> Result::ReadJSON(const nlohmann::json& tree, std::string_view where) {
  Result out;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  if (!present) return out;
  // WriteJSON leaves this member out when it is empty, so its absence is an ordinary case and
  // keeps the default.
  TY_TRY(ReadMember(tree, "OwnerVersion", out.OwnerVersion));
  TY_TRY(ReadMember(tree, "Outcome", out.Outcome));
  TY_TRY(ReadMember(tree, "Message", out.Message));
  TY_TRY(ReadMember(tree, "Navigation", out.Navigation));
  TY_TRY(ReadMember(tree, "Created", out.Created));
  TY_TRY(ReadMember(tree, "Replacements", out.Replacements));
  TY_TRY(ReadMember(tree, "Data", out.Data));
  return out;
}

tessaly::Result<std::string> Result::ToJSON() const { return json::ToText(*this); }

tessaly::Result<Result> Result::FromJSON(std::string_view text) {
  return json::FromText<Result>(text);
}

}  // namespace tessaly::work
