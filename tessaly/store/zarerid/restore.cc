#include "tessaly/store/zarerid/restore.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "tessaly/store/zarerid/area.h"
#include "tessaly/store/zarerid/backup.h"
#include "tessaly/store/zarerid/database.h"
#include "tessaly/store/zarerid/errors.h"
#include "tessaly/store/zarerid/files.h"
#include "tessaly/store/zarerid/journal.h"
#include "tessaly/store/zarerid/restore_archive.h"

namespace tessaly::store::zarerid {
namespace {

// What a restore takes from the archive and rebuilds.
struct choice {
  // The DBF files of the tables, sorted.
  std::vector<std::string> tables{};
  // The members to extract, by the name of the file each becomes.
  std::map<std::string, archiveMember> wanted{};
  // The tags each rebuilt CDX file must hold, by physical table name; an
  // empty list rebuilds the tags of the table's CDX file now, ...
  std::map<std::string, std::vector<Index>> tags{};
  // ... which is this workspace file.
  std::map<std::string, std::string> current{};
  // The area the "maintenance" request goes through.
  const area* anchor = nullptr;
};

Result<choice> choose(const snapshot& s, const RestorePlan& plan, const memberMap& members) {
  choice out;
  std::vector<std::string> physical;
  for (const auto& [name, a] : *s.areas) {
    out.anchor = &a;
    const std::string table = physicalTable(*a.binding);
    physical.push_back(table);
    out.tables.push_back(table + ".DBF");
    if (auto planned = plan.Tables.find(table);
        planned != plan.Tables.end() && !planned->second.empty()) {
      out.tags[table] = planned->second;
    } else if (!a.binding->cdx.empty()) {
      out.tags[table] = {};
      out.current[table] = a.binding->cdx;
    }
  }
  std::ranges::sort(out.tables);
  TY_ASSIGN_OR_RETURN(out.wanted,
                      chooseMembers(members, physical, s.db->backupFiles, plan.DBFOnly));
  return out;
}

// Sends "close" to every area of the snapshot and closes its guard
// handles, so that nothing holds the live table files any more.
Status closeAreas(snapshot& s) {
  std::vector<Error> errors;
  for (auto& [name, a] : *s.areas) {
    if (Result<reply> closed = request(a, Context::Background(), "close", {}); !closed) {
      errors.push_back(closed.error());
    }
    for (auto& guard : a.guards) {
      if (Status closed = guard->Close(); !closed) errors.push_back(closed.error());
    }
    a.guards.clear();
  }
  return Join(std::move(errors));
}

// Steps of a restore that fill the stage directory `stage` and publish it;
// `decided` tells whether the decision was published, which keeps the
// stage.
Status restoreStage(snapshot& s, const Context& ctx, RestorePlan& plan, choice& chosen,
                    const std::string& stage, bool& decided) {
  database& db = *s.db;
  const workspace& ws = *db.workspace;
  const notifyFunc& notify = plan.Notify;
  std::map<std::string, archiveMember>& wanted = chosen.wanted;

  TY_TRY(extractMembers(ctx, plan.Source, wanted, stage, notify));
  const bool extracted = wanted.erase(std::string(kStateMember)) > 0;
  std::vector<std::string> kept = plan.KeepAnnotations;
  if (!extracted) kept.insert(kept.end(), plan.KeepWithoutMetadata.begin(), plan.KeepWithoutMetadata.end());
  TY_TRY(restoreMetadata(stage, extracted, *s.meta, plan.DropAnnotations, kept));
  // The restored workspace's events are the archive's, or none; its change
  // log starts anew, empty, so that nothing of the live one applies.
  if (wanted.erase(std::string(kEventsMember)) == 0) {
    TY_TRY(writeFile(stage + "/" + std::string(kEventsFile), ""));
  }
  TY_TRY(writeFile(stage + "/" + std::string(kLogFile), ""));
  writePoint("restore:metadata");
  if (plan.CheckFiles) TY_TRY(plan.CheckFiles(stage, chosen.tables));

  if (Status archived = archive(s, ctx, plan.Archive, notify); !archived) {
    return std::unexpected(Errorf("mandatory backup failed: {}", archived.error()));
  }
  writePoint("restore:archived");

  notify("Rebuilding indexes", 0, static_cast<std::int64_t>(chosen.tags.size()));
  std::vector<std::string> names;
  for (const auto& [name, member] : wanted) names.push_back(name);
  for (const auto& [table, live] : chosen.current) {
    TY_ASSIGN_OR_RETURN(const std::string found, resolveFile(live));
    TY_TRY(cloneFile(found, stage + "/" + table + ".CDX"));
  }
  if (!chosen.tags.empty()) {
    TY_TRY(
        requestMaintenance(*chosen.anchor, ctx, stage, chosen.tags, plan.Options, plan.Progress));
    writePoint("restore:indexed");
    for (const auto& [table, tags] : chosen.tags) names.push_back(table + ".CDX");
  }

  notify("Checking restored workspace", 0, 0);
  if (Status valid = plan.Validate(ctx, stage); !valid) {
    return std::unexpected(Errorf("backup validation: {}", valid.error()));
  }

  std::ranges::sort(names);
  names.emplace_back(kEventsFile);
  names.emplace_back(kLogFile);
  names.emplace_back(kStateMember);
  std::vector<image> images;
  for (std::string& name : names) {
    TY_ASSIGN_OR_RETURN(const std::string path, target(ws, name));
    TY_ASSIGN_OR_RETURN(std::string before, digest(path, false));
    images.push_back({.Name = std::move(name), .Before = std::move(before), .After = ""});
  }
  TY_TRY(ctx.Err());
  const auto installed = static_cast<std::int64_t>(images.size());
  notify("Installing verified files", 0, installed);

  // A shared workspace stays this process's alone until the files are in
  // place: its areas let go of the table files, but the snapshot, which
  // holds the exclusive access, ends only afterwards.
  published outcome;
  if (s.exclusive) {
    outcome.status = closeAreas(s);
    if (outcome.status) outcome = publish(ws, stage, std::move(images), nullptr);
    if (Status released = release(s); !released) {
      std::vector<Error> errors{released.error()};
      if (!outcome.status) errors.insert(errors.begin(), outcome.status.error());
      outcome.status = Join(std::move(errors));
    }
  } else {
    TY_TRY(release(s));
    outcome = publish(ws, stage, std::move(images), nullptr);
  }
  decided = outcome.decided;
  if (decided) db.maintenance = true;
  if (!outcome.status) {
    if (!decided) return outcome.status;
    return std::unexpected(
        Errorf("{}: reopen for restore recovery: {}", ErrMaintenance, outcome.status.error()));
  }
  writePoint("restore:published");
  notify("Restore complete", installed, installed);
  return {};
}

}  // namespace

Status Restore(const Context& ctx, store::Tx& tx, RestorePlan& plan) {
  auto* s = dynamic_cast<snapshot*>(&tx);
  if (s == nullptr || plan.Source == nullptr || !plan.Validate || !plan.Notify) {
    return std::unexpected(Error(ErrUnsupported));
  }
  database& db = *s->db;
  std::lock_guard lock(db.mu);
  TY_TRY(s->writeReady(ctx));
  if (!s->unit->touched.empty() || !s->unit->dir.empty()) {
    return std::unexpected(Errorf("{}: restore in a unit that wrote or staged", ErrMaintenance));
  }
  TY_TRY(s->exclusiveAccess(ctx));
  TY_ASSIGN_OR_RETURN(const memberMap members, readMembers(plan.Source));
  TY_ASSIGN_OR_RETURN(choice chosen, choose(*s, plan, members));
  TY_ASSIGN_OR_RETURN(const std::string stage, makeTempDir(db.workspace->privateDir, "unit-"));
  bool decided = false;
  Status restored = restoreStage(*s, ctx, plan, chosen, stage, decided);
  if (!decided) {
    std::error_code ignored;
    std::filesystem::remove_all(stage, ignored);
  }
  return restored;
}

}  // namespace tessaly::store::zarerid
