// The zone a new record's dates and clock times are stamped in: the
// session's when it names one, else the shop's, the workspace's, so that a
// record made near midnight is dated by the day where the shop is, not
// where the machine is.
#ifndef QUILLSTONE_TESSALYQS_REFERENCE_STAMP_ZONE_H_
#define QUILLSTONE_TESSALYQS_REFERENCE_STAMP_ZONE_H_

#include <string>
#include <string_view>

#include "quillstone/store/clock.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/base/time.h"
#include "tessaly/store/store.h"

namespace quillstone::tessalyqs {

// The instant `at` read in the zone named `zone` (the machine's for "").
tessaly::Result<store::ZonedTime> zonedAt(std::string_view zone, tessaly::Instant at);

// The name of the zone in which a new record's dates and clock times are
// stamped: `session_zone` when it names one, else the workspace's, that of
// the calendar configuration in force ("UTC" when it names none, "Local",
// the machine's, when it does not load); the configuration's reading
// error.
tessaly::Result<std::string> stampZone(const tessaly::Context& ctx, tessaly::store::Reader& reader,
                                       std::string_view session_zone = "");
// The instant `at` read in that zone.
tessaly::Result<store::ZonedTime> stampedAt(const tessaly::Context& ctx,
                                            tessaly::store::Reader& reader, tessaly::Instant at,
                                            std::string_view session_zone = "");

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_REFERENCE_STAMP_ZONE_H_
