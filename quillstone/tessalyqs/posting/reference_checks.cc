/*
 * Reads again the records an order draft refers to and refuses the save when a reference captured
 * earlier no longer holds. One check gathers party and technician references from the draft's
 * working memory and hands them to the store's validation, which reads through an adapter over the
 * caller's reader. The other compares the receipt captured at opening with the one linked now.
 * Both take the draft as const and stop at the first error.
 */
#include "quillstone/tessalyqs/posting/reference_checks.h"

#include <fmt/format.h>

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "quillstone/entry/entry.h"
#include "quillstone/store/errors.h"
#include "quillstone/store/references.h"
#include "quillstone/tessalyqs/orders/party_reads.h"
#include "quillstone/tessalyqs/orders/technician_memory.h"
#include "quillstone/tessalyqs/orders/working_json.h"
#include "quillstone/tessalyqs/posting/quick_receipt.h"
#include "quillstone/tessalyqs/posting/receipt_link.h"
#include "quillstone/tessalyqs/reference/header_checks.h"
#include "quillstone/tessalyqs/reference/stored_record.h"
#include "tessaly/base/json_codec.h"

namespace quillstone::tessalyqs {
namespace {

namespace json = tessaly::json;
using entry::OrderPartyReference;
using tessaly::Error;
using tessaly::Result;
using tessaly::Status;

// Stands for captured state that contradicts the draft or the stored record; a receipt that has
// changed since opening is reported as ErrConflict instead.
Error invalid() { return Error(store::ErrInvalid); }

// The records the checks read again, through the caller's reader.
class referenceReader final : public store::OrderReferenceReader {
 public:
  // Keeps a pointer to the caller's reader without owning it, so an instance must not outlive the
  // call that supplied the reader.
  explicit referenceReader(tessaly::store::Reader& reader) : reader_(&reader) {}

  Result<store::Record> Get(const tessaly::Context& ctx, std::string_view table,
                            std::int64_t id) const override {
    TY_ASSIGN_OR_RETURN(const tessaly::record::Record record,
                        reader_->Get(ctx, table, {tessaly::value::NewInteger(id)}));
    return legacyStoredRecord(&record);
  }
  // Personnel are looked up by name as the order's agent is.
  Result<PersonLookup> OpeningOrderPerson(const tessaly::Context& ctx,
                                          std::string_view name) const override {
    TY_ASSIGN_OR_RETURN(const std::optional<tessaly::record::Record> person,
                        ReadOpeningOrderParty(ctx, *reader_, "AGENT", name));
    // An unknown name is an answer, not an error: Found stays false and the validation decides
    // what that means. Errors are left for reads that fail.
    if (!person) return PersonLookup{};
    TY_ASSIGN_OR_RETURN(store::Record found, legacyStoredRecord(&*person));
    return PersonLookup{.Person = std::move(found), .Found = true};
  }

 private:
  tessaly::store::Reader* reader_;
};

// Empty text means that nothing was captured and gives no reference, while text that does not
// parse is an error and stops the save.
Result<std::optional<OrderPartyReference>> reference(std::string_view text) {
  if (text.empty()) return std::nullopt;
  TY_ASSIGN_OR_RETURN(OrderPartyReference ref, json::FromText<OrderPartyReference>(text));
  return ref;
}

// The opening technician reference of a line's rule memory; empty when the
// line has no rule memory or none was captured.
Result<std::string> openingTechnician(const tessaly::record::Line& line) {
  TY_ASSIGN_OR_RETURN(const std::optional<std::string> memory,
                      workingBytes(line.Working, kTechnicianRuleMemory));
  if (!memory) return std::string();
  TY_ASSIGN_OR_RETURN(const nlohmann::json tree, json::Parse(*memory));
  const nlohmann::json* values = json::Member(tree, "Values");
  // A missing or null "Values" counts as nothing captured, the same as a line without rule memory.
  if (values == nullptr || values->is_null()) return std::string();
  std::map<std::string, std::optional<std::string>> hidden;
  TY_TRY(json::Read(*values, "technician rule memory", hidden));
  const auto found = hidden.find("_TECH_OPENING_REF");
  // The key may be absent or present with a null; both end as empty text, which `reference` turns
  // into no reference.
  return found == hidden.end() ? std::string() : found->second.value_or("");
}

}  // namespace

Status ValidateOrderSaveReferences(const tessaly::Context& ctx, tessaly::store::Reader& reader,
                                   const tessaly::record::Draft& draft) {
  const store::Values values = legacyTexts(draft.Values);
  const referenceReader records(reader);
  std::vector<OrderPartyReference> parties;
  for (std::string_view field : {"SOURCE", "AGENT"}) {
    TY_ASSIGN_OR_RETURN(const std::optional<OrderPartyReference> ref,
                        reference(workingText(draft, fmt::format("_PARTY_REF_{}", field))));
    // A reference counts only while its name still equals the field. If "SMITH" was captured and
    // the field now says "JONES", the old reference is dropped here rather than checked against
    // the new name.
    if (ref && ref->ID > 0 && ref->Name == store::Text(values, field)) parties.push_back(*ref);
  }
  TY_TRY(store::ValidateOrderPartyReferences(ctx, records, values, parties));

  TY_ASSIGN_OR_RETURN(const std::optional<OrderPartyReference> source,
                      reference(workingText(draft, "_OPENING_SOURCE_REF")));
  if (source) {
    // An opening source is a statement about a stored order, so a draft without a base record
    // cannot have one.
    if (!draft.Base) return std::unexpected(invalid());
    const store::Values stored = legacyTexts(draft.Base->Values);
    // The comparison uses the stored values, not the draft's, so a SOURCE edited since opening
    // does not trip it.
    if (source->Field != "SOURCE" || source->Name != store::Text(stored, "SOURCE")) {
      return std::unexpected(invalid());
    }
    const std::vector<OrderPartyReference> opening{*source};
    TY_TRY(store::ValidateOrderPartyReferences(ctx, records, stored, opening));
  }

  // The agent and the technicians of all lines are collected first and validated in one call at
  // the end. References without a positive ID are left out.
  std::vector<OrderPartyReference> personnel;
  TY_ASSIGN_OR_RETURN(const std::optional<OrderPartyReference> agent,
                      reference(workingText(draft, "_OPENING_AGENT_REF")));
  if (agent && agent->ID > 0) personnel.push_back(*agent);
  const std::string_view relation =
      draft.Entity == "CONTRACT" ? "contract_technicians" : "order_technicians";
  if (draft.Lines) {
    const auto found = draft.Lines->find(std::string(relation));
    // The relation can be listed without any lines held for it, hence the second test before the
    // loop.
    if (found != draft.Lines->end() && found->second) {
      for (const tessaly::record::Line& line : *found->second) {
        TY_ASSIGN_OR_RETURN(const std::string text, openingTechnician(line));
        TY_ASSIGN_OR_RETURN(const std::optional<OrderPartyReference> tech, reference(text));
        if (tech && tech->ID > 0) personnel.push_back(*tech);
      }
    }
  }
  return store::ValidateCapturedPersonnel(ctx, records, personnel);
}

// Requires the receipt reference to have been captured before the save. An absent entry is an
// error, whereas an entry holding no reference records that there was no receipt.
Status ValidateOrderOpeningReceipt(const tessaly::Context& ctx, tessaly::store::Reader& reader,
                                   const tessaly::record::Draft& draft, bool replacing) {
  TY_ASSIGN_OR_RETURN(const std::optional<std::string> text,
                      workingBytes(draft, kReceiptReferenceMemory));
  if (!text) return std::unexpected(Error::New("initialize the opening receipt before Save"));
  TY_ASSIGN_OR_RETURN(const nlohmann::json tree, json::Parse(*text));
  std::optional<OrderReceiptReference> ref;
  TY_TRY(json::Read(tree, "OrderReceiptReference", ref));
  // A new or replacing order has no earlier receipt to compare with, so a captured reference is a
  // contradiction here.
  if (!draft.Base || replacing) {
    if (ref) return std::unexpected(invalid());
    return {};
  }
  TY_ASSIGN_OR_RETURN(const std::optional<tessaly::record::Record> linked,
                      ReadOrderReceipt(ctx, reader, &*draft.Base));
  // Stays at its defaults when no receipt is linked, so a captured receipt whose link has since
  // gone also compares as different.
  OrderReceiptReference now;
  if (linked) {
    // The comparison needs a single integer key; any other shape is refused before it is
    // dereferenced.
    if (!linked->ID || linked->ID->size() != 1 || !linked->ID->front().Integer()) {
      return std::unexpected(invalid());
    }
    now = {.ID = *linked->ID->front().Integer(), .Version = linked->Version};
  }
  // ID and version both count: a receipt captured as ID 5, version 2 and now at version 3 is a
  // conflict, although the link itself is unchanged.
  if (ref && *ref != now) return std::unexpected(Error(store::ErrConflict));
  return {};
}

}  // namespace quillstone::tessalyqs
