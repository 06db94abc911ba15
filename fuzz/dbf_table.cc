// A DBF table of any bytes, opened in each way the program opens tables:
// the open refuses a header that does not hold together, and every record
// of a table it accepts reads, with each of its fields, without a fault.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "xbase/cdx/file.h"
#include "xbase/env.h"
#include "xbase/table.h"
#include "xbase/work_area.h"

namespace {

using xbase::Error;
using xbase::Result;
using xbase::Status;

// A file of the memory environment: one handle on the shared bytes, a
// lock owner of its own.
class MemoryFile final : public xbase::File {
 public:
  explicit MemoryFile(std::unique_ptr<xbase::cdx::MemFile> bytes) : bytes_(std::move(bytes)) {}

  Result<std::size_t> ReadAt(std::uint64_t offset, char* out, std::size_t size) override {
    return bytes_->ReadAt(offset, out, size);
  }
  Status WriteAt(std::uint64_t offset, std::string_view data) override {
    return bytes_->WriteAt(offset, data);
  }
  Result<std::uint64_t> Size() override { return bytes_->Size(); }
  Status Sync() override { return bytes_->Sync(); }
  Result<bool> TryLock(std::uint64_t offset, std::uint64_t length, xbase::LockMode mode) override {
    return bytes_->TryLock(offset, length, mode);
  }
  Status Unlock(std::uint64_t offset, std::uint64_t length) override {
    return bytes_->Unlock(offset, length);
  }
  Status Close() override { return {}; }

 private:
  std::unique_ptr<xbase::cdx::MemFile> bytes_;
};

// The files of one directory in memory, so that each input is opened many
// times without touching the disk. It creates, renames and removes
// nothing: opening and reading a table does none of that.
class MemoryEnv final : public xbase::Env {
 public:
  void Put(const std::string& path, std::string bytes) {
    files_[path] = std::make_unique<xbase::cdx::MemFile>(std::move(bytes));
  }

  Result<std::unique_ptr<xbase::File>> OpenFile(const std::string& path,
                                                xbase::FileOptions) override {
    auto found = files_.find(path);
    if (found == files_.end()) return std::unexpected(Error::New("no such file"));
    return std::make_unique<MemoryFile>(found->second->Reopen());
  }
  Result<std::unique_ptr<xbase::File>> CreateFile(const std::string&) override {
    return std::unexpected(Error::New("read-only environment"));
  }
  Status RenameFile(const std::string&, const std::string&) override {
    return std::unexpected(Error::New("read-only environment"));
  }
  Status RemoveFile(const std::string&) override {
    return std::unexpected(Error::New("read-only environment"));
  }
  Status SyncDir(const std::string&) override { return {}; }
  Result<std::vector<std::string>> ListDir(const std::string& dir) override {
    std::vector<std::string> names;
    for (const auto& [path, file] : files_) {
      if (path.starts_with(dir + "/")) names.push_back(path.substr(dir.size() + 1));
    }
    return names;
  }
  bool FileExists(const std::string& path) override { return files_.contains(path); }
  xbase::CivilDate Today() override { return {2026, 1, 5}; }
  void Sleep(std::chrono::microseconds) override {}

 private:
  std::map<std::string, std::unique_ptr<xbase::cdx::MemFile>> files_;
};

void ReadAll(xbase::Table& table) {
  std::string record;
  const std::uint32_t count = table.record_count();
  for (std::uint32_t recno = 1; recno <= count; ++recno) {
    if (!table.ReadInto(recno, record)) return;
    for (const xbase::Field& field : table.fields()) {
      if (field.type != 'M') (void)xbase::DecodeField(field, record);
    }
  }
  (void)table.ReadInto(count + 1, record);
  (void)table.ReadRun(1, count, record);
  (void)table.RefreshCount();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static constexpr xbase::OpenOptions kOpens[] = {
      {.shared = true, .read_only = true},
      {.shared = false, .read_only = true},
      {.shared = true, .read_only = false},
      {.shared = false, .read_only = false},
  };
  for (const xbase::OpenOptions& options : kOpens) {
    MemoryEnv env;
    env.Put("/w/TABLE.DBF", std::string(reinterpret_cast<const char*>(data), size));
    // Asked for in another letter case, as a table copied from Windows is.
    Result<std::unique_ptr<xbase::Table>> table = xbase::Table::Open(env, "/w/table.dbf", options);
    if (!table) continue;
    ReadAll(**table);
    (void)(*table)->Close();
  }
  return 0;
}
