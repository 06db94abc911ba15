/*
 * Guards a workspace directory with file locks and supplies the file primitives around them. A
 * workspace is first entered in a process-wide registry, then takes two one-byte locks on its gate
 * file: byte 0 exclusively, as a gate taken by enter() and dropped by leave(), and byte 1 shared,
 * for as long as it stays admitted. An unlock that fails sets `broken`, which Begin checks before
 * it enters a shared workspace again. Failing system calls mostly pass through pathError, so
 * callers can test for a few known errors instead of errno values.
 */
#include "tessaly/store/zarerid/workspace.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "tessaly/base/hash.h"
#include "tessaly/store/store.h"
#include "tessaly/store/zarerid/errors.h"

namespace tessaly::store::zarerid {
namespace {

constexpr auto kGateDeadline = std::chrono::seconds(5);
constexpr auto kGateRetry = std::chrono::milliseconds(10);

// The workspaces this process has admitted, by resolved private directory.
struct registry {
  std::mutex mu;
  std::map<std::string, const workspace*> admitted;  // guarded by mu
};

// The registry is allocated once and never deleted, so a workspace destroyed late during process
// exit still finds a live mutex and map.
registry& residents() {
  static registry* r = new registry;
  return *r;
}

class systemTimer final : public Timer {
 public:
  Instant Now() const override { return SystemClock().Now(); }
  void Sleep(std::chrono::microseconds pause) const override { std::this_thread::sleep_for(pause); }
};

// The lock lasts as long as the returned file stays open. If the byte is contended, the early
// return closes the file again and the caller gets errContended at once, without waiting.
Result<openFile> lockFile(const std::string& dir, short type) {
  TY_ASSIGN_OR_RETURN(openFile file, openGuard(dir + "/workspace.lock", O_RDWR | O_CREAT));
  TY_TRY(lockByte(file.fd(), 0, type));
  return file;
}

// "/a/b" gives "/a", "/a" gives "/", and a bare "a" gives ".", so the result can always be opened
// as a directory.
std::string folderOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The four bytes are joined with the first as the highest: 0, 0, 1, 2 give 1 * 256 + 2, the text
// "258".
Result<std::string> randomDigits() {
  TY_ASSIGN_OR_RETURN(std::vector<std::uint8_t> bytes, RandomBytes(4));
  std::uint32_t n = 0;
  for (std::uint8_t b : bytes) n = n << 8 | b;
  return std::to_string(n);
}

// Draws names until `make` succeeds or fails with anything but a clash.
template <class Make>
Result<std::string> makeUnique(const std::string& dir, std::string_view prefix,
                               std::string_view suffix, Make make) {
  for (int attempt = 0; attempt < 10000; ++attempt) {
    TY_ASSIGN_OR_RETURN(std::string digits, randomDigits());
    std::string path = fmt::format("{}/{}{}{}", dir, prefix, digits, suffix);
    if (make(path)) return path;
    // `make` must leave errno as its failing call set it, since errno alone tells a clash, which
    // draws another name, from an error that ends the search.
    if (errno != EEXIST) return std::unexpected(pathError("create", path, errno));
  }
  return std::unexpected(pathError("create", fmt::format("{}/{}*{}", dir, prefix, suffix), EEXIST));
}

}  // namespace

// Never blocks. These locks belong to the open file description, not to the process: a second open
// of the same file contends even within this process, and closing the last descriptor of the
// description drops the lock. The range is zeroed first because the kernel requires l_pid to be 0
// for this command.
Status lockByte(int fd, off_t offset, short type) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = offset;
  range.l_len = 1;
  if (::fcntl(fd, F_OFD_SETLK, &range) == 0) return {};
  if (errno == EAGAIN || errno == EACCES) return std::unexpected(Error(errContended));
  return std::unexpected(Error::New(fmt::format("lock: {}", std::strerror(errno))));
}

// Tells whether `path` still names the file held open, by device and inode. lstat does not follow
// a symbolic link, so a link to the held file does not count; a failing stat gives false.
bool sameFile(int fd, const std::string& path) {
  struct stat held {};
  struct stat named {};
  return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

Error pathError(std::string_view op, const std::string& path, int error_number) {
  if (error_number == ENOENT) return Errorf("{} {}: {}", op, path, ErrNotExist);
  if (error_number == EEXIST) return Errorf("{} {}: {}", op, path, ErrExist);
  // ELOOP is what an open with O_NOFOLLOW reports for a symbolic link, so a link in place of a
  // file reads as a refused permission.
  if (error_number == EACCES || error_number == EPERM || error_number == ELOOP) {
    return Errorf("{} {}: {}", op, path, ErrPermission);
  }
  return Error::New(fmt::format("{} {}: {}", op, path, std::strerror(error_number)));
}

Status syncPath(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::unexpected(pathError("open", path, errno));
  openFile file(fd);
  if (::fsync(fd) != 0) return std::unexpected(pathError("sync", path, errno));
  return file.Close();
}

Error partialWrite() { return Join({Error(ErrMaintenance), Error(ErrPartialWrite)}).error(); }

openFile::~openFile() {
  if (fd_ >= 0) ::close(fd_);
}

openFile& openFile::operator=(openFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

Status openFile::Close() {
  if (fd_ < 0) return {};
  // The descriptor is given up before ::close, so the destructor does not close the number again
  // after an error, when it may already belong to another file.
  int fd = release();
  if (::close(fd) != 0) {
    return std::unexpected(Error::New(fmt::format("close: {}", std::strerror(errno))));
  }
  return {};
}

const Timer& SystemTimer() {
  static const systemTimer timer;
  return timer;
}

Result<openFile> openGuard(const std::string& path, int flags) {
  int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(pathError("open", path, errno));
  openFile file(fd);
  struct stat status {};
  if (::fstat(fd, &status) != 0) return std::unexpected(pathError("stat", path, errno));
  // A directory, device or pipe under the name is refused with the same error as a denied
  // permission.
  if (!S_ISREG(status.st_mode)) return std::unexpected(pathError("open", path, EACCES));
  return file;
}

Result<openFile> openDigest(const std::string& path, bool writable) {
  return openGuard(path, writable ? O_RDWR : O_RDONLY);
}

Result<openFile> lockWorkspace(const std::string& dir) { return lockFile(dir, F_WRLCK); }

Result<openFile> sharedWorkspace(const std::string& dir) { return lockFile(dir, F_RDLCK); }

bool privateDirectory(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  openFile file(fd);
  struct stat status {};
  // The mode is set before it is read back, so a directory with wider permissions is narrowed
  // rather than refused. The owner must still match, because a privileged process can change the
  // mode of a directory that belongs to someone else.
  if (::fchmod(fd, 0700) != 0 || ::fstat(fd, &status) != 0) return false;
  return status.st_uid == ::geteuid() && (status.st_mode & 07777) == 0700;
}

Status moveFile(const std::string& source, const std::string& destination, bool replace) {
  int rc = replace ? ::rename(source.c_str(), destination.c_str())
                   : ::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(),
                                 RENAME_NOREPLACE);
  if (rc != 0 && !replace && errno == EINVAL) {
    // A file system without RENAME_NOREPLACE (NFS among them): a hard link
    // is made only where no file is, and then the old name goes.
    rc = ::link(source.c_str(), destination.c_str());
    if (rc == 0 && ::unlink(source.c_str()) != 0) rc = -1;
  }
  if (rc != 0) {
    return std::unexpected(pathError("rename", source + " " + destination, errno));
  }
  // The rename has already happened here: an error from either sync means the move may not survive
  // a crash, not that the source is still in place. The folder is synced too because it holds the
  // new name.
  TY_TRY(syncPath(destination));
  return syncPath(folderOf(destination));
}

Result<std::string> createTemp(const std::string& dir, std::string_view prefix,
                               std::string_view suffix) {
  return makeUnique(dir, prefix, suffix, [](const std::string& path) {
    // O_EXCL makes the creation itself the test for a clash, so two processes that draw the same
    // digits cannot both get the file.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
  });
}

Result<std::string> makeTempDir(const std::string& dir, std::string_view prefix) {
  return makeUnique(dir, prefix, "",
                    [](const std::string& path) { return ::mkdir(path.c_str(), 0700) == 0; });
}

workspace::~workspace() { (void)close(); }

// Any mode other than exclusiveLock and sharedLock unlocks. Without an open gate the error is not
// errContended, so enter() returns it at once instead of retrying.
Status workspace::region(off_t offset, int mode) {
  if (!gate.valid()) {
    return std::unexpected(Error::New(fmt::format("lock: {}", std::strerror(EBADF))));
  }
  short type = mode == exclusiveLock ? F_WRLCK : mode == sharedLock ? F_RDLCK : F_UNLCK;
  return lockByte(gate.fd(), offset, type);
}

// On success the gate, byte 0, is still held, and it stays so until leave() or close(). After a
// failure past the registration, close() undoes what was taken.
Status workspace::admit() {
  char* resolved = ::realpath(privateDir.c_str(), nullptr);
  if (resolved == nullptr) return std::unexpected(pathError("realpath", privateDir, errno));
  std::string path = resolved;
  ::free(resolved);
  {
    registry& r = residents();
    std::lock_guard<std::mutex> hold(r.mu);
    // The key is the resolved path, so two spellings of one directory, say through a symbolic
    // link, collide here.
    if (!r.admitted.emplace(path, this).second) {
      return std::unexpected(
          Errorf("{}: {} is open already in this process", ErrMaintenance, path));
    }
  }
  // Set only once the registration succeeded: close() erases the entry named here, and a refused
  // workspace must not erase that of the one already admitted.
  resident = path;
  TY_ASSIGN_OR_RETURN(gate, openGuard(path + "/admission.lock", O_RDWR | O_CREAT));
  TY_TRY(enter(Context::Background()));
  if (Status held = region(1, sharedLock); !held) {
    return std::unexpected(Join({Error(ErrMaintenance), held.error()}).error());
  }
  return {};
}

// Tries every 10 ms for up to 5 seconds, then gives ErrMaintenance. The lock is tried before the
// deadline and the context are looked at, so a free gate is taken even when the context has
// already ended.
Status workspace::enter(const Context& ctx) {
  Instant deadline = timer->Now() + kGateDeadline;
  for (;;) {
    Status taken = region(0, exclusiveLock);
    if (taken) return {};
    if (!taken.error().Is(errContended)) return taken;
    if (timer->Now() >= deadline) return std::unexpected(Error(ErrMaintenance));
    TY_TRY(ctx.Err());
    timer->Sleep(kGateRetry);
    TY_TRY(ctx.Err());
  }
}

// There is no status to return, so a failed unlock is remembered in `broken`.
void workspace::leave() {
  if (!region(0, unlock)) broken = true;
}

Status workspace::downgrade() {
  if (Status released = region(1, unlock); !released) {
    broken = true;
    return released;
  }
  Status held = region(1, sharedLock);
  // Clears an earlier doubt as well: `broken` ends false exactly when the shared lock is held
  // again.
  broken = !held;
  return held;
}

// Each step runs even if an earlier one failed, and the errors are joined. The gate file is
// closed, which drops its byte locks, before the registry entry goes, so a successor in this
// process does not meet them. A second call finds nothing left to close, which lets the destructor
// follow an explicit close().
Status workspace::close() {
  std::vector<Error> errors;
  if (Status closed = table.Close(); !closed) errors.push_back(closed.error());
  if (Status closed = gate.Close(); !closed) errors.push_back(closed.error());
  if (!resident.empty()) {
    registry& r = residents();
    std::lock_guard<std::mutex> hold(r.mu);
    r.admitted.erase(resident);
    resident.clear();
  }
  if (Status closed = lock.Close(); !closed) errors.push_back(closed.error());
  return Join(std::move(errors));
}

}  // namespace tessaly::store::zarerid
