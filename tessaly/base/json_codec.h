// Writing and reading record types by the JSON rules of json.h, member by
// member, so that each record type's JSON code is a plain list of its
// members:
//
//   Status Line::WriteJSON(json::Writer& out) const {
//     out.BeginObject();
//     TY_TRY(json::WriteMemberOmitEmpty(out, "Working", Working));
//     TY_TRY(json::WriteMember(out, "Values", Values));
//     out.EndObject();
//     return {};
//   }
//
// The overloads below cover texts, whole numbers, bools, instants, optional
// values (null when absent), lists, maps with text keys (ascending key
// order; a plain list or map is null when empty, an optional one is [] or
// {} when present and empty) and every type that has a `Status WriteJSON(json::Writer&) const`
// and a `static Result<T> ReadJSON(const nlohmann::json&)` of its own.
// Reading matches member names without regard to case (json::Member) and
// leaves a missing or null member as it was.
//
// Include this header only in .cc files: it brings in nlohmann/json.hpp.
#ifndef TESSALY_BASE_JSON_CODEC_H_
#define TESSALY_BASE_JSON_CODEC_H_

#include <concepts>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "tessaly/base/error.h"
#include "tessaly/base/json.h"
#include "tessaly/base/time.h"

namespace tessaly::json {

template <class T>
concept SelfWriting = requires(const T& item, Writer& out) {
  { item.WriteJSON(out) } -> std::same_as<Status>;
};

template <class T>
concept SelfReading = requires(const nlohmann::json& tree) {
  { T::ReadJSON(tree) } -> std::same_as<Result<T>>;
};

// ---- Writing: each overload writes one JSON value.

template <class T>
concept WholeNumber = std::integral<T> && !std::same_as<T, bool>;

Status Write(Writer& out, const std::string& text);
Status Write(Writer& out, bool flag);
template <WholeNumber T>
Status Write(Writer& out, T number) {
  if constexpr (std::is_signed_v<T>) {
    out.Int(number);
  } else {
    out.Uint(number);
  }
  return {};
}
// RFC 3339 text in UTC; an instant outside the years 0000..9999, which that
// text cannot hold, is refused.
Status Write(Writer& out, Instant instant);

template <SelfWriting T>
Status Write(Writer& out, const T& item) {
  return item.WriteJSON(out);
}

template <class T>
Status Write(Writer& out, const std::optional<T>& item);
template <class T>
Status Write(Writer& out, const std::vector<T>& items);
template <class T>
Status Write(Writer& out, const std::map<std::string, T>& items);

// The elements of a list or map, also of an empty one ([] and {}).
template <class T>
Status WriteElements(Writer& out, const std::vector<T>& items) {
  out.BeginArray();
  for (const T& item : items) TY_TRY(Write(out, item));
  out.EndArray();
  return {};
}

template <class T>
Status WriteElements(Writer& out, const std::map<std::string, T>& items) {
  out.BeginObject();
  for (const auto& [key, item] : items) {
    out.Key(key);
    TY_TRY(Write(out, item));
  }
  out.EndObject();
  return {};
}

// An absent value is null. A present list or map is written with its
// elements even when it has none: std::optional is how a record type says
// that its absent and its empty list differ.
template <class T>
Status Write(Writer& out, const std::optional<T>& item) {
  if (!item) {
    out.Null();
    return {};
  }
  if constexpr (requires { WriteElements(out, *item); }) {
    return WriteElements(out, *item);
  } else {
    return Write(out, *item);
  }
}

// A plain list or map stands for one whose absence and emptiness are the
// same thing, so an empty one is written as null.
template <class T>
Status Write(Writer& out, const std::vector<T>& items) {
  if (items.empty()) {
    out.Null();
    return {};
  }
  return WriteElements(out, items);
}

template <class T>
Status Write(Writer& out, const std::map<std::string, T>& items) {
  if (items.empty()) {
    out.Null();
    return {};
  }
  return WriteElements(out, items);
}

template <class T>
Status WriteMember(Writer& out, std::string_view name, const T& item) {
  out.Key(name);
  return Write(out, item);
}

// Whether a member marked omitted-when-empty is left out: an empty text,
// list or map, zero, false, or an absent optional (or one holding an empty
// text, list or map).
inline bool IsEmpty(const std::string& text) { return text.empty(); }
inline bool IsEmpty(bool flag) { return !flag; }
template <WholeNumber T>
bool IsEmpty(T number) {
  return number == 0;
}
template <class T>
bool IsEmpty(const std::vector<T>& items) {
  return items.empty();
}
template <class T>
bool IsEmpty(const std::map<std::string, T>& items) {
  return items.empty();
}
template <class T>
bool IsEmpty(const std::optional<T>& item) {
  if (!item) return true;
  if constexpr (requires { item->empty(); }) {
    return item->empty();
  } else {
    return false;
  }
}

template <class T>
Status WriteMemberOmitEmpty(Writer& out, std::string_view name, const T& item) {
  if (IsEmpty(item)) return {};
  return WriteMember(out, name, item);
}

// The text of a value that writes itself.
template <SelfWriting T>
Result<std::string> ToText(const T& item) {
  Writer out;
  TY_TRY(item.WriteJSON(out));
  return std::move(out).Take();
}

// ---- Reading: each overload reads one JSON value into `out`; `where`
// names it in messages. A null leaves a text, number, bool or instant as it
// is and makes a list or map empty; a type that reads itself is handed the
// null and decides (a record type reads it as empty, a Value refuses it).

Status Read(const nlohmann::json& tree, std::string_view where, std::string& out);
Status Read(const nlohmann::json& tree, std::string_view where, bool& out);
// A whole number within the range of T; fractions and exponents are refused.
template <WholeNumber T>
Status Read(const nlohmann::json& tree, std::string_view where, T& out) {
  if (tree.is_null()) return {};
  TY_ASSIGN_OR_RETURN(const std::int64_t number, ReadInt64(tree, where));
  if (!std::in_range<T>(number)) {
    return std::unexpected(WrongType(where, "a whole number in range", tree));
  }
  out = static_cast<T>(number);
  return {};
}
Status Read(const nlohmann::json& tree, std::string_view where, Instant& out);

// A type whose ReadJSON also takes the name of the place it is read from
// (`static Result<T> ReadJSON(const nlohmann::json&, std::string_view where
// = "T")`) is given the member's name, so that its messages say where.
template <SelfReading T>
Status Read(const nlohmann::json& tree, std::string_view where, T& out) {
  if constexpr (requires { T::ReadJSON(tree, where); }) {
    TY_ASSIGN_OR_RETURN(out, T::ReadJSON(tree, where));
  } else {
    TY_ASSIGN_OR_RETURN(out, T::ReadJSON(tree));
  }
  return {};
}

template <class T>
Status Read(const nlohmann::json& tree, std::string_view where, std::optional<T>& out);
template <class T>
Status Read(const nlohmann::json& tree, std::string_view where, std::vector<T>& out);
template <class T>
Status Read(const nlohmann::json& tree, std::string_view where, std::map<std::string, T>& out);

// A null reads as absent.
template <class T>
Status Read(const nlohmann::json& tree, std::string_view where, std::optional<T>& out) {
  if (tree.is_null()) {
    out.reset();
    return {};
  }
  T item{};
  TY_TRY(Read(tree, where, item));
  out = std::move(item);
  return {};
}

template <class T>
Status Read(const nlohmann::json& tree, std::string_view where, std::vector<T>& out) {
  if (tree.is_null()) {
    out.clear();
    return {};
  }
  if (!tree.is_array()) return std::unexpected(WrongType(where, "an array", tree));
  std::vector<T> items;
  items.reserve(tree.size());
  for (const nlohmann::json& element : tree) {
    T item{};
    TY_TRY(Read(element, where, item));
    items.push_back(std::move(item));
  }
  out = std::move(items);
  return {};
}

template <class T>
Status Read(const nlohmann::json& tree, std::string_view where, std::map<std::string, T>& out) {
  if (tree.is_null()) {
    out.clear();
    return {};
  }
  if (!tree.is_object()) return std::unexpected(WrongType(where, "an object", tree));
  std::map<std::string, T> items;
  for (auto it = tree.begin(); it != tree.end(); ++it) {
    T item{};
    TY_TRY(Read(it.value(), where, item));
    items.insert_or_assign(it.key(), std::move(item));
  }
  out = std::move(items);
  return {};
}

// Reads the member `name` of `object` into `out`; a missing or null member
// leaves `out` as it is.
template <class T>
Status ReadMember(const nlohmann::json& object, std::string_view name, T& out) {
  const nlohmann::json* member = Member(object, name);
  if (member == nullptr || member->is_null()) return {};
  return Read(*member, name, out);
}

// For the reader of a record type: false for null (the record stays empty),
// true for an object, an error for anything else.
Result<bool> ReadObject(const nlohmann::json& tree, std::string_view where);

// A value that reads itself, from JSON text.
template <SelfReading T>
Result<T> FromText(std::string_view text) {
  TY_ASSIGN_OR_RETURN(const nlohmann::json tree, Parse(text));
  return T::ReadJSON(tree);
}

}  // namespace tessaly::json

#endif  // TESSALY_BASE_JSON_CODEC_H_
