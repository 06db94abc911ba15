// Durable operations, audit entries and outbox messages of a write unit.
//
// They live in the unit's metadata: they become durable when the unit
// commits, with its table writes, and vanish with a rollback. The functions
// here change a metadata for the unit whose stamp they are given; the
// snapshot calls them under the database mutex once it knows it may write.
// A call that fails leaves the metadata as it was.
//
// Nothing here removes an operation record, an audit entry or an outbox
// message.
#ifndef TESSALY_STORE_ZARERID_EFFECTS_H_
#define TESSALY_STORE_ZARERID_EFFECTS_H_

#include <optional>
#include <string>
#include <string_view>

#include "tessaly/base/error.h"
#include "tessaly/store/capabilities.h"
#include "tessaly/store/store.h"

namespace tessaly::store::zarerid {

struct metadata;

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
// done with a copy of its result (empty when it has none). Another
// fingerprint, or a claim not yet complete, is ErrOperationReuse; a key the
// unit may not use, an empty ID or Command, or an empty fingerprint is
// ErrUnknown.
Result<Claim> claimOperation(metadata& md, const Stamp& stamp, const OperationKey& key,
                             std::string_view fingerprint);

// Completes the open claim under the key with a copy of `result` (present,
// perhaps empty); the fingerprint stays. No claim, or a complete one, is
// ErrOperationReuse; a key the unit may not use or an absent result is
// ErrUnknown.
Status completeOperation(metadata& md, const Stamp& stamp, const OperationKey& key,
                         std::optional<std::string_view> result);

// Times and retires the complete operations as a unit that began at `now`
// saves them: one without a completion time takes `now`, and one completed
// more than `days` days before `now` is dropped, since no client can still
// resend its request; a claim of its key then runs anew. Incomplete
// records stay.
void timeOperations(metadata& md, Instant now, int days);

// A copy of the result of the complete operation under the key, whoever its
// principal; ErrNotFound when it is missing or not complete.
Result<std::string> readOperation(const metadata& md, const OperationKey& key);

// Appends an audit entry with the key, the stamp and a copy of the
// (present) payload; entries are never merged. ErrUnknown as for a claim.
Status appendAudit(metadata& md, const Stamp& stamp, const OperationKey& key,
                   std::optional<std::string_view> payload);

// Appends an outbox message with the key, the stamp, the (non-empty) kind
// and message key and a copy of the (present) payload. A message with the
// same key, kind and message key already there makes the call succeed with
// nothing added when its payload is the same byte for byte, and fail with
// ErrOperationReuse otherwise.
Status enqueueOutbox(metadata& md, const Stamp& stamp, const OperationKey& key,
                     std::string_view kind, std::string_view message_key,
                     std::optional<std::string_view> payload);

// ErrIncompleteClaim when an operation record of `md` is not complete: the
// first check of a unit's commit, before anything of it is saved.
Status checkClaims(const metadata& md);

}  // namespace tessaly::store::zarerid

#endif  // TESSALY_STORE_ZARERID_EFFECTS_H_
