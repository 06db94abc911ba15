// Command units: what the body of a durable operation works with, its
// writer, and the deep copies of requests.
#include "tessaly/engine/units.h"

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <utility>

#include "tessaly/base/json_codec.h"

namespace tessaly::engine {
namespace {

// Whether `values` has exactly the names and kinds of the dialog draft's
// values.
bool dialogShape(const record::ValueMap& values, const record::Draft& draft) {
  // Stands in for a draft without values, so that then an empty map alone fits.
  const record::ValueMap none;
  const record::ValueMap& want = draft.Values ? *draft.Values : none;
  // Equal sizes plus finding each wanted name leave no room for extra names, so the loop need not
  // run the other way.
  if (values.size() != want.size()) return false;
  for (const auto& [name, v] : want) {
    auto it = values.find(name);
    if (it == values.end() || it->second.Kind() != v.Kind()) return false;
  }
  return true;
}

// Whether `answer` has the form the decision asks for. An answer to a
// buttons decision gets its Cancelled from the button it names.
bool answerFits(const work::Decision& decision, const std::optional<record::Draft>& dialog,
                work::Answer& answer) {
  // An answer to a dialog decision may leave out the echo of the dialog altogether or give it in
  // full, with the right name and shape; half an echo is refused. It names no button, and it
  // carries values exactly when it is not cancelled, apart from a dialog that has none.
  if (decision.Dialog) {
    if (!dialog) return false;
    const bool echoed =
        (answer.Dialog.empty() && answer.DialogValues.empty()) ||
        (answer.Dialog == decision.Dialog->Name && dialogShape(answer.DialogValues, *dialog));
    if (!echoed || !answer.Button.empty()) return false;
    return answer.Cancelled ? answer.Values.empty() : dialogShape(answer.Values, *dialog);
  }
  // A buttons decision takes nothing that belongs to a dialog.
  if (!answer.Dialog.empty() || !answer.DialogValues.empty() || !answer.Values.empty()) {
    return false;
  }
  bool offered = false;
  for (const work::Button& button : decision.Buttons)
    offered = offered || button.ID == answer.Button;
  // The caller may not claim a cancel with another button. With Cancel "no", the pair "yes" and
  // Cancelled is refused, while "no" without Cancelled is accepted and gets the flag on the next
  // line.
  if (!offered || (answer.Cancelled && answer.Button != decision.Cancel)) return false;
  answer.Cancelled = !decision.Cancel.empty() && answer.Button == decision.Cancel;
  return true;
}

// The JSON text of an audit entry; raw details that are no JSON text are
// refused rather than stored.
Result<std::string> auditText(const work::AuditEntry& entry) {
  json::Writer out;
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "Action", entry.Action));
  TY_TRY(json::WriteMember(out, "Affected", entry.Affected));
  out.Key("Details");
  if (entry.Details.empty()) {
    out.Null();
  } else {
    // Parsed for the check alone; the text is then written exactly as it was given. Empty details
    // become null above, as they would not parse.
    TY_TRY(json::Parse(entry.Details));
    out.Raw(entry.Details);
  }
  TY_TRY(json::WriteMember(out, "Related", entry.Related));
  out.EndObject();
  return out.text();
}

}  // namespace

// The admission travels in the returned context, so it reaches just the calls that are given that
// context.
Context withReportAdmission(const Context& ctx, work::OperationID root) {
  return WithValue(ctx, reportAdmission{.root = std::move(root)});
}

// Parts of one operation share principal, command and ID and differ in the name. Independent uses
// this to reach the stored result of a named part.
store::OperationKey operationKey(const work::OperationID& op, std::string_view name) {
  return {.Principal = op.Principal, .Command = op.Command, .ID = op.ID, .Name = std::string(name)};
}

// Requests are plain values: a copy shares nothing with its source.
work::Request cloneRequest(const work::Request& request) { return request; }

// An offer to some other kind of Unit is silently ignored, since the cast then gives null.
void OfferReport(work::Unit& unit, const ReportOffer& offer) {
  if (auto* own = dynamic_cast<commandUnit*>(&unit); own != nullptr) own->setReportOffer(offer);
}

// ---- The writer.

Result<record::Record> commandWriter::Get(const Context& ctx, std::string_view entity,
                                          const record::ID& id) {
  // Reads, here and in Query and Select, go straight to the transaction: they still run after an
  // abort, and their errors do not abort the unit. The body may therefore handle a failed read and
  // go on.
  return tx_.Get(ctx, entity, id);
}

Result<std::unique_ptr<store::Rows>> commandWriter::Query(const Context& ctx, std::string_view name,
                                                          const std::vector<value::Value>& args) {
  return tx_.Query(ctx, name, args);
}

Result<store::Page> commandWriter::Select(const Context& ctx, const store::Select& select) {
  return tx_.Select(ctx, select);
}

// The pattern for the writes below: once the unit is aborted, return the recorded error without
// touching the transaction; otherwise run the call and record its failure. A body that ignores a
// failed write thus cannot make further ones through this writer.
Result<record::ID> commandWriter::Insert(const Context& ctx, std::string_view entity,
                                         const record::ValueMap& values) {
  if (unit_.abort_) return std::unexpected(*unit_.abort_);
  Result<record::ID> id = tx_.Insert(ctx, entity, values);
  if (!id) return unit_.failWith(std::move(id).error());
  return id;
}

Status commandWriter::Update(const Context& ctx, std::string_view entity, const record::ID& id,
                             std::int64_t expected, const record::ValueMap& values) {
  if (unit_.abort_) return std::unexpected(*unit_.abort_);
  if (Status done = tx_.Update(ctx, entity, id, expected, values); !done) {
    return unit_.failWith(std::move(done).error());
  }
  return {};
}

Status commandWriter::SoftDelete(const Context& ctx, std::string_view entity, const record::ID& id,
                                 std::int64_t expected) {
  if (unit_.abort_) return std::unexpected(*unit_.abort_);
  if (Status done = tx_.SoftDelete(ctx, entity, id, expected); !done) {
    return unit_.failWith(std::move(done).error());
  }
  return {};
}

Status commandWriter::Restore(const Context& ctx, std::string_view entity, const record::ID& id,
                              std::int64_t expected) {
  if (unit_.abort_) return std::unexpected(*unit_.abort_);
  if (Status done = tx_.Restore(ctx, entity, id, expected); !done) {
    return unit_.failWith(std::move(done).error());
  }
  return {};
}

Status commandWriter::HardDelete(const Context& ctx, std::string_view entity, const record::ID& id,
                                 std::int64_t expected) {
  if (unit_.abort_) return std::unexpected(*unit_.abort_);
  if (Status done = tx_.HardDelete(ctx, entity, id, expected); !done) {
    return unit_.failWith(std::move(done).error());
  }
  return {};
}

// Drawing a number follows the rule for writes, so a failure aborts the unit even though no record
// is involved.
Result<std::int64_t> commandWriter::Next(const Context& ctx, std::string_view sequence) {
  if (unit_.abort_) return std::unexpected(*unit_.abort_);
  Result<std::int64_t> next = tx_.Next(ctx, sequence);
  if (!next) return unit_.failWith(std::move(next).error());
  return next;
}

Result<std::int64_t> commandWriter::Exec(const Context& ctx, std::string_view name,
                                         const std::vector<value::Value>& args) {
  if (unit_.abort_) return std::unexpected(*unit_.abort_);
  Result<std::int64_t> count = tx_.Exec(ctx, name, args);
  if (!count) return unit_.failWith(std::move(count).error());
  return count;
}

Status commandWriter::ReserveRecord(const Context& ctx, std::string_view entity,
                                    const record::ID& id) {
  if (unit_.abort_) return std::unexpected(*unit_.abort_);
  if (Status done = store::Reserve(ctx, tx_, entity, id); !done) {
    return unit_.failWith(std::move(done).error());
  }
  return {};
}

Status commandWriter::ReserveRecords(const Context& ctx, std::string_view entity,
                                     std::span<const record::ID> ids) {
  if (unit_.abort_) return std::unexpected(*unit_.abort_);
  if (Status done = store::ReserveAll(ctx, tx_, entity, ids); !done) {
    return unit_.failWith(std::move(done).error());
  }
  return {};
}

// Asks about the transaction without changing it, so there is no abort check.
bool commandWriter::NeedsReservations() const { return store::NeedsReservations(tx_); }

// The batch goes to the store in one call, and an error from it aborts the unit as a single failed
// update would.
Status commandWriter::UpdateMany(const Context& ctx, std::string_view entity,
                                 std::span<const store::RecordUpdate> changes) {
  if (unit_.abort_) return std::unexpected(*unit_.abort_);
  if (Status done = store::UpdateAll(ctx, tx_, entity, changes); !done) {
    return unit_.failWith(std::move(done).error());
  }
  return {};
}

Result<std::vector<record::ID>> commandWriter::InsertMany(const Context& ctx,
                                                          std::string_view entity,
                                                          std::span<const record::ValueMap> rows) {
  // As for a single insert, the abort check comes first, so no part of the batch is sent after an
  // earlier failure.
  if (unit_.abort_) return std::unexpected(*unit_.abort_);
  Result<std::vector<record::ID>> ids = store::InsertAll(ctx, tx_, entity, rows);
  if (!ids) return unit_.failWith(std::move(ids).error());
  return ids;
}

// ---- The unit.

commandUnit::commandUnit(const Engine& engine, store::Tx& tx, store::EffectsTx& effects,
                         app::Session session, work::Request request, store::OperationKey key,
                         Instant now, std::string parent_fingerprint)
    : engine_(engine),
      tx_(tx),
      effects_(effects),
      session_(std::move(session)),
      req_(std::move(request)),
      answers_(req_),
      key_(std::move(key)),
      now_(now),
      parent_fingerprint_(std::move(parent_fingerprint)),
      writer_(tx, *this) {}

// The first error stays. If an update fails with one error and an audit entry with another, later
// calls keep returning the update's.
void commandUnit::fail(const Error& err) {
  if (!abort_) abort_ = err;
}

// Records a copy first and then moves the error out; swapping the two lines would record a
// moved-from error. The caller gets this error even when abort_ already holds an earlier one.
std::unexpected<Error> commandUnit::failWith(Error err) {
  fail(err);
  return std::unexpected(std::move(err));
}

// A refusal aborts the unit, so the body cannot skip past it and write anyway. Unlike the writes,
// this asks the engine even after an abort.
Status commandUnit::Authorize(const Context& ctx, auth::Action action, const auth::Target& target) {
  if (Status allowed = engine_.allow(ctx, session_.Principal, action, target); !allowed) {
    return failWith(std::move(allowed).error());
  }
  return {};
}

namespace {

using answerKey = std::pair<std::string_view, std::string_view>;

// The key is made of views into the answer, so sorting and searching copy no strings.
answerKey keyOf(const work::Answer* answer) { return {answer->Scope, answer->DecisionID}; }

}  // namespace

// Holds pointers into the request's answers, so the request must outlive the index and its Answers
// must not be changed. The unit therefore indexes its own req_, not the constructor's argument,
// which is moved from. The stable sort keeps answers with equal keys in request order.
answerIndex::answerIndex(const work::Request& request) : revision_(request.Revision) {
  sorted_.reserve(request.Answers.size());
  for (const work::Answer& answer : request.Answers) sorted_.push_back(&answer);
  std::ranges::stable_sort(sorted_, std::less{}, keyOf);
}

// Returns a request with at most one answer, found by binary search on scope and decision ID.
// Revision and Answers are the fields filled in, which are the ones requireAnswer reads.
work::Request answerIndex::narrowed(std::string_view scope, const work::Decision& decision) const {
  work::Request out{.Revision = revision_};
  for (const work::Answer* answer :
       std::ranges::equal_range(sorted_, answerKey{scope, decision.ID}, std::less{}, keyOf)) {
    // Facts and revision are not part of the sort key, so they are compared here. Taking the first
    // match in request order gives the same answer as the scan in requireAnswer would.
    if (answer->Facts == decision.Facts && answer->Revision == revision_) {
      out.Answers.push_back(*answer);
      break;
    }
  }
  return out;
}

Result<work::Answer> Engine::requireAnswer(const Context& ctx, const app::Session& session,
                                           const work::Request& request, std::string_view scope,
                                           const work::Decision& decision) const {
  // The draft is made before the search, so a decision whose draft fails reports that error even
  // when it has no answer yet.
  TY_ASSIGN_OR_RETURN(std::optional<record::Draft> dialog, decisionDraft(ctx, session, decision));
  const work::Answer* found = nullptr;
  for (const work::Answer& answer : request.Answers) {
    // An answer counts only for the facts and the revision it was given for. One made at revision
    // 3 is passed over in a request at revision 4, and the decision is asked again.
    if (answer.Scope == scope && answer.DecisionID == decision.ID &&
        answer.Facts == decision.Facts && answer.Revision == request.Revision) {
      found = &answer;
      break;
    }
  }
  // A missing answer travels as an error that carries a copy of the decision, so the caller can
  // put the question.
  if (found == nullptr) {
    return std::unexpected(MakeError(work::DecisionRequired{.Decision = cloneDecision(decision)}));
  }
  // Works on a copy because answerFits may set Cancelled, and the request is const.
  work::Answer answer = *found;
  if (!answerFits(decision, dialog, answer)) return std::unexpected(Error(ErrInput));
  return answer;
}

// The same decision ID may occur once in each scope, but not twice in one; an empty ID is refused
// outright. The set holds views into the answers, which stay in place for the whole call.
bool uniqueAnswers(const std::vector<work::Answer>& answers) {
  std::set<std::pair<std::string_view, std::string_view>> answered;
  for (const work::Answer& answer : answers) {
    if (answer.DecisionID.empty() || !answered.emplace(answer.Scope, answer.DecisionID).second) {
      return false;
    }
  }
  return true;
}

Result<work::Answer> commandUnit::Require(const Context& ctx, const work::Decision& decision) {
  if (abort_) return std::unexpected(*abort_);
  // The unit's own key name serves as the scope, so parts of one operation do not take each
  // other's answers. Narrowing first spares the engine a scan of all the answers on each call.
  Result<work::Answer> answer =
      engine_.requireAnswer(ctx, session_, answers_.narrowed(key_.Name, decision), key_.Name,
                            decision);
  // An unanswered decision aborts the unit too: later writes return the DecisionRequired error and
  // do nothing.
  if (!answer) return failWith(std::move(answer).error());
  return answer;
}

// Has three outcomes: an empty optional when nothing is stored under the name, the stored result,
// or an error that aborts the unit.
Result<std::optional<work::Result>> commandUnit::Independent(const Context& ctx,
                                                             std::string_view name) {
  if (abort_) return std::unexpected(*abort_);
  if (name.empty()) return failWith(Error(ErrInput));
  Result<std::string> bytes = effects_.ReadOperation(ctx, operationKey(req_.Op, name));
  if (!bytes) {
    // Not found is an ordinary answer here, so it must not go through failWith.
    if (bytes.error().Is(store::ErrNotFound)) return std::optional<work::Result>{};
    return failWith(std::move(bytes).error());
  }
  Result<storedCommandResult> stored = decodeCommandResult(*bytes);
  if (!stored) return failWith(std::move(stored).error());
  // The stored result must come from a parent with the same fingerprint. The test for empty is
  // separate so that two empty fingerprints do not count as a match.
  if (stored->ParentFingerprint.empty() || stored->ParentFingerprint != parent_fingerprint_) {
    return failWith(Error(store::ErrOperationReuse));
  }
  return std::optional<work::Result>(std::move(stored->Result));
}

Status commandUnit::Audit(const Context& ctx, const work::AuditEntry& entry) {
  if (abort_) return std::unexpected(*abort_);
  if (entry.Action.empty()) return failWith(Error(ErrInput));
  // The text is complete before the store is called, so details that do not parse append nothing.
  Result<std::string> text = auditText(entry);
  if (!text) return failWith(std::move(text).error());
  if (Status appended = effects_.AppendAudit(ctx, key_, *text); !appended) {
    return failWith(std::move(appended).error());
  }
  return {};
}

Status commandUnit::Outbox(const Context& ctx, const work::Message& message) {
  if (abort_) return std::unexpected(*abort_);
  // Copies the payload byte for byte, zero bytes included, as the range constructor does not stop
  // at them.
  const std::string payload(message.Payload.begin(), message.Payload.end());
  // Queued under the unit's own key, like its audit entries, and a failure aborts the unit just as
  // a failed write does.
  if (Status queued = effects_.EnqueueOutbox(ctx, key_, message.Kind, message.Key, payload);
      !queued) {
    return failWith(std::move(queued).error());
  }
  return {};
}

}  // namespace tessaly::engine
