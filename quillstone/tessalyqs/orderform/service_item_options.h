// The item options of a service line: its unit price (the rate of the
// line's pricing basis, four places) and its commission factor (PAY_COMM),
// asked in the dialog "qs_order_item_options" from a PRICE GET of the
// service window. An accepted answer re-prices the line, stores the factor,
// updates the line's pricing memory and the order's totals, all in the
// draft.
//
// Keeps nothing between the question and its answer: the answer is checked
// against facts rebuilt from the current draft. Any thread may run it on
// distinct drafts.
#ifndef QUILLSTONE_TESSALYQS_ORDERFORM_SERVICE_ITEM_OPTIONS_H_
#define QUILLSTONE_TESSALYQS_ORDERFORM_SERVICE_ITEM_OPTIONS_H_

#include <cstdint>
#include <string_view>

#include "quillstone/tessalyqs/orderform/service_window.h"
#include "tessaly/app/hooks.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/dict/dict.h"
#include "tessaly/entry/model.h"
#include "tessaly/record/draft.h"
#include "tessaly/store/store.h"

namespace quillstone::tessalyqs {

inline constexpr std::string_view kItemOptionsDialog = "qs_order_item_options";
inline constexpr std::string_view kItemOptionsDecision = "qs.order.item.options";

// The dialog of the unit price and commission factor, its two fields
// shaped after CATALOG.ITEM_PRICE and OR_LINES.PAY_COMM.
tessaly::Result<tessaly::dict::Dialog> OrderItemOptionsDialog();

// The item options of the line shown by the PRICE GET `eval.Field` of
// `window` at `offset`: the question first, then its answer applied. On
// acceptance the draft is replaced by the re-priced one and the window's
// GETs are patched; every other outcome leaves the draft as it was.
tessaly::Result<tessaly::entry::Result> ServiceItemOptions(
    const tessaly::Context& ctx, const tessaly::app::Session& session,
    tessaly::store::Reader& reader, const ServiceDetailWindow& window,
    tessaly::record::Draft& draft, std::int64_t offset, const tessaly::entry::Eval& eval);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_ORDERFORM_SERVICE_ITEM_OPTIONS_H_
