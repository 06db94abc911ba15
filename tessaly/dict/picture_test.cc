/*
 * Pins down which pictures the two functions accept and the exact error text of the refused ones.
 * The picture cases run from one table, while the combo box cases are plain assertions.
 */
#include "tessaly/dict/picture.h"

#include <gtest/gtest.h>

namespace tessaly::dict {
namespace {

// The group is upper-cased before it is read, so the faulty function is quoted in upper case while
// the picture keeps its own spelling: q is reported as 'Q'.
TEST(CheckPictureTest, ChecksOnlyTheFunctionGroup) {
  const struct {
    std::string_view picture;
    std::string_view problem;  // empty when accepted
  } cases[] = {
      {"", ""},
      {"999.99", ""},
      {"@9", ""},
      {"@", ""},
      {"@ 999", ""},
      {"@S20", ""},
      {"@!R", ""},
      {"@s5x", ""},
      {"@S65535 XXX", ""},
      {"@RZBKDECX()! 9", ""},
      {"@S", R"(picture "@S": invalid S viewport)"},
      {"@S0", R"(picture "@S0": invalid S viewport)"},
      {"@S70000", R"(picture "@S70000": invalid S viewport)"},
      {"@S99999999999999999999999", R"(picture "@S99999999999999999999999": invalid S viewport)"},
      {"@SX", R"(picture "@SX": invalid S viewport)"},
      {"@9!", R"(picture "@9!": unknown function '9')"},
      {"@Q", R"(picture "@Q": unknown function 'Q')"},
      {"@q 99", R"(picture "@q 99": unknown function 'Q')"},
      {"@K\xc3\xa9", "picture \"@K\xc3\xa9\": unknown function '\xc3\x89'"},
  };
  for (const auto& c : cases) {
    Status status = CheckPicture(c.picture);
    if (c.problem.empty()) {
      // The streamed part is evaluated only on failure, so error() is not called on a successful
      // status.
      EXPECT_TRUE(status) << c.picture << ": " << status.error().message();
    } else {
      // Ends the test on a wrongly accepted picture, because error() below needs a failed status.
      ASSERT_FALSE(status) << c.picture;
      EXPECT_EQ(status.error().message(), c.problem);
    }
  }
}

TEST(ComboBoxTest, NeedsTheWordAloneOrAfterTheFunctionGroup) {
  EXPECT_TRUE(ComboBox("COMBOBOX"));
  EXPECT_TRUE(ComboBox("  combobox "));
  EXPECT_TRUE(ComboBox("@K COMBOBOX"));
  EXPECT_TRUE(ComboBox("  @K   combobox  "));
  EXPECT_TRUE(ComboBox("@ ComboBox"));
  EXPECT_FALSE(ComboBox("@KCOMBOBOX"));
  EXPECT_FALSE(ComboBox("@COMBOBOX"));
  EXPECT_FALSE(ComboBox("@K COMBOBOX X"));
  EXPECT_FALSE(ComboBox("XCOMBOBOX"));
  EXPECT_FALSE(ComboBox(""));
}

}  // namespace
}  // namespace tessaly::dict
