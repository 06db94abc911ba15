#include "xbase/cdx/key.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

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
  for (std::size_t i = 0; i < ascending.size(); ++i) {
    std::string key = EncodeNumberKey(ascending[i]);
    ASSERT_EQ(key.size(), 8u);
    EXPECT_EQ(DecodeNumberKey(key), ascending[i]);
    if (i > 0) {
      EXPECT_LT(EncodeNumberKey(ascending[i - 1]), key) << ascending[i];
    }
  }
  EXPECT_EQ(EncodeNumberKey(-0.0), EncodeNumberKey(0.0));
}

// Keys as the runtime wrote them for a balance and a quantity.
TEST(KeyTest, NumberKeysAreTheRuntimes) {
  EXPECT_EQ(EncodeNumberKey(-480.77), cdxtest::FromHex("3F81F3AE147AE147"));
  EXPECT_EQ(EncodeNumberKey(-56173), cdxtest::FromHex("3F14925FFFFFFFFF"));
  EXPECT_EQ(EncodeNumberKey(0), cdxtest::FromHex("8000000000000000"));
}

TEST(KeyTest, DateKeysAreDayNumbers) {
  EXPECT_EQ(EncodeDateKey(0), cdxtest::FromHex("8000000000000000"));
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

}  // namespace
}  // namespace xbase::cdx
