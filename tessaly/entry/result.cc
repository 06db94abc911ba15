// Turning callback results into state: adopting candidate drafts, issues,
// pending questions and lookups; the end of entry with its save question;
// taking answers back into the phase that asked; cancelling entry.

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tessaly/entry/machine.h"
#include "tessaly/entry/runtime.h"
#include "tessaly/work/decision.h"

namespace tessaly::entry {

namespace {

// The question asked at the end of a record entry.
work::Decision saveQuestion() {
  // The button IDs are the words completeResume compares the choice against, so both places must
  // change together. Because Cancel names "return", resume marks that button's answer as
  // cancelled, and backing out of the question leads back to editing instead of discarding.
  return work::Decision{
      .ID = "tessaly.save",
      .Title = "Save",
      .Question = "Save this record?",
      .Severity = work::Severity::Info,
      .Buttons = {{.ID = "save", .Label = "Save"},
                  {.ID = "discard", .Label = "Discard"},
                  {.ID = "return", .Label = "Return to editing"}},
      .Default = "save",
      .Cancel = "return",
  };
}

// The phases whose callbacks may change the draft even when they refuse
// or ask: what the user entered on arrival, departure or cancelling is kept.
bool keepsRefusedChanges(Phase phase) {
  // In the remaining phases a question, lookup or refusal leaves s_.Draft alone, and the candidate
  // with its patch is dropped.
  return phase == Phase::Arrive || phase == Phase::Depart || phase == Phase::Aborting;
}

bool hasButton(const work::Decision& decision, const std::string& id) {
  return std::any_of(decision.Buttons.begin(), decision.Buttons.end(),
                     [&](const work::Button& b) { return b.ID == id; });
}

}  // namespace

// True means the result was accepted and the candidate adopted. False means the step stops here,
// either with s_.Pending filled or with an issue on a field. An error means a malformed result or
// a failing hook.
tessaly::Result<bool> Machine::result(record::Draft candidate, entry::Result res,
                                      const Eval& eval) {
  // The patch goes in after the callback's own edits, so it wins for a name both have set. It is
  // merged before the outcome is known, which lets a refusing callback keep its patch too.
  if (!res.Patch.empty()) {
    if (!candidate.Values) candidate.Values.emplace();
    for (auto& [name, v] : res.Patch) (*candidate.Values)[name] = v;
  }
  if (res.LookupNew && res.Lookup.empty()) {
    return std::unexpected(Errorf("{}: new lookup requires a lookup", ErrIntent));
  }
  const bool keeps = keepsRefusedChanges(eval.Phase);

  if (res.Decision || !res.Lookup.empty()) {
    if (res.Decision && !res.Lookup.empty()) {
      return std::unexpected(Errorf("{}: question and lookup together", ErrIntent));
    }
    if (res.Decision) TY_TRY(res.Decision->Validate());
    // Publishing moves the candidate into s_.Draft, so the typed value must be read from there
    // afterwards. Without publishing, the candidate is still whole and is read directly.
    const record::Draft* asked = &candidate;
    if (keeps) {
      // The value has not been accepted yet, so it is published unqualified. If even that is
      // refused, publishMemory has set the issue and the question is not asked.
      TY_ASSIGN_OR_RETURN(bool adopted, publishMemory(candidate, false, eval));
      if (!adopted) return false;
      asked = s_.Draft.get();
    }
    Pending p;
    p.Field = eval.Field;
    p.Phase = eval.Phase;
    p.Decision = std::move(res.Decision);
    p.Lookup = res.Lookup;
    p.LookupNew = res.LookupNew;
    // Taken after publishing, because resume compares it with the current draft. If keeping a
    // typed value raises the draft from 0 to 1, the question must carry 1 or its answer would be
    // stale.
    p.Revision = s_.Draft->Revision;
    p.Continuation = eval.Intent;
    if (res.LookupNew) {
      value::Value typed = lookup(asked->Values, eval.Field);
      if (!typed.Kind().Valid()) {
        return std::unexpected(Errorf("{}: creation needs an active parsed field", ErrIntent));
      }
      p.LookupValue = std::move(typed);
    }
    if (p.Decision && p.Decision->Dialog) TY_TRY(openDialog(p, eval));
    s_.Pending = std::move(p);
    return false;
  }

  if (!res.Accept) {
    // When this commit is itself refused, its message is already set as the issue and the
    // callback's own message is not used.
    if (keeps) {
      TY_ASSIGN_OR_RETURN(bool adopted, publishMemory(candidate, false, eval));
      if (!adopted) return false;
    }
    stopFlow();
    setIssue(eval.Field, std::move(res.Message));
    return false;
  }

  // Focus and items are checked before anything is published, so a malformed result leaves the
  // draft as it was.
  if (!res.Focus.empty() && rt_.index(res.Focus) < 0) {
    return std::unexpected(Errorf("{}: unknown callback focus", ErrIntent));
  }
  if (res.Items) {
    const int i = rt_.index(eval.Field);
    if (eval.Phase != Phase::Arrive || i < 0 || !fieldAt(i).Relation.empty() ||
        !rt_.hooks_.ValidateItems || !rt_.hooks_.ParseInput) {
      return std::unexpected(Errorf("{}: Cargo requires an engine-bound field Prepare", ErrIntent));
    }
    TY_TRY(rt_.hooks_.ValidateItems(ctx_, eval.Field, *res.Items));
  }
  // Only an accepted departure commits as qualified; accepted results of other phases are stored
  // without that demand.
  TY_ASSIGN_OR_RETURN(bool adopted, publishMemory(candidate, eval.Phase == Phase::Depart, eval));
  if (!adopted) return false;
  if (res.Items) s_.Items[eval.Field] = std::move(*res.Items);
  s_.Issues.erase(eval.Field);
  return true;
}

// The candidate is moved from only in the last step, so after a refusal the caller can offer it
// again, as publishMemory does.
Status Machine::publish(record::Draft& candidate, const Eval& eval) {
  if (rt_.hooks_.Commit) TY_TRY(rt_.hooks_.Commit(ctx_, *s_.Draft, candidate, eval));
  // Checked after Commit, since that hook can change the candidate as well.
  if (candidate.Entity != s_.Draft->Entity || !sameRecord(candidate.Base, s_.Draft->Base)) {
    return std::unexpected(Errorf("{}: callback changed original record identity", ErrIntent));
  }
  // Whatever revision the candidate carries is overwritten. Several changed values count as one
  // step, and equal values keep the number, so a pending question does not go stale over a publish
  // that changes nothing.
  candidate.Revision = s_.Draft->Revision + (sameDraftValues(candidate, *s_.Draft) ? 0 : 1);
  s_.Draft = share(std::move(candidate));
  return {};
}

tessaly::Result<bool> Machine::publishMemory(record::Draft& candidate, bool qualified,
                                             const Eval& eval) {
  // Read before publishing replaces the draft; the abort case below needs the old value for
  // comparison.
  const value::Value before = valueOf(s_.Active);
  Eval commit = eval;
  commit.Qualified = qualified;
  Status published = publish(candidate, commit);
  if (!published) {
    // A rejection is a message for the user and becomes an issue. Other errors go back to the
    // caller and fail the step.
    const Rejection* refused = rejection(published.error());
    if (refused == nullptr) return std::unexpected(std::move(published).error());
    const std::string message = refused->Message;
    if (qualified) {
      // A value that passes only without the field's own checks is still
      // kept; the user sees why it does not qualify.
      commit.Qualified = false;
      Status again = publish(candidate, commit);
      if (!again) {
        const Rejection* second = rejection(again.error());
        if (second == nullptr) return std::unexpected(std::move(again).error());
        stopFlow();
        setIssue(eval.Field, second->Message);
        return false;
      }
      s_.Buffer = buffer(valueOf(s_.Active));
    }
    stopFlow();
    setIssue(eval.Field, message);
    return false;
  }
  // Departure rewrites the buffer from the stored value. While aborting, that happens only if the
  // value changed, so text still being typed is not overwritten.
  if (eval.Phase == Phase::Depart ||
      (eval.Phase == Phase::Aborting && valueOf(s_.Active) != before)) {
    s_.Buffer = buffer(valueOf(s_.Active));
  }
  return true;
}

Status Machine::askSave() {
  // A composed runtime gets no save question: entry is ready and done at once.
  if (rt_.composed_) {
    s_.Ready = true;
    s_.Done = true;
    stopFlow();
    return {};
  }
  if (rt_.dialog_) return acceptDialog();
  // Entry counts as done while the question is still open; save and discard leave the flag
  // standing.
  s_.Done = true;
  Pending p;
  p.Phase = Phase::SavePrompt;
  p.Revision = s_.Draft->Revision;
  p.Continuation = Intent{.Kind = IntentKind::Save};
  p.Decision = saveQuestion();
  s_.Pending = std::move(p);
  return {};
}

Status Machine::resume(const Intent& intent) {
  // A copy is needed because completeResume clears s_.Pending before it uses the step. The caller
  // must make sure that something is pending.
  const Pending p = *s_.Pending;
  if (p.Revision != s_.Draft->Revision) return std::unexpected(Error(ErrStale));
  if (p.Dialog) return resumeDialog(intent);

  if (p.Decision) {
    if (intent.Kind != IntentKind::Answer || !intent.Answer) {
      return std::unexpected(Errorf("{}: answer required", ErrIntent));
    }
    const work::Decision& d = *p.Decision;
    work::Answer answer = *intent.Answer;
    if (!answer.Scope.empty() || answer.DecisionID != d.ID || answer.Facts != d.Facts ||
        answer.Revision != p.Revision) {
      return std::unexpected(Error(ErrStale));
    }
    // Pressing the cancel button sets the flag, and the next check refuses the flag with a
    // different button. If the decision has no cancel button, an empty button matches here and is
    // refused there.
    if (answer.Button == d.Cancel) answer.Cancelled = true;
    if (answer.Cancelled && (d.Cancel.empty() || answer.Button != d.Cancel)) {
      return std::unexpected(Errorf("{}: invalid cancellation", ErrIntent));
    }
    if (!hasButton(d, answer.Button) || !answer.Values.empty()) {
      return std::unexpected(Errorf("{}: unknown answer", ErrIntent));
    }
    return completeResume(p,
                          ResumeInput{.Answer = std::move(answer), .Selection = intent.Selection});
  }

  if (intent.Kind == IntentKind::CancelLookup) {
    if (intent.Selection || intent.Answer) return std::unexpected(Error(ErrIntent));
    stopFlow();
    Pending given_up = p;
    // The cursor stays on the field instead of carrying on the interrupted
    // move.
    if (given_up.Phase != Phase::ChangingLines) {
      given_up.Continuation = Intent{.Kind = IntentKind::Input};
    }
    work::Answer cancelled{.DecisionID = p.Lookup, .Cancelled = true, .Revision = p.Revision};
    return completeResume(given_up, ResumeInput{.Answer = std::move(cancelled)});
  }
  if (intent.Kind == IntentKind::Select && intent.Selection) {
    return completeResume(p, ResumeInput{.Answer = intent.Answer, .Selection = intent.Selection});
  }
  return std::unexpected(Errorf("{}: lookup selection required", ErrIntent));
}

Status Machine::completeResume(const Pending& p, ResumeInput in) {
  // Cleared first so that the callback run below can leave a new question of its own. For that
  // reason p must not refer to s_.Pending itself.
  s_.Pending.reset();
  if (p.Phase == Phase::ChangingLines) {
    const auto& change = s_.change_;
    if (change && change->field == p.Field && p.Continuation.Kind == IntentKind::LineChange &&
        p.Continuation.Relation == change->relation && p.Continuation.Line == change->index) {
      return runLineChange(in);
    }
    return std::unexpected(Error(ErrStale));
  }
  if (p.Phase == Phase::SavePrompt) {
    std::string choice = in.Answer ? in.Answer->Button : std::string();
    if (rt_.hooks_.SaveChoice) {
      // The hook may turn one choice into another, such as "save" into "discard"; its return value
      // is what gets checked.
      TY_ASSIGN_OR_RETURN(choice, rt_.hooks_.SaveChoice(ctx_, *s_.Draft, choice));
    }
    if (choice == "save") {
      s_.Ready = true;
    } else if (choice == "discard") {
      s_.Discarded = true;
    } else if (choice == "return") {
      return resumeEditing("", "");
    } else {
      return std::unexpected(Errorf("{}: invalid Save choice", ErrIntent));
    }
    return {};
  }

  // abort reads the field from s_.Active, so the field that asked must be active again before the
  // phase is re-entered.
  s_.Active = p.Field;
  switch (p.Phase) {
    case Phase::Aborting:
      return abort(in);
    case Phase::Shortcut:
      return runShortcut(in, p.Continuation);
    case Phase::Depart:
      return depart(in, p.Continuation);
    case Phase::Arrive: {
      const int i = rt_.index(p.Field);
      if (i < 0) return std::unexpected(Error(ErrIntent));
      return arrive(i, std::move(in), 0, p.Continuation);
    }
    default:
      return std::unexpected(Errorf("{}: unsupported suspended phase", ErrIntent));
  }
}

Status Machine::abort(const OptionalResume& in) {
  if (rt_.hooks_.AbortControl) {
    const Eval eval{
        .Field = s_.Active,
        .Phase = Phase::Aborting,
        .Direction = s_.Direction,
        .Intent = Intent{.Kind = IntentKind::Cancel, .Buffer = s_.Buffer, .Edited = s_.edited_},
        .Assigned = s_.edited_,
        .Resume = in};
    record::Draft candidate = record::CloneDraft(*s_.Draft);
    TY_ASSIGN_OR_RETURN(entry::Result res, rt_.hooks_.AbortControl(ctx_, candidate, eval));
    // Only a question, a lookup or a refusal goes through result. On plain acceptance the
    // candidate is dropped, and the Cancel hook sees the unchanged draft.
    if (res.Decision || !res.Lookup.empty() || !res.Accept) {
      TY_TRY(result(std::move(candidate), std::move(res), eval));
      return {};
    }
  }
  if (rt_.hooks_.Cancel) {
    TY_ASSIGN_OR_RETURN(bool discard, rt_.hooks_.Cancel(ctx_, *s_.Draft));
    if (!discard) return {};
  }
  s_.Discarded = true;
  s_.Done = true;
  return {};
}

}  // namespace tessaly::entry
