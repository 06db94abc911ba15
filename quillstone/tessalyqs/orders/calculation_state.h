// The stored calculation of an order or contract while it is edited: when
// the edit begins, the stored header and its service lines are projected
// into a snapshot that the draft keeps in its working memory
// "qs.order.calculation"; changes of the service lines release the frozen
// money figures, the frozen duration or both; the save projects the stored
// record afresh and refuses when it, or the lines the snapshot still pins,
// moved.
//
// Everything runs inside the caller's request and transaction; nothing is
// kept outside the draft. Safe on distinct drafts from any thread.
#ifndef QUILLSTONE_TESSALYQS_ORDERS_CALCULATION_STATE_H_
#define QUILLSTONE_TESSALYQS_ORDERS_CALCULATION_STATE_H_

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string_view>
#include <vector>

#include "quillstone/orders/calculation.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/base/json.h"
#include "tessaly/record/draft.h"
#include "tessaly/store/store.h"

namespace quillstone::tessalyqs {

inline constexpr std::string_view kOrderCalculationMemory = "qs.order.calculation";
// Written when a form of an order is opened; "order_closing" for the
// closing form.
inline constexpr std::string_view kOrderOpenedForm = "qs.order.opened_form";

// The working-memory record: {"Version":1,"Snapshot":{...}}.
struct orderCalculationMemory {
  std::int64_t Version = 1;
  orders::CalculationSnapshot Snapshot{};

  tessaly::Status WriteJSON(tessaly::json::Writer& out) const;
  static tessaly::Result<orderCalculationMemory> ReadJSON(
      const nlohmann::json& tree, std::string_view where = "orderCalculationMemory");
};

// Whether `mode` may be kept by a draft of `entity`: CONTRACT with
// "contract", ORDERS with "edit", "history" or "closing".
bool calculationModeAllowed(std::string_view entity, std::string_view mode);

// The draft's service lines: "contract_services" of a CONTRACT draft,
// "order_services" otherwise; empty when it has none.
std::span<const tessaly::record::Line> serviceLines(const tessaly::record::Draft& draft);
std::span<tessaly::record::Line> serviceLines(tessaly::record::Draft& draft);

// A line not marked for removal whose stored row, if any, is not deleted.
bool liveLine(const tessaly::record::Line& line);

// A stored header or line in the form the projection reads.
tessaly::Result<orders::CalculationRecord> calculationRecord(
    const tessaly::record::Record* record);

// The stored calculation of the header `identity` at `version` and its
// live lines, read in `mode`.
tessaly::Result<orders::CalculationSnapshot> ReadOrderCalculation(const tessaly::Context& ctx,
                                                                  tessaly::store::Reader& reader,
                                                                  std::int64_t identity,
                                                                  std::int64_t version,
                                                                  std::string_view mode);

// Fixes the draft's calculation mode (callers pass "edit") and keeps its
// snapshot in working memory; a draft that already keeps one answers it.
tessaly::Result<orders::CalculationSnapshot> captureOrderCalculation(
    const tessaly::Context& ctx, tessaly::store::Reader& reader, tessaly::record::Draft* draft,
    std::string_view mode);

// The snapshot the draft keeps, checked against its entity.
tessaly::Result<orders::CalculationSnapshot> orderCalculationState(
    const tessaly::record::Draft* draft);
tessaly::Status setOrderCalculationState(tessaly::record::Draft& draft,
                                         const orders::CalculationSnapshot& snapshot);

// Stops the stored money figures (`financial`) and/or the stored duration
// (`duration`, which also asks for the stored estimate to be reset) from
// standing for the draft; the lines of a cancelled job keep them.
tessaly::Status releaseOrderCalculation(tessaly::record::Draft& draft, bool financial,
                                        bool duration);

// The check at save: the stored record the snapshot came from, and the
// lines it still pins, are what they were at capture.
tessaly::Result<orders::CalculationSnapshot> validateOrderCalculationDraft(
    const tessaly::Context& ctx, tessaly::store::Reader& reader,
    const tessaly::record::Draft* draft);
// Its core: `identity` is the draft's stored identity (0 for a new record)
// and `lines` the current values of its live service lines.
tessaly::Result<orders::CalculationSnapshot> validateJobCalculation(
    const tessaly::Context& ctx, tessaly::store::Reader& reader,
    const std::optional<orders::CalculationPolicy>& policy, std::int64_t identity,
    std::span<const orders::FieldTexts> lines);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_ORDERS_CALCULATION_STATE_H_
