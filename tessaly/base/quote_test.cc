/*
 * Pins the exact text of the quoting, float and list helpers. The tables favour the places where
 * the form changes: printable or not, valid or broken UTF-8, positional or exponent.
 */
#include "tessaly/base/quote.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace tessaly {
namespace {

TEST(Quote, EscapesLikeGo) {
  struct Case {
    std::string_view text;
    std::string_view want;
  };
  // The text with a zero byte needs its length of 7, or it would end after "nul". In the cut
  // sequence the two bytes are escaped one by one, not as a single unit.
  const Case cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"say \"hi\" \\ bye", R"("say \"hi\" \\ bye")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string_view("nul\0end", 7), R"("nul\x00end")"},
      {"\x1b[0m\x7f", R"("\x1b[0m\x7f")"},
      {"caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},  // printable kept
      {"bad \xff\xfe byte", R"("bad \xff\xfe byte")"},               // invalid bytes
      {"trunc \xe2\x82", R"("trunc \xe2\x82")"},                     // cut sequence
      {"nbsp\xc2\xa0", R"("nbsp\u00a0")"},                           // not printable
      {"bom\xef\xbb\xbf", R"("bom\ufeff")"},
      {"private \xf3\xb0\x80\x80", R"("private \U000f0000")"},
  };
  for (const Case& c : cases) EXPECT_EQ(Quote(c.text), c.want) << c.want;
}

TEST(Quote, QuoteRune) {
  EXPECT_EQ(QuoteRune(U'Q'), "'Q'");
  EXPECT_EQ(QuoteRune(U'\''), R"('\'')");
  EXPECT_EQ(QuoteRune(U'"'), "'\"'");
  EXPECT_EQ(QuoteRune(U'\0'), R"('\x00')");
  EXPECT_EQ(QuoteRune(U'\u00e9'), "'\xc3\xa9'");
  // A surrogate is not a valid code point and has no UTF-8 form, so the replacement character
  // stands in for it.
  EXPECT_EQ(QuoteRune(0xD800), "'\xef\xbf\xbd'");  // a surrogate reads as U+FFFD
}

TEST(Quote, FormatFloatShortest) {
  struct Case {
    double number;
    std::string_view want;
  };
  // 999999 and 1e6, and 0.0001 and 0.00001, sit on either side of the two switches to exponent
  // form. Negative zero keeps its sign, and 5e-324 is the smallest positive double.
  const Case cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1e6, "1e+06"},
      {999999, "999999"},
      {123456, "123456"},
      {1234567, "1.234567e+06"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {0.000015, "1.5e-05"},
      {0.1, "0.1"},
      {2.5, "2.5"},
      {-42.125, "-42.125"},
      {1e100, "1e+100"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatFloat(c.number), c.want) << c.want;
}

TEST(Quote, FormatList) {
  EXPECT_EQ(FormatList(std::vector<std::string>{"a", "b", "c"}), "[a b c]");
  EXPECT_EQ(FormatList(std::vector<int>{}), "[]");
  EXPECT_EQ(FormatList(std::vector<int>{7}), "[7]");
}

}  // namespace
}  // namespace tessaly
