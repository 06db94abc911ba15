// Entry sessions, edit locks, the view check of a draft and the identity
// check of the lines that application code hands back.
#include "tessaly/engine/entry_session.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "tessaly/engine/engine.h"
#include "tessaly/engine/internal.h"
#include "tessaly/store/capabilities.h"

namespace tessaly::engine {
namespace {

// The key of the entry session in a context; only this file can read or
// replace it.
struct entrySessionKey {
  app::Session session;
};

// Puts ErrInput in front of the reason, so callers can test the kind with Is(ErrInput):
// refuse("x") reads "engine: invalid input: x".
Status refuse(std::string_view why) { return std::unexpected(Errorf("{}: {}", ErrInput, why)); }

// A copy of the projection without the entity's calculated fields, which
// the engine recomputes and application code may therefore change.
record::ValueMap withoutCalculated(const dict::Entity* entity,
                                   const std::optional<record::ValueMap>& projection) {
  // An absent projection counts as an empty one. Without an entity no field is known to be
  // calculated, so everything stays in and the comparison becomes strict.
  record::ValueMap out = projection.value_or(record::ValueMap{});
  if (entity == nullptr) return out;
  for (const dict::Field& field : entity->fields) {
    if (!field.computed.empty()) out.erase(field.name);
  }
  return out;
}

// An absent map equals an empty one. With equal sizes, finding every name of one map in the other
// proves that both have the same names, so one pass is enough.
bool sameRelated(const std::optional<record::RelatedMap>& a,
                 const std::optional<record::RelatedMap>& b) {
  static const record::RelatedMap kNone;
  const record::RelatedMap& x = a ? *a : kNone;
  const record::RelatedMap& y = b ? *b : kNone;
  if (x.size() != y.size()) return false;
  for (const auto& [name, snapshot] : x) {
    auto other = y.find(name);
    if (other == y.end() || snapshot.has_value() != other->second.has_value()) return false;
    // Both sides are empty here, which counts as equal; past this point both hold a snapshot and
    // may be dereferenced.
    if (!snapshot) continue;
    const record::Related& s = *snapshot;
    const record::Related& t = *other->second;
    if (s.Relation != t.Relation || !sameRecord(s.Base, t.Base) ||
        !sameEntryValues(s.Values, t.Values) || s.Missing != t.Missing) {
      return false;
    }
  }
  return true;
}

const std::vector<record::Line>& linesUnder(const std::optional<record::LineMap>& lines,
                                            const std::string& relation) {
  // The result refers either to the rows inside `lines` or to this static empty list, so `lines`
  // must outlive its use. Callers can loop over it without first testing for an absent map,
  // relation or list.
  static const std::vector<record::Line> kNone;
  if (!lines) return kNone;
  auto it = lines->find(relation);
  return it == lines->end() || !it->second ? kNone : *it->second;
}

// The stored rows of a collection by identity text; an identity that cannot
// be written is an identity the candidate cannot keep.
Result<std::map<std::string, const record::Record*>> storedRows(
    const std::vector<record::Line>& lines) {
  // Holds pointers into `lines`, which must stay unchanged while the map is in use. Rows without a
  // Base are new and are left out.
  std::map<std::string, const record::Record*> rows;
  for (const record::Line& line : lines) {
    if (!line.Base) continue;
    Result<std::string> id = identityText(*line.Base);
    if (!id) return std::unexpected(id.error());
    rows.emplace(*std::move(id), &*line.Base);
  }
  return rows;
}

}  // namespace

Context WithEntrySession(const Context& ctx, const app::Session& session) {
  // The context keeps a copy, so later changes to the caller's object do not reach it.
  return WithValue(ctx, entrySessionKey{.session = session});
}

// Gives the session as carried, without comparing users; currentEntrySession is the one that does.
std::optional<app::Session> CarriedEntrySession(const Context& ctx) {
  const entrySessionKey* carried = ctx.Value<entrySessionKey>();
  if (carried == nullptr) return std::nullopt;
  return carried->session;
}

app::Session currentEntrySession(const Context& ctx, const app::Session& fallback) {
  const entrySessionKey* carried = ctx.Value<entrySessionKey>();
  // A carried session counts only for its own user. With ann carried and bob as the fallback,
  // bob's session is returned whole and nothing of ann's is mixed in.
  if (carried == nullptr || carried->session.Principal.user_id != fallback.Principal.user_id) {
    return fallback;
  }
  app::Session session = carried->session;
  // The form belongs to the call at hand, so it comes from the fallback. It is set on a copy, and
  // the carried session stays as it was.
  session.Form = fallback.Form;
  return session;
}

Status Engine::LockEdit(const Context& ctx, std::string_view owner,
                        const record::Record* record) const {
  // Locking is an optional ability of the store. Without it, or without a record as for a new
  // draft, the call succeeds and locks nothing, so success alone does not mean that a lock is
  // held.
  auto* locker = dynamic_cast<store::EditLocker*>(db_);
  if (locker == nullptr || record == nullptr) return {};
  return locker->LockEdit(ctx, owner, *record);
}

void Engine::ReleaseEdit(std::string_view owner) const {
  if (auto* locker = dynamic_cast<store::EditLocker*>(db_)) locker->ReleaseEdit(owner);
}

// Asks for the view right on what the draft holds, not on all that the dictionary declares, and
// returns the first refusal. Stored values of the record and its lines come before the
// projections, which decides the error reported when several rights are missing.
Status Engine::CheckDraftView(const Context& ctx, const auth::Principal& principal,
                              const record::Draft* draft) const {
  if (draft == nullptr || record::IsTemporary(*draft))
    return refuse("stored record draft required");
  TY_ASSIGN_OR_RETURN(const dict::Entity* found, entity(draft->Entity));
  auto view = [&](const std::string& entity, const std::string& field) {
    return allow(ctx, principal, auth::ActionView,
                 {.entity = entity, .field = field, .command = {}});
  };
  TY_TRY(view(found->name, {}));
  if (draft->Values) {
    for (const auto& [name, _] : *draft->Values) TY_TRY(view(found->name, name));
  }
  // Goes by the declared relations and not by the names in draft->Lines, so a collection under
  // another name is passed over here; entryLineIdentity refuses such a name.
  for (const lineSpec& spec : linesOf(found->name)) {
    for (const record::Line& line : linesUnder(draft->Lines, spec.rel->name)) {
      // Asked per row, even for one without values. A collection with no rows needs no right on
      // the child entity.
      TY_TRY(view(spec.child->name, {}));
      if (!line.Values) continue;
      for (const auto& [name, _] : *line.Values) TY_TRY(view(spec.child->name, name));
    }
  }
  if (draft->Virtual) TY_TRY(checkProjectionView(ctx, principal, *found, *draft->Virtual));
  for (const lineSpec& spec : linesOf(found->name)) {
    for (const record::Line& line : linesUnder(draft->Lines, spec.rel->name)) {
      if (line.Virtual) TY_TRY(checkProjectionView(ctx, principal, *spec.child, *line.Virtual));
    }
  }
  return {};
}

Status Engine::checkProjectionView(const Context& ctx, const auth::Principal& principal,
                                   const dict::Entity& entity,
                                   const record::ValueMap& projection) const {
  auto view = [&](const std::string& on, const std::string& field) {
    return allow(ctx, principal, auth::ActionView, {.entity = on, .field = field, .command = {}});
  };
  // A projected name must be a calculated field of the entity or a virtual field of one of its
  // single relations. A calculated field needs only the right on itself; an ordinary stored field
  // is an unknown projection.
  for (const auto& [name, _] : projection) {
    const dict::Field* field = findField(entity, name);
    if (field != nullptr && !field->computed.empty()) {
      TY_TRY(view(entity.name, name));
      continue;
    }
    bool projected = false;
    for (const dict::Relation* relation : singlesOf(entity.name)) {
      for (const dict::VirtualField& virtual_field : relation->virtual_fields) {
        // The search goes on after a match, so if several relations declare the name, the rights
        // of each are needed. CUSTNAME on ORDER, for one, asks for ORDER.CUSTNAME, CUSTOMER,
        // CUSTOMER.NAME and the key CUSTOMER.CUSTNO.
        if (virtual_field.name != name) continue;
        projected = true;
        TY_TRY(view(entity.name, name));
        TY_TRY(view(relation->to, {}));
        TY_TRY(view(relation->to, virtual_field.field));
        for (const std::string& key : relation->to_keys) TY_TRY(view(relation->to, key));
      }
    }
    if (!projected) {
      return std::unexpected(Errorf("{}: unknown projection {}.{}", ErrInput, entity.name, name));
    }
  }
  return {};
}

// Compares the draft from before application code ran with the one it handed back. Field values
// and new rows may change freely; projections, related snapshots and the originals of stored rows
// may not.
Status Engine::entryLineIdentity(const record::Draft& before,
                                 const record::Draft& candidate) const {
  // The entity lookup and the two filtered copies are needed only when the projections differ at
  // all.
  if (!sameEntryValues(before.Virtual, candidate.Virtual)) {
    auto found = entities_.find(before.Entity);
    const dict::Entity* e = found == entities_.end() ? nullptr : found->second;
    if (withoutCalculated(e, before.Virtual) != withoutCalculated(e, candidate.Virtual)) {
      return refuse("callback changed a read-only virtual projection");
    }
  }
  if (!sameRelated(before.Related, candidate.Related)) {
    return refuse("field callback changed a read-only related snapshot");
  }
  static const record::LineMap kNoLines;
  const record::LineMap& prior = before.Lines ? *before.Lines : kNoLines;
  const record::LineMap& after = candidate.Lines ? *candidate.Lines : kNoLines;
  for (const auto& [relation, lines] : prior) {
    if (after.contains(relation)) continue;
    for (const record::Line& line : linesUnder(before.Lines, relation)) {
      // A collection of new rows may vanish, but one stored row in it is enough for a refusal.
      if (line.Base) return refuse("callback discarded a persisted collection");
    }
  }

  const std::vector<lineSpec>& specs = linesOf(before.Entity);
  for (const auto& [relation, _] : after) {
    const bool declared =
        std::ranges::any_of(specs, [&](const lineSpec& s) { return s.rel->name == relation; });
    if (!declared) {
      return std::unexpected(Errorf("{}: unknown line relation {}", ErrInput, relation));
    }
    Result<std::map<std::string, const record::Record*>> stored =
        storedRows(linesUnder(before.Lines, relation));
    if (!stored) return refuse("field callback changed a line's original identity");
    std::set<std::string> met;
    for (const record::Line& line : linesUnder(candidate.Lines, relation)) {
      if (!line.Base) continue;
      Result<std::string> id = identityText(*line.Base);
      auto original = id ? stored->find(*id) : stored->end();
      // The order of the tests matters: an unwritable identity gives end(), so *id is read only
      // when it exists. The insert then fails for a row listed twice, and sameRecord catches a
      // base altered under the same identity.
      if (original == stored->end() || !met.insert(*id).second ||
          !sameRecord(*line.Base, *original->second)) {
        return refuse("field callback changed a line's original identity");
      }
    }
    // `met` holds only stored identities, each once, so equal sizes mean that no stored row is
    // missing, in whatever order they come. Two stored and one met means that one was dropped.
    if (met.size() != stored->size()) {
      return refuse("callback discarded persisted row originals; mark removal instead");
    }
  }
  return {};
}

}  // namespace tessaly::engine
