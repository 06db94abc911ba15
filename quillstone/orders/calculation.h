// Stored calculations: the figures an order or contract was stored with,
// pinned while its lines keep the same money (and, where pinned, the same
// time).
//
// When a stored record is opened, ProjectCalculation takes a snapshot of its
// stored total, taxes and time together with fingerprints of the line data
// they rest on and a proof of the exact stored state. Before the order is
// saved, the record is projected afresh and CheckCalculationHolds compares
// the draft's current lines and the pinned policy against it. The snapshot
// travels in the draft's working memory as JSON.
//
// Pure functions; any number may run at once.
#ifndef QUILLSTONE_ORDERS_CALCULATION_H_
#define QUILLSTONE_ORDERS_CALCULATION_H_

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "quillstone/orders/pricing.h"
#include "quillstone/orders/values.h"
#include "tessaly/base/json.h"

namespace quillstone::orders {

// One stored record, its values as canonical legacy texts.
struct CalculationRecord {
  std::int64_t ID = 0;
  std::int64_t Version = 0;
  bool Deleted = false;
  FieldTexts Values;
};

// What a snapshot pins.
struct CalculationPolicy {
  std::int64_t SourceID = 0;
  std::int64_t Version = 0;
  std::string Mode;   // "edit", "history", "closing" or "contract"
  std::string Proof;  // SHA-256 of the stored state, lower-case hex
  bool Financial = false;
  bool Duration = false;
  bool ResetDuration = false;  // kept by the order entry; copied only
  bool Cancelled = false;

  tessaly::Status WriteJSON(tessaly::json::Writer& out) const;
  static Result<CalculationPolicy> ReadJSON(const nlohmann::json& tree,
                                            std::string_view where = "Policy");
  friend bool operator==(const CalculationPolicy&, const CalculationPolicy&) = default;
};

struct CalculationSnapshot {
  CalculationPolicy Policy;
  orders::Totals Totals;
  std::string FinancialBasis;  // fingerprint of the lines' money
  std::string DurationBasis;   // fingerprint of the lines' time

  tessaly::Status WriteJSON(tessaly::json::Writer& out) const;
  static Result<CalculationSnapshot> ReadJSON(const nlohmann::json& tree,
                                              std::string_view where = "CalculationSnapshot");
  friend bool operator==(const CalculationSnapshot&, const CalculationSnapshot&) = default;
};

// Whether the record may be projected in `mode`: ErrCalculationInvalid when
// it cannot be at all, ErrCalculationConflict when it moved (deleted, or
// voided in the history).
Status CheckCalculationSource(const CalculationRecord& record, std::string_view mode);

// The fingerprint of the lines' money (PRICE and I_TAX of every line with
// an amount) or, with `duration`, of their time (I_TIME of every line with
// time), in line order.
Result<std::string> CalculationBasis(std::span<const FieldTexts> lines, bool duration);

// The snapshot of a stored order or contract and its line records.
Result<CalculationSnapshot> ProjectCalculation(const CalculationRecord& record,
                                               std::span<const CalculationRecord> lines,
                                               std::string_view mode);

// Whether the pinned `policy` still holds against a fresh `snapshot` and the
// current lines: the snapshot under the given policy, or an empty one when
// nothing is pinned; ErrCalculationConflict when the proof or a pinned
// fingerprint differs. On an error the caller keeps its snapshot.
Result<CalculationSnapshot> CheckCalculationHolds(const CalculationSnapshot& snapshot,
                                                  const std::optional<CalculationPolicy>& policy,
                                                  std::span<const FieldTexts> lines);

}  // namespace quillstone::orders

#endif  // QUILLSTONE_ORDERS_CALCULATION_H_
