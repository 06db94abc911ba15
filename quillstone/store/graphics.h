// A company's artwork for its printed documents: a header graphic above and
// a footer graphic below. Artwork comes either from a saved entry (already
// a normalised PNG) or from the legacy artwork file of the data folder (a
// BMP, PNG or JPEG whatever its name says), which is checked, decoded and
// written again as PNG before any page holds it.
//
// Untrusted files reach the image decoder only after their size, their own
// signature and the size in pixels their header states were checked.
//
// The functions hold no state; any thread may call them. Read and lookup
// functions are called in sequence on the caller's thread.
#ifndef QUILLSTONE_STORE_GRAPHICS_H_
#define QUILLSTONE_STORE_GRAPHICS_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quillstone/store/errors.h"

namespace quillstone::store {

// The messages of an unusable artwork file, under the field key IMAGE of a
// validation error.
inline constexpr std::string_view kImageField = "IMAGE";
inline constexpr std::string_view kImageSize = "Choose a BMP, PNG or JPEG image up to 1 MiB";
inline constexpr std::string_view kImageFormat = "The image is not a supported BMP, PNG or JPEG";
inline constexpr std::string_view kImageDimensions =
    "The image dimensions are too large (maximum 4 million pixels)";
inline constexpr std::string_view kImageIncomplete =
    "The image is incomplete or uses an unsupported encoding";
inline constexpr std::string_view kImageTooLarge =
    "The decoded image is too large; choose simpler or smaller artwork";

// The limits of one artwork file and of the PNG made of it.
inline constexpr std::size_t kMaxGraphicBytes = 1048576;
inline constexpr int kMaxGraphicWidth = 8192;
inline constexpr int kMaxGraphicHeight = 4096;
inline constexpr std::int64_t kMaxGraphicPixels = 4194304;

inline constexpr std::string_view kPNGDataURLPrefix = "data:image/png;base64,";

// One graphic of one company.
struct CompanyGraphic {
  std::string CompanyID{};  // two digits; "00" for the artwork all companies share
  std::string Kind{};       // "header" or "footer"
  // 64 lower-case hex digits identifying the source the graphic was made of.
  std::string Version{};
  // The preference record the artwork belongs to; the readers here leave
  // them zero and false.
  std::int64_t ProfileID = 0;
  std::int64_t ProfileVersion = 0;
  bool Enabled = false;
  // Shared artwork standing in for a company's own; part of an imported
  // graphic's version.
  bool Fallback = false;
  std::string DataURL{};  // the PNG data URL; empty without usable artwork
  std::string SHA256{};   // of the PNG bytes
  int Width = 0;
  int Height = 0;
  // Why an artwork file that exists cannot be used; empty otherwise.
  std::string Warning{};

  friend bool operator==(const CompanyGraphic&, const CompanyGraphic&) = default;
};

// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string graphicDigest(std::span<const std::uint8_t> bytes);

struct NormalizedGraphic {
  std::vector<std::uint8_t> PNG{};
  int Width = 0;
  int Height = 0;
};

// The artwork file as a PNG of at most 1 MiB. Refusals are validation
// errors with the one field IMAGE; a PNG encoder failure is a plain error.
Result<NormalizedGraphic> normalizeCompanyGraphic(std::span<const std::uint8_t> file);

// `graphic` completed from a saved entry's JSON {"Revision", "PNG" (base64),
// "Width", "Height"}; the PNG is taken as it was saved. An entry that does
// not decode is an error.
Result<CompanyGraphic> savedGraphic(std::string_view entry, CompanyGraphic graphic);

// `graphic` completed from the legacy artwork file `name`; `file` is empty
// when there is none. An unusable file gives a warning, never an error.
CompanyGraphic importedGraphic(std::string_view name, std::span<const std::uint8_t> file,
                               CompanyGraphic graphic);

// What a graphic is read from: the saved entry's text when there is one,
// else the artwork file's bytes (empty when there is no file).
struct GraphicSource {
  std::optional<std::string> Saved{};
  std::vector<std::uint8_t> File{};
};
using GraphicReader =
    std::function<Result<GraphicSource>(std::string_view key, std::string_view file)>;

// The saved entry "company_graphic:" + code + ":" + kind, else the file
// COMPLOGO.Bnn or FOOTER.Bnn ("BMP" for code "00"); a saved entry wins.
Result<CompanyGraphic> ReadDocumentGraphic(std::string_view code, std::string_view kind,
                                           const GraphicReader& read);

using GraphicLookup =
    std::function<Result<CompanyGraphic>(std::string_view code, std::string_view kind)>;

// The header and footer data URLs of a document.
struct DocumentArtwork {
  std::string Header{};
  std::string Footer{};
};

// The pair for company `code` (blank means "00", one character gets a "0"
// in front; anything but two digits then is ErrInvalid). Artwork prints
// only as a pair: if either lacks a data URL both come back empty.
Result<DocumentArtwork> DocumentGraphics(std::string_view code, const GraphicLookup& lookup);

}  // namespace quillstone::store

#endif  // QUILLSTONE_STORE_GRAPHICS_H_
