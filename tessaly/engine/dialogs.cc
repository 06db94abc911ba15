// GetBox dialogs: the temporary draft a dialog reference is entered on and
// the entry runtime whose hooks keep that draft to the dialog's fields.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tessaly/base/quote.h"
#include "tessaly/engine/engine.h"
#include "tessaly/engine/help.h"
#include "tessaly/engine/input.h"
#include "tessaly/engine/internal.h"
#include "tessaly/entry/model.h"
#include "tessaly/entry/runtime.h"

namespace tessaly::engine {
namespace {

// For calls and drafts that do not fit the dialog. A value the user can correct goes through
// reject() instead.
Error refused(std::string_view why) { return Errorf("{}: {}", ErrInput, why); }

// Carries the message in an entry::Rejection, a type of its own, which sets a value that was
// turned down apart from a failure.
std::unexpected<Error> reject(std::string message) {
  return std::unexpected(MakeError(entry::Rejection{.Message = std::move(message)}));
}

// The pointer leads into the given vector, so it holds only while that vector lives unchanged.
// Null means the name is not declared.
const dict::Field* declaredIn(const std::vector<dict::Field>& fields, std::string_view name) {
  for (const dict::Field& field : fields) {
    if (field.name == name) return &field;
  }
  return nullptr;
}

// The fields a GET list selects, in its order, each under its GET label
// when it has one.
Result<std::vector<dict::Field>> getFields(const std::vector<dict::Field>& declared,
                                           const std::vector<work::GET>& gets) {
  // Each selected field is taken out of this map, so a name can be used once. With A and B
  // declared, the list B, A, B fails at its third entry, just as an unknown name would.
  std::map<std::string, dict::Field, std::less<>> remaining;
  for (const dict::Field& field : declared) remaining.emplace(field.name, field);
  std::vector<dict::Field> out;
  for (const work::GET& get : gets) {
    auto it = remaining.find(get.Name);
    if (it == remaining.end()) {
      return std::unexpected(Errorf("{}: unknown or repeated GET {}", ErrInput, Quote(get.Name)));
    }
    // Moved out before the erase, which ends the iterator's use.
    dict::Field field = std::move(it->second);
    remaining.erase(it);
    // An empty GET label leaves the declared one in place.
    if (!get.Label.empty()) field.label = get.Label;
    out.push_back(std::move(field));
  }
  return out;
}

// A map that was never set counts the same as one without entries.
bool emptyMap(const auto& map) { return !map || map->empty(); }

}  // namespace

// What all hooks of one runtime share, held through a pointer to const so that no hook can alter
// it for another. The session, spec and contract are copies, but the engine is a reference and has
// to outlive the runtime.
struct Engine::temporaryBinding {
  const Engine& engine;
  app::Session session;
  dict::Dialog spec;
  app::EntityContract contract;
  // The dialog's behaviour supplies its own field entry.
  bool custom = false;
  // An extra condition that check() tests first on each call. It may be empty, as it is for GetBox
  // dialogs.
  std::function<Status(const Context&)> access;

  // The session a hook acts with: the entry session of the request, else
  // the one the dialog was opened for.
  app::Session current(const Context& ctx) const { return currentEntrySession(ctx, session); }

  // The field as hooks see it: a copy that is entry-only, whatever the
  // declaration says.
  std::optional<dict::Field> field(std::string_view name) const {
    const dict::Field* declared = declaredIn(spec.fields, name);
    if (declared == nullptr) return std::nullopt;
    dict::Field copy = *declared;
    copy.entry_only = true;
    return copy;
  }

  // The field with the PICTURE the dialog's behaviour gives it.
  Result<dict::Field> pictured(const Context& ctx, std::string_view name) const {
    std::optional<dict::Field> out = field(name);
    if (!out) return std::unexpected(Error(ErrInput));
    // Asked anew on each call with the session current at that moment, so the answer may change
    // while the dialog is open.
    TY_ASSIGN_OR_RETURN(dict::Picture picture,
                        engine.entryPicture(ctx, current(ctx), *contract.FieldEntry, custom, name));
    // An empty answer keeps the declared PICTURE.
    if (!picture.empty()) out->picture = std::move(picture);
    return *std::move(out);
  }

  // The draft is still this dialog's: same identity, exactly its fields,
  // each of its kind.
  Status check(const Context& ctx, const record::Draft& draft) const {
    if (access) TY_TRY(access(ctx));
    // A draft with a Base, lines, virtual or related values is no longer a plain temporary one.
    // The owner is compared with the session the dialog was opened for, not with the session of
    // the request.
    if (!record::IsTemporary(draft) || draft.Entity != spec.name || draft.Base ||
        draft.Owner != session.ID || !emptyMap(draft.Lines) || !emptyMap(draft.Virtual) ||
        !emptyMap(draft.Related)) {
      return std::unexpected(refused("GetBox changed its temporary identity"));
    }
    // Lets a draft without values be treated as an empty one, which then fails the count below
    // unless the dialog has no fields.
    static const record::ValueMap kNone;
    const record::ValueMap& values = draft.Values ? *draft.Values : kNone;
    // The count and the lookup below together prove an exact match, because names in the map are
    // unique. With the fields A and B, the values A and X pass the count but fail on X, while A
    // alone fails the count.
    if (values.size() != spec.fields.size()) {
      return std::unexpected(refused("GetBox fields changed"));
    }
    for (const auto& [name, v] : values) {
      const dict::Field* declared = declaredIn(spec.fields, name);
      if (declared == nullptr || declared->type != v.Kind()) {
        return std::unexpected(Errorf("{}: invalid GetBox field {}", ErrInput, name));
      }
    }
    return {};
  }

  // The evaluation with the application handler the field's entry binding
  // names for this callback.
  entry::Eval handled(const entry::Eval& eval, bool valid) const {
    entry::Eval out = eval;
    const dict::Field* declared = declaredIn(spec.fields, eval.Field);
    if (declared != nullptr && declared->entry) {
      // Valid uses the "valid" binding; Prepare and When both use "when".
      out.Handler = valid ? declared->entry->valid : declared->entry->when;
    }
    return out;
  }

  // Prepare or Valid: the behaviour's own with an application session and
  // its tables, else accepted.
  Result<entry::Result> fieldCallback(const Context& ctx, record::Draft& draft,
                                      const entry::Eval& eval, bool valid) const {
    // Comes before the behaviour is called, so its code never receives a draft that belongs
    // elsewhere.
    TY_TRY(check(ctx, draft));
    const entry::Eval bound = handled(eval, valid);
    if (!custom) return entry::Result{.Accept = true};
    // Kept in a local because the raw Tables pointer passed below is owned by this session.
    const app::Session s = engine.ApplicationSession(current(ctx));
    if (valid) return contract.FieldEntry->Valid(ctx, s, s.Tables.get(), draft, bound);
    return contract.FieldEntry->Prepare(ctx, s, s.Tables.get(), draft, bound);
  }

  Status commit(const Context& ctx, const record::Draft& draft, record::Draft& candidate,
                const entry::Eval& eval) const {
    // The candidate is checked, not the draft, because it is the one about to be taken over.
    TY_TRY(check(ctx, candidate));
    if (!sameRecord(candidate.Base, draft.Base)) return std::unexpected(Error(ErrInput));
    // Values are completed only on a qualified departure from the field. In other phases the
    // candidate passes with its value untouched, so a required field may still be empty then.
    if (eval.Phase != entry::Phase::Depart || !eval.Qualified) return {};
    std::optional<dict::Field> entered = field(eval.Field);
    if (!entered) return std::unexpected(Error(ErrInput));
    // The check above has matched the values with the fields, so Values is set and this finds the
    // existing entry instead of adding one. Being a reference, it lets the result below be written
    // back into the candidate.
    value::Value& v = (*candidate.Values)[entered->name];
    // An empty optional field skips the parsing but still goes on to the Help list check.
    if (v.IsNull()) {
      if (entered->required) return reject("is required");
    } else {
      // Sends the value through its text form and Input() once more, so a value set by other means
      // meets the same rules as a typed one and is stored in the form Input() gives it.
      Result<value::Value> again = Input(*entered, v.String());
      if (!again) return reject(again.error().message());
      v = *std::move(again);
    }
    // Without a lookup, or with one that has allow set, the value need not be in the list.
    if (!entered->lookup || entered->lookup->allow) return {};
    return checkHelpList(ctx, candidate, entered->name);
  }

  // The value of `name` is one the field's Help list offers.
  Status checkHelpList(const Context& ctx, const record::Draft& candidate,
                       const std::string& name) const {
    const auth::Principal principal = current(ctx).Principal;
    // The list is read as the principal of the current session, so the value is judged by what
    // that user may see.
    TY_ASSIGN_OR_RETURN(readSnapshot tx, engine.beginRead(ctx, principal));
    const std::string owner = dialogOwner(spec.name);
    // The candidate is put into the context, so a Lookup that depends on other fields sees the
    // values being committed, not the earlier ones.
    Status checked =
        engine.validateLookupFields(WithLookupDraft(ctx, candidate), principal, *tx, owner,
                                    engine.lookupFieldsOf(owner), *candidate.Values, name, false);
    if (checked) return {};
    // Only the first problem is shown as a rejection at the field. Other errors, such as a failed
    // read, are returned as they are.
    if (const Invalid* invalid = checked.error().As<Invalid>();
        invalid != nullptr && !invalid->Problems.empty()) {
      return reject(invalid->Problems.front().Message);
    }
    return checked;
  }
};

// Puts dialogs under keys of their own, apart from entity names: "period" becomes
// "$dialog.period".
std::string dialogOwner(std::string_view dialog) {
  return std::string(DialogOwnerPrefix) + std::string(dialog);
}

std::optional<dict::Field> Engine::DialogField(std::string_view dialog,
                                               std::string_view field) const {
  auto it = dialogs_.find(dialog);
  if (it == dialogs_.end()) return std::nullopt;
  const dict::Field* declared = declaredIn(it->second->fields, field);
  if (declared == nullptr) return std::nullopt;
  // Returned as a copy, so callers may change it without touching the declaration.
  return *declared;
}

Result<entry::DialogEntry> Engine::DialogRuntime(const Context& ctx, const app::Session& session,
                                                 const work::DialogRef* dialog) const {
  if (dialog == nullptr) return std::unexpected(refused("missing dialog"));
  auto it = dialogs_.find(dialog->Name);
  if (it == dialogs_.end()) {
    return std::unexpected(Errorf("{}: undeclared GetBox", store::ErrUnknown));
  }
  // A copy, because a GET list replaces its fields and the declaration serves later calls too.
  dict::Dialog spec = *it->second;
  // Without a GET list all declared fields stay; a list that is present but empty selects none.
  if (dialog->GetList) {
    TY_ASSIGN_OR_RETURN(spec.fields, getFields(spec.fields, *dialog->GetList));
  }
  const app::EntityContract contract =
      app::ResolveEntity(dialog_behavior_ ? dialog_behavior_(spec.name) : nullptr);
  TY_ASSIGN_OR_RETURN(
      entry::DialogEntry built,
      temporaryRuntime(ctx, session, spec, dialog->Initial.value_or(record::ValueMap{}), contract,
                       runtimeKind::dialog, nullptr));
  // Set on the finished draft, since temporaryRuntime() has no parameter for it.
  if (dialog->Working) built.Draft->Working = *dialog->Working;
  return built;
}

Result<entry::DialogEntry> Engine::temporaryRuntime(
    const Context& /*ctx*/, const app::Session& session, const dict::Dialog& spec,
    const record::ValueMap& initial, const app::EntityContract& contract, runtimeKind kind,
    std::function<Status(const Context&)> access) const {
  // Only the dialog kind is refused here; other kinds may be built with a contract that provides
  // these hooks.
  if (kind == runtimeKind::dialog &&
      (contract.Provided.AbortControl || contract.Provided.Locator)) {
    return std::unexpected(
        refused("stored-record cancellation/locator hooks do not belong to GetBox"));
  }
  // Taken from what the behaviour provided itself, because the resolved contract's FieldEntry is
  // called even when this is false.
  const bool custom = contract.Provided.FieldEntry != nullptr;
  record::ValueMap values;
  std::vector<entry::Field> fields;
  for (const dict::Field& field : spec.fields) {
    // The blank is made without the item list, so that an empty value need not be one of the
    // listed items.
    dict::Field unlisted = field;
    unlisted.items.clear();
    TY_ASSIGN_OR_RETURN(value::Value blank, Input(unlisted, ""));
    values.insert_or_assign(field.name, std::move(blank));
    // Refused while building, because fieldCallback() accepts at once without a custom behaviour
    // and the named handlers would never run.
    if (field.entry && (!field.entry->when.empty() || !field.entry->valid.empty()) && !custom) {
      return std::unexpected(Errorf("engine: dialog {}.{} has entry bindings without behavior",
                                    spec.name, field.name));
    }
    fields.push_back({.Name = field.name, .Page = 0, .Relation = {}, .UndoKeys = field.undo_keys});
  }
  // Laid over the blanks, so a field without an initial value keeps its blank and the draft holds
  // exactly the fields check() expects. Unknown names and values of another kind end the call.
  for (const auto& [name, v] : initial) {
    const dict::Field* declared = declaredIn(spec.fields, name);
    if (declared == nullptr || declared->type != v.Kind()) {
      return std::unexpected(Errorf("{}: invalid GetBox initial field {}", ErrInput, name));
    }
    values.insert_or_assign(name, v);
  }
  record::Draft draft = record::NewTemporaryDraft(spec.name, session.ID, std::move(values));

  // The hooks are used after this call has returned, so each captures this shared binding instead
  // of the parameters, which may be gone by then.
  auto b = std::make_shared<const temporaryBinding>(temporaryBinding{.engine = *this,
                                                                     .session = session,
                                                                     .spec = spec,
                                                                     .contract = contract,
                                                                     .custom = custom,
                                                                     .access = std::move(access)});
  entry::Hooks hooks;
  bindDraftShortcuts(hooks, session, contract.FieldEntry);
  hooks.ValidateItems = [b](const Context& ctx, const std::string& name,
                            const std::vector<dict::Choice>& items) -> Status {
    TY_ASSIGN_OR_RETURN(dict::Field field, b->pictured(ctx, name));
    return validateEntryItems(field, items);
  };
  // A dialog opened from within this one is built afresh for the session current at that time.
  hooks.Dialog = [b](const Context& ctx, work::DialogRef ref) -> Result<entry::DialogEntry> {
    return b->engine.DialogRuntime(ctx, b->current(ctx), &ref);
  };
  hooks.DialogAccept = [b](const Context& ctx,
                           const record::Draft& d) -> Result<entry::AcceptVerdict> {
    TY_TRY(b->check(ctx, d));
    const app::Session s = b->engine.ApplicationSession(b->current(ctx));
    // The behaviour gets a clone, so nothing it does to the values there reaches the draft on
    // screen.
    return b->contract.DialogAccept->Accept(ctx, s, *s.Tables, record::CloneDraft(d));
  };
  hooks.Prepare = [b](const Context& ctx, record::Draft& d, const entry::Eval& eval) {
    return b->fieldCallback(ctx, d, eval, false);
  };
  hooks.When = [b](const Context& ctx, record::Draft& d, const entry::Eval& eval) -> Result<bool> {
    TY_TRY(b->check(ctx, d));
    // Called without looking at custom, unlike Prepare and Valid, so the resolved contract answers
    // even when the behaviour has no field entry.
    return b->contract.FieldEntry->When(ctx, b->engine.ApplicationSession(b->current(ctx)), d,
                                        b->handled(eval, false));
  };
  hooks.Valid = [b](const Context& ctx, record::Draft& d, const entry::Eval& eval) {
    return b->fieldCallback(ctx, d, eval, true);
  };
  hooks.ParseInput = [b](const Context& ctx, const std::string& name, const std::string& text,
                         const entry::ParseContext& context) -> Result<value::Value> {
    TY_ASSIGN_OR_RETURN(dict::Field field, b->pictured(ctx, name));
    return parsePreparedEntryInput(field, text, context);
  };
  hooks.Picture = [b](const Context& ctx, const std::string& name) -> Result<std::string> {
    TY_ASSIGN_OR_RETURN(dict::Field field, b->pictured(ctx, name));
    // Checked before it is handed out, since the PICTURE may come from the behaviour at run time
    // and not from the declaration.
    TY_TRY(checkEntryPicture(field));
    return std::move(field.picture);
  };
  hooks.Commit = [b](const Context& ctx, const record::Draft& current, record::Draft& candidate,
                     const entry::Eval& eval) { return b->commit(ctx, current, candidate, eval); };

  // Both kinds get the same fields and hooks; only the constructor differs. Just one branch runs,
  // so moving from them in both is fine.
  Result<std::shared_ptr<const entry::Runtime>> runtime =
      kind == runtimeKind::dialog ? entry::NewDialogRuntime(std::move(fields), std::move(hooks))
                                  : entry::NewDraftRuntime(std::move(fields), std::move(hooks));
  if (!runtime) return std::unexpected(std::move(runtime).error());
  // The caller receives its own clone of the draft. The hooks hold none and work on the draft
  // passed to them.
  return entry::DialogEntry{.Runtime = *std::move(runtime), .Draft = record::CloneDraft(draft)};
}

}  // namespace tessaly::engine
