#include "tessaly/store/zarerid/files.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "tessaly/store/store.h"
#include "tessaly/store/zarerid/errors.h"
#include "xbase/names.h"

namespace tessaly::store::zarerid {
namespace {

// The error of a failed system call on `path`, matching ErrNotExist when
// the file or folder is missing.
Error systemError(std::string_view call, const std::string& path, int error_number) {
  std::string message = fmt::format("{} {}: {}", call, path, std::strerror(error_number));
  if (error_number == ENOENT || error_number == ENOTDIR) {
    return Error(ErrNotExist).Wrap(std::move(message));
  }
  return Error::New(std::move(message));
}

std::int64_t nanoseconds(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

}  // namespace

std::optional<fileStamp> stampOfFile(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    // A name that stands for a file of another case.
    if (errno != ENOENT) return std::nullopt;
    Result<std::string> found = resolveFile(path);
    if (!found || ::stat(found->c_str(), &status) != 0) return std::nullopt;
  }
  return fileStamp{.device = static_cast<std::uint64_t>(status.st_dev),
                   .inode = static_cast<std::uint64_t>(status.st_ino),
                   .size = static_cast<std::int64_t>(status.st_size),
                   .modified = nanoseconds(status.st_mtim),
                   .changed = nanoseconds(status.st_ctim)};
}

Result<std::string> resolveFile(const std::string& path) {
  std::size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  std::string_view name = slash == std::string::npos ? std::string_view(path)
                                                     : std::string_view(path).substr(slash + 1);
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (dir == nullptr) return std::unexpected(systemError("open", folder, errno));
  std::string found;
  while (const dirent* entry = ::readdir(dir.get())) {
    std::string_view entry_name = entry->d_name;
    if (entry_name == "." || entry_name == ".." || !xbase::EqualIgnoringCase(entry_name, name)) {
      continue;
    }
    if (!found.empty()) {
      return std::unexpected(
          Errorf("{}: {} matches both {} and {}", ErrSchema, path, found, entry_name));
    }
    found = entry_name;
  }
  if (found.empty()) return std::unexpected(systemError("lstat", path, ENOENT));
  return slash == std::string::npos ? found : folder + found;
}

Result<std::string> checkRegularFile(const std::string& path) {
  TY_ASSIGN_OR_RETURN(std::string resolved, resolveFile(path));
  struct stat status {};
  if (::lstat(resolved.c_str(), &status) != 0) {
    return std::unexpected(systemError("lstat", resolved, errno));
  }
  if (!S_ISREG(status.st_mode)) {
    return std::unexpected(Errorf("{}: {} is not a regular file", ErrUnsupported, resolved));
  }
  return resolved;
}

}  // namespace tessaly::store::zarerid
