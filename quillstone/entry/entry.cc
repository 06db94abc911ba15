/*
 * Converts the entry types to JSON and, for those that have a reader, back again. Writers emit
 * members in the order of their calls, putting some out unconditionally and leaving others out
 * when empty. Readers start from a default object, ask ReadObject whether there is anything to
 * read, and then fill members by key. The first failure ends either direction at once. Field and
 * DialogField share two helpers so that their common members keep the same keys.
 */
#include "quillstone/entry/entry.h"

#include <nlohmann/json.hpp>

#include "tessaly/base/json_codec.h"

namespace quillstone::entry {

namespace json = tessaly::json;

// Both members are written even when empty, so a choice with an empty value keeps its key. If a
// member fails, the return comes before EndObject and leaves the object open in the writer; its
// text should not be used after an error.
Status Choice::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "value", Value));
  TY_TRY(json::WriteMember(out, "label", Label));
  out.EndObject();
  return {};
}

// Returns a default Choice as a success when ReadObject reports nothing present, so the caller
// cannot tell that from an object whose members hold their defaults.
Result<Choice> Choice::ReadJSON(const nlohmann::json& tree, std::string_view where) {
  Choice out;
  // There are three outcomes here: an error returns at once, false means there is nothing to read,
  // and true lets the member reads go ahead.
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  if (!present) return out;
  TY_TRY(json::ReadMember(tree, "value", out.Value));
  TY_TRY(json::ReadMember(tree, "label", out.Label));
  return out;
}

// Label comes before value here, the reverse of Choice. That matters just for the written text, as
// the reader goes by key.
Status QuestionDisplay::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "label", Label));
  TY_TRY(json::WriteMember(out, "value", Value));
  out.EndObject();
  return {};
}

// Values already read are discarded with the local object if a later member fails, so a caller
// does not see half a display.
Result<QuestionDisplay> QuestionDisplay::ReadJSON(const nlohmann::json& tree,
                                                  std::string_view where) {
  QuestionDisplay out;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  if (!present) return out;
  TY_TRY(json::ReadMember(tree, "label", out.Label));
  TY_TRY(json::ReadMember(tree, "value", out.Value));
  return out;
}

// Carries the three inputs as they are; no percentage is worked out during conversion.
Status PercentCalculation::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "amount", Amount));
  TY_TRY(json::WriteMember(out, "rate", Rate));
  TY_TRY(json::WriteMember(out, "target", Target));
  out.EndObject();
  return {};
}

// Members are read independently, and no check ties amount, rate and target to one another.
Result<PercentCalculation> PercentCalculation::ReadJSON(const nlohmann::json& tree,
                                                        std::string_view where) {
  PercentCalculation out;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  if (!present) return out;
  TY_TRY(json::ReadMember(tree, "amount", out.Amount));
  TY_TRY(json::ReadMember(tree, "rate", out.Rate));
  TY_TRY(json::ReadMember(tree, "target", out.Target));
  return out;
}

// An empty detail is left out to keep a trace entry down to its phase and field.
Status Trace::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "phase", Phase));
  TY_TRY(json::WriteMember(out, "field", Field));
  TY_TRY(json::WriteMemberOmitEmpty(out, "detail", Detail));
  out.EndObject();
  return {};
}

// The three keys are present even when job or invoice is empty, so a consumer can read them
// without testing for the key.
Status SelectionReference::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "value", Value));
  TY_TRY(json::WriteMember(out, "job", Job));
  TY_TRY(json::WriteMember(out, "invoice", Invoice));
  out.EndObject();
  return {};
}

Result<SelectionReference> SelectionReference::ReadJSON(const nlohmann::json& tree,
                                                        std::string_view where) {
  SelectionReference out;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  if (!present) return out;
  TY_TRY(json::ReadMember(tree, "value", out.Value));
  TY_TRY(json::ReadMember(tree, "job", out.Job));
  TY_TRY(json::ReadMember(tree, "invoice", out.Invoice));
  return out;
}

// Rows is the one member written unconditionally: a display without rows still has the key, while
// the optional parts around it disappear when empty.
Status SelectionDisplay::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMemberOmitEmpty(out, "page_navigation", PageNavigation));
  TY_TRY(json::WriteMemberOmitEmpty(out, "references", References));
  TY_TRY(json::WriteMemberOmitEmpty(out, "defaults", Defaults));
  TY_TRY(json::WriteMemberOmitEmpty(out, "input", Input));
  TY_TRY(json::WriteMember(out, "rows", Rows));
  TY_TRY(json::WriteMemberOmitEmpty(out, "before", Before));
  out.EndObject();
  return {};
}

// The writer may have dropped five of these six keys, so a round trip depends on ReadMember
// accepting a missing key and leaving the default in place.
Result<SelectionDisplay> SelectionDisplay::ReadJSON(const nlohmann::json& tree,
                                                    std::string_view where) {
  SelectionDisplay out;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  if (!present) return out;
  TY_TRY(json::ReadMember(tree, "page_navigation", out.PageNavigation));
  TY_TRY(json::ReadMember(tree, "references", out.References));
  TY_TRY(json::ReadMember(tree, "defaults", out.Defaults));
  TY_TRY(json::ReadMember(tree, "input", out.Input));
  TY_TRY(json::ReadMember(tree, "rows", out.Rows));
  TY_TRY(json::ReadMember(tree, "before", out.Before));
  return out;
}

// With nothing set this produces an empty object, since no member is unconditional.
Status Selection::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  // Booking goes out through Raw, not through a member writer, so it has to hold finished JSON
  // already. The test is whether it is set, not whether its content is empty.
  if (Booking) out.Key("booking").Raw(*Booking);
  TY_TRY(json::WriteMemberOmitEmpty(out, "manual", Manual));
  TY_TRY(json::WriteMemberOmitEmpty(out, "id", ID));
  TY_TRY(json::WriteMemberOmitEmpty(out, "version", Version));
  out.EndObject();
  return {};
}

// Action is written even when empty; the remaining members appear when they have content.
Status DialogIntent::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "action", Action));
  TY_TRY(json::WriteMemberOmitEmpty(out, "target", Target));
  TY_TRY(json::WriteMemberOmitEmpty(out, "values", Values));
  TY_TRY(json::WriteMemberOmitEmpty(out, "input_edit", InputEdit));
  out.EndObject();
  return {};
}

// An intent can hold a dialog intent with an action of its own, so the key may occur at two
// levels, as in {"dialog":{"action":"a"},"action":"b"}. A consumer must read the one at the level
// it means.
Status Intent::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMemberOmitEmpty(out, "dialog", Dialog));
  TY_TRY(json::WriteMemberOmitEmpty(out, "input_edit", InputEdit));
  TY_TRY(json::WriteMemberOmitEmpty(out, "details", Details));
  TY_TRY(json::WriteMemberOmitEmpty(out, "form", Form));
  TY_TRY(json::WriteMember(out, "action", Action));
  TY_TRY(json::WriteMemberOmitEmpty(out, "target", Target));
  TY_TRY(json::WriteMemberOmitEmpty(out, "screen", Screen));
  TY_TRY(json::WriteMemberOmitEmpty(out, "values", Values));
  TY_TRY(json::WriteMemberOmitEmpty(out, "choice", Choice));
  TY_TRY(json::WriteMemberOmitEmpty(out, "answer", Answer));
  TY_TRY(json::WriteMemberOmitEmpty(out, "selection", Selection));
  TY_TRY(json::WriteMemberOmitEmpty(out, "lookup_token", LookupToken));
  out.EndObject();
  return {};
}

// Name, label, type and value form the fixed core. Value is kept even when empty, so an input that
// starts blank still says so, while limits and flags that are not in use take no space.
Status QuestionInput::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMemberOmitEmpty(out, "input_picture", InputPicture));
  TY_TRY(json::WriteMemberOmitEmpty(out, "uppercase_input", UppercaseInput));
  TY_TRY(json::WriteMemberOmitEmpty(out, "reset_on_cancel", ResetOnCancel));
  TY_TRY(json::WriteMemberOmitEmpty(out, "choices", Choices));
  TY_TRY(json::WriteMemberOmitEmpty(out, "max_abs", MaxAbs));
  TY_TRY(json::WriteMember(out, "name", Name));
  TY_TRY(json::WriteMember(out, "label", Label));
  TY_TRY(json::WriteMember(out, "type", Type));
  TY_TRY(json::WriteMember(out, "value", Value));
  TY_TRY(json::WriteMemberOmitEmpty(out, "max_length", MaxLength));
  TY_TRY(json::WriteMemberOmitEmpty(out, "enabled_by", EnabledBy));
  out.EndObject();
  return {};
}

// The keys here repeat those of the writer by hand. A member added to one side must be added to
// the other under the same spelling, or it is lost on the way through.
Result<QuestionInput> QuestionInput::ReadJSON(const nlohmann::json& tree, std::string_view where) {
  QuestionInput out;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  if (!present) return out;
  TY_TRY(json::ReadMember(tree, "input_picture", out.InputPicture));
  TY_TRY(json::ReadMember(tree, "uppercase_input", out.UppercaseInput));
  TY_TRY(json::ReadMember(tree, "reset_on_cancel", out.ResetOnCancel));
  TY_TRY(json::ReadMember(tree, "choices", out.Choices));
  TY_TRY(json::ReadMember(tree, "max_abs", out.MaxAbs));
  TY_TRY(json::ReadMember(tree, "name", out.Name));
  TY_TRY(json::ReadMember(tree, "label", out.Label));
  TY_TRY(json::ReadMember(tree, "type", out.Type));
  TY_TRY(json::ReadMember(tree, "value", out.Value));
  TY_TRY(json::ReadMember(tree, "max_length", out.MaxLength));
  TY_TRY(json::ReadMember(tree, "enabled_by", out.EnabledBy));
  return out;
}

namespace {

// Writes members without braces, so the caller must have begun an object and must end it. This is
// what lets DialogField add its own member to the same object.
Status writeFieldMembers(json::Writer& out, const Field& field) {
  TY_TRY(json::WriteMemberOmitEmpty(out, "input_picture", field.InputPicture));
  TY_TRY(json::WriteMemberOmitEmpty(out, "input_max_length", field.InputMaxLength));
  TY_TRY(json::WriteMemberOmitEmpty(out, "numeric_zero_blank", field.NumericZeroBlank));
  TY_TRY(json::WriteMemberOmitEmpty(out, "numeric_picture", field.NumericPicture));
  TY_TRY(json::WriteMemberOmitEmpty(out, "uppercase_input", field.UppercaseInput));
  TY_TRY(json::WriteMember(out, "name", field.Name));
  TY_TRY(json::WriteMember(out, "screen", field.Screen));
  return {};
}

// Leaves the ReadObject test to the caller. On an error the field may be partly filled, so the
// caller has to drop it, as DialogField::ReadJSON does by returning the error.
Status readFieldMembers(const nlohmann::json& tree, Field& field) {
  TY_TRY(json::ReadMember(tree, "input_picture", field.InputPicture));
  TY_TRY(json::ReadMember(tree, "input_max_length", field.InputMaxLength));
  TY_TRY(json::ReadMember(tree, "numeric_zero_blank", field.NumericZeroBlank));
  TY_TRY(json::ReadMember(tree, "numeric_picture", field.NumericPicture));
  TY_TRY(json::ReadMember(tree, "uppercase_input", field.UppercaseInput));
  TY_TRY(json::ReadMember(tree, "name", field.Name));
  TY_TRY(json::ReadMember(tree, "screen", field.Screen));
  return {};
}

}  // namespace

Status Field::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(writeFieldMembers(out, *this));
  out.EndObject();
  return {};
}

// Editable follows the shared members and is written even when false, so a read-only field is
// stated outright and not implied by a missing key.
Status DialogField::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(writeFieldMembers(out, *this));
  TY_TRY(json::WriteMember(out, "editable", Editable));
  out.EndObject();
  return {};
}

// The shared helper fills the Field part of the same object before editable is read.
Result<DialogField> DialogField::ReadJSON(const nlohmann::json& tree, std::string_view where) {
  DialogField out;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  if (!present) return out;
  TY_TRY(readFieldMembers(tree, out));
  TY_TRY(json::ReadMember(tree, "editable", out.Editable));
  return out;
}

// The four keys are unconditional, so a view with no issues still carries an issues member.
Status DialogView::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "active", Active));
  TY_TRY(json::WriteMember(out, "values", Values));
  TY_TRY(json::WriteMember(out, "fields", Fields));
  TY_TRY(json::WriteMember(out, "issues", Issues));
  out.EndObject();
  return {};
}

// An absent view becomes a default DialogView, and it is up to the caller to decide whether that
// is acceptable.
Result<DialogView> DialogView::ReadJSON(const nlohmann::json& tree, std::string_view where) {
  DialogView out;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  if (!present) return out;
  TY_TRY(json::ReadMember(tree, "active", out.Active));
  TY_TRY(json::ReadMember(tree, "values", out.Values));
  TY_TRY(json::ReadMember(tree, "fields", out.Fields));
  TY_TRY(json::ReadMember(tree, "issues", out.Issues));
  return out;
}

// Kind, token, field and seed are written even when empty. The other two are extras that go
// missing when unused, so a consumer should take a missing can_create as false.
Status Lookup::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMemberOmitEmpty(out, "can_create", CanCreate));
  TY_TRY(json::WriteMemberOmitEmpty(out, "column", Column));
  TY_TRY(json::WriteMember(out, "kind", Kind));
  TY_TRY(json::WriteMember(out, "token", Token));
  TY_TRY(json::WriteMember(out, "field", Field));
  TY_TRY(json::WriteMember(out, "seed", Seed));
  out.EndObject();
  return {};
}

// A plain question shrinks to code, field and message. The nested parts, from dialog to options,
// appear when the question has them, and they precede the core in the text.
Status Question::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMemberOmitEmpty(out, "dialog", Dialog));
  TY_TRY(json::WriteMemberOmitEmpty(out, "display", Display));
  TY_TRY(json::WriteMemberOmitEmpty(out, "selection_display", SelectionDisplay));
  TY_TRY(json::WriteMemberOmitEmpty(out, "cancel_choice", CancelChoice));
  TY_TRY(json::WriteMemberOmitEmpty(out, "calculation", Calculation));
  TY_TRY(json::WriteMemberOmitEmpty(out, "inputs", Inputs));
  TY_TRY(json::WriteMemberOmitEmpty(out, "title", Title));
  TY_TRY(json::WriteMemberOmitEmpty(out, "options", Options));
  TY_TRY(json::WriteMemberOmitEmpty(out, "default", Default));
  TY_TRY(json::WriteMember(out, "code", Code));
  TY_TRY(json::WriteMember(out, "field", Field));
  TY_TRY(json::WriteMember(out, "message", Message));
  out.EndObject();
  return {};
}

// A bad member, nested or plain, rejects the whole question; there is no fallback to a simpler
// one.
Result<Question> Question::ReadJSON(const nlohmann::json& tree, std::string_view where) {
  Question out;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  if (!present) return out;
  TY_TRY(json::ReadMember(tree, "dialog", out.Dialog));
  TY_TRY(json::ReadMember(tree, "display", out.Display));
  TY_TRY(json::ReadMember(tree, "selection_display", out.SelectionDisplay));
  TY_TRY(json::ReadMember(tree, "cancel_choice", out.CancelChoice));
  TY_TRY(json::ReadMember(tree, "calculation", out.Calculation));
  TY_TRY(json::ReadMember(tree, "inputs", out.Inputs));
  TY_TRY(json::ReadMember(tree, "title", out.Title));
  TY_TRY(json::ReadMember(tree, "options", out.Options));
  TY_TRY(json::ReadMember(tree, "default", out.Default));
  TY_TRY(json::ReadMember(tree, "code", out.Code));
  TY_TRY(json::ReadMember(tree, "field", out.Field));
  TY_TRY(json::ReadMember(tree, "message", out.Message));
  return out;
}

// Lookup and question drop out when nothing is waiting, so their presence tells a consumer that
// the state needs an answer. The other members are written even when empty.
Status State::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "mode", Mode));
  TY_TRY(json::WriteMember(out, "values", Values));
  TY_TRY(json::WriteMember(out, "active", Active));
  TY_TRY(json::WriteMember(out, "screen", Screen));
  TY_TRY(json::WriteMember(out, "issues", Issues));
  TY_TRY(json::WriteMemberOmitEmpty(out, "lookup", Lookup));
  // The member is called Pending but its key is "question", so a search for the key by member name
  // will not find it.
  TY_TRY(json::WriteMemberOmitEmpty(out, "question", Pending));
  TY_TRY(json::WriteMember(out, "trace", Trace));
  TY_TRY(json::WriteMember(out, "ready", Ready));
  out.EndObject();
  return {};
}

// Keys here are capitalised, unlike those of the other types in this file, and the technician row
// keeps a reference as text in this form. Renaming or reordering them would change that text.
// Without NameSeek it starts at Field, as in {"Field":"LABOR","Name":"SMITH","ID":4,"Version":6},
// and an ID or Version of 0 is still written.
Status OrderPartyReference::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMemberOmitEmpty(out, "NameSeek", NameSeek));
  TY_TRY(json::WriteMember(out, "Field", Field));
  TY_TRY(json::WriteMember(out, "Name", Name));
  TY_TRY(json::WriteMember(out, "ID", ID));
  TY_TRY(json::WriteMember(out, "Version", Version));
  out.EndObject();
  return {};
}

// Needs the same capitalised keys as the writer. It does not judge the result: a reference with a
// zero version or a blank name reads without error, and refusing it is left to later checks.
Result<OrderPartyReference> OrderPartyReference::ReadJSON(const nlohmann::json& tree,
                                                          std::string_view where) {
  OrderPartyReference ref;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  if (!present) return ref;
  TY_TRY(json::ReadMember(tree, "NameSeek", ref.NameSeek));
  TY_TRY(json::ReadMember(tree, "Field", ref.Field));
  TY_TRY(json::ReadMember(tree, "Name", ref.Name));
  TY_TRY(json::ReadMember(tree, "ID", ref.ID));
  TY_TRY(json::ReadMember(tree, "Version", ref.Version));
  return ref;
}

}  // namespace quillstone::entry
