// What the postal association and definition share: the canonical texts
// of the ZIP fields, the rights check before a postal code is added, and
// the append of a new ZIP record verified against the key's records in the
// transaction of the save.
#ifndef QUILLSTONE_TESSALYQS_ORDERS_POSTAL_SAVE_H_
#define QUILLSTONE_TESSALYQS_ORDERS_POSTAL_SAVE_H_

#include <string_view>

#include "quillstone/schema/catalog.h"
#include "quillstone/store/references.h"
#include "quillstone/tessalyqs/orders/postal_context.h"
#include "tessaly/auth/auth.h"
#include "tessaly/store/store.h"

namespace quillstone::tessalyqs {

// The working-memory markers of a postal GET, each followed by the field
// it is about: the stamp of the last resolution, a code to resolve again
// though unchanged, and the context whose definition the user cancelled.
inline constexpr std::string_view kPostalChecked = "qs.order.postal.checked.";
inline constexpr std::string_view kPostalRecheck = "qs.order.postal.recheck.";
inline constexpr std::string_view kPostalCancelled = "qs.order.postal.cancelled.";

inline constexpr std::string_view kPostalStale =
    "postal definitions changed; review the postal code again";

// The label of a ZIP field in messages and the defaults dialog; the
// field's name when it has none.
std::string_view postalFieldLabel(std::string_view field);

// The canonical text of a ZIP field of `zip`, which must outlive it; the
// invalid-record error for a name the table lacks.
store::CanonicalValue postalCanonicaliser(const schema::Table& zip);

// The forbidden error unless the user may add ZIP records.
tessaly::Status mayAddPostalCodes(const tessaly::Context& ctx,
                                  const tessaly::auth::Principal& principal);

// Inserts the ZIP record of `values` through `writer` and reads the key's
// context again: the conflict error unless it holds exactly the records of
// `before` unchanged and the new one, under the same profile row; "postal
// append changed %s" when the new record does not hold a value inserted.
tessaly::Result<OrderPostalContext> appendCanonicalPostal(const tessaly::Context& ctx,
                                                          tessaly::store::Writer& writer,
                                                          const tessaly::auth::Principal& principal,
                                                          const OrderPostalContext& before,
                                                          const schema::Table& zip,
                                                          const store::Values& values);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_ORDERS_POSTAL_SAVE_H_
