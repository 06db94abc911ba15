#include "tessaly/store/zarerid/area.h"

#include <gtest/gtest.h>

#include <string>

namespace tessaly::store::zarerid {
namespace {

TEST(NextAreaTest, CountsInUpperCaseHexadecimal) {
  std::string first = nextArea();
  ASSERT_TRUE(first.starts_with("TY"));
  std::uint64_t n = std::stoull(first.substr(2), nullptr, 16);
  for (std::uint64_t step = 1; step <= 20; ++step) {
    EXPECT_EQ(nextArea(), fmt::format("TY{:X}", n + step));
  }
}

}  // namespace
}  // namespace tessaly::store::zarerid
