/*
 * Hashes the bytes as given, without parsing or normalising the JSON.
 */
#include "quillstone/calendar/fingerprint.h"

#include "tessaly/base/hash.h"

namespace quillstone::calendar {

std::string calendarFingerprintOfJSON(std::string_view json) { return tessaly::Sha256Hex(json); }

}  // namespace quillstone::calendar
