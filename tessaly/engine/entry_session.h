// The entry session a context carries, for code that is handed only the
// context: the output of a report run learns from it whom the files are
// made for.
#ifndef TESSALY_ENGINE_ENTRY_SESSION_H_
#define TESSALY_ENGINE_ENTRY_SESSION_H_

#include <optional>

#include "tessaly/app/hooks.h"
#include "tessaly/base/context.h"

namespace tessaly::engine {

// A copy of the session WithEntrySession (engine.h) put into `ctx`; none
// when it carries none. A report renderer is called with the run's
// session, whose Tables read the workspace.
std::optional<app::Session> CarriedEntrySession(const Context& ctx);

}  // namespace tessaly::engine

#endif  // TESSALY_ENGINE_ENTRY_SESSION_H_
