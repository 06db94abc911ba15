/*
 * Compares the embedded files with the source folder on disk. One test matches names, bytes and
 * content types, one tries paths that must find nothing, and one matches the page with page.html.
 * The paths are relative, so the working directory decides what is read.
 */
#include "tessaly/web/shell/shell.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tessaly::web::shell {
namespace {

namespace fs = std::filesystem;

// The tests run in the package's source folder.
std::string ReadFile(const fs::path& path) {
  // Binary mode keeps line endings and image bytes as they are on disk. A file that cannot be
  // opened reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// What the folder on disk says should be served: the top-level modules and
// style sheets and the icons.
std::vector<std::string> ExpectedNames() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(".")) {
    auto ext = entry.path().extension();
    if (ext == ".mjs" || ext == ".css") names.push_back(entry.path().filename().string());
  }
  for (const auto& entry : fs::directory_iterator("icons")) {
    if (entry.path().extension() == ".png") {
      names.push_back("icons/" + entry.path().filename().string());
    }
  }
  // Directory iteration has no fixed order, so this list and the served names are both sorted
  // before they are compared.
  std::ranges::sort(names);
  return names;
}

TEST(ShellTest, ServesEveryFileByteForByteWithItsType) {
  auto expected = ExpectedNames();
  std::vector<std::string> served;
  for (const auto& file : Files()) served.emplace_back(file.name);
  std::ranges::sort(served);
  EXPECT_EQ(served, expected);
  // An icon dropped from the folder and the build alike would pass the comparison above; the fixed
  // count catches it. Adding an icon means raising the number.
  EXPECT_EQ(std::ranges::count_if(expected, [](const auto& n) { return n.starts_with("icons/"); }),
            30);

  for (const auto& name : expected) {
    auto asset = Lookup(name);
    ASSERT_TRUE(asset) << name;
    EXPECT_EQ(asset->bytes, ReadFile(name)) << name;
    std::string_view type = name.ends_with(".mjs")   ? "text/javascript; charset=utf-8"
                            : name.ends_with(".css") ? "text/css; charset=utf-8"
                                                     : "image/png";
    EXPECT_EQ(asset->content_type, type) << name;
  }
}

TEST(ShellTest, FindsNothingOutsideTheFolder) {
  for (std::string_view path :
       {"", "missing.mjs", "icons/missing.png", "../shell/dom.mjs", "icons/../dom.mjs", "/dom.mjs",
        "/icons/save.png", "page.html", "shell.cc", "CMakeLists.txt", "icons", "test/server.mjs"}) {
    EXPECT_FALSE(Lookup(path)) << path;
  }
  EXPECT_TRUE(Lookup("icons/save.png"));
  EXPECT_TRUE(Lookup("dom.mjs"));
}

TEST(ShellTest, PageIsThePageFile) { EXPECT_EQ(Page(), ReadFile("page.html")); }

}  // namespace
}  // namespace tessaly::web::shell
