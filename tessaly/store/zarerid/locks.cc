#include "tessaly/store/zarerid/locks.h"

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <vector>

#include "tessaly/base/check.h"
#include "tessaly/base/quote.h"
#include "tessaly/store/store.h"
#include "tessaly/store/zarerid/errors.h"

namespace tessaly::store::zarerid {
namespace {

Result<reply> lockInTable(const area& a, const Context& ctx, std::int64_t number) {
  return request(a, ctx, "lock", {{"record", number}});
}

// Gives the table lock of the edit lock under `key` back, when its entity
// has a pooled area, and forgets the edit lock. A failed unlock leaves the
// record locked with nobody to unlock it: the database goes into
// maintenance. Requires db.mu.
void dropEdit(database& db, const recordKey& key) {
  if (db.pool != nullptr) {
    if (auto found = db.pool->find(key.name); found != db.pool->end()) {
      Result<reply> unlocked =
          request(found->second, Context::Background(), "unlock", {{"record", key.id}});
      if (!unlocked) db.maintenance = true;
    }
  }
  db.edits.erase(key);
}

// The steps of LockEdit inside its own read snapshot `s`.
Status lockEdit(database& db, snapshot& s, const Context& ctx, std::string_view owner,
                const record::Record& record) {
  std::lock_guard lock(db.mu);
  if (db.active != &s) return std::unexpected(Error(ErrClosedPipe));
  area* pooled = nullptr;
  if (db.pool != nullptr) {
    if (auto found = db.pool->find(record.Entity); found != db.pool->end()) {
      pooled = &found->second;
    }
  }
  if (pooled == nullptr) {
    return std::unexpected(Errorf("{}: entity {}", ErrUnknown, Quote(record.Entity)));
  }
  area& a = *pooled;
  TY_ASSIGN_OR_RETURN(std::int64_t n, number(a, *record.ID));
  TY_ASSIGN_OR_RETURN(record::Record stored, get(a, ctx, *record.ID));
  if (stored.Version != record.Version || stored.DeletedAt) {
    return std::unexpected(Errorf("{}: {} record {} changed or was deleted since it was read",
                                  ErrRecordBusy, record.Entity, n));
  }
  recordKey key{.name = record.Entity, .id = n};
  if (db.edits.contains(key)) {
    return std::unexpected(
        Errorf("{}: {} record {} is edit-locked", ErrRecordBusy, record.Entity, n));
  }
  TY_TRY(ctx.Err());
  // The lock is sent with a context that never ends, so that it is never
  // taken in the table without this process knowing it.
  TY_TRY(sendLock(a, Context::Background(), n));
  db.edits.emplace(key, std::string(owner));
  if (Status live = ctx.Err(); !live) {
    // The caller gives up: a failed call holds nothing.
    dropEdit(db, key);
    return live;
  }
  return {};
}

}  // namespace

Result<reply> (*sendLock)(const area& a, const Context& ctx, std::int64_t number) = lockInTable;

Status database::LockEdit(const Context& ctx, std::string_view owner,
                          const record::Record& record) {
  if (!shared()) return {};
  if (owner.empty() || !record.ID) {
    return std::unexpected(Errorf("{}: an edit lock needs an owner and a record", ErrUnknown));
  }
  // The snapshot keeps the workspace gate until it ends, so that no other
  // process changes the record between its reading and its locking.
  TY_ASSIGN_OR_RETURN(std::unique_ptr<store::Tx> tx,
                      Begin(WithValue(ctx, backupKey{}), TxMode::ReadSnapshot, store::Stamp{}));
  auto* s = dynamic_cast<snapshot*>(tx.get());
  if (s == nullptr) Fatal("zarerid: Begin gave a transaction that is no snapshot");
  Status locked = lockEdit(*this, *s, ctx, owner, record);
  // A read snapshot writes nothing; its end decides nothing about the lock.
  (void)tx->Rollback();
  return locked;
}

void database::ReleaseEdit(std::string_view owner) {
  if (!shared()) return;
  std::lock_guard lock(mu);
  std::vector<recordKey> owned;
  for (const auto& [key, holder] : edits) {
    if (holder == owner) owned.push_back(key);
  }
  for (const recordKey& key : owned) dropEdit(*this, key);
}

namespace {

// Whether record `key` still needs a table lock for the write unit of
// `s`: not when the snapshot holds it already or its edit lock is the
// snapshot owner's, whose table lock holds; ErrRecordBusy when another
// owner edit-locks it. Requires db.mu.
Result<bool> needsLock(const snapshot& s, const recordKey& key) {
  if (auto edit = s.db->edits.find(key); edit != s.db->edits.end()) {
    if (!s.owner.empty() && edit->second == s.owner) return false;
    return std::unexpected(
        Errorf("{}: {} record {} is edit-locked", ErrRecordBusy, key.name, key.id));
  }
  return !s.locks.contains(key);
}

// Locks `numbers` in the area's table in that order, in one request sent
// with a context that never ends, up to the first another process holds
// (ErrRecordBusy) or that fails; those locked before it join the locks of
// `s`, so that none is held without the snapshot knowing it.
Status lockAll(snapshot& s, const area& a, std::span<const std::int64_t> numbers) {
  TY_ASSIGN_OR_RETURN(
      const std::string text,
      exchange(a, Context::Background(), "locks",
               {{"records", nlohmann::json(std::vector(numbers.begin(), numbers.end()))}}));
  TY_ASSIGN_OR_RETURN(const reply answer, decodeReply(text));
  const auto locked = static_cast<std::size_t>(
      std::clamp<std::int64_t>(answer.Count, 0, static_cast<std::int64_t>(numbers.size())));
  for (const std::int64_t n : numbers.first(locked)) {
    s.locks.insert({.name = a.binding->entity.name, .id = n});
  }
  return replyStatus(a, "locks", answer.Busy, answer.Error);
}

}  // namespace

Status reserve(snapshot& s, area& a, const Context& ctx, std::int64_t number, bool appended) {
  if (!a.network) return {};
  recordKey key{.name = a.binding->entity.name, .id = number};
  TY_ASSIGN_OR_RETURN(const bool needed, needsLock(s, key));
  if (!needed) return {};
  if (!appended) {
    TY_TRY(ctx.Err());
    TY_TRY(sendLock(a, Context::Background(), number));
  }
  s.locks.insert(std::move(key));
  return ctx.Err();
}

Status reserveAll(snapshot& s, area& a, const Context& ctx, std::vector<std::int64_t> numbers) {
  if (!a.network) return {};
  std::ranges::sort(numbers);
  // Not std::ranges::unique: the subrange it answers is no range to the
  // fuzz targets' clang over this standard library.
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  // The records up to the first one edit-locked by another owner are
  // locked in one request; that one's refusal follows their locks.
  std::vector<std::int64_t> wanted;
  Status refused;
  for (const std::int64_t n : numbers) {
    Result<bool> needed = needsLock(s, {.name = a.binding->entity.name, .id = n});
    if (!needed) {
      refused = std::unexpected(std::move(needed).error());
      break;
    }
    if (*needed) wanted.push_back(n);
  }
  if (!wanted.empty()) {
    TY_TRY(ctx.Err());
    TY_TRY(lockAll(s, a, wanted));
    TY_TRY(ctx.Err());
  }
  return refused;
}

Status snapshot::ReserveRecord(const Context& ctx, std::string_view entity, const record::ID& id) {
  if (!db->shared()) return {};
  std::lock_guard lock(db->mu);
  TY_TRY(writeReady(ctx));
  TY_ASSIGN_OR_RETURN(area * a, lookup(*this, ctx, entity));
  TY_ASSIGN_OR_RETURN(std::int64_t n, number(*a, id));
  return reserve(*this, *a, ctx, n, false);
}

Status snapshot::ReserveRecords(const Context& ctx, std::string_view entity,
                                std::span<const record::ID> ids) {
  if (!db->shared()) return {};
  std::lock_guard lock(db->mu);
  TY_TRY(writeReady(ctx));
  TY_ASSIGN_OR_RETURN(area * a, lookup(*this, ctx, entity));
  std::vector<std::int64_t> numbers;
  numbers.reserve(ids.size());
  for (const record::ID& id : ids) {
    TY_ASSIGN_OR_RETURN(const std::int64_t n, number(*a, id));
    numbers.push_back(n);
  }
  return reserveAll(*this, *a, ctx, std::move(numbers));
}

bool snapshot::NeedsReservations() const { return db->shared(); }

}  // namespace tessaly::store::zarerid
