/*
 * Turns a signed-in user and a typed postal code into one snapshot of what a postal step works
 * from. ReadOrderPostalContext drives the flow: the user's profile leads to the SYSTEM row, its
 * COUNTRY to the key, and the key to the ZIP records. Editing rights, presets and the fingerprint
 * are then derived in that order, each needing what came before. Presets exist as canonical texts
 * for the hash and as typed values in the context. Stored and Definition hand the finished context
 * on in the store's own struct.
 */
#include "quillstone/tessalyqs/orders/postal_context.h"

#include <utility>

#include "quillstone/store/errors.h"
#include "quillstone/store/values.h"
#include "quillstone/tessalyqs/orders/customer_reads.h"
#include "quillstone/tessalyqs/reference/company.h"
#include "quillstone/tessalyqs/reference/profiles.h"
#include "quillstone/tessalyqs/reference/stored_record.h"
#include "quillstone/tessalyqs/reference/typed_values.h"
#include "tessaly/base/hash.h"
#include "tessaly/base/json.h"
#include "tessaly/base/unicode.h"

namespace quillstone::tessalyqs {
namespace {

namespace value = tessaly::value;
namespace unicode = tessaly::unicode;
using tessaly::Error;
using tessaly::Result;
using tessaly::Status;

// The preferences fields a postal context keeps, in this order.
constexpr std::array<std::string_view, 8> kPostalProfileFields = {
    "COUNTRY", "CITY", "STATE", "TAX_RATE", "TAX_RATE2", "TAXOVERTAX", "LEVEL", "DEF_COMP"};

// The preferences text of each definition field, and its text when null.
struct presetSource {
  // Field names a ZIP column, Preference a SYSTEM column. An empty Preference means no setting
  // feeds the field, so WhenNull is its preset.
  std::string_view Field, Preference, WhenNull;
};
// A Preference named here must also stand in kPostalProfileFields: presetTexts reads the reduced
// row, where an absent field quietly falls back to WhenNull.
constexpr std::array<presetSource, 8> kPresets = {{
    {"CITY", "CITY", ""},
    {"STATE", "STATE", ""},
    {"TAX1", "TAX_RATE", "0"},
    {"TAX2", "TAX_RATE2", "0"},
    {"TAXOVERTAX", "TAXOVERTAX", "false"},
    {"DISTRICT", "", ""},
    {"ROUTE", "", ""},
    {"COMPANY_ID", "DEF_COMP", ""},
}};

// A record without values and one without the field both give no text, so callers settle every
// absence with value_or.
std::optional<std::string> valueText(const tessaly::record::Record& record,
                                     std::string_view field) {
  if (!record.Values) return std::nullopt;
  const auto found = record.Values->find(std::string(field));
  if (found == record.Values->end()) return std::nullopt;
  return catalogString(found->second);
}

Result<tessaly::record::Record> reducedProfile(const tessaly::record::Record& row) {
  tessaly::record::Record out = row;
  // The copy keeps the row's identity and version for the fingerprint, while emplace() swaps its
  // values for an empty map that takes the listed fields alone.
  out.Values.emplace();
  for (std::string_view field : kPostalProfileFields) {
    const auto found = row.Values ? row.Values->find(std::string(field))
                                  : tessaly::record::ValueMap::const_iterator{};
    // The default iterator made for a row without values is not compared, because the first test
    // short-circuits. A field that is present but null passes; absence is what fails.
    if (!row.Values || found == row.Values->end()) {
      return std::unexpected(Error::New("postal profile field missing: " + std::string(field)));
    }
    out.Values->emplace(found->first, found->second);
  }
  return out;
}

// The raw preset texts of a new definition, brought to the ZIP fields'
// canonical texts; absent for no text.
Result<std::map<std::string, std::optional<std::string>, std::less<>>> presetTexts(
    const tessaly::record::Record& profile, bool company_editable, const schema::Table& zip) {
  std::map<std::string, std::optional<std::string>, std::less<>> out;
  for (const presetSource& preset : kPresets) {
    std::optional<std::string> raw = std::string(preset.WhenNull);
    // COMPANY_ID follows DEF_COMP only for a user who may set the company. With DEF_COMP "00",
    // company_editable is false and the preset stays "".
    if (!preset.Preference.empty() && (preset.Field != "COMPANY_ID" || company_editable)) {
      raw = valueText(profile, preset.Preference).value_or(std::string(preset.WhenNull));
    }
    const schema::Field* field = zip.Field(preset.Field);
    // The name reported here is a ZIP field such as TAX1, whereas reducedProfile reports a
    // preference such as TAX_RATE under the same wording.
    if (field == nullptr) {
      return std::unexpected(Error::New("postal profile field missing: " +
                                        std::string(preset.Field)));
    }
    TY_ASSIGN_OR_RETURN(out[std::string(preset.Field)], store::CanonicalFieldValue(*field, raw));
  }
  return out;
}

// Hashes a text such as [5,3,"12345",[[9,2]],{...},false,true]. JSON quoting and nesting keep
// neighbouring parts from running together. A ZIP record counts by identity and version, not by
// its values, so an edit shows through its version.
std::string fingerprintOf(const OrderPostalContext& context,
                          const std::map<std::string, std::optional<std::string>, std::less<>>&
                              defaults) {
  tessaly::json::Writer out;
  out.BeginArray();
  out.Int(context.Profile.ID ? context.Profile.ID->front().Integer().value_or(0) : 0);
  out.Int(context.Profile.Version).String(context.Key).BeginArray();
  for (const tessaly::record::Record& record : context.Records) {
    // Relies on each record having an identity, which ReadOrderPostalContext fills in before it
    // calls here.
    out.BeginArray().Int(record.ID->front().Integer().value_or(0)).Int(record.Version).EndArray();
  }
  out.EndArray().BeginObject();
  // The map iterates by name, so equal presets give equal text whatever the order of kPresets. A
  // null is written apart from an empty string.
  for (const auto& [name, text] : defaults) {
    out.Key(name);
    if (text) {
      out.String(*text);
    } else {
      out.Null();
    }
  }
  out.EndObject().Bool(context.TaxEditable).Bool(context.CompanyEditable).EndArray();
  return tessaly::Sha256Hex(out.text());
}

}  // namespace

std::string orderPostalKey(std::string_view postal, std::string_view country) {
  // Trimming has to precede the cut to a country's length: "  k1a0b1" for Canada becomes "K1A0B1",
  // then "K1A", where leading blanks would otherwise use up the three characters.
  return store::OrderTaxPostalKey(unicode::ToUpper(unicode::TrimSpace(postal)), country);
}

Result<store::Record> legacyPostalRecord(const tessaly::record::Record& record) {
  // The size test also makes front() below valid, since an empty identity is refused together with
  // one of several values.
  if (!record.ID || record.ID->size() != 1) {
    return std::unexpected(Error::New("postal source has no identity"));
  }
  const Result<std::int64_t> id = record.ID->front().Integer();
  if (!id || *id <= 0) return std::unexpected(Error::New("invalid postal identity"));
  return legacyStoredRecord(&record);
}

Result<schema::Table> postalTable() {
  TY_ASSIGN_OR_RETURN(const schema::Catalog catalog, schema::LoadRuntime());
  const schema::Table* zip = catalog.Table("ZIP");
  // Table() points into the local catalog, so the table is returned by value; a pointer would
  // dangle once the catalog is destroyed.
  return zip == nullptr ? schema::Table{} : *zip;
}

// One record with a bad identity fails the whole conversion, so a caller gets all the records, in
// their order, or an error.
Result<store::OrderPostalContext> OrderPostalContext::Stored() const {
  store::OrderPostalContext out{.Key = Key, .Fingerprint = Fingerprint};
  TY_ASSIGN_OR_RETURN(out.Profile, legacyPostalRecord(Profile));
  for (const tessaly::record::Record& record : Records) {
    TY_ASSIGN_OR_RETURN(out.Records.emplace_back(), legacyPostalRecord(record));
  }
  return out;
}

store::OrderPostalContext OrderPostalContext::Definition() const {
  store::OrderPostalContext out{
      .Key = Key, .TaxEditable = TaxEditable, .CompanyEditable = CompanyEditable};
  // Typed presets go back to text here, so the store receives the ZIP field's form of a value and
  // not the raw preference.
  for (const auto& [name, typed] : Defaults) out.Defaults.emplace(name, catalogString(typed));
  return out;
}

Result<OrderPostalContext> ReadOrderPostalContext(const tessaly::Context& ctx,
                                                  tessaly::store::Reader& reader,
                                                  const tessaly::auth::Principal& user,
                                                  std::string_view postal) {
  TY_ASSIGN_OR_RETURN(const OrderEntryProfile profile, ReadOrderEntryProfile(ctx, reader, user));
  if (profile.ID == 0) return std::unexpected(Error(store::ErrInvalid));
  TY_ASSIGN_OR_RETURN(const tessaly::record::Record row,
                      reader.Get(ctx, "SYSTEM", {value::NewInteger(profile.ID)}));
  // The row is fetched separately from the profile. Matching versions prove that both describe the
  // same state before anything is derived from them.
  if (row.DeletedAt || row.Version != profile.Version) {
    return std::unexpected(Error::New("postal preferences changed in snapshot"));
  }
  OrderPostalContext out;
  TY_ASSIGN_OR_RETURN(out.Profile, reducedProfile(row));
  out.Key = orderPostalKey(postal, valueText(out.Profile, "COUNTRY").value_or(""));
  // A code of blanks trims to nothing; stopping here keeps an empty key from reaching the
  // statement.
  if (out.Key.empty()) return std::unexpected(Error(store::ErrInvalid));

  // The limit passed is 4095 + 2 = 4097, so a list of 4096 still arrives whole and meets the count
  // check below with its own message.
  TY_ASSIGN_OR_RETURN(const std::vector<tessaly::record::ID> ids,
                      customerReadIDs(ctx, reader, kPostalDefinitionsStatement,
                                      kPostalDefinitionsMost + 2, {*value::NewText(out.Key)}));
  // Checked before the loop, so an overlong list costs no record reads.
  if (ids.size() > kPostalDefinitionsMost) {
    return std::unexpected(Error::New("too many city definitions for one postal selection"));
  }
  for (const tessaly::record::ID& id : ids) {
    TY_ASSIGN_OR_RETURN(tessaly::record::Record record, reader.Get(ctx, "ZIP", id));
    if (record.DeletedAt) {
      return std::unexpected(Error::New("deleted postal definition in active result"));
    }
    // The fingerprint and Stored both need the identity, so the one asked for stands in when the
    // reader leaves it out.
    if (!record.ID) record.ID = id;
    out.Records.push_back(std::move(record));
  }

  // An exact text match: a level of "10", or none at all, leaves the tax rates closed.
  out.TaxEditable = valueText(out.Profile, "LEVEL").value_or("") == "99";
  // Must be set before presetTexts, which uses it to decide whether DEF_COMP becomes the
  // COMPANY_ID preset.
  out.CompanyEditable = companyNumbered(valueText(out.Profile, "DEF_COMP").value_or(""));
  TY_ASSIGN_OR_RETURN(const schema::Table zip, postalTable());
  TY_ASSIGN_OR_RETURN(const auto defaults, presetTexts(out.Profile, out.CompanyEditable, zip));
  for (const auto& [name, text] : defaults) {
    // The field lookup can be dereferenced because presetTexts has already failed for any name the
    // ZIP table lacks.
    TY_ASSIGN_OR_RETURN(out.Defaults[name], catalogTyped(*zip.Field(name), text));
  }
  // Comes last because it hashes the key, records and flags set above, along with the preset texts
  // rather than the typed values.
  out.Fingerprint = fingerprintOf(out, defaults);
  return out;
}

}  // namespace quillstone::tessalyqs
