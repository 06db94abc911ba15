/*
 * Checks the Windows-1252 conversion in both directions: all 256 bytes in a round trip, chosen
 * pairs against fixed UTF-8, and text that cannot be encoded.
 */
#include "xbase/codepage.h"

#include <gtest/gtest.h>

namespace xbase {
namespace {

TEST(Cp1252Test, EveryByteRoundTrips) {
  std::string all;
  // The counter is an int because an unsigned char would wrap from 255 to 0 and never end the
  // loop.
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  std::string utf8 = DecodeCp1252(all);
  Result<std::string> back = EncodeCp1252(utf8);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, all);
}

TEST(Cp1252Test, MapsTheHighControlsAndLetters) {
  struct Case {
    std::string bytes;
    std::string utf8;
  };
  const Case cases[] = {
      {"\x80", "\u20AC"},  // euro sign
      {"\x81", "\u0081"},  // undefined: the C1 control of the same value
      {"\x8D\x8F\x90\x9D", "\u008D\u008F\u0090\u009D"},
      {"\x8A\x9C\x9F", "\u0160\u0153\u0178"},
      {"Ab\xE9z", "Ab\u00E9z"},
      {"\xA0\xFF", "\u00A0\u00FF"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeCp1252(c.bytes), c.utf8);
    Result<std::string> encoded = EncodeCp1252(c.utf8);
    ASSERT_TRUE(encoded) << encoded.error().message();
    EXPECT_EQ(*encoded, c.bytes);
  }
}

TEST(Cp1252Test, ReportsCharactersOutsideTheCodePage) {
  // U+0080 counts as outside because byte 80 stands for the euro sign; the last text holds a byte
  // that is not UTF-8.
  const std::string texts[] = {"a\u4E2Db", "\u0080", "\U0001F600", "x\xFFy"};
  for (const std::string& text : texts) {
    Result<std::string> encoded = EncodeCp1252(text);
    ASSERT_FALSE(encoded) << text;
    EXPECT_TRUE(encoded.error().Is(ErrEncoding));
  }
  EXPECT_EQ(EncodeCp1252("a\u4E2Db").error().message(),
            "xbase: text not representable: U+4E2D at offset 1 is not in Windows-1252");
  // The three-byte character and the lone bad byte each shrink to one question mark.
  EXPECT_EQ(EncodeCp1252Lossy("a\u4E2Db\xFF\u20AC"), "a?b?\x80");
}

}  // namespace
}  // namespace xbase
