/*
 * Builds small BMP, PNG, JPEG and GIF files in memory and checks what becomes of them on the way
 * to a printed page. The generators at the top feed the normalising tests, which compare the
 * refusal message or the resulting size. Later tests cover the import of a legacy file, the choice
 * between a saved entry and a file, and the pairing of header and footer. The last one, like the
 * format test, hands PNG data URLs to the report's own page check, so both ends of the path are
 * held to the same limits. The tests share no state; the noise generator restarts from a fixed
 * seed for every image.
 */
#include "quillstone/store/graphics.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include <array>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "quillstone/report/document_pages.h"
#include "tessaly/base/hash.h"

namespace quillstone::store {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Write callback for the stb writers. It appends and never clears, so an image delivered in
// several pieces is joined in order; the caller must pass a fresh Bytes as the context.
void append(void* context, void* data, int size) {
  auto* out = static_cast<Bytes*>(context);
  out->insert(out->end(), static_cast<std::uint8_t*>(data),
              static_cast<std::uint8_t*>(data) + size);
}

// Pixels of `channels` per pixel: flat grey, or noise that does not
// compress.
Bytes pixels(int width, int height, int channels, bool noise) {
  // The cast comes first so that the product is computed as size_t and not as int.
  Bytes out(static_cast<std::size_t>(width) * height * channels, 0x80);
  if (noise) {
    // The fixed seed gives the same noise on each run, which keeps the file sizes, and so the
    // cases near a limit, repeatable.
    std::mt19937 random(7);
    for (std::uint8_t& b : out) b = static_cast<std::uint8_t>(random());
  }
  return out;
}

Bytes png(int width, int height, int channels = 3, bool noise = false) {
  Bytes out;
  const Bytes data = pixels(width, height, channels, noise);
  // The last argument is the row stride in bytes; the rows from pixels() follow each other without
  // padding.
  stbi_write_png_to_func(append, &out, width, height, channels, data.data(), width * channels);
  return out;
}

// With 4 channels the writer makes a 32-bit bitfield file, with 3 a 24-bit one, so the channel
// count chooses which BMP variant is tested.
Bytes bmp(int width, int height, int channels) {
  Bytes out;
  const Bytes data = pixels(width, height, channels, true);
  stbi_write_bmp_to_func(append, &out, width, height, channels, data.data());
  return out;
}

Bytes jpeg(int width, int height, int quality, bool noise = true) {
  Bytes out;
  const Bytes data = pixels(width, height, 3, noise);
  stbi_write_jpg_to_func(append, &out, width, height, 3, data.data(), quality);
  return out;
}

// Appends the low `bytes` bytes of `value`, lowest first, as BMP headers store numbers: 1078 in 4
// bytes becomes 36 04 00 00 in hexadecimal.
void little(Bytes& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// An 8-bit palette BMP of 4 x 3 pixels, rows padded to 4 bytes.
Bytes paletteBMP() {
  Bytes out = {'B', 'M'};
  // The pixels start after the file header, the info header and 256 palette entries of 4 bytes: 14
  // + 40 + 1024 = 1078. Three rows of 4 bytes make the file 1090 bytes long. A row of 4 one-byte
  // pixels already ends on a 4-byte boundary, so no padding is written.
  const std::uint32_t offset = 14 + 40 + 256 * 4, size = offset + 4 * 3;
  little(out, size, 4);
  little(out, 0, 4);
  little(out, offset, 4);
  little(out, 40, 4);
  little(out, 4, 4);
  little(out, 3, 4);
  little(out, 1, 2);
  little(out, 8, 2);
  little(out, 0, 4);
  little(out, 12, 4);
  little(out, 2835, 4);
  little(out, 2835, 4);
  little(out, 256, 4);
  little(out, 0, 4);
  // Multiplying by 0x010101 puts the same value in blue, green and red and leaves the fourth byte
  // zero, so entry 255 is written as FF FF FF 00, a grey ramp over the palette.
  for (std::uint32_t i = 0; i < 256; ++i) little(out, i * 0x010101, 4);
  for (int i = 0; i < 12; ++i) out.push_back(static_cast<std::uint8_t>(i * 20));
  return out;
}

// A progressive JPEG of one grey 8 x 8 block: its DC scan alone.
Bytes progressiveJPEG() {
  Bytes out = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00};
  out.insert(out.end(), 64, 1);
  const Bytes rest = {0xFF, 0xC2, 0x00, 0x0B, 0x08, 0x00, 0x08, 0x00, 0x08, 0x01, 0x01, 0x11,
                      0x00, 0xFF, 0xC4, 0x00, 0x14, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
                      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF,
                      0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x7F, 0xFF, 0xD9};
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

// A few dozen bytes with a GIF signature: far below the size limit, so a refusal has to come from
// the format check.
Bytes gif() {
  return {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0,   0, 0, 255, 255,
          255, ',', 0,   0,   0,   0,   1, 0, 1, 0, 0,    2, 2, 'D', 1, 0, ';'};
}

// The IMAGE message of a refusal; empty when `result` succeeded.
template <class T>
std::string imageMessage(const Result<T>& result) {
  // The two marker texts below equal none of the module's messages. A refusal of the wrong kind
  // therefore fails the comparison in the calling test instead of passing for a success or for an
  // expected refusal.
  if (result) return "";
  const ValidationError* invalid = result.error().template As<ValidationError>();
  if (invalid == nullptr || !result.error().Is(ErrInvalid)) return "not a validation error";
  const auto found = invalid->Fields.find(std::string(kImageField));
  return found == invalid->Fields.end() ? "no IMAGE field" : found->second;
}

// Each limit is met exactly and then passed by the smallest step. 8192 x 512 is exactly 4194304
// pixels, while 4096 x 1025 is 4198400 with both sides within their own limits. 8193 x 1 and 1 x
// 4097 have few pixels and fail on one side alone.
TEST(CompanyGraphics, PixelAndByteLimits) {
  Bytes exact = png(5, 4);
  exact.resize(kMaxGraphicBytes, 0);  // trailing bytes after the image's end
  Bytes over = exact;
  over.push_back(0);
  const struct {
    const char* name;
    Bytes file;
    std::string_view message;
  } cases[] = {
      {"8192 x 512", png(8192, 512, 1), ""},
      {"4096 x 1025", png(4096, 1025, 1), kImageDimensions},
      {"8193 x 1", png(8193, 1, 1), kImageDimensions},
      {"1 x 4097", png(1, 4097, 1), kImageDimensions},
      {"1 MiB", exact, ""},
      {"1 MiB and a byte", over, kImageSize},
      {"empty", {}, kImageSize},
      {"GIF", gif(), kImageFormat},
      {"truncated",
       [] {
         // Half a file keeps its header, so the signature and the stated size pass and the refusal
         // comes from decoding.
         Bytes cut = png(64, 64, 3, true);
         cut.resize(cut.size() / 2);
         return cut;
       }(),
       kImageIncomplete},
      {"noise", jpeg(1024, 1024, 35), kImageTooLarge},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Guards the generated files themselves: an artwork file far over the byte limit would be
    // refused for its size and never reach the check its case is about. The extra byte admits the
    // one case that is meant to be over.
    ASSERT_LE(c.file.size(), kMaxGraphicBytes + 1);
    const Result<NormalizedGraphic> normalized = normalizeCompanyGraphic(c.file);
    EXPECT_EQ(imageMessage(normalized), c.message);
  }
}

TEST(CompanyGraphics, FormatsDecodeToPNG) {
  const struct {
    const char* name;
    Bytes file;
    int width, height;
  } cases[] = {
      {"24-bit BMP", bmp(7, 5, 3), 7, 5},
      {"32-bit bitfield BMP", bmp(6, 3, 4), 6, 3},
      {"8-bit palette BMP", paletteBMP(), 4, 3},
      {"baseline JPEG", jpeg(9, 8, 90), 9, 8},
      {"progressive JPEG", progressiveJPEG(), 8, 8},
      {"PNG with alpha", png(3, 2, 4, true), 3, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<NormalizedGraphic> normalized = normalizeCompanyGraphic(c.file);
    ASSERT_TRUE(normalized.has_value()) << normalized.error().message();
    EXPECT_EQ(normalized->Width, c.width);
    EXPECT_EQ(normalized->Height, c.height);
    // The normalised PNG must also pass the page's own check unchanged; otherwise artwork accepted
    // here could vanish from the printed document.
    const std::string url = std::string(kPNGDataURLPrefix) + tessaly::Base64Encode(normalized->PNG);
    EXPECT_EQ(report::graphicURL(url), url);
  }
}

// Damaged headers and cut files end in one of the five refusals or an
// image, never anywhere else.
TEST(CompanyGraphics, DamagedFilesAreRefused) {
  // The empty text stands for success, because some changes leave a usable image, or even the same
  // file when a byte already had the new value.
  const std::set<std::string> messages = {"",
                                          std::string(kImageSize),
                                          std::string(kImageFormat),
                                          std::string(kImageDimensions),
                                          std::string(kImageIncomplete),
                                          std::string(kImageTooLarge)};
  const std::vector<Bytes> files = {bmp(21, 13, 3),       bmp(21, 13, 4),   paletteBMP(),
                                    png(21, 13, 3, true), jpeg(21, 13, 80), progressiveJPEG()};
  for (std::size_t f = 0; f < files.size(); ++f) {
    const Bytes& file = files[f];
    std::vector<Bytes> damaged;
    // Every one of the first 64 bytes, where the headers lie, is damaged in four ways: set to 00,
    // set to FF, lowest bit flipped, highest bit flipped. The byte 4D becomes 00, FF, 4C and CD in
    // turn.
    for (std::size_t at = 0; at < std::min<std::size_t>(file.size(), 64); ++at) {
      for (const std::uint8_t change : {0x00, 0xFF, 0x01, 0x80}) {
        Bytes copy = file;
        copy[at] = change == 0x01 || change == 0x80 ? copy[at] ^ change : change;
        damaged.push_back(std::move(copy));
      }
    }
    // Cuts at 97, 194 and so on bound the number of cases: the 24-bit BMP has 13 rows of 64 bytes
    // after 54 header bytes, 886 in all, and is cut at nine places.
    for (std::size_t cut = 97; cut < file.size(); cut += 97) {
      damaged.emplace_back(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut));
    }
    for (std::size_t i = 0; i < damaged.size(); ++i) {
      const std::string message = imageMessage(normalizeCompanyGraphic(damaged[i]));
      EXPECT_TRUE(messages.contains(message)) << "file " << f << " case " << i << ": " << message;
    }
  }
}

TEST(CompanyGraphics, ImportedFiles) {
  const CompanyGraphic start{.CompanyID = "00", .Kind = "header"};
  const CompanyGraphic gifLogo = importedGraphic("COMPLOGO.BMP", gif(), start);
  EXPECT_EQ(gifLogo.Warning,
            "The preserved COMPLOGO.BMP artwork cannot be rendered; choose a supported image.");
  EXPECT_EQ(gifLogo.DataURL, "");
  EXPECT_EQ(gifLogo.SHA256, "");

  const Bytes file = png(4, 4);
  const CompanyGraphic logo = importedGraphic("COMPLOGO.BMP", file, start);
  EXPECT_EQ(logo.Warning, "");
  EXPECT_TRUE(logo.DataURL.starts_with(kPNGDataURLPrefix));
  EXPECT_EQ(logo.Width, 4);
  EXPECT_EQ(logo.Version, importedGraphic("COMPLOGO.BMP", file, start).Version);
  // The file name is part of the version, so the same bytes under another company's name count as
  // another source.
  EXPECT_NE(logo.Version, importedGraphic("COMPLOGO.B03", file, start).Version);
  // Pins the exact text that is hashed: name, Fallback flag as a word, colon, file bytes. Changing
  // that order would give unchanged artwork a new version.
  EXPECT_EQ(logo.Version,
            tessaly::Sha256Hex("COMPLOGO.BMPfalse:" + std::string(file.begin(), file.end())));

  const CompanyGraphic none = importedGraphic("FOOTER.BMP", {}, start);
  EXPECT_EQ(none.DataURL, "");
  EXPECT_EQ(none.Warning, "");
  // Even without a file there is a full-length version, so the absence of artwork can be compared
  // like any other state.
  EXPECT_EQ(none.Version.size(), 64U);
}

TEST(CompanyGraphics, DocumentPairsByCompany) {
  const Bytes logo = png(3, 3);
  // The member names differ in letter case from the documented ones on purpose; the checks on
  // Width and DataURL at the end show that they are matched all the same.
  const std::string saved =
      R"({"revision":2,"png":")" + tessaly::Base64Encode(png(2, 2)) + R"(","WIDTH":2,"height":2})";
  std::vector<std::string> asked;
  // Company 04 has only a header; company 05 a saved footer beside its file.
  auto lookup = [&](std::string_view code, std::string_view kind) {
    return ReadDocumentGraphic(
        code, kind, [&](std::string_view key, std::string_view file) -> Result<GraphicSource> {
          asked.push_back(std::string(key) + " " + std::string(file));
          GraphicSource source;
          if (key == "company_graphic:05:footer") source.Saved = saved;
          // The footer of company 04 gets neither an entry nor a file, while its header gets the
          // logo. The pair must then come back empty on both sides.
          if (!key.starts_with("company_graphic:04:f")) source.File = logo;
          return source;
        });
  };
  const struct {
    std::string code;
    bool artwork;
    std::vector<std::string> asked;
  } cases[] = {
      {"",
       true,
       {"company_graphic:00:header COMPLOGO.BMP", "company_graphic:00:footer FOOTER.BMP"}},
      {" ",
       true,
       {"company_graphic:00:header COMPLOGO.BMP", "company_graphic:00:footer FOOTER.BMP"}},
      {"3",
       true,
       {"company_graphic:03:header COMPLOGO.B03", "company_graphic:03:footer FOOTER.B03"}},
      {"04",
       false,
       {"company_graphic:04:header COMPLOGO.B04", "company_graphic:04:footer FOOTER.B04"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("code \"" + c.code + "\"");
    // Emptied per case, so the comparison below sees this document's two reads and their order,
    // header before footer.
    asked.clear();
    const Result<DocumentArtwork> pair = DocumentGraphics(c.code, lookup);
    ASSERT_TRUE(pair.has_value()) << pair.error().message();
    EXPECT_EQ(!pair->Header.empty(), c.artwork);
    EXPECT_EQ(!pair->Footer.empty(), c.artwork);
    EXPECT_EQ(asked, c.asked);
  }
  // "3A" has the right length but a letter, "123" has digits but one too many; neither may be
  // padded or cut to fit.
  for (const std::string code : {"3A", "123"}) {
    const Result<DocumentArtwork> pair = DocumentGraphics(code, lookup);
    ASSERT_FALSE(pair.has_value()) << code;
    EXPECT_TRUE(pair.error().Is(ErrInvalid));
  }

  const Result<CompanyGraphic> footer = lookup("05", "footer");
  ASSERT_TRUE(footer.has_value());
  // The saved picture is 2 x 2 and the file beside it 3 x 3, so the width tells which of them was
  // used.
  EXPECT_EQ(footer->Width, 2);
  // The version of a saved entry is the digest of its whole JSON text, not of the PNG inside it.
  EXPECT_EQ(footer->Version, tessaly::Sha256Hex(saved));
  EXPECT_EQ(footer->DataURL, std::string(kPNGDataURLPrefix) + tessaly::Base64Encode(png(2, 2)));
  EXPECT_FALSE(savedGraphic("{not json", {}).has_value());
  EXPECT_FALSE(savedGraphic(R"({"PNG":"%%"})", {}).has_value());
}

TEST(CompanyGraphics, PageAcceptsOnlyPNGDataURLs) {
  const std::string good = std::string(kPNGDataURLPrefix) + tessaly::Base64Encode(png(2, 2));
  // A PNG header alone is enough: the page check never decodes pixels.
  auto header = [](std::uint32_t width, std::uint32_t height) {
    Bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (const std::uint32_t v : {width, height}) {
      for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(v >> shift));
    }
    // Completes the 13 header bytes and adds four zero bytes where the checksum belongs; the page
    // check is expected to accept the header regardless.
    out.insert(out.end(), {8, 0, 0, 0, 0, 0, 0, 0, 0});
    return std::string(kPNGDataURLPrefix) + tessaly::Base64Encode(out);
  };
  // Line breaks in base64 are skipped, so they pad a URL to a length.
  auto padded = [&](std::size_t length) {
    // `length` must not be less than the size of `good`, or the unsigned subtraction wraps round
    // to a huge count.
    std::string url = good;
    url.insert(kPNGDataURLPrefix.size(), length - good.size(), '\n');
    return url;
  };
  // 2048 x 2048 is exactly 4194304 pixels, the same limit as for artwork files, and one more
  // column exceeds it. The two long URLs do the same for the length limit.
  const struct {
    const char* name;
    std::string url;
    bool accepted;
  } cases[] = {
      {"PNG", good, true},
      {"2048 x 2048", header(2048, 2048), true},
      {"2049 x 2048", header(2049, 2048), false},
      {"zero width", header(0, 5), false},
      {"JPEG media type", "data:image/jpeg;base64," + good.substr(kPNGDataURLPrefix.size()), false},
      {"damaged base64", good.substr(0, good.size() - 3) + "*==", false},
      {"prefix alone", std::string(kPNGDataURLPrefix), false},
      {"1,400,000 characters", padded(1400000), true},
      {"1,400,001 characters", padded(1400001), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A refused URL comes back as an empty text, not as an error.
    EXPECT_EQ(report::graphicURL(c.url), c.accepted ? c.url : "");
  }
}

}  // namespace
}  // namespace quillstone::store
