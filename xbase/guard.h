// GuardHandle: a read-only open of a table's DBF or CDX file that keeps
// every writable open of that file out for as long as it is held, so that
// the file can be read, copied or replaced while no one changes it.
//
// The guard and the writers meet in two lock bytes of the file (FORMAT.md):
// every writable open holds a read lock on the writers byte, every guard a
// read lock on the guard byte, and each side refuses, without waiting,
// while the other side's byte is held by any other open:
//
//   - a writable open (shared or exclusive) fails with ErrGuarded while a
//     guard exists; read-only shared opens go on succeeding;
//   - a guard fails with ErrInUse while a writable open exists, or an
//     exclusive open of the table (which needs the file to itself);
//   - guards of the same file do not conflict with each other.
//
// Both sides take their own byte before they look at the other's, so of a
// guard and a writer that open at once, at least one sees the other.
// The locks are open-file-description locks: they hold against every other
// open of the file, in this process too, and only closing the guard (or
// the end of its process) releases them; closing some other descriptor of
// the file releases nothing.
//
// The locks are advisory: they keep out this package's opens, in any
// process, and nothing else. A program that does not follow this scheme
// (another xBase runtime, an editor, a copy tool) can still write the file.
//
// A GuardHandle is used by one thread at a time.
#ifndef XBASE_GUARD_H_
#define XBASE_GUARD_H_

#include <cstdint>
#include <memory>
#include <string>

#include "xbase/cdx/cdx_format.h"
#include "xbase/dbf_format.h"
#include "xbase/env.h"
#include "xbase/errors.h"

namespace xbase {

class GuardHandle {
 public:
  // Guards the DBF file at `path` (its name matched without regard to case
  // when the exact name does not exist). It also holds the table's open
  // marker as a shared open does, so exclusive opens and the replacement
  // of the table by Table::Create are refused as well.
  static Result<std::unique_ptr<GuardHandle>> OpenTable(Env& env, const std::string& path);
  // Guards the CDX file at `path` (matched the same way).
  static Result<std::unique_ptr<GuardHandle>> OpenIndex(Env& env, const std::string& path);

  ~GuardHandle();
  GuardHandle(const GuardHandle&) = delete;
  GuardHandle& operator=(const GuardHandle&) = delete;

  // The path of the file guarded.
  const std::string& path() const { return path_; }
  // Closes the file, releasing the guard. A second Close does nothing.
  Status Close();

 private:
  GuardHandle(std::string path, std::unique_ptr<File> file);

  std::string path_;
  std::unique_ptr<File> file_;  // null once closed
};

// The writers and guard bytes of one kind of file.
struct GuardLocks {
  std::uint64_t writers = 0;
  std::uint64_t guard = 0;
};

inline constexpr GuardLocks kTableGuardLocks{.writers = dbf::kLockWriters,
                                             .guard = dbf::kLockGuard};
inline constexpr GuardLocks kIndexGuardLocks{.writers = cdx::kLockWriters,
                                             .guard = cdx::kLockGuard};

// Registers `file`, just opened for writing, as a writer of the file at
// `path`: fails with ErrGuarded, holding nothing, while a guard exists.
// The registration lasts until the file is closed.
Status ClaimWriting(File& file, const std::string& path, GuardLocks locks);

}  // namespace xbase

#endif  // XBASE_GUARD_H_
