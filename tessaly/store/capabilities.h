// Optional store capabilities: further interfaces that a driver, its
// databases or its transactions may offer beyond the contracts of store.h.
//
// A caller finds a capability by testing, with dynamic_cast, the object the
// store itself handed out, and falls back to a fixed behaviour when it is
// not there (said beside each interface). The read and write views of the
// tables facade expose no capability at all.
//
// Threads: edit locks live in the database and are shared by every task of
// the process; reservations and operation locks belong to one transaction
// and end with it. Durable operation records become visible to other
// transactions only when the transaction that wrote them commits.
#ifndef TESSALY_STORE_CAPABILITIES_H_
#define TESSALY_STORE_CAPABILITIES_H_

#include <compare>
#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/base/json.h"
#include "tessaly/record/record.h"
#include "tessaly/store/store.h"

namespace tessaly::store {

namespace keycodec {
class Normalizer;
}

// The identity of one durable operation. Two keys are the same operation
// only when all four fields are equal.
struct OperationKey {
  // The user who runs the operation; must equal the stamp's Actor.
  std::string Principal{};
  // The command's name (for a durable save, the entity's save command).
  std::string Command{};
  // The operation identifier the client chose for this action.
  std::string ID{};
  // Empty for the operation itself; the name of an independent
  // sub-operation that runs under the same identity.
  std::string Name{};

  friend auto operator<=>(const OperationKey&, const OperationKey&) = default;
};

// A select over the child entity of a one-to-many relation that keeps only
// rows linked to a parent in the given deletion state.
struct RelatedSelect {
  store::Select Select{};
  // A one-to-many relation whose child is Select.Entity.
  std::string Relation{};
  // Which parents count; the row's own state still follows Select.Deleted.
  DeletedScope ParentDeleted = DeletedScope::ActiveOnly;
};

// The size of an entity's storage and a record's place in it.
struct FileStatus {
  std::int64_t Number = 0;  // "number": the record's number in the named order
  std::int64_t Count = 0;   // "count": rows in storage, deleted ones included

  // {"number":N,"count":N}
  std::string ToJSON() const;
  void WriteJSON(json::Writer& out) const;
  static Result<FileStatus> FromJSON(std::string_view text);
  static Result<FileStatus> ReadJSON(const nlohmann::json& tree);
};

// ---- Capabilities of a database ----

// Without it: false, and an application with save hooks cannot start.
class EffectsDB {
 public:
  virtual ~EffectsDB() = default;

  // The store keeps durable operation records, so saves and commands run as
  // durable operations.
  virtual bool DurableCommands() const = 0;
};

// Edit locks hold a stored record for a holder across transactions. Without
// it, locking and releasing do nothing and succeed. In a store that needs
// no reservations both do nothing here either.
class EditLocker {
 public:
  virtual ~EditLocker() = default;

  // Locks the record for `owner` until released. It reads the stored record
  // in a read snapshot of its own, so the caller must not hold an open
  // transaction of the same database. ErrUnknown for an empty owner, a
  // record without identity or an unknown entity; ErrRecordBusy when the
  // stored record's version moved, it is deleted or gone, or it carries an
  // edit lock already (of any owner, this one included).
  virtual Status LockEdit(const Context& ctx, std::string_view owner,
                          const record::Record& record) = 0;
  // Releases every edit lock the owner holds. A store that fails to unlock
  // puts itself into maintenance.
  virtual void ReleaseEdit(std::string_view owner) = 0;
};

// Without it: false.
class DedicatedSessionDB {
 public:
  virtual ~DedicatedSessionDB() = default;

  // The store is a workspace shared between processes and must be served
  // to one signed-in session at a time.
  virtual bool DedicatedSession() const = 0;
};

// ---- Capabilities of a transaction ----

// What ClaimOperation found.
struct Claim {
  // A completed operation with the same fingerprint is recorded: the caller
  // returns Stored and runs nothing.
  bool Done = false;
  // A copy of the stored result when Done.
  std::string Stored{};
};

// Durable operation records. Every operation but ReadOperation needs a write
// transaction (ErrReadOnly) and first checks the key: Principal equal to the
// stamp's Actor, Command and ID non-empty, else ErrUnknown. All of it
// belongs to the transaction: a rollback forgets claims, completions, audit
// events and messages, and a transaction holding a claim it did not
// complete cannot commit.
//
// Without it, durable commands fail and stored completions cannot be read.
class EffectsTx {
 public:
  virtual ~EffectsTx() = default;

  // With no operation under the key, records a claim with the (non-empty)
  // fingerprint and answers not done: the caller runs the operation. A
  // completed operation with the same fingerprint answers done with its
  // result. Anything else (another fingerprint, or a claim made earlier in
  // this transaction and not completed) fails with ErrOperationReuse.
  virtual Result<Claim> ClaimOperation(const Context& ctx, const OperationKey& key,
                                       std::string_view fingerprint) = 0;
  // Stores a copy of `result` (present, perhaps empty) for the open claim
  // under the key; no claim, or one already completed, fails with
  // ErrOperationReuse.
  virtual Status CompleteOperation(const Context& ctx, const OperationKey& key,
                                   std::optional<std::string_view> result) = 0;
  // A copy of the stored result of a completed operation, else ErrNotFound.
  // Works in read snapshots too, with no principal check.
  virtual Result<std::string> ReadOperation(const Context& ctx, const OperationKey& key) = 0;
  // Stores a copy of `result` for the completed operation under the key in
  // place of the result it holds, the fingerprint kept and completed at
  // the transaction's time: what the caller still needs of a result it
  // stored whole. No completed operation fails with ErrNotFound.
  virtual Status ReplaceOperationResult(const Context& ctx, const OperationKey& key,
                                        std::string_view result) = 0;
  // Appends an audit event with the key, the transaction's stamp and a copy
  // of the (present) payload.
  virtual Status AppendAudit(const Context& ctx, const OperationKey& key,
                             std::optional<std::string_view> payload) = 0;
  // Appends a message with the key, the stamp, the (non-empty) kind and
  // message key and a copy of the (present) payload. A message with the same
  // key, kind and message key that exists already makes the call succeed
  // without adding anything when the payload is the same, and fail with
  // ErrOperationReuse when it differs.
  virtual Status EnqueueOutbox(const Context& ctx, const OperationKey& key, std::string_view kind,
                               std::string_view message_key,
                               std::optional<std::string_view> payload) = 0;
};

// Without it, report runs refuse to start.
class OperationLockTx {
 public:
  virtual ~OperationLockTx() = default;

  // Makes this transaction the only one that can work on the operation
  // identity until it ends; a store whose write transactions never overlap
  // only checks that the transaction can write.
  virtual Status LockOperation(const Context& ctx, const OperationKey& key) = 0;
};

// Without it, Reserve succeeds without doing anything.
class RecordReserver {
 public:
  virtual ~RecordReserver() = default;

  // In a store that needs reservations, locks the record for the rest of
  // the transaction, before the caller reads it for a change: ErrRecordBusy
  // when another owner holds an edit lock on it (the transaction's own edit
  // owner may), ErrUnknown for an unknown entity, ErrNotFound for an
  // identity that names no row. Other stores accept it and do nothing.
  virtual Status ReserveRecord(const Context& ctx, std::string_view entity,
                               const record::ID& id) = 0;
  // Reserves every record of `ids` as ReserveRecord does, in whatever
  // order suits the store; the first error is returned. The records
  // reserved before it stay reserved, as with ReserveRecord.
  virtual Status ReserveRecords(const Context& ctx, std::string_view entity,
                                std::span<const record::ID> ids) {
    for (const record::ID& id : ids) TY_TRY(ReserveRecord(ctx, entity, id));
    return {};
  }
};

// One record change of UpdateMany.
struct RecordUpdate {
  record::ID ID{};
  // The version the caller last read; the change stores Expected + 1.
  std::int64_t Expected = 0;
  record::ValueMap Values{};
};

// Without it, UpdateAll calls Update for each change in turn.
class BulkUpdater {
 public:
  virtual ~BulkUpdater() = default;

  // Does what Update does for each change, in order, with the writes made
  // durable together rather than one record at a time. A change of a record
  // that an earlier change of the same call wrote expects the version that
  // one left. The first error is returned, and the transaction then cannot
  // commit; the changes before it may stand in the transaction.
  virtual Status UpdateMany(const Context& ctx, std::string_view entity,
                            std::span<const RecordUpdate> changes) = 0;
};

// Without it, InsertAll calls Insert for each row in turn.
class BulkInserter {
 public:
  virtual ~BulkInserter() = default;

  // Does what Insert does for each row, in order, with the writes made
  // durable together rather than one record at a time, and gives the new
  // records' IDs in the same order. The first error is returned, and the
  // transaction then cannot commit; the rows before it may stand in the
  // transaction.
  virtual Result<std::vector<record::ID>> InsertMany(const Context& ctx, std::string_view entity,
                                                     std::span<const record::ValueMap> rows) = 0;
};

// Without it, no reservations are needed.
class ReservationNeeder {
 public:
  virtual ~ReservationNeeder() = default;

  // True for a store shared between processes: the application reserves
  // rows it is about to change, and every write reserves its record itself.
  virtual bool NeedsReservations() const = 0;
};

// Without it, re-reading a chosen Help record fails.
class RecordMatcher {
 public:
  virtual ~RecordMatcher() = default;

  // Whether the row with the identity matches the filter, every condition
  // evaluated as a select under the named key evaluates it, whatever the
  // row's deletion state. A row that does not exist gives false; an unknown
  // entity or key gives ErrUnknown.
  virtual Result<bool> Matches(const Context& ctx, std::string_view entity, std::string_view key,
                               const record::ID& id, const Filter& filter) = 0;
};

// Without it, virtual keys fail.
class RelatedReader {
 public:
  virtual ~RelatedReader() = default;

  // A page of the child entity exactly as Select gives it, keeping only rows
  // that the relation links to a parent whose deletion state is in
  // ParentDeleted. An empty or unknown relation, or a ParentDeleted above 2,
  // gives ErrUnknown.
  virtual Result<Page> SelectRelated(const Context& ctx, const RelatedSelect& select) = 0;
};

// Without it, the engine's file status fails with ErrUnknown.
class FileStatusReader {
 public:
  virtual ~FileStatusReader() = default;

  // Count is the number of rows in the entity's storage, deleted ones
  // included; Number is the record's number in the named order, 0 when no
  // identity (an empty ID) or no order name is given or the record does not
  // exist. A driver gives ErrUnknown for an order name it does not accept.
  virtual Result<store::FileStatus> FileStatus(const Context& ctx, std::string_view entity,
                                               std::string_view order, const record::ID& id) = 0;
};

// ---- Capabilities of a driver ----

// Without it, an application that registers key normalizers, or whose keys
// use a normalizer or the "nocase" collation, cannot start.
class NormalizedDriver {
 public:
  virtual ~NormalizedDriver() = default;

  // A driver that binds derived key columns with these normalizers; null
  // when it cannot.
  virtual std::unique_ptr<Driver> WithKeyNormalizers(
      std::vector<std::shared_ptr<const keycodec::Normalizer>> normalizers) const = 0;
};

// Without it, a statement needs SQL text under the driver's name.
class StatementSupporter {
 public:
  virtual ~StatementSupporter() = default;

  // The driver runs that statement itself, without SQL text.
  virtual bool SupportsStatement(const Statement& statement) const = 0;
};

// ---- Helpers ----

// A context that carries the edit-lock owner. A store reads it when a
// transaction begins.
Context WithEditOwner(const Context& ctx, std::string owner);
// The owner `ctx` carries; empty when none.
std::string EditOwner(const Context& ctx);

// Calls ReserveRecord when the writer offers it, else succeeds.
Status Reserve(const Context& ctx, Writer& writer, std::string_view entity, const record::ID& id);
// Calls UpdateMany when the writer offers it, else Update for each change.
Status UpdateAll(const Context& ctx, Writer& writer, std::string_view entity,
                 std::span<const RecordUpdate> changes);
// Calls InsertMany when the writer offers it, else Insert for each row.
Result<std::vector<record::ID>> InsertAll(const Context& ctx, Writer& writer,
                                          std::string_view entity,
                                          std::span<const record::ValueMap> rows);
// Calls ReserveRecords when the writer offers reservations, else succeeds.
Status ReserveAll(const Context& ctx, Writer& writer, std::string_view entity,
                  std::span<const record::ID> ids);
// True only when the writer offers NeedsReservations and it answers true.
bool NeedsReservations(Writer& writer);

}  // namespace tessaly::store

#endif  // TESSALY_STORE_CAPABILITIES_H_
