/*
 * Builds customer names and keys by joining record fields, then cutting or padding them by decoded
 * characters. Trimming comes last in both the personal name and the billing key, so a cut that
 * lands on a blank leaves none behind.
 */
#include "quillstone/store/names.h"

#include "tessaly/base/unicode.h"
#include "tessaly/base/utf8.h"

namespace quillstone::store {

namespace utf8 = tessaly::utf8;

std::string_view TrimTrailingBlanks(std::string_view text) {
  const std::size_t end = text.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
}

std::string FirstCharacters(std::string_view text, std::size_t count, bool pad) {
  std::size_t at = 0;
  std::size_t taken = 0;
  // `at` moves by whole decoded runes, so a cut does not split a multi-byte character: "É" counts
  // once but advances two bytes.
  while (taken < count && at < text.size()) {
    at += utf8::DecodeRune(text.substr(at)).width;
    ++taken;
  }
  std::string out(text.substr(0, at));
  // `taken` cannot exceed `count`, so the subtraction does not wrap.
  if (pad) out.append(count - taken, ' ');
  return out;
}

std::string OrderPersonalName(const Values& values) {
  std::string name(TrimTrailingBlanks(Text(values, "SALUTATION")));
  name += ' ';
  name += TrimTrailingBlanks(Text(values, "F_NAME"));
  name += ' ';
  name += Text(values, "L_NAME");
  return std::string(TrimTrailingBlanks(FirstCharacters(name, 35)));
}

std::string OrderAccountName(const Values& values) {
  const std::string company = Text(values, "COMPANY");
  const std::string_view trimmed = TrimTrailingBlanks(company);
  if (!trimmed.empty()) return std::string(trimmed);
  return OrderPersonalName(values);
}

std::string CustomerBillingKey(std::string_view phone, std::string_view name) {
  // Padding the phone puts the name at a fixed character offset: "555" gets ten blanks.
  const std::string key = FirstCharacters(phone, 13, true) + FirstCharacters(name, 35, true);
  return std::string(TrimTrailingBlanks(key));
}

std::string zeroText(const Values& values, std::string_view field) {
  std::string text = Text(values, field);
  if (tessaly::unicode::TrimSpace(text).empty()) return "0";
  return text;
}

}  // namespace quillstone::store
