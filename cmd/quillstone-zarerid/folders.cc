/*
 * Works out the program's per-user paths from an environment lookup passed in by the caller, and
 * reads and replaces the small file holding the remembered folder. Failures come back as values: a
 * Result or Status carrying the system error, or for reading a Remembered without a folder. A
 * folder's identity is a hash of its path text, from which the instance name and the web-view data
 * path are built.
 */
#include "cmd/quillstone-zarerid/folders.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include <fmt/format.h>

#include "tessaly/base/files.h"
#include "tessaly/base/hash.h"

namespace quillstone::zarerid {
namespace {

using tessaly::Error;
using tessaly::Result;
using tessaly::Status;

using tessaly::SystemError;

// The XDG variable when it holds an absolute path (the rules say to ignore
// a relative one), else the home folder joined with `fallback`.
Result<std::string> userFolder(const Environment& env, const char* variable,
                               std::string_view fallback) {
  // An empty or relative value counts as unset: "conf" with HOME "/home/u" and fallback ".config"
  // gives "/home/u/.config".
  if (std::optional<std::string> dir = env(variable); dir && !dir->empty() && dir->front() == '/') {
    return *dir;
  }
  std::optional<std::string> home = env("HOME");
  if (!home || home->empty()) {
    return std::unexpected(
        Error::New(fmt::format("neither ${} nor $HOME are defined", variable)));
  }
  return *home + "/" + std::string(fallback);
}

Status syncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(SystemError("open", folder, errno));
  const int synced = ::fsync(fd);
  // Saved before close, which may overwrite errno.
  const int code = errno;
  ::close(fd);
  if (synced != 0) return std::unexpected(SystemError("sync", folder, code));
  return {};
}

}  // namespace

std::optional<std::string> processEnvironment(const char* name) {
  if (const char* value = std::getenv(name)) return std::string(value);
  return std::nullopt;
}

Result<std::string> UserConfigFolder(const Environment& env) {
  return userFolder(env, "XDG_CONFIG_HOME", ".config");
}

Result<std::string> UserCacheFolder(const Environment& env) {
  return userFolder(env, "XDG_CACHE_HOME", ".cache");
}

std::string ConfigurationFolder(std::string_view user_config) {
  return fmt::format("{}/Quillstone/DBFCDX", user_config);
}

Remembered ReadRemembered(const std::string& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  // Only a missing file is a first run; any other open failure leaves both members at their
  // defaults.
  if (fd < 0) return {.first_run = errno == ENOENT};
  std::string content;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      // Bytes read so far are dropped, so a partial path is never returned.
      return {};
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // An empty file yields an empty string here, not an unset folder.
  return {.folder = std::move(content)};
}

Status WriteRemembered(const std::string& file, std::string_view folder) {
  const std::string dir = std::filesystem::path(file).parent_path().string();
  // Sharing the target's directory keeps the rename within one file system; mkstemp fills in the
  // X's in place.
  std::string temporary = file + ".XXXXXX";
  const int fd = ::mkstemp(temporary.data());  // 0600
  if (fd < 0) return std::unexpected(SystemError("create", temporary, errno));
  int code = 0;
  std::size_t done = 0;
  // A short write resumes where it stopped: if 6 of 10 bytes go out, the next call sends 4 from
  // offset 6. EINTR leaves done and code unchanged, so the call is repeated.
  while (code == 0 && done < folder.size()) {
    const ssize_t n = ::write(fd, folder.data() + done, folder.size() - done);
    if (n < 0 && errno != EINTR) code = errno;
    if (n > 0) done += static_cast<std::size_t>(n);
  }
  // The data must reach the disk before the rename, or a crash could leave the final name on
  // incomplete content.
  if (code == 0 && ::fsync(fd) != 0) code = errno;
  if (::close(fd) != 0 && code == 0) code = errno;
  if (code == 0 && ::rename(temporary.c_str(), file.c_str()) != 0) code = errno;
  if (code != 0) {
    ::unlink(temporary.c_str());
    return std::unexpected(SystemError("write", file, code));
  }
  // Syncing the directory makes the rename itself durable.
  return syncFolder(dir);
}

// Hashes the exact bytes, so two spellings of one folder differ in identity unless resolved first.
std::string FolderIdentity(std::string_view path) {
  const std::vector<std::uint8_t> digest = tessaly::Sha256(path);
  return tessaly::HexEncode(std::span(digest).first(8));
}

std::string InstanceID(std::string_view identity) {
  return fmt::format("com.quillstone.zarerid.{}", identity);
}

std::string WebViewDataFolder(std::string_view user_cache, std::string_view identity) {
  return fmt::format("{}/Quillstone/webview/{}", user_cache, identity);
}

Result<std::string> ResolvedFolder(const std::string& dir) {
  std::error_code failed;
  const std::filesystem::path absolute = std::filesystem::absolute(dir, failed);
  if (failed) return std::unexpected(SystemError("abs", dir, failed.value()));
  char resolved[PATH_MAX];
  if (::realpath(absolute.c_str(), resolved) == nullptr) {
    return std::unexpected(SystemError("lstat", absolute.string(), errno));
  }
  return std::string(resolved);
}

}  // namespace quillstone::zarerid
