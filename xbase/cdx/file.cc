#include "xbase/cdx/file.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace xbase::cdx {

struct MemFile::Storage {
  struct Lock {
    const MemFile* owner;
    std::uint64_t offset;
    std::uint64_t length;
    LockMode mode;
  };

  std::mutex mutex;
  std::string bytes;        // guarded by mutex
  std::vector<Lock> locks;  // guarded by mutex
};

namespace {

bool overlaps(std::uint64_t a, std::uint64_t a_length, std::uint64_t b, std::uint64_t b_length) {
  return a < b + b_length && b < a + a_length;
}

}  // namespace

MemFile::MemFile(std::string contents) : storage_(std::make_shared<Storage>()) {
  storage_->bytes = std::move(contents);
}

MemFile::MemFile(std::shared_ptr<Storage> storage) : storage_(std::move(storage)) {}

MemFile::~MemFile() {
  std::lock_guard lock(storage_->mutex);
  std::erase_if(storage_->locks, [this](const Storage::Lock& held) { return held.owner == this; });
}

std::unique_ptr<MemFile> MemFile::Reopen() const {
  return std::unique_ptr<MemFile>(new MemFile(storage_));
}

std::string MemFile::contents() const {
  std::lock_guard lock(storage_->mutex);
  return storage_->bytes;
}

Result<std::size_t> MemFile::ReadAt(std::uint64_t offset, char* out, std::size_t size) {
  std::lock_guard lock(storage_->mutex);
  const std::string& bytes = storage_->bytes;
  if (offset >= bytes.size()) return 0;
  std::size_t count = std::min<std::uint64_t>(size, bytes.size() - offset);
  std::copy_n(bytes.data() + offset, count, out);
  return count;
}

Status MemFile::WriteAt(std::uint64_t offset, std::string_view data) {
  std::lock_guard lock(storage_->mutex);
  std::string& bytes = storage_->bytes;
  if (bytes.size() < offset + data.size()) bytes.resize(offset + data.size(), '\0');
  std::copy(data.begin(), data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
  return {};
}

Result<std::uint64_t> MemFile::Size() {
  std::lock_guard lock(storage_->mutex);
  return storage_->bytes.size();
}

Status MemFile::Sync() { return {}; }

Result<bool> MemFile::TryLock(std::uint64_t offset, std::uint64_t length, LockMode mode) {
  std::lock_guard lock(storage_->mutex);
  for (const Storage::Lock& held : storage_->locks) {
    if (held.owner == this || !overlaps(offset, length, held.offset, held.length)) continue;
    if (mode == LockMode::kExclusive || held.mode == LockMode::kExclusive) return false;
  }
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
