#include "tessaly/store/zarerid/chain_writes.h"

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tessaly/base/quote.h"
#include "tessaly/store/store.h"
#include "tessaly/store/zarerid/codec.h"
#include "tessaly/store/zarerid/errors.h"
#include "tessaly/store/zarerid/locks.h"
#include "tessaly/store/zarerid/metadata.h"

namespace tessaly::store::zarerid {
namespace {

// The largest start of PositionHistory: 2 to the power 32.
constexpr std::int64_t kLargestStart = std::int64_t{1} << 32;

Result<area*> areaOf(snapshot& s, std::string_view entity) {
  auto found = s.areas->find(std::string(entity));
  if (found == s.areas->end()) {
    return std::unexpected(Errorf("{}: entity {}", ErrUnknown, Quote(entity)));
  }
  return &found->second;
}

// Takes the value of `field` out of `values`; none when it is not there.
std::optional<value::Value> take(record::ValueMap& values, const std::string& field) {
  auto found = values.find(field);
  if (found == values.end()) return std::nullopt;
  value::Value out = std::move(found->second);
  values.erase(found);
  return out;
}

// The owner's members as a span of the sorted order.
std::span<const std::int64_t> rangeOf(const chainIndex& index, std::int64_t owner) {
  auto range = index.ranges.find(owner);
  if (range == index.ranges.end()) return {};
  return std::span(index.order)
      .subspan(range->second.first, range->second.second - range->second.first);
}

bool live(const chainIndex& index, std::int64_t owner) {
  return (index.scopeOf(owner) & chainIndex::kLiveParent) != 0;
}

// Reserves what the flush of `owner` may rewrite: each of its parents and
// each of its current members, once per unit. Record `appended` of
// `entity`, which a change is about to append, is left to the append,
// which locks it.
Status reserveOwner(snapshot& s, const Context& ctx, chainIndex& index, std::int64_t owner,
                    std::string_view entity = "", std::int64_t appended = 0) {
  if (index.reserved.contains(owner)) return {};
  TY_ASSIGN_OR_RETURN(area * parents, areaOf(s, index.link.parent));
  TY_ASSIGN_OR_RETURN(area * children, areaOf(s, index.link.child));
  auto changing = [&](const area& a, std::int64_t record) {
    return a.binding->entity.name == entity && record == appended;
  };
  for (std::int64_t parent : index.parentsOf(owner)) {
    if (!changing(*parents, parent)) TY_TRY(reserve(s, *parents, ctx, parent, false));
  }
  for (std::int64_t member : index.membersOf(owner)) {
    if (!changing(*children, member)) TY_TRY(reserve(s, *children, ctx, member, false));
  }
  index.reserved.insert(owner);
  return {};
}

// One owner's step for the parent record `n`.
void applyParent(chainIndex& index, const area& children, std::int64_t n, std::int64_t owner,
                 std::string_view action, stampTime now) {
  index.touch(owner);
  if (action == "delete") {
    index.deleted.insert(n);
  } else if (action != "update") {
    index.deleted.erase(n);
  }
  index.refreshScope(owner);
  if (action != "delete" && action != "recall") return;
  index.sortIfNeeded(children.count);
  const bool thawed = live(index, owner);
  for (std::int64_t member : rangeOf(index, owner)) {
    if (index.removed.contains(member)) continue;
    if (thawed) {
      index.frozen.erase(member);
    } else {
      index.frozen[member] = now;
    }
  }
}

void applyChild(chainIndex& index, std::int64_t n, membership place, std::string_view action) {
  index.place(n, place);
  index.touch(place.owner);
  if (action == "delete") {
    index.removed.insert(n);
    index.pending.insert(n);
  } else if (action == "recall") {
    index.removed.erase(n);
    index.pending.erase(n);
    index.frozen.erase(n);
  }
}

// The planning of one change, step by step.
class planner {
 public:
  planner(snapshot& s, const Context& ctx, std::string_view entity, std::string_view action,
          std::int64_t n, const record::ValueMap& values)
      : s_(s), ctx_(ctx), entity_(entity), action_(action), n_(n) {
    out_.values = values;
  }

  Result<linkPlan> run() {
    for (const linkSpec& link : s_.db->links) {
      if (link.parent != entity_ && link.child != entity_) continue;
      TY_TRY(ensureLinks(s_, ctx_, link.child));
      if (link.parent == entity_) TY_TRY(planParent(link));
    }
    TY_ASSIGN_OR_RETURN(area * own, areaOf(s_, entity_));
    int binding = 0;
    for (const auto& [key, index] : own->chains) {
      TY_ASSIGN_OR_RETURN(bool binds, planChild(index));
      if (binds) ++binding;
    }
    if (!own->chains.empty() && binding != 1) {
      return std::unexpected(Errorf("{}: {} requires one parent", ErrSchema, entity_));
    }
    TY_TRY(reserveAll());
    std::vector<std::shared_ptr<chainIndex>> sorted;
    for (const auto& [key, index] : own->chains) sorted.push_back(index);
    out_.apply = [steps = std::move(steps_), sorted = std::move(sorted)] {
      for (const auto& step : steps) step();
      for (const auto& index : sorted) index->needsSort = true;
    };
    return std::move(out_);
  }

 private:
  Status planParent(const linkSpec& link) {
    TY_ASSIGN_OR_RETURN(area * children, areaOf(s_, link.child));
    auto found = children->chains.find(link.Key);
    if (found == children->chains.end()) {
      return std::unexpected(Errorf("{}: {} has no chain {}", ErrSchema, link.child, link.Key));
    }
    std::shared_ptr<chainIndex> index = found->second;
    if (action_ == "recall" && index->stale.contains(n_)) {
      return std::unexpected(Errorf("{}: cannot restore {} record {} with a broken or reused {}",
                                    ErrSchema, entity_, n_, link.Head));
    }
    const std::int64_t owner = index->ownerOf(n_);
    record::ValueMap& values = out_.values;
    values.erase(link.Head);
    if (!link.Count.empty()) values.erase(link.Count);
    if (link.shared) {
      std::optional<value::Value> given = take(values, link.parentKey);
      if (given && !given->IsNull() && *given != value::NewInteger(owner)) {
        return std::unexpected(Errorf("{}: {} record {} {} is {}, not its owner {}", ErrSchema,
                                      entity_, n_, link.parentKey, given->String(), owner));
      }
    }
    if (action_ == "update" && !values.contains(link.ParentIdentity)) return {};
    owners_.emplace_back(index, owner);
    stampTime now = stampTime::FromInstant(s_.unit->stamp.Now);
    steps_.push_back([index, children, n = n_, owner, action = action_, now] {
      applyParent(*index, *children, n, owner, action, now);
    });
    return {};
  }

  // Whether the chain of `index` binds the record.
  Result<bool> planChild(const std::shared_ptr<chainIndex>& index) {
    const linkSpec& link = index->link;
    record::ValueMap& values = out_.values;
    values.erase(link.Next);
    const membership* member = index->members.find(n_);
    const bool is_member = member != nullptr;
    std::optional<value::Value> owner_value = take(values, link.owner);
    std::optional<value::Value> position_value = take(values, link.Position);
    if (!is_member && (!owner_value || owner_value->IsNull())) {
      if (position_value && !position_value->IsNull()) return missing(link.owner);
      return false;
    }
    membership place;
    if (owner_value) {
      TY_ASSIGN_OR_RETURN(area * parents, areaOf(s_, link.parent));
      Result<std::int64_t> owner = owner_value->Integer();
      if (!owner || *owner < 1 || *owner > parents->count || index->ownerOf(*owner) != *owner) {
        return invalid(link.owner);
      }
      place.owner = *owner;
    } else {
      place.owner = member->owner;
    }
    if (position_value) {
      Result<std::int64_t> position = position_value->Integer();
      if (!position || *position < 0) return invalid(link.Position);
      place.position = *position;
    } else if (is_member) {
      place.position = member->position;
    } else {
      return missing(link.Position);
    }
    if (is_member && place.owner != member->owner) {
      return std::unexpected(Errorf("{}: child reassignment", ErrUnsupported));
    }
    owners_.emplace_back(index, place.owner);
    steps_.push_back(
        [index, n = n_, place, action = action_] { applyChild(*index, n, place, action); });
    return true;
  }

  // Reserves, once every check has passed, the records the flush of each
  // planned owner may rewrite; among them the record of a soft delete,
  // whose table write the change defers to the flush.
  Status reserveAll() {
    for (const auto& [index, owner] : owners_) {
      TY_TRY(reserveOwner(s_, ctx_, *index, owner, entity_, action_ == "append" ? n_ : 0));
    }
    return {};
  }

  Result<bool> missing(std::string_view field) const {
    return std::unexpected(Errorf("{}: missing {}", ErrSchema, field));
  }
  Result<bool> invalid(std::string_view field) const {
    return std::unexpected(Errorf("{}: invalid {}", ErrSchema, field));
  }

  snapshot& s_;
  const Context& ctx_;
  std::string entity_;
  std::string action_;
  std::int64_t n_;
  linkPlan out_;
  std::vector<std::function<void()>> steps_;
  // The owners of the steps, whose records the flush may rewrite.
  std::vector<std::pair<std::shared_ptr<chainIndex>, std::int64_t>> owners_;
};

// The chain index of `entity` under `key`, with its chains built, for a
// write of the unit of `s`.
Result<std::pair<area*, chainIndex*>> chainOf(snapshot& s, const Context& ctx,
                                              std::string_view entity, std::string_view key) {
  TY_TRY(s.writeReady(ctx));
  TY_ASSIGN_OR_RETURN(area * a, lookup(s, ctx, entity));
  auto found = a->chains.find(std::string(key));
  if (found == a->chains.end()) {
    return std::unexpected(Errorf("{}: chain key {} of {}", ErrUnknown, Quote(key), Quote(entity)));
  }
  return std::pair{a, found->second.get()};
}

// Whether `v` is the integer `n`.
bool isInteger(const value::Value& v, std::int64_t n) {
  Result<std::int64_t> got = v.Integer();
  return got && *got == n;
}

// Record `n` of `a` as the table holds it, and whether the table marks it
// deleted, which its read does not tell where its chain reads it deleted.
struct heldRecord {
  record::Record record;
  bool marked = false;
};
Result<heldRecord> held(const area& a, const Context& ctx, std::int64_t n) {
  TY_ASSIGN_OR_RETURN(batchRead read, batch(a, ctx, "", n, 0, 1, keyScope{}));
  if (read.rows.size() != 1 || read.rows[0].ID != n) return std::unexpected(Error(ErrNotFound));
  const bool marked = read.rows[0].Deleted;
  TY_ASSIGN_OR_RETURN(record::Record stored, decode(a, read.rows[0]));
  return heldRecord{.record = std::move(stored), .marked = marked};
}

// Writes `value` into the integer field `field` of record `n` of `a`,
// read as `stored`, unless it holds it already.
Status patchPointer(snapshot& s, const Context& ctx, area& a, std::int64_t n,
                    const record::Record& stored, std::string_view field, std::int64_t value) {
  const value::Value wanted = value::NewInteger(value);
  if (auto found = stored.Values->find(std::string(field));
      found != stored.Values->end() && found->second == wanted) {
    return {};
  }
  TY_ASSIGN_OR_RETURN(std::vector<Patch> fields,
                      patches(*a.binding, a.widths, {{std::string(field), wanted}}));
  TY_TRY(reserve(s, a, ctx, n, false));
  TY_ASSIGN_OR_RETURN(area * writable, s.writableArea(ctx, a));
  return s.sendChange(*writable, "update", n, fields);
}

// Sets (`marked`) or clears the table's deletion mark of record `n` of `a`.
Status markDeleted(snapshot& s, const Context& ctx, area& a, std::int64_t n, bool marked) {
  TY_TRY(reserve(s, a, ctx, n, false));
  TY_ASSIGN_OR_RETURN(area * writable, s.writableArea(ctx, a));
  return s.sendChange(*writable, marked ? "delete" : "recall", n, {});
}

// Writes the next pointer `next` of the chain member `n` of the child
// area `children` and gives its record the table's deletion mark exactly
// when `marked`, each only where the record holds otherwise. A member of
// an owner without a live parent carries the mark, as the earlier release
// and every other xBase program take a deleted order's lines: deleted,
// their pointers left as they were.
Status writeMember(snapshot& s, const Context& ctx, area& children, const linkSpec& link,
                   std::int64_t n, std::int64_t next, bool marked) {
  TY_ASSIGN_OR_RETURN(heldRecord member, held(children, ctx, n));
  TY_TRY(patchPointer(s, ctx, children, n, member.record, link.Next, next));
  if (member.marked == marked) return {};
  return markDeleted(s, ctx, children, n, marked);
}

}  // namespace

Result<linkPlan> planLinks(snapshot& s, const Context& ctx, std::string_view entity,
                           std::string_view action, std::int64_t n,
                           const record::ValueMap& values) {
  return planner(s, ctx, entity, action, n, values).run();
}

Status writePointer(snapshot& s, const Context& ctx, std::string_view entity, std::int64_t n,
                    std::string_view field, std::int64_t value) {
  TY_ASSIGN_OR_RETURN(area * a, areaOf(s, entity));
  TY_ASSIGN_OR_RETURN(record::Record stored, get(*a, ctx, {value::NewInteger(n)}));
  return patchPointer(s, ctx, *a, n, stored, field, value);
}

Status flushOwner(snapshot& s, const Context& ctx, chainIndex& index, std::int64_t owner) {
  const linkSpec& link = index.link;
  TY_ASSIGN_OR_RETURN(area * children, areaOf(s, link.child));
  TY_ASSIGN_OR_RETURN(area * parents, areaOf(s, link.parent));
  const bool linked = live(index, owner);
  std::vector<std::int64_t> kept;
  std::vector<std::int64_t> removed;
  for (std::int64_t member : rangeOf(index, owner)) {
    if (index.pending.contains(member)) {
      if (linked) {
        TY_TRY(markDeleted(s, ctx, *children, member, true));
      } else {
        // It stays in the chain of its deleted owner, and is deleted with
        // it: a restore of the owner brings it back.
        index.removed.erase(member);
        index.frozen[member] = deletedAt(parents->stamps, owner);
      }
      index.pending.erase(member);
    }
    (index.removed.contains(member) ? removed : kept).push_back(member);
  }
  const std::int64_t head = kept.empty() ? 0 : kept.front();
  for (std::int64_t parent : index.parentsOf(owner)) {
    if (link.shared) {
      auto& sharers = (*s.meta->Shared)[link.Relation];
      s.unit->changes.shared.try_emplace({link.Relation, parent}, valueOf(&sharers, parent));
      if (head != 0 || parent == owner) {
        sharers.erase(parent);
      } else {
        sharers[parent] = owner;
      }
    }
    TY_TRY(writePointer(s, ctx, link.parent, parent, link.Head, head));
    if (!link.Count.empty()) {
      TY_TRY(writePointer(s, ctx, link.parent, parent, link.Count, std::ssize(kept)));
    }
  }
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const std::int64_t member = kept[i];
    if (index.members.at(member).position != static_cast<std::int64_t>(i)) {
      return std::unexpected(
          Errorf("{}: {} owner {} positions must be consecutive", ErrSchema, link.Relation, owner));
    }
    const std::int64_t next = i + 1 < kept.size() ? kept[i + 1] : member;
    TY_TRY(writeMember(s, ctx, *children, link, member, next, !linked));
    // A member the table marks deleted reads as deleted with its owner, as
    // a build reads it.
    if (!linked) index.frozen.try_emplace(member, deletedAt(parents->stamps, owner));
    if (auto places = s.meta->Removed->find(link.Relation); places != s.meta->Removed->end()) {
      s.unit->changes.removed.try_emplace({link.Relation, member},
                                          valueOf(&places->second, member));
      places->second.erase(member);
    }
  }
  for (std::size_t j = 0; j < removed.size(); ++j) {
    TY_TRY(writePointer(s, ctx, link.child, removed[j], link.Next, 0));
    auto& places = (*s.meta->Removed)[link.Relation];
    s.unit->changes.removed.try_emplace({link.Relation, removed[j]}, valueOf(&places, removed[j]));
    const removedLink place{.Owner = owner,
                            .Position = std::ssize(kept) + static_cast<std::int64_t>(j)};
    places[removed[j]] = place;
    // The index holds the place as a build would read it from the metadata.
    if (index.members.at(removed[j]).position != place.Position) {
      index.members.at(removed[j]).position = place.Position;
      index.needsSort = true;
    }
  }
  return {};
}

Status flushChains(snapshot& s, const Context& ctx) {
  Status flushed;
  for (const linkSpec& link : s.db->links) {
    if (!flushed) break;
    Result<area*> children = areaOf(s, link.child);
    if (!children) {
      flushed = std::unexpected(children.error());
      break;
    }
    auto found = (*children)->chains.find(link.Key);
    if (found == (*children)->chains.end() || found->second->dirty.empty()) continue;
    // The flush changes the index; holding it keeps it alive until then.
    std::shared_ptr<chainIndex> index = found->second;
    index->sortIfNeeded((*children)->count);
    for (std::int64_t owner : index->dirty) {
      flushed = flushOwner(s, ctx, *index, owner);
      if (!flushed) break;
    }
  }
  if (!flushed) {
    for (auto& [name, a] : *s.areas) {
      a.chains.clear();
      a.shared.clear();
    }
  }
  return flushed;
}

Result<std::int64_t> Reposition(snapshot& s, const Context& ctx, std::string_view entity,
                                std::string_view key, const value::Value& record,
                                const value::Value& owner, const value::Value& position,
                                const value::Value& expected) {
  std::lock_guard lock(s.db->mu);
  TY_ASSIGN_OR_RETURN(auto found, chainOf(s, ctx, entity, key));
  auto [a, index] = found;
  TY_ASSIGN_OR_RETURN(std::int64_t n, record.Integer());
  Result<std::int64_t> place = position.Integer();
  if (!place || *place < 0) {
    return std::unexpected(
        Errorf("{}: invalid {} {}", ErrSchema, index->link.Position, position.String()));
  }
  membership* member = index->members.find(n);
  if (member == nullptr || !isInteger(owner, member->owner)) return 0;
  TY_ASSIGN_OR_RETURN(record::Record stored, get(*a, ctx, {record}));
  if (stored.DeletedAt || !isInteger(expected, stored.Version)) return 0;
  const std::int64_t o = member->owner;
  TY_TRY(reserveOwner(s, ctx, *index, o));
  member->position = *place;
  index->needsSort = true;
  index->touch(o);
  return 1;
}

Result<std::int64_t> PositionHistory(snapshot& s, const Context& ctx, std::string_view entity,
                                     std::string_view key, const value::Value& owner,
                                     const value::Value& start) {
  std::lock_guard lock(s.db->mu);
  TY_ASSIGN_OR_RETURN(auto found, chainOf(s, ctx, entity, key));
  auto [a, index] = found;
  TY_ASSIGN_OR_RETURN(std::int64_t o, owner.Integer());
  Result<std::int64_t> first = start.Integer();
  if (!first || *first < 0 || *first > kLargestStart) {
    return std::unexpected(Errorf("{}: invalid start {}", ErrSchema, start.String()));
  }
  index->sortIfNeeded(a->count);
  std::int64_t k = 0;
  for (std::int64_t member : rangeOf(*index, o)) {
    if (!index->removed.contains(member)) continue;
    index->members.at(member) = membership{.owner = o, .position = *first + k};
    ++k;
  }
  if (k > 0) {
    index->touch(o);
    index->needsSort = true;
  }
  return k;
}

}  // namespace tessaly::store::zarerid
