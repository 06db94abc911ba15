// The maintenance plan a user's choices make, apart from the
// administration object so that its callers alone take in the plan's
// JSON options.
#ifndef QUILLSTONE_TESSALYQS_ADMIN_MAINTENANCE_H_
#define QUILLSTONE_TESSALYQS_ADMIN_MAINTENANCE_H_

#include <nlohmann/json.hpp>
#include <string_view>

#include "tessaly/base/error.h"
#include "tessaly/store/zarerid/maintain.h"

namespace quillstone::tessalyqs {

// The plan of a maintenance body ("confirmed", "service", "tech",
// "schedule", "indexes", keys in any case): the chosen tables with every
// tag of the manifest, the repair list and the step options; "invalid
// record" unless confirmed with a step chosen. The lines per job, the
// archive and the progress are the caller's.
tessaly::Result<tessaly::store::zarerid::MaintenancePlan> maintenancePlan(std::string_view body);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_ADMIN_MAINTENANCE_H_
