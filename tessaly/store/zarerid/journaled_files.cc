/*
 * Wraps each file opened for writing so that a journal sees a change before the disk does. Two
 * parts meet in one process-wide map from folder to journal: journalCover adds and erases entries,
 * and the file wrapper looks its folder up at every write, cut or Prepare. If an entry is there,
 * the wrapper hands the journal the ranges about to change, then passes the change to the inner
 * file. Reads, locks, syncs and directory operations go straight through. The map's mutex guards
 * lookups and edits only, not the journal's own work.
 */
#include "tessaly/store/zarerid/journaled_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <limits>
#include <map>
#include <mutex>
#include <span>
#include <vector>

#include "tessaly/store/zarerid/rollback.h"
#include "tessaly/store/zarerid/workspace.h"

namespace tessaly::store::zarerid {
namespace {

using xbase::cdx::ByteRange;

// The journals that cover folders now.
struct covers {
  std::mutex mu;
  std::map<folderKey, std::shared_ptr<journalWriter>> journals;  // guarded by mu
};

covers& registry() {
  // Allocated once and not destroyed, so a cover that ends during static destruction still finds
  // the map and its mutex.
  static covers* all = new covers();
  return *all;
}

// Returns an owning pointer, so the journal outlives an End that erases its entry while a caller
// is still using it.
std::shared_ptr<journalWriter> coverOf(const folderKey& folder) {
  covers& all = registry();
  std::lock_guard lock(all.mu);
  auto found = all.journals.find(folder);
  return found == all.journals.end() ? nullptr : found->second;
}

std::optional<folderKey> folderOf(const std::string& dir) {
  struct stat status {};
  // stat follows links, so a folder reached through a symlink gets the same key as by its real
  // path.
  if (::stat(dir.c_str(), &status) != 0) return std::nullopt;
  return folderKey{.device = static_cast<std::uint64_t>(status.st_dev),
                   .inode = static_cast<std::uint64_t>(status.st_ino)};
}

// The part after the last slash: "data/ITEMS.DBF" gives "ITEMS.DBF", and a path without a slash
// comes back whole.
std::string baseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A writable file of a folder that a journal may cover: before each change
// the journal covering the folder, if any, keeps what it overwrites.
class journaledFile final : public xbase::File {
 public:
  journaledFile(std::unique_ptr<xbase::File> inner, std::string name,
                std::optional<folderKey> folder)
      : inner_(std::move(inner)),
        name_(std::move(name)),
        folder_(folder),
        identity_(inner_->Identity()) {}

  Result<std::size_t> ReadAt(std::uint64_t offset, char* out, std::size_t size) override {
    return inner_->ReadAt(offset, out, size);
  }
  Status WriteAt(std::uint64_t offset, std::string_view data) override {
    const ByteRange range{.offset = offset, .length = data.size()};
    // Must come before the write, since afterwards the old bytes are gone from the file; if
    // keeping them fails, the write isn't made.
    TY_TRY(keep({&range, 1}));
    return inner_->WriteAt(offset, data);
  }
  Status Prepare(std::span<const ByteRange> ranges) override { return keep(ranges); }
  Result<std::uint64_t> Size() override { return inner_->Size(); }
  Status Sync() override { return inner_->Sync(); }
  Result<bool> TryLock(std::uint64_t offset, std::uint64_t length,
                       xbase::LockMode mode) override {
    return inner_->TryLock(offset, length, mode);
  }
  Status Unlock(std::uint64_t offset, std::uint64_t length) override {
    return inner_->Unlock(offset, length);
  }
  Status Close() override { return inner_->Close(); }
  Result<bool> LockedByOthers(std::uint64_t offset, std::uint64_t length) override {
    return inner_->LockedByOthers(offset, length);
  }
  Status Truncate(std::uint64_t size) override {
    // From the new end to the largest offset, so offset plus length cannot overflow: a cut to 100
    // gives offset 100 and length 2^64 - 101.
    const ByteRange range{.offset = size, .length = std::numeric_limits<std::uint64_t>::max() - size};
    TY_TRY(keep({&range, 1}));
    return inner_->Truncate(size);
  }
  std::optional<xbase::FileIdentity> Identity() const override { return identity_; }

 private:
  Status keep(std::span<const ByteRange> ranges) {
    if (!folder_ || !identity_) return {};
    const std::shared_ptr<journalWriter> journal = coverOf(*folder_);
    if (journal == nullptr) return {};
    // Passes the inner file, not this wrapper, so the journal's use of it doesn't come back
    // through keep.
    return journal->keep(name_, *identity_, *inner_, ranges);
  }

  // Declared before identity_, whose initializer calls through it; the constructor's parameter is
  // already moved from by then.
  std::unique_ptr<xbase::File> inner_;
  std::string name_;
  std::optional<folderKey> folder_;
  std::optional<xbase::FileIdentity> identity_;
};

class journalingFiles final : public xbase::Env {
 public:
  Result<std::unique_ptr<xbase::File>> OpenFile(const std::string& path,
                                                xbase::FileOptions options) override {
    TY_ASSIGN_OR_RETURN(std::unique_ptr<xbase::File> file, base().OpenFile(path, options));
    // A file opened read-only changes nothing, so it goes out unwrapped.
    if (!options.writable) return file;
    return std::make_unique<journaledFile>(std::move(file), baseName(path),
                                           folderOf(xbase::ParentDir(path)));
  }
  Result<std::unique_ptr<xbase::File>> CreateFile(const std::string& path) override {
    return base().CreateFile(path);
  }
  Status RenameFile(const std::string& from, const std::string& to) override {
    return base().RenameFile(from, to);
  }
  Status RemoveFile(const std::string& path) override { return base().RemoveFile(path); }
  Status SyncDir(const std::string& dir) override { return base().SyncDir(dir); }
  Result<std::vector<std::string>> ListDir(const std::string& dir) override {
    return base().ListDir(dir);
  }
  bool FileExists(const std::string& path) override { return base().FileExists(path); }
  xbase::CivilDate Today() override { return base().Today(); }
  void Sleep(std::chrono::microseconds duration) override { base().Sleep(duration); }

 private:
  static xbase::Env& base() { return xbase::Env::Default(); }
};

}  // namespace

xbase::Env& journalingEnv() {
  static journalingFiles* env = new journalingFiles();
  return *env;
}

Result<journalCover> journalCover::Start(const std::string& dir,
                                         std::shared_ptr<journalWriter> journal) {
  const std::optional<folderKey> folder = folderOf(dir);
  if (!folder) return std::unexpected(pathError("stat", dir, errno));
  covers& all = registry();
  std::lock_guard lock(all.mu);
  // try_emplace leaves an existing entry as it is, so a refused second cover doesn't disturb the
  // first one's journal.
  if (!all.journals.try_emplace(*folder, std::move(journal)).second) {
    return std::unexpected(Errorf("{}: another unit's journal covers {}", ErrMaintenance, dir));
  }
  // The temporary cover is destroyed while the lock is still held. Moving from it has emptied its
  // folder_, so its End returns before it would lock the same mutex again.
  return journalCover(*folder);
}

journalCover& journalCover::operator=(journalCover&& other) noexcept {
  if (this != &other) {
    // Gives up the folder held so far before taking over the other's; otherwise its entry would
    // stay in the map with no cover left to erase it.
    End();
    folder_ = std::exchange(other.folder_, std::nullopt);
  }
  return *this;
}

void journalCover::End() {
  if (!folder_) return;
  covers& all = registry();
  std::lock_guard lock(all.mu);
  all.journals.erase(*folder_);
  folder_.reset();
}

}  // namespace tessaly::store::zarerid
