// A new cash-register receipt as its entry and review leave it, for the
// receipt tests, the crash tests' peer and their harness: the customer's
// context and the planned applications in the entry memory, and the
// tender in cash. Header only.
#ifndef QUILLSTONE_TESSALYQS_POSTING_RECEIPT_TESTING_H_
#define QUILLSTONE_TESSALYQS_POSTING_RECEIPT_TESTING_H_

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quillstone/store/receipt_plan.h"
#include "quillstone/tessalyqs/posting/receipt_entry.h"
#include "tessaly/record/draft.h"
#include "tessaly/value/value.h"

namespace quillstone::tessalyqs::testing {

// One planned application: the order and the amount applied, as text.
struct receiptApplied {
  std::int64_t order = 0;
  std::string amount;
};

// Leaves `draft`, a new receipt with its entry memory, reviewed under
// `context` for `amount` cents in cash received on `day` with
// `applications`, each at the version of its order in the context; the
// company emptied, as the review does for a user without a default
// company. An order the context does not hold is refused.
inline tessaly::Status reviewedReceipt(const store::ReceiptAllocationContext& context,
                                       std::int64_t amount,
                                       const std::vector<receiptApplied>& applications,
                                       std::string_view day, tessaly::record::Draft& draft) {
  namespace value = tessaly::value;
  TY_ASSIGN_OR_RETURN(registerMemory memory, readRegisterMemory(draft));
  TY_ASSIGN_OR_RETURN(memory.Private["_RECEIPT_CONTEXT"], context.ToJSON());
  std::string plan = R"({"Key":"k","Applications":[)";
  for (std::size_t i = 0; i < applications.size(); ++i) {
    const auto target =
        std::ranges::find(context.Targets, applications[i].order, &store::Record::ID);
    if (target == context.Targets.end()) {
      return std::unexpected(tessaly::Error::New(
          fmt::format("order {} is not open for the receipt", applications[i].order)));
    }
    plan += fmt::format(R"({}{{"order_id":{},"version":{},"amount":"{}"}})", i ? "," : "",
                        applications[i].order, target->Version, applications[i].amount);
  }
  memory.Private["_RECEIPT_APPLICATIONS"] = plan + "]}";
  TY_TRY(persistRegisterMemory(draft, memory));
  if (!draft.Values) draft.Values.emplace();
  TY_ASSIGN_OR_RETURN((*draft.Values)["AMOUNT"], value::NewDecimal(amount, 2));
  TY_ASSIGN_OR_RETURN((*draft.Values)["CASH_AMN"], value::NewDecimal(amount, 2));
  TY_ASSIGN_OR_RETURN((*draft.Values)["RECE_DATE"], value::ParseDate(day));
  TY_ASSIGN_OR_RETURN((*draft.Values)["COMPANY_ID"], value::NewText(""));
  return {};
}

}  // namespace quillstone::tessalyqs::testing

#endif  // QUILLSTONE_TESSALYQS_POSTING_RECEIPT_TESTING_H_
