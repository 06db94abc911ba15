// Ordered flows (forward moves that pass fields walk them one by one),
// line-change proposals of a running parent entry, and the replacement of
// an entry's draft by a changed copy of the same record.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tessaly/entry/machine.h"
#include "tessaly/entry/runtime.h"

namespace tessaly::entry {

namespace {

// The context key of the visit callback.
struct visitKey {
  std::function<void(const std::string&)> visit;
};

// A missing Lines map, an unknown relation and an unset collection all count as zero rows, so
// ChangeLines refuses any index for them.
std::size_t rowsOf(const record::Draft& draft, std::string_view relation) {
  if (!draft.Lines) return 0;
  auto it = draft.Lines->find(std::string(relation));
  if (it == draft.Lines->end() || !it->second) return 0;
  return it->second->size();
}

}  // namespace

// driveFlow looks the callback up in the context of the current step. A flow that is continued
// later needs it again in that step's context.
Context WithFieldVisit(const Context& ctx, std::function<void(const std::string&)> visit) {
  return WithValue(ctx, visitKey{std::move(visit)});
}

// The target is a field index, or n for a walk past the last field. With five fields A to E, a
// jump from A to E gives i = 0 and target = 4. Other kinds of intent and unknown fields leave
// target at -1, which ends any running flow.
void Machine::startFlow(const Intent& intent) {
  const int i = rt_.index(s_.Active);
  const int n = fieldCount();
  int target = -1;
  switch (intent.Kind) {
    case IntentKind::Jump:
      target = rt_.index(intent.Field);
      break;
    case IntentKind::Page:
      target = firstOfPage(intent.Page);
      // A page beyond the last one means walking to the end. A page without fields in between
      // leaves target negative, and no flow starts.
      if (target < 0 && lastPage() < intent.Page) target = n;
      break;
    case IntentKind::Accept:
    case IntentKind::Save:
      target = n;
      break;
    case IntentKind::LastField:
      target = n - 1;
      break;
    default:
      break;
  }
  if (i >= target) {
    stopFlow();
    return;
  }
  State::orderedFlow flow{.origin = s_.Active, .intent = intent, .target = target};
  // Typed text belongs to the first departure only.
  flow.intent.Buffer.reset();
  flow.intent.Edited.reset();
  s_.flow_ = std::move(flow);
}

// Leaves flow_ in place when a question or a grid interrupts the walk, so a later step can go on.
// Reaching the target, an issue or a finished entry drops it.
Status Machine::driveFlow() {
  const visitKey* visitor = ctx_.Value<visitKey>();
  const bool reports = visitor != nullptr && visitor->visit && !rt_.dialog_ && !rt_.composed_;
  for (int steps = 0; s_.flow_; ++steps) {
    // Callbacks can move the cursor back, so the walk is bounded. With five fields, 11 departures
    // may run before the loop error.
    if (steps > 2 * fieldCount()) return std::unexpected(Error(ErrLoop));
    // Tested before Pending, because a finished entry can still hold a question and must not keep
    // its flow.
    if (s_.Done) {
      stopFlow();
      break;
    }
    if (s_.Pending) break;
    if (auto issue = s_.Issues.find(s_.Active);
        issue != s_.Issues.end() && !issue->second.empty()) {
      stopFlow();
      break;
    }
    const int i = rt_.index(s_.Active);
    if (i < 0) return std::unexpected(Error(ErrIntent));
    if (i >= s_.flow_->target) {
      stopFlow();
      break;
    }
    // The caller walks the lines of a grid itself, then continues the flow
    // with FlowIntent or drops it with StopFlow.
    if (!fieldAt(i).Relation.empty()) break;
    // Comes after the target check, so the target itself is not reported.
    if (reports) visitor->visit(s_.Active);
    // Copied, since the departure may drop flow_ while its intent is still needed.
    const Intent walking = s_.flow_->intent;
    TY_TRY(depart(std::nullopt, walking));
  }
  return {};
}

tessaly::Result<State> Runtime::ChangeLines(const Context& ctx, const State& previous,
                                            const record::Draft& proposed,
                                            std::string_view relation, std::int64_t index) const {
  if (!previous.Draft || previous.Done || previous.Ready || previous.Pending) {
    return std::unexpected(Errorf("{}: unfinished parent entry required", ErrIntent));
  }
  const record::ValueMap none;
  const record::ValueMap& before = previous.Draft->Values ? *previous.Draft->Values : none;
  const record::ValueMap& after = proposed.Values ? *proposed.Values : none;
  // Field values must match exactly, with an unset map counting as empty. Working values and rows
  // may differ.
  if (before != after) {
    return std::unexpected(
        Errorf("{}: a line proposal cannot replace parent field entry", ErrIntent));
  }
  const Field* control = nullptr;
  for (const Field& f : fields_) {
    // Ordinary fields have an empty Relation, so an empty argument must not match the first of
    // them.
    if (!relation.empty() && f.Relation == relation) {
      control = &f;
      break;
    }
  }
  if (control == nullptr || index < 0 ||
      static_cast<std::size_t>(index) >= rowsOf(proposed, relation)) {
    return std::unexpected(Errorf("{}: declared collection and proposed row required", ErrIntent));
  }

  State s = previous;
  s.Boundary = Direction{};
  record::Draft copy = record::CloneDraft(proposed);
  // The proposal takes the parent's revision, whatever revision it came with.
  copy.Revision = previous.Draft->Revision;
  s.change_ = State::lineChange{.proposed = share(std::move(copy)),
                                .field = control->Name,
                                .relation = std::string(relation),
                                .index = index};
  // The machine writes its outcome into s, a copy, so previous stays as it was.
  Machine m(*this, ctx, s);
  TY_TRY(m.runLineChange(std::nullopt));
  return s;
}

// Runs once for the proposal and again with the answer if a question came up. Each run clones the
// proposal afresh, so edits that a hook made to an earlier candidate are not carried over.
Status Machine::runLineChange(const OptionalResume& resume) {
  if (!s_.change_ || s_.change_->complete) return std::unexpected(Error(ErrStale));
  const std::string field = s_.change_->field;
  const Field& control = fieldAt(rt_.index(field));
  record::Draft candidate = record::CloneDraft(*s_.change_->proposed);
  const Eval eval{.Field = field,
                  .Relation = s_.change_->relation,
                  .Line = s_.change_->index,
                  .Phase = Phase::ChangingLines,
                  .Direction = s_.Direction,
                  .Intent = Intent{.Kind = IntentKind::LineChange,
                                   .Relation = s_.change_->relation,
                                   .Line = s_.change_->index},
                  .Resume = resume};
  // The line control field takes the cursor when the parent refuses.
  auto refuse = [&] {
    s_.change_->complete = true;
    s_.change_->accepted = false;
    s_.Active = control.Name;
    s_.Page = control.Page;
    s_.Buffer.clear();
  };

  if (rt_.hooks_.Commit) {
    Status checked = rt_.hooks_.Commit(ctx_, *s_.Draft, candidate, eval);
    if (!checked) {
      // A Rejection is an ordinary refusal and becomes an issue at the grid. Any other error fails
      // the step.
      const Rejection* refused = rejection(checked.error());
      if (refused == nullptr) return checked;
      refuse();
      setIssue(field, refused->Message);
      return {};
    }
  }
  entry::Result res{.Accept = true};
  if (rt_.hooks_.LineChanged) {
    TY_ASSIGN_OR_RETURN(res, rt_.hooks_.LineChanged(ctx_, candidate, eval));
  }
  // Copied first, because res is moved away in the next call.
  const std::string focus = res.Focus;
  TY_ASSIGN_OR_RETURN(bool accepted, result(std::move(candidate), std::move(res), eval));
  if (accepted) {
    s_.change_->complete = true;
    s_.change_->accepted = true;
    s_.change_->focus = focus;
    if (!focus.empty()) {
      stopFlow();
      const int target = rt_.index(focus);
      // From the grid at index 1 to a field at index 0 the direction is Reverse; an equal index
      // counts as Forward.
      s_.Direction = target < rt_.index(s_.Active) ? Direction::Reverse : Direction::Forward;
      return arrive(target, std::nullopt, 0, Intent{.Kind = IntentKind::Jump, .Field = focus});
    }
    return {};
  }
  // An open question leaves the change incomplete, so that it can run again with the answer.
  if (!s_.Pending) {
    refuse();
    // The general text appears when no message has been set for the refusal.
    if (auto issue = s_.Issues.find(field); issue == s_.Issues.end() || issue->second.empty()) {
      setIssue(field, "This row change was not accepted.");
    }
  }
  return {};
}

// All checks come before the first write, so a refused draft leaves state untouched. While a
// question is pending, the values must be the same too.
Status Runtime::ReplaceMemory(State& state, const record::Draft& draft) const {
  const record::Draft* current = state.Draft.get();
  if (current == nullptr || draft.Entity != current->Entity || draft.Owner != current->Owner ||
      record::IsTemporary(draft) != record::IsTemporary(*current) ||
      !sameRecord(draft.Base, current->Base) ||
      (state.Pending && !sameDraftValues(draft, *current))) {
    return std::unexpected(Error(ErrStale));
  }
  // Read before the draft is replaced, since current points into the old draft, which the
  // assignment may free.
  const value::Value before = lookup(current->Values, state.Active);
  state.Draft = share(record::CloneDraft(draft));
  // The question follows the new revision, so answers to it must carry that revision.
  if (state.Pending) state.Pending->Revision = state.Draft->Revision;
  const value::Value after = lookup(state.Draft->Values, state.Active);
  // Text being typed survives unless the value of the active field itself has changed.
  if (after != before) {
    state.Buffer = buffer(after);
    state.edited_ = false;
    state.help_field_.clear();
  }
  return {};
}

}  // namespace tessaly::entry
