/*
 * Judges picture strings without keeping any state. One function compares trimmed text with a
 * fixed word; the other walks the function group code point by code point and returns at the first
 * fault. The second does not trim, so a blank before the @ means the group is not checked.
 */
#include "tessaly/dict/picture.h"

#include "tessaly/base/quote.h"
#include "tessaly/base/unicode.h"
#include "tessaly/base/utf8.h"

namespace tessaly::dict {
namespace {

constexpr std::string_view kComboBox = "COMBOBOX";
constexpr std::string_view kFunctions = "!RZBKDECX()";
constexpr int kMaxViewport = 65535;

bool isASCIIDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool ComboBox(std::string_view picture) {
  std::string_view text = unicode::TrimSpace(picture);
  if (unicode::EqualFold(text, kComboBox)) return true;
  if (!text.starts_with('@')) return false;
  std::size_t blank = text.find(' ');
  if (blank == std::string_view::npos) return false;
  return unicode::EqualFold(unicode::TrimSpace(text.substr(blank + 1)), kComboBox);
}

Status CheckPicture(std::string_view picture) {
  if (!picture.starts_with('@') || picture == "@9") return {};
  std::string_view rest = picture.substr(1);
  // functions is a view into this copy, so the copy must outlive the loop.
  const std::string group = unicode::ToUpper(rest.substr(0, rest.find(' ')));
  std::string_view functions = group;
  while (!functions.empty()) {
    utf8::Decoded d = utf8::DecodeRune(functions);
    functions.remove_prefix(d.width);
    if (d.rune == U'S') {
      // The digits that follow give the viewport; too many digits is simply
      // too large a width.
      std::size_t digits = 0;
      long width = 0;
      while (digits < functions.size() && isASCIIDigit(functions[digits])) {
        // Growth stops past the limit, at 655359 at most, so a long run of digits is consumed
        // without overflow.
        if (width <= kMaxViewport) width = width * 10 + (functions[digits] - '0');
        ++digits;
      }
      if (width < 1 || width > kMaxViewport) {
        return std::unexpected(
            Error::New(fmt::format("picture {}: invalid S viewport", Quote(picture))));
      }
      functions.remove_prefix(digits);
      continue;
    }
    // The range test must come first: U+0152 cast to char would pass as R.
    if (d.rune >= 0x80 || kFunctions.find(static_cast<char>(d.rune)) == std::string_view::npos) {
      return std::unexpected(Error::New(
          fmt::format("picture {}: unknown function {}", Quote(picture), QuoteRune(d.rune))));
    }
  }
  return {};
}

}  // namespace tessaly::dict
