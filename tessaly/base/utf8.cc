/*
 * Converts between UTF-8 bytes and code points. DecodeRune does the checking for every reader
 * here: Valid, RuneCount and Decode step through a text by the width it returns, with a shortcut
 * for ASCII in the first two. AppendRune is its counterpart, and Encode calls it for each rune.
 * Bad input is never an error on either side but becomes U+FFFD.
 */
#include "tessaly/base/utf8.h"

#include <cstdint>

namespace tessaly::utf8 {
namespace {

constexpr Decoded kInvalid{kRuneError, 1};

constexpr bool isContinuation(std::uint8_t byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

// The lead byte fixes the length and the range of the second byte; the
// narrowed ranges after E0, ED, F0 and F4 are what exclude overlong forms,
// surrogates and values above U+10FFFF.
Decoded DecodeRune(std::string_view text) {
  if (text.empty()) return {kRuneError, 0};
  const auto lead = static_cast<std::uint8_t>(text[0]);
  if (lead < 0x80) return {lead, 1};

  std::size_t width;
  char32_t rune;
  std::uint8_t second_lo = 0x80;
  std::uint8_t second_hi = 0xBF;
  if (lead < 0xC2) {
    return kInvalid;  // a continuation byte, or the lead of an overlong pair
  } else if (lead < 0xE0) {
    width = 2;
    rune = lead & 0x1F;
  } else if (lead < 0xF0) {
    width = 3;
    rune = lead & 0x0F;
    // E0 9F BF would give 0x7FF, which fits in two bytes, so the second byte has to start at A0.
    if (lead == 0xE0) second_lo = 0xA0;
    if (lead == 0xED) second_hi = 0x9F;
  } else if (lead < 0xF5) {
    width = 4;
    rune = lead & 0x07;
    if (lead == 0xF0) second_lo = 0x90;
    if (lead == 0xF4) second_hi = 0x8F;
  } else {
    return kInvalid;
  }
  // Has to come before the reads below, which index up to width - 1.
  if (text.size() < width) return kInvalid;

  const auto second = static_cast<std::uint8_t>(text[1]);
  if (second < second_lo || second > second_hi) return kInvalid;
  // Each continuation byte adds six bits. E2 82 AC goes from 0x2 to 0x82 to 0x20AC, the euro sign.
  rune = rune << 6 | (second & 0x3F);
  for (std::size_t i = 2; i < width; ++i) {
    const auto byte = static_cast<std::uint8_t>(text[i]);
    if (!isContinuation(byte)) return kInvalid;
    rune = rune << 6 | (byte & 0x3F);
  }
  return {rune, width};
}

bool Valid(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<std::uint8_t>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const Decoded d = DecodeRune(text.substr(i));
    // Both tests are needed: a correctly encoded U+FFFD gives the same rune but with width 3.
    if (d.rune == kRuneError && d.width == 1) return false;
    i += d.width;
  }
  return true;
}

bool ValidRune(char32_t rune) { return rune <= kMaxRune && (rune < 0xD800 || rune > 0xDFFF); }

void AppendRune(std::string& out, char32_t rune) {
  // Replaced before the length is chosen, so the last branch sees nothing above U+10FFFF and four
  // bytes are enough.
  if (!ValidRune(rune)) rune = kRuneError;
  if (rune < 0x80) {
    out.push_back(static_cast<char>(rune));
  } else if (rune < 0x800) {
    // The shift binds tighter than the bitwise or. U+00E9 gives C0 | 3 = C3, then 80 | 29 = A9.
    out.push_back(static_cast<char>(0xC0 | rune >> 6));
    out.push_back(static_cast<char>(0x80 | (rune & 0x3F)));
  } else if (rune < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | rune >> 12));
    out.push_back(static_cast<char>(0x80 | (rune >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (rune & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | rune >> 18));
    out.push_back(static_cast<char>(0x80 | (rune >> 12 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (rune >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (rune & 0x3F)));
  }
}

std::size_t RuneCount(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) {
    i += static_cast<std::uint8_t>(text[i]) < 0x80 ? 1 : DecodeRune(text.substr(i)).width;
  }
  return count;
}

std::u32string Decode(std::string_view text) {
  std::u32string runes;
  // Every code point uses at least one byte, so the byte count is enough room for all of them.
  runes.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Decoded d = DecodeRune(text.substr(i));
    runes.push_back(d.rune);
    i += d.width;
  }
  return runes;
}

std::string Encode(std::u32string_view runes) {
  std::string out;
  // Only a lower bound, exact for pure ASCII; other runes take two to four bytes and the string
  // grows.
  out.reserve(runes.size());
  for (char32_t rune : runes) AppendRune(out, rune);
  return out;
}

}  // namespace tessaly::utf8
