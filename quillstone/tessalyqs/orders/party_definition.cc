/*
 * Lets a source, agent or technician be defined in a small dialog and stored as a record of its
 * own. One list of fields per party drives all of it: the dialog shows those fields, and both
 * Valid and the save refuse others. Valid tidies one field at a time while the user types; the
 * save fits every submitted value to its legacy field again, so it does not depend on the hook
 * having run. The finished values go to insertOrderReference, which numbers, inserts and rereads
 * the record in one transaction.
 */
#include "quillstone/tessalyqs/orders/party_definition.h"

#include <algorithm>
#include <utility>

#include "quillstone/conversion/conversion.h"
#include "quillstone/orders/header.h"
#include "quillstone/schema/catalog.h"
#include "quillstone/store/errors.h"
#include "quillstone/store/references.h"
#include "quillstone/store/values.h"
#include "quillstone/tessalyqs/reference/file_numbers.h"
#include "quillstone/tessalyqs/reference/personnel.h"
#include "quillstone/tessalyqs/reference/profiles.h"
#include "quillstone/tessalyqs/reference/reference_files.h"
#include "quillstone/tessalyqs/reference/typed_values.h"
#include "tessaly/base/quote.h"
#include "tessaly/base/unicode.h"

namespace quillstone::tessalyqs {
namespace {

namespace dict = tessaly::dict;
namespace record = tessaly::record;
namespace value = tessaly::value;
using tessaly::Error;
using tessaly::Result;

Error unknownReference(std::string_view party) {
  return Error::New(fmt::format("unknown reference {}", tessaly::Quote(party)));
}

bool listed(const partyDefinition& definition, std::string_view field) {
  return std::ranges::find(definition.Fields, field) != definition.Fields.end();
}

// Returns a copy of the table, because the catalogue it is found in is local and ends with this
// call.
Result<schema::Table> definitionTable(const partyDefinition& definition) {
  TY_ASSIGN_OR_RETURN(const schema::Catalog catalog, schema::LoadRuntime());
  const schema::Table* table = catalog.Table(definition.Table);
  if (table == nullptr) {
    return std::unexpected(Error::New(fmt::format("{} structure missing", definition.Table)));
  }
  return *table;
}

// The pictures that differ for a technician.
std::string_view technicianPicture(std::string_view field) {
  if (field == "S_S_NUMBER") return "999-99-9999";
  if (field == "LABOR_RATE" || field == "COMM_RATE") return "@K 99,999.99";
  if (field == "MIN_LABOR" || field == "MIN_COMM") return "@K 999,999.99";
  if (field == "ADDON_RATE") return "@K 99.99";
  // Empty means no picture of its own; the dialog then keeps the one it has already chosen.
  return "";
}

// How the user's profile formats a phone: a source is always a U.S.
// number.
struct phoneRules {
  // These defaults are what a source gets, unchanged; for the other parties phoneRulesFor sets all
  // three from the profile.
  bool Configured = true;
  std::string Country = "U.S.";
  std::string AreaCode{};
};
Result<phoneRules> phoneRulesFor(const tessaly::Context& ctx, const tessaly::app::Session& session,
                                 tessaly::store::Reader* reader, std::string_view party) {
  // A reader handed in by the caller goes first, and the session's tables serve only when there is
  // none.
  tessaly::store::Reader* source = reader != nullptr ? reader : session.Tables.get();
  if (source == nullptr) return std::unexpected(Error::New("application tables required"));
  // Read before the party is looked at, so a profile that cannot be read is an error for a source
  // too.
  TY_ASSIGN_OR_RETURN(const OrderEntryProfile profile,
                      ReadOrderEntryProfile(ctx, *source, session.Principal));
  if (party == "SOURCE") return phoneRules{};
  // A profile with ID 0 counts as not configured.
  return phoneRules{.Configured = profile.ID != 0,
                    .Country = profile.Text("COUNTRY"),
                    .AreaCode = profile.Text("AREA_CODE")};
}

// Only a bare run of nine ASCII digits passes. "123-45-6789" has eleven characters, so a number
// that already has its dashes is left as it is.
bool nineDigits(std::string_view text) {
  return text.size() == 9 && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// An unknown party gives an empty Table, not an error. Callers must test for that, as the dialog
// and the save do; in Valid the empty field list refuses every field.
partyDefinition partyDefinitionFields(std::string_view party) {
  std::string_view kind;
  if (party == "SOURCE") kind = "source";
  if (party == "AGENT") kind = "person";
  if (party == "TECH") kind = "technician";
  if (kind.empty()) return {};
  store::ReferenceFields fields = store::OrderReferenceFields(kind);
  return {.Table = fields.Table, .Fields = std::move(fields.Fields)};
}

Result<dict::Dialog> OrderPartyDefinitionDialog(std::string_view party) {
  const partyDefinition definition = partyDefinitionFields(party);
  if (definition.Table.empty()) return std::unexpected(unknownReference(party));
  TY_ASSIGN_OR_RETURN(const schema::Table table, definitionTable(definition));
  // Serves only as a source of field descriptions, so it needs no table name.
  const dict::Entity storage = conversion::compositionStorageEntity(table, "");
  // The labels users know come from the reference file's own entity; a field it lacks keeps the
  // label from storage.
  dict::Entity labelled;
  if (party == "SOURCE") {
    TY_ASSIGN_OR_RETURN(auto sources, NewSources());
    labelled = sources->Entity();
  } else {
    TY_ASSIGN_OR_RETURN(auto personnel, NewPersonnel());
    labelled = personnel->Entity();
  }
  const bool technician = party == "TECH";
  dict::Dialog out{.name = "qs_order_define_" + tessaly::unicode::ToLower(party)};
  out.title = party == "SOURCE" ? "New advertising source"
              : technician      ? "New technician"
                                : "New agent";
  dict::Group group;
  // The outer loop runs over the definition, so the dialog shows fields in the definition's order
  // and not in that of the table.
  for (std::string_view name : definition.Fields) {
    group.fields.emplace_back(name);
    for (const dict::Field& stored : storage.fields) {
      if (stored.name != name) continue;
      dict::Field field = stored;
      // Column and import describe storage, while a dialog field only holds a value until the
      // save.
      field.column.clear();
      field.import.reset();
      for (const dict::Field& shown : labelled.fields) {
        if (shown.name == name) field.label = shown.label;
      }
      if (field.type == value::Text) field.picture = "@K!";
      // Has to follow the general text picture, or "@K!" would replace the technician's own mask
      // on a text field.
      if (technician && !technicianPicture(name).empty()) field.picture = technicianPicture(name);
      if (name == "ADDON_RATE") field.label = "Addon Extra %";
      // Valid and the save make the same demand, each with the message "Enter a name."
      if (name == "ACCT_NAME") field.required = true;
      out.fields.push_back(std::move(field));
    }
  }
  out.groups.push_back(std::move(group));
  return out;
}

OrderPartyDefinitionEntry::OrderPartyDefinitionEntry(
    std::string party, std::shared_ptr<const tessaly::app::FieldEntry> fallback)
    : forwardingFieldEntry(std::move(fallback)), party_(std::move(party)) {}

// The phone mask depends on the profile of the user asking, so it is worked out at each call and
// cannot be stored in the dialog, which requests share. Every other case goes to the forwarding
// base.
Result<dict::Picture> OrderPartyDefinitionEntry::Picture(const tessaly::Context& ctx,
                                                         const tessaly::app::Session& session,
                                                         tessaly::store::Reader* reader,
                                                         std::string_view field) const {
  if (field == "PHONE") {
    TY_ASSIGN_OR_RETURN(const phoneRules rules, phoneRulesFor(ctx, session, reader, party_));
    if (orders::PhoneMasked(rules.Configured, rules.Country)) return "@K (999)999-9999";
  }
  return forwardingFieldEntry::Picture(ctx, session, reader, field);
}

// Fails in two ways. A field outside the definition or a failed read is an error, while a value
// the user can correct comes back as a successful result with a Message and no acceptance.
Result<tessaly::entry::Result> OrderPartyDefinitionEntry::Valid(
    const tessaly::Context& ctx, const tessaly::app::Session& session,
    tessaly::store::Reader* reader, record::Draft& draft, const tessaly::entry::Eval& eval) const {
  const partyDefinition definition = partyDefinitionFields(party_);
  const std::string& field = eval.Field;
  if (!listed(definition, field)) return std::unexpected(Error::New("unknown inline reference field"));
  TY_ASSIGN_OR_RETURN(const schema::Table table, definitionTable(definition));
  const schema::Field* legacy = table.Field(field);
  if (legacy == nullptr) return std::unexpected(Error::New("unknown inline reference field"));

  std::optional<std::string> stored;
  // Values that are unset and a field that is absent both count as empty text.
  if (draft.Values && draft.Values->contains(field)) stored = catalogString(draft.Values->at(field));
  std::string text =
      tessaly::unicode::ToUpper(tessaly::unicode::TrimSpace(stored.value_or("")));
  if (field == "PHONE") {
    TY_ASSIGN_OR_RETURN(const phoneRules rules, phoneRulesFor(ctx, session, reader, party_));
    // Formatting comes before the value is fitted to its field, so the check sees the text as it
    // will be stored, punctuation included.
    text = orders::FormatPhone(rules.Configured, rules.Country, rules.AreaCode, text);
  }
  if (field == "S_S_NUMBER" && nineDigits(text)) {
    // 123456789 becomes 123-45-6789.
    text = text.substr(0, 3) + "-" + text.substr(3, 2) + "-" + text.substr(5);
  }
  // The text is already trimmed, so a name of blanks alone is refused as well.
  if (field == "ACCT_NAME" && text.empty()) return tessaly::entry::Result{.Message = "Enter a name."};
  Result<std::optional<std::string>> canonical = store::CanonicalFieldValue(*legacy, text);
  if (!canonical) return tessaly::entry::Result{.Message = canonical.error().message()};
  TY_ASSIGN_OR_RETURN(value::Value typed, catalogTyped(*legacy, *canonical));
  // The draft is not changed here; the tidied value goes back in the patch, under the field it
  // came from.
  return tessaly::entry::Result{.Accept = true, .Patch = {{field, std::move(typed)}}};
}

Result<record::Record> insertOrderReference(const tessaly::Context& ctx,
                                            tessaly::store::Tables& tables, std::string_view table,
                                            std::string_view key_field,
                                            const referenceNumber& number,
                                            record::ValueMap values) {
  record::Record saved;
  // Allocating the number in the same transaction as the insert ties the two together: when the
  // insert fails, the number is not used up.
  TY_TRY(tables.Transaction(
      ctx, [&](const tessaly::Context& tx_ctx, tessaly::store::Writer& writer) -> tessaly::Status {
        TY_ASSIGN_OR_RETURN(const std::string key, number(tx_ctx, writer));
        // Replaces whatever the caller had under `key_field`, so a key cannot be chosen from
        // outside.
        TY_ASSIGN_OR_RETURN(values[std::string(key_field)], value::NewText(key));
        TY_ASSIGN_OR_RETURN(const record::ID id, writer.Insert(tx_ctx, table, values));
        // Read through the same writer, since the new row is not committed yet. The caller gets
        // the record as stored, not the values it sent.
        TY_ASSIGN_OR_RETURN(saved, writer.Get(tx_ctx, table, id));
        return {};
      }));
  return saved;
}

Result<record::Record> SaveOrderPartyDefinition(const tessaly::Context& ctx,
                                                tessaly::store::Tables* tables,
                                                const tessaly::auth::Principal& principal,
                                                const tessaly::auth::Authorizer& rights,
                                                std::string_view party,
                                                const record::ValueMap& submitted) {
  if (tables == nullptr) return std::unexpected(Error::New("application tables required"));
  const partyDefinition definition = partyDefinitionFields(party);
  if (definition.Table.empty()) return std::unexpected(unknownReference(party));
  // Defining a party adds a reference record at once, outside the order's
  // save: it needs the right to add to that file.
  TY_ASSIGN_OR_RETURN(const bool allowed,
                      rights.Allowed(ctx, principal, tessaly::auth::ActionAdd,
                                     {.entity = std::string(definition.Table)}));
  if (!allowed) {
    return std::unexpected(
        Error::New(fmt::format("You are not allowed to add records to {}.", definition.Table)));
  }
  TY_ASSIGN_OR_RETURN(const schema::Table table, definitionTable(definition));
  // All names are checked before any value is converted, so one field outside the definition
  // refuses the whole submission.
  for (const auto& [name, v] : submitted) {
    if (!listed(definition, name)) return std::unexpected(Error(store::ErrInvalid));
  }
  record::ValueMap values;
  // Gives every field of the table a default first, so that the record is complete although the
  // dialog shows only some of them.
  for (const schema::Field& field : table.Fields) {
    TY_ASSIGN_OR_RETURN(values[field.Name], sourceDefaultValue(field));
  }
  for (const auto& [name, v] : submitted) {
    const schema::Field* legacy = table.Field(name);
    if (legacy == nullptr) return std::unexpected(Error(store::ErrInvalid));
    // Fits the value to its legacy field. Trimming, upper-casing and phone formatting are steps of
    // Valid and are not repeated in this loop.
    TY_ASSIGN_OR_RETURN(const std::optional<std::string> canonical,
                        store::CanonicalFieldValue(*legacy, catalogString(v)));
    TY_ASSIGN_OR_RETURN(values[name], catalogTyped(*legacy, canonical));
  }
  // Tested after the merge, so a name that was never submitted is caught along with a blank one.
  if (tessaly::unicode::TrimSpace(values["ACCT_NAME"].String()).empty()) {
    return std::unexpected(Error::New("Enter a name."));
  }
  // Agents and technicians share PERSON and are told apart by CLASS. It is set after the submitted
  // values, so the party decides it and not the input.
  if (definition.Table == "PERSON") {
    TY_ASSIGN_OR_RETURN(values["CLASS"], value::NewText(party == "TECH" ? "T" : "A"));
  }
  // Chosen by table and not by party, so agents and technicians draw their numbers from the same
  // allocator.
  const referenceNumber number = definition.Table == "PERSON" ? referenceNumber(&PersonnelNumber)
                                                              : referenceNumber(&SourceNumber);
  return insertOrderReference(ctx, *tables, definition.Table, "ACCT_ID", number,
                              std::move(values));
}

}  // namespace quillstone::tessalyqs
