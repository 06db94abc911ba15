// Defining a source, agent or technician on the spot, from order entry or
// the customer form: the small dialog of the party's main fields, its
// PICTURE and VALID hooks, and the save that adds the record with a newly
// allocated account number in a transaction of its own. The record stays
// whether or not the order being edited is saved.
//
// The dialogs and hooks are built once and shared by every request.
#ifndef QUILLSTONE_TESSALYQS_ORDERS_PARTY_DEFINITION_H_
#define QUILLSTONE_TESSALYQS_ORDERS_PARTY_DEFINITION_H_

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quillstone/tessalyqs/reference/forwarding_entry.h"
#include "tessaly/app/hooks.h"
#include "tessaly/auth/auth.h"
#include "tessaly/base/error.h"
#include "tessaly/dict/dict.h"
#include "tessaly/record/record.h"
#include "tessaly/store/tables.h"

namespace quillstone::tessalyqs {

// The table and dialog fields of "SOURCE", "AGENT" or "TECH"; an empty
// table for any other party.
struct partyDefinition {
  std::string_view Table{};
  std::vector<std::string_view> Fields{};
};
partyDefinition partyDefinitionFields(std::string_view party);

// The dialog "qs_order_define_" + the party in lower case.
tessaly::Result<tessaly::dict::Dialog> OrderPartyDefinitionDialog(std::string_view party);

// The field hooks of a definition dialog: every text is trimmed and upper
// cased, phones formatted (a source's always as a U.S. number), nine
// digits of a social security number dashed, and each value made to fit
// its legacy field.
class OrderPartyDefinitionEntry : public forwardingFieldEntry {
 public:
  explicit OrderPartyDefinitionEntry(std::string party,
                                     std::shared_ptr<const tessaly::app::FieldEntry> fallback = nullptr);

  tessaly::Result<tessaly::dict::Picture> Picture(const tessaly::Context& ctx,
                                                  const tessaly::app::Session& session,
                                                  tessaly::store::Reader* reader,
                                                  std::string_view field) const override;
  tessaly::Result<tessaly::entry::Result> Valid(const tessaly::Context& ctx,
                                                const tessaly::app::Session& session,
                                                tessaly::store::Reader* reader,
                                                tessaly::record::Draft& draft,
                                                const tessaly::entry::Eval& eval) const override;

  const std::string& Party() const { return party_; }

 private:
  std::string party_;
};

// Gives the next account number of a file inside the writer's transaction.
using referenceNumber = std::function<tessaly::Result<std::string>(const tessaly::Context&,
                                                                   tessaly::store::Writer&)>;

// Adds a record of `table` with `values` and the next `key_field` number,
// and reads it back, all in one transaction of `tables` (a unit's own
// writer when the tables are joined to one): nothing stays when any step
// fails.
tessaly::Result<tessaly::record::Record> insertOrderReference(const tessaly::Context& ctx,
                                                              tessaly::store::Tables& tables,
                                                              std::string_view table,
                                                              std::string_view key_field,
                                                              const referenceNumber& number,
                                                              tessaly::record::ValueMap values);

// Saves a definition's `submitted` values as a new SOURCES or PERSON record
// (CLASS "A" for an agent, "T" for a technician), every other field blank.
// Only a principal whom `rights` allows to add to the table may save; a
// refusal writes nothing.
tessaly::Result<tessaly::record::Record> SaveOrderPartyDefinition(
    const tessaly::Context& ctx, tessaly::store::Tables* tables,
    const tessaly::auth::Principal& principal, const tessaly::auth::Authorizer& rights,
    std::string_view party, const tessaly::record::ValueMap& submitted);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_ORDERS_PARTY_DEFINITION_H_
