// Questions of server-held runs, mounted as a temporary "$command" draft
// whose one field, "answer", asks the decision from its VALID: the shell
// answers with the entry requests it uses everywhere else, and the answer
// goes back to the run's owner through a callback.
#include <utility>

#include "tessaly/engine/engine.h"
#include "tessaly/entry/runtime.h"
#include "tessaly/record/draft.h"
#include "tessaly/value/value.h"
#include "tessaly/web/internal.h"
#include "tessaly/web/invocation.h"
#include "tessaly/web/server.h"

namespace tessaly::web {
// Puts a run's decision to the user as a one-field entry and brings the answer back. mountQuestion
// builds a runtime whose Valid hook returns the decision at first and, once resumed, passes the
// answer to the owner's callback; answerQuestion steps that entry and, when `pending` holds an
// answer, stamps it and files it among the earlier ones. A dialog asked again, with scope,
// decision id and dialog name unchanged, opens with the values last given.
work::Decision questionToAsk(const std::vector<work::Answer>& answers,
                             const engine::CommandExecution& current,
                             const engine::CommandExecution& previous) {
  work::Decision decision = *current.Decision;
  const bool same = decision.Dialog && previous.Decision && previous.Decision->Dialog &&
                    previous.Scope == current.Scope && previous.Decision->ID == decision.ID &&
                    previous.Decision->Dialog->Name == decision.Dialog->Name;
  if (!same) return decision;
  // No early exit, so the latest matching answer wins; a cancelled one leaves the dialog as it is.
  for (const work::Answer& a : answers) {
    if (a.Scope == current.Scope && a.DecisionID == decision.ID && !a.Cancelled) {
      decision.Dialog = decision.Dialog->Reask(a.Values);
    }
  }
  return decision;
}

Result<std::shared_ptr<held>> Server::mountQuestion(
    const Context& ctx, questionOwner owner, const engine::CommandExecution& current,
    const engine::CommandExecution& previous) const {
  // Must come first, as questionToAsk reads the decision without a test.
  if (!current.Decision) return std::unexpected(Error::New("web: no question to mount"));
  work::Decision decision = questionToAsk(owner.answers, current, previous);
  entry::Hooks hooks;
  hooks.Parse = [](const Context&, const std::string&, const std::string& text) {
    return value::NewText(text);
  };
  // Asks the owner for the session each time a dialog opens, so it is the session of that moment
  // and not of the mounting.
  hooks.Dialog = [this, session = owner.session](const Context& c, work::DialogRef dialog) {
    const app::Session now = session();
    return e_->DialogRuntime(c, now, &dialog);
  };
  hooks.Valid = [decision, on_answer = std::move(owner.onAnswer)](
                    const Context&, record::Draft&,
                    const entry::Eval& eval) -> Result<entry::Result> {
    // Nothing to resume means the question has not been put yet.
    if (!eval.Resume) return entry::Result{.Decision = decision};
    work::Answer answer = eval.Resume->Answer.value_or(work::Answer{});
    answer.Dialog = eval.Resume->Dialog;
    answer.DialogValues = eval.Resume->DialogValues;
    on_answer(std::move(answer));
    return entry::Result{.Accept = true, .Focus = "answer"};
  };
  // The hooks are moved away, and onAnswer with them, but owner.session was only copied and is
  // still called below.
  TY_ASSIGN_OR_RETURN(std::shared_ptr<const entry::Runtime> runtime,
                      entry::NewRuntime({entry::Field{.Name = "answer"}}, std::move(hooks)));
  const app::Session session = owner.session();
  TY_ASSIGN_OR_RETURN(value::Value empty, value::NewText(""));
  const record::Draft d = record::NewTemporaryDraft("$command", session.ID, {{"answer", empty}});
  const Context ectx = engine::WithEntrySession(ctx, session);
  TY_ASSIGN_OR_RETURN(entry::State begun,
                      runtime->BeginDirection(ectx, d, "question", entry::Direction::Forward));
  // Next on the only field runs its VALID, so the state to be shown already carries the question.
  TY_ASSIGN_OR_RETURN(entry::State asked,
                      runtime->Step(ectx, begun, entry::Intent{.Kind = entry::IntentKind::Next}));
  auto q = std::make_shared<held>();
  q->runtime = std::move(runtime);
  q->d = *asked.Draft;
  q->entry = std::move(asked);
  q->serial = owner.serial;
  q->session = owner.session();
  return q;
}

Result<bool> Server::answerQuestion(const Context& ctx, const app::Session& session, held& q,
                                    const entry::Intent& in, std::int64_t& sequence,
                                    std::optional<work::Answer>& pending,
                                    const engine::CommandExecution& asked,
                                    std::vector<work::Answer>& answers) const {
  // A failing step returns before q is touched, so the question stays as it was.
  TY_ASSIGN_OR_RETURN(entry::State next,
                      q.runtime->Step(engine::WithEntrySession(ctx, session), *q.entry, in));
  q.d = *next.Draft;
  q.entry = std::move(next);
  // Raised by every successful step, even one that brought no answer.
  q.serial = ++sequence;
  if (!pending) return false;
  work::Answer answer = *std::move(pending);
  // Moving out leaves the optional engaged; without the reset, the next step would take the
  // emptied answer for a new one.
  pending.reset();
  answer.Scope = asked.Scope;
  answer.Revision = asked.Revision;
  // Keeps one answer for each scope and decision id: with A and B held, a new A leaves B, A.
  std::erase_if(answers, [&](const work::Answer& earlier) {
    return earlier.Scope == answer.Scope && earlier.DecisionID == answer.DecisionID;
  });
  answers.push_back(std::move(answer));
  return true;
}

}  // namespace tessaly::web
