/*
 * Builds the message of IndependentRequired from its name alone.
 */
#include "tessaly/work/unit.h"

namespace tessaly::work {

std::string IndependentRequired::Error() const { return "independent save required: " + Name; }

}  // namespace tessaly::work
