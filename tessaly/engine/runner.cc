// The durable operation runner: work that completes exactly once, claimed
// and completed with a stored result in the transaction of its writes,
// replayed when asked again, and run again from the start after a question
// is answered or an independent sub-operation completed.
#include <algorithm>
#include <memory>
#include <set>
#include <span>
#include <spanstream>
#include <string>
#include <utility>
#include <vector>

#include "tessaly/base/huge_pages.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/base/json_parse.h"
#include "tessaly/engine/units.h"
#include "tessaly/engine/internal.h"
#include "tessaly/engine/report_internal.h"
#include "tessaly/store/tables.h"
#include "tessaly/store/unwritten.h"

namespace tessaly::engine {
namespace {

// How a failed pass ends a run: by one of the errors the runner handles
// itself, or by passing the error on.
enum class passFailure : std::uint8_t { cancelled, question, independent, retry, other };

// The first match wins, so an error that is both a cancel and a retry counts as a cancel. Both run
// loops branch on the answer, and `undone` uses it to leave the runner's own errors alone.
passFailure classify(const Error& err) {
  if (err.Is(work::ErrCancelled)) return passFailure::cancelled;
  if (err.As<work::DecisionRequired>() != nullptr) return passFailure::question;
  if (err.As<work::IndependentRequired>() != nullptr) return passFailure::independent;
  if (err.Is(store::ErrRetry)) return passFailure::retry;
  return passFailure::other;
}

// Whether a pass that failed with `err` runs again: a store retry while
// attempts are left, which `retries` counts over the whole run.
bool retryAgain(const Error& err, int& retries) {
  // The first attempt is not a retry: with a MaxAttempts of 3, `retries` may go from 0 to 1 and to
  // 2, and the third failure is final.
  if (!err.Is(store::ErrRetry) || retries >= MaxAttempts - 1) return false;
  ++retries;
  return true;
}

// The error `err` of a pass that failed before its commit, once its
// transaction `tx` is rolled back: marked as having left the database as
// it was when the rollback says nothing was written, so that the failure
// can be answered as the outcome rather than as one still to confirm. The
// runner's own errors (a question, a cancel, a retry) pass as they are.
Error undone(store::Tx& tx, Error err) {
  if (classify(err) != passFailure::other || err.As<store::NotWritten>() != nullptr) return err;
  // Rolled back here and not left to the deleter of the transaction, which could not hand on the
  // status that decides about the mark.
  const Status rolled = tx.Rollback();
  if (rolled || rolled.error().As<store::NotWritten>() != nullptr) {
    return store::Unwritten(err);
  }
  return err;
}

CommandExecution outcomeOnly(std::string outcome) {
  CommandExecution out;
  out.Result.Outcome = std::move(outcome);
  return out;
}

}  // namespace

// ---- Stored completions.

Status storedCommandResult::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "Format", Format));
  TY_TRY(json::WriteMember(out, "Entity", Entity));
  TY_TRY(json::WriteMember(out, "Fingerprint", Fingerprint));
  TY_TRY(json::WriteMember(out, "ParentFingerprint", ParentFingerprint));
  TY_TRY(json::WriteMember(out, "Result", Result));
  // Left out when empty, so a completion without trailing text is written without this member.
  if (!Trailing.empty()) TY_TRY(json::WriteMember(out, "Trailing", Trailing));
  out.EndObject();
  return {};
}

Result<storedCommandResult> storedCommandResult::ReadJSON(const nlohmann::json& tree,
                                                          std::string_view where) {
  storedCommandResult out;
  // Starts from 0, so that bytes which name no format pass for neither 1 nor 2 when they are
  // decoded.
  out.Format = 0;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  if (!present) return out;
  TY_TRY(json::ReadMember(tree, "Format", out.Format));
  TY_TRY(json::ReadMember(tree, "Entity", out.Entity));
  TY_TRY(json::ReadMember(tree, "Fingerprint", out.Fingerprint));
  TY_TRY(json::ReadMember(tree, "ParentFingerprint", out.ParentFingerprint));
  TY_TRY(json::ReadMember(tree, "Result", out.Result));
  TY_TRY(json::ReadMember(tree, "Trailing", out.Trailing));
  return out;
}

// Without rows the completion is one JSON object. With rows it is an object of format 2, directly
// followed by their raw text, and `Trailing` holds the name under which decodeCommandResult puts
// that text back. The members of the result are listed one by one for format 2, so a new member of
// work::Result has to be added there, or it is lost whenever rows are present.
Result<std::string> encodeCommandResult(const storedCommandResult& stored) {
  const auto rows = stored.Result.Data.find(std::string(kDataRows));
  if (rows == stored.Result.Data.end()) {
    // A large result of another kind: room for its texts and their escapes
    // at once, not grown and copied step by step.
    std::size_t bytes = 1024;
    for (const auto& [name, text] : stored.Result.Data) bytes += name.size() + text.size();
    json::Writer out;
    // A quarter is added for escapes: 7168 bytes of names and texts make 8192 with the fixed part,
    // and 10240 are reserved.
    out.Reserve(bytes + bytes / 4);
    TY_TRY(stored.WriteJSON(out));
    return std::move(out).Take();
  }
  // The object holds everything but the rows, which follow it as they are:
  // many megabytes a large report's, of which no byte is escaped again.
  storedCommandResult head{.Format = 2,
                           .Entity = stored.Entity,
                           .Fingerprint = stored.Fingerprint,
                           .ParentFingerprint = stored.ParentFingerprint,
                           .Result = {.OwnerVersion = stored.Result.OwnerVersion,
                                      .Outcome = stored.Result.Outcome,
                                      .Message = stored.Result.Message,
                                      .Navigation = stored.Result.Navigation,
                                      .Created = stored.Result.Created,
                                      .Replacements = stored.Result.Replacements},
                           .Trailing = rows->first};
  for (const auto& [name, text] : stored.Result.Data) {
    // The rows must stay out of the object, as decoding refuses one that already holds the
    // trailing name.
    if (name != rows->first) head.Result.Data.emplace(name, text);
  }
  json::Writer out;
  TY_TRY(head.WriteJSON(out));
  std::string bytes;
  ReserveLarge(bytes, out.text().size() + rows->second.size());
  bytes += out.text();
  bytes += rows->second;
  return bytes;
}

Result<storedCommandResult> decodeCommandResult(std::string_view bytes) {
  const Error invalid_format = Error::New("engine: invalid command completion format");
  Result<storedCommandResult> stored = json::FromText<storedCommandResult>(bytes);
  if (stored) {
    if (stored->Format != 1 || !stored->Trailing.empty()) return std::unexpected(invalid_format);
  } else {
    // A completion of format 2 is an object and the text that follows it:
    // refused whole, it is read as the two.
    std::ispanstream in(std::span<const char>(bytes.data(), bytes.size()));
    // Reads the object alone and relies on the stream then standing right behind it. If the object
    // takes 200 bytes, `at` is 200 and the rows are everything from there on.
    Result<nlohmann::json> tree = json::ParseFirst(in);
    Result<storedCommandResult> head =
        tree ? storedCommandResult::ReadJSON(*tree)
             : Result<storedCommandResult>(std::unexpected(tree.error()));
    const std::streamoff at = head ? static_cast<std::streamoff>(in.tellg()) : -1;
    if (!head || head->Format != 2 || at < 0 || static_cast<std::size_t>(at) > bytes.size()) {
      // Reports why the bytes failed as a single text, not what went wrong in the second attempt.
      return std::unexpected(Errorf("engine: invalid command completion: {}", stored.error()));
    }
    // With the name already taken, the emplace below would keep the old entry and silently drop
    // the rows.
    if (head->Trailing.empty() || head->Result.Data.contains(head->Trailing)) {
      return std::unexpected(invalid_format);
    }
    head->Result.Data.emplace(head->Trailing, std::string(bytes.substr(static_cast<std::size_t>(at))));
    stored = std::move(head);
  }
  // Holds for both formats. unitPass completes an operation with the outcome "done" alone, so
  // another one here was not stored by it.
  if (stored->Fingerprint.empty() || stored->Result.Outcome != "done") {
    return std::unexpected(invalid_format);
  }
  return stored;
}

// ---- The runner.

Result<CommandExecution> Engine::runDurable(const Context& ctx, const app::Session& session,
                                            const work::Request& request, const admitFunc& admit,
                                            const prepareFunc& prepare,
                                            const bodyFunc& execute) const {
  // The request is checked in full before the first transaction: no owner above it, an operation
  // that belongs to the user of the session, and a business date that is not null.
  TY_TRY(forbidNestedOwner(ctx));
  if (session.Principal.user_id.empty() || session.Principal.user_id != request.Op.Principal ||
      request.Op.ID.empty() || request.Revision < 0) {
    return std::unexpected(Errorf("{}: operation identity", ErrInput));
  }
  if (session.BusinessDate.Kind() != value::Date || session.BusinessDate.IsNull()) {
    return std::unexpected(Errorf("{}: business date required", ErrInput));
  }
  // All passes work on these copies, so the request keeps matching its fingerprint whatever
  // becomes of the caller's objects.
  const app::Session s = session;
  work::Request r = cloneRequest(request);
  // Taken over the business date too, so the same operation asked again for another date can be
  // told from a repeat.
  const std::string fingerprint = work::RequestFingerprint(r, s.BusinessDate);
  if (!request.Op.Fingerprint.empty() && request.Op.Fingerprint != fingerprint) {
    return std::unexpected(Error(store::ErrOperationReuse));
  }
  r.Op.Fingerprint = fingerprint;
  // Carries the fingerprint of the outermost request down to unitPass, which stores it with the
  // completion of this operation and of the independent ones under it.
  const Context run = WithValue(ctx, durableParentKey{.fingerprint = fingerprint});

  if (!uniqueAnswers(r.Answers)) return std::unexpected(Errorf("{}: answer identity", ErrInput));
  const store::OperationKey key = operationKey(r.Op, "");

  // Declared outside the loop, so a restart does not give back retries already used. A retry in
  // turn also uses up one of the MaxPasses rounds.
  int retries = 0;
  for (int restart = 0;; ++restart) {
    if (restart >= MaxPasses) return std::unexpected(Errorf("{}: command restart limit", ErrState));
    TY_TRY(admit(run, r));
    // A pass without a body just claims the operation and looks for a stored completion, and it
    // ends without a commit. It comes before `prepare`, so an operation already done is answered
    // without preparing it again.
    Result<passResult> replay = unitPass(run, s, r, key, {}, nullptr, admit);
    if (!replay) {
      if (retryAgain(replay.error(), retries)) continue;
      return std::unexpected(std::move(replay).error());
    }
    if (replay->completed) return CommandExecution{.Result = std::move(replay->result)};

    std::vector<work::Decision> decisions;
    if (prepare) {
      // Runs between the two transactions and anew in each round. Its decisions are required by
      // the next pass ahead of the body.
      TY_ASSIGN_OR_RETURN(decisions, prepareCommand(run, s, prepare, r));
    }
    Result<passResult> pass = unitPass(run, s, r, key, decisions, execute, admit);
    // Also the way out for a body that ended with an outcome other than "done", of which nothing
    // was committed.
    if (pass) return CommandExecution{.Result = std::move(pass->result)};

    const Error& err = pass.error();
    switch (classify(err)) {
      case passFailure::cancelled:
        return outcomeOnly("cancelled");
      case passFailure::question:
        return questionExecution(run, s, *err.As<work::DecisionRequired>(), "", r.Revision);
      case passFailure::independent: {
        // A fresh budget for each round, shared by the whole tree of independent saves that this
        // error starts.
        int budget = MaxPasses;
        TY_ASSIGN_OR_RETURN(
            independentResult sub,
            runIndependent(run, s, r, *err.As<work::IndependentRequired>(), admit, {}, budget));
        // A restart means that the sub-operation is committed while this pass is not, so the round
        // begins again. Otherwise its question, cancel or unfinished result becomes the answer of
        // the whole run.
        if (!sub.restart) return std::move(sub.execution);
        continue;
      }
      case passFailure::retry:
      case passFailure::other:
        // An error of the kind `other` is never repeated, as retryAgain accepts nothing but a
        // store retry.
        if (retryAgain(err, retries)) continue;
        break;
    }
    return std::unexpected(err);
  }
}

// Turns a raised question into an answer for the caller. `scope` is empty for a question of the
// operation itself and holds the name of the independent save that asked otherwise.
Result<CommandExecution> Engine::questionExecution(const Context& ctx, const app::Session& session,
                                                   const work::DecisionRequired& raised,
                                                   std::string scope, std::int64_t revision) const {
  // Works on a copy, so the decision inside the error stays as it was raised.
  work::Decision question = cloneDecision(raised.Decision);
  TY_TRY(decisionDraft(ctx, session, question));
  CommandExecution out = outcomeOnly("decision_required");
  out.Decision = std::move(question);
  out.Scope = std::move(scope);
  out.Revision = revision;
  return out;
}

// One attempt in one transaction: admission, claim, then either the replay of a stored completion
// or the body, its completion and the commit. Returning before the commit leaves the transaction
// to its `rollback` deleter, so the claim and the writes of the body stand or fall together.
// Without `fn` it is a mere look for a completion.
Result<Engine::passResult> Engine::unitPass(const Context& ctx, const app::Session& session,
                                            const work::Request& request,
                                            const store::OperationKey& key,
                                            const std::vector<work::Decision>& decisions,
                                            const bodyFunc& fn, const admitFunc& admission) const {
  // Read once, so the stamp of the transaction and the unit handed to the body agree on the time.
  const Instant now = clock_->Now();
  TY_ASSIGN_OR_RETURN(std::unique_ptr<store::Tx> begun,
                      db_->Begin(ctx, store::TxMode::Write,
                                 store::Stamp{.Actor = session.Principal.user_id, .Now = now}));
  const std::unique_ptr<store::Tx, rollback> tx(begun.release());

  // Asked inside the transaction as well, though runDurable has asked before it. Without an
  // admission function the plain right to the command decides.
  if (admission) {
    TY_TRY(admission(ctx, request));
  } else {
    TY_TRY(allow(ctx, session.Principal, auth::ActionCommand,
                 {.entity = request.Entity, .field = {}, .command = request.Op.Command}));
  }
  auto* effects = dynamic_cast<store::EffectsTx*>(tx.get());
  if (effects == nullptr) {
    return std::unexpected(Error::New("engine: driver does not implement durable commands"));
  }
  const durableParentKey* parent = ctx.Value<durableParentKey>();
  // Without a parent in the context the request counts as its own root.
  const std::string root = parent != nullptr ? parent->fingerprint : request.Op.Fingerprint;

  TY_ASSIGN_OR_RETURN(store::Claim claim,
                      effects->ClaimOperation(ctx, key, request.Op.Fingerprint));
  if (claim.Done) {
    TY_ASSIGN_OR_RETURN(storedCommandResult stored, decodeCommandResult(claim.Stored));
    // A stored completion is replayed for the same request under the same root alone. A top
    // operation may have been stored without a parent fingerprint, but a named sub-operation may
    // not: with "save" as the name and no parent stored, the answer is ErrOperationReuse.
    const bool same = stored.Entity == request.Entity &&
                      stored.Fingerprint == request.Op.Fingerprint &&
                      (stored.ParentFingerprint.empty() || stored.ParentFingerprint == root) &&
                      (key.Name.empty() || !stored.ParentFingerprint.empty());
    if (!same) return std::unexpected(Error(store::ErrOperationReuse));
    return passResult{.result = std::move(stored.Result), .completed = true};
  }
  if (!fn) return passResult{};

  TY_TRY(reportUnitAdmission(ctx, *tx, key));
  if (request.Record) {
    const record::Record& asked = *request.Record;
    if (asked.Entity != request.Entity) return std::unexpected(Error(ErrInput));
    const record::ID id = asked.ID.value_or(record::ID{});
    TY_ASSIGN_OR_RETURN(record::Record current, tx->Get(ctx, request.Entity, id));
    TY_TRY(store::Reserve(ctx, *tx, request.Entity, id));
    // The request was made from one version of the record: if it names 3 and the store holds 4,
    // the body does not run and the conflict is built from the current record.
    if (current.Version != asked.Version) {
      return std::unexpected(conflictWith(current, request.Entity, asked.Version));
    }
  }

  commandUnit unit(*this, *tx, *effects, session, request, key, now, root);
  // Comes before the body, so a question raised here ends the pass while the body has written
  // nothing.
  for (const work::Decision& decision : decisions) {
    TY_TRY(unit.Require(ctx, decision));
  }
  Result<work::Result> body = fn(withActiveUnit(ctx, unit), unit, cloneRequest(request));
  // Looked at before the result of the body, so a body that swallowed an error recorded by its
  // unit cannot go on to complete the operation.
  if (unit.abort()) return std::unexpected(*unit.abort());
  if (!body) return std::unexpected(undone(*tx, std::move(body).error()));
  work::Result result = *std::move(body);
  if (result.Outcome.empty()) result.Outcome = "done";
  // Returned without completion or commit, so the writes of the body are dropped and the same
  // request runs again when it is next asked.
  if (result.Outcome != "done") return passResult{.result = std::move(result), .completed = false};

  // The result goes into the stored record and back out: a report's rows
  // are many megabytes of text, not to be copied for one encoding.
  storedCommandResult stored{.Format = 1,
                             .Entity = request.Entity,
                             .Fingerprint = request.Op.Fingerprint,
                             .ParentFingerprint = root,
                             .Result = std::move(result)};
  Result<std::string> bytes = encodeCommandResult(stored);
  // Moved back before `bytes` is checked. The result is returned after the commit and would
  // otherwise be empty.
  result = std::move(stored.Result);
  if (!bytes) return std::unexpected(undone(*tx, std::move(bytes).error()));
  if (Status completed = effects->CompleteOperation(ctx, key, *bytes); !completed) {
    return std::unexpected(undone(*tx, std::move(completed).error()));
  }
  // Its error does not go through `undone`: after a failed commit the runner cannot tell that
  // nothing was written.
  TY_TRY(tx->Commit());
  return passResult{.result = std::move(result), .completed = true};
}

// Runs the save that a failed pass asked for, in a transaction and under a key of its own, and
// tells the caller whether to start over. A save that needs another one calls this method again,
// with the names so far in `ancestors` and the same `budget`.
Result<Engine::independentResult> Engine::runIndependent(
    const Context& ctx, const app::Session& session, const work::Request& parent,
    const work::IndependentRequired& raised, const admitFunc& admit,
    const std::vector<std::string>& ancestors, int& budget) const {
  if (raised.Name.empty() || !raised.Save) {
    return std::unexpected(Errorf("{}: invalid independent save", ErrInput));
  }
  // If A asks for B and B asks for A, the second A is found among its ancestors. The depth limit
  // stops chains in which the names keep changing.
  if (std::ranges::find(ancestors, raised.Name) != ancestors.end() ||
      std::ssize(ancestors) >= MaxIndependentDepth) {
    return std::unexpected(Errorf("{}: cyclic independent save", ErrState));
  }
  std::vector<std::string> chain = ancestors;
  chain.push_back(raised.Name);

  work::Request child = cloneRequest(raised.Request);
  // The operation and its answers come from the parent, so an answer to a question of this save
  // arrives with the parent's next request. Both are set before the fingerprint is taken, which
  // has to equal the raised one.
  child.Op = parent.Op;
  child.Answers = cloneRequest(parent).Answers;
  child.Op.Fingerprint = work::RequestFingerprint(child, session.BusinessDate);
  if (raised.Fingerprint.empty() || raised.Fingerprint != child.Op.Fingerprint) {
    return std::unexpected(Error(store::ErrOperationReuse));
  }
  const store::OperationKey key = operationKey(parent.Op, raised.Name);
  const bodyFunc save = raised.Save;

  // Counted for this save alone, apart from the retries of the parent.
  int retries = 0;
  for (;;) {
    if (budget <= 0) {
      return std::unexpected(Errorf("{}: independent save restart limit", ErrState));
    }
    // Each pass costs one, nested ones included. From 10, a pass that asks for another save, the
    // one pass of that save and the repeat leave 7.
    --budget;
    Result<passResult> pass = unitPass(ctx, session, child, key, {}, save, admit);
    if (pass) {
      // A completed save, freshly run or replayed, sends the parent back to its start. A result
      // other than "done" committed nothing and becomes the final answer.
      return independentResult{.execution = {.Result = std::move(pass->result)},
                               .restart = pass->completed};
    }
    const Error& err = pass.error();
    switch (classify(err)) {
      case passFailure::cancelled:
        return independentResult{.execution = outcomeOnly("cancelled"), .restart = false};
      case passFailure::question: {
        TY_ASSIGN_OR_RETURN(CommandExecution asked,
                            questionExecution(ctx, session, *err.As<work::DecisionRequired>(),
                                              raised.Name, child.Revision));
        return independentResult{.execution = std::move(asked), .restart = false};
      }
      case passFailure::independent: {
        Result<independentResult> nested = runIndependent(
            ctx, session, child, *err.As<work::IndependentRequired>(), admit, chain, budget);
        // An error or a final answer from below is handed up as it is. Otherwise the nested save
        // is committed, and this one runs again.
        if (!nested || !nested->restart) return nested;
        continue;
      }
      case passFailure::retry:
      case passFailure::other:
        if (retryAgain(err, retries)) continue;
        break;
    }
    return std::unexpected(err);
  }
}

Result<std::vector<work::Decision>> Engine::prepareCommand(const Context& ctx,
                                                           const app::Session& session,
                                                           const prepareFunc& prepare,
                                                           const work::Request& request) const {
  // Held in a local because `prepare` works through its tables, which have to last until it
  // returns.
  const app::Session bound = ApplicationSession(session);
  return prepare(ctx, *bound.Tables, cloneRequest(request));
}

// Admits a unit of a report run while the completion of the report is not yet stored. Outside such
// a run the context holds no admission and nothing is checked.
Status Engine::reportUnitAdmission(const Context& ctx, store::Tx& tx,
                                   const store::OperationKey& key) const {
  const reportAdmission* run = ctx.Value<reportAdmission>();
  if (run == nullptr) return {};
  auto* lock = dynamic_cast<store::OperationLockTx*>(&tx);
  if (lock == nullptr) {
    return std::unexpected(Errorf("{}: report admission fence unavailable", ErrState));
  }
  store::OperationKey fence = operationKey(run->root, "");
  // Gives the lock a key apart from that of the report itself: the command LIST is locked as
  // "tessaly.report.admission/LIST".
  fence.Command = "tessaly.report.admission/" + run->root.Command;
  // Taken before the completion is read, since an answer read first could be out of date once the
  // lock is granted.
  TY_TRY(lock->LockOperation(ctx, fence));
  const store::OperationKey root = operationKey(run->root, "");
  // The report's own operation needs no look at its completion, as its claim in this transaction
  // has just found it not done.
  if (key == root) return {};
  auto* effects = dynamic_cast<store::EffectsTx*>(&tx);
  if (effects == nullptr) return std::unexpected(Error(ErrState));
  Result<std::string> sealed = effects->ReadOperation(ctx, root);
  // A stored completion closes the report to further units. ErrNotFound is thus the good case, and
  // other read errors are passed on.
  if (sealed) return std::unexpected(Error(errReportSealed));
  if (sealed.error().Is(store::ErrNotFound)) return {};
  return std::unexpected(std::move(sealed).error());
}

}  // namespace tessaly::engine
