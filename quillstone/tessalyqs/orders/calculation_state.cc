/*
 * Projects a stored job into a calculation snapshot, keeps it as JSON bytes in the draft's working
 * memory and checks it again at save. captureOrderCalculation() settles the mode, reads through
 * ReadOrderCalculation() and stores the result; releaseOrderCalculation() loosens the stored
 * policy; validateOrderCalculationDraft() re-reads the source for whatever is still pinned. The
 * last two fail on a draft without a snapshot, so capture has to come first. State passes between
 * these steps only through orderCalculationState() and setOrderCalculationState(), which keep the
 * format in one place.
 */
#include "quillstone/tessalyqs/orders/calculation_state.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "quillstone/orders/errors.h"
#include "quillstone/tessalyqs/orders/staged_booking.h"
#include "quillstone/tessalyqs/reference/stored_record.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/value/value.h"

namespace quillstone::tessalyqs {
namespace {

namespace json = tessaly::json;
namespace record = tessaly::record;
namespace store = tessaly::store;
namespace value = tessaly::value;
using orders::CalculationPolicy;
using orders::CalculationRecord;
using orders::CalculationSnapshot;
using orders::ErrCalculationInvalid;
using tessaly::Error;
using tessaly::Result;
using tessaly::Status;

// Where the records of a mode are stored.
struct calculationSource {
  // owner is the line field that holds the header's identity, and key is the store key that the
  // lines are selected by.
  std::string_view entity, lines, owner, key;
};

constexpr calculationSource kContractSource{"CONTRACT", "CO_LINES", "qs_contract_id",
                                            "by_contract"};
constexpr calculationSource kOrderSource{"ORDERS", "OR_LINES", "qs_order_id", "by_order"};

// More stored lines than this leave a job without a stored calculation.
constexpr std::int64_t kMaxStoredLines = 99;

// Looks at the mode alone. Whether it suits an entity is decided by calculationModeAllowed(),
// which needs a draft's entity.
bool knownMode(std::string_view mode) {
  return mode == "edit" || mode == "history" || mode == "closing" || mode == "contract";
}

Error invalid() { return Error(ErrCalculationInvalid); }

// Tests presence only. A damaged entry still counts as kept, so capture reports it as an error
// instead of quietly replacing it with a fresh reading.
bool keepsState(const record::Draft& draft) {
  return draft.Working && draft.Working->contains(std::string(kOrderCalculationMemory));
}

// The integer identity of the stored record `stored`: a record without a
// single identity value is `otherwise`, a value of another kind the kind
// error.
Result<std::int64_t> storedIdentity(const record::Record& stored, const Error& otherwise) {
  // Empty and composite identities are both turned away here, which also makes front() valid on
  // the next line.
  if (!stored.ID || stored.ID->size() != 1) return std::unexpected(otherwise);
  return stored.ID->front().Integer();
}

// The canonical texts of the non-null values.
orders::FieldTexts textsOf(const std::optional<record::ValueMap>& values) {
  orders::FieldTexts out;
  if (!values) return out;
  for (const auto& [name, v] : *values) {
    // Nulls are dropped, so a null field and an absent one look the same to the projection and to
    // the check at save.
    if (!v.IsNull()) out.emplace(name, v.String());
  }
  return out;
}

Status policyHolds(std::string_view entity, const CalculationPolicy& policy) {
  // Only a policy that pins something needs a source: with both flags off, SourceID 0 passes, as
  // for a new record. With Duration on, SourceID 0, version 0 or an empty proof is refused. The
  // mode must suit the entity in either case.
  const bool pinned = policy.Financial || policy.Duration;
  if (!calculationModeAllowed(entity, policy.Mode) ||
      (pinned && (policy.SourceID <= 0 || policy.Version <= 0 || policy.Proof.empty()))) {
    return std::unexpected(Error::New("invalid Order calculation policy"));
  }
  return {};
}

}  // namespace

Status orderCalculationMemory::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "Version", Version));
  TY_TRY(json::WriteMember(out, "Snapshot", Snapshot));
  out.EndObject();
  return {};
}

Result<orderCalculationMemory> orderCalculationMemory::ReadJSON(const nlohmann::json& tree,
                                                                std::string_view where) {
  // Starts at 0 rather than the member's default of 1, so a tree without an object does not pass
  // for a version 1 record; orderCalculationState() refuses 0.
  orderCalculationMemory out{.Version = 0};
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  if (!present) return out;
  TY_TRY(json::ReadMember(tree, "Version", out.Version));
  TY_TRY(json::ReadMember(tree, "Snapshot", out.Snapshot));
  return out;
}

bool calculationModeAllowed(std::string_view entity, std::string_view mode) {
  if (entity == "CONTRACT") return mode == "contract";
  if (entity == "ORDERS") return mode == "edit" || mode == "history" || mode == "closing";
  return false;
}

std::span<const record::Line> serviceLines(const record::Draft& draft) {
  // The cast holds only as long as the other overload writes nothing to the draft; the result
  // becomes read-only again on return.
  return serviceLines(const_cast<record::Draft&>(draft));
}

std::span<record::Line> serviceLines(record::Draft& draft) {
  if (!draft.Lines) return {};
  auto found =
      draft.Lines->find(draft.Entity == "CONTRACT" ? "contract_services" : "order_services");
  // The span returned below borrows the draft's own lines, so it must not be used after lines are
  // added or removed.
  if (found == draft.Lines->end() || !found->second) return {};
  return *found->second;
}

bool liveLine(const record::Line& line) {
  return !line.Remove && !(line.Base && line.Base->DeletedAt);
}

// A deleted record is not refused here; the flag is passed on for the calculation code to judge. A
// null pointer and a missing or composite identity give the same error.
Result<CalculationRecord> calculationRecord(const record::Record* stored) {
  const Error single = Error::New("calculation record requires a single identity");
  if (stored == nullptr) return std::unexpected(single);
  TY_ASSIGN_OR_RETURN(const std::int64_t id, storedIdentity(*stored, single));
  return CalculationRecord{.ID = id,
                           .Version = stored->Version,
                           .Deleted = stored->DeletedAt.has_value(),
                           .Values = textsOf(stored->Values)};
}

Result<CalculationSnapshot> ReadOrderCalculation(const tessaly::Context& ctx,
                                                 store::Reader& reader, std::int64_t identity,
                                                 std::int64_t version, std::string_view mode) {
  // Bad arguments are refused before the store is touched. The mode alone then picks the entity:
  // "contract" reads CONTRACT, the other three read ORDERS.
  if (identity <= 0 || version <= 0 || !knownMode(mode)) return std::unexpected(invalid());
  const calculationSource& source = mode == "contract" ? kContractSource : kOrderSource;

  const record::ID id{value::NewInteger(identity)};
  TY_ASSIGN_OR_RETURN(const record::Record header, reader.Get(ctx, source.entity, id));
  // The snapshot must describe exactly the version the caller knows: asked for version 6 while the
  // store holds 7, this answers a conflict instead of projecting newer figures.
  if (header.Version != version) {
    return std::unexpected(storedConflict(source.entity, id, version, header));
  }
  TY_ASSIGN_OR_RETURN(const CalculationRecord head, calculationRecord(&header));
  // Runs before the lines are selected, so an unsuitable header costs no second read.
  TY_TRY(orders::CheckCalculationSource(head, mode));

  // The owner condition must be settled by the key's range: one row looked
  // at beyond it would be too many.
  const store::Select select{
      .Entity = std::string(source.lines),
      .Where = store::Filter{.All = true,
                            .Conditions = {{.Field = std::string(source.owner),
                                            .Op = std::string(store::OpEqual),
                                            .Value = value::NewInteger(identity)}}},
      .Key = std::string(source.key),
      .From = store::Position::First,
      .Limit = kMaxStoredLines + 1,
      .MaxExamined = 1,
      .Deleted = store::DeletedScope::ActiveOnly};
  TY_ASSIGN_OR_RETURN(const store::Page page, reader.Select(ctx, select));
  // The limit of 100 is one above the maximum so that an excess shows: 99 rows without a further
  // page pass, 100 rows are refused rather than cut short, since a partial set would give a wrong
  // projection.
  if (std::ssize(page.Rows) > kMaxStoredLines || page.HasNext) return std::unexpected(invalid());

  std::vector<CalculationRecord> lines;
  lines.reserve(page.Rows.size());
  for (const record::Record& row : page.Rows) {
    TY_ASSIGN_OR_RETURN(CalculationRecord line, calculationRecord(&row));
    lines.push_back(std::move(line));
  }
  return orders::ProjectCalculation(head, lines, mode);
}

Result<CalculationSnapshot> captureOrderCalculation(const tessaly::Context& ctx,
                                                    store::Reader& reader, record::Draft* draft,
                                                    std::string_view requested) {
  if (draft == nullptr) return std::unexpected(invalid());
  std::string mode(requested);
  // An edit becomes "closing" only for a stored order opened in the closing form and not yet
  // posted. The same form on a posted order, or on a draft without a base, stays "edit".
  if (mode == "edit" && draft->Entity == "ORDERS" &&
      canonicalText(draft->Working, kOrderOpenedForm) == "order_closing" && draft->Base &&
      canonicalText(draft->Base->Values, "POSTED") != "true") {
    mode = "closing";
  }
  if (draft->Entity == "CONTRACT" && mode == "edit") mode = "contract";
  if (!calculationModeAllowed(draft->Entity, mode)) return std::unexpected(invalid());

  // A kept snapshot is answered without reading the store, so it stays as first captured. A
  // request for "edit" may continue a "history" copy, but a kept "edit" that now resolves to
  // "closing" is refused, because its figures were projected for another mode.
  if (keepsState(*draft)) {
    TY_ASSIGN_OR_RETURN(CalculationSnapshot kept, orderCalculationState(draft));
    if (kept.Policy.Mode == mode || (mode == "edit" && kept.Policy.Mode == "history")) return kept;
    return std::unexpected(Error::New("Order form changed; reopen the edit"));
  }

  // A draft without a base keeps just the mode; with one, the whole snapshot, policy included, is
  // replaced by what was read.
  CalculationSnapshot snapshot;
  snapshot.Policy.Mode = mode;
  if (draft->Base) {
    TY_ASSIGN_OR_RETURN(const std::int64_t id, storedIdentity(*draft->Base, invalid()));
    TY_ASSIGN_OR_RETURN(snapshot, ReadOrderCalculation(ctx, reader, id, draft->Base->Version, mode));
  } else if (mode != "edit" && mode != "contract") {
    // "history" and "closing" need a stored record to project from, so they fail without a base.
    return std::unexpected(invalid());
  }
  // Stored last, so a failed read leaves the draft's working memory as it was.
  TY_TRY(setOrderCalculationState(*draft, snapshot));
  return snapshot;
}

Result<CalculationSnapshot> orderCalculationState(const record::Draft* draft) {
  if (draft == nullptr) return std::unexpected(invalid());
  // Stays at its default when the entry is absent, so a missing entry and one of the wrong kind
  // end in the same error below.
  value::Value held;
  if (draft->Working) {
    auto found = draft->Working->find(std::string(kOrderCalculationMemory));
    if (found != draft->Working->end()) held = found->second;
  }
  Result<std::vector<std::uint8_t>> bytes = held.Bytes();
  if (!bytes) {
    return std::unexpected(
        tessaly::Errorf("Order calculation state missing or invalid: {}", bytes.error()));
  }
  Result<orderCalculationMemory> memory = json::FromText<orderCalculationMemory>(
      std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!memory) {
    return std::unexpected(tessaly::Errorf("Order calculation state: {}", memory.error()));
  }
  // Must agree with the version that setOrderCalculationState() writes; a change of format has to
  // touch both.
  if (memory->Version != 1) return std::unexpected(Error::New("unsupported Order calculation state"));
  // Checked on every load, so a snapshot whose mode does not belong to the draft's entity is never
  // handed out.
  TY_TRY(policyHolds(draft->Entity, memory->Snapshot.Policy));
  return std::move(memory->Snapshot);
}

Status setOrderCalculationState(record::Draft& draft, const CalculationSnapshot& snapshot) {
  TY_ASSIGN_OR_RETURN(const std::string text,
                      json::ToText(orderCalculationMemory{.Version = 1, .Snapshot = snapshot}));
  record::SetWorking(
      draft, std::string(kOrderCalculationMemory),
      value::NewBytes(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
  return {};
}

Status releaseOrderCalculation(record::Draft& draft, bool financial, bool duration) {
  TY_ASSIGN_OR_RETURN(CalculationSnapshot snapshot, orderCalculationState(&draft));
  for (const record::Line& line : serviceLines(draft)) {
    // Removed and deleted lines have no say in whether the job is cancelled.
    if (!liveLine(line)) continue;
    // The lines of a cancelled job keep what the cancellation fixed.
    if (canonicalText(line.Values, "LINETYPE") == "V") return {};
    // The first live line decides for the whole job: a "V" further down does not stop the release,
    // and neither does a draft with no live lines.
    break;
  }
  // Flags are only ever cleared here. Releasing the money figures alone leaves Duration pinned,
  // and a false argument does not pin anything again.
  if (financial) snapshot.Policy.Financial = false;
  if (duration) {
    snapshot.Policy.Duration = false;
    snapshot.Policy.ResetDuration = true;
  }
  TY_TRY(setOrderCalculationState(draft, snapshot));
  if (!duration) return {};
  // A booking reviewed against the old service time no longer stands: it
  // follows the estimate from now on and must be reviewed again.
  TY_ASSIGN_OR_RETURN(std::optional<bookingReview> staged, stagedBooking(draft));
  // With nothing staged, or a booking that is being cleared, no slot depends on the service time,
  // so the booking is left alone.
  if (!staged || staged->BookingPolicy.Candidate.Clear) return {};
  calendar::Candidate& candidate = staged->BookingPolicy.Candidate;
  candidate.UseEstimate = true;
  candidate.UpdateEstimate = false;
  candidate.Approval.clear();
  staged->BookingPolicy.Context.clear();
  // staged is a local value; without this call the changed candidate would never reach the draft.
  return rememberBooking(draft, *staged);
}

Result<CalculationSnapshot> validateOrderCalculationDraft(const tessaly::Context& ctx,
                                                          store::Reader& reader,
                                                          const record::Draft* draft) {
  // Has to come first: it refuses a null draft, which the lines below dereference.
  TY_ASSIGN_OR_RETURN(const CalculationSnapshot kept, orderCalculationState(draft));
  std::int64_t identity = 0;
  if (draft->Base) {
    TY_ASSIGN_OR_RETURN(identity, storedIdentity(*draft->Base, invalid()));
  }
  std::vector<orders::FieldTexts> lines;
  for (const record::Line& line : serviceLines(*draft)) {
    // Lines being removed are left out, so the check at save sees the job as it will stand.
    if (liveLine(line)) lines.push_back(textsOf(line.Values));
  }
  return validateJobCalculation(ctx, reader, kept.Policy, identity, lines);
}

Result<CalculationSnapshot> validateJobCalculation(const tessaly::Context& ctx,
                                                   store::Reader& reader,
                                                   const std::optional<CalculationPolicy>& policy,
                                                   std::int64_t identity,
                                                   std::span<const orders::FieldTexts> lines) {
  // With nothing pinned the store is not read and the answer carries the policy alone. After a
  // release of both the figures and the duration, for example, a newer version of the source no
  // longer stops the save here.
  if (!policy || (!policy->Financial && !policy->Duration)) {
    CalculationSnapshot out;
    if (policy) out.Policy = *policy;
    return out;
  }
  // A history copy's source is another job.
  if (policy->Mode != "history" && identity != policy->SourceID) return std::unexpected(invalid());
  // Reading at the policy's version makes any later change of the header a conflict, before the
  // lines are compared at all.
  TY_ASSIGN_OR_RETURN(const CalculationSnapshot fresh,
                      ReadOrderCalculation(ctx, reader, policy->SourceID, policy->Version,
                                           policy->Mode));
  return orders::CheckCalculationHolds(fresh, policy, lines);
}

}  // namespace quillstone::tessalyqs
