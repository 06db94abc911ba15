#include "xbase/cdx/pager.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "xbase/cdx/cdx_format.h"
#include "xbase/cdx/coding.h"

namespace xbase::cdx {
namespace {

constexpr auto kLockRetry = std::chrono::milliseconds(1);

// Held writes beyond this many bytes reach the file before the lock ends,
// so that a large build does not keep its whole tree in memory.
constexpr std::size_t kMaxHeldBytes = std::size_t{1} << 20;

bool isFreePage(const char* page) {
  for (std::size_t i = kNodeLeft; i < kNodeRight + 4; ++i) {
    if (page[i] != 0) return false;
  }
  return true;
}

}  // namespace

Pager::Pager(std::unique_ptr<File> file, bool writable, bool shared, bool write_at_sync,
             bool write_through, std::chrono::milliseconds lock_timeout)
    : file_(std::move(file)),
      writable_(writable),
      shared_(shared),
      write_at_sync_(write_at_sync && !shared),
      write_through_(write_through && !shared && !write_at_sync),
      lock_timeout_(lock_timeout) {}

Pager::~Pager() {
  if (!held_.empty()) (void)writeHeld();
}

Status Pager::Load() {
  TY_TRY(learnSize());
  if (size_ < kHeaderSize) return {};
  return loadDirectoryHeader();
}

Status Pager::learnSize() {
  TY_ASSIGN_OR_RETURN(size_, file_->Size());
  return {};
}

// The free-list head and the counter lie side by side: one small read.
Status Pager::loadDirectoryHeader() {
  char bytes[kHeaderMutableSize - kHeaderFreeList];
  TY_TRY(Read(kDirectoryOffset + kHeaderFreeList, bytes, sizeof bytes));
  free_head_ = GetLE32(bytes);
  std::uint32_t counter = GetBE32(bytes + (kHeaderCounter - kHeaderFreeList));
  if (counter != directory_counter_) {
    directory_counter_ = counter;
    ++invalidations_;
  }
  return {};
}

// Only a change of the value matters to a reader, so a counter that wraps,
// or one that earlier builds wrote little-endian, is as good as any.
Status Pager::RaiseDirectoryCounter() {
  if (raised_in_session_ == session_) return {};
  char bytes[4];
  PutBE32(bytes, directory_counter_ + 1);
  TY_TRY(Write(kDirectoryOffset + kHeaderCounter, std::string_view(bytes, sizeof bytes)));
  directory_counter_ += 1;
  raised_in_session_ = session_;
  return {};
}

Status Pager::storeFreeHead(std::uint32_t head) {
  char bytes[4];
  PutLE32(bytes, head);
  TY_TRY(Write(kDirectoryOffset + kHeaderFreeList, std::string_view(bytes, sizeof bytes)));
  free_head_ = head;
  return {};
}

Status Pager::ReadPage(std::uint32_t offset, char* page) { return ReadPages(offset, page, 1); }

Status Pager::ReadPages(std::uint32_t offset, char* pages, std::size_t count) {
  if (offset % kPageSize != 0 || offset < kHeaderSize) {
    return std::unexpected(Errorf("{}: node offset {} is not a node's page", ErrCorrupt, offset));
  }
  if (offset + count * kPageSize > size_) {
    return std::unexpected(Errorf("{}: node offset {} lies past the end of the file ({} bytes)",
                                  ErrCorrupt, offset + (count - 1) * kPageSize, size_));
  }
  stats_.pages_read += count;
  return Read(offset, pages, count * kPageSize);
}

Status Pager::WritePage(std::uint32_t offset, const char* page) {
  ++stats_.pages_written;
  return Write(offset, std::string_view(page, kPageSize));
}

Status Pager::Read(std::uint64_t offset, char* out, std::size_t size) {
  if (!held_.empty()) {
    auto run = held_.upper_bound(offset);
    if (run != held_.begin() && (--run)->first + run->second.size() >= offset + size) {
      std::memcpy(out, run->second.data() + (offset - run->first), size);
      return {};
    }
  }
  TY_ASSIGN_OR_RETURN(std::size_t got, file_->ReadAt(offset, out, size));
  std::uint64_t end = offset + got;
  if (!held_.empty()) end = overlay(offset, out, size, end);
  if (end < offset + size) {
    return std::unexpected(
        Errorf("{}: {} bytes at {} lie past the end of the file", ErrCorrupt, size, offset));
  }
  return {};
}

std::uint64_t Pager::overlay(std::uint64_t offset, char* out, std::size_t size,
                             std::uint64_t known_end) const {
  const std::uint64_t stop = offset + size;
  auto run = held_.upper_bound(offset);
  if (run != held_.begin()) --run;
  for (; run != held_.end() && run->first < stop; ++run) {
    std::uint64_t from = std::max(run->first, offset);
    std::uint64_t to = std::min<std::uint64_t>(run->first + run->second.size(), stop);
    if (from >= to) continue;
    std::memcpy(out + (from - offset), run->second.data() + (from - run->first), to - from);
    if (from <= known_end) known_end = std::max(known_end, to);
  }
  return known_end;
}

Status Pager::Write(std::uint64_t offset, std::string_view data) {
  if (!writable_) return std::unexpected(Error(ErrReadOnly));
  if (holding()) {
    hold(offset, data);
    if (held_bytes_ > kMaxHeldBytes) TY_TRY(writeHeld());
  } else {
    TY_TRY(file_->WriteAt(offset, data));
  }
  if (offset + data.size() > size_) size_ = offset + data.size();
  return {};
}

// Runs may touch (writeHeld joins them) but never overlap. A write that
// continues the run before it extends that run, so that pages written one
// after another, as a build writes them, make one run.
void Pager::hold(std::uint64_t offset, std::string_view data) {
  const std::uint64_t end = offset + data.size();
  auto first = held_.upper_bound(offset);
  if (first != held_.begin() &&
      std::prev(first)->first + std::prev(first)->second.size() > offset) {
    --first;
  }
  // `first` is the first run that overlaps the write, if any does.
  if (first == held_.end() || first->first >= end) {
    if (first != held_.begin()) {
      auto before = std::prev(first);
      if (before->first + before->second.size() == offset) {
        before->second.append(data);
        held_bytes_ += data.size();
        return;
      }
    }
    held_.emplace_hint(first, offset, data);
    held_bytes_ += data.size();
    return;
  }
  if (first->first <= offset && first->first + first->second.size() >= end) {
    data.copy(first->second.data() + (offset - first->first), data.size());
    return;
  }
  // The write overlaps several runs, or reaches beyond one: they become one.
  std::uint64_t start = std::min(first->first, offset);
  std::uint64_t stop = end;
  auto past = first;
  for (; past != held_.end() && past->first < end; ++past) {
    stop = std::max<std::uint64_t>(stop, past->first + past->second.size());
  }
  std::string bytes(stop - start, '\0');
  for (auto run = first; run != past; ++run) {
    run->second.copy(bytes.data() + (run->first - start), run->second.size());
    held_bytes_ -= run->second.size();
  }
  data.copy(bytes.data() + (offset - start), data.size());
  held_bytes_ += bytes.size();
  held_.erase(first, past);
  held_.emplace(start, std::move(bytes));
}

Status Pager::writeHeld() {
  // Runs that touch are written as one, and the file hears of all of them
  // before the first is written.
  std::vector<ByteRange> ranges;
  for (const auto& [offset, bytes] : held_) {
    if (!ranges.empty() && ranges.back().offset + ranges.back().length == offset) {
      ranges.back().length += bytes.size();
    } else {
      ranges.push_back({.offset = offset, .length = bytes.size()});
    }
  }
  Status written = file_->Prepare(ranges);
  std::string joined;
  for (auto run = held_.begin(); written && run != held_.end();) {
    auto past = std::next(run);
    std::uint64_t end = run->first + run->second.size();
    for (; past != held_.end() && past->first == end; ++past) end += past->second.size();
    if (past == std::next(run)) {
      written = file_->WriteAt(run->first, run->second);
    } else {
      joined.clear();
      for (auto part = run; part != past; ++part) joined += part->second;
      written = file_->WriteAt(run->first, joined);
    }
    run = past;
  }
  held_.clear();
  held_bytes_ = 0;
  if (!written) {
    // What the file holds is no longer what this bag wrote: its size,
    // free list and counter come from the file again, and its tags read
    // it afresh.
    ++invalidations_;
    raised_in_session_ = 0;
    (void)Load();
  }
  return written;
}

Status Pager::Sync() {
  if (!held_.empty()) TY_TRY(writeHeld());
  return file_->Sync();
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
    // Another process may have grown the file, changed the free list, or
    // changed pages of any tag.
    Status loaded = Load();
    if (!loaded) {
      (void)file_->Unlock(kLockIndex, kLockLength);
      return loaded;
    }
  }
  depth_ = 1;
  mode_ = mode;
  if (mode == LockMode::kExclusive) ++session_;
  if (mode == LockMode::kShared) ++read_holds_;
  return {};
}

Status Pager::Unlock() {
  if (depth_ == 0) return std::unexpected(Errorf("{}: index lock not held", ErrInvalid));
  if (--depth_ > 0) return {};
  // The held writes reach the file while the lock still keeps others out.
  Status written = held_.empty() || write_at_sync_ ? Status{} : writeHeld();
  if (!shared_) return written;
  Status unlocked = file_->Unlock(kLockIndex, kLockLength);
  return written ? unlocked : written;
}

Result<LockGuard> LockGuard::Take(Pager& pager, LockMode mode) {
  TY_TRY(pager.Lock(mode));
  return LockGuard(&pager);
}

Status LockGuard::Release() {
  Pager* pager = std::exchange(pager_, nullptr);
  return pager->Unlock();
}

LockGuard::~LockGuard() {
  if (pager_ != nullptr) (void)pager_->Unlock();
}

}  // namespace xbase::cdx
