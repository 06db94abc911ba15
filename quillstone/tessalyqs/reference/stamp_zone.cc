/*
 * Works in two steps: stampZone settles the zone's name, then zonedAt loads that zone and reads
 * the instant in it; stampedAt joins the two.
 */
#include "quillstone/tessalyqs/reference/stamp_zone.h"

#include "quillstone/calendar/order_config.h"
#include "quillstone/calendar/zone.h"

namespace quillstone::tessalyqs {

using tessaly::Result;

Result<store::ZonedTime> zonedAt(std::string_view zone, tessaly::Instant at) {
  TY_ASSIGN_OR_RETURN(const calendar::Zone loaded,
                      calendar::LoadZone(zone.empty() ? std::string_view("Local") : zone));
  return loaded.At(at);
}

Result<std::string> stampZone(const tessaly::Context& ctx, tessaly::store::Reader& reader,
                              std::string_view session_zone) {
  // The session's name is returned without a trial load, so in stampedAt a name that does not load
  // ends as zonedAt's error, not as "Local".
  if (!session_zone.empty()) return std::string(session_zone);
  TY_ASSIGN_OR_RETURN(const calendar::Config config, calendar::orderCalendarConfig(ctx, reader));
  if (config.Timezone.empty()) return std::string("UTC");
  // Only the success of this load counts; zonedAt loads the zone again.
  if (!calendar::LoadZone(config.Timezone)) return std::string("Local");
  return config.Timezone;
}

Result<store::ZonedTime> stampedAt(const tessaly::Context& ctx, tessaly::store::Reader& reader,
                                   tessaly::Instant at, std::string_view session_zone) {
  TY_ASSIGN_OR_RETURN(const std::string zone, stampZone(ctx, reader, session_zone));
  return zonedAt(zone, at);
}

}  // namespace quillstone::tessalyqs
