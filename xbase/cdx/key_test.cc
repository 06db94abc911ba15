/*
 * Checks the key encoders for numbers, dates and logicals, and the comparison of raw key bytes.
 * Number and date keys are decoded again to check the round trip, and compared as strings, since
 * byte order has to match value order. Fixed byte strings pin the encoding itself, which a round
 * trip alone would not.
 */
#include "xbase/cdx/key.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "xbase/cdx/node.h"
#include "xbase/cdx/test_fixtures.h"

namespace xbase::cdx {
namespace {

TEST(KeyTest, NumberKeysSortAsTheirValues) {
  const std::vector<double> ascending = {-std::numeric_limits<double>::max(),
                                         -1e300,
                                         -56173,
                                         -480.77,
                                         -1,
                                         -0.5,
                                         -1e-300,
                                         0,
                                         1e-300,
                                         0.5,
                                         1,
                                         480.77,
                                         1e300,
                                         std::numeric_limits<double>::max()};
  // Each value is compared with its neighbour only, which is enough because less-than carries
  // along the list. std::string compares bytes as unsigned, so a key starting with 0x80 sorts
  // after one starting with 0x3F.
  for (std::size_t i = 0; i < ascending.size(); ++i) {
    std::string key = EncodeNumberKey(ascending[i]);
    ASSERT_EQ(key.size(), 8u);
    EXPECT_EQ(DecodeNumberKey(key), ascending[i]);
    if (i > 0) {
      EXPECT_LT(EncodeNumberKey(ascending[i - 1]), key) << ascending[i];
    }
  }
  // The two zeros are equal as doubles but differ in their sign bit, so the encoder has to bring
  // them to one key.
  EXPECT_EQ(EncodeNumberKey(-0.0), EncodeNumberKey(0.0));
}

// Keys as the runtime wrote them for a balance and a quantity.
TEST(KeyTest, NumberKeysAreTheRuntimes) {
  // A negative number has all its bits inverted: -480.77 is C07E0C51EB851EB8 as a double, which
  // becomes 3F81F3AE147AE147. Zero only gets its sign bit set.
  EXPECT_EQ(EncodeNumberKey(-480.77), cdxtest::FromHex("3F81F3AE147AE147"));
  EXPECT_EQ(EncodeNumberKey(-56173), cdxtest::FromHex("3F14925FFFFFFFFF"));
  EXPECT_EQ(EncodeNumberKey(0), cdxtest::FromHex("8000000000000000"));
}

TEST(KeyTest, DateKeysAreDayNumbers) {
  EXPECT_EQ(EncodeDateKey(0), cdxtest::FromHex("8000000000000000"));
  // The last day of a year, so that day + 1 falls in the next one and the numbering has to run on
  // across the boundary.
  std::int64_t day = cdxtest::JulianDay(2023, 12, 31);
  EXPECT_EQ(DecodeDateKey(EncodeDateKey(day)), day);
  EXPECT_LT(EncodeDateKey(0), EncodeDateKey(day));
  EXPECT_LT(EncodeDateKey(day), EncodeDateKey(day + 1));
}

TEST(KeyTest, LogicalKeysAndPads) {
  EXPECT_EQ(EncodeLogicalKey(true), "T");
  EXPECT_EQ(EncodeLogicalKey(false), "F");
  EXPECT_EQ(PadByte(KeyType::kCharacter), ' ');
  for (KeyType type : {KeyType::kNumeric, KeyType::kDate, KeyType::kLogical}) {
    EXPECT_EQ(PadByte(type), '\0');
  }
}

// Keys are compared eight bytes at a time: whatever the length and
// wherever two keys first differ, in a high byte or a low one, the answer
// is memcmp's.
TEST(KeyTest, KeysCompareAsTheirBytes) {
  // memcmp promises only the sign of its result, while CompareKeys is held to exactly -1, 0 or 1.
  const auto sign = [](int n) { return (n > 0) - (n < 0); };
  // The lengths lie on and around multiples of eight, where the comparison passes from whole words
  // to single bytes.
  for (std::size_t length : {0, 1, 7, 8, 9, 15, 16, 17, 24, 40}) {
    std::string base;
    for (std::size_t i = 0; i < length; ++i) base += static_cast<char>('B' + i % 20);
    for (std::size_t at = 0; at < length; ++at) {
      // The bytes from 0x80 up catch a comparison of signed chars. 'N' equals the base byte at
      // positions 12 and 32, so there the expected answer is 0.
      for (unsigned char other : {'\0', 'A', 'N', '\x7F', '\x80', '\xE9', '\xFF'}) {
        std::string changed = base;
        changed[at] = static_cast<char>(other);
        SCOPED_TRACE(testing::Message() << length << " bytes, at " << at << ", " << int{other});
        EXPECT_EQ(CompareKeys(base.data(), changed.data(), length),
                  sign(std::memcmp(base.data(), changed.data(), length)));
        EXPECT_EQ(CompareKeys(changed.data(), base.data(), length),
                  sign(std::memcmp(changed.data(), base.data(), length)));
      }
    }
    EXPECT_EQ(CompareKeys(base.data(), base.data(), length), 0);
  }
}

}  // namespace
}  // namespace xbase::cdx
