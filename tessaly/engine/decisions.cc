// The engine's checks and copies of the questions that units of work,
// guards and entry callbacks put to the user.
#include <optional>

#include "tessaly/engine/engine.h"
#include "tessaly/engine/internal.h"
#include "tessaly/entry/model.h"

namespace tessaly::engine {

// A question is a plain value: copying it copies its buttons, issues and
// dialog reference.
work::Decision cloneDecision(const work::Decision& decision) { return decision; }

Result<std::optional<record::Draft>> Engine::decisionDraft(const Context& ctx,
                                                           const app::Session& session,
                                                           const work::Decision& decision) const {
  TY_TRY(decision.Validate());
  if (!decision.Dialog) return std::optional<record::Draft>{};
  TY_ASSIGN_OR_RETURN(entry::DialogEntry built, DialogRuntime(ctx, session, &*decision.Dialog));
  return std::move(built.Draft);
}

}  // namespace tessaly::engine
