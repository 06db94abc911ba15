// Unicode character data, version 17.0.0, for the few properties the system
// relies on. The tables are generated from the Unicode Character Database by
// scripts/gen_unicode_tables.mjs into unicode_tables.cc; the version is fixed
// because stored key columns depend on it.
#ifndef TESSALY_BASE_UNICODE_H_
#define TESSALY_BASE_UNICODE_H_

#include <string>
#include <string_view>

namespace tessaly::unicode {

inline constexpr std::string_view kVersion = "17.0.0";

bool IsLetter(char32_t rune);        // general category L
bool IsDecimalDigit(char32_t rune);  // general category Nd
bool IsNumber(char32_t rune);        // general category N (Nd, Nl, No)
bool IsSpace(char32_t rune);         // the White_Space property
// Letters, marks, numbers, punctuation, symbols and U+0020 SPACE: what a
// quoted message shows as it is rather than escaped.
bool IsPrint(char32_t rune);

// Simple (one-to-one) case mappings; a rune without a mapping maps to itself.
char32_t ToUpper(char32_t rune);
char32_t ToLower(char32_t rune);

// The next code point of the rune's case-folding orbit: the set of code
// points that simple case folding (statuses C and S) treats as equal,
// walked in ascending order and wrapping from the largest to the smallest.
// A rune without an orbit gives itself. SimpleFold(U'K') is U'k',
// SimpleFold(U'k') is U'\u212A' (KELVIN SIGN), and that gives U'K' again.
char32_t SimpleFold(char32_t rune);
// The smallest code point of the rune's orbit (the rune itself when it has
// none): K, k and KELVIN SIGN all give K.
char32_t FoldSmallest(char32_t rune);

// True when the two texts are equal under simple case folding, code point by
// code point ("Kind" and "KIND" and "\u212Aind" are all equal). Invalid bytes
// compare as U+FFFD.
bool EqualFold(std::string_view a, std::string_view b);

// Code point by code point mappings of UTF-8 text; invalid bytes are kept.
std::string ToUpper(std::string_view text);
std::string ToLower(std::string_view text);

// `text` without leading and trailing white space (the White_Space property).
std::string_view TrimSpace(std::string_view text);

}  // namespace tessaly::unicode

#endif  // TESSALY_BASE_UNICODE_H_
