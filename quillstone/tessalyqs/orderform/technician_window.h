// The scroll window of technician rows on the Orders and Contract forms
// (two visible rows) and in the multiple-technicians dialog (nine): six
// columns TECH, TIME, LABOR, TECH_PRC, TECH_COM and BONUS, each with one
// GET per visible row (TECH1, TIME1 … BONUS2), over the live technician
// lines of the draft from the offset QS_TECHNICIANS_OFFSET; with the
// arrival at a technician GET and the scroll after a row is accepted at
// the window's edge.
//
// A window is built once per form and shared read-only by every draft of
// it; any thread may call its const methods. All state lives in the draft.
#ifndef QUILLSTONE_TESSALYQS_ORDERFORM_TECHNICIAN_WINDOW_H_
#define QUILLSTONE_TESSALYQS_ORDERFORM_TECHNICIAN_WINDOW_H_

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/dict/dict.h"
#include "tessaly/entry/model.h"
#include "tessaly/entry/scroll/scroll.h"
#include "tessaly/record/draft.h"
#include "tessaly/store/store.h"

namespace quillstone::tessalyqs {

// The GET's column (its TE_LINES field) and visible slot from 0; an empty
// column when the window holds no such GET.
struct technicianGETPlace {
  std::string Column{};
  std::int64_t Slot = 0;
};

// The line indices of the lines shown, top first, and the offset in
// effect (the kept one clamped to the live lines).
struct technicianVisibleRows {
  std::vector<std::size_t> Lines{};
  std::int64_t Start = 0;
};

class OrderTechnicianWindow {
 public:
  std::span<const tessaly::entry::scroll::Column> Columns() const { return columns_; }
  // A copy of the GET fields, column by column, slot by slot.
  std::vector<tessaly::dict::Field> Fields() const { return fields_; }
  std::int64_t Rows() const;

  // Every GET's value at `offset`: the live line of its slot, or its
  // column's blank. More than nine live lines are refused.
  tessaly::Result<tessaly::entry::Result> Prepare(const tessaly::record::Draft& draft,
                                                  std::int64_t offset) const;
  technicianVisibleRows visibleRows(const tessaly::record::Draft& draft) const;
  technicianGETPlace technicianGET(std::string_view get) const;

  // After `accepted` left the row at `slot` of `column` forward from the
  // last row's TECH_COM or backward from the first row's TECH: the window
  // scrolled one line with the focus on the new row, when there is a line
  // to scroll to; otherwise `accepted` as it was (without its focus when
  // the move would have scrolled).
  tessaly::Result<tessaly::entry::Result> moveAfterEntry(tessaly::record::Draft& draft,
                                                         const tessaly::entry::Eval& eval,
                                                         std::string_view column,
                                                         std::int64_t slot,
                                                         tessaly::entry::Result accepted) const;

 private:
  friend tessaly::Result<std::shared_ptr<const OrderTechnicianWindow>> NewOrderTechnicianWindow(
      std::int64_t visible);
  OrderTechnicianWindow() = default;

  std::vector<tessaly::entry::scroll::Column> columns_;
  std::vector<tessaly::dict::Field> fields_;
};

// A window of `visible` rows, 1 to 9.
tessaly::Result<std::shared_ptr<const OrderTechnicianWindow>> NewOrderTechnicianWindow(
    std::int64_t visible);

// Adds blank lines (every TE_LINES field at its default, numbered by the
// lines before them) until `minimum` technician lines are live.
tessaly::Status ensureOrderTechnicianRows(tessaly::record::Draft& draft, std::int64_t minimum);

// Whether the GET at `place` may be entered: never past the lines shown,
// on the over/short row or in BONUS; TECH always, the other columns once
// the row names a technician.
bool technicianWhen(const OrderTechnicianWindow& window, const tessaly::record::Draft& draft,
                    const technicianGETPlace& place);

// The arrival at a technician GET of the Order or Contract form: the
// lines filled up (nine on an Order, two on a Contract), every live line
// given its rule memory, a new visit serial unless the step resumes, the
// focus moved off a slot that cannot be entered on a jump, the GET's undo
// copies seeded, and the whole window projected again.
tessaly::Result<tessaly::entry::Result> prepareTechnicianGET(const tessaly::Context& ctx,
                                                             tessaly::store::Reader& reader,
                                                             tessaly::record::Draft& draft,
                                                             const tessaly::entry::Eval& eval,
                                                             const OrderTechnicianWindow& window);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_ORDERFORM_TECHNICIAN_WINDOW_H_
