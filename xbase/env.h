// The file-system calls of the package, behind a small interface so that
// tests can inject faults and a port can plug in its own platform. Env is
// the factory and the directory-level calls; File is one open file with
// positioned reads and writes, flushing and byte-range locks.
//
// The default Env (Env::Default) is POSIX. Its locks are open-file-
// description locks: they belong to the File that took them, conflict with
// the locks of every other File of the same path (in this process or
// another), and are released by Unlock or by closing that File only;
// closing some other descriptor of the same file releases nothing.
//
// A File is used by one thread at a time; Env::Default may be used from any
// thread.
#ifndef XBASE_ENV_H_
#define XBASE_ENV_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "xbase/cdx/file.h"
#include "xbase/errors.h"

namespace xbase {

using cdx::LockMode;

// Which file an open file is, whatever its path names since: its device
// and its inode. A program that writes a copy and renames it over the path
// leaves the open file as it was, and the path naming another.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;

  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// A table's file: the index layer's file (positioned reads and writes,
// flushing and locks), which can be closed. An index file opened through
// an Env is handed to the index layer as it is.
class File : public cdx::File {
 public:
  // Closes the file, releasing its locks. The destructor closes a file
  // that was not closed, ignoring errors.
  virtual Status Close() = 0;

  // Whether another File holds a lock on any of the `length` bytes at
  // `offset`, found without taking one. The POSIX files ask the system;
  // the default takes a write lock and releases it, so an attempt by
  // another File at that very moment may find the bytes held.
  virtual Result<bool> LockedByOthers(std::uint64_t offset, std::uint64_t length);

  // Cuts the file to `size` bytes. The default refuses: only the POSIX
  // files can shrink.
  virtual Status Truncate(std::uint64_t size);

  // Which file this is; none for a file without one of its own (the
  // default) or one that cannot be looked at. The POSIX files ask the
  // system.
  virtual std::optional<FileIdentity> Identity() const;
};

struct FileOptions {
  bool writable = false;  // open for reading and writing, else reading only
};

struct CivilDate {
  int year;
  int month;
  int day;
};

class Env {
 public:
  virtual ~Env() = default;

  // The POSIX environment, shared by the whole process.
  static Env& Default();

  // Opens an existing file.
  virtual Result<std::unique_ptr<File>> OpenFile(const std::string& path, FileOptions options) = 0;
  // Creates a new file for reading and writing; fails when `path` exists.
  virtual Result<std::unique_ptr<File>> CreateFile(const std::string& path) = 0;
  // Replaces `to` with `from` atomically.
  virtual Status RenameFile(const std::string& from, const std::string& to) = 0;
  virtual Status RemoveFile(const std::string& path) = 0;
  // Makes the directory's entries (a new or renamed file) durable.
  virtual Status SyncDir(const std::string& dir) = 0;
  // The names of the entries of a directory, "." and ".." excluded.
  virtual Result<std::vector<std::string>> ListDir(const std::string& dir) = 0;
  virtual bool FileExists(const std::string& path) = 0;

  // The local calendar date, for the last-update date of table headers.
  virtual CivilDate Today() = 0;
  // Waits for about `duration`.
  virtual void Sleep(std::chrono::microseconds duration) = 0;
};

// The directory part of `path`: "." for a bare name, "/" for a file in
// the root.
std::string ParentDir(const std::string& path);

// The path of the existing file that `path` names when letter case is
// ignored in its last component: `path` itself when it exists, else the
// only entry of its directory that equals its name without regard to ASCII
// case. Tables copied from Windows may hold ORDERS.dbf beside orders.CDX.
Result<std::string> FindFileIgnoringCase(Env& env, const std::string& path);

}  // namespace xbase

#endif  // XBASE_ENV_H_
