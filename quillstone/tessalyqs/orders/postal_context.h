// The postal context of an order's postal code for the signed-in user:
// the user's preferences row, the postal-code (ZIP) records of the code's
// key, the preset of a new definition of the key, whether the user may set
// its tax rates and company, and a fingerprint of all of it, by which a
// later step tells whether anything changed since a question was asked.
//
// Nothing is cached: every postal step reads the context afresh through
// the reader it is given. The functions keep no state; any thread may call
// them with its own reader.
#ifndef QUILLSTONE_TESSALYQS_ORDERS_POSTAL_CONTEXT_H_
#define QUILLSTONE_TESSALYQS_ORDERS_POSTAL_CONTEXT_H_

#include <array>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "quillstone/schema/catalog.h"
#include "quillstone/store/record.h"
#include "quillstone/store/references.h"
#include "tessaly/auth/auth.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/record/record.h"
#include "tessaly/store/store.h"
#include "tessaly/value/value.h"

namespace quillstone::tessalyqs {

// The identities of the ZIP records of a postal key, one integer a row.
inline constexpr std::string_view kPostalDefinitionsStatement = "qs.postal.definitions";
// More records than this for one key are refused; the statement answers
// at most two more, so that a longer list is told apart.
inline constexpr std::size_t kPostalDefinitionsMost = 4095;

// The fields of a new postal definition, in entry order.
inline constexpr std::array<std::string_view, 8> kPostalDefinitionNames = {
    "CITY", "STATE", "TAX1", "TAX2", "TAXOVERTAX", "DISTRICT", "ROUTE", "COMPANY_ID"};

struct OrderPostalContext {
  // The SYSTEM row with COUNTRY, CITY, STATE, TAX_RATE, TAX_RATE2,
  // TAXOVERTAX, LEVEL and DEF_COMP only.
  tessaly::record::Record Profile{};
  // The key's ZIP records in the statement's order.
  std::vector<tessaly::record::Record> Records{};
  std::string Key{};
  // SHA-256 hex of [profile id, profile version, key, [[id, version]...],
  // {default texts by name, null for none}, tax editable, company
  // editable].
  std::string Fingerprint{};
  // The preset of a new definition, typed by the ZIP fields.
  std::map<std::string, tessaly::value::Value, std::less<>> Defaults{};
  bool TaxEditable = false;
  bool CompanyEditable = false;

  // The product store's form: key, fingerprint, profile and records.
  tessaly::Result<store::OrderPostalContext> Stored() const;
  // The product store's form of a definition: key, default texts and the
  // two editable flags.
  store::OrderPostalContext Definition() const;
};

// The key of `postal` under `country`: trimmed and upper-cased, then the
// first 5 characters in the U.S., the first 3 in Canada, all elsewhere.
std::string orderPostalKey(std::string_view postal, std::string_view country);

// The product's record of a SYSTEM or ZIP row: "postal source has no
// identity" unless the identity is one value, "invalid postal identity"
// unless it is a positive integer.
tessaly::Result<store::Record> legacyPostalRecord(const tessaly::record::Record& record);

// Reads the context of `postal` for the user. Without a profile, or for an
// empty key, the invalid-record error; "postal preferences changed in
// snapshot", "postal profile field missing: %s", "too many city
// definitions for one postal selection", "deleted postal definition in
// active result", and the store's and the field checks' errors.
tessaly::Result<OrderPostalContext> ReadOrderPostalContext(const tessaly::Context& ctx,
                                                           tessaly::store::Reader& reader,
                                                           const tessaly::auth::Principal& user,
                                                           std::string_view postal);

// The legacy ZIP table; an empty description when the catalogue lacks it.
tessaly::Result<schema::Table> postalTable();

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_ORDERS_POSTAL_CONTEXT_H_
