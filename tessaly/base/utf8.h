// UTF-8 decoding and encoding with the conventions the whole system shares:
// an invalid or truncated sequence decodes as U+FFFD with a width of one
// byte, so that a scan always moves forward and can report the bad byte.
#ifndef TESSALY_BASE_UTF8_H_
#define TESSALY_BASE_UTF8_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace tessaly::utf8 {

inline constexpr char32_t kRuneError = U'\uFFFD';
inline constexpr char32_t kMaxRune = U'\U0010FFFF';

struct Decoded {
  char32_t rune;      // kRuneError for an invalid sequence
  std::size_t width;  // bytes consumed: 1..4, and 1 for an invalid sequence
};

// Decodes the code point that starts `text`. Surrogates, overlong forms and
// values above U+10FFFF are invalid. An empty `text` gives kRuneError with a
// width of 0.
Decoded DecodeRune(std::string_view text);

// True when `text` is entirely valid UTF-8.
bool Valid(std::string_view text);

// True when `rune` may be encoded: at most U+10FFFF and not a surrogate.
bool ValidRune(char32_t rune);

// Appends the encoding of `rune`; an invalid rune is written as U+FFFD.
void AppendRune(std::string& out, char32_t rune);

// Number of code points, counting each invalid byte as one.
std::size_t RuneCount(std::string_view text);

// Decodes `text` into code points (invalid bytes become U+FFFD).
std::u32string Decode(std::string_view text);
// Encodes code points as UTF-8.
std::string Encode(std::u32string_view runes);

}  // namespace tessaly::utf8

#endif  // TESSALY_BASE_UTF8_H_
