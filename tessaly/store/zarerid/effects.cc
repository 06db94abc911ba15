/*
 * Keeps the operation records of a unit and queues its audit entries and outbox messages. A record
 * goes from absent to claimed to complete: claimOperation opens it, completeOperation fills in its
 * result, and a later claim with the same fingerprint gets that result back instead of a new
 * claim. The writing calls on one key check the key and their arguments first, then note the
 * record's earlier state in the change set, and only then alter it. checkClaims walks those notes
 * to find claims still open, so a claim must be completed before its unit commits.
 */
#include "tessaly/store/zarerid/effects.h"

#include <utility>
#include <vector>

#include "tessaly/base/huge_pages.h"
#include "tessaly/base/json.h"
#include "tessaly/base/quote.h"
#include "tessaly/store/zarerid/changelog.h"
#include "tessaly/store/zarerid/metadata.h"
#include "tessaly/store/zarerid/results.h"

namespace tessaly::store::zarerid {
namespace {

// The checks every writing operation makes of its key.
Status checkKey(const OperationKey& key, const Stamp& stamp) {
  if (!validActor(key, stamp)) {
    return std::unexpected(Errorf("{}: operation principal {} is not the actor {}", ErrUnknown,
                                  Quote(key.Principal), Quote(stamp.Actor)));
  }
  // Name may be empty: it only tells apart operations that share the other three members.
  if (key.ID.empty() || key.Command.empty()) {
    return std::unexpected(Errorf("{}: operation key without ID or command", ErrUnknown));
  }
  return {};
}

// Tells an absent value from an empty one: "" passes, std::nullopt does not.
Status present(std::optional<std::string_view> bytes, std::string_view what) {
  if (!bytes) return std::unexpected(Errorf("{}: no {}", ErrUnknown, what));
  return {};
}

Error reused(const OperationKey& key, std::string_view why) {
  return Errorf("{}: operation {} {}", ErrOperationReuse, operationID(key), why);
}

// Copies the views into strings, since the event stays in the change set after the caller's
// buffers may be gone. Audit entries pass an empty kind and message key.
event makeEvent(const Stamp& stamp, const OperationKey& key, std::string_view kind,
                std::string_view message_key, std::string_view payload) {
  return {
      .Key = key,
      .Stamp = {.Actor = stamp.Actor, .Now = stampTime::FromInstant(stamp.Now)},
      .Kind = std::string(kind),
      .MessageKey = std::string(message_key),
      .Payload = std::string(payload),
  };
}

}  // namespace

std::string operationID(const OperationKey& key) {
  json::Writer out;
  writeKey(out, key);
  return std::move(out).Take();
}

// Equality alone would let an empty principal pass under an empty actor, hence the first test.
bool validActor(const OperationKey& key, const Stamp& stamp) {
  return !key.Principal.empty() && key.Principal == stamp.Actor;
}

Result<Claim> claimOperation(metadata& md, changeSet& changes, const Stamp& stamp,
                             const OperationKey& key, std::string_view fingerprint,
                             const std::string& private_dir) {
  TY_TRY(checkKey(key, stamp));
  if (fingerprint.empty()) {
    return std::unexpected(Errorf("{}: operation claim without fingerprint", ErrUnknown));
  }
  // Creating the map here cannot spoil a failing call: a map made just now holds no record, so the
  // claim below succeeds.
  if (!md.Operations) md.Operations.emplace();
  const std::string id = operationID(key);
  auto found = md.Operations->find(id);
  if (found == md.Operations->end()) {
    // std::nullopt notes that no record existed before the unit. try_emplace keeps the first note,
    // so completing the claim later in the same unit leaves it as std::nullopt.
    changes.operations.try_emplace(id, std::nullopt);
    md.Operations->emplace(id, operation{.Fingerprint = std::string(fingerprint)});
    return Claim{};
  }
  const operation& op = found->second;
  // Tested before completeness, so a differing fingerprint is reported as such even while the
  // claim is open.
  if (op.Fingerprint != fingerprint) {
    return std::unexpected(reused(key, "was claimed with another fingerprint"));
  }
  if (!op.Complete) return std::unexpected(reused(key, "is claimed and not complete"));
  TY_ASSIGN_OR_RETURN(std::string stored, storedResult(private_dir, op));
  return Claim{.Done = true, .Stored = std::move(stored)};
}

Status completeOperation(metadata& md, changeSet& changes, const Stamp& stamp,
                         const OperationKey& key, std::optional<std::string_view> result) {
  TY_TRY(checkKey(key, stamp));
  TY_TRY(present(result, "operation result"));
  const std::string id = operationID(key);
  operation* op = nullptr;
  if (md.Operations) {
    auto found = md.Operations->find(id);
    if (found != md.Operations->end()) op = &found->second;
  }
  if (op == nullptr) return std::unexpected(reused(key, "was not claimed"));
  if (op->Complete) return std::unexpected(reused(key, "is complete already"));
  // The copy has to be taken before the fields below change. For a claim made in this unit the
  // note is there already and stays.
  changes.operations.try_emplace(id, *op);
  op->Complete = true;
  // A report's rows are tens of megabytes: their room faults in by huge
  // pages.
  std::string held;
  ReserveLarge(held, result->size());
  held.assign(*result);
  op->Result = std::move(held);
  op->Completed = stampTime::FromInstant(stamp.Now);
  return {};
}

Status replaceOperationResult(metadata& md, changeSet& changes, const Stamp& stamp,
                              const OperationKey& key, std::string_view result) {
  TY_TRY(checkKey(key, stamp));
  const std::string id = operationID(key);
  operation* op = nullptr;
  if (md.Operations) {
    auto found = md.Operations->find(id);
    if (found != md.Operations->end() && found->second.Complete) op = &found->second;
  }
  if (op == nullptr) return std::unexpected(Errorf("{}: no complete operation {}", ErrNotFound, id));
  // Notes the record while it still names its result file, before the resets below clear that
  // name.
  changes.operations.try_emplace(id, *op);
  op->Result = std::string(result);
  // The file, coding and size described the old result; the new one is held in the record itself.
  op->ResultFile.reset();
  op->ResultCoding.reset();
  op->ResultSize.reset();
  op->Completed = stampTime::FromInstant(stamp.Now);
  return {};
}

std::set<std::string> timeOperations(metadata& md, Instant now, int days) {
  std::set<std::string> dropped;
  if (!md.Operations) return dropped;
  const stampTime loaded = stampTime::FromInstant(now);
  // The product is widened to 64 bits before multiplying, as an int would overflow from 24856 days
  // on. With now at 1700000000 and one day, oldest is 1699913600: a record completed in that very
  // second stays, one completed a second earlier goes.
  const std::int64_t oldest = loaded.seconds - std::int64_t{days} * 24 * 60 * 60;
  for (auto it = md.Operations->begin(); it != md.Operations->end();) {
    operation& op = it->second;
    // Must come before the age test, which reads Completed without checking that it is set.
    if (op.Complete && !op.Completed) op.Completed = loaded;
    if (op.Complete && op.Completed->seconds < oldest) {
      // The identity is copied out before erase destroys the node that holds it.
      dropped.insert(it->first);
      it = md.Operations->erase(it);
    } else {
      ++it;
    }
  }
  return dropped;
}

Result<std::string> readOperation(const metadata& md, const OperationKey& key,
                                  const std::string& private_dir) {
  if (md.Operations) {
    auto found = md.Operations->find(operationID(key));
    if (found != md.Operations->end() && found->second.Complete) {
      return storedResult(private_dir, found->second);
    }
  }
  // A missing map, a missing record and an open claim all end here with the same error.
  return std::unexpected(Errorf("{}: no complete operation {}", ErrNotFound, operationID(key)));
}

Status appendAudit(changeSet& changes, const Stamp& stamp, const OperationKey& key,
                   std::optional<std::string_view> payload) {
  TY_TRY(checkKey(key, stamp));
  TY_TRY(present(payload, "audit payload"));
  // false marks an audit entry among the events, true an outbox message.
  changes.events.emplace_back(false, makeEvent(stamp, key, "", "", *payload));
  return {};
}

Status enqueueOutbox(outboxIndex& outbox, changeSet& changes, const Stamp& stamp,
                     const OperationKey& key, std::string_view kind, std::string_view message_key,
                     std::optional<std::string_view> payload) {
  TY_TRY(checkKey(key, stamp));
  if (kind.empty() || message_key.empty()) {
    return std::unexpected(Errorf("{}: outbox message without kind or message key", ErrUnknown));
  }
  TY_TRY(present(payload, "outbox payload"));
  outboxKey index{operationID(key), std::string(kind), std::string(message_key)};
  // The index holds digests, not payloads, so a repeat is recognised by comparing digests.
  const std::string sum = payloadDigest(*payload);
  // Looked up before anything is appended, so neither a repeat nor a refusal leaves a trace in the
  // change set.
  if (auto found = outbox.find(index); found != outbox.end()) {
    if (found->second == sum) return {};
    return std::unexpected(Errorf("{}: outbox message {} {} of operation {} has another payload",
                                  ErrOperationReuse, Quote(kind), Quote(message_key),
                                  std::get<0>(index)));
  }
  changes.events.emplace_back(true, makeEvent(stamp, key, kind, message_key, *payload));
  // Copies index, which the next statement moves from; the two cannot change places.
  changes.outbox.emplace(index, sum);
  outbox.emplace(std::move(index), sum);
  return {};
}

Status checkClaims(const metadata& md, const changeSet& changes) {
  // Walks just the records this unit noted. The functions above note one only once the map exists,
  // so a unit with no notes never reaches the dereference.
  for (const auto& [id, before] : changes.operations) {
    auto found = md.Operations->find(id);
    // A noted record that is no longer in the map does not hold up the commit.
    if (found != md.Operations->end() && !found->second.Complete) {
      return std::unexpected(Error(ErrIncompleteClaim));
    }
  }
  return {};
}

}  // namespace tessaly::store::zarerid
