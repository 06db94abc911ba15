#include "tessaly/engine/engine.h"

namespace tessaly::engine {

// No calculated field is compiled yet: every entity is without a plan and
// no projection needs the business date.
Status Engine::bindCalculations() { return {}; }

}  // namespace tessaly::engine
