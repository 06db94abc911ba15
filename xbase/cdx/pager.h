// The pages of one index file: reads that never trust an offset they have
// not checked against the file, writes, the free list and the index lock.
// Internal to the package; one Pager belongs to one Bag.
//
// The writes made under the write lock are held until the outermost lock
// ends and then reach the file, each run of adjacent bytes in one write,
// before the file lock is released: the file holds at every lock's end
// what it held when each write went straight to it, and no other process
// ever sees a write before the lock that made it ends. A pager that writes
// at Sync (for a file no other process opens) holds them on until Sync,
// and the file holds at every Sync what it held before. Either writes
// early what outgrows a bound. Reads see the held writes. A pager that
// writes through (for a file in memory that nothing else reads) holds
// nothing: each write goes straight to the file, where holding it would
// only copy it once more.
#ifndef XBASE_CDX_PAGER_H_
#define XBASE_CDX_PAGER_H_

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "xbase/cdx/cdx_format.h"
#include "xbase/cdx/errors.h"
#include "xbase/cdx/file.h"

namespace xbase::cdx {

// What a bag has read and written, in pages: the measure of a seek's cost.
struct BagStats {
  std::uint64_t pages_read = 0;
  std::uint64_t pages_written = 0;
};

class Pager {
 public:
  Pager(std::unique_ptr<File> file, bool writable, bool shared, bool write_at_sync,
        bool write_through, std::chrono::milliseconds lock_timeout);
  // Writes what is held, ignoring a failure.
  ~Pager();

  bool writable() const { return writable_; }
  bool shared() const { return shared_; }
  const BagStats& stats() const { return stats_; }
  // The number of whole pages in the file: no walk of a tree visits more.
  std::uint64_t page_count() const { return size_ / kPageSize; }
  // The file's size, learnt at Load and again whenever a lock is taken on
  // a shared bag.
  std::uint64_t size() const { return size_; }

  // Learns the file's size, the free-list head and the directory's change
  // counter.
  Status Load();

  // Reads the node page at `offset`: a page-aligned offset past the tag
  // directory's header whose whole page lies inside the file.
  Status ReadPage(std::uint32_t offset, char* page);
  // Reads `count` pages from `offset` on, all of them inside the file, as
  // one read.
  Status ReadPages(std::uint32_t offset, char* pages, std::size_t count);
  Status WritePage(std::uint32_t offset, const char* page);
  // Reads exactly `size` bytes at `offset`, failing when the file ends
  // before them.
  Status Read(std::uint64_t offset, char* out, std::size_t size);
  Status Write(std::uint64_t offset, std::string_view data);
  // Writes what is held, then returns once the file's data is on disk.
  Status Sync();

  // A page for a new node: the head of the free list, or a new page at the
  // end of the file. A free list that leads anywhere but to a free page is
  // dropped rather than followed, so that a damaged list never hands out a
  // page in use.
  Result<std::uint32_t> AllocatePage();
  // Two pages at the end of the file for a new tag header.
  Result<std::uint32_t> AllocateHeader();
  // Puts a node's page on the free list.
  Status FreePage(std::uint32_t offset);

  // Takes the index lock, waiting up to the lock timeout when another
  // process holds it. Locks nest; an exclusive lock covers shared requests
  // inside it. A bag that is not shared takes no file lock at all.
  Status Lock(LockMode mode);
  Status Unlock();
  bool locked() const { return depth_ > 0; }
  // Changes every time an outermost exclusive lock is taken: the changes
  // made under one lock form one session.
  std::uint64_t session() const { return session_; }
  // Changes every time the outermost lock of a shared bag is taken for
  // reading, and is 0 while no such lock stands. Under one, no process
  // changes the file, this one included: what was read of it stays true
  // until the lock goes.
  std::uint64_t readHold() const {
    return shared_ && depth_ > 0 && mode_ == LockMode::kShared ? read_holds_ : 0;
  }
  // Rises whenever what the tags have cached of the file may no longer be
  // in it: held writes could not be written, or the directory's change
  // counter moved without this bag raising it. Another program may change
  // any tag's pages and raise only that counter, so a shared bag reads it
  // each time it takes the outermost lock.
  std::uint64_t invalidations() const { return invalidations_; }
  // Raises the directory's change counter, once a session: what tells
  // every other user of the file that some tag changed.
  Status RaiseDirectoryCounter();

 private:
  Status learnSize();
  Status loadDirectoryHeader();
  Status storeFreeHead(std::uint32_t head);
  Result<std::uint32_t> popFreePage();
  Result<std::uint32_t> append(std::uint64_t bytes);
  bool holding() const {
    return !write_through_ && (write_at_sync_ || (depth_ > 0 && mode_ == LockMode::kExclusive));
  }
  void hold(std::uint64_t offset, std::string_view data);
  // Copies the held bytes that lie in [offset, offset + size) into `out`,
  // and returns where the bytes known from `known_end` on (in the file or
  // held) stop.
  std::uint64_t overlay(std::uint64_t offset, char* out, std::size_t size,
                        std::uint64_t known_end) const;
  // Writes the held bytes, each run in one write.
  Status writeHeld();

  std::unique_ptr<File> file_;
  bool writable_;
  bool shared_;
  bool write_at_sync_;
  bool write_through_;
  std::chrono::milliseconds lock_timeout_;
  std::uint64_t size_ = 0;
  std::uint32_t free_head_ = 0;
  int depth_ = 0;
  LockMode mode_ = LockMode::kShared;
  std::uint64_t session_ = 0;
  std::uint64_t read_holds_ = 0;
  std::uint64_t invalidations_ = 0;
  // The directory's counter as this bag last read or wrote it, and the
  // session that raised it last.
  std::uint32_t directory_counter_ = 0;
  std::uint64_t raised_in_session_ = 0;
  // Writes made under the write lock and not in the file yet: runs of
  // bytes by offset, none overlapping or touching another.
  std::map<std::uint64_t, std::string> held_;
  std::size_t held_bytes_ = 0;
  BagStats stats_;
};

// Holds the index lock for one operation. An operation that writes ends
// with Release, which reports whether the held writes reached the file;
// the destructor releases the lock of an operation that failed.
class LockGuard {
 public:
  static Result<LockGuard> Take(Pager& pager, LockMode mode);
  Status Release();
  LockGuard(LockGuard&& other) noexcept : pager_(other.pager_) { other.pager_ = nullptr; }
  LockGuard& operator=(LockGuard&&) = delete;
  ~LockGuard();

 private:
  explicit LockGuard(Pager* pager) : pager_(pager) {}
  Pager* pager_;
};

}  // namespace xbase::cdx

#endif  // XBASE_CDX_PAGER_H_
