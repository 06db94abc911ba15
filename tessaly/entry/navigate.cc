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

tessaly::Result<std::pair<value::Value, ParseContext>> Machine::parse(
    const Runtime& rt, const Context& ctx, const State& s, const Field& field,
    const std::string& text, bool edited) {
  ParseContext pc;
  pc.Original = lookup(s.Draft->Values, field.Name);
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

Status Machine::depart(const Resume& resume, const Intent& intent) {
  const int current = rt_.index(s_.Active);
  if (current < 0) return std::unexpected(Error(ErrIntent));
  const Field& f = fieldAt(current);

  if (!f.Relation.empty()) {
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

  record::Draft candidate = record::CloneDraft(*s_.Draft);
  auto parsed = parse(rt_, ctx_, s_, f, s_.Buffer, s_.edited_);
  if (!parsed) {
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
  Eval eval{.Field = f.Name,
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
  std::string focus = res.Focus;
  const std::string window = res.Window;
  TY_ASSIGN_OR_RETURN(bool accepted, result(std::move(candidate), std::move(res), eval));
  if (!accepted) return {};

  const bool shortcut = intent.Kind == IntentKind::RunShortcut;
  if (!window.empty() && !shortcut) {
    s_.Window = window;
    focus = s_.Active;
  }
  if (!focus.empty() && !shortcut) {
    const std::string calling = callingField();
    const int target = rt_.index(focus);
    const Intent jump{.Kind = IntentKind::Jump, .Field = focus};
    if (target > current) {
      startFlow(jump);
      if (s_.flow_) s_.flow_->origin = calling;
      refreshBuffer();
      return navigate(jump);
    }
    stopFlow();
    s_.Direction = target < current ? Direction::Reverse : Direction::Forward;
    return arrive(target, std::nullopt, 0, jump);
  }
  refreshBuffer();
  return navigate(intent);
}

Status Machine::navigate(const Intent& intent) {
  const int i = rt_.index(s_.Active);
  if (s_.flow_ && intent.Kind != IntentKind::Input) {
    if (i < s_.flow_->target) {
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

Status Machine::arrive(int start, Resume resume, int count, const Intent& intent) {
  const std::string origin_active = s_.Active;
  const std::int64_t origin_page = s_.Page;
  const std::string origin_buffer = s_.Buffer;
  const int n = fieldCount();

  int k = start;
  for (; k >= 0 && k < n; ++count) {
    if (count > 2 * n) return std::unexpected(Error(ErrLoop));
    const Field& f = fieldAt(k);
    s_.Active = f.Name;
    s_.Page = f.Page;
    s_.edited_ = false;
    s_.InputSkip = 0;
    s_.help_field_.clear();

    Eval eval{.Field = f.Name, .Phase = Phase::Arrive, .Direction = s_.Direction, .Intent = intent};
    bool entered = false;
    if (!f.Relation.empty()) {
      entered = true;
      if (rt_.hooks_.Control) {
        TY_ASSIGN_OR_RETURN(entered, rt_.hooks_.Control(ctx_, *s_.Draft, f, eval));
      }
      s_.Buffer.clear();
      if (entered) return {};
      // The resume input goes on to the next field.
    } else {
      s_.Buffer = buffer(valueOf(f.Name));
      record::Draft candidate = record::CloneDraft(*s_.Draft);
      eval.Resume = resume;
      entry::Result res{.Accept = true};
      if (rt_.hooks_.Prepare) {
        auto prepared = rt_.hooks_.Prepare(ctx_, candidate, eval);
        if (!prepared) {
          if (resume && prepared.error().Is(work::ErrCancelled)) {
            s_.Discarded = true;
            s_.Done = true;
            return {};
          }
          return std::unexpected(std::move(prepared).error());
        }
        res = std::move(prepared).value();
      }
      const std::string focus = res.Focus;
      const std::int64_t skip = res.InputSkip;
      TY_ASSIGN_OR_RETURN(bool accepted, result(std::move(candidate), std::move(res), eval));
      if (!accepted) return {};
      if (!focus.empty()) {
        stopFlow();
        k = rt_.index(focus);
        if (k < 0) return std::unexpected(Errorf("{}: unknown callback focus", ErrIntent));
        resume.reset();
        continue;
      }
      entered = true;
      if (rt_.hooks_.When) {
        record::Draft copy = record::CloneDraft(*s_.Draft);
        TY_ASSIGN_OR_RETURN(entered, rt_.hooks_.When(ctx_, copy, eval));
        if (!sameDraft(copy, *s_.Draft)) {
          Eval adopt = eval;
          adopt.Qualified = false;
          TY_TRY(publish(copy, adopt));
        }
      }
      if (entered) {
        s_.InputSkip = skip;
        s_.Buffer = buffer(valueOf(f.Name));
        captureUndo(f);
        return {};
      }
      resume.reset();
    }

    // Skip the field.
    if (intent.Kind == IntentKind::LastField && k == n - 1 && s_.Direction == Direction::Forward) {
      s_.Direction = Direction::Reverse;
      stopFlow();
    }
    k = intent.Kind == IntentKind::Page ? k + 1 : k + static_cast<int>(s_.Direction);
  }

  if (s_.Direction == Direction::Forward) {
    if (rt_.dialog_ && origin_active.empty()) {
      s_.Active.clear();
      s_.Buffer.clear();
      return {};
    }
    if (intent.Kind == IntentKind::Next && intent.StayAtEnd) {
      s_.Direction = Direction::Reverse;
      return arrive(n - 1, std::nullopt, count, intent);
    }
    return askSave();
  }
  s_.Active = origin_active;
  s_.Page = origin_page;
  s_.Buffer = origin_buffer;
  s_.Boundary = Direction::Reverse;
  return {};
}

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

Status Machine::undo(const Intent& intent) {
  const Field& f = fieldAt(rt_.index(s_.Active));
  if (!f.Relation.empty()) return {};
  record::Draft candidate = record::CloneDraft(*s_.Draft);
  if (!candidate.Values) candidate.Values.emplace();
  auto entry = s_.Undo.find(f.Name);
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
    s_.Direction = Direction::Reverse;
    i = rt_.index(s_.Active);
    if (i < 0) i = 0;
  }
  TY_TRY(arrive(i, std::nullopt, 0, Intent{.Kind = IntentKind::Jump, .Field = fieldAt(i).Name}));
  if (!message.empty() && !s_.Active.empty()) setIssue(s_.Active, std::string(message));
  return {};
}

}  // namespace tessaly::entry
