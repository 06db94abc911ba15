/*
 * Checks the folding on sample texts, on the two published letter lists, and against the legacy
 * key function for each single byte.
 */
#include "quillstone/searchkey/searchkey.h"

#include <gtest/gtest.h>

#include <string>

#include "quillstone/legacy/keys.h"
#include "xbase/codepage.h"

namespace quillstone::searchkey {
namespace {

TEST(UpperTest, FoldsOnlyTheSearchLetters) {
  const struct {
    const char* text;
    const char* want;
  } cases[] = {
      {"", ""},
      {"straße", "STRAßE"},
      {"école à cœur", "ÉCOLE À CŒUR"},
      {"ÿ š ž", "Ÿ Š Ž"},
      {"12-b, #4 (x)", "12-B, #4 (X)"},
      {"αβγ µ ñ", "αβγ µ Ñ"},
      {"÷", "÷"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Upper(c.text), c.want);
  }
  // Both lists hold their letters in the same order, so one comparison covers every pair.
  EXPECT_EQ(Upper(kAccentedLower), kAccentedUpper);
  // The literal is split because "\xffa" would be read as one longer hex escape.
  EXPECT_EQ(Upper("\xff"
                  "a"),
            "\xff"
            "A");
}

TEST(UpperTest, AgreesWithTheLegacyKeyFunctionOnEveryByte) {
  // The counter is an int, as an eight-bit one could never reach 256.
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    const std::string byte(1, static_cast<char>(b));
    const std::string folded = xbase::EncodeCp1252Lossy(Upper(xbase::DecodeCp1252(byte)));
    EXPECT_EQ(folded, legacy::QsUpper(byte));
  }
}

}  // namespace
}  // namespace quillstone::searchkey
