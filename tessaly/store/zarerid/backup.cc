#include "tessaly/store/zarerid/backup.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <list>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "tessaly/base/json_codec.h"
#include "tessaly/base/quote.h"
#include "tessaly/base/unicode.h"
#include "tessaly/store/zarerid/archive.h"
#include "tessaly/store/zarerid/database.h"
#include "tessaly/store/zarerid/errors.h"
#include "tessaly/store/zarerid/files.h"
#include "tessaly/store/zarerid/journal.h"
#include "tessaly/store/zarerid/leftovers.h"
#include "tessaly/store/zarerid/metadata.h"
#include "tessaly/store/zarerid/results.h"

namespace tessaly::store::zarerid {
namespace {

namespace fs = std::filesystem;

std::string baseName(const std::string& path) { return fs::path(path).filename().string(); }

// The table file at `path` as the folder holds it, whatever its letter
// case; `path` itself when there is none, which the digest then finds
// missing.
Result<std::string> tableSource(const std::string& path) {
  Result<std::string> found = resolveFile(path);
  if (!found && found.error().Is(ErrNotExist)) return path;
  return found;
}

// The folder of the bound tables, where the further backup files are.
std::string workspaceFolder(const database& db) {
  if (db.workspace != nullptr) return db.workspace->root;
  if (db.tables.empty()) return ".";
  return fs::path(db.tables.begin()->second->dbf).parent_path().string();
}

// A database opened read-only holds no workspace lock and loads no
// metadata. Reading "state.json" or "STATE.DBF" beside its tables would give
// a metadata of whatever commit was there at that moment, unlocked, not the
// one the copied tables belong to; so such a database copies only a folder
// that has no metadata at all, which is then complete, and refuses one that
// has with ErrUnsupported.
Status copyableReadOnly(const std::string& root) {
  for (const std::string_view name : {"state.json", "STATE.DBF"}) {
    const std::string path = root + "/.tessaly/" + std::string(name);
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0) {
      return std::unexpected(Errorf(
          "{}: a read-only database cannot copy the workspace metadata {}; open the workspace "
          "writable to back it up",
          ErrUnsupported, path));
    }
    if (errno != ENOENT && errno != ENOTDIR) {
      return std::unexpected(pathError("lstat", path, errno));
    }
  }
  return {};
}

// Removes a file or folder on every way out unless it is kept.
class cleanup {
 public:
  explicit cleanup(std::string path) : path_(std::move(path)) {}
  ~cleanup() {
    if (path_.empty()) return;
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  cleanup(const cleanup&) = delete;
  cleanup& operator=(const cleanup&) = delete;

  void keep() { path_.clear(); }

 private:
  std::string path_;
};

// Adds to `entries` the metadata a backup of the snapshot `s` carries: the
// document with its change log folded in (none for a fresh exclusive
// workspace, which has none yet) and the committed part of the events
// file, when there is one, each exported into a temporary file that
// `exported` removes, and the result files the document names, as they
// are.
Status exportMetadata(const database& db, const snapshot& s, archiveEntries& entries,
                      std::list<cleanup>& exported) {
  if (db.workspace == nullptr) return {};
  if (db.shared() || !s.position.base.empty()) {
    TY_ASSIGN_OR_RETURN(std::string state, exportState(db.workspace->privateDir, *s.meta));
    exported.emplace_back(state);
    entries[std::string(kStateEntry)] = std::move(state);
    for (const std::string& name : resultFiles(*s.meta)) {
      entries[std::string(kPrivateEntries) + name] = db.workspace->privateDir + "/" + name;
    }
  }
  TY_ASSIGN_OR_RETURN(std::string events, exportEvents(*db.workspace, s.position));
  if (!events.empty()) {
    exported.emplace_back(events);
    entries[std::string(kEventsEntry)] = std::move(events);
  }
  return {};
}

// A backup copy under construction in its temporary folder.
struct copier {
  const Context& ctx;
  std::string folder;
  backupManifestData manifest{};

  // Copies `source` into the folder as `name`. A missing source is
  // skipped unless it is required; a source that changes while it is
  // copied is ErrMaintenance.
  Status copy(const std::string& source, const std::string& name, bool required) {
    TY_TRY(ctx.Err());
    TY_ASSIGN_OR_RETURN(const std::string before, digest(source, false));
    if (before.empty()) {
      if (!required) return {};
      return std::unexpected(Errorf("{}: {} is missing", ErrSchema, source));
    }
    if (manifest.Files.contains(name)) {
      return std::unexpected(Errorf("{}: {} copied twice", ErrSchema, Quote(name)));
    }
    const std::string destination = folder + "/" + name;
    TY_TRY(cloneFile(source, destination));
    if (::chmod(destination.c_str(), 0600) != 0) {
      return std::unexpected(pathError("chmod", destination, errno));
    }
    TY_ASSIGN_OR_RETURN(const std::string after, digest(destination, true));
    if (after != before) {
      return std::unexpected(Errorf("{}: {}", ErrCopyChanged, source));
    }
    manifest.Files.emplace(name, after);
    writePoint("backup:copied");
    return {};
  }
};

// Fills the reserved temporary folder with the copy of the snapshot's
// files and its manifest, which goes into the manifest file it holds
// locked.
Status fillCopy(database& db, snapshot& s, const Context& ctx, const copyFolder& folder) {
  copier out{.ctx = ctx, .folder = folder.path};
  for (const auto& [name, a] : *s.areas) {
    out.manifest.Records[physicalTable(*a.binding)] = a.count;
    TY_ASSIGN_OR_RETURN(const std::string dbf, tableSource(a.binding->dbf));
    TY_TRY(out.copy(dbf, baseName(a.binding->dbf), true));
    if (!a.binding->cdx.empty()) {
      TY_ASSIGN_OR_RETURN(const std::string cdx, tableSource(a.binding->cdx));
      TY_TRY(out.copy(cdx, baseName(a.binding->cdx), true));
    }
  }
  const std::string root = workspaceFolder(db);
  for (const std::string& name : db.backupFiles) {
    if (out.manifest.Files.contains(name)) continue;
    TY_TRY(out.copy(root + "/" + name, name, false));
  }
  archiveEntries metadata;
  std::list<cleanup> exported;
  TY_TRY(exportMetadata(db, s, metadata, exported));
  for (const auto& [name, source] : metadata) TY_TRY(out.copy(source, name, true));
  TY_ASSIGN_OR_RETURN(const std::string manifest, json::ToText(out.manifest));
  const std::string path = folder.path + "/" + std::string(kManifestEntry);
  TY_TRY(writeAll(folder.manifest.fd(), manifest, path));
  if (::fsync(folder.manifest.fd()) != 0) return std::unexpected(pathError("sync", path, errno));
  writePoint("backup:manifest");
  return {};
}

// Each entry of the copy in `folder`, by its path there with "/".
Result<std::vector<std::string>> listCopy(const std::string& folder) {
  std::vector<std::string> names;
  for (const std::string& sub : {std::string(), std::string(".tessaly")}) {
    std::error_code failed;
    const std::string dir = sub.empty() ? folder : folder + "/" + sub;
    for (fs::directory_iterator it(dir, failed), end; !failed && it != end; it.increment(failed)) {
      const std::string name = it->path().filename().string();
      names.push_back(sub.empty() ? name : sub + "/" + name);
    }
    if (failed) return std::unexpected(Errorf("list {}: {}", dir, failed.message()));
  }
  return names;
}

Status isFolder(const std::string& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return std::unexpected(pathError("lstat", path, errno));
  if (!S_ISDIR(status.st_mode)) {
    return std::unexpected(Errorf("{}: {} is not a folder", ErrSchema, path));
  }
  return {};
}

// Opens the copy's tables as a workspace of their own, loads its metadata
// and compares the record counts with the manifest.
Status countCopy(database& db, const Context& ctx, const std::string& folder,
                 const backupManifestData& manifest, bool fresh) {
  database trial;
  trial.links = db.links;
  trial.workspace = std::make_unique<workspace>();
  trial.workspace->root = folder;
  trial.workspace->privateDir = folder + "/.tessaly";
  for (const auto& [name, bound] : db.tables) {
    auto copied = std::make_shared<binding>(*bound);
    const std::string dbf = baseName(bound->dbf);
    if (!manifest.Files.contains(dbf)) {
      return std::unexpected(Errorf("{}: the copy lacks {}", ErrSchema, dbf));
    }
    copied->dbf = folder + "/" + dbf;
    const std::string cdx = physicalTable(*bound) + ".CDX";
    copied->cdx = manifest.Files.contains(cdx) ? folder + "/" + cdx : "";
    trial.tables.emplace(name, std::move(copied));
  }
  TY_ASSIGN_OR_RETURN(std::unique_ptr<snapshot> s, openAreas(trial, ctx));
  Status counted = s->prepare(store::Stamp{}, false);
  for (const auto& [name, a] : *s->areas) {
    if (!counted) break;
    auto want = manifest.Records.find(physicalTable(*a.binding));
    if (want == manifest.Records.end() || want->second != a.count) {
      // A copy just made that counts other records than the tables did
      // was taken while another program appended.
      counted = std::unexpected(Errorf("{}: the copy of {} holds {} records",
                                       fresh ? ErrCopyChanged : ErrSchema, name, a.count));
    }
  }
  std::vector<Error> errors;
  if (!counted) errors.push_back(counted.error());
  if (Status released = release(*s); !released) errors.push_back(released.error());
  return Join(std::move(errors));
}

}  // namespace

Status Archive(const Context& ctx, store::Tx& tx, const std::string& path) {
  auto* s = dynamic_cast<snapshot*>(&tx);
  if (s == nullptr) return std::unexpected(Errorf("{}: archive", ErrUnsupported));
  database& db = *s->db;
  std::lock_guard lock(db.mu);
  if (db.active != s || db.workspace == nullptr) {
    return std::unexpected(Errorf("{}: archive outside the active snapshot", ErrMaintenance));
  }
  if (s->unit != nullptr && !s->unit->dir.empty()) {
    return std::unexpected(Errorf("{}: archive during maintenance", ErrMaintenance));
  }
  if (db.shared() && !db.edits.empty()) return std::unexpected(Error(ErrRecordOpen));
  if (db.shared() && !s->gated) {
    return std::unexpected(Errorf("{}: archive without the gate", ErrMaintenance));
  }
  return archive(*s, ctx, path, nullptr);
}

Status archive(snapshot& s, const Context& ctx, const std::string& path, const notifyFunc& notify) {
  database& db = *s.db;
  archiveEntries entries;
  for (const auto& [name, a] : *s.areas) {
    TY_ASSIGN_OR_RETURN(entries[baseName(a.binding->dbf)], tableSource(a.binding->dbf));
    if (!a.binding->cdx.empty()) {
      TY_ASSIGN_OR_RETURN(entries[baseName(a.binding->cdx)], tableSource(a.binding->cdx));
    }
  }
  std::list<cleanup> exported;
  TY_TRY(exportMetadata(db, s, entries, exported));
  TY_TRY(addFolderFiles(workspaceFolder(db), db.backupFiles, entries));
  return writeArchive(ctx, path, entries, notify);
}

Status backupManifestData::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "Files", Files));
  TY_TRY(json::WriteMember(out, "Format", Format));
  TY_TRY(json::WriteMember(out, "Records", Records));
  out.EndObject();
  return {};
}

Result<backupManifestData> backupManifestData::ReadJSON(const nlohmann::json& tree,
                                                        std::string_view where) {
  backupManifestData out;
  TY_ASSIGN_OR_RETURN(const bool found, json::ReadObject(tree, where));
  if (!found) return out;
  TY_TRY(json::ReadMember(tree, "Files", out.Files));
  TY_TRY(json::ReadMember(tree, "Format", out.Format));
  TY_TRY(json::ReadMember(tree, "Records", out.Records));
  return out;
}

std::string physicalTable(const binding& b) {
  std::string name = baseName(b.dbf);
  if (name.ends_with(".DBF")) name.resize(name.size() - 4);
  return name;
}

Status verifyCopy(database& db, const Context& ctx, const std::string& folder, bool fresh) {
  TY_TRY(isFolder(folder));
  TY_TRY(isFolder(folder + "/.tessaly"));
  TY_ASSIGN_OR_RETURN(const std::string text, readAll(folder + "/" + std::string(kManifestEntry)));
  TY_ASSIGN_OR_RETURN(const backupManifestData manifest, json::FromText<backupManifestData>(text));
  if (manifest.Format != 1 || manifest.Records.size() != db.tables.size()) {
    return std::unexpected(Errorf("{}: the manifest of {} does not fit", ErrSchema, folder));
  }
  for (const auto& [name, want] : manifest.Files) {
    TY_TRY(ctx.Err());
    if (!validAsset(name) && name != kStateEntry && name != kEventsEntry &&
        !(name.starts_with(kPrivateEntries) && isResultName(name.substr(kPrivateEntries.size())))) {
      return std::unexpected(Errorf("{}: backup file {}", ErrSchema, Quote(name)));
    }
    TY_ASSIGN_OR_RETURN(const std::string have, digest(folder + "/" + name, false));
    if (have.empty() || have != want) {
      return std::unexpected(Errorf("{}: backup checksum {}", ErrSchema, name));
    }
  }
  TY_ASSIGN_OR_RETURN(const std::vector<std::string> present, listCopy(folder));
  for (const std::string& name : present) {
    if (name != ".tessaly" && name != kManifestEntry && !manifest.Files.contains(name)) {
      return std::unexpected(Errorf("{}: {} is not part of the backup", ErrSchema, Quote(name)));
    }
  }
  return countCopy(db, ctx, folder, manifest, fresh);
}

Result<std::vector<store::Column>> database::Columns(const Context& ctx, std::string_view table) {
  std::lock_guard lock(mu);
  if (closed) return std::unexpected(Error(ErrClosedPipe));
  if (active != nullptr || maintenance) return std::unexpected(Error(ErrMaintenance));
  auto bound = std::ranges::find_if(tables, [&](const auto& entry) {
    return unicode::EqualFold(physicalTable(*entry.second), table);
  });
  if (bound == tables.end()) {
    return std::unexpected(Errorf("{}: table {}", ErrUnknown, Quote(table)));
  }
  Result<reply> structure;
  if (pool != nullptr) {
    structure = request(pool->at(bound->first), ctx, "structure", {});
  } else {
    area a;
    a.binding = bound->second;
    a.network = shared();
    a.alias = nextArea();
    TY_TRY(open(a, ctx, false));
    structure = request(a, ctx, "structure", {});
    if (Result<reply> ended = request(a, ctx, "close", {}); !ended) {
      if (structure) return std::unexpected(ended.error());
      return std::unexpected(Join({structure.error(), ended.error()}).error());
    }
  }
  if (!structure) return std::unexpected(structure.error());
  std::vector<store::Column> columns;
  for (const structureColumn& c : structure->Columns) {
    std::string type = c.Type;
    if (c.Type == "C") type = fmt::format("C({})", c.Width);
    if (c.Type == "N") type = fmt::format("N({},{})", c.Width, c.Scale);
    columns.push_back({.Name = c.Name, .Type = type, .Nullable = c.Type == "D" || c.Type == "L"});
  }
  return columns;
}

Result<std::vector<std::string>> database::Tables(const Context& ctx) {
  std::lock_guard lock(mu);
  if (closed) return std::unexpected(Error(ErrClosedPipe));
  std::vector<std::string> names;
  for (const auto& [name, bound] : tables) names.push_back(physicalTable(*bound));
  std::ranges::sort(names);
  TY_TRY(ctx.Err());
  return names;
}

Status database::Create(const Context& ctx, const std::string& path) {
  TY_ASSIGN_OR_RETURN(std::unique_ptr<store::Tx> tx,
                      Begin(WithValue(ctx, backupKey{}), TxMode::ReadSnapshot, store::Stamp{}));
  std::lock_guard lock(mu);
  auto* s = dynamic_cast<snapshot*>(tx.get());
  if (s == nullptr || active != s) return std::unexpected(Error(ErrClosedPipe));
  const auto made = [&]() -> Status {
    if (shared() && !edits.empty()) {
      return std::unexpected(Error(ErrRecordOpen));
    }
    if (workspace == nullptr) TY_TRY(copyableReadOnly(workspaceFolder(*this)));
    std::error_code failed;
    const fs::path destination = fs::absolute(path, failed);
    if (failed) return std::unexpected(Errorf("backup {}: {}", path, failed.message()));
    // The copies that processes killed part-way left in the folder go
    // first; a workspace does not know where its copies went.
    removeDeadCopies(destination.parent_path().string());
    TY_ASSIGN_OR_RETURN(const copyFolder folder,
                        reserveCopyFolder(destination.parent_path().string()));
    cleanup remove(folder.path);
    TY_TRY(fillCopy(*this, *s, ctx, folder));
    TY_TRY(verifyCopy(*this, ctx, folder.path, true));
    TY_TRY(moveFile(folder.path, destination.string(), false));
    remove.keep();
    writePoint("backup:moved");
    return {};
  }();
  std::vector<Error> errors;
  if (!made) errors.push_back(made.error());
  if (Status ended = s->finish(false); !ended) errors.push_back(ended.error());
  return Join(std::move(errors));
}

Status database::Verify(const Context& ctx, const std::string& path) {
  std::lock_guard lock(mu);
  if (closed) return std::unexpected(Error(ErrClosedPipe));
  if (active != nullptr || maintenance) return std::unexpected(Error(ErrMaintenance));
  TY_TRY(verifyCopy(*this, ctx, path, false));
  verified = std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
  return {};
}

Result<Instant> database::LastVerified(const Context& ctx) {
  std::lock_guard lock(mu);
  if (closed) return std::unexpected(Error(ErrClosedPipe));
  TY_TRY(ctx.Err());
  return verified;
}

}  // namespace tessaly::store::zarerid
