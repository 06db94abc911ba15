// Names as xBase compares them: ASCII letters without regard to case.
#ifndef XBASE_NAMES_H_
#define XBASE_NAMES_H_

#include <string>
#include <string_view>

namespace xbase {

// `text` with the ASCII letters a to z in upper case; other bytes kept.
std::string AsciiUpper(std::string_view text);

// Whether `a` and `b` are equal when ASCII letters are compared without
// regard to case.
bool EqualIgnoringCase(std::string_view a, std::string_view b);

// Whether `name` is an xBase name: a letter or underscore, then letters,
// digits and underscores.
bool IsName(std::string_view name);

}  // namespace xbase

#endif  // XBASE_NAMES_H_
