#include "tessaly/store/zarerid/leftovers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <iterator>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <vector>

#include "tessaly/store/store.h"
#include "tessaly/store/zarerid/errors.h"
#include "tessaly/store/zarerid/journal.h"

namespace tessaly::store::zarerid {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kCopyPrefix = ".zarerid-backup-";
constexpr std::string_view kArchivePrefix = ".zarerid-archive-";

// A kind of temporary entry: its name is `prefix`, decimal digits and
// `suffix`; a folder or a regular file.
struct temporaryKind {
  std::string_view prefix;
  std::string_view suffix;
  bool folder;

  bool matches(std::string_view name) const {
    if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) ||
        !name.ends_with(suffix)) {
      return false;
    }
    name = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    return std::ranges::all_of(name, [](char c) { return c >= '0' && c <= '9'; });
  }
};

constexpr temporaryKind kPrivateLeftovers[] = {
    {.prefix = "archive-", .suffix = "", .folder = false},
    {.prefix = "chains-", .suffix = ".tmp", .folder = false},
    {.prefix = "meta-", .suffix = "", .folder = true},
    {.prefix = "result-", .suffix = ".tmp", .folder = false},
    {.prefix = "state-", .suffix = ".tmp", .folder = false},
    {.prefix = "tallies-", .suffix = ".tmp", .folder = false},
    {.prefix = "times-", .suffix = ".tmp", .folder = false},
};

// The stage folders of maintenance and restore.
constexpr temporaryKind kStage{.prefix = "unit-", .suffix = "", .folder = true};

constexpr temporaryKind kCopyFolder{.prefix = kCopyPrefix, .suffix = "", .folder = true};
constexpr temporaryKind kArchiveFile{.prefix = kArchivePrefix, .suffix = "", .folder = false};

// The paths of the entries of `dir` that are of one of `kinds`, examined
// without following links; gathered before anything is removed.
std::vector<std::string> temporaries(const std::string& dir, std::span<const temporaryKind> kinds) {
  std::vector<std::string> found;
  std::error_code failed;
  for (fs::directory_iterator it(dir, failed), end; !failed && it != end; it.increment(failed)) {
    const std::string name = it->path().filename().string();
    const auto kind = std::ranges::find_if(kinds, [&](const auto& k) { return k.matches(name); });
    if (kind == kinds.end()) continue;
    struct stat status {};
    const std::string path = it->path().string();
    if (::lstat(path.c_str(), &status) != 0) continue;
    if (kind->folder ? S_ISDIR(status.st_mode) : S_ISREG(status.st_mode)) found.push_back(path);
  }
  return found;
}

// Gives the new folder `folder` its ".tessaly" and its locked manifest;
// none when a removeDeadCopies got there first.
Result<std::optional<copyFolder>> claim(const std::string& folder) {
  const std::string private_dir = folder + "/.tessaly";
  if (::mkdir(private_dir.c_str(), 0700) != 0) {
    if (errno == EEXIST || errno == ENOENT) return std::nullopt;
    return std::unexpected(pathError("mkdir", private_dir, errno));
  }
  const std::string manifest = folder + "/" + std::string(kManifestEntry);
  const int fd = ::open(manifest.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST || errno == ENOENT) return std::nullopt;
    return std::unexpected(pathError("create", manifest, errno));
  }
  openFile file(fd);
  if (Status locked = lockByte(fd, 0, F_WRLCK); !locked) {
    if (locked.error().Is(errContended)) return std::nullopt;
    return std::unexpected(locked.error());
  }
  // A sweeper may have removed the folder between its lock and ours.
  if (!sameFile(fd, manifest)) return std::nullopt;
  return copyFolder{.path = folder, .manifest = std::move(file)};
}

}  // namespace

void removeLeftovers(workspace& ws) {
  removeDeadArchives(ws.root);
  removeDeadArchives(ws.privateDir);
  if (ws.shared && (ws.broken || !ws.region(0, workspace::exclusiveLock))) return;
  std::vector<temporaryKind> kinds(std::begin(kPrivateLeftovers), std::end(kPrivateLeftovers));
  if (!decisionPending(ws.privateDir)) kinds.push_back(kStage);
  for (const std::string& path : temporaries(ws.privateDir, kinds)) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  if (ws.shared) ws.leave();
}

Result<copyFolder> reserveCopyFolder(const std::string& dir) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    TY_ASSIGN_OR_RETURN(const std::string folder, makeTempDir(dir, kCopyPrefix));
    Result<std::optional<copyFolder>> claimed = claim(folder);
    if (!claimed) {
      std::error_code ignored;
      fs::remove_all(folder, ignored);
      return std::unexpected(claimed.error());
    }
    if (*claimed) return std::move(**claimed);
  }
  return std::unexpected(
      Errorf("{}: no backup folder could be reserved in {}", ErrMaintenance, dir));
}

void removeDeadCopies(const std::string& dir) {
  for (const std::string& folder : temporaries(dir, {&kCopyFolder, 1})) {
    // What a dead owner did not make yet is made here, so that an owner
    // still making the folder finds it taken and gives it up.
    const std::string private_dir = folder + "/.tessaly";
    if (::mkdir(private_dir.c_str(), 0700) != 0 && errno != EEXIST) continue;
    const std::string path = folder + "/" + std::string(kManifestEntry);
    Result<openFile> manifest = openGuard(path, O_RDWR | O_CREAT);
    if (!manifest || !lockByte(manifest->fd(), 0, F_WRLCK)) continue;
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
}

Result<archiveFile> reserveArchiveFile(const std::string& dir) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    TY_ASSIGN_OR_RETURN(const std::string path, createTemp(dir, kArchivePrefix, ""));
    Result<openFile> file = openGuard(path, O_RDWR);
    if (!file) {
      if (file.error().Is(ErrNotExist)) continue;  // swept already
      ::unlink(path.c_str());
      return std::unexpected(file.error());
    }
    if (Status locked = lockByte(file->fd(), 0, F_WRLCK); !locked) {
      if (locked.error().Is(errContended)) continue;  // a sweeper's now
      ::unlink(path.c_str());
      return std::unexpected(locked.error());
    }
    // A sweeper may have removed the file between its lock and ours.
    if (!sameFile(file->fd(), path)) continue;
    return archiveFile{.path = path, .file = std::move(*file)};
  }
  return std::unexpected(
      Errorf("{}: no archive file could be reserved in {}", ErrMaintenance, dir));
}

void removeDeadArchives(const std::string& dir) {
  for (const std::string& path : temporaries(dir, {&kArchiveFile, 1})) {
    Result<openFile> file = openGuard(path, O_RDWR);
    if (!file || !lockByte(file->fd(), 0, F_WRLCK)) continue;
    // Renamed into place, or swept, since it was listed: someone else's.
    if (!sameFile(file->fd(), path)) continue;
    ::unlink(path.c_str());
  }
}

}  // namespace tessaly::store::zarerid
