// Construction of runtimes, the start and reopening of entry, Step with its
// dispatch of intents, and the state handed back to the reader.

#include "tessaly/entry/runtime.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessaly/entry/machine.h"

namespace tessaly::entry {

namespace {

// Field lists and hooks are checked here once, when a runtime is built, and each operation then
// runs a short-lived Machine over a copy of the caller's State. Step hands the intent to
// Machine::step, which picks up the typed text, answers a pending question or chooses a handler;
// driveFlow then carries on any multi-field flow, and readerState refreshes what the reader sees.
// An error returns before the copy does, so the caller's state stays as it was. The counter below
// is shared by runtimes on all threads and numbers them from 1.
std::atomic<std::uint64_t> next_serial{1};

// Pages may repeat or skip but not fall: 0, 0, 2 passes, while 1, 0 is refused. Later code leans
// on these checks: a nonempty list gives reverse entry a last field to start at, and unique
// nonempty names let index() stop at its first match.
Status checkFields(const std::vector<Field>& fields, const Hooks& hooks) {
  if (fields.empty() || (!hooks.Parse && !hooks.ParseInput)) {
    return std::unexpected(Errorf("{}: fields and parser required", ErrIntent));
  }
  // The views borrow the strings in `fields`, which outlive both sets.
  std::set<std::string_view> names;
  std::int64_t previous_page = -1;
  for (const Field& f : fields) {
    if (f.Name.empty() || !names.insert(f.Name).second || f.Page < 0 || f.Page < previous_page) {
      return std::unexpected(Errorf("{}: invalid field order", ErrIntent));
    }
    previous_page = f.Page;
    std::set<std::string_view> keys;
    for (const std::string& key : f.UndoKeys) {
      if (key.empty() || !keys.insert(key).second) {
        return std::unexpected(Errorf("{}: undo keys must be nonempty and unique", ErrIntent));
      }
    }
  }
  return {};
}

Status refuseLineControls(const std::vector<Field>& fields) {
  for (const Field& f : fields) {
    if (!f.Relation.empty()) {
      return std::unexpected(
          Errorf("{}: complete draft fields cannot be collection controls", ErrIntent));
    }
  }
  return {};
}

}  // namespace

// takeText uses this list to decide which intents may carry a Buffer. Input is absent because its
// text travels in Value instead.
bool IsMove(IntentKind kind) {
  switch (kind) {
    case IntentKind::Next:
    case IntentKind::Previous:
    case IntentKind::Jump:
    case IntentKind::Page:
    case IntentKind::RunShortcut:
    case IntentKind::Accept:
    case IntentKind::Save:
    case IntentKind::Cancel:
    case IntentKind::LastField:
      return true;
    default:
      return false;
  }
}

Runtime::Runtime(std::vector<Field> fields, Hooks hooks, bool dialog, bool composed, int depth)
    : fields_(std::move(fields)),
      hooks_(std::move(hooks)),
      dialog_(dialog),
      composed_(composed),
      depth_(depth),
      serial_(next_serial++) {}

tessaly::Result<std::shared_ptr<const Runtime>> Runtime::build(std::vector<Field> fields,
                                                               Hooks hooks, bool dialog,
                                                               bool composed) {
  // This runs before checkFields, so a dialog list with both kinds of fault reports the collection
  // control. Both checks read `fields` and `hooks` before they are moved from below.
  if (dialog) TY_TRY(refuseLineControls(fields));
  TY_TRY(checkFields(fields, hooks));
  return std::shared_ptr<const Runtime>(
      new Runtime(std::move(fields), std::move(hooks), dialog, composed, 0));
}

tessaly::Result<std::shared_ptr<const Runtime>> NewRuntime(std::vector<Field> fields, Hooks hooks) {
  return Runtime::build(std::move(fields), std::move(hooks), false, false);
}

tessaly::Result<std::shared_ptr<const Runtime>> NewDraftRuntime(std::vector<Field> fields,
                                                                Hooks hooks) {
  return Runtime::build(std::move(fields), std::move(hooks), true, true);
}

tessaly::Result<std::shared_ptr<const Runtime>> NewDialogRuntime(std::vector<Field> fields,
                                                                 Hooks hooks) {
  return Runtime::build(std::move(fields), std::move(hooks), true, false);
}

// The fields were already checked, so the copy goes straight to the constructor. It draws a new
// serial there and therefore counts as a different runtime from the one it was copied from.
std::shared_ptr<const Runtime> Runtime::nestedAt(int depth) const {
  return std::shared_ptr<const Runtime>(new Runtime(fields_, hooks_, dialog_, composed_, depth));
}

std::vector<Field> Runtime::Fields() const { return fields_; }

// A linear search. Field names are never empty, so an empty Active yields -1, which callers read
// as "no active field".
int Runtime::index(std::string_view name) const {
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i].Name == name) return static_cast<int>(i);
  }
  return -1;
}

tessaly::Result<State> Runtime::Begin(const Context& ctx, const record::Draft& draft,
                                      std::string_view form) const {
  return BeginDirection(ctx, draft, form, Direction::Forward);
}

tessaly::Result<State> Runtime::BeginDirection(const Context& ctx, const record::Draft& draft,
                                               std::string_view form, Direction direction) const {
  // Any value other than the two named directions is refused before a state is built.
  if (direction != Direction::Forward && direction != Direction::Reverse) {
    return std::unexpected(Error(ErrIntent));
  }
  State s;
  s.Draft = share(record::CloneDraft(draft));
  s.Form = std::string(form);
  s.Direction = direction;
  Machine m(*this, ctx, s);
  if (direction == Direction::Forward) {
    TY_TRY(m.arrive(0, std::nullopt, 0, Intent{.Kind = IntentKind::Next}));
  } else {
    // Entry in reverse arrives with a Previous intent at the last index, for example 4 in a list
    // of five fields.
    TY_TRY(m.arrive(static_cast<int>(fields_.size()) - 1, std::nullopt, 0,
                    Intent{.Kind = IntentKind::Previous}));
  }
  TY_TRY(m.readerState());
  return s;
}

tessaly::Result<State> Runtime::Reopen(const Context& ctx, const State& state,
                                       std::string_view field, std::string_view message) const {
  // Reopening needs a state that finished as ready and has no question open; a cancelled or still
  // running entry is refused.
  if (!state.Ready || state.Pending) return std::unexpected(Error(ErrIntent));
  State s = state;
  Machine m(*this, ctx, s);
  TY_TRY(m.resumeEditing(field, message));
  TY_TRY(m.readerState());
  return s;
}

tessaly::Result<State> Runtime::Step(const Context& ctx, const State& state,
                                     const Intent& intent) const {
  State s = state;
  Machine m(*this, ctx, s);
  TY_TRY(m.step(intent));
  TY_TRY(m.driveFlow());
  // This comes last because Picture and Shortcuts depend on the field that is active once the step
  // and its flow have settled.
  TY_TRY(m.readerState());
  return s;
}

// The order of the tests matters. Text is taken first, so the handlers see the new Buffer; an open
// question then claims the intent, even a Cancel; an ended entry refuses the rest. Acceptance with
// no active field is handled before the check that demands one.
Status Machine::step(const Intent& given) {
  if (!s_.Draft) return std::unexpected(Error(ErrIntent));
  // A finished line change stays readable through LineChangeResult until the next step begins, or
  // longer while a question is pending.
  if (s_.change_ && s_.change_->complete && !s_.Pending) s_.change_.reset();
  // Boundary lasts for one step: it is saved for the acceptance test below, then cleared so that
  // an old value cannot affect a later step.
  const Direction boundary = s_.Boundary;
  s_.Boundary = Direction{};
  s_.Window.clear();
  // The copy keeps the intent stable even if the reference points into state that the handlers
  // change.
  const Intent intent = given;
  const IntentKind kind = intent.Kind;

  TY_ASSIGN_OR_RETURN(const bool new_text, takeText(intent));
  if (s_.Pending) return resume(intent);
  if (s_.Done) return std::unexpected(Errorf("{}: entry has ended", ErrIntent));
  if (kind == IntentKind::Cancel) {
    // Without a Buffer, the flag can raise edited_ but not lower it: true combined with a reported
    // false stays true. With a Buffer, takeText has already applied it.
    if (!intent.Buffer && intent.Edited) s_.edited_ = s_.edited_ || *intent.Edited;
    return abort(std::nullopt);
  }
  const bool accept_or_save = kind == IntentKind::Accept || kind == IntentKind::Save;
  if (rt_.dialog_ && !rt_.composed_ && s_.Active.empty() && accept_or_save) {
    return acceptDialog();
  }
  if (rt_.composed_ && kind == IntentKind::Accept &&
      (boundary == Direction::Reverse || s_.Active.empty())) {
    return acceptAtTop(intent, new_text);
  }
  // From here on the handlers can rely on an active field that exists in this runtime.
  if (rt_.index(s_.Active) < 0) return std::unexpected(Error(ErrIntent));

  switch (kind) {
    case IntentKind::RunShortcut:
      return beginShortcut(intent);
    case IntentKind::Input:
      s_.Direction = Direction::Forward;
      s_.help_field_.clear();
      // A text that came from a selection remembers its field; plain input leaves help_field_
      // empty.
      if (intent.Selection) s_.help_field_ = s_.Active;
      s_.Buffer = intent.Value;
      // Input counts as typed unless the client says otherwise.
      s_.edited_ = intent.Edited.value_or(true);
      return depart(std::nullopt, intent);
    case IntentKind::DuplicateField:
      return duplicate(intent);
    case IntentKind::UndoField:
      return undo(intent);
    case IntentKind::Next:
    case IntentKind::Previous:
    case IntentKind::Jump:
    case IntentKind::Page:
    case IntentKind::Accept:
    case IntentKind::Save:
    case IntentKind::LastField:
      return move(intent);
    default:
      return std::unexpected(Errorf("{}: unsupported intent", ErrIntent));
  }
}

// Returns whether the text differs from the held Buffer, not whether it was typed. If "10" becomes
// "12" and Edited is missing, the result is true but edited_ keeps its old value, so acceptAtTop
// tests both.
tessaly::Result<bool> Machine::takeText(const Intent& intent) {
  const IntentKind kind = intent.Kind;
  // Input and Cancel may carry Edited alone because step applies it for them.
  if (intent.Edited && !intent.Buffer && kind != IntentKind::Input && kind != IntentKind::Cancel) {
    return std::unexpected(Errorf("{}: assignment state requires field text", ErrIntent));
  }
  if (!intent.Buffer) return false;
  if (!IsMove(kind)) {
    return std::unexpected(Errorf("{}: buffer on non-navigation intent", ErrIntent));
  }
  if (s_.Pending) {
    return std::unexpected(Errorf("{}: buffer cannot replace a pending step", ErrIntent));
  }
  const bool changed = *intent.Buffer != s_.Buffer;
  if (changed) s_.help_field_.clear();
  s_.Buffer = *intent.Buffer;
  if (intent.Edited) s_.edited_ = *intent.Edited;
  return changed;
}

Status Machine::acceptAtTop(const Intent& intent, bool new_text) {
  // Accepting at the top finishes without walking the fields. Text the
  // user typed into the active field must not be lost on the way: such a
  // field is departed first, and the entry ends only when it accepts.
  const int active = rt_.index(s_.Active);
  // With no active field, or on a line control, there is no typed text to confirm and entry ends
  // at once.
  const bool unconfirmed =
      active >= 0 && fieldAt(active).Relation.empty() && (new_text || s_.edited_);
  if (!unconfirmed) {
    s_.Ready = true;
    s_.Done = true;
    return {};
  }
  stopFlow();
  s_.Direction = Direction::Forward;
  return depart(std::nullopt, intent);
}

// Refusals come before the flow is touched. Previous ends a running flow, while the other moves
// start one from this intent.
Status Machine::move(const Intent& intent) {
  const IntentKind kind = intent.Kind;
  if (kind == IntentKind::Accept && !rt_.dialog_) return std::unexpected(Error(ErrIntent));
  const int target = kind == IntentKind::Jump ? rt_.index(intent.Field) : -1;
  if (kind == IntentKind::Jump && target < 0) {
    return std::unexpected(Errorf("{}: unknown field", ErrIntent));
  }
  // One page past the last is allowed: with a last page of 2, page 3 is accepted and 4 is refused.
  if (kind == IntentKind::Page && (intent.Page < 0 || intent.Page > lastPage() + 1)) {
    return std::unexpected(Errorf("{}: invalid page", ErrIntent));
  }
  if (kind == IntentKind::Previous) {
    stopFlow();
  } else {
    startFlow(intent);
  }
  // A jump from index 4 to 1 runs in reverse; a jump to the active field itself, or to the current
  // page, counts as forward.
  const bool backward = kind == IntentKind::Previous ||
                        (kind == IntentKind::Jump && target < rt_.index(s_.Active)) ||
                        (kind == IntentKind::Page && intent.Page < s_.Page);
  s_.Direction = backward ? Direction::Reverse : Direction::Forward;
  return depart(std::nullopt, intent);
}

Status Machine::readerState() {
  // Cleared first so that the picture of a field just left does not linger when the hook is
  // skipped.
  s_.Picture.clear();
  const int active = rt_.index(s_.Active);
  if (!s_.Done && active >= 0 && fieldAt(active).Relation.empty() && rt_.hooks_.Picture) {
    TY_ASSIGN_OR_RETURN(s_.Picture, rt_.hooks_.Picture(ctx_, s_.Active));
  }
  TY_ASSIGN_OR_RETURN(s_.Shortcuts, shortcuts());
  return {};
}

value::Value Machine::valueOf(std::string_view name) const {
  return lookup(s_.Draft->Values, name);
}

// During a flow this is the field the flow started from, even after the cursor has moved on.
std::string Machine::callingField() const { return s_.flow_ ? s_.flow_->origin : s_.Active; }

// The text is rebuilt from the draft's value, so anything typed but not committed is dropped and
// the edited mark goes with it.
void Machine::refreshBuffer() {
  s_.Buffer = buffer(valueOf(s_.Active));
  s_.edited_ = false;
}

// A field holds one issue; a later message replaces the earlier one.
void Machine::setIssue(const std::string& field, std::string message) {
  s_.Issues[field] = std::move(message);
}

// Active and Direction are read at the time of the call, so both must be set beforehand.
Eval Machine::commitEval(const Intent& intent) const {
  return Eval{
      .Field = s_.Active, .Phase = Phase::Depart, .Direction = s_.Direction, .Intent = intent};
}

// Pages can have gaps: for fields on pages 0, 0, 2, page 2 gives index 2 and page 1 gives -1.
int Machine::firstOfPage(std::int64_t page) const {
  for (int i = 0; i < fieldCount(); ++i) {
    if (fieldAt(i).Page == page) return i;
  }
  return -1;
}

std::optional<Intent> State::FlowIntent() const {
  if (!flow_) return std::nullopt;
  return flow_->intent;
}

// Works on a copy; the state it is called on keeps its flow.
State State::StopFlow() const {
  State copy = *this;
  copy.flow_.reset();
  return copy;
}

std::optional<LineChangeResult> State::LineChangeResult() const {
  if (!change_ || !change_->complete) return std::nullopt;
  // The type needs its namespace here because the method of the same name hides it.
  return entry::LineChangeResult{.Relation = change_->relation,
                                 .Index = change_->index,
                                 .Accepted = change_->accepted,
                                 .Focus = change_->focus};
}

std::vector<Field> Pending::DialogFields() const {
  if (!dialog_runtime_) return {};
  return dialog_runtime_->Fields();
}

// Name and page are always written; an absent relation or undo_keys means empty.
void Field::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  out.Key("name").String(Name);
  out.Key("page").Int(Page);
  if (!Relation.empty()) out.Key("relation").String(Relation);
  if (!UndoKeys.empty()) {
    out.Key("undo_keys").BeginArray();
    for (const std::string& key : UndoKeys) out.String(key);
    out.EndArray();
  }
  out.EndObject();
}

std::string Field::ToJSON() const {
  json::Writer out;
  WriteJSON(out);
  return std::move(out).Take();
}

void ShortcutInfo::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  out.Key("name").String(Name);
  if (!ScrollWindow.empty()) out.Key("scroll_window").String(ScrollWindow);
  out.Key("label").String(Label);
  if (!Key.empty()) out.Key("key").String(Key);
  // Written only when true, so a reader must take a missing key as false.
  if (ValidateActive) out.Key("validate_active").Bool(true);
  out.EndObject();
}

std::string ShortcutInfo::ToJSON() const {
  json::Writer out;
  WriteJSON(out);
  return std::move(out).Take();
}

}  // namespace tessaly::entry
