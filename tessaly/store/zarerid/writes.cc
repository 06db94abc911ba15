// Record changes in a write unit and the direct writes that bracket them:
// the save-in-progress marker, writable tables and the metadata's save.
#include "tessaly/store/zarerid/writes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>
#include <vector>

#include "tessaly/base/context.h"
#include "tessaly/base/hash.h"
#include "tessaly/base/quote.h"
#include "tessaly/record/conflict.h"
#include "tessaly/store/store.h"
#include "tessaly/store/unwritten.h"
#include "tessaly/store/zarerid/chain_writes.h"
#include "tessaly/store/zarerid/codec.h"
#include "tessaly/store/zarerid/database.h"
#include "tessaly/store/zarerid/effects.h"
#include "tessaly/store/zarerid/errors.h"
#include "tessaly/store/zarerid/files.h"
#include "tessaly/store/zarerid/journal.h"
#include "tessaly/store/zarerid/locks.h"
#include "tessaly/store/zarerid/results.h"
#include "tessaly/store/zarerid/stored.h"
#include "tessaly/value/errors.h"
#include "tessaly/value/value.h"

namespace tessaly::store::zarerid {
namespace {

constexpr std::string_view kState = "state.json";
constexpr std::string_view kTable = "STATE.DBF";
constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();
// The most records of one table that a commit's log record lists.
constexpr std::size_t kListedRecords = 256;
// The most records that one write of UpdateMany changes: the journal, the
// table and its index are each flushed once for them. Their images and
// patches travel in one request each, which this keeps to a few megabytes.
constexpr std::size_t kBatchedChanges = 2048;

// Creates the marker of a unit's first table write and flushes it and its
// folder to disk, so that no table write can outlive it in a crash. A
// marker already there is the file system's error for an existing file.
// A marker whose flush fails is removed again.
Status createMarker(const std::string& dir, bool journaled) {
  std::string path = markerPath(dir);
  TY_ASSIGN_OR_RETURN(openFile marker, openGuard(path, O_WRONLY | O_CREAT | O_EXCL));
  // A unit without a journal says so in its marker: its writes cannot be
  // taken back, where an empty marker alone stands for none.
  Status flushed = journaled ? Status() : writeAll(marker.fd(), kUnjournaled, path);
  if (flushed && ::fsync(marker.fd()) != 0) {
    flushed = std::unexpected(pathError("sync", path, errno));
  }
  flushed = withClose(std::move(flushed), marker);
  if (flushed) flushed = syncPath(dir);
  if (!flushed) {
    // Nothing is written yet: a marker that stayed would stand for writes
    // that never were. One that cannot be removed is settled with its
    // journal, which says as much.
    if (::unlink(path.c_str()) == 0) (void)syncPath(dir);
    return flushed;
  }
  writePoint("save:marked");
  return {};
}

Status removeMarker(const std::string& dir) {
  std::string path = markerPath(dir);
  if (::unlink(path.c_str()) != 0) return std::unexpected(pathError("remove", path, errno));
  TY_TRY(syncPath(dir));
  writePoint("save:unmarked");
  return {};
}

// The conflict of a write to record `n` of the table of `a` that another
// program replaced since the unit began: what the unit read is not what
// the table holds now.
Error replacedConflict(const area& a, std::int64_t n) {
  const std::optional<fileStamp> now = stampOf(a);
  const std::int64_t version =
      valueOf(a.stamps, n).transform([](const rowStamp& r) { return r.Version; }).value_or(1);
  return MakeError(record::Conflict{
      .Entity = a.binding->entity.name,
      .ID = record::ID{value::NewInteger(n)},
      .Expected = version,
      .Found = version,
      .ChangedBy = "Another program",
      .ChangedAt = now ? Instant(std::chrono::floor<std::chrono::microseconds>(
                             std::chrono::nanoseconds(now->modified)))
                       : Instant{}});
}

// `done`, the open or refresh of `a`, unless it found the area's table or
// index damaged: that is kept with the area for its users, and answers
// nothing to the snapshot.
Status keepDamage(area& a, Status done) {
  if (done || !done.error().Is(store::ErrDamaged)) return done;
  a.damaged = done.error();
  return {};
}

// The deletion time a change keeps for the record `current`, number `n`:
// its stamp's own when it has one, so that the time is kept exactly.
std::optional<stampTime> keptDeletion(const area& a, std::int64_t n,
                                      const record::Record& current) {
  if (!current.DeletedAt) return std::nullopt;
  if (auto found = a.stamps->find(n); found != a.stamps->end() && found->second.DeletedAt) {
    return found->second.DeletedAt;
  }
  return stampTime::FromInstant(*current.DeletedAt);
}

}  // namespace

Result<loadedState> load(workspace& ws) {
  std::string path = ws.privateDir + "/" + std::string(kState);
  loadedState out;
  struct stat status {};
  const bool found = ::lstat(path.c_str(), &status) == 0;
  if (!found && errno != ENOENT) return std::unexpected(pathError("lstat", path, errno));
  if (found && !S_ISREG(status.st_mode)) {
    return std::unexpected(Errorf("{}: {} is not a regular file", ErrSchema, path));
  }
  if (!found) {
    if (!ws.lock.valid()) return out;
    TY_ASSIGN_OR_RETURN(std::optional<std::string> text, ws.readTable(Context::Background()));
    if (!text) return out;
    Result<metadata> decoded = decodeMetadata(*text);
    if (!decoded) {
      return std::unexpected(Errorf("{}: shared metadata: {}", ErrSchema, decoded.error()));
    }
    TY_TRY(check(*decoded));
    out.metadata = std::move(*decoded);
    out.digest = ws.generation;
    out.document = std::string(kTable);
    out.size = std::ssize(*text);
    return out;
  }
  // Read once, for its digest and its content alike.
  TY_ASSIGN_OR_RETURN(std::string text, readAll(path));
  out.digest = Sha256Hex(text);
  TY_ASSIGN_OR_RETURN(out.metadata, decodeMetadata(text));
  TY_TRY(check(out.metadata));
  out.document = std::string(kState);
  out.size = std::ssize(text);
  return out;
}

Result<savedState> saveMetadata(workspace& ws, const metadata& md) {
  if (ws.shared) {
    TY_TRY(ws.writeTable(Context::Background(), md));
    struct stat status {};
    if (::fstat(ws.table.fd(), &status) != 0) {
      return std::unexpected(pathError("stat", ws.privateDir + "/" + std::string(kTable), errno));
    }
    return savedState{.digest = ws.generation,
                      .document = std::string(kTable),
                      .size = static_cast<std::int64_t>(status.st_size)};
  }
  TY_ASSIGN_OR_RETURN(std::string bytes, encodeState(md));
  TY_TRY(replaceFile(ws.privateDir, "state-", ".tmp", ws.privateDir + "/" + std::string(kState),
                     bytes, "save:written"));
  writePoint("save:renamed");
  return savedState{
      .digest = Sha256Hex(bytes), .document = std::string(kState), .size = std::ssize(bytes)};
}

Status snapshot::writeReady(const Context& ctx) const {
  if (db->active != this) return std::unexpected(Error(ErrClosedPipe));
  if (unit == nullptr) return std::unexpected(Error(ErrReadOnly));
  if (unit->failed) return std::unexpected(*unit->failed);
  return ctx.Err();
}

Status snapshot::prepare(const store::Stamp& stamp, bool write) {
  if (db->workspace == nullptr) return {};
  workspace& ws = *db->workspace;
  // Another process may have committed to a shared workspace since: the
  // kept metadata must come from the table still under the name, and take
  // in what the log gained.
  // What the other processes' commits since say they changed, when they
  // continue the metadata the pool was last refreshed for.
  caughtChanges caught;
  bool told = false;
  if (db->kept != nullptr && ws.shared) {
    bool current = db->keptPosition.base == ws.generation && ws.tableHeld() &&
                   !present(ws.privateDir + "/" + std::string(kState));
    if (current) {
      const bool continued = db->keptPosition.text() == db->generation;
      Result<bool> applied = catchUp(ws, *db->kept, db->keptOutbox, db->keptPosition, &caught);
      if (!applied) {
        // Records read before the one that failed may be in it.
        db->kept.reset();
        return std::unexpected(applied.error());
      }
      current = *applied;
      told = current && continued && !caught.untold;
    }
    if (!current) db->kept.reset();
  }
  // What the commits of the log say of the tables they wrote, when the
  // metadata is read afresh.
  std::optional<caughtChanges> logged;
  if (db->kept != nullptr) {
    meta = std::move(db->kept);
    position = std::exchange(db->keptPosition, {});
    outbox = std::exchange(db->keptOutbox, {});
  } else {
    TY_ASSIGN_OR_RETURN(loadedMetadata loaded, loadMetadata(ws, &logged.emplace()));
    meta = std::make_unique<metadata>(std::move(loaded.metadata));
    position = std::move(loaded.position);
    outbox = std::move(loaded.outbox);
  }
  if (ws.shared) {
    // A private "state.json" left from exclusive use moves into the table.
    if (position.document == kState) TY_TRY(writeDocument(ws, *meta, outbox, position));
    // A table or index that another program replaced since the last
    // snapshot (a copy renamed over it, as file copies, editors that save
    // through a temporary file and packing utilities leave it) is opened
    // again: the pool would read and write the file that is gone.
    // A table found damaged is opened again, as another program may have
    // mended or replaced it since; one still damaged keeps its damage for
    // its users, and the rest of the workspace serves.
    std::map<std::string, std::optional<fileStamp>> stamps;
    for (auto& [name, a] : *areas) {
      std::optional<fileStamp> now = stampOf(a);
      if (a.damaged) {
        (void)request(a, Context::Background(), "close", {});
        TY_TRY(keepDamage(a, openAgain(*db, a)));
      } else if (replaced(a, now)) {
        TY_TRY(keepDamage(a, reopenReplaced(*db, a)));
      }
      stamps.emplace(name, std::move(now));
    }
    // Another process's commit, or a write of a program that keeps no
    // metadata of ours (the earlier release at another desk), leaves the
    // record counts and temporary orders of the pool behind. Commits that
    // say what they wrote leave the rest as it was.
    const bool committed = db->generation != position.text();
    if (committed) {
      if (told) {
        carryKept(*db, caught, position.text());
      } else {
        db->explained.clear();
      }
    }
    for (auto& [name, a] : *areas) {
      const std::optional<fileStamp>& now = stamps.at(name);
      // Where the times are coarse, a stamp as it was tells nothing.
      if (!(committed && !told) && now == a.seen && !db->coarseTimes) continue;
      // Where the told commits wrote the table from how this process last
      // saw it to how it stands, only the records they wrote are new;
      // anything else (a write that no commit of ours explains) has the
      // area start afresh.
      if (committed && told && now && a.seen && !db->coarseTimes) {
        auto patch = caught.records.find(name);
        if (patch != caught.records.end() && patch->second && patch->second->from == *a.seen &&
            patch->second->to == *now) {
          wrote(a, patch->second->numbers, *now);
          continue;
        }
      }
      if (a.damaged) continue;
      TY_TRY(keepDamage(a, refresh(a, Context::Background())));
    }
    db->generation = position.text();
  }
  // A table that stands as the last commit of the log that wrote it left
  // it holds that commit's writes and nobody's since, whichever of our
  // processes made it: this one's own earlier run too, whose last save
  // may be a moment ago.
  if (logged) {
    for (const auto& [name, stamp] : logged->tables) {
      auto a = areas->find(name);
      if (stamp && a != areas->end() && stampOf(a->second) == *stamp) db->explained[name] = *stamp;
    }
  }
  // What the last close stored serves from the first snapshot on, so that
  // its commits carry it as they carry what this process read itself.
  adoptStored(*this);
  for (auto& [name, a] : *areas) a.stamps = &(*meta->Rows)[name];
  for (const auto& [name, start] : db->sequences) meta->Sequences->try_emplace(name, start);
  if (write) {
    unit = std::make_shared<zarerid::unit>();
    unit->stamp = stamp;
  }
  return {};
}

namespace {

// A record change checked against the record as the unit knows it, with its
// new stamp, its chain plan and its field patches: all of it before the
// table is touched.
struct plannedChange {
  std::int64_t n = 0;
  rowStamp stamp{};
  linkPlan plan{};
  std::vector<Patch> fields{};
};

// An append comes after `ahead` appends planned before it and not written
// yet. `held`, when given, is the record as the unit read it for the
// change already; otherwise the change reads it.
Result<plannedChange> planChange(snapshot& s, const Context& ctx, area* a, std::string_view action,
                                 std::string_view entity, const record::ID* id,
                                 std::int64_t expected, const record::ValueMap& values,
                                 std::int64_t ahead = 0, const record::Record* held = nullptr) {
  const store::Stamp& now = s.unit->stamp;
  plannedChange out;
  rowStamp& stamp = out.stamp;
  stamp = rowStamp{.Version = 1,
                   .UpdatedAt = stampTime::FromInstant(now.Now),
                   .UpdatedBy = now.Actor,
                   .DeletedAt = std::nullopt};
  bool append = action == "append";
  std::int64_t& n = out.n;
  n = a->count + 1 + ahead;
  if (!append) {
    TY_ASSIGN_OR_RETURN(n, number(*a, *id));
    std::optional<record::Record> read;
    if (held == nullptr) {
      TY_ASSIGN_OR_RETURN(read, get(*a, ctx, *id));
      held = &*read;
    }
    const record::Record& current = *held;
    if (expected != current.Version) {
      return std::unexpected(MakeError(record::Conflict{.Entity = std::string(entity),
                                                        .ID = *id,
                                                        .Expected = expected,
                                                        .Found = current.Version,
                                                        .ChangedBy = current.UpdatedBy,
                                                        .ChangedAt = current.UpdatedAt}));
    }
    if (expected == kLargest) {
      return std::unexpected(Errorf("{}: version of {} record {}", value::ErrOverflow, entity, n));
    }
    stamp.Version = expected + 1;
    stamp.DeletedAt = keptDeletion(*a, n, current);
    if (action == "delete") {
      if (current.DeletedAt) {
        return std::unexpected(Errorf("{}: {} record {} is deleted", ErrNotFound, entity, n));
      }
      stamp.DeletedAt = stamp.UpdatedAt;
    } else if (action == "recall") {
      if (!current.DeletedAt) {
        return std::unexpected(Errorf("{}: {} record {} is not deleted", ErrNotFound, entity, n));
      }
      stamp.DeletedAt.reset();
    }
  }
  TY_ASSIGN_OR_RETURN(out.plan, planLinks(s, ctx, entity, action, n, values));
  TY_ASSIGN_OR_RETURN(out.fields, patches(*a->binding, a->widths, out.plan.values));
  return out;
}

// What a change written into the table leaves in the unit: the row's stamp
// before it (kept once, for a rollback), its new stamp and its chains.
void settleChange(snapshot& s, area& a, std::string_view entity, plannedChange& c) {
  s.unit->changes.rows.try_emplace({std::string(entity), c.n}, valueOf(a.stamps, c.n));
  a.stamps->insert_or_assign(c.n, c.stamp);
  c.plan.apply();
}

// Writes the changes of `batch`, planned for `a` and each of another
// record, with one request, and settles them.
Status writeBatch(snapshot& s, const Context& ctx, area& a, std::string_view action,
                  std::string_view entity, std::vector<plannedChange>& batch) {
  if (Result<area*> writable = s.writableArea(ctx, a); !writable) {
    s.unit->failed = writable.error();
    return std::unexpected(writable.error());
  }
  std::vector<recordPatches> records;
  records.reserve(batch.size());
  for (const plannedChange& c : batch) records.push_back({.n = c.n, .fields = c.fields});
  TY_TRY(s.sendRecords(a, action, records));
  for (plannedChange& c : batch) settleChange(s, a, entity, c);
  return {};
}

}  // namespace

Result<record::ID> snapshot::change(const Context& ctx, std::string_view action,
                                    std::string_view entity, const record::ID* id,
                                    std::int64_t expected, const record::ValueMap& values) {
  TY_TRY(writeReady(ctx));
  TY_ASSIGN_OR_RETURN(area * a, lookup(*this, ctx, entity));
  TY_ASSIGN_OR_RETURN(plannedChange c,
                      planChange(*this, ctx, a, action, entity, id, expected, values));
  if (action == "delete" && !a->chains.empty()) {
    // A child's table record is deleted by the flush of its chain at
    // commit, once it is known whether its owner keeps a live parent.
    settleChange(*this, *a, entity, c);
    return record::ID{value::NewInteger(c.n)};
  }
  TY_TRY(reserve(*this, *a, ctx, c.n, action == "append"));
  if (Result<area*> writable = writableArea(ctx, *a); !writable) {
    unit->failed = writable.error();
    return std::unexpected(writable.error());
  }
  TY_TRY(sendChange(*a, action, c.n, c.fields));
  settleChange(*this, *a, entity, c);
  return record::ID{value::NewInteger(c.n)};
}

Status snapshot::UpdateMany(const Context& ctx, std::string_view entity,
                            std::span<const store::RecordUpdate> changes) {
  std::lock_guard lock(db->mu);
  TY_TRY(writeReady(ctx));
  TY_ASSIGN_OR_RETURN(area * a, lookup(*this, ctx, entity));
  for (std::size_t at = 0; at < changes.size();) {
    // A batch holds each record once: a record changed again is planned
    // after the batch that changes it first is written. Its records are
    // read in one request, without their fields, which the checks of a
    // change do not look at.
    std::vector<std::int64_t> numbers;
    std::set<std::int64_t> seen;
    for (std::size_t next = at; next < changes.size() && numbers.size() < kBatchedChanges; ++next) {
      TY_ASSIGN_OR_RETURN(const std::int64_t n, number(*a, changes[next].ID));
      if (!seen.insert(n).second) break;
      numbers.push_back(n);
    }
    TY_TRY(ctx.Err());
    TY_ASSIGN_OR_RETURN(const std::vector<record::Record> held, getStamps(*a, ctx, numbers));
    std::vector<plannedChange> batch;
    batch.reserve(numbers.size());
    for (const record::Record& current : held) {
      const store::RecordUpdate& u = changes[at++];
      TY_TRY(ctx.Err());
      TY_ASSIGN_OR_RETURN(plannedChange c, planChange(*this, ctx, a, "update", entity, &u.ID,
                                                      u.Expected, u.Values, 0, &current));
      TY_TRY(reserve(*this, *a, ctx, c.n, false));
      batch.push_back(std::move(c));
    }
    TY_TRY(writeBatch(*this, ctx, *a, "update", entity, batch));
  }
  return {};
}

Result<std::vector<record::ID>> snapshot::InsertMany(const Context& ctx, std::string_view entity,
                                                     std::span<const record::ValueMap> rows) {
  std::lock_guard lock(db->mu);
  TY_TRY(writeReady(ctx));
  TY_ASSIGN_OR_RETURN(area * a, lookup(*this, ctx, entity));
  std::vector<record::ID> ids;
  ids.reserve(rows.size());
  for (std::size_t at = 0; at < rows.size();) {
    std::vector<plannedChange> batch;
    for (; at < rows.size() && batch.size() < kBatchedChanges; ++at) {
      TY_TRY(ctx.Err());
      TY_ASSIGN_OR_RETURN(plannedChange c, planChange(*this, ctx, a, "append", entity, nullptr, 0,
                                                      rows[at], std::ssize(batch)));
      TY_TRY(reserve(*this, *a, ctx, c.n, true));
      batch.push_back(std::move(c));
    }
    TY_TRY(writeBatch(*this, ctx, *a, "append", entity, batch));
    for (const plannedChange& c : batch) ids.push_back(record::ID{value::NewInteger(c.n)});
  }
  return ids;
}

Result<area*> snapshot::writableArea(const Context& ctx, area& a) {
  if (!unit->dir.empty()) {
    return std::unexpected(Errorf("{}: a table write in a maintenance unit", ErrMaintenance));
  }
  const std::string& name = a.binding->entity.name;
  if (unit->touched.contains(name)) return &a;
  if (!a.network) {
    // The unit read the table through the open that closes now: a table
    // put in its place since, or meanwhile, is not what it read.
    if (replaced(a, stampOf(a))) return std::unexpected(replacedConflict(a, a.count));
    const std::map<std::string, xbase::FileIdentity> read = a.files;
    std::int64_t count = a.count;
    std::vector<Error> errors;
    if (Result<reply> closed = request(a, Context::Background(), "close", {}); !closed) {
      errors.push_back(closed.error());
    }
    for (auto& guard : a.guards) {
      if (guard == nullptr) {
        errors.push_back(pathError("close", a.binding->dbf, EBADF));
      } else if (Status done = guard->Close(); !done) {
        errors.push_back(done.error());
      }
    }
    a.guards.clear();
    TY_TRY(Join(std::move(errors)));
    TY_TRY(open(a, ctx, true));
    if (a.files != read) return std::unexpected(replacedConflict(a, a.count));
    if (a.count != count) {
      return std::unexpected(
          Errorf("{}: {} held {} records and now {}", ErrSchema, name, count, a.count));
    }
    writePoint("save:reopened");
  }
  if (unit->touched.empty()) {
    // From its first table write on, a unit is carried through to its
    // commit and answer even when its request or the program ends: a stop
    // that cut it there would leave its outcome to be guessed. One that
    // has not written yet ends with them.
    TY_TRY(FinishFrom(ctx));
    TY_TRY(beginWrites());
  }
  unit->touched.insert(name);
  return &a;
}

Status snapshot::beginWrites() {
  const std::string& dir = db->workspace->privateDir;
  // A marker already there is someone else's: its journal stays as it is.
  if (const std::string marker = markerPath(dir); present(marker)) {
    return std::unexpected(pathError("open", marker, EEXIST));
  }
  // The journal comes first and goes last: a marker is never without one
  // while anything it stands for may be written.
  if (db->journaled) {
    TY_ASSIGN_OR_RETURN(unit->journal, journalWriter::start(dir, position.text()));
  }
  if (Status marked = createMarker(dir, db->journaled); !marked) {
    if (unit->journal && !present(markerPath(dir))) (void)unit->journal->remove();
    unit->journal.reset();
    return marked;
  }
  if (unit->journal) {
    Result<journalCover> cover = journalCover::Start(db->workspace->root, unit->journal);
    if (!cover) {
      if (removeMarker(dir)) (void)unit->journal->remove();
      unit->journal.reset();
      return std::unexpected(cover.error());
    }
    unit->cover.emplace(std::move(*cover));
  }
  return {};
}

Status snapshot::sendChange(area& a, std::string_view action, std::int64_t n,
                            const std::vector<Patch>& fields) {
  return sendRecords(a, action, {{.n = n, .fields = fields}});
}

Status snapshot::sendRecords(area& a, std::string_view action,
                             const std::vector<recordPatches>& records) {
  const bool append = action == "append";
  const std::string& name = a.binding->entity.name;
  // A write into a table that another program replaced since the unit
  // began would go into the file that is gone; what the unit wrote there
  // before is lost with it, so the unit cannot commit either.
  const std::optional<fileStamp> found = stampOf(a);
  if (replaced(a, found)) {
    unit->failed = replacedConflict(a, records.front().n);
    return std::unexpected(*unit->failed);
  }
  if (found && !unit->written.contains(name)) {
    // The file as the unit knew it before its first write: as an earlier
    // look found it, which lookedAt holds the file to, or as it is now.
    auto known = unit->known.find(name);
    unit->written[name].from = known != unit->known.end() ? known->second : *found;
  }
  std::vector<std::int64_t> numbers;
  numbers.reserve(records.size());
  for (const recordPatches& r : records) numbers.push_back(r.n);
  if (auto written = unit->written.find(name); written != unit->written.end()) {
    written->second.numbers.insert(numbers.begin(), numbers.end());
  }
  lookedAt(*unit, name, found);
  auto patchList = [](const std::vector<Patch>& fields) {
    nlohmann::json list = nlohmann::json::array();
    for (const Patch& p : fields) list.push_back({p.position, p.hex});
    return list;
  };
  Status sent = [&]() -> Status {
    // What each write overwrites reaches the journal before it, through
    // the files themselves; the table and its index are flushed once
    // after the last record.
    // The records are written whatever becomes of the caller meanwhile, so
    // the request is not tied to its context: its answer then tells the
    // truth.
    Result<reply> answer = [&] {
      if (records.size() == 1) {
        return request(a, Context::Background(), "change",
                       {{"action", action},
                        {"record", records.front().n},
                        {"patches", patchList(records.front().fields)}});
      }
      nlohmann::json list = nlohmann::json::array();
      for (const recordPatches& r : records) {
        list.push_back({{"record", r.n}, {"patches", patchList(r.fields)}});
      }
      return request(a, Context::Background(), append ? "appends" : "updates",
                     {{"changes", std::move(list)}});
    }();
    writePoint("save:changed");
    TY_TRY(answer);
    const std::int64_t want = a.count + (append ? std::ssize(records) : 0);
    if (answer->Count != want) {
      return std::unexpected(Errorf("{}: {} holds {} records after a change, {} expected",
                                    ErrSchema, a.binding->entity.name, answer->Count, want));
    }
    a.count = want;
    return {};
  }();
  wroteTo(*unit, name, stampOf(a));
  if (!sent) unit->failed = sent.error();
  return sent;
}

Result<area*> snapshot::stageMaintenance(const Context& ctx, area& a) {
  const std::string name = a.binding->entity.name;
  if (unit->originals.contains(name)) return &a;
  auto copied = std::make_shared<binding>(*a.binding);
  for (std::string* path : {&copied->dbf, &copied->cdx}) {
    if (path->empty()) continue;
    Result<std::string> found = resolveFile(*path);
    if (!found && found.error().Is(ErrNotExist)) {
      return std::unexpected(Errorf("{}: {} of {} is missing", ErrSchema, *path, name));
    }
    TY_TRY(found);
    TY_ASSIGN_OR_RETURN(std::string before, digest(*found, false));
    const std::string base = std::filesystem::path(*path).filename().string();
    const std::string copy = unit->dir + "/" + base;
    TY_TRY(cloneFile(*found, copy));
    writePoint("maintain:copied");
    unit->images.push_back({.Name = base, .Before = std::move(before), .After = ""});
    *path = copy;
  }
  area staged{.binding = std::move(copied),
              .network = false,
              .guards = {},
              .alias = nextArea(),
              .count = 0,
              .widths = {},
              .stamps = a.stamps,
              .chains = a.chains,
              .shared = a.shared};
  // `a` is the entity's slot in areas, which the staged area takes over.
  area& live = unit->originals.emplace(name, std::move(a)).first->second;
  area& slot = (*areas)[name] = std::move(staged);
  TY_TRY(open(slot, ctx, true));
  if (slot.count != live.count) {
    return std::unexpected(Errorf("{}: the staged copy of {} holds {} records, the table {}",
                                  ErrSchema, name, slot.count, live.count));
  }
  return &slot;
}

Status snapshot::finishDirect(bool commit) {
  std::optional<Error> err = unit->failed;
  // The check writes the chains through the unit, which makes their tables
  // writable as any other write does.
  if (commit && !err) {
    if (Status valid = validateOperations(); !valid) err = valid.error();
  }
  if (commit && !err) {
    if (Status standing = stillInPlace(*unit); !standing) err = standing.error();
  }
  std::shared_ptr<zarerid::unit> u = std::move(unit);
  unit.reset();
  const std::string began = position.text();
  bool saving = false;
  if (commit && !err) {
    if (Status saved = commitMetadata(*u); !saved) {
      err = saved.error();
      saving = true;
    } else {
      // The next snapshot need not refresh its areas for this commit.
      db->generation = position.text();
      // The tables it wrote stand as it left them, unless someone else
      // wrote them too: the next snapshot refreshes those.
      for (const auto& [name, stamp] : u->changes.tables) {
        if (stamp) {
          db->explained[name] = *stamp;
        } else {
          db->explained.erase(name);
        }
        if (auto written = areas->find(name); written != areas->end()) written->second.seen = stamp;
      }
    }
  }
  std::vector<Error> errors;
  if (!u->touched.empty()) {
    if (commit && !err) {
      u->cover.reset();
      // The unit is committed. A marker or a journal that stays is settled
      // by the next unit or open, which finds the metadata moved on from
      // the journal's origin and removes them.
      if (removeMarker(db->workspace->privateDir) && u->journal) (void)u->journal->remove();
    } else if (Status undone = undo(*u, saving); !undone) {
      // Neither committed nor put back: the outcome is not known, and the
      // marker and the journal stay for the next unit, or the next open,
      // to put the files back as after a stop. Without a journal nothing
      // can: the database stays in maintenance.
      if (!u->journal) {
        db->maintenance = true;
        errors.push_back(partialWrite());
      }
      errors.push_back(undone.error());
    } else {
      // Put back by this process, which need not wait for the files to
      // stand quiet unless someone else wrote them too, or put another
      // file in their place.
      for (const std::string& name : u->touched) {
        auto put = areas->find(name);
        std::optional<fileStamp> now = put != areas->end() ? stampOf(put->second) : std::nullopt;
        if (now && !u->foreign.contains(name) && !replaced(put->second, now)) {
          db->explained[name] = *now;
        } else {
          db->explained.erase(name);
        }
      }
    }
  }
  // The kept chain indexes follow the tables as the unit leaves them.
  keepCommitted(*this, *u, commit && !err && errors.empty() && !u->reread, began);
  // Nothing of the unit reached the metadata on disk and its tables are as
  // they were: a commit whose log record did not stand whole in the log
  // did not happen (the rollback made sure the metadata stands where the
  // unit began).
  const bool unwritten = (!commit || err) && errors.empty();
  if (errors.empty() && !err && commit && !u->reread) {
    keepMetadata();
  } else if (unwritten) {
    // The metadata as it began is still the workspace's.
    revert(*meta, outbox, u->changes);
    keepMetadata();
  }
  if (err) errors.push_back(unwritten ? store::Unwritten(*err) : *err);
  if (Status released = release(*this); !released) errors.push_back(released.error());
  return Join(std::move(errors));
}

Status snapshot::stillInPlace(const zarerid::unit& u) const {
  // The last look before the commit, once every write of the unit is on
  // disk (the table layer syncs each one): a table or index that another
  // program replaced after the unit's earlier looks took the writes into
  // the file that is gone. A replacement after this look is a later change
  // of the other program's, as any edit of its would be.
  for (const std::string& name : u.touched) {
    auto a = areas->find(name);
    if (a == areas->end() || !replaced(a->second, stampOf(a->second))) continue;
    auto written = u.written.find(name);
    const std::int64_t n = written != u.written.end() && !written->second.numbers.empty()
                               ? *written->second.numbers.begin()
                               : a->second.count;
    return std::unexpected(replacedConflict(a->second, n));
  }
  return {};
}

Status snapshot::commitMetadata(zarerid::unit& u) {
  workspace& ws = *db->workspace;
  // The record says which tables the unit wrote and how it left them, for
  // the other processes to keep what it did not touch.
  for (const std::string& name : u.touched) {
    auto known = u.known.find(name);
    u.changes.tables[name] = known != u.known.end() && !u.foreign.contains(name)
                                 ? std::optional<fileStamp>(known->second)
                                 : std::nullopt;
    // A unit that writes many records (an import, say) lists none: the
    // others read the table afresh as they would anyway.
    auto written = u.written.find(name);
    if (u.changes.tables[name] && written != u.written.end() &&
        written->second.numbers.size() <= kListedRecords) {
      u.changes.records[name] = written->second;
    }
  }
  // Audit entries and outbox messages that a document of an earlier form
  // holds move into the events file, ahead of the unit's own.
  if (meta->Audit || meta->Outbox) {
    std::vector<std::pair<bool, event>> moved;
    for (const bool message : {false, true}) {
      if (auto& events = message ? meta->Outbox : meta->Audit; events) {
        for (event& e : *events) moved.emplace_back(message, std::move(e));
      }
    }
    u.changes.events.insert(u.changes.events.begin(), std::make_move_iterator(moved.begin()),
                            std::make_move_iterator(moved.end()));
    u.changes.moved = true;
    meta->Audit.reset();
    meta->Outbox.reset();
  }
  if (u.changes.empty()) return {};
  // A large result goes to its file before the record that names it.
  for (const auto& [id, before] : u.changes.operations) {
    if (auto found = meta->Operations->find(id); found != meta->Operations->end()) {
      TY_TRY(spillResult(ws.privateDir, found->second));
    }
  }
  TY_TRY(appendChanges(ws, *meta, u.changes, outbox, position));
  // The files of results the unit replaced, now that no record names them.
  std::set<std::string> replaced;
  for (const auto& [id, before] : u.changes.operations) {
    if (!before || !before->ResultFile) continue;
    const auto found = meta->Operations->find(id);
    if (found == meta->Operations->end() || found->second.ResultFile != before->ResultFile) {
      replaced.insert(*before->ResultFile);
    }
  }
  releaseResults(ws.privateDir, *meta, replaced);
  if (foldDue(position, db->foldFloor)) {
    // The unit has committed; a fold that fails leaves the document and
    // the log as consistent as a stop would, and the next snapshot reads
    // them again.
    if (!fold(ws, *meta, outbox, position, u.stamp.Now, db->operationDays)) u.reread = true;
  }
  return {};
}

void snapshot::keepMetadata() {
  if (meta == nullptr) return;
  db->kept = std::move(meta);
  db->keptPosition = position;
  db->keptOutbox = std::move(outbox);
}

Status snapshot::undo(zarerid::unit& u, bool saving) {
  if (!u.journal) return std::unexpected(Error::New("zarerid: the unit keeps no rollback journal"));
  workspace& ws = *db->workspace;
  if (saving) {
    // The new metadata may be in place although its save failed: then the
    // unit has committed, and only the journal can tell at the next open.
    TY_ASSIGN_OR_RETURN(std::string now, currentOrigin(ws, Context::Background()));
    if (now != position.text()) {
      return std::unexpected(Error::New("zarerid: the metadata changed while it was saved"));
    }
  }
  // What the table layer holds of the unit's tables goes first, so that
  // nothing goes on from the bytes put back; their last flushes are still
  // kept by the journal.
  std::vector<area*> closed;
  for (auto& [entity, a] : *areas) {
    if (!u.touched.contains(entity)) continue;
    (void)request(a, Context::Background(), "close", {});
    closed.push_back(&a);
  }
  u.cover.reset();
  Status restored = [&]() -> Status {
    TY_ASSIGN_OR_RETURN(const rollbackJournal journal, readJournal(u.journal->path()));
    return restoreFiles(ws, journal);
  }();
  std::vector<Error> errors;
  if (!restored) errors.push_back(restored.error());
  if (Status opened = openAllAgain(*db, closed); !opened) errors.push_back(opened.error());
  TY_TRY(Join(std::move(errors)));
  TY_TRY(removeMarker(ws.privateDir));
  return u.journal->remove();
}

Result<record::ID> snapshot::Insert(const Context& ctx, std::string_view entity,
                                    const record::ValueMap& values) {
  std::lock_guard lock(db->mu);
  return change(ctx, "append", entity, nullptr, 0, values);
}

Status snapshot::Update(const Context& ctx, std::string_view entity, const record::ID& id,
                        std::int64_t expected, const record::ValueMap& values) {
  std::lock_guard lock(db->mu);
  TY_TRY(change(ctx, "update", entity, &id, expected, values));
  return {};
}

Status snapshot::SoftDelete(const Context& ctx, std::string_view entity, const record::ID& id,
                            std::int64_t expected) {
  std::lock_guard lock(db->mu);
  TY_TRY(change(ctx, "delete", entity, &id, expected, {}));
  return {};
}

Status snapshot::Restore(const Context& ctx, std::string_view entity, const record::ID& id,
                         std::int64_t expected) {
  std::lock_guard lock(db->mu);
  TY_TRY(change(ctx, "recall", entity, &id, expected, {}));
  return {};
}

Status snapshot::HardDelete(const Context& ctx, std::string_view, const record::ID&, std::int64_t) {
  std::lock_guard lock(db->mu);
  TY_TRY(writeReady(ctx));
  return std::unexpected(Errorf("{}: records never leave a table", ErrUnsupported));
}

Result<std::int64_t> snapshot::Next(const Context& ctx, std::string_view sequence) {
  std::lock_guard lock(db->mu);
  TY_TRY(writeReady(ctx));
  auto& counters = *meta->Sequences;
  auto found = sequence.empty() ? counters.end() : counters.find(std::string(sequence));
  if (found == counters.end()) {
    return std::unexpected(Errorf("{}: sequence {}", ErrUnknown, Quote(sequence)));
  }
  if (found->second == kLargest) {
    return std::unexpected(Errorf("{}: sequence {}", value::ErrOverflow, Quote(sequence)));
  }
  unit->changes.sequences.try_emplace(found->first, found->second);
  return ++found->second;
}

}  // namespace tessaly::store::zarerid
