// The rules around the records an order names by their names: the SQL that
// matches a source or person by account number or name, the values of a
// new postal definition or city association typed in the order's postal
// dialogs, the check before a save that every remembered party and
// technician reference still names the same record, the fields offered
// when a source, person or technician is created from an order, and the
// number of service lines an order may have.
//
// Errors are ErrInvalid, ErrConflict and the field-keyed validation error
// of errors.h, or the caller's own errors passed on unchanged. Pure
// functions; the reader is the caller's.
#ifndef QUILLSTONE_STORE_REFERENCES_H_
#define QUILLSTONE_STORE_REFERENCES_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quillstone/entry/entry.h"
#include "quillstone/store/errors.h"
#include "quillstone/store/record.h"
#include "quillstone/store/tax.h"
#include "tessaly/base/context.h"

namespace quillstone::store {

// The postal situation of an order's postal field.
struct OrderPostalContext {
  // The user's preferences record.
  Record Profile{};
  // The live ZIP records of the postal key.
  std::vector<Record> Records{};
  // The postal key (OrderTaxPostalKey).
  std::string Key{};
  // Identifies this postal situation.
  std::string Fingerprint{};
  // The preferences' defaults of a new definition.
  Values Defaults{};
  // The user may change the tax fields, and COMPANY_ID, of a definition.
  bool TaxEditable = false;
  bool CompanyEditable = false;
};

// A request to associate the header's city with a known postal code.
struct PostalAssociationPolicy {
  OrderTaxMemory Memory{};
  // The postal code as the dialog saw it.
  std::string Postal{};
  // The Fingerprint of the postal context the dialog was opened on.
  std::string Context{};
  // ZIP or BILL_ZIP.
  std::string Field{};
  Values Header{};
};

// The stored form of a value for a field of the ZIP table, or its refusal.
using CanonicalValue = std::function<Result<std::optional<std::string>>(
    std::string_view field, const std::optional<std::string>& text)>;

// The rates of a draft's tax memory as its sources give them now.
using TaxMemoryResolver = std::function<Result<TaxRates>(const OrderTaxMemory&)>;

// What the save checks read of the store.
class OrderReferenceReader {
 public:
  virtual ~OrderReferenceReader() = default;

  virtual Result<Record> Get(const tessaly::Context& ctx, std::string_view table,
                             std::int64_t id) const = 0;

  struct PersonLookup {
    Record Person{};
    bool Found = false;
  };
  // The PERSON record the order's opening looks up for a technician name.
  virtual Result<PersonLookup> OpeningOrderPerson(const tessaly::Context& ctx,
                                                  std::string_view name) const = 0;
};

// The SQL text that finds at most two live rows of `table` whose `field`
// (ACCT_ID or ACCT_NAME) equals the typed text, or begins with it when
// `prefix` is set (the text is bound to every placeholder); ordered by the
// field, the legacy record order in `ordinal` (read from `archive`, the
// historic copy, when given) and the id. Another field is ErrInvalid.
Result<std::string> OrderPartyMatchSQL(std::string_view table, std::string_view ordinal,
                                       std::string_view archive, std::string_view field,
                                       bool prefix);

// The values of a new ZIP record typed in the order's postal dialog.
Result<Values> NormalizePostalDefinition(const OrderPostalContext& current, const Values& submitted,
                                         const CanonicalValue& canonical);

// The values of a new ZIP record that gives a known postal code the
// header's city, with the rates of the draft's tax memory.
Result<Values> NormalizePostalAssociation(const OrderPostalContext& current,
                                          const PostalAssociationPolicy& policy,
                                          const TaxMemoryResolver& resolve,
                                          const CanonicalValue& canonical);

// Whether every source and agent reference still names the record it was
// taken from, and the field still holds its name.
Status ValidateOrderPartyReferences(const tessaly::Context& ctx, const OrderReferenceReader& reader,
                                    const Values& values,
                                    std::span<const entry::OrderPartyReference> references);

// Whether every agent and technician reference (T001.TECH to T009.TECH)
// still names the same PERSON record.
Status ValidateCapturedPersonnel(const tessaly::Context& ctx, const OrderReferenceReader& reader,
                                 std::span<const entry::OrderPartyReference> references);

// The table and fields offered when a "source", "person" or "technician"
// is created from an order; no table for any other kind.
struct ReferenceFields {
  std::string_view Table{};
  std::vector<std::string_view> Fields{};
};
ReferenceFields OrderReferenceFields(std::string_view kind);

// The largest number of service lines an order may have: 99 without a
// profile, else the profile's JOB_LINES (10 when unreadable or 0) kept
// within 6 to 99.
int OrderServiceLineLimit(const Values& profile);

}  // namespace quillstone::store

#endif  // QUILLSTONE_STORE_REFERENCES_H_
