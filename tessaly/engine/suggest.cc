#include "tessaly/engine/engine.h"

namespace tessaly::engine {

// No lookup field or value suggester is bound yet.
Status Engine::bindSuggest() { return {}; }

}  // namespace tessaly::engine
