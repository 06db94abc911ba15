/*
 * Serves embedded bytes by exact name: Lookup scans Files() for the path and pairs the match with
 * the type ContentType finds from its suffix, while Page() hands out the separate page bytes.
 */
#include "tessaly/web/shell/shell.h"

namespace tessaly::web::shell {

// The page is embedded on its own, apart from the served folder (generated).
std::span<const EmbeddedFile> PageFiles();

namespace {

std::optional<std::string_view> ContentType(std::string_view name) {
  struct Type {
    std::string_view extension;
    std::string_view content_type;
  };
  static constexpr Type kTypes[] = {
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".png", "image/png"},
  };
  for (const auto& type : kTypes) {
    if (name.ends_with(type.extension)) return type.content_type;
  }
  return std::nullopt;
}

}  // namespace

std::string_view Page() { return PageFiles().front().bytes; }

std::optional<Asset> Lookup(std::string_view path) {
  for (const auto& file : Files()) {
    if (file.name != path) continue;
    auto type = ContentType(file.name);
    // A listed file whose extension has no row in kTypes counts as not found, so a new kind of
    // asset needs a row there first.
    if (!type) return std::nullopt;
    return Asset{file.bytes, *type};
  }
  return std::nullopt;
}

}  // namespace tessaly::web::shell
