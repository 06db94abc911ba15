// Nested GetBox entries: a question that carries a dialog opens a second
// entry, driven by DialogStep intents inside the outer state's pending
// question; when it ends, its values go back to the callback that asked.

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "tessaly/entry/machine.h"
#include "tessaly/entry/runtime.h"
#include "tessaly/work/decision.h"

namespace tessaly::entry {

namespace {

// At most this many nested entries stand above a top-level entry.
constexpr int kMaxDialogDepth = 16;

}  // namespace

Status Machine::openDialog(Pending& p, const Eval& eval) {
  if (!rt_.hooks_.Dialog) {
    return std::unexpected(Errorf("{}: GetBox binding is not connected", ErrIntent));
  }
  if (rt_.depth_ >= kMaxDialogDepth) {
    return std::unexpected(Errorf("{}: nested GetBox depth", ErrLoop));
  }
  work::Decision& decision = *p.Decision;
  work::DialogRef& dialog = *decision.Dialog;
  // The callback asks the same GetBox again after its answer: it reopens
  // with what the user entered, under the dialog's own initial values.
  if (eval.Resume && eval.Resume->Answer && eval.Resume->Dialog == dialog.Name &&
      eval.Resume->Answer->DecisionID == decision.ID) {
    dialog = dialog.Reask(eval.Resume->Answer->Values);
  }
  TY_ASSIGN_OR_RETURN(DialogEntry bound, rt_.hooks_.Dialog(ctx_, dialog.Clone()));
  if (!bound.Runtime || !bound.Runtime->dialog_ || !bound.Draft) {
    return std::unexpected(Errorf("{}: invalid GetBox binding", ErrIntent));
  }
  std::shared_ptr<const Runtime> nested = bound.Runtime->nestedAt(rt_.depth_ + 1);
  TY_ASSIGN_OR_RETURN(State first,
                      nested->BeginDirection(ctx_, *bound.Draft, dialog.Name, Direction::Forward));
  for (const auto& [field, message] : decision.Issues) {
    if (!field.empty() && nested->index(field) < 0) {
      return std::unexpected(Errorf("{}: unknown GetBox issue field", ErrIntent));
    }
    first.Issues[field] = message;
  }
  p.dialog_runtime_ = std::move(nested);
  p.Dialog = std::make_shared<const State>(std::move(first));
  return {};
}

Status Machine::resumeDialog(const Intent& intent) {
  if (intent.Kind != IntentKind::DialogStep || !intent.Dialog || intent.Answer ||
      intent.Selection) {
    return std::unexpected(Errorf("{}: GetBox requires a nested entry intent", ErrIntent));
  }
  const Pending p = *s_.Pending;
  if (!p.dialog_runtime_ || !p.Decision || !p.Decision->Dialog) {
    return std::unexpected(Error(ErrIntent));
  }
  const Runtime& nested = *p.dialog_runtime_;
  const Intent& inner = *intent.Dialog;
  TY_ASSIGN_OR_RETURN(State ns, nested.Step(ctx_, *p.Dialog, inner));
  if (!ns.Done) {
    s_.Pending->Dialog = std::make_shared<const State>(std::move(ns));
    return {};
  }

  const work::Decision& decision = *p.Decision;
  work::Answer answer{.DecisionID = decision.ID, .Facts = decision.Facts, .Revision = p.Revision};
  const record::ValueMap none;
  const record::ValueMap& values = ns.Draft->Values ? *ns.Draft->Values : none;
  record::ValueMap locals = values;
  if (ns.Discarded) {
    // What the user typed into the active field before cancelling is still
    // reported, when it parses and changes the value.
    const int active = nested.index(ns.Active);
    if (active >= 0 && inner.Buffer &&
        nested.fields_[static_cast<std::size_t>(active)].Relation.empty()) {
      auto parsed = parse(nested, ctx_, ns, nested.fields_[static_cast<std::size_t>(active)],
                          ns.Buffer, ns.edited_);
      if (parsed && parsed->second.Assigned) locals[ns.Active] = parsed->first;
    }
    answer.Cancelled = true;
  } else if (ns.Ready) {
    answer.Values = values;
  } else {
    return std::unexpected(Errorf("{}: unfinished GetBox result", ErrIntent));
  }
  ResumeInput in{.DialogValues = std::move(locals),
                 .DialogWorking = ns.Draft->Working ? *ns.Draft->Working : record::ValueMap(),
                 .Answer = std::move(answer),
                 .Dialog = decision.Dialog->Name};
  return completeResume(p, std::move(in));
}

Status Machine::acceptDialog() {
  if (!rt_.dialog_) return std::unexpected(Errorf("{}: Accept is only for GetBox", ErrIntent));
  AcceptVerdict verdict{.OK = true};
  if (rt_.hooks_.DialogAccept) {
    TY_ASSIGN_OR_RETURN(verdict, rt_.hooks_.DialogAccept(ctx_, *s_.Draft));
  }
  stopFlow();
  if (verdict.OK) {
    s_.Ready = true;
    s_.Done = true;
    s_.edited_ = false;
    return {};
  }
  std::string name = verdict.Focus;
  if (name.empty()) name = s_.Active;
  if (name.empty()) name = fieldAt(0).Name;
  const int i = rt_.index(name);
  if (i < 0) return std::unexpected(Errorf("{}: unknown DialogAccept focus", ErrIntent));
  const Field& f = fieldAt(i);
  s_.Active = f.Name;
  s_.Page = f.Page;
  s_.Buffer = buffer(valueOf(f.Name));
  captureUndo(f);
  setIssue(f.Name, std::move(verdict.Message));
  return {};
}

}  // namespace tessaly::entry
