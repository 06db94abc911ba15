// The program's files outside the workspace: the per-user configuration
// folder with the remembered workspace folder and the window bounds, the
// web view's data folder in the per-user cache, and the identity of a
// workspace folder that names both the window's single-instance lock and
// its web-view data. Plain functions; safe from any thread.
//
// The per-user folders follow the XDG base directory rules: the variable
// when it holds an absolute path, else the home folder's ".config" or
// ".cache".
#ifndef CMD_QUILLSTONE_ZARERID_FOLDERS_H_
#define CMD_QUILLSTONE_ZARERID_FOLDERS_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tessaly/base/error.h"

namespace quillstone::zarerid {

// An environment variable; none when unset.
using Environment = std::function<std::optional<std::string>(const char* name)>;

// The process's own environment.
std::optional<std::string> processEnvironment(const char* name);

// The per-user configuration and cache folders.
tessaly::Result<std::string> UserConfigFolder(const Environment& env);
tessaly::Result<std::string> UserCacheFolder(const Environment& env);

// The program's configuration folder inside the per-user one.
std::string ConfigurationFolder(std::string_view user_config);

inline constexpr std::string_view kFolderFileName = "workspace";
inline constexpr std::string_view kBoundsFileName = "window.json";

struct Remembered {
  // The file's bytes exactly as stored; set only when it was read.
  std::optional<std::string> folder{};
  // The read failed because there is no such file.
  bool first_run = false;
};

Remembered ReadRemembered(const std::string& file);

// Replaces the file's content with `folder` (no line end), 0600. The new
// content is written beside it and renamed over it, so a failure leaves
// the old content.
tessaly::Status WriteRemembered(const std::string& file, std::string_view folder);

// The first 8 bytes of the SHA-256 of `path`, as 16 lower-case hex digits.
std::string FolderIdentity(std::string_view path);

// The window's single-instance identity for a folder identity.
std::string InstanceID(std::string_view identity);

// The web view's data folder of a folder identity.
std::string WebViewDataFolder(std::string_view user_cache, std::string_view identity);

// `dir` made absolute with every link resolved; the platform's error when
// it cannot be (a missing folder, say).
tessaly::Result<std::string> ResolvedFolder(const std::string& dir);

}  // namespace quillstone::zarerid

#endif  // CMD_QUILLSTONE_ZARERID_FOLDERS_H_
