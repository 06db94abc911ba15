// The two legacy files that orders read without owning them, the
// customers (CUSTOMER) and the postal codes (ZIP), as read-only backing
// records of the storage-neutral definition: their entities with search
// keys, the SQL tables and the migration that copies them, the customer
// read statements and "qs.postal.definitions"; and the field-entry hook of
// both entities, whose own part is the PICTURE of their name, city, state,
// postal code and phone fields.
//
// The conversion is built once while the definition is assembled. The
// hook keeps no state; one object serves every request from any thread.
#ifndef QUILLSTONE_TESSALYQS_ORDERS_ORDER_REFERENCE_CONVERSION_H_
#define QUILLSTONE_TESSALYQS_ORDERS_ORDER_REFERENCE_CONVERSION_H_

#include <cstdint>
#include <memory>
#include <string_view>

#include "quillstone/conversion/group.h"
#include "quillstone/tessalyqs/reference/forwarding_entry.h"
#include "tessaly/app/hooks.h"
#include "tessaly/base/error.h"
#include "tessaly/store/store.h"

namespace quillstone::tessalyqs {

inline constexpr std::string_view kOrderReferenceGroup =
    "QS Order customer and postal backing records v1";

// The ZIP identities of a postal code without regard to case, at most
// 4097, ascending.
tessaly::store::Statement PostalDefinitionsStatement();

// The CUSTOMER and ZIP conversions grouped at `version`, with the
// customer read statements and "qs.postal.definitions". "%s structure is
// missing" for a table the catalogue lacks.
tessaly::Result<conversion::ConversionGroup> OrderReferenceConversion(std::int64_t version);

// CITY, STATE and ACCT_NAME in upper case; ZIP, PHONE and BILL_PHONE as
// the signed-in user's profile gives them; no PICTURE of its own for any
// other field.
class OrderReferencePictures final : public forwardingFieldEntry {
 public:
  using forwardingFieldEntry::forwardingFieldEntry;
  tessaly::Result<tessaly::dict::Picture> Picture(const tessaly::Context& ctx,
                                                  const tessaly::app::Session& session,
                                                  tessaly::store::Reader* reader,
                                                  std::string_view field) const override;
};

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_ORDERS_ORDER_REFERENCE_CONVERSION_H_
