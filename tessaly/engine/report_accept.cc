// Accepted report requests: receipts stored once under the user's
// operation identity, read back, bound to a session and run; the seal that
// completes a run's root exactly once; and the cancel.
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "tessaly/app/report_json.h"
#include "tessaly/base/hash.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/base/log.h"
#include "tessaly/engine/report_internal.h"
#include "tessaly/engine/units.h"
#include "tessaly/report/definition/parameters.h"

namespace tessaly::engine {

namespace definition = report::definition;

namespace {

// An envelope above 8 MiB (8 * 1024 * 1024 bytes) is refused both when a request is stored and
// when it is read back. The two checks must share the limit, or a receipt could be stored that no
// recovery would accept.
constexpr std::size_t kMaxEnvelope = 8'388'608;
constexpr std::size_t kMaxBody = 1'048'576;
constexpr std::size_t kMaxReportID = 128;
constexpr std::size_t kMaxOperationID = 200;
constexpr std::string_view kReceiptName = "accepted";

// The default dates of a ReportContext have the date kind but are null, so testing the kind alone
// would let an unset day through.
bool nonNullDate(const value::Value& v) { return v.Kind() == value::Date && !v.IsNull(); }

// Lengths count bytes and the limits are inclusive: a report ID of 128 bytes passes, one of 129
// does not. The set of refused characters is given its length, 3, because the literal holds a NUL
// and would otherwise end before it. An operation ID may hold slashes, but no NUL.
bool validReportReceiptIdentity(std::string_view report, std::string_view id) {
  return !report.empty() && report.size() <= kMaxReportID &&
         report.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos &&
         !id.empty() && id.size() <= kMaxOperationID && id.find('\0') == std::string_view::npos;
}

// Storing, recovering and releasing a receipt must all build its key here, or one would miss what
// another wrote. The user is part of the key, so two users who send the same operation ID for the
// same report get separate receipts. The run's own record lies under a different key, made from
// the request's Op.
store::OperationKey reportReceiptKey(std::string_view user, std::string_view report,
                                     std::string_view id) {
  return {.Principal = std::string(user),
          .Command = std::string(kReceiptCommand) + std::string(report),
          .ID = std::string(id),
          .Name = std::string(kReceiptName)};
}

// The data of a receipt as accepted, whose SHA-256 is its binding.
constexpr std::int64_t kReceiptAccepted = 1;
// The data of a receipt whose run was sealed done: a retry or recovery
// renders the seal, or is refused once the same user ran the report again,
// and nothing runs from the receipt, so of the declaration it keeps only
// what binding it to a session and the refusal read, without the body,
// which is the bulk of every receipt. Its binding stays the accepted
// data's.
constexpr std::int64_t kReceiptReleased = 2;

// The stored data of a receipt: {"Format","Request","Definition",
// "Context"}.
Result<std::string> receiptDataJSON(const ReportRequest& request,
                                    const app::ReportDefinition& declared,
                                    const ReportContext& context,
                                    std::int64_t format = kReceiptAccepted) {
  // The bytes written here are hashed into the binding, and decodeReportReceipt writes the parsed
  // members again to compare hashes. A change in the order, names or form of the members therefore
  // makes accepted receipts already in the store fail that comparison.
  json::Writer out;
  out.BeginObject().Key("Format").Int(format);
  TY_TRY(json::WriteMember(out, "Request", request));
  out.Key("Definition");
  TY_TRY(app::WriteJSON(out, declared));
  TY_TRY(json::WriteMember(out, "Context", context));
  out.EndObject();
  return std::move(out).Take();
}

// The data goes in raw, so the bytes that were hashed are the bytes stored. The same binding and
// data give the same text, which lets PersistAcceptedReportRequest recognise a repeated request by
// comparing strings.
Result<std::string> receiptEnvelope(std::string_view binding, std::string_view data) {
  json::Writer out;
  out.BeginObject().Key("Binding").String(binding).Key("Data").Raw(data).EndObject();
  return std::move(out).Take();
}

// Holds for accepted data only and runs on both sides of the store: before a request is written
// and again when it is read. Released data has no body to check and would fail here, so
// decodeReportReceipt tests it separately.
Status validateReportReceiptData(std::int64_t format, const ReportRequest& request,
                                 const app::ReportDefinition& declared,
                                 const ReportContext& context) {
  if (format != kReceiptAccepted || !validReportReceiptIdentity(request.ID, request.Op.ID) ||
      declared.ID != request.ID || declared.Entity.empty() || request.Revision < 0 ||
      !request.Answers.empty() || request.DefinitionHash.empty()) {
    return std::unexpected(Error(ErrInput));
  }
  // The hash ties the request to this very declaration. The two actual dates must agree as well,
  // since the request and the context each store one.
  TY_ASSIGN_OR_RETURN(std::string hash, app::ReportDefinitionHash(declared));
  if (hash != request.DefinitionHash || !nonNullDate(context.BusinessDate) ||
      !nonNullDate(context.ActualDate) || request.ActualDate != context.ActualDate ||
      declared.Body.size() > kMaxBody) {
    return std::unexpected(Error(ErrInput));
  }
  TY_TRY(validateReportSource(declared.Source));
  // A view into the declaration's bytes, not a copy, so it is valid only while `declared` stands
  // unchanged.
  std::string_view body(reinterpret_cast<const char*>(declared.Body.data()), declared.Body.size());
  // The lambda keeps a failed parse or read from leaving the outer function with its own error:
  // both end up in `decoded` and are reported below as ErrInput.
  Result<definition::Definition> decoded = [&]() -> Result<definition::Definition> {
    TY_ASSIGN_OR_RETURN(const nlohmann::json tree, json::Parse(body));
    return definition::Definition::ReadJSON(tree);
  }();
  if (!decoded) {
    return std::unexpected(
        Errorf("{}: report parameter body: {}", ErrInput, decoded.error().message()));
  }
  // The body may leave its ID out, but an ID it does give must be the one requested.
  if (decoded->Forbidden || (!decoded->ID.empty() && decoded->ID != request.ID)) {
    return std::unexpected(Error(ErrInput));
  }
  if (Status valid = definition::ValidateParameters(*decoded); !valid) {
    return std::unexpected(Errorf("{}: {}", ErrInput, valid.error().message()));
  }
  // Parameters are resolved for the days in the context, not for today, so a receipt read back on
  // a later day resolves against the same days as when it was accepted.
  Result<definition::ResolvedParameters> resolved = definition::ResolveParametersDay(
      *decoded, request.Params, context.BusinessDate.String(), context.ActualDate.String());
  if (!resolved) return std::unexpected(Errorf("{}: {}", ErrInput, resolved.error().message()));
  // The request must already hold the resolved form. If resolving yields two parameters and the
  // request names one, the maps differ and it is refused, not filled in; what is stored and hashed
  // is thus the full set the run will use.
  if (resolved->Display != request.Params) {
    return std::unexpected(
        Errorf("{}: report request parameters are not canonical and complete", ErrInput));
  }
  return {};
}

// What renders a run, as the seal compares it.
Result<std::string> renderInputJSON(const app::ReportDefinition& declared,
                                    const std::map<std::string, std::string>& params,
                                    const ReportContext& context,
                                    const std::optional<app::Result>& rows) {
  // The text serves only to be compared with another made the same way. Absent rows are written as
  // null, so two sides that both leave them out agree on this member.
  json::Writer out;
  out.BeginObject().Key("Definition");
  TY_TRY(app::WriteJSON(out, declared));
  TY_TRY(json::WriteMember(out, "Params", params));
  TY_TRY(json::WriteMember(out, "Context", context));
  out.Key("Data");
  if (rows) {
    TY_TRY(app::WriteJSON(out, *rows));
  } else {
    out.Null();
  }
  out.EndObject();
  return std::move(out).Take();
}

// A receipt as stored: its binding and the members of its data.
struct storedReceipt {
  // decodeReportReceipt unpacks these members by position with a structured binding, so adding or
  // reordering one here means changing that line too.
  std::string binding;
  std::int64_t format = 0;
  ReportRequest request;
  app::ReportDefinition declared;
  ReportContext context;
};

// Checks the shape, not the content. A receipt without "Definition" still parses, with an empty
// declaration; decodeReportReceipt then refuses it because the declaration's ID does not match the
// request's.
Result<storedReceipt> parseReceipt(std::string_view bytes) {
  storedReceipt out;
  TY_ASSIGN_OR_RETURN(const nlohmann::json tree, json::Parse(bytes));
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, "receipt"));
  if (!present) return std::unexpected(Error(ErrInput));
  TY_TRY(json::ReadMember(tree, "Binding", out.binding));
  const nlohmann::json* data = json::Member(tree, "Data");
  if (data == nullptr || !data->is_object()) return std::unexpected(Error(ErrInput));
  TY_TRY(json::ReadMember(*data, "Format", out.format));
  TY_TRY(json::ReadMember(*data, "Request", out.request));
  if (const nlohmann::json* d = json::Member(*data, "Definition"); d != nullptr) {
    TY_ASSIGN_OR_RETURN(out.declared, readReportDefinition(*d));
  }
  TY_TRY(json::ReadMember(*data, "Context", out.context));
  return out;
}

// Of a definition, what the refusal of a retry checks: the report, its
// entity and whether it writes.
app::ReportDefinition checkedDefinition(const app::ReportDefinition& full) {
  // Body must stay out of this list: decodeReportReceipt refuses a released receipt whose
  // declaration still has one. The same reduced form goes into released run records.
  return {.ID = full.ID,
          .Entity = full.Entity,
          .Writes = full.Writes,
          .FinishWrites = full.FinishWrites};
}

// The record of an accepted run under `key` without its rows, marked
// released; a record without rows, or a cancelled one, stays as it is, and
// so does a missing one.
Status releaseRows(const Context& ctx, store::EffectsTx& effects, const store::OperationKey& key) {
  // A missing record is no error, because keepOnlyRowsOf tries the same operation ID under two
  // commands and need not find a record under both.
  Result<std::string> bytes = effects.ReadOperation(ctx, key);
  if (!bytes) {
    if (bytes.error().Is(store::ErrNotFound)) return {};
    return std::unexpected(std::move(bytes).error());
  }
  TY_ASSIGN_OR_RETURN(storedCommandResult stored, decodeCommandResult(*bytes));
  std::map<std::string, std::string>& data = stored.Result.Data;
  // Only kDataRows is erased below, while kDataRowsOf stays in the record. The released mark is
  // therefore what tells a later pass that there is nothing left to do.
  if (reportMarker(data, kDataReleased) || reportMarker(data, kDataCancelled) ||
      (!data.contains(std::string(kDataRows)) && !data.contains(std::string(kDataRowsOf)))) {
    return {};
  }
  data.erase(std::string(kDataRows));
  data[std::string(kDataReleased)] = "1";
  // The body of the definition, the text of the whole report and the bulk
  // of the record, goes with the rows.
  if (auto found = data.find(std::string(kDataDefinition)); found != data.end()) {
    // The member is reduced, not erased, so it still holds a definition that can be decoded. One
    // that fails to decode ends the whole step with an error, and nothing of it is committed.
    TY_ASSIGN_OR_RETURN(const app::ReportDefinition full, decodeReportDefinition(found->second));
    TY_ASSIGN_OR_RETURN(found->second, app::ReportDefinitionJSON(checkedDefinition(full)));
  }
  // So do its parameters, which the run's accepted request keeps as well.
  if (auto found = data.find(std::string(kDataParams));
      found != data.end() && found->second != "null") {
    found->second = "{}";
  }
  // The record is written back in format 1, the one sealAcceptedReport uses, whatever format it
  // was read in.
  stored.Format = 1;
  stored.Trailing.clear();
  TY_ASSIGN_OR_RETURN(const std::string text, encodeCommandResult(stored));
  // Nothing is committed here; the change takes effect with the commit in keepOnlyRowsOf, together
  // with the others made there.
  return effects.ReplaceOperationResult(ctx, key, text);
}

// The receipt under `key` of a run sealed done: its data of the form
// kReceiptReleased in place of the accepted one. A missing receipt, or one
// released already, stays as it is.
Status releaseReceipt(const Context& ctx, store::EffectsTx& effects,
                      const store::OperationKey& key) {
  Result<std::string> bytes = effects.ReadOperation(ctx, key);
  if (!bytes) {
    if (bytes.error().Is(store::ErrNotFound)) return {};
    return std::unexpected(std::move(bytes).error());
  }
  Result<storedReceipt> stored = parseReceipt(*bytes);
  if (!stored) return std::unexpected(Errorf("{}: invalid accepted report request", ErrState));
  // Any format other than the accepted one is left alone, so calling this twice for one run
  // rewrites the receipt once.
  if (stored->format != kReceiptAccepted) return {};
  TY_ASSIGN_OR_RETURN(const std::string released,
                      receiptDataJSON(stored->request, checkedDefinition(stored->declared),
                                      stored->context, kReceiptReleased));
  // The old binding is carried over although it is no longer the hash of the data beside it. It is
  // what lets a repeated PersistAcceptedReportRequest recognise the same request after its body is
  // gone.
  TY_ASSIGN_OR_RETURN(const std::string envelope, receiptEnvelope(stored->binding, released));
  return effects.ReplaceOperationResult(ctx, key, envelope);
}

}  // namespace

bool sameReportRenderInput(const ReportExecution& a, const ReportExecution& b, bool rows) {
  // Rows over every record encode to hundreds of megabytes: encoded only
  // when they may differ.
  const std::optional<app::Result> none;
  Result<std::string> left =
      renderInputJSON(a.Definition, a.Params, a.Context, rows ? a.Materialized : none);
  Result<std::string> right =
      renderInputJSON(b.Definition, b.Params, b.Context, rows ? b.Materialized : none);
  // A side that cannot be encoded counts as different. The seal then refuses the run, and
  // RunAcceptedReport renders the sealed result again, instead of either taking the two for equal.
  return left && right && *left == *right;
}

// A cancelled run succeeds without the renderer being called. A run marked done must have its
// rows; without them it ends in ErrState and not in an empty report.
Status renderSealedReport(const Context& ctx, const ReportExecution& execution,
                          const ReportRenderer& renderer) {
  if (execution.Result.Outcome == "cancelled") return {};
  if (execution.Result.Outcome != "done" || !execution.Materialized) {
    return std::unexpected(Error(ErrState));
  }
  return renderer(ctx, execution.Definition, *execution.Materialized,
                  privateReportRenderContext(execution.Params, execution.Context));
}

Result<app::Session> ReportReceipt::Bind(const tessaly::Context& ctx,
                                         const app::Session& session) const {
  // Ownership is settled from the receipt and session alone, before the engine is asked about the
  // entity. Another user, or the same user in another company, gets ErrDenied.
  if (engine_ == nullptr || session.ID.empty() || session.Principal.user_id.empty() ||
      session.Principal.user_id != request_.Op.Principal || session.Company != context_.Company) {
    return std::unexpected(Error(ErrDenied));
  }
  // These checks run at every Bind and not just at acceptance, so a right withdrawn after the
  // request was stored stops it from being recovered, run or cancelled.
  TY_TRY(engine_->entity(definition_.Entity));
  TY_TRY(engine_->allow(ctx, session.Principal, auth::ActionView, {.entity = definition_.Entity}));
  TY_TRY(
      engine_->allow(ctx, session.Principal, auth::ActionReport, {.entity = definition_.Entity}));
  TY_TRY(engine_->checkReportCurrent(ctx, session.Principal, definition_.Entity, request_.Current));
  // The stored day and time zone replace the session's. A request accepted on business date 3
  // March and run from a session that has moved on to 4 March is still run for 3 March.
  app::Session bound = privateReportSession(session);
  bound.BusinessDate = context_.BusinessDate;
  bound.TimeZone = context_.TimeZone;
  return bound;
}

// Checks everything first, then writes once: the declaration must still have the hash the caller
// was prompted with, the data must validate, and the user must pass Bind. Repeating the call with
// the same request returns the receipt already stored, while a different request under the same
// operation ID does not replace it.
Result<std::shared_ptr<const ReportReceipt>> Engine::PersistAcceptedReportRequest(
    const Context& ctx, const app::Session& session, const ReportRequest& request) const {
  TY_TRY(forbidNestedOwner(ctx));
  if (session.ID.empty() || session.Principal.user_id.empty() ||
      !nonNullDate(session.BusinessDate) ||
      !validReportReceiptIdentity(request.ID, request.Op.ID) || !request.Answers.empty() ||
      !nonNullDate(request.ActualDate) || request.DefinitionHash.empty()) {
    return std::unexpected(Error(ErrInput));
  }
  TY_ASSIGN_OR_RETURN(std::optional<app::ReportDefinition> found,
                      ReportDefinition(ctx, session, request.ID));
  if (!found) return std::unexpected(Error(store::ErrNotFound));
  const app::ReportDefinition& declared = *found;
  TY_ASSIGN_OR_RETURN(std::string hash, app::ReportDefinitionHash(declared));
  // Only a change made before acceptance matters here. Once stored, the receipt carries its own
  // copy of the declaration, and later edits do not reach it.
  if (hash != request.DefinitionHash) {
    return std::unexpected(Errorf("{}: report declaration changed", ErrState));
  }
  const ReportContext context{.BusinessDate = session.BusinessDate,
                              .ActualDate = request.ActualDate,
                              .TimeZone = session.TimeZone,
                              .Company = session.Company};
  TY_TRY(validateReportReceiptData(1, request, declared, context));
  TY_ASSIGN_OR_RETURN(work::Request work_request,
                      reportWorkRequest(session, declared, request, context));
  // The stored Op is the one reportWorkRequest completed, not the caller's. decodeReportReceipt
  // insists on its principal and command, and the seal uses its fingerprint.
  ReportRequest accepted = request;
  accepted.Op = work_request.Op;
  accepted.Answers.clear();

  TY_ASSIGN_OR_RETURN(std::string data, receiptDataJSON(accepted, declared, context));
  const std::string binding = Sha256Hex(data);
  // Built only so that Bind can test the user's rights before anything is written; the receipt
  // handed out is the one decoded from the stored bytes.
  const ReportReceipt receipt(this, accepted, declared, context, binding);
  TY_TRY(receipt.Bind(ctx, session));
  TY_ASSIGN_OR_RETURN(std::string envelope, receiptEnvelope(binding, data));
  if (envelope.size() > kMaxEnvelope) {
    return std::unexpected(
        Errorf("{}: accepted report request exceeds its recovery limit", ErrInput));
  }
  if (!DurableSaves()) {
    return std::unexpected(
        Errorf("{}: durable report request storage requires operation effects", ErrState));
  }
  // The binding serves as the claim's fingerprint. The payload returns a copy of the envelope,
  // since a retried transaction may ask for it again. No fence is taken, as storing a request does
  // not compete with a seal.
  TY_ASSIGN_OR_RETURN(
      std::string stored,
      completeReportRecord(ctx, session,
                           reportReceiptKey(session.Principal.user_id, request.ID, request.Op.ID),
                           binding, [&]() -> Result<std::string> { return envelope; }, false));
  // A repeated request normally finds identical bytes and goes on to the last line. Different
  // bytes are accepted in a single case, a released receipt with the same binding; others count as
  // reuse of the operation ID.
  if (stored != envelope) {
    // The request stored before, whose run was sealed since, holds less
    // than was accepted: still the same request when it has its binding.
    Result<std::shared_ptr<const ReportReceipt>> released =
        decodeReportReceipt(ctx, session, request.ID, request.Op.ID, stored);
    if (!released || !(*released)->released_ || (*released)->binding_ != binding) {
      return std::unexpected(Error(store::ErrOperationReuse));
    }
    return released;
  }
  return decodeReportReceipt(ctx, session, request.ID, request.Op.ID, stored);
}

Result<std::shared_ptr<const ReportReceipt>> Engine::RecoverAcceptedReportRequest(
    const Context& ctx, const app::Session& session, std::string_view report,
    std::string_view id) const {
  TY_TRY(forbidNestedOwner(ctx));
  if (session.ID.empty() || session.Principal.user_id.empty() ||
      !validReportReceiptIdentity(report, id)) {
    return std::unexpected(Error(ErrInput));
  }
  // Recovery writes nothing. If no receipt is stored under the key, the error of ReadOperation is
  // returned as it is.
  TY_ASSIGN_OR_RETURN(readSnapshot tx, beginRead(ctx, session.Principal));
  auto* effects = dynamic_cast<store::EffectsTx*>(tx.get());
  if (effects == nullptr) {
    return std::unexpected(Errorf("{}: durable report effects unavailable", ErrState));
  }
  TY_ASSIGN_OR_RETURN(
      std::string bytes,
      effects->ReadOperation(ctx, reportReceiptKey(session.Principal.user_id, report, id)));
  // The transaction moves to a plain pointer so that the rollback is done here and its failure is
  // returned. The read is thus over before decoding starts, which calls on the engine again
  // through Bind.
  const std::unique_ptr<store::Tx> done(tx.release());
  TY_TRY(done->Rollback());
  return decodeReportReceipt(ctx, session, report, id, bytes);
}

// The one way from stored bytes to a receipt, for a request just written as well as for one
// recovered. It checks size, shape, identity, content and finally the session's rights, so a
// caller never holds a receipt that its user may not use.
Result<std::shared_ptr<const ReportReceipt>> Engine::decodeReportReceipt(
    const Context& ctx, const app::Session& session, std::string_view report, std::string_view id,
    std::string_view bytes) const {
  if (bytes.size() > kMaxEnvelope) {
    return std::unexpected(Errorf("{}: oversized accepted report request", ErrState));
  }
  Result<storedReceipt> decoded = parseReceipt(bytes);
  if (!decoded) return std::unexpected(Errorf("{}: invalid accepted report request", ErrState));
  // These names refer to the members of `decoded`, which are moved into the receipt below; after
  // that, read them from the receipt.
  auto& [binding, format, request, declared, context] = *decoded;
  // The identity inside the data must match the one asked for, not just the key the bytes were
  // found under.
  if (request.Op.Principal != session.Principal.user_id || request.ID != report ||
      request.Op.ID != id || request.Op.Command != std::string(kReportCommand) + request.ID) {
    return std::unexpected(Error(store::ErrOperationReuse));
  }
  const bool released = format == kReceiptReleased;
  if (released) {
    // Nothing runs from it: what Bind and the refusal of a retry read.
    if (!validReportReceiptIdentity(request.ID, request.Op.ID) || declared.ID != request.ID ||
        declared.Entity.empty() || !declared.Body.empty() || binding.size() != 64 ||
        !nonNullDate(context.BusinessDate)) {
      return std::unexpected(Errorf("{}: invalid accepted report request", ErrState));
    }
  } else {
    TY_TRY(validateReportReceiptData(format, request, declared, context));
    TY_ASSIGN_OR_RETURN(std::string data, receiptDataJSON(request, declared, context));
    if (binding.empty() || Sha256Hex(data) != binding) {
      return std::unexpected(Error(store::ErrOperationReuse));
    }
  }
  // The constructor is private, which std::make_shared cannot get past, hence the plain new.
  auto receipt = std::shared_ptr<const ReportReceipt>(
      new ReportReceipt(this, std::move(request), std::move(declared), std::move(context),
                        std::move(binding), released));
  TY_ASSIGN_OR_RETURN(app::Session bound, receipt->Bind(ctx, session));
  // Only the success of reportWorkRequest matters here, its result is dropped. A released receipt
  // skips it, having no body and never being run.
  if (!released) {
    TY_TRY(reportWorkRequest(bound, receipt->definition_, receipt->request_, receipt->context_));
  }
  return receipt;
}

// The first record completed under a key wins, and later callers get its bytes in place of their
// own. `payload` is called only when no record exists yet, but once per attempt, so it must give
// the same answer when called again.
Result<std::string> Engine::completeReportRecord(const Context& ctx, const app::Session& session,
                                                 const store::OperationKey& key,
                                                 std::string_view fingerprint,
                                                 const std::function<Result<std::string>()>& payload,
                                                 bool fence) const {
  std::string stored;
  TY_TRY(reportWrite(ctx, session, [&](store::Tx& tx, store::EffectsTx& effects) -> Status {
    auto* lock = dynamic_cast<store::OperationLockTx*>(&tx);
    if (lock == nullptr) {
      return std::unexpected(Errorf("{}: durable report admission fence unavailable", ErrState));
    }
    TY_ASSIGN_OR_RETURN(store::Claim claim, effects.ClaimOperation(ctx, key, fingerprint));
    // Nothing was written, so the step returns without a commit and the transaction is dropped.
    if (claim.Done) {
      stored = std::move(claim.Stored);
      return {};
    }
    // Seals ask for this lock, on a key that differs from the record's only in its command prefix.
    // It is taken before the payload is built and the record completed.
    if (fence) {
      store::OperationKey admission = key;
      admission.Command = std::string(kAdmissionCommand) + key.Command;
      TY_TRY(lock->LockOperation(ctx, admission));
    }
    TY_ASSIGN_OR_RETURN(std::string bytes, payload());
    TY_TRY(effects.CompleteOperation(ctx, key, bytes));
    TY_TRY(tx.Commit());
    // Set only after the commit succeeds, so a failed attempt cannot leave behind bytes that were
    // never stored.
    stored = std::move(bytes);
    return {};
  }));
  return stored;
}

// `step` has to commit for itself; returning without a commit leaves the store as it was. Each
// attempt starts over with a new transaction and a new time stamp, so a step must not rely on what
// an earlier attempt did.
Status Engine::reportWrite(const Context& ctx, const app::Session& session,
                           const std::function<Status(store::Tx&, store::EffectsTx&)>& step) const {
  auto attempt = [&]() -> Status {
    TY_ASSIGN_OR_RETURN(
        std::unique_ptr<store::Tx> begun,
        db_->Begin(ctx, store::TxMode::Write,
                   store::Stamp{.Actor = session.Principal.user_id, .Now = clock_->Now()}));
    const std::unique_ptr<store::Tx, rollback> tx(begun.release());
    auto* effects = dynamic_cast<store::EffectsTx*>(tx.get());
    if (effects == nullptr) {
      return std::unexpected(Errorf("{}: durable report effects unavailable", ErrState));
    }
    return step(*tx, *effects);
  };
  Status done = attempt();
  // Counting starts at 1 because one attempt is already made: MaxAttempts is the total, not the
  // number of repeats. Errors other than ErrRetry are returned at once.
  for (int tries = 1; !done && done.error().Is(store::ErrRetry) && tries < MaxAttempts; ++tries) {
    done = attempt();
  }
  return done;
}

// Completes the run's root record, as done or as cancelled, and returns whatever that record
// holds. A run and a cancel write to the same key, so the first one stored decides: a cancel that
// comes after a done seal gets the done result back, and a run that finishes after a cancel gets
// "cancelled".
Result<ReportExecution> Engine::sealAcceptedReport(const Context& ctx, const app::Session& bound,
                                                   const ReportReceipt& receipt,
                                                   ReportExecution& execution,
                                                   bool* own_rows) const {
  const ReportRequest& request = receipt.request_;
  const app::ReportDefinition& declared = receipt.definition_;
  const std::string& fingerprint = request.Op.Fingerprint;
  const bool cancelled = execution.Result.Outcome == "cancelled";
  const app::Result none;
  if (!cancelled) {
    // A run that still has a question open, or that belongs to another request fingerprint, cannot
    // be sealed.
    if (execution.Result.Outcome != "done" || execution.Decision || !execution.Materialized ||
        execution.Fingerprint != fingerprint) {
      return std::unexpected(Error(ErrInput));
    }
    TY_ASSIGN_OR_RETURN(std::string hash, app::ReportDefinitionHash(execution.Definition));
    // The rows are the run's own; the rest must be what was accepted.
    ReportExecution expected;
    expected.Definition = declared;
    expected.Params = request.Params;
    expected.Context = receipt.context_;
    if (hash != request.DefinitionHash || !sameReportRenderInput(execution, expected, false)) {
      return std::unexpected(Error(ErrInput));
    }
  }
  // A finishing run has stored its record already: its rows are encoded
  // only when this seal is the one to store them.
  std::optional<storedCommandResult> record;
  // Called only if no seal is stored yet. The record is kept across calls, so a retried
  // transaction does not encode the rows a second time. A cancel stores an empty result and the
  // cancelled mark.
  const auto encode = [&]() -> Result<std::string> {
    if (!record) {
      TY_ASSIGN_OR_RETURN(work::Result result,
                          reportStoredResult(declared, &request.Params, receipt.context_,
                                             fingerprint, cancelled ? none : *execution.Materialized));
      result.Data[std::string(kDataHostSeal)] = "1";
      if (cancelled) result.Data[std::string(kDataCancelled)] = "1";
      record = storedCommandResult{.Format = 1,
                                   .Entity = declared.Entity,
                                   .Fingerprint = fingerprint,
                                   .ParentFingerprint = fingerprint,
                                   .Result = std::move(result)};
    }
    return encodeCommandResult(*record);
  };
  TY_ASSIGN_OR_RETURN(
      std::string stored,
      completeReportRecord(ctx, bound, operationKey(request.Op, ""), fingerprint, encode, true));
  // What this run has in hand, unless a seal stored first holds other rows.
  heldReportRows held;
  // Offers decodeReportExecution the rows already in memory. `text` is filled only if this call
  // built the record, since otherwise there is no encoding of its own to compare; `held.taken`
  // reports back whether the rows were used.
  if (!cancelled) {
    held.rows = &*execution.Materialized;
    if (record) held.text = record->Result.Data.at(std::string(kDataRows));
    if (auto made = execution.Result.Data.find(std::string(kDataRowsOf));
        made != execution.Result.Data.end()) {
      held.phase = made->second;
    }
  }
  Result<ReportExecution> sealed = decodeReportExecution(ctx, bound.Principal, request.ID,
                                                         request.Op, kReportCommand, stored, &held);
  if (own_rows != nullptr) *own_rows = held.taken;
  return sealed;
}

// One record per user and report, with the fixed ID "latest", names the last sealed run. After run
// A it holds A. When run B is sealed, B's receipt is reduced, A loses its rows, and the record
// changes to B, all in one transaction.
Status Engine::keepOnlyRowsOf(const Context& ctx, const app::Session& bound,
                              const work::OperationID& op, std::string_view report) const {
  const store::OperationKey kept{.Principal = bound.Principal.user_id,
                                 .Command = std::string(kKeptCommand) + std::string(report),
                                 .ID = "latest",
                                 .Name = ""};
  return reportWrite(ctx, bound, [&](store::Tx& tx, store::EffectsTx& effects) -> Status {
    // The fingerprint is a constant, so runs with different operation IDs still claim the same
    // record and can read which one came before.
    TY_ASSIGN_OR_RETURN(const store::Claim claim, effects.ClaimOperation(ctx, kept, "kept"));
    // A repeat of the run already recorded has nothing to release, and must not reach the code
    // below, which would strip its own rows.
    if (claim.Done && claim.Stored == op.ID) return {};
    // A retry or recovery of the sealed run renders its seal: nothing runs
    // from its accepted request any more.
    TY_TRY(releaseReceipt(ctx, effects, reportReceiptKey(bound.Principal.user_id, report, op.ID)));
    if (!claim.Done) {
      TY_TRY(effects.CompleteOperation(ctx, kept, op.ID));
      return tx.Commit();
    }
    if (!claim.Stored.empty()) {
      for (const std::string_view prefix : {kReportCommand, kMaterializeCommand}) {
        TY_TRY(releaseRows(ctx, effects,
                           {.Principal = bound.Principal.user_id,
                            .Command = std::string(prefix) + std::string(report),
                            .ID = claim.Stored,
                            .Name = ""}));
      }
      TY_TRY(releaseReceipt(ctx, effects,
                            reportReceiptKey(bound.Principal.user_id, report, claim.Stored)));
    }
    // Replaced in the same transaction as the releases: if one of them fails, the record still
    // names the earlier run and the next sealed run tries again.
    TY_TRY(effects.ReplaceOperationResult(ctx, kept, op.ID));
    return tx.Commit();
  });
}

// Looks for a seal first, and runs the report only if there is none. A finished run is then
// sealed, and the caller gets what the seal holds, which may be another call's result if that was
// stored first. A run that stops at a question is returned unsealed, to be called again with the
// answers.
Status Engine::RunAcceptedReport(const Context& ctx, const app::Session& session,
                                 const ReportReceipt* receipt,
                                 const std::vector<work::Answer>& answers,
                                 const ReportRenderer& renderer, ReportExecution& out) const {
  // Cleared before the first check, so an early error does not leave the caller with an earlier
  // run's result.
  out = ReportExecution{};
  TY_TRY(forbidNestedOwner(ctx));
  if (receipt == nullptr || receipt->engine_ != this || !renderer) {
    return std::unexpected(Error(ErrInput));
  }
  TY_ASSIGN_OR_RETURN(const app::Session bound, receipt->Bind(ctx, session));
  ReportRequest request = receipt->Request();
  // A sealed result is rendered for the session a fresh run renders for.
  const Context render_ctx = WithEntrySession(ctx, privateReportSession(ApplicationSession(bound)));
  // `out` is set before rendering, so it holds the stored execution even when the renderer fails.
  auto renderStored = [&](ReportExecution stored) -> Status {
    out = std::move(stored);
    return renderSealedReport(render_ctx, out, renderer);
  };
  Result<ReportExecution> final = RecoverReport(ctx, bound.Principal, request.ID, request.Op);
  if (final) return renderStored(*std::move(final));
  // Only a missing seal allows a run. Any other read error is returned, since a seal may exist and
  // the report would be run a second time.
  if (!final.error().Is(store::ErrNotFound)) return std::unexpected(std::move(final).error());
  // A released receipt's run was sealed: it never runs again.
  if (receipt->released_) return std::unexpected(reportRunAgainSince(request.Op.ID));

  // Answers are not part of the receipt, which is stored without them, so the caller passes them
  // with each call.
  request.Answers = answers;
  Status ran = RunReport(withReportAdmission(ctx, request.Op), bound, request, renderer, out);
  // The operation was sealed while this run was under way; its own outcome is dropped and the
  // stored one rendered.
  if (!ran && ran.error().Is(errReportSealed)) {
    TY_ASSIGN_OR_RETURN(ReportExecution sealed,
                        RecoverReport(ctx, bound.Principal, request.ID, request.Op));
    return renderStored(std::move(sealed));
  }
  if (!ran || out.Decision) return ran;
  if (out.Result.Outcome != "done" && out.Result.Outcome != "cancelled") {
    return std::unexpected(Error(ErrState));
  }
  bool own_rows = false;
  TY_ASSIGN_OR_RETURN(ReportExecution sealed,
                      sealAcceptedReport(ctx, bound, *receipt, out, &own_rows));
  // A run that a retry or a recovery may still ask for keeps its rows: the
  // user's latest of the report. An earlier one, which the user's browser
  // no longer shows, keeps its request and parameters, but its rows go.
  if (sealed.Result.Outcome != "cancelled") {
    // A failure here is logged and not returned: the run is already sealed, and the only cost is
    // that older rows stay in the store.
    if (Status kept = keepOnlyRowsOf(ctx, bound, request.Op, request.ID); !kept) {
      const log::Attr attrs[] = {{"report", request.ID}, {"error", kept.error().message()}};
      log::Warn("the rows of an earlier report run stay kept", attrs);
    }
  }
  // The run was already given the renderer, so it is not called again if the seal holds the same
  // input. Rows are compared only when the sealed ones are not this run's own. If anything
  // differs, the sealed result is rendered in place of what was shown.
  if (sealed.Result.Outcome == "cancelled" || sameReportRenderInput(sealed, out, !own_rows)) {
    out = std::move(sealed);
    return {};
  }
  return renderStored(std::move(sealed));
}

// Starts no run; it offers a cancelled outcome to the same seal. Callers must read the returned
// outcome, which is "done" if a run was sealed first.
Result<ReportExecution> Engine::CancelAcceptedReport(const Context& ctx,
                                                     const app::Session& session,
                                                     const ReportReceipt* receipt) const {
  TY_TRY(forbidNestedOwner(ctx));
  if (receipt == nullptr || receipt->engine_ != this) return std::unexpected(Error(ErrInput));
  TY_ASSIGN_OR_RETURN(const app::Session bound, receipt->Bind(ctx, session));
  ReportExecution cancelled;
  cancelled.Result.Outcome = "cancelled";
  return sealAcceptedReport(ctx, bound, *receipt, cancelled);
}

}  // namespace tessaly::engine
