#include "tessaly/store/zarerid/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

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

constexpr std::int64_t kSecond = 1'000'000'000;

// How long the probe of a folder's times waits between its two writes:
// longer than the clock tick of a file system with fine times.
constexpr std::chrono::milliseconds kProbeGap{20};

std::int64_t nanoseconds(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * kSecond + t.tv_nsec;
}

std::int64_t ticked(std::int64_t time) {
  return stampTick > 0 ? time - time % stampTick : time;
}

fileStamp stampOfStatus(const struct stat& status) {
  return fileStamp{.device = static_cast<std::uint64_t>(status.st_dev),
                   .inode = static_cast<std::uint64_t>(status.st_ino),
                   .size = static_cast<std::int64_t>(status.st_size),
                   .modified = ticked(nanoseconds(status.st_mtim)),
                   .changed = ticked(nanoseconds(status.st_ctim))};
}

std::optional<fileStamp> stampOfDescriptor(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return std::nullopt;
  return stampOfStatus(status);
}

// The file systems whose times say too little of a write: FAT's are kept
// to two seconds, and a network share caches them for its clients.
bool coarseKind(unsigned long kind) {
  switch (kind) {
    case 0x4d44:      // FAT (msdos, vfat)
    case 0x2011bab0:  // exFAT
    case 0x6969:      // NFS
    case 0x517b:      // SMB
    case 0xff534d42:  // CIFS
    case 0xfe534d42:  // SMB2
    case 0x564c:      // NCP
    case 0x01021997:  // 9P
    case 0x65735546:  // FUSE (sshfs and other shares)
    case 0x73757245:  // Coda
    case 0x5346414f:  // AFS
    case 0x00c36400:  // Ceph
    case 0x47504653:  // GPFS
    case 0x0bd00bd0:  // Lustre
      return true;
    default:
      return false;
  }
}

}  // namespace

std::int64_t stampTick = 0;

std::optional<fileStamp> stampOfFile(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    // A name that stands for a file of another case.
    if (errno != ENOENT) return std::nullopt;
    Result<std::string> found = resolveFile(path);
    if (!found || ::stat(found->c_str(), &status) != 0) return std::nullopt;
  }
  return stampOfStatus(status);
}

bool coarseFileTimes(const std::string& dir) {
  struct statfs info {};
  if (::statfs(dir.c_str(), &info) != 0 ||
      coarseKind(static_cast<unsigned long>(static_cast<std::uint32_t>(info.f_type)))) {
    return true;
  }
  const std::string probe = fmt::format("{}/times-{}.tmp", dir, ::getpid());
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return true;
  bool coarse = true;
  if (::pwrite(fd, "a", 1, 0) == 1) {
    const std::optional<fileStamp> first = stampOfDescriptor(fd);
    std::this_thread::sleep_for(kProbeGap);
    if (first && ::pwrite(fd, "b", 1, 0) == 1) {
      const std::optional<fileStamp> second = stampOfDescriptor(fd);
      coarse = !second || second->modified == first->modified ||
               second->changed == first->changed ||
               (first->modified % kSecond == 0 && second->modified % kSecond == 0);
    }
  }
  ::close(fd);
  ::unlink(probe.c_str());
  return coarse;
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
