/*
 * Implements the package's file and environment interfaces on POSIX calls, with fallbacks for File
 * methods and two path helpers. PosixEnv opens a descriptor, admits it only if it is a regular
 * file, and hands it to a PosixFile, which owns it until Close or destruction. Failed system calls
 * are turned into errors from their errno, so that value must be taken before another call can
 * change it. Locks belong to the open file description, so two opens of one file conflict even
 * within a process.
 */
#include "xbase/env.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <thread>

#include "xbase/names.h"

namespace xbase {
namespace {

// The error of a failed call on `path`: "open ORDERS.DBF: No such file or
// directory", matching ErrNotExist for a missing file and ErrIO otherwise.
Error posixError(std::string_view operation, std::string_view path, int error_number) {
  const ErrorKind& kind = error_number == ENOENT ? ErrNotExist : ErrIO;
  return Error(kind).Wrap(fmt::format("{} {}: {}", operation, path, strerrordesc_np(error_number)));
}

class PosixFile final : public File {
 public:
  PosixFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  ~PosixFile() override {
    // Close leaves fd_ at -1, which keeps this from closing a number the system may have given to
    // another file since.
    if (fd_ >= 0) ::close(fd_);
  }

  Result<std::size_t> ReadAt(std::uint64_t offset, char* out, std::size_t size) override {
    std::size_t done = 0;
    while (done < size) {
      ssize_t n = ::pread(fd_, out + done, size - done, static_cast<off_t>(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(posixError("read", path_, errno));
      }
      // End of file is not an error: reading 100 bytes at offset 50 of a 120-byte file returns 70,
      // so callers must compare the count with what they asked for.
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
    }
    return done;
  }

  Status WriteAt(std::uint64_t offset, std::string_view data) override {
    std::size_t done = 0;
    while (done < data.size()) {
      ssize_t n =
          ::pwrite(fd_, data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(posixError("write", path_, errno));
      }
      // pwrite may take only part of the data; the next round continues after the bytes already
      // written.
      done += static_cast<std::size_t>(n);
    }
    return {};
  }

  Result<std::uint64_t> Size() override {
    struct stat info;
    if (::fstat(fd_, &info) != 0) return std::unexpected(posixError("stat", path_, errno));
    return static_cast<std::uint64_t>(info.st_size);
  }

  Status Sync() override {
    if (::fsync(fd_) != 0) return std::unexpected(posixError("sync", path_, errno));
    return {};
  }

  Result<bool> TryLock(std::uint64_t offset, std::uint64_t length, LockMode mode) override {
    struct flock lock = lockRange(mode == LockMode::kShared ? F_RDLCK : F_WRLCK, offset, length);
    while (::fcntl(fd_, F_OFD_SETLK, &lock) != 0) {
      if (errno == EINTR) continue;
      // Either code means that another holder has a conflicting lock. F_OFD_SETLK does not wait,
      // so this is an ordinary false and retrying is left to the caller.
      if (errno == EAGAIN || errno == EACCES) return false;
      return std::unexpected(posixError("lock", path_, errno));
    }
    return true;
  }

  Result<bool> LockedByOthers(std::uint64_t offset, std::uint64_t length) override {
    // Probing with a write lock makes shared locks of others count too. Locks taken through this
    // same descriptor do not conflict and go unreported.
    struct flock lock = lockRange(F_WRLCK, offset, length);
    while (::fcntl(fd_, F_OFD_GETLK, &lock) != 0) {
      if (errno == EINTR) continue;
      return std::unexpected(posixError("lock", path_, errno));
    }
    // F_OFD_GETLK acquires nothing; it overwrites `lock` with a conflicting lock, or sets the type
    // to F_UNLCK when the range is free.
    return lock.l_type != F_UNLCK;
  }

  Status Truncate(std::uint64_t size) override {
    while (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
      if (errno == EINTR) continue;
      return std::unexpected(posixError("truncate", path_, errno));
    }
    return {};
  }

  std::optional<FileIdentity> Identity() const override {
    struct stat info;
    if (fd_ < 0 || ::fstat(fd_, &info) != 0) return std::nullopt;
    return FileIdentity{.device = static_cast<std::uint64_t>(info.st_dev),
                        .inode = static_cast<std::uint64_t>(info.st_ino)};
  }

  Status Unlock(std::uint64_t offset, std::uint64_t length) override {
    struct flock lock = lockRange(F_UNLCK, offset, length);
    while (::fcntl(fd_, F_OFD_SETLK, &lock) != 0) {
      if (errno == EINTR) continue;
      return std::unexpected(posixError("unlock", path_, errno));
    }
    return {};
  }

  Status Close() override {
    if (fd_ < 0) return {};
    int fd = fd_;
    // Cleared before the call, so a failed close is not repeated by the destructor: Linux releases
    // the descriptor even when close reports an error.
    fd_ = -1;
    if (::close(fd) != 0) return std::unexpected(posixError("close", path_, errno));
    return {};
  }

 private:
  static struct flock lockRange(short type, std::uint64_t offset, std::uint64_t length) {
    // Zeroing matters beyond tidiness, since the F_OFD commands require l_pid to be 0.
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(offset);
    // To fcntl a length of 0 means everything from the offset onwards, not an empty range.
    lock.l_len = static_cast<off_t>(length);
    return lock;
  }

  std::string path_;
  int fd_;
};

class PosixEnv final : public Env {
 public:
  Result<std::unique_ptr<File>> OpenFile(const std::string& path, FileOptions options) override {
    // Without `writable` a later exclusive TryLock fails with an error, as fcntl grants write
    // locks only on descriptors open for writing. O_CLOEXEC keeps programs started by exec from
    // inheriting the descriptor, and its locks with it.
    int flags = (options.writable ? O_RDWR : O_RDONLY) | O_CLOEXEC;
    return openWith(path, flags);
  }

  Result<std::unique_ptr<File>> CreateFile(const std::string& path) override {
    // O_EXCL makes an existing path fail instead of being opened, and that failure is reported as
    // ErrIO.
    return openWith(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC);
  }

  Status RenameFile(const std::string& from, const std::string& to) override {
    // An existing `to` is replaced in one step, so other openers see either the old file or the
    // new one.
    if (::rename(from.c_str(), to.c_str()) != 0) {
      return std::unexpected(posixError("rename", from, errno));
    }
    return {};
  }

  Status RemoveFile(const std::string& path) override {
    if (::unlink(path.c_str()) != 0) return std::unexpected(posixError("remove", path, errno));
    return {};
  }

  // Syncing a file does not cover its directory entry; creations, renames and removals need this
  // call on the directory to survive a crash.
  Status SyncDir(const std::string& dir) override {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(posixError("open", dir, errno));
    int result = ::fsync(fd);
    int error_number = errno;
    ::close(fd);
    if (result != 0) return std::unexpected(posixError("sync", dir, error_number));
    return {};
  }

  Result<std::vector<std::string>> ListDir(const std::string& dir) override {
    DIR* stream = ::opendir(dir.c_str());
    if (stream == nullptr) return std::unexpected(posixError("open", dir, errno));
    std::vector<std::string> names;
    // readdir returns null both at the end and on failure; only an errno that was zero beforehand
    // tells the two apart.
    errno = 0;
    while (const struct dirent* entry = ::readdir(stream)) {
      std::string_view name = entry->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
    int error_number = errno;
    ::closedir(stream);
    if (error_number != 0) return std::unexpected(posixError("read", dir, error_number));
    return names;
  }

  bool FileExists(const std::string& path) override {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
  }

  CivilDate Today() override {
    time_t now = ::time(nullptr);
    struct tm local;
    ::localtime_r(&now, &local);
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 become January 2024.
    return CivilDate{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
  }

  void Sleep(std::chrono::microseconds duration) override { std::this_thread::sleep_for(duration); }

 private:
  static Result<std::unique_ptr<File>> openWith(const std::string& path, int flags) {
    int fd;
    do {
      fd = ::open(path.c_str(), flags, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(posixError("open", path, errno));
    struct stat info;
    if (::fstat(fd, &info) != 0) {
      int error_number = errno;
      ::close(fd);
      return std::unexpected(posixError("stat", path, error_number));
    }
    // A directory can be opened read-only without error, so it has to be turned away here.
    // Checking the descriptor rather than the path examines exactly what was opened.
    if (!S_ISREG(info.st_mode)) {
      ::close(fd);
      return std::unexpected(Error(ErrIO).Wrap(fmt::format("open {}: not a regular file", path)));
    }
    return std::make_unique<PosixFile>(path, fd);
  }
};

}  // namespace

// Fallback for files that cannot query locks: it takes the range exclusively and gives it back at
// once. Call it only on ranges this handle has not locked, because the final Unlock covers the
// whole range.
Result<bool> File::LockedByOthers(std::uint64_t offset, std::uint64_t length) {
  TY_ASSIGN_OR_RETURN(bool taken, TryLock(offset, length, LockMode::kExclusive));
  if (!taken) return true;
  TY_TRY(Unlock(offset, length));
  return false;
}

Status File::Truncate(std::uint64_t) {
  return std::unexpected(Errorf("truncate: {}: this file cannot shrink", ErrIO));
}

std::optional<FileIdentity> File::Identity() const { return std::nullopt; }

Env& Env::Default() {
  // Never deleted, so the reference stays usable while other static objects are destroyed at exit.
  static PosixEnv* env = new PosixEnv();
  return *env;
}

// "a/b.dbf" gives "a", "/b.dbf" gives "/", and a bare "b.dbf" gives ".".
std::string ParentDir(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// An exact match wins without listing the directory. Otherwise only the last component is compared
// ignoring case; the directory part must exist as spelled.
Result<std::string> FindFileIgnoringCase(Env& env, const std::string& path) {
  if (env.FileExists(path)) return path;
  std::string dir = ParentDir(path);
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string::npos ? std::string_view(path)
                                                     : std::string_view(path).substr(slash + 1);
  TY_ASSIGN_OR_RETURN(std::vector<std::string> entries, env.ListDir(dir));
  std::string found;
  for (const std::string& entry : entries) {
    if (!EqualIgnoringCase(entry, name)) continue;
    // Two candidates are refused, since picking one would depend on the order in which the
    // directory lists them.
    if (!found.empty()) {
      return std::unexpected(
          Errorf("open {}: {}: both {} and {} match", path, ErrInvalid, found, entry));
    }
    found = entry;
  }
  if (found.empty()) {
    return std::unexpected(
        Error(ErrNotExist).Wrap(fmt::format("open {}: No such file or directory", path)));
  }
  // The caller's prefix is kept: "data/orders.dbf" can become "data/ORDERS.DBF", and a bare name
  // gains no "./".
  return slash == std::string::npos ? found : path.substr(0, slash + 1) + found;
}

}  // namespace xbase
