/*
 * Turns company artwork into size-limited PNG data URLs for a document's header and footer.
 * ReadDocumentGraphic asks its reader for a source and prefers a saved JSON entry, whose PNG is
 * used as stored, over an imported file, which is decoded and encoded again. DocumentGraphics then
 * looks up the header and footer of one company and returns both or neither. Problems with a new
 * image become validation errors, while a preserved file that cannot be rendered gives a warning.
 */
#include "quillstone/store/graphics.h"

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <utility>

#include "tessaly/base/hash.h"
#include "tessaly/base/json.h"
#include "tessaly/base/json_codec.h"

namespace quillstone::store {

namespace {

using tessaly::Errorf;

Error imageError(std::string_view message) {
  return NewValidationError({{std::string(kImageField), std::string(message)}});
}

// A view without a copy, valid only as long as the bytes it was made from.
std::string_view asText(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The formats we accept, by their own leading bytes: the decoder reads
// more formats than these, so nothing else may reach it.
bool acceptedSignature(std::span<const std::uint8_t> file) {
  constexpr std::array<std::uint8_t, 8> kPNG = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  constexpr std::array<std::uint8_t, 3> kJPEG = {0xFF, 0xD8, 0xFF};
  auto starts = [&](std::span<const std::uint8_t> signature) {
    // The length is compared first, because std::equal would otherwise read past the end of a
    // short file.
    return file.size() >= signature.size() &&
           std::equal(signature.begin(), signature.end(), file.begin());
  };
  return starts(kPNG) || starts(kJPEG) || (file.size() >= 2 && file[0] == 'B' && file[1] == 'M');
}

bool withinLimits(std::int64_t width, std::int64_t height) {
  // The sides are bounded before the product is taken, and the product is 64-bit, so it is not
  // computed in a narrower int.
  return width > 0 && height > 0 && width <= kMaxGraphicWidth && height <= kMaxGraphicHeight &&
         width * height <= kMaxGraphicPixels;
}

// The PNG writer's callback; `context` is the output vector, and appending keeps whatever an
// earlier call has written.
void appendPNG(void* context, void* data, int size) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(context);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  out->insert(out->end(), bytes, bytes + size);
}

std::string dataURL(std::span<const std::uint8_t> png) {
  return std::string(kPNGDataURLPrefix) + tessaly::Base64Encode(png);
}

// The sizes are read as 64-bit numbers so that a value too large for int can be detected before
// savedGraphic narrows it.
struct SavedEntry {
  std::string PNG{};
  std::int64_t Width = 0;
  std::int64_t Height = 0;
};

Result<SavedEntry> readSavedEntry(std::string_view text) {
  TY_ASSIGN_OR_RETURN(const nlohmann::json tree, tessaly::json::Parse(text));
  if (!tree.is_object()) {
    return std::unexpected(tessaly::json::WrongType("company graphic", "an object", tree));
  }
  SavedEntry entry;
  TY_TRY(tessaly::json::ReadMember(tree, "PNG", entry.PNG));
  TY_TRY(tessaly::json::ReadMember(tree, "Width", entry.Width));
  TY_TRY(tessaly::json::ReadMember(tree, "Height", entry.Height));
  if (!std::in_range<int>(entry.Width) || !std::in_range<int>(entry.Height)) {
    return std::unexpected(Errorf("company graphic: size out of range"));
  }
  return entry;
}

// The code becomes part of the extension: header 07 is COMPLOGO.B07, and footer 00 is FOOTER.BMP.
// A kind other than footer takes the header's name.
std::string graphicFile(std::string_view code, std::string_view kind) {
  std::string name = kind == "footer" ? "FOOTER.B" : "COMPLOGO.B";
  name += code == "00" ? std::string_view("MP") : code;
  return name;
}

}  // namespace

std::string graphicDigest(std::span<const std::uint8_t> bytes) {
  return tessaly::Sha256Hex(asText(bytes));
}

Result<NormalizedGraphic> normalizeCompanyGraphic(std::span<const std::uint8_t> file) {
  // This limit comes before the cast of the length to int below, which relies on it.
  if (file.empty() || file.size() > kMaxGraphicBytes)
    return std::unexpected(imageError(kImageSize));
  if (!acceptedSignature(file)) return std::unexpected(imageError(kImageFormat));
  const int length = static_cast<int>(file.size());
  int width = 0, height = 0, channels = 0;
  // Reads the dimensions without decoding the pixels, so an image with huge sides is refused
  // before memory for them is allocated.
  if (stbi_info_from_memory(file.data(), length, &width, &height, &channels) == 0) {
    return std::unexpected(imageError(kImageFormat));
  }
  if (!withinLimits(width, height)) return std::unexpected(imageError(kImageDimensions));

  int decodedWidth = 0, decodedHeight = 0;
  // The final 0 keeps the file's own channel count, which the PNG writer needs below. The pixels
  // belong to the decoder and must go back through stbi_image_free, on the error returns too.
  const std::unique_ptr<stbi_uc, void (*)(void*)> pixels(
      stbi_load_from_memory(file.data(), length, &decodedWidth, &decodedHeight, &channels, 0),
      stbi_image_free);
  if (pixels == nullptr || decodedWidth != width || decodedHeight != height || channels < 1 ||
      channels > 4) {
    return std::unexpected(imageError(kImageIncomplete));
  }
  NormalizedGraphic out{.Width = width, .Height = height};
  // The rows lie back to back without padding, so the stride is width times channels; 100 pixels
  // of 3 channels give 300 bytes.
  if (stbi_write_png_to_func(appendPNG, &out.PNG, width, height, channels, pixels.get(),
                             width * channels) == 0) {
    return std::unexpected(Errorf("encode company graphic as PNG failed"));
  }
  // The limit is checked again because the PNG can be larger than the file it came from, as with a
  // well-compressed JPEG.
  if (out.PNG.size() > kMaxGraphicBytes) return std::unexpected(imageError(kImageTooLarge));
  return out;
}

Result<CompanyGraphic> savedGraphic(std::string_view entry, CompanyGraphic graphic) {
  TY_ASSIGN_OR_RETURN(const SavedEntry saved, readSavedEntry(entry));
  TY_ASSIGN_OR_RETURN(const std::vector<std::uint8_t> png, tessaly::Base64Decode(saved.PNG));
  // Version hashes the whole entry text, so a changed size alone gives a new version, while SHA256
  // covers just the PNG bytes.
  graphic.Version = tessaly::Sha256Hex(entry);
  graphic.Width = static_cast<int>(saved.Width);
  graphic.Height = static_cast<int>(saved.Height);
  graphic.SHA256 = graphicDigest(png);
  graphic.DataURL = dataURL(png);
  return graphic;
}

CompanyGraphic importedGraphic(std::string_view name, std::span<const std::uint8_t> file,
                               CompanyGraphic graphic) {
  // The version covers the file name, the fallback flag and the raw bytes, and is set before
  // decoding, so empty or unreadable artwork has one too.
  std::string identity(name);
  identity += graphic.Fallback ? "true" : "false";
  identity += ':';
  identity += asText(file);
  graphic.Version = tessaly::Sha256Hex(identity);
  // No artwork is not an error: DataURL stays as passed in, and no warning is set.
  if (file.empty()) return graphic;
  Result<NormalizedGraphic> normalized = normalizeCompanyGraphic(file);
  if (!normalized) {
    graphic.Width = graphic.Height = 0;
    graphic.Warning =
        fmt::format("The preserved {} artwork cannot be rendered; choose a supported image.", name);
    return graphic;
  }
  graphic.Width = normalized->Width;
  graphic.Height = normalized->Height;
  graphic.SHA256 = graphicDigest(normalized->PNG);
  graphic.DataURL = dataURL(normalized->PNG);
  return graphic;
}

Result<CompanyGraphic> ReadDocumentGraphic(std::string_view code, std::string_view kind,
                                           const GraphicReader& read) {
  CompanyGraphic graphic{.CompanyID = std::string(code), .Kind = std::string(kind)};
  const std::string file = graphicFile(code, kind);
  const std::string key = fmt::format("company_graphic:{}:{}", code, kind);
  TY_ASSIGN_OR_RETURN(const GraphicSource source, read(key, file));
  // A saved entry wins over the file, and if it cannot be read its error is returned; the imported
  // file is not tried instead.
  if (source.Saved) return savedGraphic(*source.Saved, std::move(graphic));
  return importedGraphic(file, source.File, std::move(graphic));
}

Result<DocumentArtwork> DocumentGraphics(std::string_view code, const GraphicLookup& lookup) {
  std::string company(code);
  // A blank or empty code means company 00, and a single digit is padded, 7 to 07. A blank beside
  // a digit is not trimmed, so such a code is refused below.
  if (company.find_first_not_of(' ') == std::string::npos) company = "00";
  if (company.size() == 1) company.insert(company.begin(), '0');
  const bool digits = company.size() == 2 &&
                      std::ranges::all_of(company, [](char c) { return c >= '0' && c <= '9'; });
  if (!digits) return std::unexpected(Error(ErrInvalid));
  TY_ASSIGN_OR_RETURN(const CompanyGraphic header, lookup(company, "header"));
  TY_ASSIGN_OR_RETURN(const CompanyGraphic footer, lookup(company, "footer"));
  // With either picture missing, both are dropped, so a document does not get a header without its
  // footer.
  if (header.DataURL.empty() || footer.DataURL.empty()) return DocumentArtwork{};
  return DocumentArtwork{.Header = header.DataURL, .Footer = footer.DataURL};
}

}  // namespace quillstone::store
