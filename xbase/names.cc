/*
 * Compares and checks names by ASCII letters alone, sharing one byte-wise upper-casing that
 * ignores the locale and keeps bytes above 0x7F.
 */
#include "xbase/names.h"

namespace xbase {
namespace {

char upperByte(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

std::string AsciiUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = upperByte(c);
  return out;
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (upperByte(a[i]) != upperByte(b[i])) return false;
  }
  return true;
}

bool IsName(std::string_view name) {
  if (name.empty()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = upperByte(name[i]);
    bool letter = (c >= 'A' && c <= 'Z') || c == '_';
    bool digit = c >= '0' && c <= '9';
    // A digit counts only after the first position: "A1" is a name, "1A" is not.
    if (!letter && !(digit && i > 0)) return false;
  }
  return true;
}

}  // namespace xbase
