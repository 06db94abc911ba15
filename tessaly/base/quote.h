// Message formatting shared by every package: Go-style quoting of texts and
// runes, lists printed as [a b c], and the shortest text of a float.
#ifndef TESSALY_BASE_QUOTE_H_
#define TESSALY_BASE_QUOTE_H_

#include <fmt/format.h>

#include <string>
#include <string_view>

namespace tessaly {

// `text` in double quotes: \a \b \f \n \r \t \v \\ \" escaped, other control
// characters and invalid bytes as \xhh, non-printable code points as \uhhhh
// or \Uhhhhhhhh, printable Unicode kept as it is.
std::string Quote(std::string_view text);

// A code point in single quotes with the same escapes ('Q', '\'', '\x00').
std::string QuoteRune(char32_t rune);

// The shortest decimal text that reads back to the same double: exponent
// form when the decimal exponent is below -4 or from 6 on (1e+06, 1.5e-05),
// positional otherwise (999999, 0.0001); "NaN", "+Inf", "-Inf" by name.
std::string FormatFloat(double number);

// Elements separated by blanks inside square brackets, each printed with fmt
// ({}): [a b c]; [] when empty.
template <class Range>
std::string FormatList(const Range& items) {
  std::string out = "[";
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ' ';
    first = false;
    fmt::format_to(std::back_inserter(out), "{}", item);
  }
  out += ']';
  return out;
}

}  // namespace tessaly

#endif  // TESSALY_BASE_QUOTE_H_
