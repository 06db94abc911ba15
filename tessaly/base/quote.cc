/*
 * Builds printable text from strings, code points and doubles for use in messages. Quote walks the
 * bytes one decoded code point at a time and QuoteRune handles a single one; both share
 * appendEscapedRune, so their escapes agree. FormatFloat is separate: it takes the shortest digits
 * from std::to_chars and lays them out again when the exponent is small enough for positional
 * form.
 */
#include "tessaly/base/quote.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "tessaly/base/unicode.h"
#include "tessaly/base/utf8.h"

namespace tessaly {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void appendHex(std::string& out, char32_t value, int digits) {
  // Writes the highest digit first: 0x1b with two digits gives 1 at shift 4, then b at shift 0.
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out += kHexDigits[(value >> shift) & 0xF];
  }
}

// Appends one code point as it appears between `quote` characters.
void appendEscapedRune(std::string& out, char32_t rune, char quote) {
  // Must come before the printable test, since a quote and a backslash are printable too. Only the
  // quote in use is escaped, so QuoteRune leaves a double quote alone.
  if (rune == static_cast<char32_t>(quote) || rune == U'\\') {
    out += '\\';
    out += static_cast<char>(rune);
    return;
  }
  if (unicode::IsPrint(rune)) {
    utf8::AppendRune(out, rune);
    return;
  }
  switch (rune) {
    case U'\a':
      out += "\\a";
      return;
    case U'\b':
      out += "\\b";
      return;
    case U'\f':
      out += "\\f";
      return;
    case U'\n':
      out += "\\n";
      return;
    case U'\r':
      out += "\\r";
      return;
    case U'\t':
      out += "\\t";
      return;
    case U'\v':
      out += "\\v";
      return;
    default:
      break;
  }
  if (rune < U' ' || rune == 0x7F) {
    out += "\\x";
    appendHex(out, rune, 2);
  } else if (rune < 0x10000) {
    out += "\\u";
    appendHex(out, rune, 4);
  } else {
    out += "\\U";
    appendHex(out, rune, 8);
  }
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  while (!text.empty()) {
    auto [rune, width] = utf8::DecodeRune(text);
    // The width tells a broken byte from a genuine U+FFFD in the text, which takes three bytes and
    // is kept as a character.
    if (rune == utf8::kRuneError && width == 1) {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(text[0]), 2);
    } else {
      appendEscapedRune(out, rune, '"');
    }
    text.remove_prefix(width);
  }
  out += '"';
  return out;
}

std::string QuoteRune(char32_t rune) {
  if (!utf8::ValidRune(rune)) rune = utf8::kRuneError;
  std::string out = "'";
  appendEscapedRune(out, rune, '\'');
  out += '\'';
  return out;
}

std::string FormatFloat(double number) {
  if (std::isnan(number)) return "NaN";
  if (std::isinf(number)) return number > 0 ? "+Inf" : "-Inf";

  // The shortest digits that read back to the same double, in exponent form:
  // [-]d[.ddd]e±XX.
  char buffer[64];
  // The longest result has 24 characters, as in -1.7976931348623157e+308, so the buffer is large
  // enough.
  auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::scientific);
  std::string_view scientific(buffer, end - buffer);
  std::size_t e_pos = scientific.find('e');
  int exponent = 0;
  // std::from_chars accepts a minus but no plus, so a plus is skipped: e+06 is read from "06",
  // e-05 from "-05".
  std::from_chars(scientific.data() + e_pos + (scientific[e_pos + 1] == '+' ? 2 : 1),
                  scientific.data() + scientific.size(), exponent);
  if (exponent < -4 || exponent >= 6) return std::string(scientific);

  std::string out;
  std::string_view mantissa = scientific.substr(0, e_pos);
  if (mantissa.front() == '-') {
    out += '-';
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits += c;
  }
  if (exponent < 0) {
    out += "0.";
    // For 1e-04 this adds three zeros after "0.", giving 0.0001.
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
    return out;
  }
  // Digits before the point: -42.125 arrives as -4.2125e+01, so 2 of the digits 42125 are whole.
  // For 100 the only digit is 1 and two zeros are filled in.
  auto whole = static_cast<std::size_t>(exponent) + 1;
  if (digits.size() <= whole) {
    out += digits;
    out.append(whole - digits.size(), '0');
  } else {
    out.append(digits, 0, whole);
    out += '.';
    out.append(digits, whole);
  }
  return out;
}

}  // namespace tessaly
