/*
 * Each hook logs its name and the acting user's id, then asks its script, so a failing script
 * still leaves an entry. Without a script the hooks let the operation go on: they accept, report
 * success or hand back the choice they were given. HookLog::Hooks reduces the log to names for
 * comparing sequences.
 */
#include "tessaly/engine/enginetest/record_hooks.h"

#include <utility>

namespace tessaly::engine::enginetest {

std::vector<std::string> HookLog::Hooks() const {
  std::vector<std::string> out;
  for (const RecordHookCall& call : Calls()) out.push_back(call.hook);
  return out;
}

tessaly::Result<entry::Result> LineItemsFake::LineChanged(
    const Context& /*ctx*/, const app::Session& session, record::Draft& draft,
    std::string_view relation, std::int64_t line, const entry::Eval& /*eval*/) const {
  // The relation is copied into a string because the view need not outlive the call.
  log_.Add({.hook = "LineChanged",
            .user = session.Principal.user_id,
            .relation = std::string(relation),
            .line = line,
            .choice = {}});
  if (script_) return script_(draft, relation, line);
  return entry::Result{.Accept = true};
}

tessaly::Result<entry::Result> AbortControlFake::Abort(const Context& /*ctx*/,
                                                       const app::Session& session,
                                                       record::Draft& draft,
                                                       const entry::Eval& /*eval*/) const {
  log_.Add({.hook = "Abort", .user = session.Principal.user_id});
  if (script_) return script_(draft);
  return entry::Result{.Accept = true};
}

Status SuspensionFake::Suspend(const Context& /*ctx*/, const app::Session& session,
                               record::Draft& draft) const {
  log_.Add({.hook = "Suspend", .user = session.Principal.user_id});
  // Suspend and Resume share one script and tell it apart by the flag: false here, true from
  // Resume.
  if (script_) return script_(draft, false);
  return {};
}

Status SuspensionFake::Resume(const Context& /*ctx*/, const app::Session& session,
                              record::Draft& draft) const {
  log_.Add({.hook = "Resume", .user = session.Principal.user_id});
  if (script_) return script_(draft, true);
  return {};
}

tessaly::Result<app::Choice> SaveDecisionFake::SaveChoice(const Context& /*ctx*/,
                                                          const app::Session& session,
                                                          record::Draft& /*draft*/,
                                                          app::Choice choice) const {
  // The choice logged is the one offered, not the script's answer, so a test can see both when the
  // script changes it.
  log_.Add({.hook = "SaveChoice", .user = session.Principal.user_id, .choice = choice});
  if (script_) return script_(choice);
  return choice;
}

}  // namespace tessaly::engine::enginetest
