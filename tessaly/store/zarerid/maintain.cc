#include "tessaly/store/zarerid/maintain.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "tessaly/base/check.h"
#include "tessaly/store/store.h"
#include "tessaly/store/zarerid/area.h"
#include "tessaly/store/zarerid/database.h"
#include "tessaly/store/zarerid/metadata.h"
#include "tessaly/store/zarerid/protocol.h"
#include "tessaly/store/zarerid/workspace.h"

namespace tessaly::store::zarerid {
namespace {

// A DBF file read from the start of its records through a buffer of one
// page, its header and record lengths taken from the header.
class dbfReader {
 public:
  static Result<dbfReader> Open(const std::string& path) {
    TY_ASSIGN_OR_RETURN(openFile file, openGuard(path, O_RDONLY));
    dbfReader r(path, std::move(file));
    std::array<char, 12> header{};
    TY_TRY(r.fill(header.data(), header.size()));
    auto byte = [&](int i) { return static_cast<std::uint8_t>(header[i]); };
    r.header_length_ = byte(8) | byte(9) << 8;
    r.record_length_ = byte(10) | byte(11) << 8;
    if (::lseek(r.file_.fd(), r.header_length_, SEEK_SET) < 0) {
      return std::unexpected(pathError("seek", path, errno));
    }
    r.start_ = r.end_ = 0;
    return r;
  }

  std::size_t recordLength() const { return record_length_; }

  // Reads the next record into `out`.
  Status next(std::string& out) {
    out.resize(record_length_);
    return fill(out.data(), out.size());
  }

 private:
  dbfReader(std::string path, openFile file) : path_(std::move(path)), file_(std::move(file)) {}

  Status fill(char* out, std::size_t n) {
    while (n > 0) {
      if (start_ == end_) {
        ssize_t got = ::read(file_.fd(), buffer_.data(), buffer_.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::unexpected(pathError("read", path_, errno));
        if (got == 0) {
          return std::unexpected(Errorf("{}: read {}: unexpected EOF", ErrSchema, path_));
        }
        start_ = 0;
        end_ = static_cast<std::size_t>(got);
      }
      std::size_t take = std::min(n, end_ - start_);
      std::memcpy(out, buffer_.data() + start_, take);
      start_ += take;
      out += take;
      n -= take;
    }
    return {};
  }

  std::string path_;
  openFile file_;
  std::array<char, 4096> buffer_{};
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  std::size_t header_length_ = 0;
  std::size_t record_length_ = 0;
};

}  // namespace

Status markChanges(snapshot& s, const Context& ctx, const area& live, area& staged) {
  if (s.unit == nullptr || staged.stamps == nullptr) {
    Fatal("zarerid: markChanges outside a write unit");
  }
  TY_ASSIGN_OR_RETURN(dbfReader old_file, dbfReader::Open(live.binding->dbf));
  TY_ASSIGN_OR_RETURN(dbfReader new_file, dbfReader::Open(staged.binding->dbf));
  if (old_file.recordLength() == 0 || new_file.recordLength() != old_file.recordLength()) {
    return std::unexpected(Errorf("{}: {} record length {}, staged {}", ErrSchema,
                                  live.binding->dbf, old_file.recordLength(),
                                  new_file.recordLength()));
  }
  const store::Stamp& now = s.unit->stamp;
  std::string before;
  std::string after;
  for (std::int64_t n = 1; n <= staged.count; ++n) {
    TY_TRY(ctx.Err());
    TY_TRY(new_file.next(after));
    rowStamp stamp{};
    if (auto found = staged.stamps->find(n); found != staged.stamps->end()) stamp = found->second;
    if (n <= live.count) {
      TY_TRY(old_file.next(before));
      if (before == after) continue;
      stamp.Version = std::max<std::int64_t>(stamp.Version, 1);
    }
    stamp.Version++;
    stamp.UpdatedAt = stampTime::FromInstant(now.Now);
    stamp.UpdatedBy = now.Actor;
    stamp.DeletedAt = std::nullopt;
    if (after[0] == '*') stamp.DeletedAt = stamp.UpdatedAt;
    (*staged.stamps)[n] = std::move(stamp);
  }
  return {};
}

Status requestMaintenance(const area& anchor, const Context& ctx, const std::string& dir,
                          const std::map<std::string, std::vector<Index>>& tags,
                          const std::map<std::string, nlohmann::json>& options,
                          const std::string& progress) {
  nlohmann::json files = nlohmann::json::array();
  json::Writer lists;
  lists.BeginObject();
  for (const auto& [table, indexes] : tags) {
    files.push_back(table);
    lists.Key(table).BeginArray();
    for (const Index& index : indexes) writeIndex(lists, index);
    lists.EndArray();
  }
  lists.EndObject();
  nlohmann::json arguments = {
      {"dir", dir},
      {"files", std::move(files)},
      {"options", nlohmann::json::object()},
      {"progress", progress},
  };
  TY_ASSIGN_OR_RETURN(arguments["tags"], json::Parse(lists.text()));
  for (const auto& [key, value] : options) arguments["options"][key] = value;
  TY_TRY(request(anchor, ctx, "maintenance", std::move(arguments)));
  return {};
}

}  // namespace tessaly::store::zarerid
