/*
 * Converts between Windows-1252 bytes and UTF-8 text through one 32-entry table, which runeOf
 * indexes and byteOf searches in reverse. Decoding goes byte by byte and has no failing case. Both
 * public encoders run the same loop, where a flag chooses between stopping at the first bad
 * character and writing a question mark.
 */
#include "xbase/codepage.h"

#include <array>
#include <optional>

#include "tessaly/base/utf8.h"

namespace xbase {
namespace {

namespace utf8 = tessaly::utf8;

// Code points of the bytes 80 to 9F. The five bytes the code page leaves
// undefined stand for the C1 control of the same value.
constexpr std::array<char32_t, 32> kHighControls = {
    U'\u20AC', U'\u0081', U'\u201A', U'\u0192', U'\u201E', U'\u2026', U'\u2020', U'\u2021',
    U'\u02C6', U'\u2030', U'\u0160', U'\u2039', U'\u0152', U'\u008D', U'\u017D', U'\u008F',
    U'\u0090', U'\u2018', U'\u2019', U'\u201C', U'\u201D', U'\u2022', U'\u2013', U'\u2014',
    U'\u02DC', U'\u2122', U'\u0161', U'\u203A', U'\u0153', U'\u009D', U'\u017E', U'\u0178',
};

constexpr unsigned char kHighFirst = 0x80;
constexpr unsigned char kHighLast = 0x9F;

char32_t runeOf(unsigned char byte) {
  if (byte >= kHighFirst && byte <= kHighLast) return kHighControls[byte - kHighFirst];
  return byte;
}

// Code points 80 to 9F are looked up in the table like those above FF. U+0081 is found at index 1
// and gives byte 81, while U+0080 is absent, because byte 80 means U+20AC.
std::optional<char> byteOf(char32_t rune) {
  if (rune < kHighFirst || (rune > kHighLast && rune <= 0xFF)) return static_cast<char>(rune);
  for (std::size_t i = 0; i < kHighControls.size(); ++i) {
    if (kHighControls[i] == rune) return static_cast<char>(kHighFirst + i);
  }
  return std::nullopt;
}

// Encodes `text`; with `lossy` every character that has no byte, and every
// invalid byte, becomes "?", otherwise the first of them fails.
Result<std::string> encode(std::string_view text, bool lossy) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    utf8::Decoded decoded = utf8::DecodeRune(text.substr(i));
    // The error rune could also be a validly encoded character of the text; width 1 marks a byte
    // that failed to decode.
    bool invalid = decoded.rune == utf8::kRuneError && decoded.width == 1;
    std::optional<char> byte = invalid ? std::nullopt : byteOf(decoded.rune);
    if (!byte && !lossy) {
      if (invalid) {
        return std::unexpected(Errorf("{}: invalid UTF-8 byte 0x{:02X} at offset {}", ErrEncoding,
                                      static_cast<unsigned char>(text[i]), i));
      }
      return std::unexpected(Errorf("{}: U+{:04X} at offset {} is not in Windows-1252", ErrEncoding,
                                    static_cast<std::uint32_t>(decoded.rune), i));
    }
    out += byte.value_or('?');
    // An invalid byte advances by one, so two bad bytes in a row give two question marks.
    i += decoded.width;
  }
  return out;
}

}  // namespace

std::string DecodeCp1252(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte < kHighFirst) {
      out += c;
    } else {
      utf8::AppendRune(out, runeOf(byte));
    }
  }
  return out;
}

Result<std::string> EncodeCp1252(std::string_view text) { return encode(text, false); }

// Dereferencing needs no check, because with `lossy` set encode passes over both error returns.
std::string EncodeCp1252Lossy(std::string_view text) { return *encode(text, true); }

}  // namespace xbase
