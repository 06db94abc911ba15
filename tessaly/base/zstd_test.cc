#include "tessaly/base/zstd.h"

#include <gtest/gtest.h>

#include <string>

namespace tessaly {
namespace {

// A frame expands to the bytes it was made of, and only to their count;
// bytes that are no frame are refused in the caller's words.
TEST(ZstdTest, AFrameExpandsToItsBytesAndNoOtherCount) {
  const std::string plain(100000, 'x');
  for (const ZstdOptions options : {ZstdOptions{.level = 1}, ZstdOptions{.level = 9, .checksum = true},
                                    ZstdOptions{.level = 3, .checksum = true, .workers = 2},
                                    ZstdOptions{.level = 9, .hashLog = 19, .chainLog = 18}}) {
    Result<std::string> packed = ZstdFrame(plain, options, "pack");
    ASSERT_TRUE(packed) << packed.error().message();
    EXPECT_LT(packed->size(), plain.size() / 100);
    Result<std::string> back = ZstdExpand(*packed, plain.size(), "expand");
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, plain);
    EXPECT_FALSE(ZstdExpand(*packed, plain.size() - 1, "expand"));
    EXPECT_FALSE(ZstdExpand(*packed, plain.size() + 1, "expand"));
  }
  // Match tables the compressor cannot have are refused.
  EXPECT_FALSE(ZstdFrame(plain, {.level = 9, .hashLog = 99}, "pack"));
  Result<std::string> garbage = ZstdExpand("not a frame", 11, "expand rows");
  ASSERT_FALSE(garbage);
  EXPECT_TRUE(garbage.error().message().starts_with("expand rows: ")) << garbage.error().message();
}

}  // namespace
}  // namespace tessaly
