/*
 * Keeps a file's bytes in memory blocks that several handles share, and settles byte-range locks
 * between those handles from a list kept beside the bytes. Reads, writes and whole copies go
 * through one helper that cuts a range at block borders. That helper indexes blocks unchecked, so
 * writers grow the storage first and readers cut their range to the size. It takes no lock itself:
 * its callers hold the mutex, except the constructor, whose storage no other handle can reach yet.
 */
#include "xbase/cdx/file.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace xbase::cdx {

Status File::Prepare(std::span<const ByteRange>) { return {}; }

struct MemFile::Storage {
  struct Lock {
    const MemFile* owner;
    std::uint64_t offset;
    std::uint64_t length;
    LockMode mode;
  };

  // The bytes lie in blocks of kBlockSize, zero past the size: a file that
  // grows a page at a time, as a tree being built does, never copies what
  // it holds to grow.
  static constexpr std::size_t kBlockSize = std::size_t{64} << 10;

  // Calls `each` with the pieces of [offset, offset + size) in turn, each
  // inside one block: its place in the block and its place in the range.
  template <class Each>
  void pieces(std::uint64_t offset, std::size_t size, Each each) {
    // With offset 65530 and size 10, the first piece is 6 bytes at place 65530 of block 0, the
    // second 4 bytes at place 0 of block 1.
    for (std::size_t done = 0; done < size;) {
      const std::uint64_t at = offset + done;
      const std::size_t in_block = static_cast<std::size_t>(at % kBlockSize);
      const std::size_t count = std::min(size - done, kBlockSize - in_block);
      each(blocks[static_cast<std::size_t>(at / kBlockSize)].get() + in_block, done, count);
      done += count;
    }
  }
  // New blocks come zeroed from make_unique, so a write beyond the end leaves a gap that reads as
  // zeros. The size never shrinks.
  void grow(std::uint64_t to) {
    while (blocks.size() * kBlockSize < to) blocks.push_back(std::make_unique<char[]>(kBlockSize));
    size = std::max(size, to);
  }

  std::mutex mutex;
  std::vector<std::unique_ptr<char[]>> blocks;  // guarded by mutex
  std::uint64_t size = 0;                       // guarded by mutex
  std::vector<Lock> locks;                      // guarded by mutex
};

namespace {

bool overlaps(std::uint64_t a, std::uint64_t a_length, std::uint64_t b, std::uint64_t b_length) {
  // The ranges are half-open, so neighbours do not conflict: for 0 to 10 and 10 to 15, the test 10
  // < 10 fails.
  return a < b + b_length && b < a + a_length;
}

}  // namespace

MemFile::MemFile(std::string contents) : storage_(std::make_shared<Storage>()) {
  storage_->grow(contents.size());
  storage_->pieces(0, contents.size(), [&](char* block, std::size_t at, std::size_t count) {
    std::memcpy(block, contents.data() + at, count);
  });
}

MemFile::MemFile(std::shared_ptr<Storage> storage) : storage_(std::move(storage)) {}

MemFile::~MemFile() {
  std::lock_guard lock(storage_->mutex);
  // The lock list outlives this handle when others share the storage; an entry left behind would
  // go on refusing their locks.
  std::erase_if(storage_->locks, [this](const Storage::Lock& held) { return held.owner == this; });
}

std::unique_ptr<MemFile> MemFile::Reopen() const {
  return std::unique_ptr<MemFile>(new MemFile(storage_));
}

std::string MemFile::contents() const {
  std::lock_guard lock(storage_->mutex);
  std::string bytes(storage_->size, '\0');
  storage_->pieces(0, bytes.size(), [&](const char* block, std::size_t at, std::size_t count) {
    std::memcpy(bytes.data() + at, block, count);
  });
  return bytes;
}

Result<std::size_t> MemFile::ReadAt(std::uint64_t offset, char* out, std::size_t size) {
  std::lock_guard lock(storage_->mutex);
  // This also keeps the subtraction below from wrapping around.
  if (offset >= storage_->size) return 0;
  const std::size_t count = std::min<std::uint64_t>(size, storage_->size - offset);
  storage_->pieces(offset, count, [&](const char* block, std::size_t at, std::size_t piece) {
    std::memcpy(out + at, block, piece);
  });
  return count;
}

Status MemFile::WriteAt(std::uint64_t offset, std::string_view data) {
  std::lock_guard lock(storage_->mutex);
  storage_->grow(offset + data.size());
  storage_->pieces(offset, data.size(), [&](char* block, std::size_t at, std::size_t count) {
    std::memcpy(block, data.data() + at, count);
  });
  return {};
}

Result<std::uint64_t> MemFile::Size() {
  std::lock_guard lock(storage_->mutex);
  return storage_->size;
}

Status MemFile::Sync() { return {}; }

Result<bool> MemFile::TryLock(std::uint64_t offset, std::uint64_t length, LockMode mode) {
  std::lock_guard lock(storage_->mutex);
  for (const Storage::Lock& held : storage_->locks) {
    // The handle's own locks never stand in its way, which is what lets it convert one; between
    // different handles only shared with shared passes.
    if (held.owner == this || !overlaps(offset, length, held.offset, held.length)) continue;
    if (mode == LockMode::kExclusive || held.mode == LockMode::kExclusive) return false;
  }
  // Old locks go only once no conflict was found, so a refused conversion leaves the handle with
  // what it held.
  std::erase_if(storage_->locks, [&](const Storage::Lock& held) {
    return held.owner == this && overlaps(offset, length, held.offset, held.length);
  });
  storage_->locks.push_back({this, offset, length, mode});
  return true;
}

Status MemFile::Unlock(std::uint64_t offset, std::uint64_t length) {
  std::lock_guard lock(storage_->mutex);
  std::erase_if(storage_->locks, [&](const Storage::Lock& held) {
    return held.owner == this && overlaps(offset, length, held.offset, held.length);
  });
  return {};
}

}  // namespace xbase::cdx
