#include "tessaly/base/unicode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tessaly/base/unicode_internal.h"
#include "tessaly/base/utf8.h"

namespace tessaly::unicode {
namespace {

TEST(SimpleFoldTest, OrbitsWalkUpAndWrap) {
  const std::vector<std::u32string> orbits = {
      {U'K', U'k', U'\u212A'},                       // KELVIN SIGN
      {U'S', U's', U'\u017F'},                       // LONG S
      {U'\u00B5', U'\u039C', U'\u03BC'},             // MICRO SIGN, capital and small mu
      {U'\u00DF', U'\u1E9E'},                        // sharp s and its capital
      {U'\u0398', U'\u03B8', U'\u03D1', U'\u03F4'},  // theta and its symbols
  };
  for (const auto& orbit : orbits) {
    for (std::size_t i = 0; i < orbit.size(); ++i) {
      const char32_t rune = orbit[i];
      EXPECT_EQ(SimpleFold(rune), orbit[(i + 1) % orbit.size()]) << static_cast<unsigned>(rune);
      EXPECT_EQ(FoldSmallest(rune), orbit[0]) << static_cast<unsigned>(rune);
    }
  }
}

TEST(SimpleFoldTest, RunesWithoutOrbitGiveThemselves) {
  // Dotted capital I and dotless small i fold only under Turkic or full
  // folding, which the orbits leave out.
  for (char32_t rune : {U'\u0130', U'\u0131', U'1', U'\u4E2D', char32_t{0x110000}}) {
    EXPECT_EQ(SimpleFold(rune), rune) << static_cast<unsigned>(rune);
    EXPECT_EQ(FoldSmallest(rune), rune) << static_cast<unsigned>(rune);
  }
}

// Following SimpleFold from any rune comes back to it in a few steps, and
// FoldSmallest is the least member met on the way.
TEST(SimpleFoldTest, EveryOrbitCloses) {
  for (char32_t rune = 0; rune <= utf8::kMaxRune; ++rune) {
    char32_t smallest = rune;
    char32_t member = SimpleFold(rune);
    int steps = 1;
    for (; member != rune && steps <= 4; ++steps) {
      smallest = std::min(smallest, member);
      member = SimpleFold(member);
    }
    ASSERT_EQ(member, rune) << static_cast<unsigned>(rune);
    ASSERT_EQ(FoldSmallest(rune), smallest) << static_cast<unsigned>(rune);
  }
}

TEST(CategoryTest, Properties) {
  const struct {
    char32_t rune;
    bool letter, digit, number, space, print;
  } cases[] = {
      {U'A', true, false, false, false, true},
      {U'7', false, true, true, false, true},
      {U' ', false, false, false, true, true},
      {U'\t', false, false, false, true, false},
      {U'~', false, false, false, false, true},
      {0x7F, false, false, false, false, false},
      {U'\u0085', false, false, false, true, false},     // NEXT LINE
      {U'\u00A0', false, false, false, true, false},     // NO-BREAK SPACE
      {U'\u3000', false, false, false, true, false},     // IDEOGRAPHIC SPACE
      {U'\u200B', false, false, false, false, false},    // ZERO WIDTH SPACE is a format char
      {U'\u00B2', false, false, true, false, true},      // SUPERSCRIPT TWO (No)
      {U'\u2167', false, false, true, false, true},      // ROMAN NUMERAL EIGHT (Nl)
      {U'\u0663', false, true, true, false, true},       // ARABIC-INDIC DIGIT THREE
      {U'\u05D0', true, false, false, false, true},      // HEBREW LETTER ALEF
      {U'\u4E2D', true, false, false, false, true},      // CJK ideograph
      {U'\u0301', false, false, false, false, true},     // COMBINING ACUTE ACCENT
      {U'\u20AC', false, false, false, false, true},     // EURO SIGN
      {U'\uFFFD', false, false, false, false, true},     // REPLACEMENT CHARACTER
      {U'\u0378', false, false, false, false, false},    // unassigned
      {U'\uE000', false, false, false, false, false},    // private use
      {U'\U00010D50', true, false, false, false, true},  // GARAY, new in Unicode 16
      {U'\U00010940', true, false, false, false, true},  // SIDETIC, new in Unicode 17
      {U'\U00011DE0', false, true, true, false, true},   // TOLONG SIKI DIGIT ZERO, 17
      {U'\U0010FFFF', false, false, false, false, false},
      {0x110000, false, false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<unsigned>(c.rune));
    EXPECT_EQ(IsLetter(c.rune), c.letter);
    EXPECT_EQ(IsDecimalDigit(c.rune), c.digit);
    EXPECT_EQ(IsNumber(c.rune), c.number);
    EXPECT_EQ(IsSpace(c.rune), c.space);
    EXPECT_EQ(IsPrint(c.rune), c.print);
  }
}

TEST(CategoryTest, CategoriesNest) {
  for (char32_t rune = 0; rune <= utf8::kMaxRune; ++rune) {
    const auto code = static_cast<unsigned>(rune);
    ASSERT_TRUE(!IsDecimalDigit(rune) || IsNumber(rune)) << code;
    ASSERT_TRUE(!(IsNumber(rune) || IsLetter(rune)) || IsPrint(rune)) << code;
    ASSERT_TRUE(!IsSpace(rune) || IsPrint(rune) == (rune == U' ')) << code;
  }
}

bool inTable(std::span<const internal::RuneRange> ranges, char32_t rune) {
  return std::ranges::any_of(ranges,
                             [rune](const auto& r) { return r.lo <= rune && rune <= r.hi; });
}

char32_t mapByTable(std::span<const internal::RunePair> pairs, char32_t rune) {
  auto it = std::ranges::find(pairs, rune, &internal::RunePair::from);
  return it == pairs.end() ? rune : it->to;
}

// ASCII skips the tables; it must give what the tables give.
TEST(CategoryTest, AsciiAgreesWithTables) {
  for (char32_t rune = 0; rune < 0x80; ++rune) {
    SCOPED_TRACE(static_cast<unsigned>(rune));
    EXPECT_EQ(IsLetter(rune), inTable(internal::kLetters, rune));
    EXPECT_EQ(IsDecimalDigit(rune), inTable(internal::kDecimalDigits, rune));
    EXPECT_EQ(IsNumber(rune), inTable(internal::kNumbers, rune));
    EXPECT_EQ(IsSpace(rune), inTable(internal::kSpaces, rune));
    EXPECT_EQ(IsPrint(rune), inTable(internal::kPrintables, rune));
    EXPECT_EQ(ToUpper(rune), mapByTable(internal::kToUpper, rune));
    EXPECT_EQ(ToLower(rune), mapByTable(internal::kToLower, rune));
  }
}

TEST(CaseTest, SimpleMappings) {
  const struct {
    char32_t rune, upper, lower;
  } cases[] = {
      {U'a', U'A', U'a'},
      {U'Z', U'Z', U'z'},
      {U'1', U'1', U'1'},
      {U'\u00E9', U'\u00C9', U'\u00E9'},
      {U'\u00DF', U'\u00DF', U'\u00DF'},  // SS is not a simple mapping
      {U'\u1E9E', U'\u1E9E', U'\u00DF'},
      {U'\u0130', U'\u0130', U'i'},
      {U'\u0131', U'I', U'\u0131'},
      {U'\u01C5', U'\u01C4', U'\u01C6'},              // titlecase Dz with caron
      {U'\u212A', U'\u212A', U'k'},                   // KELVIN SIGN
      {U'\u00B5', U'\u039C', U'\u00B5'},              // MICRO SIGN
      {U'\U00010D70', U'\U00010D50', U'\U00010D70'},  // GARAY, new in Unicode 16
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<unsigned>(c.rune));
    EXPECT_EQ(ToUpper(c.rune), c.upper);
    EXPECT_EQ(ToLower(c.rune), c.lower);
  }
}

TEST(CaseTest, TextKeepsInvalidBytes) {
  EXPECT_EQ(ToUpper("straße été"), "STRAßE ÉTÉ");
  EXPECT_EQ(ToLower("ÀX\xFFZ\xE2\x82"), "àx\xFFz\xE2\x82");
  EXPECT_EQ(ToLower("\xED\xA0\x80Z"), "\xED\xA0\x80z");
  EXPECT_EQ(ToUpper(""), "");
}

TEST(CaseTest, EqualFold) {
  EXPECT_TRUE(EqualFold("Kind", "KIND"));
  EXPECT_TRUE(EqualFold("\u212Aind", "kind"));
  EXPECT_TRUE(EqualFold("\u00B5", "\u039C"));
  EXPECT_FALSE(EqualFold("kind", "kinds"));
  EXPECT_FALSE(EqualFold("stra\u00DFe", "STRASSE"));  // simple folding keeps one code point
  EXPECT_FALSE(EqualFold("\u0130", "i"));
}

TEST(TrimSpaceTest, Cases) {
  const struct {
    std::string_view text, want;
  } cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"\xE3\x80\x80", ""},
      {"\xE3\x80\x80 a b\t\xE3\x80\x80", "a b"},
      {"\xC2\xA0x\xC2\x85", "x"},
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},  // ZERO WIDTH SPACE stays
      {"x\xE3\x80", "x\xE3\x80"},          // a truncated U+3000 is not space
      {"\xE3\x80\x80\x80", "\x80"},        // nor is a stray continuation byte
      {" \xFF ", "\xFF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TrimSpace(c.text), c.want) << testing::PrintToString(std::string(c.text));
  }
}

}  // namespace
}  // namespace tessaly::unicode
