/*
 * Tests, splits and quotes names in single passes over the text, without shared state.
 */
#include "quillstone/schema/names.h"

#include "tessaly/base/unicode.h"
#include "tessaly/base/utf8.h"

namespace quillstone::schema {

bool IsIdentifier(std::string_view name) {
  // The test for an empty name must come first, since front() needs at least one character.
  if (name.empty() || name.front() < 'A' || name.front() > 'Z') return false;
  for (const char c : name) {
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!allowed) return false;
  }
  return true;
}

std::vector<std::string> SplitNames(std::string_view text) {
  std::vector<std::string> names;
  // npos means that no name is open. For "AB C", start is 0 until the blank at 2 closes "AB", then
  // 3 for "C".
  std::size_t start = std::string_view::npos;
  std::size_t at = 0;
  while (at < text.size()) {
    const tessaly::utf8::Decoded decoded = tessaly::utf8::DecodeRune(text.substr(at));
    const bool space = tessaly::unicode::IsSpace(decoded.rune);
    if (space && start != std::string_view::npos) {
      names.emplace_back(text.substr(start, at - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = at;
    }
    at += decoded.width;
  }
  // The last name has no white space behind it to close it.
  if (start != std::string_view::npos) names.emplace_back(text.substr(start));
  return names;
}

std::string QuoteIdentifier(std::string_view name) {
  std::string out = "\"";
  for (const char c : name) {
    out += c;
    // A name a"b comes out as "a""b".
    if (c == '"') out += '"';
  }
  return out + '"';
}

}  // namespace quillstone::schema
