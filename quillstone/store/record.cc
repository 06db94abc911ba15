/*
 * Converts records and their attached parts to JSON and back. Each type has a WriteJSON that emits
 * its members in a fixed order and a ReadJSON that looks them up by name in a parsed tree, so a
 * new member has to be added to both or it is lost in a round trip. Record ties them together and
 * recurses, since its receipt and its related groups hold further records. The first failure ends
 * a read or write and goes back to the caller.
 */
#include "quillstone/store/record.h"

#include <nlohmann/json.hpp>

#include "tessaly/base/json_codec.h"

namespace quillstone::store {

namespace json = tessaly::json;
using tessaly::Status;

// Folds three cases into one empty text: a missing key, a key without text and an empty value.
// Callers that must tell a blank date from an empty character field have to look in the map
// itself.
std::string Text(const Values& values, std::string_view field) {
  // The map compares keys as std::string with no transparent comparator, so the view has to be
  // copied into a string for the lookup.
  const auto found = values.find(std::string(field));
  if (found == values.end() || !found->second) return {};
  return *found->second;
}

Status ParentRef::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "table", Table));
  TY_TRY(json::WriteMember(out, "id", ID));
  // Version 0 means not known and is left out; reading then leaves the member at its initial 0, so
  // nothing is lost.
  TY_TRY(json::WriteMemberOmitEmpty(out, "version", Version));
  TY_TRY(json::WriteMember(out, "relation", Relation));
  out.EndObject();
  return {};
}

Result<ParentRef> ParentRef::ReadJSON(const nlohmann::json& tree, std::string_view where) {
  ParentRef parent;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  // With no object to read, the caller gets a default ParentRef rather than an error.
  if (!present) return parent;
  TY_TRY(json::ReadMember(tree, "table", parent.Table));
  TY_TRY(json::ReadMember(tree, "id", parent.ID));
  TY_TRY(json::ReadMember(tree, "version", parent.Version));
  TY_TRY(json::ReadMember(tree, "relation", parent.Relation));
  return parent;
}

// The return type is tessaly::Status, but inside the body the plain name Status means the string
// member of OrderDisplay.
Status OrderDisplay::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  // Members written with OmitEmpty vanish when empty, while the others appear even as false or an
  // empty text.
  TY_TRY(json::WriteMemberOmitEmpty(out, "readonly", ReadOnly));
  TY_TRY(json::WriteMember(out, "receipt_entered_date", ReceiptEnteredDate));
  TY_TRY(json::WriteMember(out, "mask_compensation", MaskCompensation));
  TY_TRY(json::WriteMember(out, "addon_sales", AddonSales));
  TY_TRY(json::WriteMemberOmitEmpty(out, "customer_notes", CustomerNotes));
  TY_TRY(json::WriteMember(out, "status", Status));
  TY_TRY(json::WriteMember(out, "status_code", StatusCode));
  TY_TRY(json::WriteMember(out, "service_address", ServiceAddress));
  TY_TRY(json::WriteMember(out, "screen_total", ScreenTotal));
  TY_TRY(json::WriteMember(out, "commissionable", Commissionable));
  TY_TRY(json::WriteMemberOmitEmpty(out, "receipt_status", ReceiptStatus));
  TY_TRY(json::WriteMember(out, "quote_adjusted", QuoteAdjusted));
  TY_TRY(json::WriteMember(out, "warnings", Warnings));
  out.EndObject();
  return {};
}

Result<OrderDisplay> OrderDisplay::ReadJSON(const nlohmann::json& tree, std::string_view where) {
  OrderDisplay display;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  if (!present) return display;
  TY_TRY(json::ReadMember(tree, "readonly", display.ReadOnly));
  TY_TRY(json::ReadMember(tree, "receipt_entered_date", display.ReceiptEnteredDate));
  TY_TRY(json::ReadMember(tree, "mask_compensation", display.MaskCompensation));
  TY_TRY(json::ReadMember(tree, "addon_sales", display.AddonSales));
  TY_TRY(json::ReadMember(tree, "customer_notes", display.CustomerNotes));
  TY_TRY(json::ReadMember(tree, "status", display.Status));
  TY_TRY(json::ReadMember(tree, "status_code", display.StatusCode));
  TY_TRY(json::ReadMember(tree, "service_address", display.ServiceAddress));
  TY_TRY(json::ReadMember(tree, "screen_total", display.ScreenTotal));
  TY_TRY(json::ReadMember(tree, "commissionable", display.Commissionable));
  TY_TRY(json::ReadMember(tree, "receipt_status", display.ReceiptStatus));
  TY_TRY(json::ReadMember(tree, "quote_adjusted", display.QuoteAdjusted));
  TY_TRY(json::ReadMember(tree, "warnings", display.Warnings));
  return display;
}

Status RelatedGroup::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "relation", Relation));
  TY_TRY(json::WriteMember(out, "table", Table));
  // Each record here is written in full, so a group may nest records that have groups of their
  // own.
  TY_TRY(json::WriteMember(out, "records", Records));
  out.EndObject();
  return {};
}

Result<RelatedGroup> RelatedGroup::ReadJSON(const nlohmann::json& tree, std::string_view where) {
  RelatedGroup group;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  if (!present) return group;
  TY_TRY(json::ReadMember(tree, "relation", group.Relation));
  TY_TRY(json::ReadMember(tree, "table", group.Table));
  TY_TRY(json::ReadMember(tree, "records", group.Records));
  return group;
}

Result<std::string> Record::ToJSON() const { return json::ToText(*this); }

Status Record::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "id", ID));
  TY_TRY(json::WriteMember(out, "version", Version));
  TY_TRY(json::WriteMember(out, "deleted", Deleted));
  // Both stamps are written even when empty, as "created_at":"", unlike legacy_state below.
  TY_TRY(json::WriteMember(out, "created_at", CreatedAt));
  TY_TRY(json::WriteMember(out, "updated_at", UpdatedAt));
  TY_TRY(json::WriteMemberOmitEmpty(out, "legacy_state", LegacyState));
  // Keys come out in map order, and a key without text becomes null, which keeps it distinct from
  // an empty text.
  TY_TRY(json::WriteMember(out, "values", Values));
  TY_TRY(json::WriteMemberOmitEmpty(out, "parent", Parent));
  TY_TRY(json::WriteMemberOmitEmpty(out, "related", Related));
  // Receipt is tested first because dereferencing an empty Box is a null pointer dereference.
  if (Receipt) TY_TRY(json::WriteMember(out, "receipt", *Receipt));
  // Booking already holds JSON text, so it goes in raw; written as a string member it would come
  // out quoted and read back as a string, not an object.
  if (Booking) out.Key("booking").Raw(*Booking);
  TY_TRY(json::WriteMemberOmitEmpty(out, "display", Display));
  out.EndObject();
  return {};
}

Result<Record> Record::FromJSON(std::string_view text) { return json::FromText<Record>(text); }

Result<Record> Record::ReadJSON(const nlohmann::json& tree, std::string_view where) {
  Record record;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  if (!present) return record;
  TY_TRY(json::ReadMember(tree, "id", record.ID));
  TY_TRY(json::ReadMember(tree, "version", record.Version));
  TY_TRY(json::ReadMember(tree, "deleted", record.Deleted));
  TY_TRY(json::ReadMember(tree, "created_at", record.CreatedAt));
  TY_TRY(json::ReadMember(tree, "updated_at", record.UpdatedAt));
  TY_TRY(json::ReadMember(tree, "legacy_state", record.LegacyState));
  TY_TRY(json::ReadMember(tree, "values", record.Values));
  TY_TRY(json::ReadMember(tree, "parent", record.Parent));
  TY_TRY(json::ReadMember(tree, "related", record.Related));
  // Read by hand because a Box assigned from a Record is never empty, not even for a default one.
  // Missing and null are therefore caught here, leaving Receipt empty.
  if (const nlohmann::json* receipt = json::Member(tree, "receipt");
      receipt != nullptr && !receipt->is_null()) {
    TY_ASSIGN_OR_RETURN(Record held, ReadJSON(*receipt, "receipt"));
    record.Receipt = std::move(held);
  }
  if (const nlohmann::json* booking = json::Member(tree, "booking");
      booking != nullptr && !booking->is_null()) {
    // The parsed booking is turned back into text, so the spacing of the input is not kept: {"b":
    // [1, 2]} is stored as {"b":[1,2]}.
    json::Writer text;
    TY_TRY(json::WriteTree(text, *booking));
    record.Booking = std::move(text).Take();
  }
  TY_TRY(json::ReadMember(tree, "display", record.Display));
  return record;
}

}  // namespace quillstone::store
