// Virtual keys: finding parent records in the order of a search key of one
// of their line entities, moving among those line records, and opening the
// parent behind one of them.
#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tessaly/engine/engine.h"
#include "tessaly/engine/help_internal.h"
#include "tessaly/engine/internal.h"
#include "tessaly/store/capabilities.h"

namespace tessaly::engine {
namespace {

// Returned by VirtualSearch and VirtualNavigation when the open snapshot is no
// store::RelatedReader. VirtualLoad issues no related select and works without it.
constexpr ErrorKind errNoVirtualKeys{"engine: storage driver does not implement virtual keys"};

// The relation that leads from a line record back to its parent: the same
// name and key pairs, its ends swapped.
dict::Relation inverseOf(const dict::Relation& line) {
  // Pairs still match by position after the swap: ORDER_LINES, from ORDER.ORDNO to LINE.ORDNO,
  // becomes LINE.ORDNO to ORDER.ORDNO. The other relation fields keep their defaults.
  dict::Relation inverse;
  inverse.name = line.name;
  inverse.from = line.to;
  inverse.from_keys = line.to_keys;
  inverse.to = line.from;
  inverse.to_keys = line.from_keys;
  return inverse;
}

// The value the record holds for `field`; none when it holds none.
const value::Value* valueIn(const record::Record& row, const std::string& field) {
  // A record without any values is treated like one that lacks the field. The pointer leads into
  // the record's own map and must not outlive it.
  if (!row.Values) return nullptr;
  auto it = row.Values->find(field);
  return it == row.Values->end() ? nullptr : &it->second;
}

// The line record's value of a child field, for finding its parent; a
// missing one counts as null of the parent field's kind.
value::Value linkValue(const dict::Entity& parent, const std::string& parent_field,
                       const record::Record& line, const std::string& child_field) {
  if (const value::Value* v = valueIn(line, child_field); v != nullptr) return *v;
  const dict::Field* declared = findField(parent, parent_field);
  return value::Null(declared == nullptr ? value::Kind{} : declared->type);
}

// The parent's key when it is made of exactly the related fields: every
// key field is one of them and there are no others.
bool carriesKey(const dict::Entity& parent, const std::set<std::string>& related) {
  if (parent.key.size() != related.size()) return false;
  return std::ranges::all_of(parent.key, [&](const std::string& k) { return related.contains(k); });
}

// The first unique key of the parent whose raw parts are exactly on the
// related fields; empty (the record order) for none.
std::string lookupKey(const dict::Entity& parent, const std::set<std::string>& related) {
  for (const dict::SearchKey& key : parent.search_keys) {
    if (!key.unique || key.parts.size() != related.size()) continue;
    if (std::ranges::all_of(key.parts, [&](const dict::KeyPart& part) {
          return related.contains(part.field) && part.Raw();
        })) {
      return key.name;
    }
  }
  // An empty key name does not stop the lookup: virtualParent still filters on the linked fields
  // and only the order of reading changes.
  return {};
}

// Whether the line record still belongs to the parent: each linked pair
// present, not null and equal.
bool linked(const dict::Relation& relation, const record::Record& parent,
            const record::Record& line) {
  // Stops at the shorter key list. Two nulls do not count as equal, so a line with a null link
  // belongs to no parent.
  for (std::size_t i = 0; i < relation.from_keys.size() && i < relation.to_keys.size(); ++i) {
    const value::Value* of_parent = valueIn(parent, relation.from_keys[i]);
    const value::Value* of_line = valueIn(line, relation.to_keys[i]);
    if (of_parent == nullptr || of_line == nullptr || of_parent->IsNull() || of_line->IsNull() ||
        !of_parent->Equal(*of_line)) {
      return false;
    }
  }
  return true;
}

store::RelatedSelect related(store::Select select, const std::string& relation,
                             store::DeletedScope parents) {
  return {.Select = std::move(select), .Relation = relation, .ParentDeleted = parents};
}

}  // namespace

const dict::VirtualKey* findVirtualKey(const dict::Entity& entity, std::string_view name) {
  auto it = std::ranges::find(entity.virtual_keys, name, &dict::VirtualKey::name);
  return it == entity.virtual_keys.end() ? nullptr : &*it;
}

// Looks only among the relations that linesOf gives for the entity. A virtual key that names some
// other relation therefore gets null, which the callers report as ErrState and not as an unknown
// key.
const Engine::lineSpec* Engine::lineRelation(std::string_view entity,
                                             std::string_view relation) const {
  for (const lineSpec& spec : linesOf(entity)) {
    if (spec.rel->name == relation) return &spec;
  }
  return nullptr;
}

// A hit reveals which line belongs to which parent, so the user needs the view right on both ends
// of the link. For ORDER_LINES it asks about LINE's identity, then ORDER.ORDNO, then LINE.ORDNO;
// the first refusal ends it.
Status Engine::relationRights(const Context& ctx, const auth::Principal& principal,
                              const lineSpec& spec) const {
  TY_TRY(viewIdentity(ctx, principal, *spec.child));
  const dict::Relation& rel = *spec.rel;
  for (std::size_t i = 0; i < rel.from_keys.size() && i < rel.to_keys.size(); ++i) {
    TY_TRY(allow(ctx, principal, auth::ActionView,
                 {.entity = rel.from, .field = rel.from_keys[i], .command = {}}));
    TY_TRY(allow(ctx, principal, auth::ActionView,
                 {.entity = spec.child->name, .field = rel.to_keys[i], .command = {}}));
  }
  return {};
}

// Resolves a key name to the virtual key and the line relation it runs over, for VirtualNavigation
// and VirtualLoad. An unknown name is ErrUnknown; a known key whose relation is not a line
// relation is ErrState.
Result<Engine::virtualRoute> Engine::virtualRouteOf(const dict::Entity& parent,
                                                    std::string_view key) const {
  const dict::VirtualKey* vk = findVirtualKey(parent, key);
  if (vk == nullptr) return std::unexpected(Errorf("{}: virtual key", store::ErrUnknown));
  const lineSpec* spec = lineRelation(parent.name, vk->relation);
  if (spec == nullptr) return std::unexpected(Error(ErrState));
  return virtualRoute{.key = vk, .line = spec};
}

// Finds the parent in one of two ways. When the linked fields are exactly the parent's key it
// reads by identity, which ignores `scope`, so a deleted parent comes back too and VirtualLoad
// checks the scope afterwards. Otherwise it selects by the linked values within `scope` and
// insists on exactly one match.
Result<record::Record> Engine::virtualParent(const Context& ctx, store::Reader& reader,
                                             const dict::Entity& parent,
                                             const dict::Relation& inverse,
                                             const record::Record& line,
                                             store::DeletedScope scope) const {
  const std::set<std::string> related(inverse.to_keys.begin(), inverse.to_keys.end());
  const std::size_t pairs = std::min(inverse.from_keys.size(), inverse.to_keys.size());
  if (carriesKey(parent, related)) {
    record::ID id;
    for (const std::string& key : parent.key) {
      // The parent's key order decides the order of the identity, and the relation may list the
      // same fields differently. With a key (X, Y) and to_keys (Y, X), X is found at 1 and takes
      // its value from from_keys[1].
      const std::size_t at = static_cast<std::size_t>(std::ranges::find(inverse.to_keys, key) -
                                                      inverse.to_keys.begin());
      id.push_back(
          linkValue(parent, key, line, at < pairs ? inverse.from_keys[at] : std::string()));
    }
    return reader.Get(ctx, parent.name, id);
  }

  store::Filter where{.All = true, .Conditions = {}, .Groups = {}};
  for (std::size_t i = 0; i < pairs; ++i) {
    where.Conditions.push_back(
        {.Field = inverse.to_keys[i],
         .Op = std::string(store::OpEqual),
         .Value = linkValue(parent, inverse.to_keys[i], line, inverse.from_keys[i])});
  }
  store::Select select;
  select.Entity = parent.name;
  select.Where = std::move(where);
  select.Key = lookupKey(parent, related);
  select.From = store::Position::First;
  // A second match must be seen to tell a unique parent.
  select.Limit = 2;
  select.Deleted = scope;
  TY_ASSIGN_OR_RETURN(store::Page page, reader.Select(ctx, select));
  // No match and two matches end alike in ErrState, whereas the read by identity leaves a missing
  // parent to the error of Get.
  if (page.Rows.size() != 1) {
    return std::unexpected(Errorf("{}: virtual index parent is not unique", ErrState));
  }
  return std::move(page.Rows.front());
}

// Pages through line records in the order of the child key and turns each row into a hit with its
// loaded parent. A parent with two matching lines therefore appears twice, each time with its own
// draft.
Result<VirtualPage> Engine::VirtualSearch(const Context& ctx, const auth::Principal& principal,
                                          const VirtualSelect& request) const {
  TY_ASSIGN_OR_RETURN(const dict::Entity* parent, entity(request.Entity));
  TY_TRY(viewIdentity(ctx, principal, *parent));
  const dict::VirtualKey* vk = findVirtualKey(*parent, request.Key);
  if (vk == nullptr) {
    return std::unexpected(
        Errorf("{}: virtual key {}.{}", store::ErrUnknown, parent->name, request.Key));
  }
  const lineSpec* spec = lineRelation(parent->name, vk->relation);
  if (spec == nullptr) return std::unexpected(Errorf("{}: virtual relation", ErrState));
  store::Select select;
  select.Entity = spec->child->name;
  select.Where = request.Where;
  select.Key = vk->key;
  select.From = request.From;
  select.At = request.At;
  select.Limit = request.Limit;
  select.MaxExamined = request.MaxExamined;
  select.Deleted = request.Deleted;
  // Checked before any right on the line entity is asked, so a bad limit yields ErrInput even to a
  // user without rights on the lines.
  if (request.Limit < 1 || request.Limit > MaxVirtualHits) {
    return std::unexpected(Errorf("{}: virtual page limit must be 1..100", ErrInput));
  }
  TY_TRY(searchRights(ctx, principal, select));
  TY_TRY(relationRights(ctx, principal, *spec));

  // Lines and parents are read in one snapshot, so the parent loaded for a line matches the state
  // in which the line was found.
  TY_ASSIGN_OR_RETURN(readSnapshot tx, beginRead(ctx, principal));
  auto* reader = dynamic_cast<store::RelatedReader*>(tx.get());
  if (reader == nullptr) return std::unexpected(Error(errNoVirtualKeys));
  // The callback wraps every select that searchPage hands it with the relation, so the parent
  // scope applies to each of them.
  TY_ASSIGN_OR_RETURN(HelpPage found,
                      searchPage(ctx, *tx, select, request.Locator ? &*request.Locator : nullptr,
                                 [&](const store::Select& s) {
                                   return reader->SelectRelated(
                                       ctx, related(s, vk->relation, request.ParentDeleted));
                                 }));
  // Asked a second time after the read: a right withdrawn in the meantime still stops the page
  // from being returned.
  TY_TRY(searchRights(ctx, principal, select));
  TY_TRY(viewIdentity(ctx, principal, *spec->child));

  VirtualPage out{.Selected = found.Selected,
                  .Positioned = found.Positioned,
                  .Hits = {},
                  .Cursors = {},
                  .HasPrevious = found.Page.HasPrevious,
                  .HasNext = found.Page.HasNext,
                  .Relation = vk->relation};
  const dict::Relation inverse = inverseOf(*spec->rel);
  std::vector<record::Record>& rows = found.Page.Rows;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Reads the linked fields of the untrimmed row, before visible takes out what the user may not
    // view.
    TY_ASSIGN_OR_RETURN(const record::Record owner,
                        virtualParent(ctx, *tx, *parent, inverse, rows[i], request.ParentDeleted));
    TY_ASSIGN_OR_RETURN(record::Draft draft,
                        loadIn(ctx, principal, *tx, *parent, owner.ID.value_or(record::ID{})));
    if (rows[i].Values) TY_TRY(visible(ctx, principal, *spec->child, *rows[i].Values));
    out.Hits.push_back({.Source = std::move(rows[i]), .Draft = std::move(draft)});
    // One cursor is added per hit, an empty one if the page brought too few, so Cursors[i] belongs
    // to Hits[i].
    out.Cursors.push_back(i < found.Page.Cursors.size() ? found.Page.Cursors[i] : store::Cursor{});
  }
  TY_TRY(tx->Rollback());
  tx.reset();
  for (VirtualHit& hit : out.Hits) TY_TRY(displayLoaded(ctx, principal, hit.Draft));
  return out;
}

// Tells where a line stands among the line records and whether it still belongs to the draft's
// parent. Without a stored draft it returns with all flags unset, before the key is looked up or a
// right asked.
Result<engine::Navigation> Engine::VirtualNavigation(const Context& ctx,
                                                     const auth::Principal& principal,
                                                     const record::Draft* draft,
                                                     std::string_view key, const record::ID& line,
                                                     store::DeletedScope scope) const {
  engine::Navigation out;
  if (draft == nullptr || !draft->Base) return out;
  TY_ASSIGN_OR_RETURN(const dict::Entity* parent, entity(draft->Entity));
  TY_TRY(viewIdentity(ctx, principal, *parent));
  TY_ASSIGN_OR_RETURN(const virtualRoute route, virtualRouteOf(*parent, key));
  const lineSpec& spec = *route.line;
  // Serves both the rights checks and the two neighbour reads, where one row is enough to tell
  // that a neighbour exists.
  store::Select probe;
  probe.Entity = spec.child->name;
  probe.Key = route.key->key;
  probe.From = store::Position::First;
  probe.Limit = 1;
  probe.Deleted = scope;
  TY_TRY(searchRights(ctx, principal, probe));
  TY_TRY(relationRights(ctx, principal, spec));

  TY_ASSIGN_OR_RETURN(readSnapshot tx, beginRead(ctx, principal));
  auto* reader = dynamic_cast<store::RelatedReader*>(tx.get());
  if (reader == nullptr) return std::unexpected(Error(errNoVirtualKeys));
  TY_ASSIGN_OR_RETURN(const record::Record source, tx->Get(ctx, spec.child->name, line));
  // The cursor holds the line's position in the child key, tie breakers included: apricot, A1, 2
  // for the second line of A1 under BYITEM. Both reads below start from it.
  if (const dict::SearchKey* order = findSearchKey(*spec.child, route.key->key); order != nullptr) {
    out.Cursor = cursorOf(order->CursorFields(), source);
  }
  auto beside = [&](store::Position from) {
    store::Select next = probe;
    next.From = from;
    next.At = out.Cursor;
    return reader->SelectRelated(ctx, related(std::move(next), spec.rel->name, scope));
  };
  TY_ASSIGN_OR_RETURN(const store::Page before, beside(store::Position::Before));
  TY_ASSIGN_OR_RETURN(const store::Page after, beside(store::Position::After));
  // Read again rather than taken from the draft, so a parent deleted or relinked since the draft
  // was loaded is noticed.
  TY_ASSIGN_OR_RETURN(const record::Record stored,
                      tx->Get(ctx, parent->name, draft->Base->ID.value_or(record::ID{})));
  // Any row before the line allows both First and Previous, any row after it both Next and Last.
  // With apple, apricot and banana in order, apple has only the latter two and apricot all four.
  out.First = out.Previous = !before.Rows.empty();
  out.Next = out.Last = !after.Rows.empty();
  out.Included = inDeletedScope(source, scope) && inDeletedScope(stored, scope) &&
                 linked(*spec.rel, stored, source);
  TY_TRY(searchRights(ctx, principal, probe));
  return out;
}

// Opens the parent behind one line record, given by its identity. Unlike VirtualSearch it applies
// a single scope to line and parent, and both must be within it.
Result<VirtualRecord> Engine::VirtualLoad(const Context& ctx, const auth::Principal& principal,
                                          std::string_view entity_name, std::string_view key,
                                          const record::ID& line, store::DeletedScope scope) const {
  TY_ASSIGN_OR_RETURN(const dict::Entity* parent, entity(entity_name));
  TY_TRY(viewIdentity(ctx, principal, *parent));
  TY_ASSIGN_OR_RETURN(const virtualRoute route, virtualRouteOf(*parent, key));
  if (static_cast<int>(scope) > static_cast<int>(store::DeletedScope::ActiveAndDeleted)) {
    return std::unexpected(Error(ErrInput));
  }
  const lineSpec& spec = *route.line;
  // Never run; it only tells searchRights which entity and key are being used.
  store::Select select;
  select.Entity = spec.child->name;
  select.Key = route.key->key;
  TY_TRY(searchRights(ctx, principal, select));
  TY_TRY(relationRights(ctx, principal, spec));

  TY_ASSIGN_OR_RETURN(readSnapshot tx, beginRead(ctx, principal));
  TY_ASSIGN_OR_RETURN(record::Record source, tx->Get(ctx, spec.child->name, line));
  // A null or absent link would otherwise go to virtualParent as a null value to look up; here it
  // ends as not found.
  const bool links = std::ranges::all_of(spec.rel->to_keys, [&](const std::string& field) {
    const value::Value* v = valueIn(source, field);
    return v != nullptr && !v->IsNull();
  });
  if (!inDeletedScope(source, scope) || !links) {
    return std::unexpected(Error(store::ErrNotFound));
  }
  TY_ASSIGN_OR_RETURN(const record::Record owner,
                      virtualParent(ctx, *tx, *parent, inverseOf(*spec.rel), source, scope));
  // Needed because a read by identity returns the parent in whatever deleted state it is.
  if (!inDeletedScope(owner, scope)) return std::unexpected(Error(store::ErrNotFound));
  TY_ASSIGN_OR_RETURN(record::Draft draft,
                      loadIn(ctx, principal, *tx, *parent, owner.ID.value_or(record::ID{})));
  if (source.Values) TY_TRY(visible(ctx, principal, *spec.child, *source.Values));
  TY_TRY(searchRights(ctx, principal, select));
  TY_TRY(tx->Rollback());
  tx.reset();
  TY_TRY(displayLoaded(ctx, principal, draft));
  return VirtualRecord{.Hit = {.Source = std::move(source), .Draft = std::move(draft)},
                       .Relation = spec.rel->name};
}

}  // namespace tessaly::engine
