// How the order customer entry records its results on an Order or Contract
// draft: the customer accounts bound to the site and billing sides, the
// memo of a customer GET already looked up, the guard against a billing
// phone that only repeats the site customer, the re-read of a customer the
// user saw, and the copy of a customer's header fields into the order.
//
// Works on the draft or record handed in; touches the store only through
// the reader given to the re-read.
#ifndef QUILLSTONE_TESSALYQS_ORDERS_CUSTOMER_BINDING_H_
#define QUILLSTONE_TESSALYQS_ORDERS_CUSTOMER_BINDING_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "quillstone/schema/catalog.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/entry/model.h"
#include "tessaly/record/draft.h"
#include "tessaly/store/store.h"

namespace quillstone::tessalyqs {

// The customer proofs ({"id":…,"version":…}) bound to each side.
inline constexpr std::string_view kOrderCustomerSite = "qs.order.customer.site";
inline constexpr std::string_view kOrderCustomerBill = "qs.order.customer.bill";
// Followed by a field name: the memo of that GET's settled lookup.
inline constexpr std::string_view kOrderCustomerChecked = "qs.order.customer.checked.";

// Binds `customer` to the billing side (`billing`) or to the site side.
tessaly::Status bindOrderCustomer(tessaly::record::Draft& draft,
                                  const tessaly::record::Record& customer, bool billing);

// On a new draft, forgets the side's binding; the billing side then takes
// the site's binding, when there is one. A stored draft keeps both.
void resetOrderCustomerBinding(tessaly::record::Draft& draft, bool billing);

// The CUSTOMER `identity` as the user saw it at `version`: a deleted or
// changed customer is a record conflict.
tessaly::Result<tessaly::record::Record> rereadOrderCustomer(const tessaly::Context& ctx,
                                                             tessaly::store::Reader& reader,
                                                             std::int64_t identity,
                                                             std::int64_t version);

// The memo of `field`: the JSON array of its canonical text, or for an
// unchanged BILL_PHONE beside an empty BILL_ST, of BILL_PHONE, BILL_TO and
// "empty street".
std::string orderCustomerChecked(const tessaly::record::Draft& draft, std::string_view field,
                                 bool changed);
tessaly::Status markOrderCustomerChecked(tessaly::record::Draft& draft, std::string_view field,
                                         bool changed);

// The refusal of a billing phone that differs from the service phone while
// the billing street and name repeat the service ones; empty when none.
std::string orderCustomerBillingGuard(const tessaly::record::Draft& draft);

// Copies the customer's header fields for the side into a patch of typed
// values of `order_table` and binds the customer (and the billing side
// when the customer bills as well). A value the order's field refuses
// gives a result that only carries the refusal as its message.
tessaly::Result<tessaly::entry::Result> copyCurrentOrderCustomerHeader(
    tessaly::record::Draft& draft, const tessaly::record::Record& customer, bool billing,
    const schema::Table& order_table);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_ORDERS_CUSTOMER_BINDING_H_
