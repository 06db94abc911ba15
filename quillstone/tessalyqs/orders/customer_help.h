// The CUSTOMER Help lists of the four customer GETs of the Order and
// Contract headers, and the lookup hook of both entities, which narrows a
// Help list to the records that fit the field: customers eligible for the
// field's side, agents or technicians among the personnel, and orders that
// are not voided for a user who hides voided orders in the order search.
//
// The declaration runs once while the definition is built; the hook holds
// no state and may run from any thread.
#ifndef QUILLSTONE_TESSALYQS_ORDERS_CUSTOMER_HELP_H_
#define QUILLSTONE_TESSALYQS_ORDERS_CUSTOMER_HELP_H_

#include <optional>
#include <string_view>

#include "tessaly/app/hooks.h"
#include "tessaly/base/error.h"
#include "tessaly/dict/dict.h"

namespace quillstone::tessalyqs {

// Whether a customer of `site_bill` may serve `role` ("S" site, "B"
// billing): the text begins with "2", or with the role's letter.
bool CustomerRoleAllows(std::string_view site_bill, std::string_view role);

// The customer Help list of a header field: PHONE and BILL_PHONE return the
// phone, COMPANY and BILL_TO the account name; none for another field.
std::optional<tessaly::dict::Lookup> OrderCustomerLookup(std::string_view field);

// Gives each of the four customer fields of ORDERS or CONTRACT its
// customer Help list, replacing a declared one.
tessaly::Status declareOrderCustomerHelp(tessaly::dict::Entity* entity);

// The customers whose SITE_BILL begins with `role` or with "2".
tessaly::app::LookupSpec customerRoleBounds(std::string_view role);

class OrderCustomerHelp : public tessaly::app::Lookup {
 public:
  tessaly::Result<tessaly::app::LookupSpec> LookupFor(const tessaly::Context& ctx,
                                                      const tessaly::app::Session& session,
                                                      tessaly::record::Draft& draft,
                                                      std::string_view field) const override;
};

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_ORDERS_CUSTOMER_HELP_H_
