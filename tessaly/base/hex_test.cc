/*
 * Checks hexadecimal decoding on a table of good and bad texts, and the digit reader on all 256
 * byte values.
 */
#include "tessaly/base/hex.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tessaly {
namespace {

TEST(Hex, DecodesDigitPairsInEitherCaseAndRefusesTheRest) {
  // An empty string and nothing are different results here: empty text decodes, bad text does not.
  const struct {
    std::string_view text;
    std::optional<std::string> bytes;
  } cases[] = {
      {"", std::string()},
      {"00ff7F", std::string("\x00\xff\x7f", 3)},
      {"AbCd", std::string("\xab\xcd")},
      {"abc", std::nullopt},  // odd length
      {"0g", std::nullopt},   // no digit
      {"0 ", std::nullopt},   // no digit
      {"-1", std::nullopt},   // no digit
  };
  for (const auto& c : cases) EXPECT_EQ(HexDecode(c.text), c.bytes) << c.text;
}

TEST(Hex, DigitValueIsMinusOneForEveryNonDigit) {
  int digits = 0;
  for (int c = 0; c < 256; ++c) {
    // The cast also yields negative characters where char is signed, and these must be refused
    // too.
    const int value = HexDigitValue(static_cast<char>(c));
    if (value < 0) continue;
    ++digits;
    EXPECT_LT(value, 16) << c;
  }
  // Ten decimal digits and six letters in each of two cases.
  EXPECT_EQ(digits, 22);
  EXPECT_EQ(HexDigitValue('F'), 15);
  EXPECT_EQ(HexDigitValue('a'), 10);
}

}  // namespace
}  // namespace tessaly
