// Durable operations, audit entries and outbox messages of a write unit.
//
// Operation records live in the unit's metadata, audit entries and outbox
// messages in its change set (changelog.h): they become durable when the
// unit commits, with its table writes, and vanish with a rollback. The
// functions here change them for the unit whose stamp they are given and
// note what they touch in its change set; the snapshot calls them under the
// database mutex once it knows it may write. A call that fails leaves
// everything as it was.
#ifndef TESSALY_STORE_ZARERID_EFFECTS_H_
#define TESSALY_STORE_ZARERID_EFFECTS_H_

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "tessaly/base/error.h"
#include "tessaly/store/capabilities.h"
#include "tessaly/store/store.h"
#include "tessaly/store/zarerid/changelog.h"

namespace tessaly::store::zarerid {

// A unit that holds a claim it did not complete cannot commit.
inline constexpr ErrorKind ErrIncompleteClaim{"zarerid: incomplete operation claim"};

// The identity text under which the operation's record is kept: the compact
// JSON object of the key, members Principal, Command, ID and Name in that
// order. Keys that differ in any member, Name included, differ here.
std::string operationID(const OperationKey& key);

// The key may be used by the unit: its principal is not empty and is the
// stamp's actor.
bool validActor(const OperationKey& key, const Stamp& stamp);

// With no record under the key, records a claim with the fingerprint and
// answers not done. A complete record with the same fingerprint answers
// done with a copy of its result (empty when it has none), read from its
// file in `private_dir` when it is kept in one (results.h). Another
// fingerprint, or a claim not yet complete, is ErrOperationReuse; a key the
// unit may not use, an empty ID or Command, or an empty fingerprint is
// ErrUnknown.
Result<Claim> claimOperation(metadata& md, changeSet& changes, const Stamp& stamp,
                             const OperationKey& key, std::string_view fingerprint,
                             const std::string& private_dir);

// Completes the open claim under the key with a copy of `result` (present,
// perhaps empty); the fingerprint stays. No claim, or a complete one, is
// ErrOperationReuse; a key the unit may not use or an absent result is
// ErrUnknown.
Status completeOperation(metadata& md, changeSet& changes, const Stamp& stamp,
                         const OperationKey& key, std::optional<std::string_view> result);

// Replaces the result of the complete operation under the key by a copy of
// `result`, as completed at the stamp's time; a result it held in a file
// no longer names the file, which goes once the unit has committed
// (releasedResults). None complete is ErrNotFound; a key the unit may not
// use is ErrUnknown.
Status replaceOperationResult(metadata& md, changeSet& changes, const Stamp& stamp,
                              const OperationKey& key, std::string_view result);

// Times and retires the complete operations as a fold at `now` writes
// them: one without a completion time takes `now`, and one completed more
// than `days` days before `now` is dropped, since no client can still
// resend its request; a claim of its key then runs anew. Incomplete
// records stay. Gives the identities dropped.
std::set<std::string> timeOperations(metadata& md, Instant now, int days);

// A copy of the result of the complete operation under the key, whoever its
// principal, read as a claim reads it; ErrNotFound when it is missing or
// not complete.
Result<std::string> readOperation(const metadata& md, const OperationKey& key,
                                  const std::string& private_dir);

// Appends an audit entry with the key, the stamp and a copy of the
// (present) payload; entries are never merged. ErrUnknown as for a claim.
Status appendAudit(changeSet& changes, const Stamp& stamp, const OperationKey& key,
                   std::optional<std::string_view> payload);

// Appends an outbox message with the key, the stamp, the (non-empty) kind
// and message key and a copy of the (present) payload, and enters it in
// the repeat index `outbox`. A message with the same key, kind and message
// key in the index makes the call succeed with nothing added when its
// payload is the same byte for byte, and fail with ErrOperationReuse
// otherwise.
Status enqueueOutbox(outboxIndex& outbox, changeSet& changes, const Stamp& stamp,
                     const OperationKey& key, std::string_view kind, std::string_view message_key,
                     std::optional<std::string_view> payload);

// ErrIncompleteClaim when an operation the unit claimed is not complete:
// the first check of a unit's commit, before anything of it is saved.
Status checkClaims(const metadata& md, const changeSet& changes);

}  // namespace tessaly::store::zarerid

#endif  // TESSALY_STORE_ZARERID_EFFECTS_H_
