// The booking reservation of one order, kept beside the legacy tables in
// the annotation bucket "reservations" under the order's record number,
// and its checked reader, shared by the natives that read bookings.
#ifndef QUILLSTONE_TESSALYQS_WORKSPACE_BOOKINGS_H_
#define QUILLSTONE_TESSALYQS_WORKSPACE_BOOKINGS_H_

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "tessaly/base/error.h"
#include "tessaly/base/json.h"
#include "tessaly/store/zarerid/statements.h"

namespace quillstone::tessalyqs {

// JSON members "Minutes", "Estimate", "Basis", always all three.
struct zareridReservation {
  // Minutes reserved on the calendar, 0 to 60480 (six weeks); 0 is none.
  std::int64_t Minutes = 0;
  // Estimated service minutes behind the booking, 0 to 59999; 0 is none.
  std::int64_t Estimate = 0;
  // The service time the estimate was made from; empty without one.
  std::string Basis{};

  friend bool operator==(const zareridReservation&, const zareridReservation&) = default;

  tessaly::Status WriteJSON(tessaly::json::Writer& out) const;
  static tessaly::Result<zareridReservation> ReadJSON(const nlohmann::json& tree);
};

// The entry of `key` (an order's decimal record number) in the bucket's
// contents; none without an entry. One that does not decode or breaks a
// range is the store's schema error.
tessaly::Result<std::optional<zareridReservation>> reservationFor(
    const tessaly::store::zarerid::Bucket& reservations, std::string_view key);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_WORKSPACE_BOOKINGS_H_
