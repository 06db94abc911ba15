#include "tessaly/store/zarerid/rollback.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>
#include <vector>

#include "tessaly/base/hash.h"
#include "tessaly/base/json.h"
#include "tessaly/store/zarerid/database.h"
#include "tessaly/store/zarerid/errors.h"
#include "tessaly/store/zarerid/journal.h"
#include "tessaly/store/zarerid/metadata.h"

namespace tessaly::store::zarerid {
namespace {

constexpr std::string_view kJournal = "rollback-journal";
constexpr std::string_view kMarker = "save-in-progress";
constexpr std::int64_t kFormat = 1;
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
    : path_(std::move(path)), file_(std::move(file)) {
  journal_.origin = std::move(origin);
}

Result<journalWriter> journalWriter::start(const std::string& dir, std::string origin) {
  std::string path = journalPath(dir);
  TY_ASSIGN_OR_RETURN(openFile file, openGuard(path, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND));
  return journalWriter(std::move(path), std::move(file), std::move(origin));
}

Status journalWriter::note(const std::string& name, std::int64_t count, std::int64_t n,
                           const std::function<Result<std::string>()>& image) {
  return noteAll(name, count, {n},
                 [&](const std::vector<std::int64_t>&) -> Result<std::vector<std::string>> {
                   TY_ASSIGN_OR_RETURN(std::string hex, image());
                   return std::vector<std::string>{std::move(hex)};
                 });
}

Status journalWriter::noteAll(
    const std::string& name, std::int64_t count, const std::vector<std::int64_t>& numbers,
    const std::function<Result<std::vector<std::string>>(const std::vector<std::int64_t>&)>&
        images) {
  auto [found, added] = journal_.tables.try_emplace(name, journaledTable{.count = count});
  journaledTable& table = found->second;
  // The records that need their images, each once, and the highest append.
  std::vector<std::int64_t> imaged;
  std::set<std::int64_t> asked;
  std::int64_t appended = table.appended;
  for (const std::int64_t n : numbers) {
    if (n > table.count) {
      appended = std::max(appended, n);
    } else if (!table.images.contains(n) && asked.insert(n).second) {
      imaged.push_back(n);
    }
  }
  std::vector<std::string> hexes;
  if (!imaged.empty()) {
    TY_ASSIGN_OR_RETURN(hexes, images(imaged));
    if (hexes.size() != imaged.size()) {
      return std::unexpected(Errorf("{}: {} images for {} records of {}", ErrSchema, hexes.size(),
                                    imaged.size(), name));
    }
  }
  if (imaged.empty() && appended == table.appended) return {};
  auto entry = [&](auto&& fill) {
    json::Writer out;
    out.BeginObject().Key("table").String(name).Key("count").Int(table.count);
    fill(out);
    out.EndObject();
    return line(out);
  };
  std::string lines;
  if (fresh_) {
    json::Writer header;
    header.BeginObject()
        .Key("format")
        .Int(kFormat)
        .Key("origin")
        .String(journal_.origin)
        .EndObject();
    lines = line(header);
  }
  for (std::size_t i = 0; i < imaged.size(); ++i) {
    lines += entry(
        [&](json::Writer& out) { out.Key("record").Int(imaged[i]).Key("image").String(hexes[i]); });
  }
  if (appended != table.appended) {
    lines += entry([&](json::Writer& out) { out.Key("append").Int(appended); });
  }
  TY_TRY(writeAll(file_.fd(), lines, path_));
  if (::fdatasync(file_.fd()) != 0) return std::unexpected(pathError("sync", path_, errno));
  for (std::size_t i = 0; i < imaged.size(); ++i) {
    table.images.emplace(imaged[i], std::move(hexes[i]));
  }
  table.appended = appended;
  fresh_ = false;
  writePoint("save:journaled");
  return {};
}

Status journalWriter::remove() {
  Status closed = file_.Close();
  TY_TRY(removeNamed(path_));
  writePoint("save:unjournaled");
  return closed;
}

Result<rollbackJournal> readJournal(const std::string& path) {
  TY_ASSIGN_OR_RETURN(std::string text, readAll(path));
  rollbackJournal out;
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
      Result<std::int64_t> format = json::ReadInt64(field(*entry, "format"), "format");
      Result<std::string> origin = json::ReadString(field(*entry, "origin"), "origin");
      if (!format || *format != kFormat || !origin) {
        return std::unexpected(damaged(path, number, "not the header of a journal of format 1"));
      }
      out.origin = std::move(*origin);
      continue;
    }
    if (Status read = readEntry(*entry, out); !read) {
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

Status settleJournal(database& db, const Context& ctx) {
  workspace& ws = *db.workspace;
  const std::string journal = journalPath(ws.privateDir);
  const std::string marker = markerPath(ws.privateDir);
  const bool marked = present(marker);
  if (!present(journal)) {
    return marked ? Status(std::unexpected(partialWrite())) : Status();
  }
  // Without the marker the unit either committed or never wrote a table.
  if (!marked) return removeNamed(journal);
  auto settled = [&]() -> Status {
    TY_ASSIGN_OR_RETURN(rollbackJournal found, readJournal(journal));
    if (!found.tables.empty()) {
      TY_ASSIGN_OR_RETURN(std::string now, currentOrigin(ws, ctx));
      if (now == found.origin) TY_TRY(rollBackTables(db, ctx, found));
    }
    TY_TRY(removeNamed(marker));
    TY_TRY(syncPath(ws.privateDir));
    writePoint("rollback:unmarked");
    return removeNamed(journal);
  };
  if (Status done = settled(); !done) {
    return std::unexpected(Join({partialWrite(), done.error()}).error());
  }
  return {};
}

}  // namespace tessaly::store::zarerid
