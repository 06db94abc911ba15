// The allocations of cash-register receipts to orders, kept beside the
// legacy tables in the annotation bucket "receipt_allocations", one entry
// per receipt and order.
#ifndef QUILLSTONE_TESSALYQS_WORKSPACE_REGISTER_H_
#define QUILLSTONE_TESSALYQS_WORKSPACE_REGISTER_H_

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "tessaly/base/error.h"
#include "tessaly/base/json.h"
#include "tessaly/base/time.h"
#include "tessaly/store/zarerid/statements.h"
#include "tessaly/value/value.h"

namespace quillstone::tessalyqs {

// JSON members "ID", "Principal", "Interest", "Tax", "Tax2" (cents) and
// "Created" (RFC 3339 in UTC).
struct zareridAllocation {
  // The sequence "receipt_allocations" at the first allocation; at least 1
  // in a stored one.
  std::int64_t ID = 0;
  std::int64_t Principal = 0;
  std::int64_t Interest = 0;
  std::int64_t Tax = 0;
  std::int64_t Tax2 = 0;
  // When this receipt was first allocated to this order.
  tessaly::Instant Created{};

  friend bool operator==(const zareridAllocation&, const zareridAllocation&) = default;

  tessaly::Status WriteJSON(tessaly::json::Writer& out) const;
  static tessaly::Result<zareridAllocation> ReadJSON(const nlohmann::json& tree);
};

// "receipt/order" of the two identities' canonical texts: "12/345".
std::string allocationKey(const tessaly::value::Value& receipt, const tessaly::value::Value& order);

// The allocation under `key`; the zero allocation (ID 0) without one. An
// entry that does not decode or has no positive ID is the store's schema
// error.
tessaly::Result<zareridAllocation> allocationAt(const tessaly::store::zarerid::Bucket& allocations,
                                                std::string_view key);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_WORKSPACE_REGISTER_H_
