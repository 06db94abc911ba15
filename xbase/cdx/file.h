// The file an index bag lives in: positioned reads and writes, flushing and
// byte-range locks. The bag takes any implementation: the table layer's
// files (xbase::File, opened through its Env) derive from it, and MemFile
// keeps a bag in memory (for temporary orders and for tests).
//
// Locks follow open-file-description semantics: they belong to the File
// that took them and conflict with the locks of every other File on the
// same bytes, in this process or another; only Unlock or the File's
// destruction releases them.
//
// A File is used by one thread at a time.
#ifndef XBASE_CDX_FILE_H_
#define XBASE_CDX_FILE_H_

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "xbase/cdx/errors.h"

namespace xbase::cdx {

enum class LockMode {
  kShared,     // a read lock: many holders
  kExclusive,  // a write lock: one holder, and no read locks of others
};

// A run of bytes of a file: `length` bytes from `offset` on.
struct ByteRange {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

class File {
 public:
  virtual ~File() = default;

  // Reads up to `size` bytes at `offset` into `out`; fewer at the end of
  // the file. Returns the number of bytes read.
  virtual Result<std::size_t> ReadAt(std::uint64_t offset, char* out, std::size_t size) = 0;
  // Writes all of `data` at `offset`, extending the file when needed.
  virtual Status WriteAt(std::uint64_t offset, std::string_view data) = 0;
  virtual Result<std::uint64_t> Size() = 0;
  // Returns once the file's data has reached the disk.
  virtual Status Sync() = 0;
  // Says, before they are made, which bytes the next writes will change,
  // so that a file that keeps what its writes overwrite (to take a unit
  // of them back) keeps it for all of them at once. A failure means that
  // they must not be made. The default keeps nothing.
  virtual Status Prepare(std::span<const ByteRange> ranges);

  // Takes a lock on `length` bytes at `offset` without waiting: true when
  // taken, false when another File holds a conflicting lock. Taking a lock
  // this File already holds converts it to `mode`.
  virtual Result<bool> TryLock(std::uint64_t offset, std::uint64_t length, LockMode mode) = 0;
  virtual Status Unlock(std::uint64_t offset, std::uint64_t length) = 0;
};

// A file held in memory. Every MemFile made by Reopen shares the bytes of
// the original and is a lock owner of its own, as two opens of one path
// are. Any thread may use a different handle of the same bytes.
class MemFile final : public File {
 public:
  explicit MemFile(std::string contents = {});
  ~MemFile() override;

  // Another handle on the same bytes.
  std::unique_ptr<MemFile> Reopen() const;
  // A copy of the bytes.
  std::string contents() const;

  Result<std::size_t> ReadAt(std::uint64_t offset, char* out, std::size_t size) override;
  Status WriteAt(std::uint64_t offset, std::string_view data) override;
  Result<std::uint64_t> Size() override;
  Status Sync() override;
  Result<bool> TryLock(std::uint64_t offset, std::uint64_t length, LockMode mode) override;
  Status Unlock(std::uint64_t offset, std::uint64_t length) override;

 private:
  struct Storage;
  explicit MemFile(std::shared_ptr<Storage> storage);

  std::shared_ptr<Storage> storage_;
};

}  // namespace xbase::cdx

#endif  // XBASE_CDX_FILE_H_
