// The workspace as the store holds it: the folder of the DBF/CDX files and
// the store's private directory ".tessaly" inside it, with its lock files.
//
// "workspace.lock" decides between exclusive and shared use: an exclusive
// opener holds a write lock on its byte 0, every shared opener a read lock.
// In a shared workspace "admission.lock" carries two lock bytes: byte 0,
// the gate, admits one writer at a time across all processes; byte 1, the
// admission byte, is held shared by every process that has the workspace
// open and exclusively by the one running maintenance or restore.
//
// Every lock here belongs to one open file description (F_OFD_SETLK): two
// opens in one process conflict with each other as two processes do, and a
// process that dies loses its locks at once. A lock is never waited for by
// the system; a conflict fails at once with errContended.
//
// Every store file is opened without following a link and must be a
// regular file; anything else is refused with ErrPermission.
#ifndef TESSALY_STORE_ZARERID_WORKSPACE_H_
#define TESSALY_STORE_ZARERID_WORKSPACE_H_

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/base/time.h"

namespace tessaly::store::zarerid {

// A lock byte held by another open.
inline constexpr ErrorKind errContended{"workspace busy"};

// An open file descriptor, closed when dropped.
class openFile {
 public:
  openFile() = default;
  explicit openFile(int fd) : fd_(fd) {}
  ~openFile();
  openFile(openFile&& other) noexcept : fd_(other.release()) {}
  openFile& operator=(openFile&& other) noexcept;

  int fd() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the file; closing one that is not open does nothing.
  Status Close();

 private:
  int fd_ = -1;
};

// The error of the failed system call `op` on `path`: "OP PATH: message",
// matching ErrNotExist, ErrExist or ErrPermission where one fits.
Error pathError(std::string_view op, const std::string& path, int error_number);

// Flushes the file or folder at `path` to disk.
Status syncPath(const std::string& path);

// Locks (F_WRLCK, F_RDLCK) or unlocks (F_UNLCK) the byte at `offset` of
// the open file `fd` for its open file description, without waiting:
// errContended when another open holds it in conflict.
Status lockByte(int fd, off_t offset, short type);

// Whether `path` still names the very file open as `fd` (a file replaced
// under the name is another file), examined without following a link.
bool sameFile(int fd, const std::string& path);

// What the gate's retries read the time from and pause with. The store's
// own waits the system clock; tests give one whose time moves only when it
// pauses, so that a five-second wait takes no time.
class Timer : public Clock {
 public:
  virtual void Sleep(std::chrono::microseconds pause) const = 0;
};

// The system clock and real pauses.
const Timer& SystemTimer();

// Opens `path` with `flags` (O_NOFOLLOW and O_CLOEXEC added; files made
// with mode 0600) and requires a regular file. A failed open gives
// "open PATH: message"; a link or any other kind of file ErrPermission.
Result<openFile> openGuard(const std::string& path, int flags);

// An existing file opened for hashing: read-only, or read-write when
// `writable`, so that it can be flushed.
Result<openFile> openDigest(const std::string& path, bool writable);

// "workspace.lock" of the private directory `dir`, created when missing,
// with its byte 0 locked for exclusive use (lockWorkspace) or for shared
// use (sharedWorkspace). A lock held against it gives errContended.
Result<openFile> lockWorkspace(const std::string& dir);
Result<openFile> sharedWorkspace(const std::string& dir);

// Makes the directory `dir` owner-only: mode 0700, owned by the effective
// user. True when both hold afterwards.
bool privateDirectory(const std::string& dir);

// Renames `source` to `destination`, replacing an existing destination
// only when `replace` is set, and then flushes the moved file and the
// destination's folder to disk. A failed rename gives
// "rename SOURCE DESTINATION: message" (ErrExist when the destination is
// there and may not be replaced).
Status moveFile(const std::string& source, const std::string& destination, bool replace);

// A new file or directory in `dir` named `prefix`, random decimal digits
// and `suffix`, made with O_EXCL or mkdir so that it is never one that
// exists already (another name is drawn on a clash). Files get mode 0600,
// directories 0700. Both give the path.
Result<std::string> createTemp(const std::string& dir, std::string_view prefix,
                               std::string_view suffix);
Result<std::string> makeTempDir(const std::string& dir, std::string_view prefix);

struct metadata;

// One open writable workspace. Its methods are called with the database's
// mutex held; the registry of admitted workspaces is safe from any thread.
struct workspace {
  workspace() = default;
  ~workspace();
  workspace(const workspace&) = delete;
  workspace& operator=(const workspace&) = delete;

  // The lock modes of region.
  enum : int { unlock = 0, sharedLock = 1, exclusiveLock = 2 };

  // Locks or unlocks the byte at `offset` of "admission.lock" without
  // waiting: errContended when another open holds it in conflict; any other
  // failure (no gate file among them) is returned as it is.
  Status region(off_t offset, int mode);

  // Admits this process to a shared workspace, once "workspace.lock" is
  // held: registers the private directory, every link resolved, opens
  // "admission.lock", enters the gate and takes the admission byte shared.
  // A workspace this process has admitted already gives ErrMaintenance.
  // On success the gate is held.
  Status admit();

  // Takes the gate, retrying every 10 ms for 5 seconds by `timer`, then
  // ErrMaintenance; the context's end gives its error.
  Status enter(const Context& ctx);

  // Releases the gate; a failure marks the workspace broken.
  void leave();

  // Takes the admission byte back from exclusive to shared; broken is set
  // exactly when that fails.
  Status downgrade();

  // Closes the gate file, undoes the registration and closes
  // "workspace.lock", joining the errors. A second close does nothing.
  Status close();

  // The JSON text of the metadata that "STATE.DBF" holds (metadata.h), or
  // none when there is no such table; the generation becomes its checksum.
  // A table that is not a regular file, or whose checksum is missing or
  // does not match, gives ErrSchema.
  Result<std::optional<std::string>> readTable(const Context& ctx);

  // Makes "STATE.DBF" hold `md` and removes "state.json", unless the
  // checksum of `md` is the generation and there is no "state.json". The
  // new table replaces the old one in one move; until that move the live
  // table and the generation stay as they were.
  Status writeTable(const Context& ctx, const metadata& md);

  // Whether "STATE.DBF" is still the very file last read or written here:
  // it is only ever replaced whole, by a move, so while table holds it open
  // the same file under the name is the same metadata.
  bool tableHeld() const;

  // The workspace folder, absolute.
  std::string root{};
  // root joined with ".tessaly".
  std::string privateDir{};
  // The further files that backups carry, by bare name.
  std::vector<std::string> assets{};
  // "workspace.lock", held from open to close.
  openFile lock{};
  // The access is "shared-workspace".
  bool shared = false;
  // "admission.lock"; shared workspace only.
  openFile gate{};
  // The generation of the shared metadata last read or written.
  std::string generation{};
  // "STATE.DBF" as last read or written; closed when there was none.
  openFile table{};
  // The private directory with every link resolved, as registered;
  // shared workspace only, empty until admitted.
  std::string resident{};
  // The state of this process's locks on the admission file is unknown:
  // no snapshot begins.
  bool broken = false;
  // The gate's clock.
  const Timer* timer = &SystemTimer();
};

}  // namespace tessaly::store::zarerid

#endif  // TESSALY_STORE_ZARERID_WORKSPACE_H_
