// Transactions: Begin with its queue, the end of a snapshot, and the
// snapshot's durable effects over the unit's metadata.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>

#include "tessaly/store/capabilities.h"
#include "tessaly/store/zarerid/chain_writes.h"
#include "tessaly/store/zarerid/database.h"
#include "tessaly/store/zarerid/effects.h"
#include "tessaly/store/zarerid/errors.h"
#include "tessaly/store/zarerid/metadata.h"
#include "tessaly/store/zarerid/select.h"

namespace tessaly::store::zarerid {
namespace {

// How often a queued Begin looks at its context.
constexpr auto kContextPoll = std::chrono::milliseconds(5);

// Whether another process left the save-in-progress marker: anything but a
// missing file counts, as a marker that cannot be examined may be there.
bool marked(const workspace& ws) {
  struct stat status {};
  std::string path = ws.privateDir + "/save-in-progress";
  return ::lstat(path.c_str(), &status) == 0 || errno != ENOENT;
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
    if (marked(*workspace)) {
      workspace->leave();
      return std::unexpected(partialWrite());
    }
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
  if (unit == nullptr) return release(*this);
  // Only maintenance gives a unit a stage directory, and it settles its own.
  return finishDirect(commit);
}

Status snapshot::validateOperations() {
  TY_TRY(checkClaims(*meta));
  const Context& background = Context::Background();
  TY_TRY(flushChains(*this, background));
  for (const linkSpec& link : db->links) {
    if (Status built = ensureLinks(*this, background, link.child); !built) {
      return std::unexpected(Errorf("zarerid: check linked records: {}", built.error()));
    }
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
  return claimOperation(*meta, unit->stamp, key, fingerprint);
}

Status snapshot::CompleteOperation(const Context& ctx, const store::OperationKey& key,
                                   std::optional<std::string_view> result) {
  std::lock_guard lock(db->mu);
  TY_TRY(writeReady(ctx));
  return completeOperation(*meta, unit->stamp, key, result);
}

Result<std::string> snapshot::ReadOperation(const Context& ctx, const store::OperationKey& key) {
  std::lock_guard lock(db->mu);
  if (db->active != this) return std::unexpected(Error(ErrClosedPipe));
  TY_TRY(ctx.Err());
  if (meta == nullptr) {
    return std::unexpected(Errorf("{}: operations of a read-only database", ErrUnsupported));
  }
  return readOperation(*meta, key);
}

Status snapshot::AppendAudit(const Context& ctx, const store::OperationKey& key,
                             std::optional<std::string_view> payload) {
  std::lock_guard lock(db->mu);
  TY_TRY(writeReady(ctx));
  return appendAudit(*meta, unit->stamp, key, payload);
}

Status snapshot::EnqueueOutbox(const Context& ctx, const store::OperationKey& key,
                               std::string_view kind, std::string_view message_key,
                               std::optional<std::string_view> payload) {
  std::lock_guard lock(db->mu);
  TY_TRY(writeReady(ctx));
  return enqueueOutbox(*meta, unit->stamp, key, kind, message_key, payload);
}

}  // namespace tessaly::store::zarerid
