/*
 * Answers property and case questions about single code points by binary search in sorted tables,
 * with direct comparisons for most ASCII input. The text functions decode UTF-8 one code point at
 * a time, ask the rune functions, and step on by the decoded width. Invalid bytes decode as U+FFFD
 * with width 1, so the loops always advance. Nothing here keeps state between calls.
 */
#include "tessaly/base/unicode.h"

#include <algorithm>
#include <cstdint>
#include <span>

#include "tessaly/base/unicode_internal.h"
#include "tessaly/base/utf8.h"

namespace tessaly::unicode {
namespace {

using internal::RunePair;
using internal::RuneRange;

constexpr char32_t kAsciiEnd = 0x80;

// Finds the first range that ends at or after the rune. As the ranges are sorted and disjoint, no
// other can hold it, so checking that range's lower end settles the answer.
bool inRanges(std::span<const RuneRange> ranges, char32_t rune) {
  auto it = std::ranges::lower_bound(ranges, rune, {}, &RuneRange::hi);
  return it != ranges.end() && it->lo <= rune;
}

// The rune's partner in `pairs`, or the rune itself when it has none.
char32_t lookUp(std::span<const RunePair> pairs, char32_t rune) {
  auto it = std::ranges::lower_bound(pairs, rune, {}, &RunePair::from);
  return it != pairs.end() && it->from == rune ? it->to : rune;
}

bool isAsciiUpper(char32_t rune) { return rune >= U'A' && rune <= U'Z'; }
bool isAsciiLower(char32_t rune) { return rune >= U'a' && rune <= U'z'; }

// The result can differ in length from the input: KELVIN SIGN takes three bytes and its lower case
// k takes one. The reserved size is therefore only a first estimate.
template <typename MapRune>
std::string mapText(std::string_view text, MapRune map_rune) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<std::uint8_t>(text[i]);
    if (byte < kAsciiEnd) {
      // The cast to one byte relies on map_rune keeping ASCII within ASCII, as both case mappings
      // do.
      out.push_back(static_cast<char>(map_rune(byte)));
      ++i;
      continue;
    }
    const utf8::Decoded d = utf8::DecodeRune(text.substr(i));
    // Width tells a bad byte from a real U+FFFD, which is three bytes wide. Copying the byte
    // itself keeps it from being rewritten as U+FFFD.
    if (d.rune == utf8::kRuneError && d.width == 1) {
      out.push_back(text[i]);
    } else {
      utf8::AppendRune(out, map_rune(d.rune));
    }
    i += d.width;
  }
  return out;
}

// The start of the last code point of non-empty `text` when that is white
// space, else text.size().
std::size_t trailingSpace(std::string_view text) {
  std::size_t start = text.size() - 1;
  // A code point takes at most four bytes, so the search for its lead byte goes back no more than
  // three from the last.
  const std::size_t limit = text.size() >= 4 ? text.size() - 4 : 0;
  while (start > limit && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) --start;
  const utf8::Decoded d = utf8::DecodeRune(text.substr(start));
  // The decoded code point must end exactly at the end of the text. For E3 80 80 80 the walk stops
  // at E3, which decodes with width 3 of 4, so the stray last byte is not taken for space.
  return start + d.width == text.size() && IsSpace(d.rune) ? start : text.size();
}

}  // namespace

bool IsLetter(char32_t rune) {
  if (rune < kAsciiEnd) return isAsciiUpper(rune) || isAsciiLower(rune);
  return inRanges(internal::kLetters, rune);
}

bool IsDecimalDigit(char32_t rune) {
  if (rune < kAsciiEnd) return rune >= U'0' && rune <= U'9';
  return inRanges(internal::kDecimalDigits, rune);
}

bool IsNumber(char32_t rune) {
  if (rune < kAsciiEnd) return rune >= U'0' && rune <= U'9';
  return inRanges(internal::kNumbers, rune);
}

bool IsSpace(char32_t rune) {
  if (rune < kAsciiEnd) return rune == U' ' || (rune >= U'\t' && rune <= U'\r');
  return inRanges(internal::kSpaces, rune);
}

bool IsPrint(char32_t rune) {
  if (rune < kAsciiEnd) return rune >= U' ' && rune <= U'~';
  return inRanges(internal::kPrintables, rune);
}

char32_t ToUpper(char32_t rune) {
  if (rune < kAsciiEnd) return isAsciiLower(rune) ? rune - (U'a' - U'A') : rune;
  return lookUp(internal::kToUpper, rune);
}

char32_t ToLower(char32_t rune) {
  if (rune < kAsciiEnd) return isAsciiUpper(rune) ? rune + (U'a' - U'A') : rune;
  return lookUp(internal::kToLower, rune);
}

// ASCII letters have no fast path: k and s have partners outside ASCII
// (KELVIN SIGN, LATIN SMALL LETTER LONG S).
char32_t SimpleFold(char32_t rune) { return lookUp(internal::kFoldOrbits, rune); }

// Walks up the orbit to its largest member, whose successor is the smallest.
// An orbit holds only a few members.
char32_t FoldSmallest(char32_t rune) {
  char32_t member = rune;
  char32_t next = SimpleFold(member);
  // From k the walk goes to U+212A, whose successor K is smaller, so K is returned. Without an
  // orbit the successor equals the rune and the loop never runs.
  while (next > member) {
    member = next;
    next = SimpleFold(member);
  }
  return next;
}

bool EqualFold(std::string_view a, std::string_view b) {
  while (!a.empty() && !b.empty()) {
    auto ra = utf8::DecodeRune(a);
    auto rb = utf8::DecodeRune(b);
    // Equal runes skip the orbit walks, the common case for matching text.
    if (ra.rune != rb.rune && FoldSmallest(ra.rune) != FoldSmallest(rb.rune)) return false;
    a.remove_prefix(ra.width);
    b.remove_prefix(rb.width);
  }
  // Both must run out together, so a text does not equal a longer one that it starts.
  return a.empty() && b.empty();
}

std::string ToUpper(std::string_view text) {
  return mapText(text, [](char32_t rune) { return ToUpper(rune); });
}

std::string ToLower(std::string_view text) {
  return mapText(text, [](char32_t rune) { return ToLower(rune); });
}

// The result is a view into the caller's bytes and lives no longer than they do. An invalid byte
// decodes as U+FFFD, which is not space, so trimming stops there.
std::string_view TrimSpace(std::string_view text) {
  while (!text.empty()) {
    const utf8::Decoded d = utf8::DecodeRune(text);
    if (!IsSpace(d.rune)) break;
    text.remove_prefix(d.width);
  }
  while (!text.empty()) {
    const std::size_t start = trailingSpace(text);
    if (start == text.size()) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

}  // namespace tessaly::unicode
