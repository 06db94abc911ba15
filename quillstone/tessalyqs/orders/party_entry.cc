/*
 * Supplies what the steps of party entry share: the resolution memory as JSON kept in the draft's
 * working values, a reread of a party record that insists on the remembered version, the opening
 * values of the definition dialog and the total for a source's commission. OrderParties keeps just
 * its header table, rights and token source, and its methods are const, so what belongs to one
 * order travels in the draft passed to each call. PrepareNumbers and Numbers pass on to the party
 * number functions, while Name uses the memory and reread helpers to carry a resolution across
 * requests. NewOrderParties has to find the header table before an object can exist.
 */
#include "quillstone/tessalyqs/orders/party_entry.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "quillstone/tessalyqs/orders/calculation_state.h"
#include "quillstone/tessalyqs/orders/party_definition.h"
#include "quillstone/tessalyqs/orders/party_numbers.h"
#include "quillstone/tessalyqs/reference/header_checks.h"
#include "quillstone/tessalyqs/reference/stored_record.h"
#include "quillstone/tessalyqs/workspace/file_rights.h"
#include "quillstone/tessalyqs/workspace/parties.h"
#include "tessaly/base/json_codec.h"

namespace quillstone::tessalyqs {
namespace {

namespace json = tessaly::json;
namespace record = tessaly::record;
namespace value = tessaly::value;
using orders::Exact;
using tessaly::Error;
using tessaly::Result;
using tessaly::Status;

// A draft number counts 0 when it is not one.
Exact exactOf(const std::optional<record::ValueMap>& values, std::string_view field) {
  // The fallback lets one unreadable amount drop out of the sum in orderPartyDocumentTotal instead
  // of failing the whole total.
  return Exact::Read(canonicalText(values, field)).value_or(Exact{});
}

// A field left blank in a definition dialog.
Result<value::Value> blankOf(const tessaly::dict::Field& field) {
  // Decimals take the field's own scale, so a blank rate of scale 2 starts as 0.00. A type not
  // listed here gets a null of that type, so each dialog field still has a value.
  if (field.type == value::Text) return value::NewText("");
  if (field.type == value::Decimal) return value::NewDecimal(0, field.scale);
  if (field.type == value::Integer) return value::NewInteger(0);
  if (field.type == value::Bool) return value::NewBool(false);
  return value::Null(field.type);
}

}  // namespace

// The member names are the stored form and must stay the same as those in ReadJSON, because a
// memory written in one request is read back in a later one.
Status orderPartyNameMemory::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "Input", Input));
  TY_TRY(json::WriteMember(out, "Stage", Stage));
  TY_TRY(json::WriteMember(out, "Facts", Facts));
  TY_TRY(json::WriteMember(out, "Visit", Visit));
  TY_TRY(json::WriteMember(out, "ID", ID));
  TY_TRY(json::WriteMember(out, "Version", Version));
  TY_TRY(json::WriteMember(out, "Created", Created));
  out.EndObject();
  return {};
}

Result<orderPartyNameMemory> orderPartyNameMemory::ReadJSON(const nlohmann::json& tree,
                                                            std::string_view where) {
  orderPartyNameMemory memory;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  // With no object to read, the memory keeps its defaults: an empty Stage and ID 0, the same as a
  // field that was not resolved yet.
  if (!present) return memory;
  TY_TRY(json::ReadMember(tree, "Input", memory.Input));
  TY_TRY(json::ReadMember(tree, "Stage", memory.Stage));
  TY_TRY(json::ReadMember(tree, "Facts", memory.Facts));
  TY_TRY(json::ReadMember(tree, "Visit", memory.Visit));
  TY_TRY(json::ReadMember(tree, "ID", memory.ID));
  TY_TRY(json::ReadMember(tree, "Version", memory.Version));
  TY_TRY(json::ReadMember(tree, "Created", memory.Created));
  return memory;
}

// Replaces the whole memory of one party. The key ends in the party, as in
// "qs.order.party.name.AGENT", so SOURCE and AGENT can be in the middle of a question at the same
// time without touching each other. loadPartyName reads the same bytes back.
Status putPartyName(record::Draft& draft, std::string_view party,
                    const orderPartyNameMemory& memory) {
  TY_ASSIGN_OR_RETURN(const std::string text, json::ToText(memory));
  record::SetWorking(
      draft, std::string(kOrderPartyNameMemory) + std::string(party),
      value::NewBytes(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
  return {};
}

Result<record::Record> rereadParty(const tessaly::Context& ctx, tessaly::store::Reader& reader,
                                   std::string_view party, std::int64_t id,
                                   std::int64_t version, bool from_help) {
  TY_ASSIGN_OR_RETURN(const std::string table, orderPartyEntity(party));
  const record::ID identity{value::NewInteger(id)};
  TY_ASSIGN_OR_RETURN(record::Record found, reader.Get(ctx, table, identity));
  // If version 3 was remembered and the store now holds 4, the caller gets a conflict, so a rate
  // changed in the meantime is not stamped into the order unnoticed.
  if (found.DeletedAt || found.Version != version) {
    return std::unexpected(storedConflict(table, identity, version, found));
  }
  // PERSON holds technicians as well as agents, so a pick needs this check: class "A" passes and
  // "T" does not. Rereads of a record that was settled earlier skip it.
  if (from_help && party == "AGENT" && !canonicalText(found.Values, "CLASS").starts_with("A")) {
    return std::unexpected(Error::New("choose an Agent from Help"));
  }
  return found;
}

Result<tessaly::work::Decision> partyDialogInitial(std::string_view party,
                                                   const value::Value& name) {
  TY_ASSIGN_OR_RETURN(const tessaly::dict::Dialog dialog, OrderPartyDefinitionDialog(party));
  record::ValueMap initial;
  // Each field is blanked first and the name is set after the loop; the other way round, the loop
  // would wipe the name the user typed.
  for (const tessaly::dict::Field& field : dialog.fields) {
    TY_ASSIGN_OR_RETURN(initial[field.name], blankOf(field));
  }
  initial["ACCT_NAME"] = name;
  return tessaly::work::Decision{
      .Title = dialog.title,
      .Dialog = tessaly::work::DialogRef{.Name = dialog.name, .Initial = std::move(initial)}};
}

Result<Exact> orderPartyDocumentTotal(const record::Draft& draft) {
  // The stored calculation is consulted just when the draft carries one; a draft without it goes
  // straight to the live sum.
  if (draft.Working && draft.Working->contains(std::string(kOrderCalculationMemory))) {
    TY_ASSIGN_OR_RETURN(const orders::CalculationSnapshot stored, orderCalculationState(&draft));
    // Cancelled is tested before Financial, so a cancelled job counts 0 even if its frozen total
    // is not zero. With neither flag set, the snapshot is ignored and the sum below applies.
    if (stored.Policy.Cancelled) return Exact{};
    if (stored.Policy.Financial) return Exact::Read(stored.Totals.Total).value_or(Exact{});
  }
  // Taxes of 8.00 and 2.00 with one live line of 100.00 give 110.00; lines that are not live add
  // nothing.
  Exact total = exactOf(draft.Values, "TAX_TOTAL") + exactOf(draft.Values, "OTHER_TAX");
  for (const record::Line& line : serviceLines(draft)) {
    if (liveLine(line)) total = total + exactOf(line.Values, "PRICE");
  }
  return total;
}

OrderParties::OrderParties(schema::Table header,
                           std::shared_ptr<const tessaly::auth::Authorizer> rights,
                           commission::Random random)
    : header_(std::move(header)), rights_(std::move(rights)), random_(std::move(random)) {}

Status OrderParties::PrepareNumbers(const tessaly::Context& ctx, tessaly::store::Reader* reader,
                                    record::Draft& draft, const tessaly::entry::Eval& eval) const {
  return prepareOrderPartyNumbers(ctx, reader, draft, eval);
}

Result<tessaly::entry::Result> OrderParties::Numbers(const tessaly::Context&,
                                                     const tessaly::app::Session&,
                                                     tessaly::store::Reader*, record::Draft& draft,
                                                     const tessaly::entry::Eval& eval) const {
  // Works from the draft, the event and the stored header alone; context, session and reader go
  // unused.
  return partyNumbers(header_, draft, eval, random_);
}

Result<std::shared_ptr<const OrderParties>> NewOrderParties(std::string_view entity,
                                                            commission::Random random) {
  TY_ASSIGN_OR_RETURN(const schema::Catalog catalog, schema::LoadRuntime());
  const schema::Table* header = catalog.Table(entity);
  if (header == nullptr) return std::unexpected(Error::New("Order structure missing"));
  // The table is copied into the new object. The pointer leads into the local catalog, which is
  // gone when this function returns.
  return std::make_shared<const OrderParties>(*header, std::make_shared<const FileRights>(),
                                              std::move(random));
}

}  // namespace quillstone::tessalyqs
