// The "Customer attributes" dialog that saving an order shows for its
// customers (group, mail, next contact, note, email), built from the
// dictionary's CUSTOMER entity, and its field entry, which opens MAIL_AS
// only while mail is to be sent.
//
// The dialog is built once while the definition is built; the entry holds
// no state and may run from any thread.
#ifndef QUILLSTONE_TESSALYQS_ORDERS_CUSTOMER_ATTRIBUTES_H_
#define QUILLSTONE_TESSALYQS_ORDERS_CUSTOMER_ATTRIBUTES_H_

#include <string_view>

#include "quillstone/tessalyqs/reference/forwarding_entry.h"
#include "tessaly/base/error.h"
#include "tessaly/dict/dict.h"

namespace quillstone::tessalyqs {

inline constexpr std::string_view kCustomerAttributesDialog = "cs_attributes";

// The dialog over the fields of `customer`; a field the entity does not
// declare is left out.
tessaly::dict::Dialog customerAttributesDialog(const tessaly::dict::Entity& customer);

class customerAttributesEntry : public forwardingFieldEntry {
 public:
  tessaly::Result<bool> When(const tessaly::Context& ctx, const tessaly::app::Session& session,
                             tessaly::record::Draft& draft,
                             const tessaly::entry::Eval& eval) const override;
};

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_ORDERS_CUSTOMER_ATTRIBUTES_H_
