#include "tessaly/base/embed.h"

#include <fstream>
#include <iterator>
#include <span>
#include <string>

#include <gtest/gtest.h>

namespace tessaly::embedtest {
std::span<const EmbeddedFile> Files();
}

namespace tessaly {
namespace {

std::string ReadFile(const std::string& name) {
  std::ifstream in(std::string(TY_TESTDATA) + "/embed/" + name,
                   std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Every byte value must come through, NULs and quotes included, and the
// entries keep the order and the relative names they were given.
TEST(EmbedTest, FilesKeepTheirNamesOrderAndBytes) {
  auto files = embedtest::Files();
  ASSERT_EQ(files.size(), 3u);
  const char* names[] = {"a.txt", "sub/b.bin", "empty"};
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(files[i].name, names[i]);
    EXPECT_EQ(files[i].bytes, ReadFile(names[i])) << names[i];
  }
  EXPECT_EQ(files[1].bytes.size(), 7u);
  EXPECT_TRUE(files[2].bytes.empty());
}

}  // namespace
}  // namespace tessaly
