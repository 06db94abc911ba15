/*
 * Decides from the draft alone, reading nothing from the store, and refuses at the first condition
 * that fails.
 */
#include "quillstone/tessalyqs/orders/job_cancel.h"

#include "quillstone/tessalyqs/reference/stored_record.h"

namespace quillstone::tessalyqs {

bool canCancelJob(const tessaly::record::Draft& draft) {
  if (draft.Entity != "ORDERS") return false;
  // A draft without a stored record skips this test.
  if (draft.Base && canonicalText(draft.Base->Values, "POSTED") == "true") return false;
  for (std::string_view key : {kPaymentOpeningMemory, kInvoiceReplacementReviewedMemory}) {
    if (!canonicalText(draft.Working, key).empty()) return false;
  }
  return true;
}

}  // namespace quillstone::tessalyqs
