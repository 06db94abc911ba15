// The quick-receipt block of the Orders form: fourteen entry-only GETs
// named "QS_RECE_" and a REGISTER field name, holding one cash-register
// receipt while the order is edited. It is filled once per draft (blank,
// or from the order's opening receipt), and its PREPARE and VALID rules
// default the receipt dates, keep the over/short amount, refuse a payment
// above the invoice balance and ask about one below it.
//
// Nothing here writes to the store; every rule works on the draft it is
// given. An OrderReceiptFields is immutable once made; any thread may use
// it with its own drafts.
#ifndef QUILLSTONE_TESSALYQS_POSTING_QUICK_RECEIPT_H_
#define QUILLSTONE_TESSALYQS_POSTING_QUICK_RECEIPT_H_

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillstone/schema/catalog.h"
#include "quillstone/tessalyqs/orders/job_cancel.h"
#include "tessaly/app/hooks.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/base/json.h"
#include "tessaly/base/time.h"
#include "tessaly/dict/dict.h"
#include "tessaly/entry/model.h"
#include "tessaly/record/draft.h"
#include "tessaly/store/store.h"

namespace quillstone::tessalyqs {

inline constexpr std::string_view kReceiptPreparedMemory = "qs.order.receipt.prepared";
inline constexpr std::string_view kReceiptReferenceMemory = "qs.order.receipt.reference";
inline constexpr std::string_view kReceiptOpeningAmountMemory = "qs.order.receipt.opening.amount";
inline constexpr std::string_view kReceiptClockMemory = "qs.order.receipt.clock";
inline constexpr std::string_view kReceiptPartialMemory = "qs.order.receipt.partial";
inline constexpr std::string_view kReceiptPartialDecision = "qs.order.receipt.partial";

// The REGISTER record an order's receipt fields were loaded from.
struct OrderReceiptReference {
  std::int64_t ID = 0;
  std::int64_t Version = 0;

  tessaly::Status WriteJSON(tessaly::json::Writer& out) const;
  static tessaly::Result<OrderReceiptReference> ReadJSON(
      const nlohmann::json& tree, std::string_view where = "OrderReceiptReference");
  friend bool operator==(const OrderReceiptReference&, const OrderReceiptReference&) = default;
};

// The REGISTER field of a receipt GET, none for any other name.
std::optional<std::string> receiptGET(std::string_view name);

// QS_RECE_RECE_DATE from DUE_DATE, LAST_DATE the business date and
// LAST_TIME the block's clock; "receipt entry requires a business date"
// without one.
tessaly::Result<tessaly::record::ValueMap> receiptDateDefaults(
    const tessaly::record::Draft& draft, const tessaly::app::Session& session);

// AMOUNT less the four tendered amounts, as two-decimal text; the patch's
// values before the draft's.
tessaly::Result<std::string> receiptDifference(const tessaly::record::Draft& draft,
                                               const tessaly::record::ValueMap& patch);

class OrderReceiptFields {
 public:
  schema::Table Source{};  // REGISTER as the manifest describes it
  const tessaly::Clock* Clock = &tessaly::SystemClock();

  // The fourteen GET declarations, in block order.
  tessaly::Result<std::vector<tessaly::dict::Field>> Fields() const;

  // Fills the block once per ORDERS draft: blank, or from the stored
  // order's opening receipt (only its type after a reviewed replacement).
  tessaly::Status Initialize(const tessaly::Context& ctx, tessaly::store::Reader& reader,
                             tessaly::record::Draft& draft,
                             const tessaly::app::Session& session) const;

  // The PREPARE and VALID of one receipt GET.
  tessaly::Result<tessaly::entry::Result> Prepare(const tessaly::record::Draft& draft,
                                                  const tessaly::app::Session& session,
                                                  const tessaly::entry::Eval& eval) const;
  tessaly::Result<tessaly::entry::Result> Valid(tessaly::record::Draft& draft,
                                                const tessaly::app::Session& session,
                                                const tessaly::entry::Eval& eval) const;

  // The typed value of REGISTER `field` for `text`, money at two decimals.
  tessaly::Result<tessaly::value::Value> canonical(std::string_view field,
                                                   std::string_view text) const;
  // Puts the over/short of the draft and `patch` into `patch`.
  tessaly::Status differencePatch(const tessaly::record::Draft& draft,
                                  tessaly::record::ValueMap& patch) const;
};

// The block over REGISTER of the manifest, on the system clock; "REGISTER
// structure missing" without it.
tessaly::Result<OrderReceiptFields> NewOrderReceiptFields();

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_POSTING_QUICK_RECEIPT_H_
