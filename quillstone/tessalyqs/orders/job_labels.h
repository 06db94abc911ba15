// The captions of the job (order) fields and the REGISTER fields of the
// Order form's quick receipt: fixed tables built before the first request
// and shared read-only by every request afterwards.
#ifndef QUILLSTONE_TESSALYQS_ORDERS_JOB_LABELS_H_
#define QUILLSTONE_TESSALYQS_ORDERS_JOB_LABELS_H_

#include <array>
#include <map>
#include <string>
#include <string_view>

namespace quillstone::tessalyqs {

// The REGISTER fields of the quick receipt, in order; the Order form shows
// each as the GET "QS_RECE_" followed by the field name.
inline constexpr std::array<std::string_view, 14> orderReceiptFields = {
    "RECE_DATE", "AMOUNT",    "CHECK_AMN", "CHECK_NO",   "CHECK_DATE", "CRED_AMN",  "CRED_NO",
    "CRED_DATE", "CASH_AMN",  "OTHER_AMN", "EXPLAIN",    "OVER_SHORT", "RECE_DESC", "RECE_TYPE"};

// The caption of each field base name (a name without its trailing digits).
const std::map<std::string, std::string, std::less<>>& jobCaptions();

// The caption of a job field: that of its base name, followed by a blank
// and the digits the name ends in; empty when the base has no caption.
std::string jobFieldLabel(std::string_view field);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_ORDERS_JOB_LABELS_H_
