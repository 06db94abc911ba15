// The engine's callbacks of a record's entry runtime: each adapts one hook
// of the entry state machine to the entity's application behaviour and
// surrounds the application's code with the engine's rules (the session it
// acts with, the rights and view check first, the reader it may read
// through, the projection guard), and Commit keeps whatever the
// application did to a draft within what the draft may hold.
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tessaly/engine/engine.h"
#include "tessaly/engine/input.h"
#include "tessaly/engine/internal.h"
#include "tessaly/entry/model.h"

namespace tessaly::engine {
namespace {

// The save answers by name; a name outside the table is no choice.
app::Choice choiceOf(std::string_view text) {
  if (text == "save") return app::Choice::ChoiceSave;
  if (text == "discard") return app::Choice::ChoiceDiscard;
  if (text == "return") return app::Choice::ChoiceReturn;
  return app::Choice{};
}

}  // namespace

// Wraps a message meant for the person at the entry, such as a missing required value.
// Misbehaviour of the application's code is reported with plain errors instead.
Error rejection(std::string message) {
  return MakeError(entry::Rejection{.Message = std::move(message)});
}

// The callbacks of one runtime, over the binding they share.
class entryCallbacks {
 public:
  // Shared read-only by the hooks of one runtime. The engine and the entity are held by reference
  // and must outlive those hooks; session, contract and source are the binding's own.
  struct binding {
    const Engine& engine;
    app::Session session;
    const dict::Entity& en;
    // The entry action; a constant of auth, so the view stays valid.
    auth::Action action;
    app::EntityContract contract;
    // The application supplied its own field entry, which is then given a
    // reader.
    bool custom = false;
    // The record Duplicate takes its values from; without one that hook is not installed.
    std::optional<record::Record> source;
  };

  entryCallbacks(const Engine& engine, std::shared_ptr<const binding> b)
      : e_(engine), b_(std::move(b)) {}

  // The session a callback acts with: the request's entry session of the
  // same user, else the bound one, with tables of its own.
  app::Session callbackSession(const Context& ctx) const {
    return e_.ApplicationSession(currentEntrySession(ctx, b_->session));
  }

  Status onEntity(const Context& ctx, const app::Session& s, auth::Action action) const {
    return e_.allow(ctx, s.Principal, action, {.entity = b_->en.name, .field = {}, .command = {}});
  }
  Status onField(const Context& ctx, const app::Session& s, auth::Action action,
                 const std::string& field) const {
    return e_.allow(ctx, s.Principal, action,
                    {.entity = b_->en.name, .field = field, .command = {}});
  }

  // The evaluation with the application handler the field's entry binding
  // names for this callback.
  entry::Eval handled(const entry::Eval& eval, bool valid) const {
    // Works on a copy, so the caller's evaluation keeps its handler. Prepare and When both get the
    // `when` handler and only Valid gets `valid`; a field without an entry binding keeps the
    // handler already in the evaluation.
    entry::Eval out = eval;
    const dict::Field* field = findField(b_->en, eval.Field);
    if (field != nullptr && field->entry) {
      out.Handler = valid ? field->entry->valid : field->entry->when;
    }
    return out;
  }

  // The field with the PICTURE the behaviour gives it; an undeclared field
  // as an empty definition under its name.
  Result<dict::Field> pictured(const Context& ctx, const std::string& name) const {
    const dict::Field* declared = findField(b_->en, name);
    dict::Field field = declared != nullptr ? *declared : dict::Field{.name = name};
    TY_ASSIGN_OR_RETURN(dict::Picture picture,
                        e_.entryPicture(ctx, currentEntrySession(ctx, b_->session),
                                        *b_->contract.FieldEntry, b_->custom, name));
    // An empty answer leaves the declared picture in place.
    if (!picture.empty()) field.picture = std::move(picture);
    return field;
  }

  // Prepare or Valid of the application's field entry.
  Result<entry::Result> fieldCheck(const Context& ctx, record::Draft& draft,
                                   const entry::Eval& eval, bool valid) const {
    const app::Session s = callbackSession(ctx);
    // The view check comes before any application code, so a refused user never reaches the
    // behaviour.
    TY_TRY(e_.CheckDraftView(ctx, s.Principal, &draft));
    const entry::Eval bound = handled(eval, valid);
    // Null tells the behaviour it has no reader; only a field entry the application supplied gets
    // the session's tables.
    store::Reader* reader = b_->custom ? s.Tables.get() : nullptr;
    const app::FieldEntry& behavior = *b_->contract.FieldEntry;
    return preserveProjections(draft, [&] {
      return valid ? behavior.Valid(ctx, s, reader, draft, bound)
                   : behavior.Prepare(ctx, s, reader, draft, bound);
    });
  }

  Result<bool> when(const Context& ctx, record::Draft& draft, const entry::Eval& eval) const {
    const app::Session s = callbackSession(ctx);
    // Asks for the right to act on this one field, where fieldCheck checks the view of the whole
    // draft.
    TY_TRY(onField(ctx, s, b_->action, eval.Field));
    const entry::Eval bound = handled(eval, false);
    return preserveProjections(draft,
                               [&] { return b_->contract.FieldEntry->When(ctx, s, draft, bound); });
  }

  // Serves both directions: `returning` picks Resume, otherwise Suspend. Both need the view of the
  // draft and the entry action on the entity.
  Status suspension(const Context& ctx, record::Draft& draft, bool returning) const {
    const app::Session s = callbackSession(ctx);
    TY_TRY(e_.CheckDraftView(ctx, s.Principal, &draft));
    TY_TRY(onEntity(ctx, s, b_->action));
    const app::Suspension& hook = *b_->contract.Suspension;
    return preserveProjections(draft, [&] {
      return returning ? hook.Resume(ctx, s, draft) : hook.Suspend(ctx, s, draft);
    });
  }

  Result<value::Value> duplicate(const Context& ctx, const std::string& name) const {
    const app::Session s = callbackSession(ctx);
    // Rights come first, so a user who may not see the field gets that refusal and not a hint
    // about its backing value.
    TY_TRY(e_.viewIdentity(ctx, s.Principal, b_->en));
    TY_TRY(onField(ctx, s, auth::ActionView, name));
    TY_TRY(onField(ctx, s, b_->action, name));
    const dict::Field* field = findField(b_->en, name);
    // Undeclared fields, stamped fields and the record order are never copied. Key fields are
    // refused only when editing, so an entry under another action may start from the source's key.
    if (field == nullptr || !field->stamp.empty() || name == b_->en.record_order ||
        (b_->action == auth::ActionEdit && isKeyField(b_->en, name))) {
      return std::unexpected(rejection("Duplicate is not available in this field."));
    }
    // `source` is dereferenced unchecked because entryHooks installs Duplicate only when there is
    // one. Its Values may still be null or lack the field, and both end in the rejection below.
    if (b_->source->Values) {
      if (auto it = b_->source->Values->find(name); it != b_->source->Values->end()) {
        return it->second;
      }
    }
    return std::unexpected(rejection("No backing value is available for this field."));
  }

  Result<bool> control(const Context& ctx, const record::Draft& draft,
                       const entry::Field& field) const {
    const app::Session s = callbackSession(ctx);
    TY_TRY(e_.CheckDraftView(ctx, s.Principal, &draft));
    TY_TRY(onEntity(ctx, s, b_->action));
    // Finds the child entity behind the field's relation and asks for the view of that entity too,
    // as rights on the parent do not cover it. A relation that matches no line spec is an input
    // error.
    for (const Engine::lineSpec& spec : e_.linesOf(b_->en.name)) {
      if (spec.rel->name != field.Relation) continue;
      TY_TRY(e_.allow(ctx, s.Principal, auth::ActionView,
                      {.entity = spec.child->name, .field = {}, .command = {}}));
      return true;
    }
    return std::unexpected(Errorf("{}: unknown line control", ErrInput));
  }

  Result<std::string> saveChoice(const Context& ctx, const record::Draft& draft,
                                 const std::string& choice) const {
    const app::Session s = callbackSession(ctx);
    // The application gets a clone to work on, so only its answer counts and whatever it does to
    // the draft is dropped.
    record::Draft copy = record::CloneDraft(draft);
    TY_ASSIGN_OR_RETURN(app::Choice answer, preserveProjections(copy, [&] {
                          return b_->contract.SaveDecision->SaveChoice(ctx, s, copy,
                                                                       choiceOf(choice));
                        }));
    switch (answer) {
      case app::Choice::ChoiceSave:
        return "save";
      case app::Choice::ChoiceDiscard:
        return "discard";
      case app::Choice::ChoiceReturn:
        return "return";
    }
    // Reached when the answer is none of the three named choices.
    return std::unexpected(Errorf("{}: invalid application Save choice", entry::ErrIntent));
  }

  Status commit(const Context& ctx, const record::Draft& before, record::Draft& candidate,
                const entry::Eval& eval) const;

 private:
  // The tests of one changed field; may replace its value by the form
  // typed input gives it.
  Status checkChanged(const Context& ctx, const app::Session& s, const record::Draft& before,
                      record::Draft& candidate, const std::string& name,
                      const entry::Eval& eval) const;

  const Engine& e_;
  std::shared_ptr<const binding> b_;
};

// Compares the draft before a callback with the candidate it left, and fails on the first thing
// the callback was not entitled to do. The order is identity, lines, removed values, then each
// changed field, and only then the refresh of dependent data, so refreshing works on values
// already tested and normalized.
Status entryCallbacks::commit(const Context& ctx, const record::Draft& before,
                              record::Draft& candidate, const entry::Eval& eval) const {
  const app::Session s = callbackSession(ctx);
  // A callback may fill a draft but not turn it into another one: its temporary state, owner,
  // entity and base record must be as before.
  if (record::IsTemporary(candidate) != record::IsTemporary(before) ||
      candidate.Owner != before.Owner || candidate.Entity != before.Entity ||
      !sameRecord(candidate.Base, before.Base)) {
    return std::unexpected(Errorf("{}: field callback changed record identity", ErrInput));
  }
  TY_TRY(e_.entryLineIdentity(before, candidate));
  TY_TRY(e_.checkEntryLines(ctx, s.Principal, before, candidate));

  // Stands in for absent Values, so a draft without them compares as empty; static, so the
  // references below stay valid.
  static const record::ValueMap kNone;
  const record::ValueMap& old_values = before.Values ? *before.Values : kNone;
  const record::ValueMap& new_values = candidate.Values ? *candidate.Values : kNone;
  const bool undoing = eval.Intent.Kind == entry::IntentKind::UndoField;
  std::set<std::string> changed;
  // Collects added and altered fields. From {CITY: Rome, NAME: Ann} to {CITY: Rome, NAME: Bob,
  // ZIP: 1} the set is NAME and ZIP, in that order, since a std::set sorts its names.
  for (const auto& [name, v] : new_values) {
    auto it = old_values.find(name);
    if (it == old_values.end() || !it->second.Equal(v)) changed.insert(name);
  }
  // A value may be altered or set to null but not dropped, except that undoing a field may drop
  // that field's own value.
  for (const auto& [name, _] : old_values) {
    if (new_values.contains(name) || (undoing && name == eval.Field)) continue;
    return std::unexpected(Errorf("{}: field callback removed {}", ErrInput, name));
  }
  // Leaving a field tests it even when its value did not change; otherwise a required field could
  // be passed by without typing.
  if (eval.Phase == entry::Phase::Depart) changed.insert(eval.Field);

  const Context entered = WithEntrySession(ctx, s);
  // With no field or line changed, only the calculated values are brought up to date, and no read
  // snapshot is opened here.
  if (changed.empty() && sameLines(before.Lines, candidate.Lines)) {
    TY_ASSIGN_OR_RETURN(candidate.Virtual,
                        e_.calculate(entered, s.Principal, candidate, candidate.Virtual));
    return {};
  }
  // Loops over the names, not over the candidate's values, because checkChanged may replace a
  // value in place.
  for (const std::string& name : changed) {
    TY_TRY(checkChanged(ctx, s, before, candidate, name, eval));
  }

  // One snapshot and one reader serve all the refreshes below, so they work from the same state of
  // the data.
  TY_ASSIGN_OR_RETURN(Engine::readSnapshot tx, e_.beginRead(ctx, s.Principal));
  memoReader memo(*tx);
  auto refresh = [&](std::string_view strict) -> Status {
    Status refreshed = e_.refreshWith(entered, s.Principal, memo, candidate, strict, false);
    if (refreshed) return {};
    // The first problem of an Invalid error becomes a rejection carrying its message. An Invalid
    // without problems, and any other error, is passed on unchanged.
    if (const Invalid* invalid = refreshed.error().As<Invalid>();
        invalid != nullptr && !invalid->Problems.empty()) {
      return std::unexpected(rejection(invalid->Problems.front().Message));
    }
    return refreshed;
  };
  // Only lines changed, so a single refresh with no strict field is enough.
  if (changed.empty()) return refresh("");
  for (const std::string& name : changed) {
    // Refreshes once per changed field. In a qualified evaluation with CITY and NAME changed, CITY
    // is the strict field of the first pass and NAME of the second; otherwise the name passed is
    // empty. The first failure ends the loop.
    TY_TRY(refresh(eval.Qualified ? std::string_view(name) : std::string_view()));
  }
  return {};
}

Status entryCallbacks::checkChanged(const Context& ctx, const app::Session& s,
                                    const record::Draft& before, record::Draft& candidate,
                                    const std::string& name, const entry::Eval& eval) const {
  const dict::Field* field = findField(b_->en, name);
  if (field == nullptr) return std::unexpected(Errorf("{}: field {}", store::ErrUnknown, name));
  // Values the engine keeps itself are denied to callbacks. Key fields are denied only when the
  // draft has a base record, so the key of a new record can still be filled in.
  if (name == b_->en.record_order || !field->stamp.empty() ||
      (before.Base && isKeyField(b_->en, name))) {
    return std::unexpected(Error(ErrDenied));
  }
  // Every changed field needs both rights, also one the application set on its own, so its code
  // cannot write what the user may not.
  TY_TRY(onField(ctx, s, auth::ActionView, name));
  TY_TRY(onField(ctx, s, b_->action, name));
  if (!candidate.Values) return {};
  auto it = candidate.Values->find(name);
  // A field being left can be in the changed set without having a value; there is nothing to
  // convert then.
  if (it == candidate.Values->end()) return {};
  // A reference into the candidate, so the assignment at the end changes the draft itself.
  value::Value& v = it->second;
  // Tested before the conversion below, which starts from text and so no longer shows the type the
  // callback supplied.
  if (v.Kind() != field->type) {
    return std::unexpected(Errorf("{}: callback supplied wrong type for {}", ErrInput, name));
  }
  // Emptiness is tolerated while the evaluation is not qualified, and when undoing, which may
  // bring back an empty value.
  const bool required =
      eval.Qualified && field->required && eval.Intent.Kind != entry::IntentKind::UndoField;
  if (v.IsNull()) {
    if (required) return std::unexpected(rejection(name + " is required"));
    return {};
  }
  // A value the stored record holds need not be one of the field's
  // choices: a record another program wrote keeps the code it holds until
  // the user picks one.
  dict::Field checked = *field;
  if (before.Base && before.Base->Values) {
    // Compares with the stored record, not with the draft before the callback, so returning to the
    // stored code is accepted as well. Clearing the items of the copy lifts the choice test for
    // this value only.
    const auto stored = before.Base->Values->find(name);
    if (stored != before.Base->Values->end() && stored->second.Equal(v)) checked.items.clear();
  }
  // Takes the declared field, not the copy, whose items may have been cleared just above.
  if (noChoiceValueForValid(*field, v)) checked.items.clear();
  // Sends the value through the parser for typed input, so a value set by code ends up in the same
  // form as one typed by the user.
  Result<value::Value> parsed = Input(checked, v.String());
  if (!parsed) return std::unexpected(rejection(name + ": " + parsed.error().message()));
  // A second test, because a value that was not null can still parse to null.
  if (required && parsed->IsNull()) return std::unexpected(rejection(name + " is required"));
  v = *std::move(parsed);
  return {};
}

// Assembles the hooks of one entry runtime. The lambdas share ownership of the binding and the
// callbacks, so these live as long as any copy of a hook that holds them. FieldEntry, LineItems,
// Suspension and SaveDecision are called without a null test, so the contract must hold them even
// when the application gave none.
entry::Hooks Engine::entryHooks(const app::Session& session, const dict::Entity& en,
                                auth::Action action, const app::EntityContract& contract,
                                std::optional<record::Record> source) const {
  auto shared = std::make_shared<const entryCallbacks::binding>(
      entryCallbacks::binding{.engine = *this,
                              .session = session,
                              .en = en,
                              .action = action,
                              .contract = contract,
                              .custom = contract.Provided.FieldEntry != nullptr,
                              .source = std::move(source)});
  auto c = std::make_shared<const entryCallbacks>(*this, shared);

  entry::Hooks hooks;
  bindDraftShortcuts(hooks, session, contract.FieldEntry);
  hooks.ValidateItems = [c, shared](const Context& ctx, const std::string& name,
                                    const std::vector<dict::Choice>& items) -> Status {
    // Tested here because `pictured` does not fail on an undeclared name but answers with an empty
    // definition.
    if (findField(shared->en, name) == nullptr) return std::unexpected(Error(store::ErrUnknown));
    TY_ASSIGN_OR_RETURN(dict::Field field, c->pictured(ctx, name));
    return validateEntryItems(field, items);
  };
  hooks.LineChanged = [c, shared](const Context& ctx, record::Draft& draft,
                                  const entry::Eval& eval) -> Result<entry::Result> {
    const app::Session s = c->callbackSession(ctx);
    // A line change is checked by the rights on the parent draft. The evaluation goes on as it
    // came, without a handler from a field's entry binding.
    TY_TRY(shared->engine.lineParentRights(ctx, s.Principal, &draft));
    return preserveProjections(draft, [&] {
      return shared->contract.LineItems->LineChanged(ctx, s, draft, eval.Relation, eval.Line, eval);
    });
  };
  hooks.Suspend = [c](const Context& ctx, record::Draft& draft) {
    return c->suspension(ctx, draft, false);
  };
  hooks.Resume = [c](const Context& ctx, record::Draft& draft) {
    return c->suspension(ctx, draft, true);
  };
  if (shared->source) {
    hooks.Duplicate = [c](const Context& ctx, const record::Draft& /*draft*/,
                          const std::string& name) { return c->duplicate(ctx, name); };
  }
  // `ref` is taken by value, so DialogRuntime gets a pointer to this call's own copy.
  hooks.Dialog = [shared](const Context& ctx, work::DialogRef ref) -> Result<entry::DialogEntry> {
    return shared->engine.DialogRuntime(ctx, currentEntrySession(ctx, shared->session), &ref);
  };
  hooks.Control = [c](const Context& ctx, const record::Draft& draft, const entry::Field& field,
                      const entry::Eval& /*eval*/) { return c->control(ctx, draft, field); };
  hooks.Prepare = [c](const Context& ctx, record::Draft& draft, const entry::Eval& eval) {
    return c->fieldCheck(ctx, draft, eval, false);
  };
  hooks.When = [c](const Context& ctx, record::Draft& draft, const entry::Eval& eval) {
    return c->when(ctx, draft, eval);
  };
  hooks.Valid = [c](const Context& ctx, record::Draft& draft, const entry::Eval& eval) {
    return c->fieldCheck(ctx, draft, eval, true);
  };
  hooks.ParseInput = [c](const Context& ctx, const std::string& name, const std::string& text,
                         const entry::ParseContext& context) -> Result<value::Value> {
    // Text is parsed with the same picture the Picture hook reports, so what is shown and what is
    // accepted agree.
    TY_ASSIGN_OR_RETURN(dict::Field field, c->pictured(ctx, name));
    return parsePreparedEntryInput(field, text, context);
  };
  hooks.Picture = [c](const Context& ctx, const std::string& name) -> Result<std::string> {
    TY_ASSIGN_OR_RETURN(dict::Field field, c->pictured(ctx, name));
    TY_TRY(checkEntryPicture(field));
    return std::move(field.picture);
  };
  hooks.Commit = [c](const Context& ctx, const record::Draft& before, record::Draft& candidate,
                     const entry::Eval& eval) { return c->commit(ctx, before, candidate, eval); };
  hooks.SaveChoice = [c](const Context& ctx, const record::Draft& draft,
                         const std::string& choice) { return c->saveChoice(ctx, draft, choice); };
  // Left unset unless the application provides its own control, so the runtime can tell that there
  // is none.
  if (contract.Provided.AbortControl) {
    hooks.AbortControl = [c, shared](const Context& ctx, record::Draft& draft,
                                     const entry::Eval& eval) -> Result<entry::Result> {
      const app::Session s = c->callbackSession(ctx);
      return preserveProjections(
          draft, [&] { return shared->contract.AbortControl->Abort(ctx, s, draft, eval); });
    };
  }
  return hooks;
}

}  // namespace tessaly::engine
