// The pricing memory of a service line, kept in the line's own working
// memory "qs.service.details": the line's pricing basis and the last
// accepted texts of the fields it is recalculated from.
#ifndef QUILLSTONE_TESSALYQS_ORDERS_SERVICE_DETAILS_H_
#define QUILLSTONE_TESSALYQS_ORDERS_SERVICE_DETAILS_H_

#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "quillstone/orders/pricing.h"
#include "tessaly/base/error.h"
#include "tessaly/base/json.h"
#include "tessaly/record/draft.h"

namespace quillstone::tessalyqs {

inline constexpr std::string_view kServiceDetailsMemory = "qs.service.details";
// The fields whose last accepted texts the memory keeps.
inline constexpr std::string_view kServiceDetailTexts[] = {"ROOM_LEN", "ROOM_WID", "QUANTITY",
                                                           "PRICE",    "I_TIME",   "I_TAX"};

// {"Basis":…,"Last":{field: text}}.
struct serviceDetailsMemory {
  orders::Basis Basis{};
  std::map<std::string, std::string> Last{};

  tessaly::Status WriteJSON(tessaly::json::Writer& out) const;
  static tessaly::Result<serviceDetailsMemory> ReadJSON(
      const nlohmann::json& tree, std::string_view where = "serviceDetailsMemory");
};

// The memory held in `working`. A missing or non-bytes entry gives the
// value's kind error, which callers wrap with what they were doing; the
// JSON decoding error and the basis check's error come back as they are.
tessaly::Result<serviceDetailsMemory> readServiceDetails(
    const std::optional<tessaly::record::ValueMap>& working);

// The current texts of the detail fields in `values`, empty for a null or
// missing value.
std::map<std::string, std::string> serviceDetailLast(
    const std::optional<tessaly::record::ValueMap>& values);

// Stores the memory in the line's working memory.
tessaly::Status putServiceDetails(tessaly::record::Draft& line, const serviceDetailsMemory& memory);

// Gives the line its first memory: `basis` (checked) and the current texts
// of ROOM_LEN, ROOM_WID, QUANTITY, PRICE, I_TIME and I_TAX. A line that has
// one keeps it.
tessaly::Status SeedServiceDetails(tessaly::record::Draft& line, const orders::Basis& basis);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_ORDERS_SERVICE_DETAILS_H_
