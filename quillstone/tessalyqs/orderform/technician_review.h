// The VALID of a technician-row GET on the Orders and Contract forms and in
// the multiple-technicians dialog: the technician rule decides what the row
// becomes, and this review turns its decision into the form's answer - row
// patches, a message, a question or compensation dialog, the Personnel
// lookup, or the definition of a new technician.
//
// The review keeps the rule's memory of the line (technician_memory.h),
// feeds the rule the order's values, the row's and the user's answers, and
// writes the row only after the memory is stored. No state of its own; one
// request at a time per draft.
#ifndef QUILLSTONE_TESSALYQS_ORDERFORM_TECHNICIAN_REVIEW_H_
#define QUILLSTONE_TESSALYQS_ORDERFORM_TECHNICIAN_REVIEW_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quillstone/orders/pricing.h"
#include "tessaly/app/hooks.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/entry/model.h"
#include "tessaly/record/draft.h"
#include "tessaly/store/store.h"

namespace quillstone::tessalyqs {

// The decision identities the review answers besides the rule's questions
// ("qs.order.technician." followed by the question's code).
inline constexpr std::string_view kTechnicianLookupDecision = "qs.order.technician.lookup";
inline constexpr std::string_view kTechnicianCreateDecision = "qs.order.technician.create";

// Reviews the departure of the GET `column` + `slot` (1-based visible row)
// showing technician line `line` of the draft's relation, with the order's
// `totals`. An error comes with an empty result and leaves the line's
// values as they were.
tessaly::Result<tessaly::entry::Result> ReviewOrderTechnician(
    const tessaly::Context& ctx, const tessaly::app::Session& session,
    tessaly::store::Reader& reader, tessaly::record::Draft& draft, const tessaly::entry::Eval& eval,
    std::int64_t line, std::int64_t slot, std::string_view column, const orders::Totals& totals);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_ORDERFORM_TECHNICIAN_REVIEW_H_
