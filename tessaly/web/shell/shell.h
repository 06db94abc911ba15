#ifndef TESSALY_WEB_SHELL_SHELL_H_
#define TESSALY_WEB_SHELL_SHELL_H_

#include <optional>
#include <span>
#include <string_view>

#include "tessaly/base/embed.h"

namespace tessaly::web::shell {

// A file of the browser shell as it is served: its bytes, unchanged, and the
// content type its extension gives.
struct Asset {
  std::string_view bytes;
  std::string_view content_type;
};

// The fixed HTML page that loads the shell.
std::string_view Page();

// The file at `path` under the shell's folder ("dom.mjs", "icons/save.png"),
// or nothing when the folder holds no such file. Paths are matched exactly:
// a leading "/" or a ".." component names nothing.
std::optional<Asset> Lookup(std::string_view path);

// Every file the shell serves, in the build's order (generated).
std::span<const EmbeddedFile> Files();

}  // namespace tessaly::web::shell

#endif  // TESSALY_WEB_SHELL_SHELL_H_
