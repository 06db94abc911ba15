// Recovery of stored report runs: the records a run leaves under its own
// command or its materialize phase's, read back and checked without
// running anything or asking the application.
#include <memory>
#include <string>
#include <utility>

#include "tessaly/engine/report_internal.h"
#include "tessaly/engine/units.h"

namespace tessaly::engine {

// The refusal for a record marked as released: a state error carrying the operation's ID, kept
// distinct from "not found".
Error reportRunAgainSince(std::string_view id) {
  return Errorf("{}: report {} was run again since; its earlier output is no longer kept", ErrState,
                id);
}

// Reads the run's own record. No held rows are passed, so the rows come from the store.
Result<ReportExecution> Engine::RecoverReport(const Context& ctx, const auth::Principal& principal,
                                              std::string_view report,
                                              const work::OperationID& op) const {
  return recoverReportPhase(ctx, principal, report, op, kReportCommand);
}

// Reads one record under the command made of prefix and report, then decodes it. A finishing run's
// record leads back here once for the materialize record; that one may not name a further phase,
// so the recursion stops there.
Result<ReportExecution> Engine::recoverReportPhase(
    const Context& ctx, const auth::Principal& principal, std::string_view report,
    const work::OperationID& op, std::string_view prefix, heldReportRows* held) const {
  work::OperationID id = op;
  const std::string command = std::string(prefix) + std::string(report);
  // A caller may give the ID alone; the missing principal and command are filled in. Values that
  // are given must match exactly, so nobody reads a record under another user's or report's name.
  if (id.Principal.empty()) id.Principal = principal.user_id;
  if (id.Command.empty()) id.Command = command;
  if (principal.user_id.empty() || report.empty() || id.Principal != principal.user_id ||
      id.Command != command || id.ID.empty()) {
    return std::unexpected(Error(ErrInput));
  }
  TY_ASSIGN_OR_RETURN(readSnapshot tx, beginRead(ctx, principal));
  auto* effects = dynamic_cast<store::EffectsTx*>(tx.get());
  if (effects == nullptr) {
    return std::unexpected(Error::New("engine: driver does not implement durable report effects"));
  }
  TY_ASSIGN_OR_RETURN(std::string bytes, effects->ReadOperation(ctx, operationKey(id, "")));
  // Takes the transaction out of the snapshot so that a failed rollback is reported, while the
  // pointer still frees it on every path. The bytes are already copied, and effects must not be
  // used after this. A nested read begins its own snapshot, so the two records are tied by
  // fingerprints, not by a shared view.
  const std::unique_ptr<store::Tx> done(tx.release());
  TY_TRY(done->Rollback());
  return decodeReportExecution(ctx, principal, report, id, prefix, bytes, held);
}

Result<ReportExecution> Engine::decodeReportExecution(
    const Context& ctx, const auth::Principal& principal, std::string_view report,
    const work::OperationID& op, std::string_view prefix, std::string_view bytes,
    heldReportRows* held) const {
  TY_ASSIGN_OR_RETURN(storedCommandResult stored, decodeCommandResult(bytes));
  return reportExecutionOf(ctx, principal, report, op, prefix, std::move(stored), held);
}

// Checks identity and rights before anything else of the record is handed out, then finds the rows
// in the record, in a materialize record or with the caller. Takes stored by value because its
// result is moved into the answer at the end.
Result<ReportExecution> Engine::reportExecutionOf(const Context& ctx,
                                                  const auth::Principal& principal,
                                                  std::string_view report,
                                                  const work::OperationID& op,
                                                  std::string_view prefix,
                                                  storedCommandResult stored,
                                                  heldReportRows* held) const {
  // An empty fingerprint means the caller does not know the request and skips this check; a
  // different one means the ID was used for another request.
  if (!op.Fingerprint.empty() && op.Fingerprint != stored.Fingerprint) {
    return std::unexpected(Error(store::ErrOperationReuse));
  }
  const std::map<std::string, std::string>& data = stored.Result.Data;
  const std::string none;
  // A missing key reads as empty text. Where missing and empty differ, as for the rows, the map is
  // asked directly.
  auto member = [&](std::string_view key) -> const std::string& {
    auto it = data.find(std::string(key));
    return it == data.end() ? none : it->second;
  };
  ReportExecution out;
  TY_ASSIGN_OR_RETURN(out.Definition, decodeReportDefinition(member(kDataDefinition)));
  const bool own = prefix == kReportCommand;
  const bool host_sealed = reportMarker(data, kDataHostSeal);
  // The record must fit the report and entity, and be of a kind that leaves one: a report that
  // writes, one with finishing writes, or, for the run's own record only, a host seal. A cancelled
  // run is also stored with outcome "done" and is told apart by its marker below.
  if (out.Definition.ID != report || out.Definition.Entity != stored.Entity ||
      !(out.Definition.Writes || out.Definition.FinishWrites || (own && host_sealed)) ||
      stored.Result.Outcome != "done") {
    return std::unexpected(Error(ErrInput));
  }
  TY_TRY(entity(out.Definition.Entity));
  // Rights are asked for the present principal on the stored definition's entity, so a right lost
  // since the run also closes its output.
  TY_TRY(allow(ctx, principal, auth::ActionView, {.entity = out.Definition.Entity}));
  TY_TRY(allow(ctx, principal, auth::ActionReport, {.entity = out.Definition.Entity}));
  TY_ASSIGN_OR_RETURN(out.Context, decodeReportContext(member(kDataContext)));
  for (const value::Value* day : {&out.Context.BusinessDate, &out.Context.ActualDate}) {
    if (day->Kind() != value::Date || day->IsNull()) return std::unexpected(Error(ErrInput));
  }
  TY_ASSIGN_OR_RETURN(out.Params, decodeReportParams(member(kDataParams)));
  out.Fingerprint = member(kDataRequest);
  // In the run's own record both fingerprints are the request's. A materialize record has one of
  // its own, so there only an empty request fingerprint is refused.
  if (out.Fingerprint.empty() || (own && out.Fingerprint != stored.Fingerprint)) {
    return std::unexpected(Error(store::ErrOperationReuse));
  }
  if (reportMarker(data, kDataReleased)) {
    // Never "not found": that would run the report, and its writes, again.
    return std::unexpected(reportRunAgainSince(op.ID));
  }
  if (reportMarker(data, kDataCancelled)) {
    if (!own || !host_sealed) return std::unexpected(Error(ErrInput));
    // Returns without rows, so the row checks below do not apply and Materialized stays unset.
    out.Result.Outcome = "cancelled";
    return out;
  }
  const std::string& text = member(kDataRows);
  const std::string& phase = member(kDataRowsOf);
  app::Result rows;
  if (!phase.empty() && !data.contains(std::string(kDataRows))) {
    // A finishing run's own record names the materialize record that holds
    // its rows.
    if (!own) return std::unexpected(Error(ErrInput));
    // Rows the caller still holds for this very phase are moved instead of read again; taken
    // records that the holder no longer has them.
    if (held != nullptr && held->rows != nullptr && held->phase == phase) {
      rows = std::move(*held->rows);
      held->taken = true;
    } else {
      // The phase text is the materialize record's fingerprint, so the nested call refuses a
      // record left by a different phase run under the same ID.
      const work::OperationID made{.Principal = principal.user_id,
                                   .Command = std::string(kMaterializeCommand) + std::string(report),
                                   .ID = op.ID,
                                   .Fingerprint = phase};
      Result<ReportExecution> shown =
          recoverReportPhase(ctx, principal, report, made, kMaterializeCommand, held);
      if (!shown && shown.error().Is(store::ErrNotFound)) {
        // Never "not found": that would run the report, and its finishing
        // writes, again.
        return std::unexpected(
            Errorf("{}: the materialize record of report {} is gone", ErrState, op.ID));
      }
      if (!shown) return std::unexpected(std::move(shown).error());
      if (shown->Fingerprint != out.Fingerprint) {
        return std::unexpected(Error(store::ErrOperationReuse));
      }
      // Materialized is set here: the one success without rows is a cancelled run, which is
      // refused for a materialize record.
      rows = *std::move(shown->Materialized);
    }
  } else if (held != nullptr && held->rows != nullptr && held->text == text) {
    rows = std::move(*held->rows);
    held->taken = true;
  } else {
    TY_ASSIGN_OR_RETURN(rows, decodeReportResult(text));
  }
  // Also covers rows from a nested read, which are checked again under this record's own
  // definition, parameters and context.
  Status checked = checkReportResult(rows);
  if (checked) {
    checked =
        recoveredReportSourceRights(ctx, principal, out.Definition, rows, out.Params, out.Context);
  }
  if (!checked) {
    // Rows refused go back to the run that holds them.
    if (held != nullptr && held->taken) {
      *held->rows = std::move(rows);
      // Cleared together with the return, so the holder can tell that the rows are its own again.
      held->taken = false;
    }
    return std::unexpected(std::move(checked).error());
  }
  out.Materialized = std::move(rows);
  // Must stay last: data, text and phase all refer into stored.Result.
  out.Result = std::move(stored.Result);
  return out;
}

}  // namespace tessaly::engine
