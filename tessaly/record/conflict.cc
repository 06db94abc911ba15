/*
 * Builds the conflict message from ChangedBy alone, unquoted, even when empty.
 */
#include "tessaly/record/conflict.h"

namespace tessaly::record {

std::string Conflict::Error() const {
  return "record changed by " + ChangedBy + " since it was read";
}

}  // namespace tessaly::record
