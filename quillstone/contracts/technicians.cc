/*
 * Checks a contract's technician drafts against its stored rows in one pass, stopping at the first
 * failure. A draft with an id is matched to its stored row, then an over/short row is only
 * compared, a deleted or unnamed new row is passed over, and a named row has its field forms, wage
 * reference and person checked. The proof string links entry to saving: it is computed again here
 * from a freshly read technician context and must equal the one the draft carries. A final count
 * finds stored rows that no draft mentioned.
 */
#include "quillstone/contracts/technicians.h"

#include <map>
#include <set>

#include "quillstone/calendar/fingerprint.h"
#include "quillstone/store/errors.h"
#include "quillstone/store/values.h"
#include "tessaly/base/json.h"
#include "tessaly/base/unicode.h"

namespace quillstone::contracts {
namespace {

using store::Text;
using tessaly::Error;
using tessaly::Status;

constexpr std::size_t kContractTechnicianRows = 2;
constexpr std::string_view kOverShort = "O/S";

Status invalid() { return std::unexpected(Error(store::ErrInvalid)); }
Status conflict() { return std::unexpected(Error(store::ErrConflict)); }

// Both numbers are zero for something not stored yet, or both are positive: (0, 0) and (4, 6)
// pass, (1, 0) and (0, 3) do not.
bool soundIdentity(std::int64_t id, std::int64_t version) {
  return id >= 0 && version >= 0 && (id == 0) == (version == 0);
}

bool blank(std::string_view text) { return tessaly::unicode::TrimSpace(text).empty(); }

// A named row's values in the forms of their TE_LINES fields.
Status checkFieldForms(const schema::Table& te_lines, const store::Values& values) {
  for (const std::string_view name : contractTechnicianValues) {
    const schema::Field* field = te_lines.Field(name);
    if (field == nullptr) return invalid();
    const auto found = values.find(field->Name);
    // An absent field goes in as nullopt instead of being skipped, so the conversion decides
    // whether it may be missing.
    TY_TRY(store::CanonicalFieldValue(*field,
                                      found == values.end() ? std::nullopt : found->second));
  }
  return {};
}

// An over/short adjustment row may only travel unchanged.
Status checkAdjustmentRow(const store::Record& row, const editor::OrderTechnicianDraft& draft) {
  if (draft.Deleted) return invalid();
  for (const std::string_view name : contractTechnicianValues) {
    if (Text(draft.Values, name) != Text(row.Values, name)) return invalid();
  }
  return {};
}

}  // namespace

std::string contractTechnicianProof(std::int64_t contract_id, std::int64_t contract_version,
                                    std::string_view context_fingerprint) {
  // A JSON array keeps the parts apart, so ids 1 and 23 cannot give the same text as 12 and 3.
  // Changing the tag or the order makes proofs already held by drafts stop matching.
  tessaly::json::Writer out;
  out.BeginArray();
  out.String("contract-technician-v1");
  out.Int(contract_id);
  out.Int(contract_version);
  out.String(context_fingerprint);
  out.EndArray();
  return calendar::calendarFingerprintOfJSON(out.text());
}

Status ValidateContractTechnicians(const tessaly::Context& ctx,
                                   editor::TechnicianReferenceReader& reader,
                                   const schema::Table& te_lines, std::int64_t contract_id,
                                   std::int64_t contract_version, const store::Values& header,
                                   const std::vector<store::Record>& stored,
                                   const std::vector<editor::OrderTechnicianDraft>& drafts) {
  // Deleted drafts count towards the limit too.
  if (drafts.size() > kContractTechnicianRows) {
    return std::unexpected(store::NewValidationError(
        {{"_record",
          "A Contract has two technician assignment rows. No rows have been discarded."}}));
  }
  std::map<std::int64_t, const store::Record*> by_id;
  // The map points into stored and copies no row. A repeated id would keep its first row only, and
  // the count at the end would then differ.
  for (const store::Record& row : stored) by_id.emplace(row.ID, &row);
  std::set<std::int64_t> met;

  for (const editor::OrderTechnicianDraft& draft : drafts) {
    if (!soundIdentity(draft.ID, draft.Version)) return invalid();
    const store::Record* row = nullptr;
    if (draft.ID > 0) {
      if (!met.insert(draft.ID).second) return invalid();
      const auto found = by_id.find(draft.ID);
      if (found == by_id.end() || found->second->Deleted ||
          found->second->Version != draft.Version) {
        return conflict();
      }
      row = found->second;
    }
    // The stored TIME decides, not the draft's, so editing TIME cannot turn an adjustment row into
    // an ordinary one. This must come before the Deleted test, which would let a removal through.
    if (row != nullptr && Text(row->Values, "TIME") == kOverShort) {
      TY_TRY(checkAdjustmentRow(*row, draft));
      continue;
    }
    // The id is already in met, so a removed row still counts as accounted for; its proof is not
    // looked at.
    if (draft.Deleted) continue;
    if (Text(draft.Values, "TIME") == kOverShort) return invalid();
    const std::string tech = Text(draft.Values, "TECH");
    if (blank(tech)) {
      // A stored row is removed through Deleted, not by blanking its name.
      if (row != nullptr) return invalid();
      continue;
    }
    TY_TRY(checkFieldForms(te_lines, draft.Values));
    if (draft.WageReference) TY_TRY(editor::checkWageReference(ctx, reader, *draft.WageReference));
    if (!soundIdentity(draft.PersonID, draft.PersonVersion)) return invalid();
    TY_ASSIGN_OR_RETURN(const editor::TechnicianContext context,
                        reader.TechnicianContext(ctx, tech, Text(header, "WORK_DATE"),
                                                 Text(header, "WORK_TIME"), 0, draft.PersonID,
                                                 draft.PersonVersion));
    if (contractTechnicianProof(contract_id, contract_version, context.Fingerprint) !=
        draft.Context) {
      return std::unexpected(store::NewValidationError(
          {{"_record",
            "Contract technician availability or Personnel changed. Review the assignment "
            "before saving."}}));
    }
  }
  // Every id in met was found in stored, so equal sizes mean full coverage. Two stored rows and
  // one draft give 1 against 2, a conflict.
  if (met.size() != stored.size()) return conflict();
  return {};
}

}  // namespace quillstone::contracts
