// Opening, checking and closing the database.
#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "tessaly/base/json.h"
#include "tessaly/base/log.h"
#include "tessaly/base/quote.h"
#include "tessaly/store/zarerid/chains.h"
#include "tessaly/store/zarerid/database.h"
#include "tessaly/store/zarerid/errors.h"
#include "tessaly/store/zarerid/files.h"
#include "tessaly/store/zarerid/journal.h"
#include "tessaly/store/zarerid/leftovers.h"
#include "tessaly/store/zarerid/rollback.h"
#include "tessaly/store/zarerid/stored.h"

namespace tessaly::store::zarerid {
namespace {

// Opens a folder of DBF tables as a database, checks it against a dictionary and closes it again.
// Opening validates the configuration and the registered settings, binds one table per entity,
// then either looks for a pending recovery (read-only) or opens the workspace, attaches indexes
// and settles a left-behind journal. Checking opens a trial snapshot over the same bindings and
// releases it. Check, Apply and Close take the database's mutex and look at its closed flag, so
// after Close the first two answer ErrClosedPipe.
constexpr std::string_view kShared = "shared-workspace";
constexpr std::string_view kExclusive = "exclusive-workspace";
constexpr std::string_view kReadOnly = "exclusive-readonly";

Status checkConfig(const store::Config& config, const dict::Dictionary& dictionary) {
  if (dictionary.entities.empty()) {
    return std::unexpected(Errorf("{}: a dictionary without entities", ErrUnsupported));
  }
  auto access = config.find("access");
  auto dir = config.find("dir");
  // The size test refuses extra keys and the two lookups refuse missing ones: access, dir and a
  // third key give size 3 and fail, as does a misspelled "dir" at size 2. Open relies on this when
  // it calls at() for both.
  if (config.size() != 2 || access == config.end() || dir == config.end()) {
    return std::unexpected(
        Errorf("{}: the configuration must give exactly \"access\" and \"dir\"", ErrUnsupported));
  }
  if (access->second != kShared && access->second != kExclusive && access->second != kReadOnly) {
    return std::unexpected(Errorf("{}: access {}", ErrUnsupported, Quote(access->second)));
  }
  if (dir->second.empty()) {
    return std::unexpected(Errorf("{}: an empty workspace folder", ErrUnsupported));
  }
  return {};
}

std::string upper(std::string text) {
  // Taking each character as unsigned char matters: toupper is undefined for the negative values a
  // plain char can hold in non-ASCII paths.
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

// Refuses two entities on one DBF file and gives every binding without an
// index file the production index beside its table, when there is one, so
// that writes keep it up to date.
Status attachProductionIndexes(std::map<std::string, std::shared_ptr<binding>>& tables) {
  // Holds upper-cased paths, so jobs.dbf and JOBS.DBF count as one table. The test runs before
  // bindings with their own index are skipped, so it covers those too.
  std::set<std::string> seen;
  for (auto& [name, b] : tables) {
    if (!seen.insert(upper(b->dbf)).second) {
      return std::unexpected(
          Errorf("{}: {} shares its table {} with another entity", ErrSchema, name, b->dbf));
    }
    if (!b->cdx.empty()) continue;
    std::string probe = b->dbf;
    // "JOBS.DBF" is cut to "JOBS" and becomes "JOBS.CDX"; a path without that ending keeps its
    // whole name and gets ".CDX" appended.
    if (probe.ends_with(".DBF")) probe.resize(probe.size() - 4);
    probe += ".CDX";
    // Three failures are told apart: a missing file leaves the binding without an index, an
    // unsupported one becomes a schema error, and anything else is passed on unchanged.
    Result<std::string> found = checkRegularFile(probe);
    if (found) {
      b->cdx = probe;
    } else if (found.error().Is(ErrUnsupported)) {
      return std::unexpected(Errorf("{}: {}", ErrSchema, found.error()));
    } else if (!found.error().Is(ErrNotExist)) {
      return std::unexpected(found.error());
    }
  }
  return {};
}

// The entity's text form, which holds every member that makes two entities
// differ.
std::string entityText(const dict::Entity& entity) {
  json::Writer out;
  entity.ToJSON(out);
  return out.text();
}

// Settles what a unit of a process that is gone left behind, holding the
// gate of a shared workspace while it does.
Status settleOpen(database& db, const Context& ctx) {
  workspace& ws = *db.workspace;
  // With nothing left behind, the open never waits for the gate.
  if (!leftBehind(ws.privateDir)) return {};
  if (!ws.shared) return settleJournal(db, ctx);
  TY_TRY(ws.enter(ctx));
  // The result is kept, not returned at once, so that the gate is left even when settling fails.
  Status settled = settleJournal(db, ctx);
  ws.leave();
  return settled;
}

}  // namespace

// Nothing is handed out until every step has succeeded: an early return destroys the half-built
// database, and the caller gets only the error.
Result<std::unique_ptr<store::DB>> Driver::Open(const Context& ctx, const store::Config& config,
                                                const dict::Dictionary& dictionary,
                                                std::span<const store::Statement> statements) {
  TY_TRY(ctx.Err());
  TY_TRY(checkConfig(config, dictionary));
  const std::string& access = config.at("access");
  const std::string& dir = config.at("dir");
  bool shared = access == kShared;
  bool writable = shared || access == kExclusive;
  TY_ASSIGN_OR_RETURN(std::vector<linkSpec> chained, links(Chains, dictionary));
  for (const std::string& file : BackupFiles) {
    if (!validAsset(file)) {
      return std::unexpected(Errorf("{}: backup file {}", ErrSchema, Quote(file)));
    }
  }
  if (OperationDays < 1) {
    return std::unexpected(
        Errorf("{}: operation_days must be at least 1, not {}", ErrUnsupported, OperationDays));
  }
  auto db = std::make_unique<database>();
  db->backupFiles = BackupFiles;
  db->operationDays = OperationDays;
  db->sequences = Sequences;
  db->queue = QueueRequests;
  db->links = std::move(chained);
  TY_ASSIGN_OR_RETURN(db->statements, Statements.bind(statements));
  std::map<std::string, std::shared_ptr<binding>> tables;
  for (const dict::Entity& entity : dictionary.entities) {
    // Tested before emplace, which would silently keep the first binding of a repeated name.
    if (tables.contains(entity.name)) {
      return std::unexpected(Errorf("{}: entity {} twice", ErrSchema, Quote(entity.name)));
    }
    Result<binding> bound = bindTable(dir, entity, db->links);
    if (!bound) return std::unexpected(Errorf("zarerid: {}: {}", entity.name, bound.error()));
    tables.emplace(entity.name, std::make_shared<binding>(std::move(*bound)));
  }
  // Shares the bindings with tables but through pointers to const, so validating a link cannot
  // change them. Links are validated once all entities are bound, since a link may name an entity
  // that comes later in the dictionary.
  const std::map<std::string, std::shared_ptr<const binding>> by_entity(tables.begin(),
                                                                        tables.end());
  for (const linkSpec& link : db->links) TY_TRY(validate(link, by_entity));
  // A read-only open creates no workspace, so db->workspace stays null and Close has to test for
  // it. It also attaches no production index.
  if (!writable) {
    if (decisionPending(dir + "/.tessaly")) {
      return std::unexpected(Errorf("{}: check pending workspace recovery", ErrMaintenance));
    }
  } else {
    // After the recovery, which may have installed a table's new index.
    TY_ASSIGN_OR_RETURN(db->workspace, openMode(dir, shared, BackupFiles));
    removeLeftovers(*db->workspace);
    db->coarseTimes = coarseFileTimes(db->workspace->privateDir);
    TY_TRY(attachProductionIndexes(tables));
  }
  // Moves the pointers out, leaving null ones in the local map; it must follow
  // attachProductionIndexes, which still dereferences them.
  for (auto& [name, b] : tables) db->tables.emplace(name, std::move(b));
  // Comes last because settling is given only the database, which by now holds its workspace,
  // links and tables.
  if (writable) TY_TRY(settleOpen(*db, ctx));
  return db;
}

// Findings come back as a list inside a successful result, at most one at a time, since the first
// problem ends the check. An empty list means that none was found.
Result<std::vector<Error>> database::Check(const Context& ctx, const dict::Dictionary& dictionary) {
  std::lock_guard lock(mu);
  auto listed = [](Error e) { return std::vector<Error>{std::move(e)}; };
  if (closed) return listed(ErrClosedPipe);
  // A broken workspace no longer knows its locks: checking it through the
  // gate would tell nothing about the next snapshot.
  if (active != nullptr || maintenance || (shared() && workspace->broken)) {
    return listed(ErrMaintenance);
  }
  if (tables.size() != dictionary.entities.size()) {
    return listed(Errorf("{}: {} tables bound for {} entities", ErrSchema, tables.size(),
                         dictionary.entities.size()));
  }
  // Equal sizes alone do not prove a match: with tables A and B, a dictionary listing A twice also
  // has two entities. Refusing repeats makes the match one to one.
  std::set<std::string_view> seen;
  for (const dict::Entity& entity : dictionary.entities) {
    auto found = tables.find(entity.name);
    if (found == tables.end() || !seen.insert(entity.name).second ||
        entityText(found->second->entity) != entityText(entity)) {
      return listed(
          Errorf("{}: entity {} differs from its binding", ErrSchema, Quote(entity.name)));
    }
  }
  if (shared()) {
    if (Status entered = workspace->enter(ctx); !entered) return listed(entered.error());
  }
  Result<std::unique_ptr<snapshot>> trial = openAreas(*this, ctx);
  if (!trial) return listed(trial.error());
  // A damaged table is no fault of the definition: the start says so and
  // serves the rest, and each use of the table answers the same.
  for (const auto& [name, a] : *(*trial)->areas) {
    if (a.damaged) log::Warn(a.damaged->message(), {});
  }
  if (Status released = release(**trial); !released) return listed(released.error());
  return std::vector<Error>{};
}

Status database::Apply(const Context& ctx, std::span<const Migration> migrations) {
  std::lock_guard lock(mu);
  if (closed) return std::unexpected(Error(ErrClosedPipe));
  // An empty list is accepted and marks the database ready; any migration is refused before that
  // flag changes.
  if (!migrations.empty()) {
    return std::unexpected(Errorf("{}: the DBF tables take no migrations", ErrReadOnly));
  }
  TY_TRY(ctx.Err());
  ready = true;
  return {};
}

Result<std::int64_t> database::Current(const Context& ctx) {
  TY_TRY(ctx.Err());
  // Apply accepts no migrations, so the version stays at zero.
  return 0;
}

Status database::Close() {
  // Before anything closes, in a snapshot of its own.
  storeForNextOpen(*this);
  std::lock_guard lock(mu);
  if (closed) return {};
  // Set before the steps that can fail, so a second Close returns success here and does not finish
  // or close anything twice.
  closed = true;
  // Collects failures instead of returning at the first, so that a unit that fails to end does not
  // keep the pool and workspace open.
  std::vector<Error> errors;
  if (active != nullptr) {
    // The active unit ends first, while the pool and the workspace are still open.
    if (Status ended = active->finish(false); !ended) errors.push_back(ended.error());
  }
  if (workspace != nullptr) {
    if (Status pooled = closePool(); !pooled) errors.push_back(pooled.error());
    if (Status done = workspace->close(); !done) errors.push_back(done.error());
  }
  return Join(std::move(errors));
}

}  // namespace tessaly::store::zarerid
