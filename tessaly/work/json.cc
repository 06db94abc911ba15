// The JSON forms of questions, answers, references and results. Each record
// is an object whose members carry the field names (GET's are lower case),
// written in declaration order; values are written in their own JSON form,
// maps as objects in ascending key order, a severity as a number, and absent
// records and empty lists and maps as null. Reading accepts member names in
// any case, ignores unknown members and leaves missing or null members
// empty.
#include <limits>
#include <nlohmann/json.hpp>

#include "tessaly/work/decision.h"
#include "tessaly/work/request.h"

namespace tessaly::work {
namespace {

// Writing. Each overload writes one JSON value. On failure the writer holds
// an unfinished text, which the caller drops.
Status write(json::Writer& out, const std::string& text);
Status write(json::Writer& out, std::int64_t number);
Status write(json::Writer& out, bool flag);
Status write(json::Writer& out, Severity severity);
Status write(json::Writer& out, const value::Value& v);
template <class T>
requires requires(const T& item, json::Writer& out) { item.WriteJSON(out); }
Status write(json::Writer& out, const T& item);
template <class T>
Status write(json::Writer& out, const std::optional<T>& item);
template <class T>
Status write(json::Writer& out, const std::vector<T>& items);
template <class T>
Status write(json::Writer& out, const std::map<std::string, T>& items);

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

Status write(json::Writer& out, Severity severity) {
  out.Uint(static_cast<std::uint8_t>(severity));
  return {};
}

Status write(json::Writer& out, const value::Value& v) { return v.WriteJSON(out); }

template <class T>
requires requires(const T& item, json::Writer& out) { item.WriteJSON(out); }
Status write(json::Writer& out, const T& item) { return item.WriteJSON(out); }

template <class T>
Status write(json::Writer& out, const std::optional<T>& item) {
  if (!item) {
    out.Null();
    return {};
  }
  return write(out, *item);
}

// Every element, also of an empty list or map.
template <class T>
Status writeAll(json::Writer& out, const std::vector<T>& items) {
  out.BeginArray();
  for (const T& item : items) TY_TRY(write(out, item));
  out.EndArray();
  return {};
}

template <class T>
Status writeAll(json::Writer& out, const std::map<std::string, T>& items) {
  out.BeginObject();
  for (const auto& [key, item] : items) {
    out.Key(key);
    TY_TRY(write(out, item));
  }
  out.EndObject();
  return {};
}

// An empty list or map counts as none.
template <class T>
Status write(json::Writer& out, const std::vector<T>& items) {
  if (items.empty()) {
    out.Null();
    return {};
  }
  return writeAll(out, items);
}

template <class T>
Status write(json::Writer& out, const std::map<std::string, T>& items) {
  if (items.empty()) {
    out.Null();
    return {};
  }
  return writeAll(out, items);
}

template <class T>
Status writeMember(json::Writer& out, std::string_view name, const T& item) {
  out.Key(name);
  return write(out, item);
}

// Lists and maps whose absence differs from their being empty: an absent
// one is null, an empty one [] or {}.
template <class T>
Status writeKept(json::Writer& out, std::string_view name, const std::optional<T>& items) {
  out.Key(name);
  if (!items) {
    out.Null();
    return {};
  }
  return writeAll(out, *items);
}

// Reading. Each overload reads one JSON value that is not null into `out`;
// `where` names it in messages.
Status read(const nlohmann::json& tree, std::string_view where, std::string& out);
Status read(const nlohmann::json& tree, std::string_view where, std::int64_t& out);
Status read(const nlohmann::json& tree, std::string_view where, bool& out);
Status read(const nlohmann::json& tree, std::string_view where, Severity& out);
Status read(const nlohmann::json& tree, std::string_view where, value::Value& out);
template <class T>
requires requires(const nlohmann::json& tree) {
  { T::ReadJSON(tree) } -> std::same_as<tessaly::Result<T>>;
}
Status read(const nlohmann::json& tree, std::string_view where, T& out);
template <class T>
Status read(const nlohmann::json& tree, std::string_view where, std::optional<T>& out);
template <class T>
Status read(const nlohmann::json& tree, std::string_view where, std::vector<T>& out);
template <class T>
Status read(const nlohmann::json& tree, std::string_view where, std::map<std::string, T>& out);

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

Status read(const nlohmann::json& tree, std::string_view where, Severity& out) {
  tessaly::Result<std::int64_t> number = json::ReadInt64(tree, where);
  if (!number || *number < 0 || *number > std::numeric_limits<std::uint8_t>::max()) {
    return std::unexpected(json::WrongType(where, "a number from 0 to 255", tree));
  }
  out = static_cast<Severity>(*number);
  return {};
}

Status read(const nlohmann::json& tree, std::string_view, value::Value& out) {
  TY_ASSIGN_OR_RETURN(out, value::Value::ReadJSON(tree));
  return {};
}

template <class T>
requires requires(const nlohmann::json& tree) {
  { T::ReadJSON(tree) } -> std::same_as<tessaly::Result<T>>;
}
Status read(const nlohmann::json& tree, std::string_view, T& out) {
  TY_ASSIGN_OR_RETURN(out, T::ReadJSON(tree));
  return {};
}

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

// Reads a record type's object with `members`; a null gives the empty
// record.
template <class T, class Members>
tessaly::Result<T> readObject(const nlohmann::json& tree, std::string_view where, Members members) {
  T item{};
  if (tree.is_null()) return item;
  if (!tree.is_object()) return std::unexpected(json::WrongType(where, "an object", tree));
  TY_TRY(members(item));
  return item;
}

template <class T>
tessaly::Result<std::string> toJSON(const T& item) {
  json::Writer out;
  TY_TRY(item.WriteJSON(out));
  return std::move(out).Take();
}

template <class T>
tessaly::Result<T> fromJSON(std::string_view text) {
  TY_ASSIGN_OR_RETURN(const nlohmann::json tree, json::Parse(text));
  return T::ReadJSON(tree);
}

}  // namespace

Status Button::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(writeMember(out, "ID", ID));
  TY_TRY(writeMember(out, "Label", Label));
  out.EndObject();
  return {};
}

tessaly::Result<Button> Button::ReadJSON(const nlohmann::json& tree) {
  return readObject<Button>(tree, "Button", [&](Button& b) -> Status {
    TY_TRY(readMember(tree, "ID", b.ID));
    return readMember(tree, "Label", b.Label);
  });
}

Status GET::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(writeMember(out, "name", Name));
  if (!Label.empty()) TY_TRY(writeMember(out, "label", Label));
  out.EndObject();
  return {};
}

tessaly::Result<GET> GET::ReadJSON(const nlohmann::json& tree) {
  return readObject<GET>(tree, "GET", [&](GET& g) -> Status {
    TY_TRY(readMember(tree, "name", g.Name));
    return readMember(tree, "label", g.Label);
  });
}

Status DialogRef::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(writeMember(out, "Name", Name));
  TY_TRY(writeKept(out, "Initial", Initial));
  TY_TRY(writeKept(out, "GetList", GetList));
  TY_TRY(writeMember(out, "AcceptLabel", AcceptLabel));
  TY_TRY(writeMember(out, "CancelLabel", CancelLabel));
  out.EndObject();
  return {};
}

tessaly::Result<DialogRef> DialogRef::ReadJSON(const nlohmann::json& tree) {
  return readObject<DialogRef>(tree, "DialogRef", [&](DialogRef& d) -> Status {
    TY_TRY(readMember(tree, "Name", d.Name));
    TY_TRY(readMember(tree, "Initial", d.Initial));
    TY_TRY(readMember(tree, "GetList", d.GetList));
    TY_TRY(readMember(tree, "AcceptLabel", d.AcceptLabel));
    return readMember(tree, "CancelLabel", d.CancelLabel);
  });
}

Status Decision::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(writeMember(out, "ID", ID));
  TY_TRY(writeMember(out, "Title", Title));
  TY_TRY(writeMember(out, "Question", Question));
  TY_TRY(writeMember(out, "Severity", Severity));
  TY_TRY(writeMember(out, "Buttons", Buttons));
  TY_TRY(writeMember(out, "Default", Default));
  TY_TRY(writeMember(out, "Cancel", Cancel));
  TY_TRY(writeMember(out, "Dialog", Dialog));
  TY_TRY(writeMember(out, "Facts", Facts));
  TY_TRY(writeMember(out, "Issues", Issues));
  out.EndObject();
  return {};
}

tessaly::Result<std::string> Decision::ToJSON() const { return toJSON(*this); }

tessaly::Result<Decision> Decision::FromJSON(std::string_view text) {
  return fromJSON<Decision>(text);
}

tessaly::Result<Decision> Decision::ReadJSON(const nlohmann::json& tree) {
  return readObject<Decision>(tree, "Decision", [&](Decision& d) -> Status {
    TY_TRY(readMember(tree, "ID", d.ID));
    TY_TRY(readMember(tree, "Title", d.Title));
    TY_TRY(readMember(tree, "Question", d.Question));
    TY_TRY(readMember(tree, "Severity", d.Severity));
    TY_TRY(readMember(tree, "Buttons", d.Buttons));
    TY_TRY(readMember(tree, "Default", d.Default));
    TY_TRY(readMember(tree, "Cancel", d.Cancel));
    TY_TRY(readMember(tree, "Dialog", d.Dialog));
    TY_TRY(readMember(tree, "Facts", d.Facts));
    return readMember(tree, "Issues", d.Issues);
  });
}

Status Answer::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(writeMember(out, "Scope", Scope));
  TY_TRY(writeMember(out, "DecisionID", DecisionID));
  TY_TRY(writeMember(out, "Cancelled", Cancelled));
  TY_TRY(writeMember(out, "Button", Button));
  TY_TRY(writeMember(out, "Values", Values));
  TY_TRY(writeMember(out, "Facts", Facts));
  TY_TRY(writeMember(out, "Revision", Revision));
  out.EndObject();
  return {};
}

tessaly::Result<std::string> Answer::ToJSON() const { return toJSON(*this); }

tessaly::Result<Answer> Answer::FromJSON(std::string_view text) { return fromJSON<Answer>(text); }

tessaly::Result<Answer> Answer::ReadJSON(const nlohmann::json& tree) {
  return readObject<Answer>(tree, "Answer", [&](Answer& a) -> Status {
    TY_TRY(readMember(tree, "Scope", a.Scope));
    TY_TRY(readMember(tree, "DecisionID", a.DecisionID));
    TY_TRY(readMember(tree, "Cancelled", a.Cancelled));
    TY_TRY(readMember(tree, "Button", a.Button));
    TY_TRY(readMember(tree, "Values", a.Values));
    TY_TRY(readMember(tree, "Facts", a.Facts));
    return readMember(tree, "Revision", a.Revision);
  });
}

Status Ref::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(writeMember(out, "Entity", Entity));
  TY_TRY(writeKept(out, "ID", ID));
  out.EndObject();
  return {};
}

tessaly::Result<Ref> Ref::ReadJSON(const nlohmann::json& tree) {
  return readObject<Ref>(tree, "Ref", [&](Ref& r) -> Status {
    TY_TRY(readMember(tree, "Entity", r.Entity));
    return readMember(tree, "ID", r.ID);
  });
}

Status ReplacementResult::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(writeMember(out, "Original", Original));
  TY_TRY(writeMember(out, "Replacement", Replacement));
  out.EndObject();
  return {};
}

tessaly::Result<ReplacementResult> ReplacementResult::ReadJSON(const nlohmann::json& tree) {
  return readObject<ReplacementResult>(tree, "ReplacementResult",
                                       [&](ReplacementResult& r) -> Status {
                                         TY_TRY(readMember(tree, "Original", r.Original));
                                         return readMember(tree, "Replacement", r.Replacement);
                                       });
}

Status Result::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  if (OwnerVersion != 0) TY_TRY(writeMember(out, "OwnerVersion", OwnerVersion));
  TY_TRY(writeMember(out, "Outcome", Outcome));
  TY_TRY(writeMember(out, "Message", Message));
  TY_TRY(writeMember(out, "Navigation", Navigation));
  TY_TRY(writeMember(out, "Created", Created));
  TY_TRY(writeMember(out, "Replacements", Replacements));
  TY_TRY(writeMember(out, "Data", Data));
  out.EndObject();
  return {};
}

tessaly::Result<std::string> Result::ToJSON() const { return toJSON(*this); }

tessaly::Result<Result> Result::FromJSON(std::string_view text) { return fromJSON<Result>(text); }

tessaly::Result<Result> Result::ReadJSON(const nlohmann::json& tree) {
  return readObject<Result>(tree, "Result", [&](Result& r) -> Status {
    TY_TRY(readMember(tree, "OwnerVersion", r.OwnerVersion));
    TY_TRY(readMember(tree, "Outcome", r.Outcome));
    TY_TRY(readMember(tree, "Message", r.Message));
    TY_TRY(readMember(tree, "Navigation", r.Navigation));
    TY_TRY(readMember(tree, "Created", r.Created));
    TY_TRY(readMember(tree, "Replacements", r.Replacements));
    return readMember(tree, "Data", r.Data);
  });
}

}  // namespace tessaly::work
