/*
 * Tests the decoding of single-byte code pages, UTF-8 and ASCII through DecodeText, so that the
 * lookup of the encoding name is covered as well. One test compares all 256 bytes of three code
 * pages with the system's iconv, an independent source for the tables; the other goes through
 * chosen texts, refusals and names.
 */
#include "quillstone/dbf/codepage.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <optional>
#include <string>

namespace quillstone::dbf {
namespace {

// The UTF-8 text of one byte as glibc's iconv reads it in `code_page`;
// none when iconv finds the byte undefined.
std::optional<std::string> iconvOf(const char* code_page, unsigned char byte) {
  iconv_t converter = iconv_open("UTF-8", code_page);
  // iconv_open reports failure as the value -1 cast to its handle type, not as null.
  if (converter == reinterpret_cast<iconv_t>(-1)) {
    ADD_FAILURE() << "iconv has no " << code_page;
    return std::nullopt;
  }
  char in = static_cast<char>(byte);
  // Room enough for one character, which takes at most four bytes in UTF-8.
  char out[8];
  char* in_at = &in;
  char* out_at = out;
  std::size_t in_left = 1;
  std::size_t out_left = sizeof out;
  // iconv moves out_at past the bytes it writes, so the text is what lies between out and out_at.
  const std::size_t done = iconv(converter, &in_at, &in_left, &out_at, &out_left);
  iconv_close(converter);
  if (done == static_cast<std::size_t>(-1)) return std::nullopt;
  return std::string(out, out_at);
}

// Every byte of each code page reads as iconv reads it, and the bytes iconv
// finds undefined are refused.
TEST(DecodeTest, AgreesWithIconvOnEveryByte) {
  // Our name for each page beside the name that iconv knows it by.
  const std::pair<const char*, const char*> pages[] = {
      {"cp437", "IBM437"}, {"cp850", "IBM850"}, {"cp1252", "CP1252"}};
  for (auto [name, iconv_name] : pages) {
    int undefined = 0;
    for (int byte = 0; byte < 256; ++byte) {
      const std::string bytes(1, static_cast<char>(byte));
      tessaly::Result<std::string> got = DecodeText(bytes, name);
      std::optional<std::string> want = iconvOf(iconv_name, static_cast<unsigned char>(byte));
      if (want) {
        ASSERT_TRUE(got.has_value()) << name << " byte " << byte << ": " << got.error().message();
        EXPECT_EQ(*got, *want) << name << " byte " << byte;
      } else {
        ++undefined;
        ASSERT_FALSE(got.has_value()) << name << " byte " << byte;
        EXPECT_EQ(got.error().message(),
                  fmt::format("undefined byte in {}; select the original codepage", name));
      }
    }
    // Fixes the number of refused bytes too: five for cp1252 and none for the IBM pages. Without
    // it, bytes refused by both sides would pass unnoticed.
    EXPECT_EQ(undefined, std::string_view(name) == "cp1252" ? 5 : 0) << name;
  }
}

TEST(DecodeTest, ReadsEachEncoding) {
  struct Case {
    std::string bytes;
    const char* encoding;
    std::optional<std::string> want;  // none: refused with `error`
    std::string error;
  };
  // The same é is byte E9 in cp1252 and 82 in cp437. E9 alone is invalid UTF-8, as it opens a
  // three-byte sequence. Empty input decodes to empty text, but an empty encoding name is refused,
  // and so is "CP1252", since names match by exact case.
  const Case cases[] = {
      {"Caf\xc3\xa9", "utf8", "Café", ""},
      {"Caf\xe9", "utf8", std::nullopt, "invalid UTF-8"},
      {"Cafe", "ascii", "Cafe", ""},
      {"Caf\xe9", "ascii", std::nullopt,
       "non-ASCII data has no recognized codepage; select cp1252, cp437, or cp850 explicitly"},
      {"Caf\x82", "cp437", "Café", ""},
      {"\x9b", "cp850", "ø", ""},
      {"Caf\xe9 \x80", "cp1252", "Café €", ""},
      {"a\x81", "cp1252", std::nullopt, "undefined byte in cp1252; select the original codepage"},
      {"", "cp1252", "", ""},
      {"a", "auto", std::nullopt, "unknown encoding \"auto\""},
      {"a", "CP1252", std::nullopt, "unknown encoding \"CP1252\""},
      {"a", "", std::nullopt, "unknown encoding \"\""},
  };
  for (const Case& c : cases) {
    tessaly::Result<std::string> got = DecodeText(c.bytes, c.encoding);
    if (c.want) {
      ASSERT_TRUE(got.has_value()) << c.encoding << ": " << got.error().message();
      EXPECT_EQ(*got, *c.want) << c.encoding;
    } else {
      ASSERT_FALSE(got.has_value()) << c.encoding;
      EXPECT_EQ(got.error().message(), c.error) << c.encoding;
    }
  }
}

}  // namespace
}  // namespace quillstone::dbf
