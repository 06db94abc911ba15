// The bounds of a Help list: the lookup's fixed conditions, narrowed by a
// custom Lookup of the owner for the record being edited.
#include <memory>
#include <string>
#include <utility>

#include "tessaly/engine/help_internal.h"
#include "tessaly/engine/internal.h"

namespace tessaly::engine {
namespace {

// The context values of the lookup bounds, each under a type of its own.
struct lookupDraftValue {
  record::Draft draft;
};
struct reportLookupValue {
  std::shared_ptr<const reportLookup> prompt;
};

// Whether the held draft is the one the owner's Help is asked for: a
// stored entity's draft under its name, or a dialog's temporary draft
// under DialogOwnerPrefix and the dialog's name.
bool heldBy(const record::Draft* draft, std::string_view owner) {
  if (draft == nullptr) return false;
  if (!record::IsTemporary(*draft)) return draft->Entity == owner;
  return owner.starts_with(DialogOwnerPrefix) &&
         owner.substr(DialogOwnerPrefix.size()) == draft->Entity;
}

// Appends a copy of `filter` to `out`: its conditions and groups when it
// requires all, else the whole of it as one group.
void appendFilter(store::Filter& out, const store::Filter& filter) {
  store::Filter copy = cloneLookupFilter(filter);
  if (!copy.All) {
    out.Groups.push_back(std::move(copy));
    return;
  }
  for (store::Condition& condition : copy.Conditions)
    out.Conditions.push_back(std::move(condition));
  for (store::Filter& group : copy.Groups) out.Groups.push_back(std::move(group));
}

// A Lookup answer may only narrow the rows: a source entity, key or
// returned-field mapping that repeats the declared one changes nothing.
Status checkNarrowing(const app::LookupSpec& spec, const dict::Lookup& lookup,
                      const dict::Field& field) {
  const bool other_source = !spec.Entity.empty() && spec.Entity != lookup.entity;
  const bool other_order =
      !spec.Key.empty() && !(lookup.columns.size() == 1 && lookup.columns[0].key == spec.Key);
  const bool other_receive =
      !spec.Receive.empty() &&
      !(spec.Receive.size() == 1 && spec.Receive.begin()->first == lookup.returns &&
        spec.Receive.begin()->second == field.name);
  if (other_source || other_order || other_receive || !spec.Commands.empty()) {
    return std::unexpected(Errorf(
        "{}: custom Help source, order, receive or actions override is not connected", ErrState));
  }
  return {};
}

}  // namespace

Context WithLookupDraft(const Context& ctx, const record::Draft& draft) {
  return WithValue(ctx, lookupDraftValue{.draft = record::CloneDraft(draft)});
}

const record::Draft* lookupDraftIn(const Context& ctx) {
  const lookupDraftValue* held = ctx.Value<lookupDraftValue>();
  return held == nullptr ? nullptr : &held->draft;
}

Context withReportLookup(const Context& ctx, std::shared_ptr<const reportLookup> prompt) {
  return WithValue(ctx, reportLookupValue{.prompt = std::move(prompt)});
}

const reportLookup* reportLookupIn(const Context& ctx) {
  const reportLookupValue* held = ctx.Value<reportLookupValue>();
  return held == nullptr ? nullptr : held->prompt.get();
}

store::Filter andLookupFilter(const store::Filter* base, const store::Filter* extra,
                              std::vector<store::Condition> conditions) {
  store::Filter out{.All = true, .Conditions = std::move(conditions), .Groups = {}};
  if (base != nullptr) appendFilter(out, *base);
  if (extra != nullptr) appendFilter(out, *extra);
  return out;
}

// Filters are values: a copy owns its lists and groups, recursively, and
// shares only the immutable condition values.
store::Filter cloneLookupFilter(const store::Filter& filter) { return filter; }

bool Engine::HasCustomLookup(std::string_view entity) const {
  return lookups_.find(entity) != lookups_.end();
}

Result<store::Filter> Engine::LookupBounds(const Context& ctx, const auth::Principal& principal,
                                           std::string_view entity,
                                           const dict::Field& field) const {
  if (!field.lookup) return std::unexpected(Errorf("{}: field has no Help", ErrInput));
  const dict::Lookup& lookup = *field.lookup;
  TY_ASSIGN_OR_RETURN(std::vector<store::Condition> fixed, lookupWhere(lookup));
  const store::Filter declared{.All = true, .Conditions = std::move(fixed), .Groups = {}};

  std::shared_ptr<const app::Lookup> hook;
  if (auto it = lookups_.find(entity); it != lookups_.end()) hook = it->second;
  app::Session session = currentEntrySession(ctx, app::Session{.Principal = principal});
  const record::Draft* draft = lookupDraftIn(ctx);
  const reportLookup* prompt = reportLookupIn(ctx);

  if (prompt != nullptr && prompt->engine() == this && prompt->dialogName() == entity) {
    // A report prompt's fields are answered by the reporting hook, when it
    // also serves lookups, whatever is registered under the dialog's name.
    hook = std::dynamic_pointer_cast<const app::Lookup>(reporting_);
    if (hook != nullptr) {
      TY_TRY(prompt->check(ctx, draft));
      session = ApplicationSession(session);
    }
  } else if (hook != nullptr && !heldBy(draft, entity)) {
    return std::unexpected(Errorf("{}: custom Help requires its current held draft", ErrState));
  }
  if (hook == nullptr) return declared;

  session.Principal = principal;
  record::Draft copy = draft != nullptr ? record::CloneDraft(*draft) : record::Draft{};
  Result<app::LookupSpec> spec = hook->LookupFor(ctx, session, copy, field.name);
  if (!spec) {
    if (spec.error().Is(app::UseDeclared)) return declared;
    return std::unexpected(std::move(spec).error());
  }
  TY_TRY(checkNarrowing(*spec, lookup, field));
  return andLookupFilter(&declared, spec->Where ? &*spec->Where : nullptr, {});
}

}  // namespace tessaly::engine
