#include "tessaly/base/files.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <filesystem>

#include <fmt/format.h>

namespace tessaly {

Error SystemError(std::string_view operation, std::string_view path, int code) {
  return Error::New(fmt::format("{} {}: {}", operation, path, ::strerror(code)));
}

Status MakePrivateFolder(const std::string& folder) {
  // Each missing level is made here rather than by create_directories, so
  // that every one of them gets 0700.
  std::filesystem::path made;
  for (const std::filesystem::path& part : std::filesystem::path(folder)) {
    made /= part;
    if (part.empty() || part == "/") continue;
    if (::mkdir(made.c_str(), 0700) == 0) continue;
    const int code = errno;
    struct stat info {};
    if (code == EEXIST && ::stat(made.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
    return std::unexpected(SystemError("mkdir", made.string(), code == EEXIST ? ENOTDIR : code));
  }
  return {};
}

}  // namespace tessaly
