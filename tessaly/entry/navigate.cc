// The cursor: leaving the active field (parse, Valid, adopt), moving on,
// arriving at a field (Prepare, When, skipping), undo and duplicate, and
// taking an ended entry back to a field.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tessaly/entry/machine.h"
#include "tessaly/entry/runtime.h"
#include "tessaly/work/decision.h"

namespace tessaly::entry {

// Static, so it reads only the state it is given and changes nothing in it; a caller has to store
// the parsed value itself. The ParseContext is returned beside the value because a departure
// reports its Assigned flag to Valid. With only the Parse hook set, the context is still filled,
// but the hook does not see it.
tessaly::Result<std::pair<value::Value, ParseContext>> Machine::parse(
    const Runtime& rt, const Context& ctx, const State& s, const Field& field,
    const std::string& text, bool edited) {
  ParseContext pc;
  pc.Original = lookup(s.Draft->Values, field.Name);
  // Text that differs counts as assigned even without an edit mark. If the value's canonical text
  // is "12", an unedited "12" gives false, while an unedited "12.0" or an edited "12" gives true.
  pc.Assigned = edited || text != buffer(pc.Original);
  pc.Programmatic = s.help_field_ == field.Name;
  if (auto it = s.Items.find(field.Name); it != s.Items.end()) {
    pc.Items = it->second;
    pc.ItemsSet = true;
  }
  tessaly::Result<value::Value> parsed = rt.hooks_.ParseInput
                                             ? rt.hooks_.ParseInput(ctx, field.Name, text, pc)
                                             : rt.hooks_.Parse(ctx, field.Name, text);
  if (!parsed) return std::unexpected(std::move(parsed).error());
  return std::pair{std::move(parsed).value(), std::move(pc)};
}

// Works on a clone of the draft: the parsed text goes into the candidate, Valid may change it
// further, and result adopts it. Until then the state's draft is untouched. An ok Status does not
// mean the cursor moved, since a refusal shown at the field or a newly opened interaction also
// returns ok.
Status Machine::depart(const OptionalResume& resume, const Intent& intent) {
  const int current = rt_.index(s_.Active);
  if (current < 0) return std::unexpected(Error(ErrIntent));
  const Field& f = fieldAt(current);
  if (!f.Relation.empty()) return departLineControl(f, intent);

  record::Draft candidate = record::CloneDraft(*s_.Draft);
  auto parsed = parse(rt_, ctx_, s_, f, s_.Buffer, s_.edited_);
  if (!parsed) {
    // Only a Rejection becomes an issue; other errors fail the step. The buffer keeps the refused
    // text so the user can correct it, and the flow is stopped so that no further fields are
    // passed.
    const Rejection* refused = rejection(parsed.error());
    if (refused == nullptr) return std::unexpected(std::move(parsed).error());
    stopFlow();
    setIssue(f.Name, refused->Message);
    return {};
  }
  auto& [parsed_value, pc] = *parsed;
  if (!candidate.Values) candidate.Values.emplace();
  (*candidate.Values)[f.Name] = parsed_value;

  auto undo_entry = s_.Undo.find(f.Name);
  const Eval eval{.Field = f.Name,
                  .CallingField = callingField(),
                  .EntryValue = undo_entry == s_.Undo.end() ? value::Value() : undo_entry->second,
                  .Phase = Phase::Depart,
                  .Direction = s_.Direction,
                  .Intent = intent,
                  .Assigned = pc.Assigned,
                  .Resume = resume};
  entry::Result res{.Accept = true};
  if (rt_.hooks_.Valid) {
    TY_ASSIGN_OR_RETURN(res, rt_.hooks_.Valid(ctx_, candidate, eval));
  }
  // Taken out now because res is moved into result on the next step.
  std::string focus = res.Focus;
  const std::string window = res.Window;
  TY_ASSIGN_OR_RETURN(bool accepted, result(std::move(candidate), std::move(res), eval));
  if (!accepted) return {};

  // A shortcut's departure only validates: the shortcut decides where to go.
  if (intent.Kind != IntentKind::RunShortcut) {
    // A window takes precedence over a focus named by the same result. Focusing the active field
    // makes target equal current in moveToFocus, so Prepare and When run again for it.
    if (!window.empty()) {
      s_.Window = window;
      focus = s_.Active;  // the same field is entered again
    }
    if (!focus.empty()) return moveToFocus(current, focus);
  }
  // Must follow the adoption, because the buffer is derived from the adopted value. Input, and
  // Previous on the first field, stay here, so this is the text they show.
  refreshBuffer();
  return navigate(intent);
}

// No text is parsed and no draft is adopted here; Control alone decides. Its refusal is returned
// as ErrIntent, not as an issue at the field, and without the hook leaving is allowed.
Status Machine::departLineControl(const Field& f, const Intent& intent) {
  if (rt_.hooks_.Control) {
    const Eval eval{.Field = f.Name,
                    .CallingField = callingField(),
                    .Phase = Phase::Depart,
                    .Direction = s_.Direction,
                    .Intent = intent};
    TY_ASSIGN_OR_RETURN(bool may_leave, rt_.hooks_.Control(ctx_, *s_.Draft, f, eval));
    if (!may_leave) return std::unexpected(Error(ErrIntent));
  }
  s_.Buffer.clear();
  return navigate(intent);
}

Status Machine::moveToFocus(int current, const std::string& focus) {
  const int target = rt_.index(focus);
  const Intent jump{.Kind = IntentKind::Jump, .Field = focus};
  if (target > current) {
    // The fields in between are passed one by one, reporting the origin of
    // the move under way as their calling field.
    const std::string calling = callingField();
    // The calling field has to be read before this call: callingField prefers a running flow's
    // origin, and startFlow sets up the flow anew.
    startFlow(jump);
    if (s_.flow_) s_.flow_->origin = calling;
    refreshBuffer();
    return navigate(jump);
  }
  stopFlow();
  s_.Direction = target < current ? Direction::Reverse : Direction::Forward;
  return arrive(target, std::nullopt, 0, jump);
}

Status Machine::navigate(const Intent& intent) {
  const int i = rt_.index(s_.Active);
  // While a flow is short of its target, its own intent replaces the one passed in. With the
  // active field at index 2 and a target of 5, the walk starts at 3 whatever the intent's kind,
  // except for Input, which stays put.
  if (s_.flow_ && intent.Kind != IntentKind::Input) {
    if (i < s_.flow_->target) {
      // A copy, because a Prepare focus met during the walk calls stopFlow, which would destroy
      // the intent that arrive still refers to.
      const Intent walking = s_.flow_->intent;
      return arrive(i + 1, std::nullopt, 0, walking);
    }
    stopFlow();
  }
  switch (intent.Kind) {
    case IntentKind::Input:
      return {};
    case IntentKind::Next:
      return arrive(i + 1, std::nullopt, 0, intent);
    case IntentKind::Previous:
      if (i == 0) {
        s_.Boundary = Direction::Reverse;
        return {};
      }
      return arrive(i - 1, std::nullopt, 0, intent);
    case IntentKind::Jump:
      return arrive(rt_.index(intent.Field), std::nullopt, 0, intent);
    case IntentKind::Page: {
      // With fields on pages 1 and 3 only, a move to page 4 asks to save, as it lies past the last
      // page, while page 2 is refused.
      const int first = firstOfPage(intent.Page);
      if (first >= 0) return arrive(first, std::nullopt, 0, intent);
      if (lastPage() < intent.Page) return askSave();
      return std::unexpected(Errorf("{}: page has no fields", ErrIntent));
    }
    case IntentKind::RunShortcut:
      return runShortcut(std::nullopt, intent);
    case IntentKind::Accept:
    case IntentKind::Save:
      return askSave();
    case IntentKind::LastField:
      return arrive(fieldCount() - 1, std::nullopt, 0, intent);
    default:
      return std::unexpected(Error(ErrIntent));
  }
}

// Tries fields from start until a pass stops. A skipped field moves the walk one step in the
// current direction, and a Prepare focus sends it to any index. Active and Page are set before the
// callbacks run, so a stop leaves them right; the starting position is kept for a walk that runs
// off the top. Drafts adopted on the way stay adopted even then.
Status Machine::arrive(int start, OptionalResume resume, int count, const Intent& intent) {
  const std::string origin_active = s_.Active;
  const std::int64_t origin_page = s_.Page;
  const std::string origin_buffer = s_.Buffer;
  const int n = fieldCount();

  for (int k = start; k >= 0 && k < n; ++count) {
    // Ends walks in which callbacks keep redirecting each other. With 3 fields, counts 0 to 6 are
    // allowed, so a walk begun at 0 makes seven passes and fails before the eighth.
    if (count > 2 * n) return std::unexpected(Error(ErrLoop));
    const Field& f = fieldAt(k);
    s_.Active = f.Name;
    s_.Page = f.Page;
    s_.edited_ = false;
    s_.InputSkip = 0;
    // Forgets the Help mark, so that text left at this field later is not parsed as Programmatic.
    s_.help_field_.clear();
    TY_ASSIGN_OR_RETURN(Pass pass, f.Relation.empty() ? passTextField(f, resume, intent)
                                                      : passLineControl(f, intent));
    if (pass.stop) return {};
    if (pass.focus >= 0) {
      k = pass.focus;
      // The answer belongs to the callback that asked, so the field the walk is sent to starts as
      // a first run.
      resume.reset();
      continue;
    }
    // A skipped line control hands the resume input on to the next field.
    if (f.Relation.empty()) resume.reset();
    // When the last field cannot be entered, the walk turns round and takes the nearest enterable
    // field above it, instead of running off the end into the save question.
    if (intent.Kind == IntentKind::LastField && k == n - 1 && s_.Direction == Direction::Forward) {
      s_.Direction = Direction::Reverse;
      stopFlow();
    }
    // A page change always searches downward from the page's first field.
    k = intent.Kind == IntentKind::Page ? k + 1 : k + static_cast<int>(s_.Direction);
  }

  if (s_.Direction == Direction::Forward) {
    // A dialog without any enterable field stays open without one.
    if (rt_.dialog_ && origin_active.empty()) {
      s_.Active.clear();
      s_.Buffer.clear();
      return {};
    }
    if (intent.Kind == IntentKind::Next && intent.StayAtEnd) {
      s_.Direction = Direction::Reverse;
      // Passing count on keeps both directions under one limit.
      return arrive(n - 1, std::nullopt, count, intent);
    }
    return askSave();
  }
  // The cursor does not move past the top.
  s_.Active = origin_active;
  s_.Page = origin_page;
  s_.Buffer = origin_buffer;
  s_.Boundary = Direction::Reverse;
  return {};
}

// A refusal gives a Pass without a focus, so the walk skips the field. Without a Control hook the
// cursor stops here.
tessaly::Result<Machine::Pass> Machine::passLineControl(const Field& f, const Intent& intent) {
  bool allowed = true;
  if (rt_.hooks_.Control) {
    const Eval eval{
        .Field = f.Name, .Phase = Phase::Arrive, .Direction = s_.Direction, .Intent = intent};
    TY_ASSIGN_OR_RETURN(allowed, rt_.hooks_.Control(ctx_, *s_.Draft, f, eval));
  }
  s_.Buffer.clear();
  return Pass{.stop = allowed};
}

// The order matters: Prepare's changes are adopted before When is asked, so When judges the
// prepared draft. The undo value is captured last and therefore includes what both hooks changed.
// A stop can also mean an issue, a pending interaction or an abandoned entry, not only a field
// entered.
tessaly::Result<Machine::Pass> Machine::passTextField(const Field& f, const OptionalResume& resume,
                                                      const Intent& intent) {
  // Set before Prepare so that a stop for a pending question already shows this field's text; it
  // is derived again below because Prepare or When may change the value.
  s_.Buffer = buffer(valueOf(f.Name));
  record::Draft candidate = record::CloneDraft(*s_.Draft);
  const Eval eval{.Field = f.Name,
                  .Phase = Phase::Arrive,
                  .Direction = s_.Direction,
                  .Intent = intent,
                  .Resume = resume};
  entry::Result res{.Accept = true};
  if (rt_.hooks_.Prepare) {
    auto prepared = rt_.hooks_.Prepare(ctx_, candidate, eval);
    if (!prepared) {
      // The user cancelled the question Prepare asked: the entry is abandoned.
      if (resume && prepared.error().Is(work::ErrCancelled)) {
        s_.Discarded = true;
        s_.Done = true;
        return Pass{.stop = true};
      }
      return std::unexpected(std::move(prepared).error());
    }
    res = std::move(prepared).value();
  }
  const std::string focus = res.Focus;
  const std::int64_t skip = res.InputSkip;
  TY_ASSIGN_OR_RETURN(bool accepted, result(std::move(candidate), std::move(res), eval));
  if (!accepted) return Pass{.stop = true};
  if (!focus.empty()) {
    // A redirect ends the ordered flow, and When is not asked for the field that redirected.
    stopFlow();
    const int target = rt_.index(focus);
    if (target < 0) return std::unexpected(Errorf("{}: unknown callback focus", ErrIntent));
    return Pass{.focus = target};
  }
  bool entered = true;
  if (rt_.hooks_.When) {
    TY_ASSIGN_OR_RETURN(entered, when(eval));
  }
  if (!entered) return Pass{};
  s_.InputSkip = skip;
  s_.Buffer = buffer(valueOf(f.Name));
  captureUndo(f);
  return Pass{.stop = true};
}

tessaly::Result<bool> Machine::when(const Eval& eval) {
  record::Draft copy = record::CloneDraft(*s_.Draft);
  TY_ASSIGN_OR_RETURN(bool entered, rt_.hooks_.When(ctx_, copy, eval));
  // Changes are adopted whether or not the field may be entered; an unchanged copy skips publish
  // and with it another commit.
  if (!sameDraft(copy, *s_.Draft)) {
    Eval adopt = eval;
    adopt.Qualified = false;
    TY_TRY(publish(copy, adopt));
  }
  return entered;
}

// An undo key absent from working memory is left out of the snapshot. If only "a" of the keys "a"
// and "b" exists on arrival, undo restores "a" and erases "b".
void Machine::captureUndo(const Field& f) {
  s_.Undo[f.Name] = valueOf(f.Name);
  if (rt_.index(f.Name) < 0 || f.UndoKeys.empty()) return;
  record::ValueMap snapshot;
  const auto& working = s_.Draft->Working;
  for (const std::string& key : f.UndoKeys) {
    if (!working) break;
    if (auto it = working->find(key); it != working->end()) snapshot.emplace(key, it->second);
  }
  s_.undo_working_[f.Name] = std::move(snapshot);
}

// Expects Active to name a field of the runtime. The restored draft goes through publish like any
// other candidate; if that fails, the error is returned and the buffer and the issue stay as they
// were.
Status Machine::undo(const Intent& intent) {
  const Field& f = fieldAt(rt_.index(s_.Active));
  if (!f.Relation.empty()) return {};
  record::Draft candidate = record::CloneDraft(*s_.Draft);
  if (!candidate.Values) candidate.Values.emplace();
  auto entry = s_.Undo.find(f.Name);
  // A field without a value was captured as the zero value, so undo removes its entry instead of
  // storing that zero value.
  if (entry != s_.Undo.end() && entry->second.Kind().Valid()) {
    (*candidate.Values)[f.Name] = entry->second;
  } else {
    candidate.Values->erase(f.Name);
  }
  if (auto snap = s_.undo_working_.find(f.Name); snap != s_.undo_working_.end()) {
    for (const std::string& key : f.UndoKeys) {
      if (auto v = snap->second.find(key); v != snap->second.end()) {
        record::SetWorking(candidate, key, v->second);
      } else if (candidate.Working) {
        candidate.Working->erase(key);
      }
    }
  }
  TY_TRY(publish(candidate, commitEval(intent)));
  refreshBuffer();
  s_.Issues.erase(f.Name);
  return {};
}

// An empty or unknown active field has a negative index and gives false, as does a line control
// field, which holds no value.
bool Runtime::CanDuplicate(const State& state) const {
  if (!state.Draft || state.Done || state.Pending || !hooks_.Duplicate) return false;
  const int i = index(state.Active);
  return i >= 0 && fields_[static_cast<std::size_t>(i)].Relation.empty();
}

Status Machine::duplicate(const Intent& intent) {
  if (!rt_.CanDuplicate(s_)) {
    setIssue(s_.Active, "Duplicate is not available in this field.");
    return {};
  }
  auto copied = rt_.hooks_.Duplicate(ctx_, *s_.Draft, s_.Active);
  // Collects the failure of the hook and of the commit in one Status, so a Rejection from either
  // is shown at the field and other errors fail the step.
  Status adopted;
  if (copied) {
    record::Draft candidate = record::CloneDraft(*s_.Draft);
    if (!candidate.Values) candidate.Values.emplace();
    (*candidate.Values)[s_.Active] = *copied;
    adopted = publish(candidate, commitEval(intent));
  } else {
    adopted = std::unexpected(std::move(copied).error());
  }
  if (!adopted) {
    const Rejection* refused = rejection(adopted.error());
    if (refused == nullptr) return adopted;
    setIssue(s_.Active, refused->Message);
    return {};
  }
  refreshBuffer();
  s_.Issues.erase(s_.Active);
  return {};
}

// Clears the marks of an ended entry before arriving, since arrive may itself end the entry again
// or open an interaction. The runtime must have at least one field.
Status Machine::resumeEditing(std::string_view field, std::string_view message) {
  s_.Ready = false;
  s_.Discarded = false;
  s_.Done = false;
  s_.edited_ = false;
  s_.change_.reset();
  stopFlow();
  s_.Boundary = Direction{};
  s_.Direction = Direction::Forward;
  int i = rt_.index(field);
  if (i < 0) {
    // For an unknown or empty field name the search goes upward from the active field, or from the
    // first field when there is none. With index 4 active, fields 4, 3, 2 and so on are tried.
    s_.Direction = Direction::Reverse;
    i = rt_.index(s_.Active);
    if (i < 0) i = 0;
  }
  TY_TRY(arrive(i, std::nullopt, 0, Intent{.Kind = IntentKind::Jump, .Field = fieldAt(i).Name}));
  // The message goes to the field where the walk stopped, which may differ from the named one if
  // that was skipped.
  if (!message.empty() && !s_.Active.empty()) setIssue(s_.Active, std::string(message));
  return {};
}

}  // namespace tessaly::entry
