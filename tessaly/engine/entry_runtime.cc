// The entry runtime of a whole record on one of its forms, and the binder
// that record entry and line entry share.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tessaly/engine/engine.h"
#include "tessaly/engine/internal.h"
#include "tessaly/entry/runtime.h"

namespace tessaly::engine {
namespace {

bool sameLine(const record::Line& a, const record::Line& b) {
  return a.Remove == b.Remove && sameRecord(a.Base, b.Base) &&
         sameEntryValues(a.Values, b.Values) && sameEntryValues(a.Virtual, b.Virtual) &&
         sameEntryValues(a.Working, b.Working);
}

// A relation that is absent and one whose list pointer is null both read as no lines. kNone is
// static so that the returned reference outlives the call; the other reference is good as long as
// the map's list.
const std::vector<record::Line>& listOf(const record::LineMap& lines, const std::string& name) {
  static const std::vector<record::Line> kNone;
  auto it = lines.find(name);
  return it == lines.end() || !it->second ? kNone : *it->second;
}

}  // namespace

bool nameIn(const std::vector<std::string>& names, std::string_view name) {
  for (const std::string& n : names) {
    if (n == name) return true;
  }
  return false;
}

bool isKeyField(const dict::Entity& en, std::string_view name) { return nameIn(en.key, name); }

// Treats a missing map as an empty one, and a relation with an empty list as one that is not
// there, so nullopt equals a map from ITEMS to no lines. Lines are compared by position: the same
// lines in another order count as different.
bool sameLines(const std::optional<record::LineMap>& a, const std::optional<record::LineMap>& b) {
  static const record::LineMap kNone;
  const record::LineMap& x = a ? *a : kNone;
  const record::LineMap& y = b ? *b : kNone;
  auto same = [&](const record::LineMap& from, const record::LineMap& to) {
    for (const auto& [name, _] : from) {
      const std::vector<record::Line>& p = listOf(from, name);
      const std::vector<record::Line>& q = listOf(to, name);
      if (p.size() != q.size()) return false;
      for (std::size_t i = 0; i < p.size(); ++i) {
        if (!sameLine(p[i], q[i])) return false;
      }
    }
    return true;
  };
  // The lambda walks the names of its first map alone, so lines under a relation found just in y
  // would go unnoticed without the second pass.
  return same(x, y) && same(y, x);
}

// Drafts that cannot be written as JSON count as different, even a draft compared with itself.
bool identicalDrafts(const record::Draft& a, const record::Draft& b) {
  if (record::IsTemporary(a) != record::IsTemporary(b)) return false;
  Result<std::string> x = a.ToJSON();
  Result<std::string> y = b.ToJSON();
  return x && y && *x == *y;
}

// Checks access to the record first, then collects the form's editable fields page by page, and
// binds the hooks after that. The order of fields follows the form's layout, with a region's line
// control after its rows.
Result<std::shared_ptr<const entry::Runtime>> Engine::EntryRuntime(
    const Context& ctx, const app::Session& session, const record::Draft* d, std::string_view form,
    const std::shared_ptr<const app::Hook>& behavior,
    const std::vector<record::Record>& sources) const {
  if (d == nullptr) return std::unexpected(Errorf("{}: draft is required", ErrInput));
  TY_ASSIGN_OR_RETURN(const dict::Entity* en, entity(d->Entity));
  if (en->exposure != "crud" || (d->Base && d->Base->DeletedAt)) {
    return std::unexpected(Error(ErrDenied));
  }
  const auth::Principal& principal = session.Principal;
  TY_TRY(CheckDraftView(ctx, principal, d));
  // A draft without a Base is a new record. The action picked here also governs the field checks
  // below.
  const auth::Action action = d->Base ? auth::ActionEdit : auth::ActionAdd;
  const auth::Target whole{.entity = en->name, .field = {}, .command = {}};
  TY_TRY(allow(ctx, principal, action, whole));
  TY_TRY(allow(ctx, principal, auth::ActionView, whole));

  const dict::Form* found = nullptr;
  for (const dict::Form& f : en->forms) {
    if (f.name == form) {
      found = &f;
      break;
    }
  }
  if (found == nullptr) return std::unexpected(Errorf("{}: unknown form", store::ErrUnknown));
  app::Session bound = session;
  bound.Form = found->name;

  std::vector<entry::Field> fields;
  for (std::size_t page = 0; page < found->screens.size(); ++page) {
    for (const dict::Region& region : found->screens[page].regions) {
      for (const std::vector<std::string>& row : region.rows) {
        for (const std::string& name : row) {
          const dict::Field* field = findField(*en, name);
          // Leaves out unknown names, the record order, stamped fields and, once the record
          // exists, its key, which can therefore be entered on an add but not on an edit.
          if (field == nullptr || name == en->record_order || !field->stamp.empty() ||
              (d->Base && isKeyField(*en, name))) {
            continue;
          }
          // An error from the authorizer ends the whole call, while a plain refusal just leaves
          // the field out of the runtime.
          const auth::Target target{.entity = en->name, .field = name, .command = {}};
          TY_ASSIGN_OR_RETURN(bool viewed,
                              auth_->Allowed(ctx, principal, auth::ActionView, target));
          TY_ASSIGN_OR_RETURN(bool entered, auth_->Allowed(ctx, principal, action, target));
          if (!viewed || !entered) continue;
          fields.push_back({.Name = name,
                            .Page = static_cast<std::int64_t>(page),
                            .Relation = {},
                            .UndoKeys = field->undo_keys});
        }
      }
      if (region.lines) {
        fields.push_back({.Name = std::string(LineControlPrefix) + region.lines->relation,
                          .Page = static_cast<std::int64_t>(page),
                          .Relation = region.lines->relation,
                          .UndoKeys = {}});
      }
    }
  }
  if (fields.empty()) {
    return std::unexpected(Errorf("{}: no editable fields in this form", ErrDenied));
  }
  if (sources.size() > 1) {
    return std::unexpected(Errorf("{}: one duplicate source is allowed", ErrInput));
  }
  std::optional<record::Record> source;
  // The base of an edited record wins over a source passed in; sources.front() serves adds alone.
  if (d->Base) {
    source = d->Base;
  } else if (!sources.empty()) {
    source = sources.front();
  }
  // The list of sources has one element even when source is empty, which the binder reads as no
  // source. The false picks NewRuntime over NewDraftRuntime.
  TY_ASSIGN_OR_RETURN(std::shared_ptr<const entry::Runtime> runtime,
                      bindEntryRuntimeMode(ctx, bound, *en, action, std::move(fields), behavior,
                                           false, found->name, {std::move(source)}));
  if (d->Base) TY_TRY(requireGuard(ctx, bound, auth::ActionEdit, en->name, &*d->Base));
  return runtime;
}

Result<std::shared_ptr<const entry::Runtime>> Engine::bindEntryRuntimeMode(
    const Context& /*ctx*/, const app::Session& session, const dict::Entity& en,
    auth::Action action, std::vector<entry::Field> fields,
    const std::shared_ptr<const app::Hook>& behavior, bool complete, std::string_view form,
    const std::vector<std::optional<record::Record>>& sources) const {
  // A C++ hook value always implements its interfaces whole, so the
  // contract resolves without a check of partial hooks.
  const app::EntityContract contract = app::ResolveEntity(behavior);
  // Looks at the entity's whole field list, not just the fields on this form, so a when or valid
  // binding on one that is not shown still requires a FieldEntry behaviour.
  if (contract.Provided.FieldEntry == nullptr) {
    for (const dict::Field& field : en.fields) {
      if (field.entry && (!field.entry->when.empty() || !field.entry->valid.empty())) {
        return std::unexpected(
            Errorf("engine: {}.{} has entry bindings but no app.FieldEntry behavior", en.name,
                   field.name));
      }
    }
  }
  std::optional<record::Record> source;
  // A list that is not exactly one filled entry binds without a source. The clone gives the hooks
  // a record of their own, apart from the caller's.
  if (sources.size() == 1 && sources.front()) {
    source = record::CloneRecord(*sources.front());
    // The ID needs one part per key field. A missing ID counts as zero parts, so it fails against
    // a key of one or more fields.
    if (source->Entity != en.name || source->ID.value_or(record::ID{}).size() != en.key.size()) {
      return std::unexpected(Errorf("{}: invalid duplicate source", ErrInput));
    }
  }
  entry::Hooks hooks = entryHooks(session, en, action, contract, std::move(source));
  // Changes hooks in place, so it has to come before they are moved into the runtime. An empty
  // form name binds no scroll window actions.
  if (!form.empty()) bindScrollWindowActions(hooks, en, session, form);
  return complete ? entry::NewDraftRuntime(std::move(fields), std::move(hooks))
                  : entry::NewRuntime(std::move(fields), std::move(hooks));
}

}  // namespace tessaly::engine
