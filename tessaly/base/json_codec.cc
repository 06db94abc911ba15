/*
 * Supplies the non-template ends of the codec: writing and reading text, bools and instants, plus
 * the check a record reader makes before its members. Writers append one value to the Writer
 * passed in. Readers return early on null, so the caller's earlier value stays, and otherwise
 * report errors under the name in `where`.
 */
#include "tessaly/base/json_codec.h"

#include <chrono>

namespace tessaly::json {
namespace {

// The instants that RFC 3339 text can hold: the years 0000..9999.
constexpr Instant kFirstInstant{std::chrono::sys_days{std::chrono::year{0} / 1 / 1}};
// Exclusive bound, so fractions of the last second of 9999 still pass.
constexpr Instant kEndInstant{std::chrono::sys_days{std::chrono::year{10000} / 1 / 1}};

}  // namespace

Status Write(Writer& out, const std::string& text) {
  out.String(text);
  return {};
}

Status Write(Writer& out, bool flag) {
  out.Bool(flag);
  return {};
}

Status Write(Writer& out, Instant instant) {
  if (instant < kFirstInstant || instant >= kEndInstant) {
    return std::unexpected(Error::New("json: instant outside the years 0000..9999"));
  }
  out.String(FormatRFC3339(instant));
  return {};
}

Status Read(const nlohmann::json& tree, std::string_view where, std::string& out) {
  if (tree.is_null()) return {};
  TY_ASSIGN_OR_RETURN(out, ReadString(tree, where));
  return {};
}

Status Read(const nlohmann::json& tree, std::string_view where, bool& out) {
  if (tree.is_null()) return {};
  TY_ASSIGN_OR_RETURN(out, ReadBool(tree, where));
  return {};
}

Status Read(const nlohmann::json& tree, std::string_view where, Instant& out) {
  if (tree.is_null()) return {};
  TY_ASSIGN_OR_RETURN(const std::string text, ReadString(tree, where));
  // Parsed apart from `out`, which is assigned only once the text proves valid.
  Result<Instant> instant = ParseRFC3339(text);
  if (!instant) return std::unexpected(Errorf("json: {}: {}", where, instant.error()));
  out = *instant;
  return {};
}

Result<bool> ReadObject(const nlohmann::json& tree, std::string_view where) {
  // False is a success, so callers test the value as well as the error.
  if (tree.is_null()) return false;
  if (!tree.is_object()) return std::unexpected(WrongType(where, "an object", tree));
  return true;
}

}  // namespace tessaly::json
