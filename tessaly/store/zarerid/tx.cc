// Transactions: Begin with its queue, the end of a snapshot, and the
// snapshot's durable effects over the unit's metadata.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>
#include <utility>

#include "tessaly/base/hash.h"
#include "tessaly/store/capabilities.h"
#include "tessaly/store/zarerid/chain_writes.h"
#include "tessaly/store/zarerid/database.h"
#include "tessaly/store/zarerid/effects.h"
#include "tessaly/store/zarerid/errors.h"
#include "tessaly/store/zarerid/journal.h"
#include "tessaly/store/zarerid/metadata.h"
#include "tessaly/store/zarerid/rollback.h"
#include "tessaly/store/zarerid/select.h"

namespace tessaly::store::zarerid {
namespace {

// How often a queued Begin looks at its context.
constexpr auto kContextPoll = std::chrono::milliseconds(5);

// Adds `more` to the error `err`, which may be empty.
void joinTo(std::optional<Error>& err, Error more) {
  err = err ? Join({*err, std::move(more)}).error() : std::move(more);
}

// Publishes a maintenance unit's stage on a clean commit: the metadata as
// its last image, the guards of the live tables handed to the journal.
// Tells whether the decision was taken.
bool publishStage(snapshot& s, std::optional<Error>& err) {
  zarerid::unit& u = *s.unit;
  const std::string state = "state.json";
  Result<std::string> bytes = encodeState(*s.meta);
  Status written =
      bytes ? writeFile(u.dir + "/" + state, *bytes) : Status(std::unexpected(bytes.error()));
  if (!written) {
    err = written.error();
    return false;
  }
  writePoint("maintain:written");
  // The change log starts anew with the new document, which holds all of
  // the old one.
  const std::string log(kLogFile);
  Result<std::string> logged = digest(s.db->workspace->privateDir + "/" + log, false);
  if (logged) {
    written = writeFile(u.dir + "/" + log, logHeader(Sha256Hex(*bytes), s.position, s.outbox));
  }
  if (!logged || !written) {
    err = logged ? written.error() : logged.error();
    return false;
  }
  u.images.push_back({.Name = log, .Before = *logged, .After = ""});
  // A shared workspace keeps its metadata in its table: no "state.json" is
  // replaced.
  const std::string before = !s.db->shared() && s.position.document == state ? s.position.base : "";
  u.images.push_back({.Name = state, .Before = before, .After = ""});
  guardMap guards;
  for (auto& [name, a] : *s.areas) {
    for (auto& guard : a.guards) {
      if (guard == nullptr) continue;
      std::string path = guard->path();
      guards[path] = std::move(guard);
    }
    a.guards.clear();
  }
  published done = publish(*s.db->workspace, u.dir, u.images, &guards);
  if (!done.status) err = done.status.error();
  for (auto& [path, guard] : guards) {
    if (guard == nullptr) continue;
    if (Status closed = guard->Close(); !closed) joinTo(err, closed.error());
  }
  return done.decided;
}

// Ends a maintenance unit: publishes its stage on a clean commit, and
// otherwise removes it.
Status finishStaged(snapshot& s, bool commit) {
  database& db = *s.db;
  zarerid::unit& u = *s.unit;
  const Context& forever = Context::Background();
  std::optional<Error> err;
  // Whatever the unit publishes replaces tables the kept chains and answers
  // were read from.
  forgetKept(db);
  // The stage replaces "state.json", or is dropped with whatever the unit
  // changed of the metadata: the next snapshot reads it again.
  db.kept.reset();
  if (commit) {
    if (u.failed) {
      err = *u.failed;
    } else if (Status valid = s.validateOperations(); !valid) {
      err = valid.error();
    }
  }
  for (auto& [name, live] : u.originals) {
    area& slot = (*s.areas)[name];
    if (Result<reply> closed = request(slot, forever, "close", {}); !closed) {
      joinTo(err, closed.error());
    }
    slot = std::move(live);
    if (commit && !err) {
      if (Result<reply> closed = request(slot, forever, "close", {}); !closed) err = closed.error();
    }
  }
  u.originals.clear();
  bool decided = commit && !err && publishStage(s, err);
  if (decided && !err) {
    for (const auto& [entity, path] : u.newBags) {
      auto found = db.tables.find(entity);
      if (found == db.tables.end()) continue;
      auto moved = std::make_shared<binding>(*found->second);
      moved->cdx = path;
      found->second = std::move(moved);
    }
  } else if (decided) {
    db.maintenance = true;
    err = Errorf("{}: durable decision awaiting recovery: {}", ErrMaintenance, *err);
  } else {
    std::error_code removed;
    std::filesystem::remove_all(u.dir, removed);
    if (removed) {
      joinTo(err, Errorf("remove {}: {}", u.dir, removed.message()));
    }
  }
  s.unit.reset();
  std::vector<Error> errors;
  if (err) errors.push_back(*err);
  if (Status released = release(s); !released) errors.push_back(released.error());
  return Join(std::move(errors));
}

}  // namespace

Status completion::wait(const Context& ctx) {
  std::unique_lock lock(mu_);
  while (!fired_) {
    TY_TRY(ctx.Err());
    auto until = Context::Clock::now() + kContextPoll;
    if (auto deadline = ctx.Deadline()) until = std::min(until, *deadline);
    cv_.wait_until(lock, until, [&] { return fired_; });
  }
  return {};
}

Result<std::unique_ptr<store::Tx>> database::Begin(const Context& ctx, TxMode mode,
                                                   const store::Stamp& stamp) {
  std::unique_lock lock(mu);
  while (queue && active != nullptr) {
    std::shared_ptr<completion> ended = active->done;
    if (ended == nullptr) break;  // not begun here: nothing will fire
    if (active->thread == std::this_thread::get_id()) {
      return std::unexpected(
          Errorf("{}: this thread's own snapshot is still active", ErrMaintenance));
    }
    lock.unlock();
    Status waited = ended->wait(ctx);
    lock.lock();
    TY_TRY(waited);
  }
  if (closed) return std::unexpected(Error(ErrClosedPipe));
  bool write = mode == TxMode::Write;
  if (mode != TxMode::ReadSnapshot && !(write && workspace != nullptr)) {
    return std::unexpected(Errorf("{}: transaction mode {}", ErrReadOnly, static_cast<int>(mode)));
  }
  if (shared() && workspace->broken) {
    return std::unexpected(Errorf("{}: the workspace locks are in doubt", ErrMaintenance));
  }
  if (maintenance || active != nullptr || !ready) return std::unexpected(Error(ErrMaintenance));
  if (shared()) {
    TY_TRY(workspace->enter(ctx));
    // What a unit of a process that is gone left behind: with the gate
    // held, its writer cannot be at work.
    if (leftBehind(workspace->privateDir)) {
      if (Status settled = settleJournal(*this, ctx); !settled) {
        workspace->leave();
        return std::unexpected(settled.error());
      }
      // The pooled areas learn the tables again, and the chains with them.
      generation.clear();
      forgetKept(*this);
    }
  } else if (workspace != nullptr && leftBehind(workspace->privateDir)) {
    // An exclusive workspace is this process's alone: what is left is of
    // one of its own units, committed but not cleaned up, or whose
    // rollback failed.
    TY_TRY(settleJournal(*this, ctx));
    forgetKept(*this);
  }
  TY_ASSIGN_OR_RETURN(std::unique_ptr<snapshot> s, openAreas(*this, ctx));
  s->owner = store::EditOwner(ctx);
  if (Status prepared = s->prepare(stamp, write); !prepared) {
    std::vector<Error> errors{prepared.error()};
    if (Status released = release(*s); !released) errors.push_back(released.error());
    return std::unexpected(Join(std::move(errors)).error());
  }
  if (shared() && !write && ctx.Value<backupKey>() == nullptr) s->leave();
  s->done = std::make_shared<completion>();
  s->thread = std::this_thread::get_id();
  active = s.get();
  return std::unique_ptr<store::Tx>(std::move(s));
}

snapshot::snapshot(database& owner) : db(&owner) {}

snapshot::~snapshot() {
  // Only a snapshot that Begin made active has a completion signal.
  if (done == nullptr) return;
  std::lock_guard lock(db->mu);
  if (db->active == this) (void)finish(false);
}

Status snapshot::Commit() {
  std::lock_guard lock(db->mu);
  return finish(true);
}

Status snapshot::Rollback() {
  std::lock_guard lock(db->mu);
  return finish(false);
}

Status snapshot::finish(bool commit) {
  if (db->active != this) return std::unexpected(Error(ErrClosedPipe));
  if (unit == nullptr) {
    keepMetadata();
    return release(*this);
  }
  if (unit->dir.empty()) return finishDirect(commit);
  return finishStaged(*this, commit);
}

Status snapshot::validateOperations() {
  TY_TRY(checkClaims(*meta, unit->changes));
  const Context& background = Context::Background();
  TY_TRY(flushChains(*this, background));
  if (Status settled = settleLinks(*this, background); !settled) {
    return std::unexpected(Errorf("zarerid: check linked records: {}", settled.error()));
  }
  return {};
}

Result<store::Page> snapshot::Select(const Context& ctx, const store::Select& select) {
  std::lock_guard lock(db->mu);
  return selectRows(*this, ctx, select, "", store::DeletedScope::ActiveOnly, false);
}

Result<store::Page> snapshot::SelectRelated(const Context& ctx,
                                            const store::RelatedSelect& select) {
  std::lock_guard lock(db->mu);
  return selectRelated(*this, ctx, select);
}

Result<bool> snapshot::Matches(const Context& ctx, std::string_view entity, std::string_view key,
                               const record::ID& id, const store::Filter& filter) {
  std::lock_guard lock(db->mu);
  return recordMatches(*this, ctx, entity, key, id, filter);
}

Status snapshot::LockOperation(const Context& ctx, const store::OperationKey&) {
  std::lock_guard lock(db->mu);
  return writeReady(ctx);
}

Result<store::Claim> snapshot::ClaimOperation(const Context& ctx, const store::OperationKey& key,
                                              std::string_view fingerprint) {
  std::lock_guard lock(db->mu);
  TY_TRY(writeReady(ctx));
  return claimOperation(*meta, unit->changes, unit->stamp, key, fingerprint,
                        db->workspace->privateDir);
}

Status snapshot::CompleteOperation(const Context& ctx, const store::OperationKey& key,
                                   std::optional<std::string_view> result) {
  std::lock_guard lock(db->mu);
  TY_TRY(writeReady(ctx));
  return completeOperation(*meta, unit->changes, unit->stamp, key, result);
}

Status snapshot::ReplaceOperationResult(const Context& ctx, const store::OperationKey& key,
                                        std::string_view result) {
  std::lock_guard lock(db->mu);
  TY_TRY(writeReady(ctx));
  return replaceOperationResult(*meta, unit->changes, unit->stamp, key, result);
}

Result<std::string> snapshot::ReadOperation(const Context& ctx, const store::OperationKey& key) {
  std::lock_guard lock(db->mu);
  if (db->active != this) return std::unexpected(Error(ErrClosedPipe));
  TY_TRY(ctx.Err());
  if (meta == nullptr) {
    return std::unexpected(Errorf("{}: operations of a read-only database", ErrUnsupported));
  }
  return readOperation(*meta, key, db->workspace->privateDir);
}

Status snapshot::AppendAudit(const Context& ctx, const store::OperationKey& key,
                             std::optional<std::string_view> payload) {
  std::lock_guard lock(db->mu);
  TY_TRY(writeReady(ctx));
  return appendAudit(unit->changes, unit->stamp, key, payload);
}

Status snapshot::EnqueueOutbox(const Context& ctx, const store::OperationKey& key,
                               std::string_view kind, std::string_view message_key,
                               std::optional<std::string_view> payload) {
  std::lock_guard lock(db->mu);
  TY_TRY(writeReady(ctx));
  return enqueueOutbox(outbox, unit->changes, unit->stamp, key, kind, message_key, payload);
}

}  // namespace tessaly::store::zarerid
