#include "xbase/cdx/pager.h"

#include <array>
#include <thread>

#include "xbase/cdx/cdx_format.h"
#include "xbase/cdx/coding.h"

namespace xbase::cdx {
namespace {

constexpr auto kLockRetry = std::chrono::milliseconds(1);

bool isFreePage(const char* page) {
  for (std::size_t i = kNodeLeft; i < kNodeRight + 4; ++i) {
    if (page[i] != 0) return false;
  }
  return true;
}

}  // namespace

Pager::Pager(std::unique_ptr<File> file, bool writable, bool shared,
             std::chrono::milliseconds lock_timeout)
    : file_(std::move(file)), writable_(writable), shared_(shared), lock_timeout_(lock_timeout) {}

Status Pager::Load() {
  TY_TRY(learnSize());
  if (size_ < kHeaderSize) return {};
  return loadFreeHead();
}

Status Pager::learnSize() {
  TY_ASSIGN_OR_RETURN(size_, file_->Size());
  return {};
}

Status Pager::loadFreeHead() {
  char bytes[4];
  TY_TRY(Read(kDirectoryOffset + kHeaderFreeList, bytes, sizeof bytes));
  free_head_ = GetLE32(bytes);
  return {};
}

Status Pager::storeFreeHead(std::uint32_t head) {
  char bytes[4];
  PutLE32(bytes, head);
  TY_TRY(Write(kDirectoryOffset + kHeaderFreeList, std::string_view(bytes, sizeof bytes)));
  free_head_ = head;
  return {};
}

Status Pager::ReadPage(std::uint32_t offset, char* page) {
  if (offset % kPageSize != 0 || offset < kHeaderSize) {
    return std::unexpected(Errorf("{}: node offset {} is not a node's page", ErrCorrupt, offset));
  }
  if (offset + kPageSize > size_) {
    return std::unexpected(Errorf("{}: node offset {} lies past the end of the file ({} bytes)",
                                  ErrCorrupt, offset, size_));
  }
  ++stats_.pages_read;
  return Read(offset, page, kPageSize);
}

Status Pager::WritePage(std::uint32_t offset, const char* page) {
  ++stats_.pages_written;
  return Write(offset, std::string_view(page, kPageSize));
}

Status Pager::Read(std::uint64_t offset, char* out, std::size_t size) {
  TY_ASSIGN_OR_RETURN(std::size_t got, file_->ReadAt(offset, out, size));
  if (got != size) {
    return std::unexpected(
        Errorf("{}: {} bytes at {} lie past the end of the file", ErrCorrupt, size, offset));
  }
  return {};
}

Status Pager::Write(std::uint64_t offset, std::string_view data) {
  if (!writable_) return std::unexpected(Error(ErrReadOnly));
  TY_TRY(file_->WriteAt(offset, data));
  if (offset + data.size() > size_) size_ = offset + data.size();
  return {};
}

Result<std::uint32_t> Pager::append(std::uint64_t bytes) {
  std::uint64_t offset = (size_ + kPageSize - 1) / kPageSize * kPageSize;
  if (offset + bytes >= kNoPage) {
    return std::unexpected(Errorf("{}: index file full", ErrInvalid));
  }
  // The caller writes the new pages at once; until then a read of them
  // finds the file too short and fails.
  size_ = offset + bytes;
  return static_cast<std::uint32_t>(offset);
}

Result<std::uint32_t> Pager::popFreePage() {
  std::uint32_t head = free_head_;
  if (head == kNoFreePage || head == kNoPage) return kNoFreePage;
  std::array<char, kPageSize> page;
  Status read = ReadPage(head, page.data());
  if (!read && !read.error().Is(ErrCorrupt)) return std::unexpected(read.error());
  if (!read || !isFreePage(page.data())) {
    TY_TRY(storeFreeHead(kNoFreePage));
    return kNoFreePage;
  }
  TY_TRY(storeFreeHead(GetLE32(page.data() + kFreeNext)));
  return head;
}

Result<std::uint32_t> Pager::AllocatePage() {
  TY_ASSIGN_OR_RETURN(std::uint32_t offset, popFreePage());
  if (offset != kNoFreePage) return offset;
  return append(kPageSize);
}

Result<std::uint32_t> Pager::AllocateHeader() { return append(kHeaderSize); }

Status Pager::FreePage(std::uint32_t offset) {
  std::array<char, kPageSize> page{};
  PutLE32(page.data() + kFreeNext, free_head_);
  TY_TRY(WritePage(offset, page.data()));
  return storeFreeHead(offset);
}

Status Pager::Lock(LockMode mode) {
  if (mode == LockMode::kExclusive && !writable_) return std::unexpected(Error(ErrReadOnly));
  if (depth_ > 0) {
    if (mode == LockMode::kExclusive && mode_ != LockMode::kExclusive) {
      return std::unexpected(Errorf("{}: index lock upgraded while held", ErrInvalid));
    }
    ++depth_;
    return {};
  }
  if (shared_) {
    auto deadline = std::chrono::steady_clock::now() + lock_timeout_;
    while (true) {
      TY_ASSIGN_OR_RETURN(bool taken, file_->TryLock(kLockIndex, kLockLength, mode));
      if (taken) break;
      if (std::chrono::steady_clock::now() >= deadline) return std::unexpected(Error(ErrBusy));
      std::this_thread::sleep_for(kLockRetry);
    }
    // Another process may have grown the file or, for a writer, changed the
    // free list.
    Status loaded = mode == LockMode::kExclusive ? Load() : learnSize();
    if (!loaded) {
      (void)file_->Unlock(kLockIndex, kLockLength);
      return loaded;
    }
  }
  depth_ = 1;
  mode_ = mode;
  if (mode == LockMode::kExclusive) ++session_;
  return {};
}

Status Pager::Unlock() {
  if (depth_ == 0) return std::unexpected(Errorf("{}: index lock not held", ErrInvalid));
  if (--depth_ > 0 || !shared_) return {};
  return file_->Unlock(kLockIndex, kLockLength);
}

Result<LockGuard> LockGuard::Take(Pager& pager, LockMode mode) {
  TY_TRY(pager.Lock(mode));
  return LockGuard(&pager);
}

LockGuard::~LockGuard() {
  if (pager_ != nullptr) (void)pager_->Unlock();
}

}  // namespace xbase::cdx
