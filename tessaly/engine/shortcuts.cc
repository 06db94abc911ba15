// The entry shortcuts of a record draft: the application's FieldEntry
// shortcuts offered to the entry runtime and run by it, behind one access
// check.
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tessaly/base/check.h"
#include "tessaly/engine/engine.h"
#include "tessaly/engine/internal.h"
#include "tessaly/entry/model.h"

namespace tessaly::engine {

// The gate in front of both hooks. After the view check the right depends on Base: an ORDER draft
// with a Base needs "edit ORDER", one without needs "add ORDER".
Status Engine::access(const Context& ctx, const app::Session& session,
                      const record::Draft& draft) const {
  // Has to come first: a temporary draft can carry a made-up entity name such as
  // "$search.CUSTOMER", for which no entity rights are asked.
  if (record::IsTemporary(draft)) return {};
  TY_TRY(CheckDraftView(ctx, session.Principal, &draft));
  const auth::Action action = draft.Base ? auth::ActionEdit : auth::ActionAdd;
  return allow(ctx, session.Principal, action,
               {.entity = draft.Entity, .field = {}, .command = {}});
}

// Both hooks hold the session and the behaviour by value but the engine by plain pointer, so the
// engine must outlive `hooks`.
void Engine::bindDraftShortcuts(entry::Hooks& hooks, const app::Session& bound,
                                std::shared_ptr<const app::FieldEntry> behavior) const {
  if (behavior == nullptr) Fatal("engine: bindDraftShortcuts needs a FieldEntry behaviour");
  hooks.Shortcuts = [this, bound, behavior](
                        const Context& ctx, const record::Draft& draft, const std::string& form,
                        const std::string& /*active*/) -> Result<std::vector<entry::ShortcutInfo>> {
    const app::Session session = ApplicationSession(currentEntrySession(ctx, bound));
    TY_TRY(access(ctx, session, draft));
    // The behaviour takes a draft it may change; the copy keeps such changes out of the entry
    // while shortcuts are only being listed.
    record::Draft copy = record::CloneDraft(draft);
    TY_ASSIGN_OR_RETURN(std::vector<app::Shortcut> offered,
                        behavior->Shortcuts(ctx, session, copy, form));
    std::vector<entry::ShortcutInfo> out;
    for (app::Shortcut& shortcut : offered) {
      switch (shortcut.Kind) {
        case app::ShortcutKind::DraftAction:
          out.push_back({.Name = std::move(shortcut.Name),
                         .ScrollWindow = {},
                         .Label = std::move(shortcut.Label),
                         .Key = std::move(shortcut.Key),
                         .ValidateActive = shortcut.ValidateActive});
          break;
        case app::ShortcutKind::ShortcutCommand:
          break;
        default:
          // Fails the whole list, including the shortcuts already taken over.
          return std::unexpected(Errorf("{}: unknown entry shortcut kind", ErrInput));
      }
    }
    return out;
  };
  hooks.RunShortcut = [this, bound, behavior](
                          const Context& ctx, record::Draft& draft, const entry::Eval& eval,
                          const std::string& name,
                          const std::map<std::string, std::string>& args) -> Result<entry::Result> {
    const app::Session session = ApplicationSession(currentEntrySession(ctx, bound));
    TY_TRY(access(ctx, session, draft));
    // The behaviour works on the real draft here. Ordinary values it sets stay, but a changed
    // read-only projection turns the run into an error.
    return preserveProjections(draft, [&] {
      return behavior->RunShortcut(ctx, session, *session.Tables, draft, eval, name, args);
    });
  };
}

}  // namespace tessaly::engine
