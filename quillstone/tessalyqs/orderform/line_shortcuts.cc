#include "quillstone/tessalyqs/orderform/line_shortcuts.h"

#include <string>

#include "quillstone/tessalyqs/orders/stored_record.h"

namespace quillstone::tessalyqs {

bool canCancelJob(const tessaly::record::Draft& draft) {
  if (draft.Entity != "ORDERS") return false;
  if (draft.Base && canonicalText(draft.Base->Values, "POSTED") == "true") return false;
  for (std::string_view key : {kPaymentOpeningMemory, kInvoiceReplacementReviewedMemory}) {
    if (!canonicalText(draft.Working, key).empty()) return false;
  }
  return true;
}

}  // namespace quillstone::tessalyqs
