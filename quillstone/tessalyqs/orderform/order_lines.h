// The service lines of an order form draft as the form root and its
// traversal see them: the window offset kept in the draft's values and the
// count of live lines. Pure functions over one draft.
#ifndef QUILLSTONE_TESSALYQS_ORDERFORM_ORDER_LINES_H_
#define QUILLSTONE_TESSALYQS_ORDERFORM_ORDER_LINES_H_

#include <cstdint>
#include <string_view>
#include <vector>

#include "tessaly/base/error.h"
#include "tessaly/entry/model.h"
#include "tessaly/record/draft.h"

namespace quillstone::tessalyqs {

// How many live lines are scrolled above the first service row.
inline constexpr std::string_view kServicesOffsetField = "QS_SERVICES_OFFSET";
// The largest offset a draft may keep.
inline constexpr std::int64_t kMaxServicesOffset = 98;

// The draft's service window offset: 0 when it keeps none, else an integer
// of 0 to 98; anything else is "invalid service window position".
tessaly::Result<std::int64_t> serviceOffset(const tessaly::record::Draft& draft);

// The relation of the draft's service lines: "contract_services" on a
// CONTRACT draft, "order_services" otherwise.
std::string_view serviceRelation(const tessaly::record::Draft& draft);

// Replaces the draft's service lines, making its relation map if needed.
void setServiceLines(tessaly::record::Draft& draft, std::vector<tessaly::record::Line> lines);

// Stores `offset` as the draft's service window offset.
void setServiceOffset(tessaly::record::Draft& draft, std::int64_t offset);

// Whether the user is leaving this very GET, not passing through it in a
// move that began elsewhere.
bool leavingThisGET(const tessaly::entry::Eval& eval);

// Whether a Help selection is under way: picked now or coming back.
bool selectionUnderWay(const tessaly::entry::Eval& eval);

// The number of live service lines of the draft.
std::int64_t liveServiceCount(const tessaly::record::Draft& draft);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_ORDERFORM_ORDER_LINES_H_
