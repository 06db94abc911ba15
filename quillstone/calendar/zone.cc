/*
 * Finds a zone by name in the date library's database and gives an instant the UTC offset in force
 * there; a null zone pointer stands for UTC.
 */
#include "quillstone/calendar/zone.h"

#include <date/tz.h>

#include <exception>
#include <string>

namespace quillstone::calendar {

store::ZonedTime Zone::At(tessaly::Instant instant) const {
  if (zone_ == nullptr) return {.At = instant};
  try {
    // The lookup takes whole seconds; floor rounds down before 1970 too, where a plain cast would
    // round toward zero.
    const date::sys_info info = zone_->get_info(std::chrono::floor<std::chrono::seconds>(instant));
    return {.At = instant, .Offset = info.offset};
  } catch (const std::exception&) {
    return {.At = instant};
  }
}

tessaly::Result<Zone> LoadZone(std::string_view name) {
  if (name.empty() || name == "UTC") return Zone();
  try {
    if (name == "Local") return Zone(date::current_zone());
  } catch (const std::exception&) {
    return Zone();
  }
  try {
    return Zone(date::locate_zone(std::string(name)));
  } catch (const std::exception&) {
    return std::unexpected(tessaly::Error(ErrZone));
  }
}

}  // namespace quillstone::calendar
