#include "quillstone/dbf/codepage.h"

#include <array>
#include <cstdint>

#include "quillstone/dbf/ibm_tables.h"
#include "tessaly/base/quote.h"
#include "tessaly/base/utf8.h"
#include "xbase/codepage.h"

namespace quillstone::dbf {
namespace {

using tessaly::Error;
using tessaly::Result;
namespace utf8 = tessaly::utf8;

// The UTF-8 bytes of one byte's character; a size of 0 marks a byte the
// page leaves undefined. Every character of the pages lies in the Basic
// Multilingual Plane, so three bytes hold it.
struct Glyph {
  std::array<char, 3> bytes{};
  std::uint8_t size = 0;
};
using Page = std::array<Glyph, 256>;

Page pageOf(auto&& code_point_of) {
  Page page;
  for (int byte = 0; byte < 256; ++byte) {
    const char32_t rune = code_point_of(static_cast<unsigned char>(byte));
    if (rune == utf8::kRuneError) continue;
    std::string text;
    utf8::AppendRune(text, rune);
    Glyph& glyph = page[byte];
    glyph.size = static_cast<std::uint8_t>(text.size());
    std::copy(text.begin(), text.end(), glyph.bytes.begin());
  }
  return page;
}

template <const std::array<char16_t, 256>& kTable>
const Page& ibmPage() {
  static const Page page = pageOf([](unsigned char byte) { return char32_t{kTable[byte]}; });
  return page;
}

// The xbase layer's Windows-1252 table, except that the bytes the code page
// leaves undefined are undefined here too: the table layer maps them to
// the C1 control of the same value so that they round-trip, which is how
// they are recognised.
const Page& page1252() {
  static const Page page = pageOf([](unsigned char byte) {
    const char c = static_cast<char>(byte);
    const char32_t rune = utf8::DecodeRune(xbase::DecodeCp1252(std::string_view(&c, 1))).rune;
    const bool undefined = byte >= 0x80 && byte <= 0x9F && rune == byte;
    return undefined ? utf8::kRuneError : rune;
  });
  return page;
}

Result<std::string> decodePage(std::string_view bytes, const Page& page, Encoding encoding) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    const Glyph& glyph = page[static_cast<unsigned char>(c)];
    if (glyph.size == 0) {
      return std::unexpected(Error::New(
          fmt::format("undefined byte in {}; select the original codepage", NameOf(encoding))));
    }
    out.append(glyph.bytes.data(), glyph.size);
  }
  return out;
}

}  // namespace

std::optional<Encoding> EncodingNamed(std::string_view name) {
  for (Encoding encoding :
       {Encoding::kUtf8, Encoding::kAscii, Encoding::kCp437, Encoding::kCp850, Encoding::kCp1252}) {
    if (NameOf(encoding) == name) return encoding;
  }
  return std::nullopt;
}

std::string_view NameOf(Encoding encoding) {
  switch (encoding) {
    case Encoding::kUtf8:
      return "utf8";
    case Encoding::kAscii:
      return "ascii";
    case Encoding::kCp437:
      return "cp437";
    case Encoding::kCp850:
      return "cp850";
    case Encoding::kCp1252:
      return "cp1252";
  }
  return "";
}

Result<std::string> Decode(std::string_view bytes, Encoding encoding) {
  switch (encoding) {
    case Encoding::kUtf8:
      if (!utf8::Valid(bytes)) return std::unexpected(Error::New("invalid UTF-8"));
      return std::string(bytes);
    case Encoding::kAscii:
      for (char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80) {
          return std::unexpected(
              Error::New("non-ASCII data has no recognized codepage; select cp1252, cp437, or "
                         "cp850 explicitly"));
        }
      }
      return std::string(bytes);
    case Encoding::kCp437:
      return decodePage(bytes, ibmPage<internal::kIbm437>(), encoding);
    case Encoding::kCp850:
      return decodePage(bytes, ibmPage<internal::kIbm850>(), encoding);
    case Encoding::kCp1252:
      return decodePage(bytes, page1252(), encoding);
  }
  return std::string(bytes);
}

Result<std::string> DecodeText(std::string_view bytes, std::string_view encoding) {
  std::optional<Encoding> known = EncodingNamed(encoding);
  if (!known) {
    return std::unexpected(
        Error::New(fmt::format("unknown encoding {}", tessaly::Quote(encoding))));
  }
  return Decode(bytes, *known);
}

}  // namespace quillstone::dbf
