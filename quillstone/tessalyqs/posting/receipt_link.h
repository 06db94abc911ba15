// The opening receipt of a paid order: the REGISTER record whose
// RECEIPT_NO is the order's and whose CUST_ID is the order's billing
// phone (and, under company numbering, whose COMPANY_ID is the order's,
// since receipt numbers then repeat across companies). Also the storage
// of REGISTER with the search key that finds such a receipt.
//
// Runs on the caller's reader; keeps nothing.
#ifndef QUILLSTONE_TESSALYQS_POSTING_RECEIPT_LINK_H_
#define QUILLSTONE_TESSALYQS_POSTING_RECEIPT_LINK_H_

#include <cstdint>
#include <optional>
#include <string_view>

#include "quillstone/conversion/conversion.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/record/record.h"
#include "tessaly/store/store.h"

namespace quillstone::tessalyqs {

inline constexpr std::string_view kReceiptOpeningStatement = "qs.order.receipt_opening";
// The same with the order's company as a third argument.
inline constexpr std::string_view kReceiptOpeningCompanyStatement =
    "qs.order.receipt_opening.company";

// The REGISTER storage (table "qs_ty_register", read exposure, the one
// search key "by_receipt" on RECEIPT_NO and CUST_ID) at schema `version`,
// followed by the two opening-receipt statements. "REGISTER structure
// missing" when the manifest lacks it.
tessaly::Result<conversion::TableConversion> OrderReceiptConversion(std::int64_t version);

// The live opening receipt of a stored ORDERS record; none when it has no
// RECEIPT_NO or no such receipt exists. Failures: "Order receipt requires
// its parent", "invalid opening receipt identity", the numbering mode's
// and the store's errors.
tessaly::Result<std::optional<tessaly::record::Record>> ReadOrderReceipt(
    const tessaly::Context& ctx, tessaly::store::Reader& reader,
    const tessaly::record::Record* parent);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_POSTING_RECEIPT_LINK_H_
