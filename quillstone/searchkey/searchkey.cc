/*
 * Folds a text letter by letter through a fixed rule that does not depend on the locale.
 */
#include "quillstone/searchkey/searchkey.h"

#include "tessaly/base/utf8.h"

namespace quillstone::searchkey {
namespace {

char32_t upperLetter(char32_t rune) {
  if (rune >= U'a' && rune <= U'z') return rune - U'a' + U'A';
  // These capitals lie 0x20 below their small letters. The division sign sits within the range and
  // would otherwise turn into the multiplication sign, U+00D7.
  if (rune >= U'\u00E0' && rune <= U'\u00FE' && rune != U'\u00F7') return rune - 0x20;
  switch (rune) {
    case U'\u00FF':
      return U'\u0178';
    case U'\u0153':
    case U'\u0161':
    case U'\u017E':
      // Each of these capitals comes directly before its small letter: U+0153 becomes U+0152.
      return rune - 1;
    default:
      return rune;
  }
}

}  // namespace

std::string Upper(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const tessaly::utf8::Decoded d = tessaly::utf8::DecodeRune(text);
    const char32_t upper = upperLetter(d.rune);
    if (upper == d.rune) {
      // Copies the original bytes and not the decoded character, so a byte that is not valid UTF-8
      // survives unchanged.
      out.append(text.substr(0, d.width));
    } else {
      tessaly::utf8::AppendRune(out, upper);
    }
    text.remove_prefix(d.width);
  }
  return out;
}

}  // namespace quillstone::searchkey
