// The generated Unicode tables (unicode_tables.cc) and the types of their
// rows; only unicode.cc reads them.
#ifndef TESSALY_BASE_UNICODE_INTERNAL_H_
#define TESSALY_BASE_UNICODE_INTERNAL_H_

#include <span>

namespace tessaly::unicode::internal {

// The code points lo..hi, both included.
struct RuneRange {
  char32_t lo;
  char32_t hi;
};

struct RunePair {
  char32_t from;
  char32_t to;
};

// Sorted, disjoint and not touching.
extern const std::span<const RuneRange> kLetters;        // L
extern const std::span<const RuneRange> kDecimalDigits;  // Nd
extern const std::span<const RuneRange> kNumbers;        // N
extern const std::span<const RuneRange> kPrintables;     // L, M, N, P, S and U+0020
extern const std::span<const RuneRange> kSpaces;         // White_Space

// Sorted by `from`; runes that map to themselves are left out.
extern const std::span<const RunePair> kToUpper;
extern const std::span<const RunePair> kToLower;
// Every member of a case-folding orbit, sorted, with the next member of its
// orbit (the largest member with the smallest).
extern const std::span<const RunePair> kFoldOrbits;

}  // namespace tessaly::unicode::internal

#endif  // TESSALY_BASE_UNICODE_INTERNAL_H_
