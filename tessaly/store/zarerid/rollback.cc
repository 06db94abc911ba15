#include "tessaly/store/zarerid/rollback.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "tessaly/base/hash.h"
#include "tessaly/base/hex.h"
#include "tessaly/base/json.h"
#include "tessaly/store/zarerid/database.h"
#include "tessaly/store/zarerid/errors.h"
#include "tessaly/store/zarerid/journal.h"
#include "tessaly/store/zarerid/metadata.h"
#include "xbase/cdx/cdx_format.h"
#include "xbase/cdx/coding.h"
#include "xbase/names.h"

namespace tessaly::store::zarerid {
namespace {

constexpr std::string_view kJournal = "rollback-journal";
constexpr std::string_view kMarker = "save-in-progress";
// The journal of files' bytes; 1 was the earlier form, of records.
constexpr std::int64_t kFormat = 2;
constexpr std::int64_t kRecordsFormat = 1;
// A line: the SHA-256 of its entry in hexadecimal, a space, the entry.
constexpr std::size_t kSumSize = 64;

std::string line(const json::Writer& entry) {
  return Sha256Hex(entry.text()) + " " + entry.text() + "\n";
}

// The member `name` of an entry; null when it has none.
const nlohmann::json& field(const nlohmann::json& entry, std::string_view name) {
  static const nlohmann::json kAbsent;
  const nlohmann::json* found = json::Member(entry, name);
  return found == nullptr ? kAbsent : *found;
}

Error damaged(const std::string& path, std::size_t number, std::string_view why) {
  return Errorf("zarerid: rollback journal {} line {}: {}", path, number, why);
}

// One entry of the journal, checked against what the lines before it said.
Status readEntry(const nlohmann::json& entry, rollbackJournal& out) {
  TY_ASSIGN_OR_RETURN(std::string name, json::ReadString(field(entry, "table"), "table"));
  TY_ASSIGN_OR_RETURN(std::int64_t count, json::ReadInt64(field(entry, "count"), "count"));
  auto [found, added] = out.tables.try_emplace(name);
  journaledTable& table = found->second;
  if (added) {
    table.count = count;
  } else if (table.count != count) {
    return std::unexpected(Error::New("the table's count changes"));
  }
  if (const nlohmann::json* appended = json::Member(entry, "append")) {
    TY_ASSIGN_OR_RETURN(std::int64_t n, json::ReadInt64(*appended, "append"));
    if (n <= count) return std::unexpected(Error::New("an append within the table"));
    table.appended = std::max(table.appended, n);
    return {};
  }
  TY_ASSIGN_OR_RETURN(std::int64_t n, json::ReadInt64(field(entry, "record"), "record"));
  TY_ASSIGN_OR_RETURN(std::string image, json::ReadString(field(entry, "image"), "image"));
  if (n < 1 || n > count) return std::unexpected(Error::New("an image outside the table"));
  table.images.try_emplace(n, std::move(image));
  return {};
}

// One entry of a journal of files, checked against what the lines before
// it said: a file's first change (its size and identity), or bytes of it.
Status readFileEntry(const nlohmann::json& entry, rollbackJournal& out) {
  TY_ASSIGN_OR_RETURN(std::string name, json::ReadString(field(entry, "file"), "file"));
  if (!validAsset(name)) return std::unexpected(Error::New("not a file of the workspace folder"));
  if (json::Member(entry, "size") != nullptr) {
    TY_ASSIGN_OR_RETURN(std::int64_t size, json::ReadInt64(field(entry, "size"), "size"));
    TY_ASSIGN_OR_RETURN(std::int64_t device, json::ReadInt64(field(entry, "device"), "device"));
    TY_ASSIGN_OR_RETURN(std::int64_t inode, json::ReadInt64(field(entry, "inode"), "inode"));
    if (size < 0) return std::unexpected(Error::New("a negative size"));
    const journaledFile file{.size = size,
                             .identity = {.device = static_cast<std::uint64_t>(device),
                                          .inode = static_cast<std::uint64_t>(inode)},
                             .bytes = {}};
    if (!out.files.try_emplace(std::move(name), file).second) {
      return std::unexpected(Error::New("a file named twice"));
    }
    return {};
  }
  auto found = out.files.find(name);
  if (found == out.files.end()) return std::unexpected(Error::New("bytes of a file not named"));
  TY_ASSIGN_OR_RETURN(std::int64_t at, json::ReadInt64(field(entry, "at"), "at"));
  TY_ASSIGN_OR_RETURN(std::string hex, json::ReadString(field(entry, "bytes"), "bytes"));
  std::optional<std::string> bytes = HexDecode(hex);
  if (!bytes) return std::unexpected(Error::New("bytes that are not hexadecimal"));
  if (at < 0 || std::ssize(*bytes) > found->second.size - at) {
    return std::unexpected(Error::New("bytes outside the file"));
  }
  found->second.bytes.try_emplace(at, std::move(*bytes));
  return {};
}

// The binding whose DBF file is named `name`; null for none.
std::shared_ptr<const binding> tableNamed(const database& db, const std::string& name) {
  for (const auto& [entity, b] : db.tables) {
    if (tableName(*b) == name) return b;
  }
  return nullptr;
}

// Rolls back the tables of `journal` through areas of their own, which are
// closed again whatever happens.
Status rollBackTables(database& db, const Context& ctx, const rollbackJournal& journal) {
  std::map<std::string, area> opened;
  auto areaFor = [&](const std::string& name) -> Result<area*> {
    std::shared_ptr<const binding> b = tableNamed(db, name);
    if (b == nullptr) {
      return std::unexpected(Errorf("{}: no entity has the table {}", ErrSchema, name));
    }
    area& a = opened[name];
    a = area{.binding = std::move(b), .network = db.shared(), .alias = nextArea()};
    if (Status done = open(a, ctx, true); !done) {
      opened.erase(name);
      return std::unexpected(done.error());
    }
    const journaledTable& table = journal.tables.at(name);
    const std::int64_t most = std::max(table.count, table.appended);
    if (a.count < table.count || a.count > most) {
      return std::unexpected(
          Errorf("{}: {} holds {} records; the unit found {} and appended up to {}", ErrSchema,
                 name, a.count, table.count, most));
    }
    return &a;
  };
  std::vector<Error> errors;
  if (Status applied = applyJournal(ctx, journal, areaFor); !applied) {
    errors.push_back(applied.error());
  } else {
    // The crash may have come between two pages of one index update: a
    // node that points past the end of the file, or a key its parent does
    // not cover, can stay torn where the records put back did not pass.
    // A tag that fails its check is rebuilt from the records, which hold
    // everything it does.
    for (auto& [name, a] : opened) {
      if (Result<reply> repaired = request(a, Context::Background(), "repair", {}); !repaired) {
        errors.push_back(repaired.error());
      } else {
        writePoint("rollback:checked");
      }
    }
  }
  for (auto& [name, a] : opened) {
    if (Result<reply> closed = request(a, Context::Background(), "close", {}); !closed) {
      errors.push_back(closed.error());
    }
  }
  return Join(std::move(errors));
}

// How long a rollback waits for the readers of an index file of another
// process, each of which holds its read lock for one batch of a walk.
constexpr auto kIndexLockWait = std::chrono::seconds(5);
constexpr off_t kCounterOffset = xbase::cdx::kDirectoryOffset + xbase::cdx::kHeaderCounter;

// Takes the write lock of the index file open as `fd` (at `path`), as
// every writer of the bag takes it, so that no reader of another process
// reads its pages while they are put back; closing the file releases it.
Status lockIndex(int fd, const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + kIndexLockWait;
  for (;;) {
    Status locked = lockByte(fd, static_cast<off_t>(xbase::cdx::kLockIndex), F_WRLCK);
    if (locked || !locked.error().Is(errContended) ||
        std::chrono::steady_clock::now() >= deadline) {
      if (!locked && locked.error().Is(errContended)) {
        return std::unexpected(Errorf("{}: {} is held by a reader", ErrMaintenance, path));
      }
      return locked;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The change counter of the index's tag directory, which every writer
// raises once a session so that every reader drops the pages it holds.
Result<std::uint32_t> readCounter(int fd, const std::string& path) {
  char bytes[4];
  if (::pread(fd, bytes, sizeof bytes, kCounterOffset) != sizeof bytes) {
    return std::unexpected(pathError("read", path, errno));
  }
  return xbase::cdx::GetBE32(bytes);
}

// Writes all of `bytes` at `at` of the open file `fd` of `path`.
Status writeBack(int fd, std::int64_t at, std::string_view bytes, const std::string& path) {
  for (std::size_t written = 0; written < bytes.size();) {
    const ssize_t n = ::pwrite(fd, bytes.data() + written, bytes.size() - written,
                               static_cast<off_t>(at) + static_cast<off_t>(written));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(pathError("write", path, errno));
    written += static_cast<std::size_t>(n);
  }
  return {};
}

Status removeNamed(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(pathError("remove", path, errno));
  }
  return {};
}

}  // namespace

Result<std::string> currentOrigin(workspace& ws, const Context&) {
  TY_ASSIGN_OR_RETURN(const loadedMetadata loaded, loadMetadata(ws));
  return loaded.position.text();
}

std::string journalPath(const std::string& dir) { return dir + "/" + std::string(kJournal); }

std::string markerPath(const std::string& dir) { return dir + "/" + std::string(kMarker); }

bool present(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 || errno != ENOENT;
}

bool leftBehind(const std::string& dir) {
  return present(markerPath(dir)) || present(journalPath(dir));
}

std::string tableName(const binding& b) { return std::filesystem::path(b.dbf).filename().string(); }

journalWriter::journalWriter(std::string path, openFile file, std::string origin)
    : path_(std::move(path)), file_(std::move(file)), origin_(std::move(origin)) {}

Result<std::shared_ptr<journalWriter>> journalWriter::start(const std::string& dir,
                                                            std::string origin) {
  std::string path = journalPath(dir);
  TY_ASSIGN_OR_RETURN(openFile file, openGuard(path, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND));
  return std::shared_ptr<journalWriter>(
      new journalWriter(std::move(path), std::move(file), std::move(origin)));
}

namespace {

// The runs of `ranges` that lie below `size` and outside every run of
// `kept`, apart and in order.
std::vector<xbase::cdx::ByteRange> notKept(const std::map<std::uint64_t, std::uint64_t>& kept,
                                           std::uint64_t size,
                                           std::span<const xbase::cdx::ByteRange> ranges) {
  std::map<std::uint64_t, std::uint64_t> wanted;
  for (const xbase::cdx::ByteRange& r : ranges) {
    const std::uint64_t from = r.offset;
    const std::uint64_t to = r.length > size - std::min(size, from) ? size : from + r.length;
    if (from < to) wanted[from] = std::max(wanted[from], to);
  }
  std::vector<xbase::cdx::ByteRange> out;
  std::uint64_t done = 0;  // everything below is in out or kept
  for (const auto& [first, last] : wanted) {
    std::uint64_t from = std::max(first, done);
    if (from >= last) continue;
    auto run = kept.upper_bound(from);
    if (run != kept.begin() && std::prev(run)->second > from) --run;
    for (; from < last; ++run) {
      const std::uint64_t gap = run == kept.end() ? last : std::min(run->first, last);
      if (from < gap) {
        if (!out.empty() && out.back().offset + out.back().length == from) {
          out.back().length += gap - from;
        } else {
          out.push_back({.offset = from, .length = gap - from});
        }
      }
      if (run == kept.end() || run->first >= last) break;
      from = std::max(from, run->second);
    }
    done = std::max(done, last);
  }
  return out;
}

// Adds [from, to) to the runs of `kept`, joining those it meets.
void addRun(std::map<std::uint64_t, std::uint64_t>& kept, std::uint64_t from, std::uint64_t to) {
  auto run = kept.upper_bound(from);
  if (run != kept.begin() && std::prev(run)->second >= from) --run;
  while (run != kept.end() && run->first <= to) {
    from = std::min(from, run->first);
    to = std::max(to, run->second);
    run = kept.erase(run);
  }
  kept.emplace(from, to);
}

}  // namespace

Status journalWriter::keep(const std::string& name, const xbase::FileIdentity& identity,
                           xbase::File& file, std::span<const xbase::cdx::ByteRange> ranges) {
  std::lock_guard lock(mu_);
  if (broken_) return std::unexpected(*broken_);
  const std::pair key{identity.device, identity.inode};
  auto found = files_.find(key);
  keptFile first;
  const bool fresh_file = found == files_.end();
  if (fresh_file) {
    TY_ASSIGN_OR_RETURN(first.size, file.Size());
  }
  const keptFile& kept = fresh_file ? first : found->second;
  const std::vector<xbase::cdx::ByteRange> pieces = notKept(kept.runs, kept.size, ranges);
  if (!fresh_file && pieces.empty()) return {};
  auto entry = [&](auto&& fill) {
    json::Writer out;
    out.BeginObject().Key("file").String(name);
    fill(out);
    out.EndObject();
    return line(out);
  };
  std::string lines;
  if (fresh_) {
    json::Writer header;
    header.BeginObject().Key("format").Int(kFormat).Key("origin").String(origin_).EndObject();
    lines = line(header);
  }
  if (fresh_file) {
    lines += entry([&](json::Writer& out) {
      out.Key("size")
          .Int(static_cast<std::int64_t>(first.size))
          .Key("device")
          .Int(static_cast<std::int64_t>(identity.device))
          .Key("inode")
          .Int(static_cast<std::int64_t>(identity.inode));
    });
  }
  std::string bytes;
  for (const xbase::cdx::ByteRange& piece : pieces) {
    bytes.resize(piece.length);
    TY_ASSIGN_OR_RETURN(std::size_t got, file.ReadAt(piece.offset, bytes.data(), bytes.size()));
    // A file shorter than its first size (another program cut it since)
    // has nothing more to keep there.
    if (got == 0) continue;
    bytes.resize(got);
    lines += entry([&](json::Writer& out) {
      out.Key("at").Int(static_cast<std::int64_t>(piece.offset)).Key("bytes").String(HexEncode(
          std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())));
    });
  }
  Status written = writeAll(file_.fd(), lines, path_);
  if (written && ::fdatasync(file_.fd()) != 0) {
    written = std::unexpected(pathError("sync", path_, errno));
  }
  if (!written) {
    // The lines may stand in part: nothing may follow them.
    broken_ = written.error();
    return written;
  }
  fresh_ = false;
  keptFile& into = fresh_file ? files_.emplace(key, std::move(first)).first->second : found->second;
  for (const xbase::cdx::ByteRange& piece : pieces) {
    addRun(into.runs, piece.offset, piece.offset + piece.length);
  }
  writePoint("save:journaled");
  return {};
}

Status journalWriter::remove() {
  std::lock_guard lock(mu_);
  Status closed = file_.Close();
  TY_TRY(removeNamed(path_));
  writePoint("save:unjournaled");
  return closed;
}

Result<rollbackJournal> readJournal(const std::string& path) {
  TY_ASSIGN_OR_RETURN(std::string text, readAll(path));
  rollbackJournal out;
  std::int64_t format = 0;
  std::size_t number = 0;
  std::size_t at = 0;
  // What follows the last line break was being written when the writer
  // stopped: the change it would have covered never began.
  for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    ++number;
    std::string_view whole = std::string_view(text).substr(at, end - at);
    if (whole.size() <= kSumSize + 1 || whole[kSumSize] != ' ' ||
        Sha256Hex(whole.substr(kSumSize + 1)) != whole.substr(0, kSumSize)) {
      return std::unexpected(damaged(path, number, "its checksum does not match"));
    }
    Result<nlohmann::json> entry = json::Parse(whole.substr(kSumSize + 1));
    if (!entry || !entry->is_object()) {
      return std::unexpected(damaged(path, number, "not an entry"));
    }
    if (number == 1) {
      Result<std::int64_t> read = json::ReadInt64(field(*entry, "format"), "format");
      Result<std::string> origin = json::ReadString(field(*entry, "origin"), "origin");
      if (!read || (*read != kFormat && *read != kRecordsFormat) || !origin) {
        return std::unexpected(damaged(path, number, "not the header of a journal of format 1 or 2"));
      }
      format = *read;
      out.origin = std::move(*origin);
      continue;
    }
    if (Status read = format == kFormat ? readFileEntry(*entry, out) : readEntry(*entry, out);
        !read) {
      return std::unexpected(damaged(path, number, read.error().message()));
    }
  }
  return out;
}

Status applyJournal(const Context& ctx, const rollbackJournal& journal,
                    const std::function<Result<area*>(const std::string& name)>& areaFor) {
  for (const auto& entry : journal.tables) {
    // Named plainly, so that the lambda below may use them.
    const std::string& name = entry.first;
    const journaledTable& table = entry.second;
    TY_TRY(ctx.Err());
    TY_ASSIGN_OR_RETURN(area * a, areaFor(name));
    // Each request writes whatever becomes of the caller meanwhile, so that
    // the table is never left between two of its steps.
    const Context& forever = Context::Background();
    auto putBack = [&]() -> Status {
      for (const auto& [n, image] : table.images) {
        TY_TRY(request(*a, forever, "restore", {{"record", n}, {"image", image}}));
        writePoint("rollback:restored");
      }
      TY_ASSIGN_OR_RETURN(reply truncated,
                          request(*a, forever, "truncate", {{"count", table.count}}));
      a->count = truncated.Count;
      writePoint("rollback:truncated");
      return {};
    };
    if (Status restored = putBack(); !restored) {
      // A crash inside an index update leaves the table's tags torn, so
      // that they cannot follow the records put back. The tags hold
      // nothing the records do not: rebuilt from the records as they are,
      // they follow the second time.
      if (Result<reply> rebuilt = request(*a, forever, "reindex", nlohmann::json::object());
          !rebuilt) {
        return std::unexpected(Join({restored.error(), rebuilt.error()}).error());
      }
      writePoint("rollback:reindexed");
      TY_TRY(putBack());
    }
  }
  return {};
}

Status restoreFiles(const workspace& ws, const rollbackJournal& journal) {
  for (const auto& entry : journal.files) {
    // Named plainly, so that the lambda below may use them.
    const std::string& name = entry.first;
    const journaledFile& kept = entry.second;
    Result<std::string> path = xbase::FindFileIgnoringCase(xbase::Env::Default(), ws.root + "/" + name);
    // A file that is gone took what the unit wrote into it along.
    if (!path && path.error().Is(xbase::ErrNotExist)) continue;
    TY_TRY(path);
    Result<openFile> opened = openGuard(*path, O_RDWR);
    if (!opened && opened.error().Is(ErrNotExist)) continue;
    TY_TRY(opened);
    openFile file = std::move(*opened);
    struct stat status {};
    Status done = [&]() -> Status {
      if (::fstat(file.fd(), &status) != 0) return std::unexpected(pathError("stat", *path, errno));
      if (static_cast<std::uint64_t>(status.st_dev) != kept.identity.device ||
          static_cast<std::uint64_t>(status.st_ino) != kept.identity.inode) {
        return {};
      }
      // A unit only ever adds to a file: one shorter than the unit found
      // it was cut by another program since. What the unit changed below
      // its end is put back; the rest stays as that program left it, a
      // damage it made that this journal cannot mend.
      const std::int64_t size = std::min<std::int64_t>(status.st_size, kept.size);
      const bool index = name.size() > 4 && xbase::EqualIgnoringCase(name.substr(name.size() - 4), ".CDX");
      std::optional<std::uint32_t> seen;
      if (index && size >= kCounterOffset + 4) {
        TY_TRY(lockIndex(file.fd(), *path));
        TY_ASSIGN_OR_RETURN(seen, readCounter(file.fd(), *path));
      }
      for (const auto& [at, bytes] : kept.bytes) {
        if (at >= size) continue;
        TY_TRY(writeBack(file.fd(), at, std::string_view(bytes).substr(0, size - at), *path));
      }
      if (status.st_size > size && ::ftruncate(file.fd(), static_cast<off_t>(size)) != 0) {
        return std::unexpected(pathError("truncate", *path, errno));
      }
      // Another desk may hold pages of the index read under a counter the
      // unit raised, which the bytes put back lower again: the next unit's
      // raise would bring it back to a value they trust. The counter moves
      // on past every value seen instead, the one byte run of the file that
      // does not go back.
      if (seen) {
        TY_ASSIGN_OR_RETURN(const std::uint32_t restored, readCounter(file.fd(), *path));
        if (restored != *seen) {
          char bytes[4];
          xbase::cdx::PutBE32(bytes, *seen + 1 == restored ? *seen + 2 : *seen + 1);
          TY_TRY(writeBack(file.fd(), kCounterOffset, std::string_view(bytes, sizeof bytes), *path));
        }
      }
      if (::fsync(file.fd()) != 0) return std::unexpected(pathError("sync", *path, errno));
      writePoint("rollback:restored");
      return {};
    }();
    TY_TRY(withClose(std::move(done), file));
  }
  return {};
}

Status putBack(database& db, areaMap* areas, const rollbackJournal& journal) {
  if (!journal.tables.empty()) return rollBackTables(db, Context::Background(), journal);
  // The areas over the files go first: what the table layer holds of a
  // file (its header, records read in runs, index pages) would go on from
  // the bytes put back.
  auto named = [&](const std::string& path) {
    if (path.empty()) return false;
    const std::string base = std::filesystem::path(path).filename().string();
    return std::ranges::any_of(journal.files, [&](const auto& file) {
      return xbase::EqualIgnoringCase(file.first, base);
    });
  };
  std::vector<area*> closed;
  if (areas != nullptr) {
    for (auto& [entity, a] : *areas) {
      if (!named(a.binding->dbf) && !named(a.binding->cdx)) continue;
      // A close whose last flush fails leaves nothing the put-back bytes do
      // not replace.
      (void)request(a, Context::Background(), "close", {});
      closed.push_back(&a);
    }
  }
  Status restored = restoreFiles(*db.workspace, journal);
  std::vector<Error> errors;
  if (!restored) errors.push_back(restored.error());
  if (Status opened = openAllAgain(db, closed); !opened) errors.push_back(opened.error());
  return Join(std::move(errors));
}

Status openAllAgain(database& db, const std::vector<area*>& closed) {
  // Only writable areas lie over files a unit changed: an exclusive
  // workspace's read-only ones guard their files against every writer.
  std::vector<Error> errors;
  for (area* a : closed) {
    if (Status opened = openAgain(db, *a); !opened) errors.push_back(opened.error());
  }
  // The pool is opened afresh by the next snapshot.
  if (!errors.empty()) db.pool.reset();
  return Join(std::move(errors));
}

Status settleJournal(database& db, const Context& ctx) {
  workspace& ws = *db.workspace;
  const std::string journal = journalPath(ws.privateDir);
  const std::string marker = markerPath(ws.privateDir);
  const bool marked = present(marker);
  auto unmark = [&]() -> Status {
    TY_TRY(removeNamed(marker));
    TY_TRY(syncPath(ws.privateDir));
    writePoint("rollback:unmarked");
    return {};
  };
  auto settled = [&]() -> Status {
    // The journal is in place before the marker and goes after it: a
    // marker alone stands for no write at all, unless it says that its
    // unit kept no journal.
    if (!present(journal)) {
      if (!marked) return {};
      struct stat status {};
      if (::lstat(marker.c_str(), &status) != 0) {
        return std::unexpected(pathError("stat", marker, errno));
      }
      if (status.st_size != 0) {
        return std::unexpected(Errorf("{}: its unit kept no rollback journal", marker));
      }
      return unmark();
    }
    // Without the marker the unit either committed or never wrote a table.
    if (!marked) return removeNamed(journal);
    TY_ASSIGN_OR_RETURN(rollbackJournal found, readJournal(journal));
    if (!found.empty()) {
      TY_ASSIGN_OR_RETURN(std::string now, currentOrigin(ws, ctx));
      if (now == found.origin) TY_TRY(putBack(db, db.pool.get(), found));
    }
    TY_TRY(unmark());
    return removeNamed(journal);
  };
  if (Status done = settled(); !done) {
    return std::unexpected(Join({partialWrite(), done.error()}).error());
  }
  return {};
}

}  // namespace tessaly::store::zarerid
