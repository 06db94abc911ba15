/*
 * Tests the UTF-8 decoder on hand-written byte sequences, then the functions built on it, and
 * finally runs encoder and decoder against each other over every encodable rune. The tables cover
 * valid and invalid input separately, because a failed decode is recognised by rune and width
 * together. Byte escapes spell out the malformed input, which no ordinary literal could hold.
 */
#include "tessaly/base/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tessaly::utf8 {
namespace {

struct DecodeCase {
  std::string_view text;
  char32_t rune;
  std::size_t width;
};

// Many cases sit at the edges of the encoding lengths, such as 0x7F and 0x80, 0x7FF and 0x800,
// 0xFFFF and 0x10000. D7FF and E000 are the neighbours of the surrogate gap.
TEST(DecodeRuneTest, ValidSequences) {
  const DecodeCase cases[] = {
      {"a", U'a', 1},
      {"\x7F", 0x7F, 1},
      {"\xC2\x80", 0x80, 2},
      {"\xC3\xA9", U'é', 2},
      {"\xDF\xBF", 0x7FF, 2},
      {"\xE0\xA0\x80", 0x800, 3},
      {"\xE2\x82\xAC", U'€', 3},
      {"\xED\x9F\xBF", 0xD7FF, 3},
      {"\xEE\x80\x80", 0xE000, 3},
      {"\xEF\xBF\xBD", kRuneError, 3},  // a real U+FFFD is three bytes wide
      {"\xEF\xBF\xBF", 0xFFFF, 3},
      {"\xF0\x90\x80\x80", 0x10000, 4},
      {"\xF0\x9F\x98\x80", 0x1F600, 4},
      {"\xF4\x8F\xBF\xBF", kMaxRune, 4},
      {"\xC3\xA9z", U'é', 2},  // only the first code point is read
  };
  for (const auto& c : cases) {
    const Decoded d = DecodeRune(c.text);
    EXPECT_EQ(d.rune, c.rune) << c.text;
    EXPECT_EQ(d.width, c.width) << c.text;
  }
}

// Width stays 1 even when several bytes looked right before the fault. In E2 82 7A only E2 is
// consumed, so the z is still there to be read as a character of its own.
TEST(DecodeRuneTest, InvalidSequencesGiveRuneErrorOfWidthOne) {
  const struct {
    std::string_view text;
    std::string_view what;
  } cases[] = {
      {"\x80", "lone continuation byte"},
      {"\xBF", "lone continuation byte"},
      {"\xC2", "truncated pair"},
      {"\xE2\x82", "truncated triple"},
      {"\xF0\x9F\x98", "truncated quadruple"},
      {"\xE2\x82z", "ASCII in place of the third byte"},
      {"\xF0\x9F\x41\x80", "ASCII in place of the third byte"},
      {"\xC0\x80", "overlong pair"},
      {"\xC1\xBF", "overlong pair"},
      {"\xE0\x80\x80", "overlong triple"},
      {"\xE0\x9F\xBF", "overlong triple"},
      {"\xF0\x80\x80\x80", "overlong quadruple"},
      {"\xF0\x8F\xBF\xBF", "overlong quadruple"},
      {"\xED\xA0\x80", "surrogate D800"},
      {"\xED\xBF\xBF", "surrogate DFFF"},
      {"\xF4\x90\x80\x80", "above U+10FFFF"},
      {"\xF5\x80\x80\x80", "lead byte F5"},
      {"\xFF", "lead byte FF"},
  };
  for (const auto& c : cases) {
    const Decoded d = DecodeRune(c.text);
    EXPECT_EQ(d.rune, kRuneError) << c.what;
    EXPECT_EQ(d.width, 1u) << c.what;
  }
}

// Zero width means no progress, so a scanning loop has to test for the end of the text itself
// rather than rely on the decoder.
TEST(DecodeRuneTest, EmptyTextHasWidthZero) {
  const Decoded d = DecodeRune("");
  EXPECT_EQ(d.rune, kRuneError);
  EXPECT_EQ(d.width, 0u);
}

// A broken sequence counts once per byte, not once as a whole: "ok" followed by F0 9F 98 gives 2 +
// 3 = 5. The valid mixed text has 14 bytes but 8 code points.
TEST(Utf8Test, ValidAndRuneCount) {
  const struct {
    std::string_view text;
    bool valid;
    std::size_t count;
  } cases[] = {
      {"", true, 0},
      {"plain", true, 5},
      {"h\xC3\xA9llo \xE2\x82\xAC\xF0\x9F\x98\x80", true, 8},
      {"a\x80z", false, 3},
      {"\xE2\x82", false, 2},
      {"\xED\xA0\x80", false, 3},
      {"ok\xF0\x9F\x98", false, 5},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Valid(c.text), c.valid) << testing::PrintToString(std::string(c.text));
    EXPECT_EQ(RuneCount(c.text), c.count) << testing::PrintToString(std::string(c.text));
  }
}

TEST(Utf8Test, InvalidRunesEncodeAsRuneError) {
  for (char32_t rune :
       {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}, char32_t{0xFFFFFFFF}}) {
    // Starting with a character already in place shows that AppendRune adds to the string and does
    // not overwrite it.
    std::string out = "x";
    AppendRune(out, rune);
    EXPECT_EQ(out, "x\xEF\xBF\xBD") << static_cast<unsigned>(rune);
    EXPECT_FALSE(ValidRune(rune));
  }
}

TEST(Utf8Test, DecodeAndEncode) {
  // The stray 80 becomes U+FFFD, so encoding this result again would not restore the original
  // bytes.
  EXPECT_EQ(Decode("a\xC3\xA9\x80\xE2\x82\xAC"), (std::u32string{U'a', U'é', kRuneError, U'€'}));
  EXPECT_EQ(Encode(U"a\u00E9\u20AC\U0001F600"), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
}

// Every encodable rune survives a round trip with the width its range needs,
// which checks the encoder and the decoder against each other at every
// boundary.
TEST(Utf8Test, EveryRuneRoundTrips) {
  for (char32_t rune = 0; rune <= kMaxRune; ++rune) {
    // Surrogates are skipped because they would be written as U+FFFD and could not come back as
    // themselves.
    if (!ValidRune(rune)) continue;
    std::string text;
    AppendRune(text, rune);
    // Worked out from the rune alone, so an encoder and decoder that agreed on a wrong length
    // would still fail.
    const std::size_t width = rune < 0x80 ? 1 : rune < 0x800 ? 2 : rune < 0x10000 ? 3 : 4;
    ASSERT_EQ(text.size(), width) << static_cast<unsigned>(rune);
    const Decoded d = DecodeRune(text);
    // ASSERT ends the test at the first mismatch; the loop covers more than a million runes, and
    // one fault could otherwise flood the output.
    ASSERT_EQ(d.rune, rune);
    ASSERT_EQ(d.width, width);
  }
}

}  // namespace
}  // namespace tessaly::utf8
