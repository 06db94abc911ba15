/*
 * Reads and writes the service window offset and the service lines of a draft, creating its
 * optional maps when writing, and answers two questions about the current entry event.
 */
#include "quillstone/tessalyqs/orderform/order_lines.h"

#include <algorithm>
#include <string>
#include <utility>

#include "quillstone/tessalyqs/orders/calculation_state.h"

namespace quillstone::tessalyqs {

tessaly::Result<std::int64_t> serviceOffset(const tessaly::record::Draft& draft) {
  if (!draft.Values) return 0;
  auto found = draft.Values->find(std::string(kServicesOffsetField));
  if (found == draft.Values->end()) return 0;
  tessaly::Result<std::int64_t> offset = found->second.Integer();
  // A value that is not an integer gets the same error as one out of range.
  if (!offset || *offset < 0 || *offset > kMaxServicesOffset) {
    return std::unexpected(tessaly::Error::New("invalid service window position"));
  }
  return *offset;
}

std::string_view serviceRelation(const tessaly::record::Draft& draft) {
  return draft.Entity == "CONTRACT" ? "contract_services" : "order_services";
}

// The relation depends on draft.Entity, so the entity must be set before lines are stored.
void setServiceLines(tessaly::record::Draft& draft, std::vector<tessaly::record::Line> lines) {
  if (!draft.Lines) draft.Lines.emplace();
  (*draft.Lines)[std::string(serviceRelation(draft))] = std::move(lines);
}

// Stores the number unchecked; the 0 to 98 range is enforced when serviceOffset reads it.
void setServiceOffset(tessaly::record::Draft& draft, std::int64_t offset) {
  if (!draft.Values) draft.Values.emplace();
  (*draft.Values)[std::string(kServicesOffsetField)] = tessaly::value::NewInteger(offset);
}

bool leavingThisGET(const tessaly::entry::Eval& eval) {
  // An empty CallingField counts as leaving this GET.
  return eval.CallingField.empty() || eval.CallingField == eval.Field;
}

bool selectionUnderWay(const tessaly::entry::Eval& eval) {
  return eval.Intent.Selection.has_value() || (eval.Resume && eval.Resume->Selection);
}

std::int64_t liveServiceCount(const tessaly::record::Draft& draft) {
  return std::ranges::count_if(serviceLines(draft), liveLine);
}

}  // namespace quillstone::tessalyqs
