#include "tessaly/store/zarerid/chains.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <tuple>
#include <type_traits>

#include "tessaly/base/quote.h"
#include "tessaly/store/store.h"
#include "tessaly/store/zarerid/codec.h"
#include "tessaly/store/zarerid/database.h"
#include "tessaly/store/zarerid/files.h"
#include "tessaly/store/zarerid/scope.h"

namespace tessaly::store::zarerid {
namespace {

constexpr std::int64_t kPointerBatch = 4096;
// Records whose pointer texts one request reads.
constexpr std::int64_t kTextRun = 8192;

// A declaration or a link that the tables cannot serve. Refused as the bare
// schema error, which is all a caller needs to stop the open.
Status schemaMisfit() { return std::unexpected(Error(ErrSchema)); }

bool boundAs(const binding& b, const std::string& field, value::Kind kind) {
  auto found = b.fields.find(field);
  return found != b.fields.end() && found->second.type == kind;
}

// The 1-based position of `field` among the projected fields of `b`.
Result<int> projectedPosition(const binding& b, std::string_view field) {
  for (std::size_t p = 0; p < b.projected.size(); ++p) {
    if (b.projected[p].name == field) return static_cast<int>(p + 1);
  }
  return std::unexpected(
      Errorf("{}: {} field {} is not read from the table", ErrSchema, b.entity.name, field));
}

Result<area*> areaOf(snapshot& s, std::string_view entity) {
  auto found = s.areas->find(std::string(entity));
  if (found == s.areas->end()) {
    return std::unexpected(Errorf("{}: entity {}", ErrUnknown, Quote(entity)));
  }
  if (found->second.damaged) return std::unexpected(*found->second.damaged);
  return &found->second;
}

// The absolute value of a next pointer; 0 for one without (which no list
// can follow).
std::int64_t following(std::int64_t next) {
  if (next >= 0) return next;
  return next == std::numeric_limits<std::int64_t>::min() ? 0 : -next;
}

// One chain being built: its index, the pointer rows of both tables and the
// heads its parents took.
struct pair {
  std::shared_ptr<chainIndex> index{};
  area* parentArea = nullptr;
  parentRows parents{};
  const std::vector<pointerRow>* children = nullptr;
  headMap heads{};
};

// The integer that `text` writes in decimal digits alone, with a leading
// minus or not, as a pointer's text mostly is: what decoding it as an
// integer gives, without making a value. None for any other text (blank,
// signed with a plus, too long to be sure of), which decodes as values do.
std::optional<std::int64_t> plainDigits(std::string_view text) {
  const bool negative = text.starts_with('-');
  if (negative) text.remove_prefix(1);
  // 18 digits never overflow.
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::int64_t out = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    out = out * 10 + (c - '0');
  }
  return negative ? -out : out;
}

// A pointer field and the identity field read with it.
struct pointerFields {
  std::string_view pointer{};
  std::string_view identity{};
};

// Reads the pointer rows of the table of `a` as pointers does, for each
// pair of `fields` in one pass, and hands each to `take` with its record
// number and the index of its pair in `fields`, in record order: those
// after record `after` up to record `upTo`, or to the area's count when
// that is less or `upTo` is negative (the whole table). Plain columns are
// read by their texts alone, many records a request; a computed one
// through rows, a pair at a time.
Status eachPointers(const area& a, const Context& ctx, std::span<const pointerFields> fields,
                    const std::function<void(std::int64_t, std::size_t, pointerRow&&)>& take,
                    std::int64_t after = 0, std::int64_t upTo = -1) {
  const binding& b = *a.binding;
  const std::string& entity = b.entity.name;
  // Each field read once, however many pairs name it; by pair, the indexes
  // of its two fields among them.
  std::vector<std::size_t> positions;
  std::vector<std::array<std::size_t, 2>> read;
  const auto slot = [&](std::string_view name) -> Result<std::size_t> {
    TY_ASSIGN_OR_RETURN(int at, projectedPosition(b, name));
    const auto position = static_cast<std::size_t>(at - 1);
    auto found = std::ranges::find(positions, position);
    if (found != positions.end()) return static_cast<std::size_t>(found - positions.begin());
    positions.push_back(position);
    return positions.size() - 1;
  };
  for (const pointerFields& pair : fields) {
    TY_ASSIGN_OR_RETURN(std::size_t pointer, slot(pair.pointer));
    TY_ASSIGN_OR_RETURN(std::size_t identity, slot(pair.identity));
    read.push_back({pointer, identity});
  }
  const auto give = [&](std::int64_t n, std::size_t pair, std::string_view next_text,
                        std::string&& identity_text, bool deleted) -> Status {
    const dict::Field& field = b.projected[positions[read[pair][0]]];
    if (field.type == value::Integer) {
      if (std::optional<std::int64_t> next = plainDigits(next_text)) {
        take(n, pair,
             pointerRow{.next = *next, .identity = std::move(identity_text), .deleted = deleted});
        return {};
      }
    }
    Result<value::Value> decoded = decodeField(field, next_text);
    if (!decoded) return std::unexpected(damagedValue(b, n, positions[read[pair][0]], next_text));
    TY_ASSIGN_OR_RETURN(std::int64_t next, decoded->Integer());
    take(n, pair,
         pointerRow{.next = next, .identity = std::move(identity_text), .deleted = deleted});
    return {};
  };
  const std::int64_t end = upTo < 0 ? a.count : std::min(upTo, a.count);
  const bool plain = std::ranges::all_of(positions, [&](std::size_t p) { return plainColumn(b, p); });
  if (plain) {
    // By pair, whether a later pair reads its identity too: its text is
    // then copied rather than moved.
    std::vector<bool> shared(read.size(), false);
    for (std::size_t pair = 0; pair < read.size(); ++pair) {
      shared[pair] = std::ranges::any_of(read.begin() + static_cast<std::ptrdiff_t>(pair) + 1,
                                         read.end(),
                                         [&](const auto& later) { return later[1] == read[pair][1]; });
    }
    for (std::int64_t last = after; last < end;) {
      TY_ASSIGN_OR_RETURN(textRun run,
                          texts(a, ctx, positions, last, std::min(kTextRun, end - last)));
      if (run.records == 0) {
        return std::unexpected(
            Errorf("{}: {} pointers gave no rows after record {}", ErrSchema, entity, last));
      }
      for (std::int64_t i = 0; i < run.records; ++i) {
        const std::int64_t n = last + 1;
        const bool deleted = run.deleted(i);
        for (std::size_t pair = 0; pair < read.size(); ++pair) {
          std::string& identity = run.text(i, read[pair][1]);
          TY_TRY(give(n, pair, run.text(i, read[pair][0]),
                      shared[pair] ? std::string(identity) : std::move(identity), deleted));
        }
        last = n;
      }
    }
    return {};
  }
  for (std::size_t pair = 0; pair < read.size(); ++pair) {
    const std::array<int, 2> asked = {static_cast<int>(positions[read[pair][0]] + 1),
                                      static_cast<int>(positions[read[pair][1]] + 1)};
    for (std::int64_t last = after; last < end;) {
      const std::int64_t before = last;
      nlohmann::json arguments = {
          {"tag", ""},
          {"at", last},
          {"step", 1},
          {"limit", std::min(kPointerBatch, end - last)},
          {"fields", nlohmann::json::array({asked[0], asked[1]})},
      };
      TY_ASSIGN_OR_RETURN(reply answer, request(a, ctx, "pointers", std::move(arguments)));
      for (row& r : answer.Rows) {
        // Appended by another process after this snapshot learned the
        // count: not yet visible here.
        if (r.ID > a.count) continue;
        if (r.ID != last + 1 || r.Values.size() != 2) {
          return std::unexpected(
              Errorf("{}: {} pointers gave record {} with {} values for record {}", ErrSchema,
                     entity, r.ID, r.Values.size(), last + 1));
        }
        TY_TRY(give(r.ID, pair, r.Values[0], std::move(r.Values[1]), r.Deleted));
        last = r.ID;
      }
      if (last == before) {
        return std::unexpected(
            Errorf("{}: {} pointers gave no rows after record {}", ErrSchema, entity, last));
      }
    }
  }
  return {};
}

// Reads the pointer rows of the table of `a` from the fields `pointer` and
// `identity` as eachPointers does.
Status eachPointer(const area& a, const Context& ctx, std::string_view pointer,
                   std::string_view identity,
                   const std::function<void(std::int64_t, pointerRow&&)>& take,
                   std::int64_t after = 0, std::int64_t upTo = -1) {
  const pointerFields fields[] = {{.pointer = pointer, .identity = identity}};
  return eachPointers(
      a, ctx, fields, [&](std::int64_t n, std::size_t, pointerRow&& row) { take(n, std::move(row)); },
      after, upTo);
}

// The parents that the metadata of `s` remembers as sharers of the empty
// shared chains of `link`, with their owners.
std::set<std::int64_t> sharersOf(const snapshot& s, const linkSpec& link) {
  std::set<std::int64_t> out;
  if (link.shared && s.meta != nullptr && s.meta->Shared) {
    if (auto sharers = s.meta->Shared->find(link.Relation); sharers != s.meta->Shared->end()) {
      for (const auto& [parent, owner] : sharers->second) out.insert({parent, owner});
    }
  }
  return out;
}

// The rows of the parents of `link` that a pass over the parent table
// read ahead for its build (keptHeads), taken from the database's keeping;
// none when there are none, or when the table, the metadata or the unit
// of `s` no longer stands as they were read or the rows lack a parent in
// `wanted`.
std::optional<parentRows> takeAhead(snapshot& s, const linkSpec& link,
                                    const std::set<std::int64_t>& wanted) {
  database& db = *s.db;
  auto found = db.readAhead.find(link.parent);
  if (found == db.readAhead.end()) return std::nullopt;
  keptHeads& kept = found->second;
  auto rows = kept.rows.find({link.Head, link.ParentIdentity});
  if (rows == kept.rows.end()) return std::nullopt;
  const std::string entities[] = {link.parent};
  const bool serves =
      keeps(s) && kept.generation == s.position.text() &&
      (s.unit == nullptr || !s.unit->touched.contains(link.parent)) &&
      tableMarks(s, entities) == std::map<std::string, tableMark>{{link.parent, kept.table}};
  if (!serves) {
    db.readAhead.erase(found);
    return std::nullopt;
  }
  parentRows out = std::move(rows->second);
  kept.rows.erase(rows);
  if (kept.rows.empty()) db.readAhead.erase(found);
  // A sharer the metadata has remembered since, with an empty chain, was
  // not read ahead.
  const bool whole = std::ranges::all_of(wanted, [&](std::int64_t n) {
    return n < 1 || n > out.count || out.find(n) != nullptr;
  });
  if (!whole) return std::nullopt;
  return out;
}

// The parent rows of `link` that its build needs, in the active snapshot
// `s`: with those of the parents and owners the metadata remembers as
// sharers of its empty shared chains, which addSharers compares. When
// given `ahead`, the pass over the parent table also reads the rows of
// the other chains the table heads whose children have no index yet, held
// nor kept, into `ahead` for their builds to come.
Result<parentRows> parentRowsOf(snapshot& s, const Context& ctx, const area& parents,
                                const linkSpec& link, aheadRows* ahead) {
  if (std::optional<parentRows> kept = takeAhead(s, link, sharersOf(s, link))) {
    return *std::move(kept);
  }
  std::vector<const linkSpec*> heads{&link};
  const bool mine = s.unit != nullptr && s.unit->touched.contains(link.parent);
  for (const linkSpec& other : s.db->links) {
    if (ahead == nullptr || mine) break;
    if (other.parent != link.parent || other.child == link.child) continue;
    if (std::ranges::any_of(heads, [&](const linkSpec* head) {
          return head->Head == other.Head && head->ParentIdentity == other.ParentIdentity;
        })) {
      continue;
    }
    TY_ASSIGN_OR_RETURN(area * child, areaOf(s, other.child));
    if (!child->chains.empty() || s.db->keptLinks.contains(other.child)) continue;
    TY_ASSIGN_OR_RETURN(int head_at, projectedPosition(*parents.binding, other.Head));
    TY_ASSIGN_OR_RETURN(int identity_at, projectedPosition(*parents.binding, other.ParentIdentity));
    // A computed field is read a pair at a time anyway.
    if (!plainColumn(*parents.binding, static_cast<std::size_t>(head_at - 1)) ||
        !plainColumn(*parents.binding, static_cast<std::size_t>(identity_at - 1))) {
      continue;
    }
    heads.push_back(&other);
  }
  std::vector<pointerFields> fields;
  std::vector<std::set<std::int64_t>> wanted;
  for (const linkSpec* head : heads) {
    fields.push_back({.pointer = head->Head, .identity = head->ParentIdentity});
    wanted.push_back(sharersOf(s, *head));
  }
  std::vector<parentRows> out(heads.size());
  ++s.db->wholeReads[link.parent];
  TY_TRY(eachPointers(parents, ctx, fields, [&](std::int64_t n, std::size_t i, pointerRow&& row) {
    out[i].count = n;
    if (row.next != 0 || row.deleted || wanted[i].contains(n)) {
      out[i].rows.emplace_back(n, std::move(row));
    }
  }));
  for (std::size_t i = 1; i < heads.size(); ++i) {
    (*ahead)[link.parent][{heads[i]->Head, heads[i]->ParentIdentity}] = std::move(out[i]);
  }
  return std::move(out.front());
}

// Gives the owner of parent `n` the scope `flag`. An owner that has no
// entry yet starts from what it reads as without one: live unless it is
// deleted, which the deleted pass marks before it attaches.
void addScope(chainIndex& index, std::int64_t n, std::uint8_t flag) {
  const std::int64_t owner = index.ownerOf(n);
  // A parent whose shared chain another owns has no scope of its own.
  if (owner != n) index.scopes.try_emplace(n, 0);
  if (owner == n && flag == chainIndex::kLiveParent && !index.scopes.contains(n)) return;
  const std::uint8_t plain = index.deleted.contains(owner) ? 0 : chainIndex::kLiveParent;
  index.scopes.try_emplace(owner, plain).first->second |= flag;
}

// Attaches every parent of every chain: the live ones first, so that a live
// parent keeps a list that a deleted one also reaches.
Status attachParents(const Context& ctx, std::vector<pair>& pairs, claimedRows& claimed) {
  for (bool deleted_pass : {false, true}) {
    for (pair& p : pairs) {
      chainIndex& index = *p.index;
      for (const auto& [n, row] : p.parents.rows) {
        if (row.deleted != deleted_pass) continue;
        TY_TRY(ctx.Err());
        if (deleted_pass) index.deleted.insert(n);
        Status attached = index.attach(n, row, *p.children, claimed, p.heads);
        if (!attached) {
          if (deleted_pass) {
            index.stale.insert(n);
            index.scopes[n] = 0;
            continue;
          }
          return std::unexpected(Errorf("{} record {} {}: {}", index.link.parent, n,
                                        index.link.Head, attached.error()));
        }
        addScope(index, n, deleted_pass ? chainIndex::kDeletedParent : chainIndex::kLiveParent);
      }
    }
  }
  return {};
}

// The parents of empty shared chains that the metadata remembers with
// their owner.
Status addSharers(const metadata& meta, pair& p) {
  chainIndex& index = *p.index;
  if (!index.link.shared || !meta.Shared) return {};
  auto sharers = meta.Shared->find(index.link.Relation);
  if (sharers == meta.Shared->end()) return {};
  for (const auto& [parent, owner] : sharers->second) {
    const pointerRow* a = p.parents.find(parent);
    const pointerRow* b = p.parents.find(owner);
    if (a == nullptr || b == nullptr || a->next != b->next || a->identity != b->identity) {
      return schemaMisfit();
    }
    index.share(parent, owner);
  }
  for (const auto& [parent, owner] : sharers->second) index.refreshScope(owner);
  return {};
}

// The soft-deleted children that the metadata remembers with their places.
Status addRemoved(const metadata& meta, pair& p, claimedRows& claimed) {
  chainIndex& index = *p.index;
  if (!meta.Removed) return {};
  auto removed = meta.Removed->find(index.link.Relation);
  if (removed == meta.Removed->end()) return {};
  const std::vector<pointerRow>& children = *p.children;
  for (const auto& [child, place] : removed->second) {
    bool known = child >= 1 && child < std::ssize(children) && child < std::ssize(claimed) &&
                 children[static_cast<std::size_t>(child)].deleted &&
                 !claimed[static_cast<std::size_t>(child)];
    bool placed = place.Owner >= 1 && place.Owner <= p.parents.count && place.Position >= 0;
    if (!known || !placed) return schemaMisfit();
    claimed[static_cast<std::size_t>(child)] = true;
    index.members.set(child, membership{.owner = place.Owner, .position = place.Position});
    index.removed.insert(child);
  }
  return {};
}

// Whether a member of an owner that has only deleted parents, read as
// `row`, is deleted with it: marked deleted in the table with its pointer
// kept, as the earlier release and our flush leave it, or unmarked with its
// pointer negated, as our earlier flushes did. A removed member has none.
bool frozenRow(const pointerRow& row) { return row.next < 0 || (row.next > 0 && row.deleted); }

// Members of an owner that has only deleted parents read as deleted at the
// time the owner was.
void freeze(pair& p) {
  chainIndex& index = *p.index;
  const std::vector<pointerRow>& children = *p.children;
  for (const auto& [child, member] : index.members) {
    const pointerRow& row = children[static_cast<std::size_t>(child)];
    if (!frozenRow(row) || index.scopeOf(member.owner) != chainIndex::kDeletedParent) continue;
    index.frozen[child] = deletedAt(p.parentArea->stamps, member.owner);
  }
}

// How long a file must have stood unchanged before an index that a read
// snapshot read from it is kept: a write within the resolution of the
// file's times (coarse on some file systems) would leave its stamp as it
// was. A write unit's own writes explain the times of the tables it
// wrote, and a commit of our own processes those of the tables it says it
// left so (database::explained); the rule holds for every other change,
// as a program that keeps no metadata of ours may have written just
// before.
constexpr std::chrono::seconds kQuietFile{2};

// Whether the file of the table `entity`, found as `mark`, has stood
// unchanged for kQuietFile or stands as a commit of ours left it.
bool quietFile(const database& db, const std::string& entity, const tableMark& mark) {
  if (db.coarseTimes) return false;
  if (auto explained = db.explained.find(entity);
      explained != db.explained.end() && explained->second == mark.file) {
    return true;
  }
  const auto quiet = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch() - kQuietFile)
                         .count();
  return mark.file.modified <= quiet;
}

// The tables that the chains of `child` are read from, as the snapshot
// `s` knows them now: the child's and each parent's. None when a file
// cannot be looked at.
std::optional<std::map<std::string, tableMark>> marksOf(snapshot& s, std::string_view child) {
  std::vector<std::string> entities;
  for (const linkSpec& link : s.db->links) {
    if (link.child != child) continue;
    for (const std::string& entity : {link.child, link.parent}) {
      if (std::ranges::find(entities, entity) == entities.end()) entities.push_back(entity);
    }
  }
  return tableMarks(s, entities);
}

// Whether the indexes of `s` may still change: those of a write unit
// until its chains are written back for its commit.
bool changing(const snapshot& s) { return s.unit != nullptr && !s.unit->settled; }

// Puts the indexes of `kept` into the areas of `s` as if just built for
// `child`: a write unit that may still change them gets copies of its own
// unless `lent`, any other snapshot the kept ones themselves.
void install(snapshot& s, area& child, const keptChains& kept, bool lent) {
  child.chains.clear();
  for (auto& [name, a] : *s.areas) {
    std::erase_if(a.shared, [&](const auto& index) {
      return index->link.child == child.binding->entity.name;
    });
  }
  for (const std::shared_ptr<const chainIndex>& index : kept.indexes) {
    std::shared_ptr<chainIndex> mine = changing(s) && !lent
                                           ? std::make_shared<chainIndex>(*index)
                                           : std::const_pointer_cast<chainIndex>(index);
    child.chains[mine->link.Key] = mine;
    if (mine->link.shared) {
      if (auto parent = s.areas->find(mine->link.parent); parent != s.areas->end()) {
        parent->second.shared.push_back(mine);
      }
    }
  }
}

// The pointer row of record `n` of `a`.
Result<pointerRow> pointerAt(const area& a, const Context& ctx, std::string_view pointer,
                             std::string_view identity, std::int64_t n) {
  std::optional<pointerRow> out;
  TY_TRY(eachPointer(
      a, ctx, pointer, identity, [&](std::int64_t, pointerRow&& row) { out = std::move(row); },
      n - 1, n));
  if (!out) {
    return std::unexpected(Errorf("{}: {} has no record {}", ErrSchema, a.binding->entity.name, n));
  }
  return *std::move(out);
}

// Whether the tables stand as `kept` has them: the same files, and the
// same record counts but where it has -1.
bool standsAsKept(const std::map<std::string, tableMark>& kept,
                  const std::map<std::string, tableMark>& now) {
  return std::ranges::equal(kept, now, [](const auto& a, const auto& b) {
    return a.first == b.first && a.second.file == b.second.file &&
           (a.second.count == -1 || a.second.count == b.second.count);
  });
}

// Reads the chain of `owner` of the plain (unshared) chain `index` again
// from the tables of `s`, after commits of other processes changed it:
// its parent's head and deletion mark, its members in list order and what
// follows from them (frozen members, the owner's scope), as a build would
// find them. A commit of ours only appends members or moves them within
// their chain, so a chain that loses a member, takes one that another
// owner or chain of `siblings` holds, or does not read as a whole list
// gives ErrSchema: the index is then read again whole.
Status refreshOwner(snapshot& s, const Context& ctx, chainIndex& index,
                    std::span<const std::shared_ptr<const chainIndex>> siblings,
                    std::int64_t owner) {
  const linkSpec& link = index.link;
  TY_ASSIGN_OR_RETURN(area * parents, areaOf(s, link.parent));
  TY_ASSIGN_OR_RETURN(area * children, areaOf(s, link.child));
  if (owner < 1 || owner > parents->count) return schemaMisfit();
  TY_ASSIGN_OR_RETURN(pointerRow parent,
                      pointerAt(*parents, ctx, link.Head, link.ParentIdentity, owner));
  std::vector<std::int64_t> list;
  std::vector<pointerRow> rows;
  std::set<std::int64_t> walked;
  for (std::int64_t n = parent.next; n != 0;) {
    TY_TRY(ctx.Err());
    if (n < 1 || n > children->count || !walked.insert(n).second || index.removed.contains(n)) {
      return schemaMisfit();
    }
    if (const membership* member = index.members.find(n);
        member != nullptr && member->owner != owner) {
      return schemaMisfit();
    }
    for (const auto& sibling : siblings) {
      if (sibling.get() != &index && sibling->members.contains(n)) return schemaMisfit();
    }
    TY_ASSIGN_OR_RETURN(pointerRow row,
                        pointerAt(*children, ctx, link.Next, link.ChildIdentity, n));
    const bool linked = row.next > 0 && !row.deleted;
    if (row.identity != parent.identity || row.next == 0 || (!parent.deleted && !linked)) {
      return schemaMisfit();
    }
    list.push_back(n);
    const std::int64_t next = following(row.next);
    rows.push_back(std::move(row));
    if (next == n) break;
    n = next;
  }
  for (std::int64_t member : index.membersOf(owner)) {
    if (!index.removed.contains(member) && !walked.contains(member)) return schemaMisfit();
  }
  if (parent.deleted) {
    index.deleted.insert(owner);
    index.scopes[owner] = chainIndex::kDeletedParent;
  } else {
    index.deleted.erase(owner);
    if (owner <= index.plainParents) {
      index.scopes.erase(owner);
    } else {
      index.scopes[owner] = chainIndex::kLiveParent;
    }
  }
  index.stale.erase(owner);
  for (std::size_t i = 0; i < list.size(); ++i) {
    const membership place{.owner = owner, .position = static_cast<std::int64_t>(i)};
    if (membership* member = index.members.find(list[i]); member != nullptr) {
      *member = place;
    } else {
      index.place(list[i], place);
    }
    index.frozen.erase(list[i]);
    if (frozenRow(rows[i]) && parent.deleted) {
      index.frozen[list[i]] = deletedAt(parents->stamps, owner);
    }
  }
  index.touch(owner);
  index.needsSort = true;
  return {};
}

// Reads again the owners of `kept.refresh` (refreshOwner), and puts the
// records the child table gained into the order, each index on a copy of
// its own when another snapshot still holds it.
Status refreshOwners(snapshot& s, const Context& ctx, keptChains& kept) {
  for (std::shared_ptr<const chainIndex>& held : kept.indexes) {
    TY_ASSIGN_OR_RETURN(area * children, areaOf(s, held->link.child));
    auto owners = kept.refresh.find(held->link.Relation);
    if (owners == kept.refresh.end() && held->sortedCount == children->count) continue;
    if (held.use_count() > 1) held = std::make_shared<chainIndex>(*held);
    auto& index = const_cast<chainIndex&>(*held);
    if (owners != kept.refresh.end()) {
      if (index.link.shared) return schemaMisfit();
      for (std::int64_t owner : owners->second) {
        TY_TRY(refreshOwner(s, ctx, index, kept.indexes, owner));
      }
    }
    index.needsSort = true;
    index.sortIfNeeded(children->count);
    index.dirty.clear();
  }
  return {};
}

// Serves the chains of `child` from what the database kept, when that
// still matches the tables, once the owners that other processes' commits
// changed are read again; tells whether it did.
bool adoptKept(snapshot& s, const Context& ctx, area& child) {
  database& db = *s.db;
  auto found = db.keptLinks.find(child.binding->entity.name);
  if (found == db.keptLinks.end() || !keeps(s)) return false;
  keptChains& kept = found->second;
  if (kept.generation != s.position.text()) return false;
  if (s.unit != nullptr) {
    for (const auto& [entity, mark] : kept.tables) {
      if (s.unit->touched.contains(entity)) return false;
    }
  }
  std::optional<std::map<std::string, tableMark>> now = marksOf(s, child.binding->entity.name);
  if (!now || !standsAsKept(kept.tables, *now)) {
    db.keptLinks.erase(found);
    return false;
  }
  if (std::ranges::any_of(kept.tables, [](const auto& mark) { return mark.second.count == -1; })) {
    Status refreshed = refreshOwners(s, ctx, kept);
    std::optional<std::map<std::string, tableMark>> after =
        refreshed ? marksOf(s, child.binding->entity.name) : std::nullopt;
    if (!after || *after != *now) {
      db.keptLinks.erase(found);
      return false;
    }
    kept.tables = *std::move(now);
    kept.refresh.clear();
    now = kept.tables;
  }
  if (s.unit != nullptr) {
    for (const auto& [entity, mark] : *now) lookedAt(*s.unit, entity, mark.file);
  }
  // A write unit changes the indexes in place when no other snapshot holds
  // them: they leave the database's keeping for the unit's.
  const bool lend = changing(s) && std::ranges::all_of(kept.indexes, [](const auto& index) {
                      return index.use_count() == 1;
                    });
  if (!lend) {
    install(s, child, kept, false);
    return true;
  }
  const std::string name = child.binding->entity.name;
  keptChains& mine = s.unit->lent[name] = std::move(found->second);
  db.keptLinks.erase(found);
  install(s, child, mine, true);
  return true;
}

// The indexes of `child` that `s` holds, as they would be kept; only a
// snapshot whose indexes no longer change keeps any.
keptChains keptFrom(snapshot& s, const area& child, std::map<std::string, tableMark> tables) {
  keptChains out{.generation = s.position.text(), .tables = std::move(tables), .indexes = {}};
  for (const linkSpec& link : s.db->links) {
    if (link.child != child.binding->entity.name) continue;
    auto index = child.chains.find(link.Key);
    if (index != child.chains.end()) out.indexes.push_back(index->second);
  }
  return out;
}

// Whether the files of `marks` stood quiet (quietFile), but for those the
// unit of `s` (if any) wrote: its own writes explain their times.
bool quietBesides(const snapshot& s, const std::map<std::string, tableMark>& marks) {
  return std::ranges::all_of(marks, [&](const auto& mark) {
    return (s.unit != nullptr && s.unit->touched.contains(mark.first)) ||
           quietFile(*s.db, mark.first, mark.second);
  });
}

// Tells the write unit of `s` what it found of the tables of the chains of
// `child` before and after it read them (none where it could not look).
// A table that changed meanwhile, and one that had not stood quiet and
// that the unit had not written, may hold a write the index does not
// show: the unit keeps none of its indexes.
void readFor(snapshot& s, std::string_view child,
             const std::optional<std::map<std::string, tableMark>>& before,
             const std::optional<std::map<std::string, tableMark>>& after) {
  unit& u = *s.unit;
  if (!before || !after) {
    for (const linkSpec& link : s.db->links) {
      if (link.child != child) continue;
      u.foreign.insert(link.child);
      u.foreign.insert(link.parent);
    }
    return;
  }
  for (const auto& marks : {*before, *after}) {
    for (const auto& [entity, mark] : marks) lookedAt(u, entity, mark.file);
  }
  for (const auto& [entity, mark] : *before) {
    if (!u.touched.contains(entity) && !quietFile(*s.db, entity, mark)) u.foreign.insert(entity);
  }
}

// Whether the write unit of `s` has changed nothing that the chains of
// `child` are read from: no table of theirs, no stamp of their rows, none
// of their metadata. What it builds of them then shows the tables as the
// unit found them, as a read snapshot's build would.
bool unchangedFor(const snapshot& s, std::string_view child) {
  const unit& u = *s.unit;
  // Whether `changes`, keyed by a name and a record number, holds any
  // record of `name`.
  const auto names = [](const auto& changes, const std::string& name) {
    using key = typename std::decay_t<decltype(changes)>::key_type;
    auto at = changes.lower_bound(key{name, std::numeric_limits<std::int64_t>::min()});
    return at != changes.end() && at->first.first == name;
  };
  return std::ranges::none_of(s.db->links, [&](const linkSpec& link) {
    if (link.child != child) return false;
    return u.touched.contains(link.child) || u.touched.contains(link.parent) ||
           names(u.changes.rows, link.child) || names(u.changes.rows, link.parent) ||
           names(u.changes.shared, link.Relation) || names(u.changes.removed, link.Relation);
  });
}

// Builds the chains of `child` (buildLinks) and keeps them when they were
// read while no other process could write the tables, and the tables did
// not change meanwhile. In a shared workspace that takes the gate: a read
// snapshot, which left it once it began, takes it back for the build when
// it is free at once, and keeps nothing when it is not. A write unit
// that may still change them keeps them only if it commits, once its
// last check finds the tables written by nobody else (settleLinks); but
// when it has changed nothing they were read from, they are lent to it
// as kept ones are (adoptKept), so that a unit that rolls back without
// touching them gives them to the next snapshot rather than leaving it
// the same build.
Status buildAndKeep(snapshot& s, const Context& ctx, area& child) {
  database& db = *s.db;
  const std::string& name = child.binding->entity.name;
  if (!keeps(s)) return buildLinks(s, ctx, name);
  bool entered = false;
  if (db.shared() && !s.gated) {
    if (!db.workspace->region(0, workspace::exclusiveLock)) return buildLinks(s, ctx, name);
    entered = true;
  }
  std::optional<std::map<std::string, tableMark>> before = marksOf(s, name);
  aheadRows ahead;
  Status built = buildLinks(s, ctx, name, before ? &ahead : nullptr);
  std::optional<std::map<std::string, tableMark>> after;
  if (built && before) after = marksOf(s, name);
  if (entered) db.workspace->leave();
  TY_TRY(built);
  // Whether the tables stood still through the build, as nobody else wrote.
  const bool steady = before && after && *before == *after && quietBesides(s, *before);
  if (steady) {
    for (auto& [entity, rows] : ahead) {
      keptHeads& kept = db.readAhead[entity];
      if (kept.generation != s.position.text() || kept.table != before->at(entity)) {
        kept = keptHeads{.generation = s.position.text(), .table = before->at(entity), .rows = {}};
      }
      for (auto& [fields, read] : rows) kept.rows[fields] = std::move(read);
    }
  }
  if (changing(s)) {
    readFor(s, name, before, after);
    if (steady && unchangedFor(s, name)) {
      s.unit->lent[name] = keptFrom(s, child, std::move(*before));
    }
    return {};
  }
  if (!steady) return {};
  keptChains kept = keptFrom(s, child, std::move(*before));
  if (s.unit != nullptr) {
    s.unit->built[name] = std::move(kept);
  } else {
    db.keptLinks[name] = std::move(kept);
  }
  return {};
}

// Serves the chains of `child` whole: those the snapshot holds unless they
// are partial, else those the database kept, else a build.
Status ensureWhole(snapshot& s, const Context& ctx, area& child) {
  const bool whole = std::ranges::none_of(
      child.chains, [](const auto& entry) { return entry.second->partial; });
  if (!child.chains.empty() && whole) return {};
  child.chains.clear();
  if (adoptKept(s, ctx, child)) return {};
  return buildAndKeep(s, ctx, child);
}

// Reads the chain of `owner` of the partial index `index` of `child` on its
// own: its parent's head and each member in list order, as attach reads
// them under a live parent, and the removed members the metadata places
// under it, as addRemoved does. A chain that a reading of its own cannot
// vouch for gives false and leaves the index as it was; one read gives
// true, and its members join the index.
Result<bool> walkOwner(snapshot& s, const Context& ctx, const area& child, chainIndex& index,
                       std::int64_t owner) {
  const linkSpec& link = index.link;
  TY_ASSIGN_OR_RETURN(area * parents, areaOf(s, link.parent));
  // A record some chain of the child already holds.
  const auto taken = [&](std::int64_t n) {
    return std::ranges::any_of(child.chains,
                               [&](const auto& entry) { return entry.second->members.contains(n); });
  };
  // Reads one pointer row; none where it cannot, which a build settles.
  const auto rowOf = [&](const area& a, std::string_view pointer, std::string_view identity,
                         std::int64_t n) -> Result<std::optional<pointerRow>> {
    Result<pointerRow> row = pointerAt(a, ctx, pointer, identity, n);
    if (row) return std::optional(*std::move(row));
    TY_TRY(ctx.Err());
    return std::nullopt;
  };
  if (owner < 1 || owner > parents->count) return false;
  TY_ASSIGN_OR_RETURN(std::optional<pointerRow> parent,
                      rowOf(*parents, link.Head, link.ParentIdentity, owner));
  // A deleted parent's chain may go to a live one that reaches it, which
  // only the whole table tells.
  if (!parent || parent->deleted || parent->next < 0) return false;
  std::vector<std::int64_t> list;
  std::set<std::int64_t> walked;
  for (std::int64_t n = parent->next; n != 0;) {
    TY_TRY(ctx.Err());
    if (n < 1 || n > child.count || !walked.insert(n).second || taken(n)) return false;
    TY_ASSIGN_OR_RETURN(std::optional<pointerRow> row,
                        rowOf(child, link.Next, link.ChildIdentity, n));
    if (!row || row->identity != parent->identity || row->next <= 0 || row->deleted) return false;
    list.push_back(n);
    if (row->next == n) break;
    n = row->next;
  }
  // The owner's members: its linked children in list order, then the
  // removed ones in their remembered places.
  std::vector<std::pair<std::int64_t, membership>> chain;
  for (std::size_t i = 0; i < list.size(); ++i) {
    chain.emplace_back(list[i],
                       membership{.owner = owner, .position = static_cast<std::int64_t>(i)});
  }
  std::vector<std::int64_t> removed;
  if (s.meta != nullptr && s.meta->Removed) {
    if (auto places = s.meta->Removed->find(link.Relation); places != s.meta->Removed->end()) {
      for (const auto& [n, place] : places->second) {
        if (place.Owner != owner) continue;
        if (n < 1 || n > child.count || walked.contains(n) || taken(n) || place.Position < 0) {
          return false;
        }
        TY_ASSIGN_OR_RETURN(std::optional<pointerRow> row,
                            rowOf(child, link.Next, link.ChildIdentity, n));
        if (!row || !row->deleted) return false;
        chain.emplace_back(n, membership{.owner = owner, .position = place.Position});
        removed.push_back(n);
      }
    }
  }
  index.removed.insert(removed.begin(), removed.end());
  index.walked.insert(owner);
  index.placeOwner(owner, std::move(chain));
  index.sortedCount = child.count;
  return true;
}

// Whether the read snapshot `s` learns the owners of the parents of the
// shared chain `link` a parent at a time: its child has no other chain,
// whose claims a build would weigh.
bool ownersAlone(const snapshot& s, const linkSpec& link) {
  if (s.unit != nullptr || !keeps(s)) return false;
  return std::ranges::count(s.db->links, link.child, &linkSpec::child) == 1;
}

// Serves the parents of the shared chain `link` with the owners a build
// would give them, in the read snapshot `s`: the chain's index whole when
// the snapshot or the database holds it, else a partial one in the
// parent's area that learns each parent's owner as it is read
// (readOwners), starting from the sharers the metadata remembers, checked
// as addSharers checks them.
Status ensureOwners(snapshot& s, const Context& ctx, const linkSpec& link) {
  TY_ASSIGN_OR_RETURN(area * child, areaOf(s, link.child));
  TY_ASSIGN_OR_RETURN(area * parents, areaOf(s, link.parent));
  if (!child->chains.empty()) return ensureWhole(s, ctx, *child);
  if (std::ranges::any_of(parents->shared, [&](const auto& index) {
        return index->link.Relation == link.Relation;
      })) {
    return {};
  }
  if (adoptKept(s, ctx, *child)) return {};
  auto index = std::make_shared<chainIndex>();
  index->link = link;
  index->partial = true;
  index->plainParents = parents->count;
  index->children = child;
  if (s.meta != nullptr && s.meta->Shared) {
    if (auto sharers = s.meta->Shared->find(link.Relation); sharers != s.meta->Shared->end()) {
      for (const auto& [parent, owner] : sharers->second) {
        Result<pointerRow> a = pointerAt(*parents, ctx, link.Head, link.ParentIdentity, parent);
        Result<pointerRow> b = pointerAt(*parents, ctx, link.Head, link.ParentIdentity, owner);
        if (!a || !b || a->next != b->next || a->identity != b->identity) {
          TY_TRY(ctx.Err());
          return ensureWhole(s, ctx, *child);
        }
        index->share(parent, owner);
        index->walked.insert(parent);
      }
    }
  }
  parents->shared.push_back(std::move(index));
  return {};
}

// The parents of `a` whose identity text is `identity`, by ascending record
// number, read through a tag of every record whose key begins with the
// identity field: one of the table's native orders first, which the index
// file holds, as a temporary order may have to be built; none when no tag
// bounds the identity.
Result<std::optional<std::vector<std::pair<std::int64_t, pointerRow>>>> sameIdentity(
    const area& a, const Context& ctx, const linkSpec& link, const std::string& identity) {
  const binding& b = *a.binding;
  TY_ASSIGN_OR_RETURN(int head_at, projectedPosition(b, link.Head));
  TY_ASSIGN_OR_RETURN(int identity_at, projectedPosition(b, link.ParentIdentity));
  const dict::Field& head = b.projected[static_cast<std::size_t>(head_at - 1)];
  Result<value::Value> value =
      decodeField(b.projected[static_cast<std::size_t>(identity_at - 1)], identity);
  if (!value) return std::nullopt;
  const store::Filter filter{
      .All = true,
      .Conditions = {store::Condition{
          .Field = link.ParentIdentity, .Op = store::Op(OpEqual), .Value = *std::move(value)}}};
  std::vector<const std::string*> tags;
  for (const auto& [name, tag] : b.native) {
    if (b.tags.contains(tag)) tags.push_back(&tag);
  }
  for (const auto& [tag, index] : b.tags) tags.push_back(&tag);
  for (const std::string* name : tags) {
    const std::string& tag = *name;
    const Index& index = b.tags.at(tag);
    if (!index.Filter.empty() || index.Unique || !index.Normalizer.empty()) continue;
    const keyScope bounds = scope(b, a.widths, tag, filter);
    if (bounds.empty || bounds.low.empty()) continue;
    std::vector<std::pair<std::int64_t, pointerRow>> out;
    for (std::int64_t at = 0;;) {
      nlohmann::json arguments = {{"tag", tag},
                                  {"at", at},
                                  {"step", 1},
                                  {"limit", kPointerBatch},
                                  {"fields", nlohmann::json::array({head_at, identity_at})}};
      bounds.apply(arguments);
      TY_ASSIGN_OR_RETURN(reply answer, request(a, ctx, "pointers", std::move(arguments)));
      for (row& r : answer.Rows) {
        if (r.Values.size() != 2) return std::nullopt;
        if (r.ID > a.count || r.Values[1] != identity) continue;
        Result<value::Value> next = decodeField(head, r.Values[0]);
        if (!next || next->Kind() != value::Integer || next->IsNull()) return std::nullopt;
        out.emplace_back(r.ID, pointerRow{.next = *next->Integer(),
                                          .identity = std::move(r.Values[1]),
                                          .deleted = r.Deleted});
      }
      if (std::ssize(answer.Rows) < kPointerBatch) break;
      at = answer.Rows.back().ID;
    }
    std::ranges::sort(out, {}, &std::pair<std::int64_t, pointerRow>::first);
    return out;
  }
  return std::nullopt;
}

// Follows the chain of the parent row `parent` through the child area
// `children` as attach does, claiming its members in `claimed`; false for
// a chain that attach would refuse.
Result<bool> followsAsBuilt(const area& children, const Context& ctx, const linkSpec& link,
                            const pointerRow& parent, std::set<std::int64_t>& claimed) {
  for (std::int64_t n = parent.next;;) {
    if (n < 1 || n > children.count || !claimed.insert(n).second) return false;
    Result<pointerRow> member = pointerAt(children, ctx, link.Next, link.ChildIdentity, n);
    if (!member) {
      TY_TRY(ctx.Err());
      return false;
    }
    const bool linked = member->next > 0 && !member->deleted;
    if (member->identity != parent.identity || member->next == 0 || (!parent.deleted && !linked)) {
      return false;
    }
    const std::int64_t next = following(member->next);
    if (next == n) return true;
    n = next;
  }
}

// Learns the owner of the parent `n` of the partial shared index `index`
// of the parent area `a`, with those of every parent of its identity;
// marks the index unsure where a build might decide otherwise.
Status readOwner(const area& a, const Context& ctx, chainIndex& index, std::int64_t n) {
  const linkSpec& link = index.link;
  Result<pointerRow> own = pointerAt(a, ctx, link.Head, link.ParentIdentity, n);
  if (!own) TY_TRY(ctx.Err());
  if (!own || own->next < 0) {
    index.unsure = true;
    return {};
  }
  if (own->next == 0) {
    index.walked.insert(n);
    return {};
  }
  TY_ASSIGN_OR_RETURN(auto same, sameIdentity(a, ctx, link, own->identity));
  const auto found = [&](const auto& entry) {
    return entry.first == n && entry.second.next == own->next && entry.second.deleted == own->deleted;
  };
  if (!same || std::ranges::none_of(*same, found)) {
    index.unsure = true;
    return {};
  }
  // As attachParents: the live parents first, each pass in record order.
  headMap heads;
  std::set<std::int64_t> claimed;
  std::vector<std::pair<std::int64_t, std::int64_t>> owners;
  for (bool deleted_pass : {false, true}) {
    for (const auto& [parent, row] : *same) {
      if (row.deleted != deleted_pass || row.next == 0) continue;
      if (row.next < 0) {
        index.unsure = true;
        return {};
      }
      if (auto taken = heads.find(row.next); taken != heads.end()) {
        owners.emplace_back(parent, taken->second);
        continue;
      }
      TY_ASSIGN_OR_RETURN(bool attached, followsAsBuilt(*index.children, ctx, link, row, claimed));
      if (!attached) {
        index.unsure = true;
        return {};
      }
      heads[row.next] = parent;
      owners.emplace_back(parent, parent);
    }
  }
  // The sharers the metadata remembers keep the owner it gives them.
  for (const auto& [parent, owner] : owners) {
    if (index.walked.insert(parent).second) index.share(parent, owner);
  }
  return {};
}

// Reads back the chain of `owner` of `index` as the unit's flush wrote it,
// and checks that the tables hold what the index does: each parent's head,
// identity and deletion mark, each linked member's next pointer, identity
// and mark (set under no live parent), and each removed member unlinked
// and deleted.
Status checkOwner(snapshot& s, const Context& ctx, const chainIndex& index, std::int64_t owner) {
  const linkSpec& link = index.link;
  TY_ASSIGN_OR_RETURN(area * parents, areaOf(s, link.parent));
  TY_ASSIGN_OR_RETURN(area * children, areaOf(s, link.child));
  std::vector<std::int64_t> kept;
  std::vector<std::int64_t> removed;
  if (auto range = index.ranges.find(owner); range != index.ranges.end()) {
    for (std::size_t i = range->second.first; i < range->second.second; ++i) {
      const std::int64_t member = index.order[i];
      (index.removed.contains(member) ? removed : kept).push_back(member);
    }
  }
  auto differs = [&](std::string_view what, std::int64_t n) {
    return std::unexpected(Errorf("{}: {} owner {}: {} record {} reads back otherwise", ErrSchema,
                                  link.Relation, owner, what, n));
  };
  const bool linked = (index.scopeOf(owner) & chainIndex::kLiveParent) != 0;
  const std::int64_t head = kept.empty() ? 0 : kept.front();
  std::string identity;
  for (std::int64_t parent : index.parentsOf(owner)) {
    TY_ASSIGN_OR_RETURN(pointerRow row,
                        pointerAt(*parents, ctx, link.Head, link.ParentIdentity, parent));
    if (row.next != head || row.deleted != index.deleted.contains(parent) ||
        (parent != owner && row.identity != identity)) {
      return differs(link.parent, parent);
    }
    if (parent == owner) identity = row.identity;
  }
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const std::int64_t next = i + 1 < kept.size() ? kept[i + 1] : kept[i];
    TY_ASSIGN_OR_RETURN(pointerRow row,
                        pointerAt(*children, ctx, link.Next, link.ChildIdentity, kept[i]));
    if (row.next != next || row.identity != identity || row.deleted == linked) {
      return differs(link.child, kept[i]);
    }
  }
  for (std::int64_t member : removed) {
    TY_ASSIGN_OR_RETURN(pointerRow row,
                        pointerAt(*children, ctx, link.Next, link.ChildIdentity, member));
    if (row.next != 0 || !row.deleted) return differs(link.child, member);
  }
  return {};
}

// Gives the area `child` of the read snapshot `s` a partial index of each
// of its chains, holding no owner yet.
Status partialChains(snapshot& s, area& child) {
  for (const linkSpec& link : s.db->links) {
    if (link.child != child.binding->entity.name) continue;
    TY_ASSIGN_OR_RETURN(area * parents, areaOf(s, link.parent));
    auto index = std::make_shared<chainIndex>();
    index->link = link;
    index->partial = true;
    index->members = memberTable::sparse();
    index->plainParents = parents->count;
    index->reader = &s;
    child.chains[link.Key] = std::move(index);
  }
  return {};
}

// Whether the read snapshot `s` learns the places of the records of
// `entity` that `select` meets one by one: every chain of the entity is
// plain and none is the order it reads by, whose walk needs the chain.
bool membersAlone(const snapshot& s, std::string_view entity, const store::Select& select) {
  if (s.unit != nullptr || !keeps(s)) return false;
  bool child = false;
  for (const linkSpec& link : s.db->links) {
    if (link.child != entity) continue;
    if (link.shared || link.Key == select.Key) return false;
    child = true;
  }
  return child;
}

// Learns the place of record `n` of the child area `child` in the partial
// index `index` of the read snapshot `s` (readMembers); marks the index
// unsure where a build might decide otherwise.
Status readMember(snapshot& s, const Context& ctx, const area& child, chainIndex& index,
                  std::int64_t n) {
  const linkSpec& link = index.link;
  TY_ASSIGN_OR_RETURN(area * parents, areaOf(s, link.parent));
  Result<pointerRow> row = pointerAt(child, ctx, link.Next, link.ChildIdentity, n);
  if (!row) {
    TY_TRY(ctx.Err());
    index.unsure = true;
    return {};
  }
  // The owners whose chains may hold the record: the one the metadata
  // remembers it removed from, else every parent of its identity that
  // heads a chain.
  std::vector<std::int64_t> owners;
  std::optional<std::int64_t> remembered;
  if (s.meta != nullptr && s.meta->Removed) {
    if (auto places = s.meta->Removed->find(link.Relation); places != s.meta->Removed->end()) {
      if (auto place = places->second.find(n); place != places->second.end()) {
        remembered = place->second.Owner;
      }
    }
  }
  if (remembered) {
    owners.push_back(*remembered);
  } else if (row->next == 0) {
    // Unlinked and not removed: in no chain.
    index.outside.insert(n);
    return {};
  } else if (row->next < 0 || row->deleted) {
    // Frozen under a deleted parent, or a chain a build refuses.
    index.unsure = true;
    return {};
  } else {
    TY_ASSIGN_OR_RETURN(auto same, sameIdentity(*parents, ctx, link, row->identity));
    if (!same) {
      index.unsure = true;
      return {};
    }
    // A deleted one among them is not read alone (walkOwner).
    for (const auto& [parent, head] : *same) {
      if (head.next != 0) owners.push_back(parent);
    }
  }
  for (std::int64_t owner : owners) {
    if (index.walked.contains(owner)) continue;
    if (index.walked.size() >= chainIndex::kMostOwnersRead) {
      index.unsure = true;
      return {};
    }
    TY_ASSIGN_OR_RETURN(bool read, walkOwner(s, ctx, child, index, owner));
    if (!read) {
      index.unsure = true;
      return {};
    }
  }
  if (index.members.contains(n)) return {};
  if (remembered) {
    index.unsure = true;
    return {};
  }
  index.outside.insert(n);
  return {};
}

// The child entities of the chains of `relations`.
std::set<std::string> childrenOf(const database& db, const std::set<std::string>& relations) {
  std::set<std::string> out;
  for (const linkSpec& link : db.links) {
    if (relations.contains(link.Relation)) out.insert(link.child);
  }
  return out;
}

}  // namespace

std::optional<std::map<std::string, tableMark>> tableMarks(snapshot& s,
                                                           std::span<const std::string> entities) {
  std::map<std::string, tableMark> out;
  for (const std::string& entity : entities) {
    auto found = s.areas->find(entity);
    if (found == s.areas->end()) return std::nullopt;
    std::optional<fileStamp> stamp = stampOf(found->second);
    if (!stamp) return std::nullopt;
    out[entity] = tableMark{.file = *stamp, .count = found->second.count};
  }
  return out;
}

bool quietFiles(const database& db, const std::map<std::string, tableMark>& marks) {
  return std::ranges::all_of(
      marks, [&](const auto& mark) { return quietFile(db, mark.first, mark.second); });
}

void lookedAt(unit& u, const std::string& entity, const std::optional<fileStamp>& now) {
  if (!now) {
    u.foreign.insert(entity);
    return;
  }
  auto [known, fresh] = u.known.try_emplace(entity, *now);
  if (!fresh && known->second != *now) u.foreign.insert(entity);
  known->second = *now;
}

void wroteTo(unit& u, const std::string& entity, const std::optional<fileStamp>& now) {
  if (!now) {
    u.foreign.insert(entity);
    return;
  }
  u.known[entity] = *now;
}

bool keeps(const snapshot& s) {
  return !s.exclusive && !s.db->coarseTimes && (s.unit == nullptr || s.unit->dir.empty());
}

Result<std::vector<linkSpec>> links(std::span<const Chain> chains,
                                    const dict::Dictionary& dictionary) {
  std::vector<linkSpec> out;
  for (const Chain& chain : chains) {
    auto relation = std::ranges::find(dictionary.relations, chain.Relation, &dict::Relation::name);
    if (relation == dictionary.relations.end() || !relation->many || relation->name.empty() ||
        relation->from_keys.size() != 1 || relation->to_keys.size() != 1 || chain.Key.empty() ||
        chain.Position.empty()) {
      return std::unexpected(Error(ErrSchema));
    }
    auto parent = std::ranges::find(dictionary.entities, relation->from, &dict::Entity::name);
    if (parent == dictionary.entities.end() || parent->key.size() != 1) {
      return std::unexpected(Error(ErrSchema));
    }
    linkSpec link;
    static_cast<Chain&>(link) = chain;
    link.parent = relation->from;
    link.child = relation->to;
    link.owner = relation->to_keys.front();
    link.parentKey = relation->from_keys.front();
    link.shared = link.parentKey != parent->key.front();
    out.push_back(std::move(link));
  }
  return out;
}

Status validate(const linkSpec& link,
                const std::map<std::string, std::shared_ptr<const binding>>& tables) {
  auto parent = tables.find(link.parent);
  auto child = tables.find(link.child);
  if (parent == tables.end() || child == tables.end() || link.parent == link.child) {
    return schemaMisfit();
  }
  const binding& p = *parent->second;
  const binding& c = *child->second;
  bool kinds = (link.Count.empty() || boundAs(p, link.Count, value::Integer)) &&
               boundAs(p, link.Head, value::Integer) && boundAs(c, link.Next, value::Integer) &&
               boundAs(p, link.ParentIdentity, value::Text) &&
               boundAs(c, link.ChildIdentity, value::Text) &&
               boundAs(p, link.parentKey, value::Integer) &&
               boundAs(c, link.owner, value::Integer) && boundAs(c, link.Position, value::Integer);
  if (!kinds) return schemaMisfit();
  auto key = std::ranges::find(c.entity.search_keys, link.Key, &dict::SearchKey::name);
  const std::vector<std::string> cursor{link.owner, link.Position, c.entity.key.front()};
  if (key == c.entity.search_keys.end() || key->CursorFields() != cursor) return schemaMisfit();
  return {};
}

Status chainIndex::attach(std::int64_t parent, const pointerRow& row,
                          std::span<const pointerRow> children, claimedRows& claimed,
                          headMap& heads) {
  const std::int64_t head = row.next;
  if (head == 0) return {};
  if (head < 0) {
    return std::unexpected(Errorf("{}: negative head {}", ErrSchema, head));
  }
  const std::int64_t rows = std::ssize(children);
  if (link.shared) {
    if (auto taken = heads.find(head); taken != heads.end()) {
      if (head >= rows || children[static_cast<std::size_t>(head)].identity != row.identity) {
        return std::unexpected(Errorf("{}: {} RECNO {} heads a chain of another identity",
                                      ErrSchema, link.child, head));
      }
      share(parent, taken->second);
      return {};
    }
  }
  // The children walked are claimed as they come, so that a chain that
  // comes back on itself meets a child claimed; a chain that does not
  // attach gives them back.
  std::vector<std::int64_t> list;
  const auto refuse = [&](std::string_view what, std::int64_t n) -> Status {
    for (std::int64_t taken : list) claimed[static_cast<std::size_t>(taken)] = false;
    return std::unexpected(Errorf("{}: {} {} RECNO {}", ErrSchema, what, link.child, n));
  };
  for (std::int64_t n = head;;) {
    if (n < 1 || n >= rows || n >= std::ssize(claimed) || claimed[static_cast<std::size_t>(n)]) {
      return refuse("invalid or reused", n);
    }
    const pointerRow& member = children[static_cast<std::size_t>(n)];
    bool linked = member.next > 0 && !member.deleted;
    if (member.identity != row.identity || member.next == 0 || (!row.deleted && !linked)) {
      return refuse("inconsistent", n);
    }
    claimed[static_cast<std::size_t>(n)] = true;
    list.push_back(n);
    std::int64_t next = following(member.next);
    if (next == n) break;
    n = next;
  }
  if (link.shared) {
    // Parents attach by ascending record number, and mostly head chains
    // that begin in the same order: the hint saves a search of the tree.
    heads.emplace_hint(heads.end(), head, parent);
    share(parent, parent);
  }
  for (std::size_t i = 0; i < list.size(); ++i) {
    members.set(list[i], membership{.owner = parent, .position = static_cast<std::int64_t>(i)});
  }
  return {};
}

void chainIndex::finish(std::int64_t count) {
  order.clear();
  ranges.clear();
  added.clear();
  sortedCount = count;
  std::int64_t highest = partial ? 0 : count;
  std::int64_t owners = 0;
  bool numbered = true;
  for (const auto& [n, member] : members) {
    highest = std::max(highest, n);
    owners = std::max(owners, member.owner);
    numbered = numbered && member.owner >= 1;
  }
  this->placed += members.size();
  order.reserve(partial ? members.size()
                        : static_cast<std::size_t>(std::max<std::int64_t>(highest, 0)));
  // The members in chain order: by owner, then position, then record
  // number. The owners of a whole index are the parent's record numbers,
  // which a count of each owner's members lays out in one pass; within an
  // owner they come by record number, and only a chain whose positions
  // do not follow its record numbers is sorted. A partial index's few
  // members, of owners that may be far apart, are sorted whole.
  if (!partial && numbered) {
    // By owner, the index in places where its members begin.
    std::vector<std::size_t> starts(static_cast<std::size_t>(owners) + 2, 0);
    for (const auto& [n, member] : members) ++starts[static_cast<std::size_t>(member.owner) + 1];
    for (std::size_t o = 1; o < starts.size(); ++o) starts[o] += starts[o - 1];
    // (position, record number) of each member, by owner.
    std::vector<std::pair<std::int64_t, std::int64_t>> places(members.size());
    std::vector<std::size_t> next(starts.begin(), starts.end() - 1);
    for (const auto& [n, member] : members) {
      places[next[static_cast<std::size_t>(member.owner)]++] = {member.position, n};
    }
    for (std::size_t o = 1; o + 1 < starts.size(); ++o) {
      const auto first = places.begin() + static_cast<std::ptrdiff_t>(starts[o]);
      const auto last = places.begin() + static_cast<std::ptrdiff_t>(starts[o + 1]);
      if (first == last) continue;
      if (!std::is_sorted(first, last)) std::sort(first, last);
      for (auto at = first; at != last; ++at) order.push_back(at->second);
      ranges.emplace_hint(ranges.end(), static_cast<std::int64_t>(o),
                          std::pair{starts[o], starts[o + 1]});
    }
  } else {
    std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>> placed;
    placed.reserve(members.size());
    for (const auto& [n, member] : members) placed.emplace_back(member.owner, member.position, n);
    std::ranges::sort(placed);
    for (std::size_t i = 0; i < placed.size();) {
      const std::int64_t owner = std::get<0>(placed[i]);
      const std::size_t first = order.size();
      for (; i < placed.size() && std::get<0>(placed[i]) == owner; ++i) {
        order.push_back(std::get<2>(placed[i]));
      }
      ranges.emplace_hint(ranges.end(), owner, std::pair{first, order.size()});
    }
  }
  // A partial index's few members are found in order itself: a rank up to
  // the highest of them would cost the table's size.
  if (partial) {
    rank.clear();
    return;
  }
  rank.assign(static_cast<std::size_t>(std::max<std::int64_t>(highest, 0)) + 1, kNotRanked);
  for (std::size_t i = 0; i < order.size(); ++i) rank[static_cast<std::size_t>(order[i])] = i;
  // Every other record number, ascending.
  for (std::int64_t n = 1; n <= count; ++n) {
    std::size_t& at = rank[static_cast<std::size_t>(n)];
    if (at != kNotRanked) continue;
    at = order.size();
    order.push_back(n);
  }
}

void chainIndex::placeOwner(std::int64_t owner,
                            std::vector<std::pair<std::int64_t, membership>> chain) {
  std::ranges::sort(chain, {}, [](const auto& member) {
    return std::pair{member.second.position, member.first};
  });
  const std::size_t first = order.size();
  for (const auto& [n, member] : chain) {
    members.set(n, member);
    order.push_back(n);
  }
  ranges.insert_or_assign(owner, std::pair{first, order.size()});
  placed += chain.size();
}

std::size_t chainIndex::rankOf(std::int64_t n) const {
  if (partial) {
    // Found within its owner's range: the order holds every chain read.
    const membership* member = members.find(n);
    auto range = member == nullptr ? ranges.end() : ranges.find(member->owner);
    if (range == ranges.end()) return kNotRanked;
    const auto first = order.begin() + static_cast<std::ptrdiff_t>(range->second.first);
    const auto last = order.begin() + static_cast<std::ptrdiff_t>(range->second.second);
    const auto found = std::find(first, last, n);
    return found == last ? kNotRanked : static_cast<std::size_t>(found - order.begin());
  }
  if (n < 0 || n >= std::ssize(rank)) return kNotRanked;
  return rank[static_cast<std::size_t>(n)];
}

bool chainIndex::placeAdded(std::int64_t count) {
  if (count < sortedCount || added.size() > kMostPlaced) return false;
  std::int64_t highest = count;
  for (std::int64_t n : added) highest = std::max(highest, n);
  if (std::ssize(rank) < highest + 1) {
    rank.resize(static_cast<std::size_t>(highest) + 1, kNotRanked);
  }
  std::vector<std::int64_t> joined = added;
  std::ranges::sort(joined);
  // The table's new records that are in no chain join the other record
  // numbers at the end, as they are the highest.
  for (std::int64_t n = sortedCount + 1; n <= count; ++n) {
    std::size_t& at = rank[static_cast<std::size_t>(n)];
    if (at != kNotRanked) return false;
    if (members.contains(n)) {
      // A member the order never held joined since the last sort.
      if (!std::ranges::binary_search(joined, n)) return false;
      continue;
    }
    at = order.size();
    order.push_back(n);
  }
  auto renumber = [&](std::size_t from) {
    for (std::size_t i = from; i < order.size(); ++i) rank[static_cast<std::size_t>(order[i])] = i;
  };
  for (std::int64_t n : joined) {
    const std::int64_t owner = members.at(n).owner;
    const std::size_t ranged = ranges.empty() ? 0 : std::prev(ranges.end())->second.second;
    // A record that was in no chain leaves the other record numbers.
    if (const std::size_t was = rank[static_cast<std::size_t>(n)]; was != kNotRanked) {
      if (was < ranged) return false;
      order.erase(order.begin() + static_cast<std::ptrdiff_t>(was));
      rank[static_cast<std::size_t>(n)] = kNotRanked;
      renumber(was);
    }
    // It goes at the end of its owner's range, or opens the owner's range
    // where the owners after it begin; the owner's range is sorted after.
    auto after = ranges.upper_bound(owner);
    auto own = ranges.find(owner);
    std::size_t at = 0;
    if (own != ranges.end()) {
      at = own->second.second++;
    } else {
      at = after == ranges.end() ? ranged : after->second.first;
      ranges.emplace_hint(after, owner, std::pair{at, at + 1});
    }
    for (auto later = after; later != ranges.end(); ++later) {
      ++later->second.first;
      ++later->second.second;
    }
    order.insert(order.begin() + static_cast<std::ptrdiff_t>(at), n);
    renumber(at);
  }
  added.clear();
  sortedCount = count;
  return true;
}

void chainIndex::sortIfNeeded(std::int64_t count) {
  if (!needsSort) return;
  needsSort = false;
  std::set<std::int64_t> sorting = dirty;
  for (std::int64_t n : added) sorting.insert(members.at(n).owner);
  if ((!added.empty() || count != sortedCount) && !placeAdded(count)) {
    finish(count);
    return;
  }
  for (std::int64_t owner : sorting) {
    auto range = ranges.find(owner);
    if (range == ranges.end()) continue;
    auto first = order.begin() + static_cast<std::ptrdiff_t>(range->second.first);
    auto last = order.begin() + static_cast<std::ptrdiff_t>(range->second.second);
    std::sort(first, last, [&](std::int64_t a, std::int64_t b) {
      return std::pair{members.at(a).position, a} < std::pair{members.at(b).position, b};
    });
    for (std::size_t i = range->second.first; i < range->second.second; ++i) {
      rank[static_cast<std::size_t>(order[i])] = i;
    }
  }
}

std::vector<std::int64_t> chainIndex::membersOf(std::int64_t owner) const {
  std::vector<std::int64_t> out;
  if (auto range = ranges.find(owner); range != ranges.end()) {
    out.assign(order.begin() + static_cast<std::ptrdiff_t>(range->second.first),
               order.begin() + static_cast<std::ptrdiff_t>(range->second.second));
  }
  for (std::int64_t n : added) {
    if (members.at(n).owner == owner) out.push_back(n);
  }
  return out;
}

void chainIndex::place(std::int64_t n, membership at) {
  if (members.set(n, at)) added.push_back(n);
}

std::int64_t chainIndex::ownerOf(std::int64_t parent) const {
  auto found = parents.find(parent);
  return found == parents.end() ? parent : found->second;
}

void chainIndex::share(std::int64_t parent, std::int64_t owner) {
  // A build shares its parents by ascending record number: the hint saves
  // a search of the tree.
  const std::size_t before = parents.size();
  auto had = parents.try_emplace(parents.end(), parent, owner);
  if (parents.size() == before) {
    if (auto others = sharers.find(had->second); others != sharers.end()) {
      others->second.erase(parent);
      if (others->second.empty()) sharers.erase(others);
    }
    had->second = owner;
  }
  if (parent != owner) sharers[owner].insert(parent);
}

std::vector<std::int64_t> chainIndex::parentsOf(std::int64_t owner) const {
  std::vector<std::int64_t> out{owner};
  if (!link.shared) return out;
  if (auto others = sharers.find(owner); others != sharers.end()) {
    out.insert(out.end(), others->second.begin(), others->second.end());
  }
  return out;
}

std::uint8_t chainIndex::scopeOf(std::int64_t owner) const {
  if (auto found = scopes.find(owner); found != scopes.end()) return found->second;
  return owner >= 1 && owner <= plainParents ? kLiveParent : 0;
}

void chainIndex::refreshScope(std::int64_t owner) {
  std::uint8_t scope = 0;
  for (std::int64_t parent : parentsOf(owner)) {
    scope |= deleted.contains(parent) ? kDeletedParent : kLiveParent;
  }
  scopes[owner] = scope;
}

void chainIndex::touch(std::int64_t owner) { dirty.insert(owner); }

Result<std::vector<pointerRow>> pointers(const area& a, const Context& ctx,
                                         std::string_view pointer, std::string_view identity) {
  std::vector<pointerRow> out(1);
  out.reserve(static_cast<std::size_t>(std::max<std::int64_t>(a.count, 0)) + 1);
  TY_TRY(eachPointer(a, ctx, pointer, identity,
                     [&](std::int64_t, pointerRow&& row) { out.push_back(std::move(row)); }));
  return out;
}

Status buildLinks(snapshot& s, const Context& ctx, std::string_view child, aheadRows* ahead) {
  TY_ASSIGN_OR_RETURN(area * child_area, areaOf(s, child));
  // The child rows by (Next, ChildIdentity), read once for every chain
  // that names the pair.
  std::map<std::pair<std::string, std::string>, std::vector<pointerRow>> child_rows;
  std::vector<pair> pairs;
  for (const linkSpec& link : s.db->links) {
    if (link.child != child) continue;
    pair p;
    TY_ASSIGN_OR_RETURN(p.parentArea, areaOf(s, link.parent));
    TY_ASSIGN_OR_RETURN(p.parents, parentRowsOf(s, ctx, *p.parentArea, link, ahead));
    auto fields = std::make_pair(link.Next, link.ChildIdentity);
    auto rows = child_rows.find(fields);
    if (rows == child_rows.end()) {
      ++s.db->wholeReads[link.child];
      TY_ASSIGN_OR_RETURN(std::vector<pointerRow> read,
                          pointers(*child_area, ctx, link.Next, link.ChildIdentity));
      rows = child_rows.emplace(std::move(fields), std::move(read)).first;
    }
    p.children = &rows->second;
    p.index = std::make_shared<chainIndex>();
    p.index->link = link;
    p.index->plainParents = p.parents.count;
    pairs.push_back(std::move(p));
  }
  // One set of claimed children serves every chain of the entity.
  claimedRows claimed(static_cast<std::size_t>(std::max<std::int64_t>(child_area->count, 0)) + 1);
  TY_TRY(attachParents(ctx, pairs, claimed));

  child_area->chains.clear();
  // A rebuild replaces the shared indexes of the chains it builds.
  for (auto& [name, a] : *s.areas) {
    std::erase_if(a.shared, [&](const auto& index) { return index->link.child == child; });
  }
  for (pair& p : pairs) {
    if (s.meta != nullptr) {
      TY_TRY(addSharers(*s.meta, p));
      TY_TRY(addRemoved(*s.meta, p, claimed));
    }
    freeze(p);
    p.index->finish(child_area->count);
    child_area->chains[p.index->link.Key] = p.index;
    if (p.index->link.shared) p.parentArea->shared.push_back(p.index);
  }
  return {};
}

Status ensureLinks(snapshot& s, const Context& ctx, std::string_view entity) {
  for (const linkSpec& link : s.db->links) {
    if (link.child != entity && !(link.shared && link.parent == entity)) continue;
    TY_ASSIGN_OR_RETURN(area * child, areaOf(s, link.child));
    TY_TRY(ensureWhole(s, ctx, *child));
  }
  return {};
}

namespace {

// Whether `filter` has a condition on `field`, at any depth.
bool conditionOn(const store::Filter& filter, std::string_view field) {
  return std::ranges::any_of(filter.Conditions,
                             [&](const store::Condition& c) { return c.Field == field; }) ||
         std::ranges::any_of(filter.Groups,
                             [&](const store::Filter& group) { return conditionOn(group, field); });
}

// Whether the records `select` reads of the area `a` need their field
// `field`: asked for (every field is when none is named), filtered by, or
// in the cursor of its key.
bool reads(const area& a, const store::Select& select, const std::string& field) {
  if (select.Fields.empty() || std::ranges::find(select.Fields, field) != select.Fields.end()) {
    return true;
  }
  if (select.Where && conditionOn(*select.Where, field)) return true;
  const auto& keys = a.binding->entity.search_keys;
  const auto key = std::ranges::find(keys, select.Key, &dict::SearchKey::name);
  if (key == keys.end()) return false;
  const std::vector<std::string> cursor = key->CursorFields();
  return std::ranges::find(cursor, field) != cursor.end();
}

}  // namespace

Status ensureRead(snapshot& s, const Context& ctx, std::string_view entity,
                  const store::Select* select) {
  const bool alone = select != nullptr && membersAlone(s, entity, *select);
  if (alone) {
    TY_ASSIGN_OR_RETURN(area * child, areaOf(s, entity));
    // Chains held whole serve as they are, partial ones learn as they read.
    if (child->chains.empty() && !adoptKept(s, ctx, *child)) TY_TRY(partialChains(s, *child));
  }
  for (const linkSpec& link : s.db->links) {
    if (link.child != entity && !(link.shared && link.parent == entity)) continue;
    if (alone && link.child == entity) continue;
    // A parent's own deletion mark is all its scope: its shared parent key
    // alone comes from the chain.
    if (link.child != entity && select != nullptr) {
      TY_ASSIGN_OR_RETURN(area * parents, areaOf(s, entity));
      if (!reads(*parents, *select, link.parentKey)) continue;
    }
    if (link.child != entity && ownersAlone(s, link)) {
      TY_TRY(ensureOwners(s, ctx, link));
      continue;
    }
    TY_ASSIGN_OR_RETURN(area * child, areaOf(s, link.child));
    TY_TRY(ensureWhole(s, ctx, *child));
  }
  return {};
}

Status readOwners(const area& a, const Context& ctx, std::span<const row> rows) {
  for (const std::shared_ptr<chainIndex>& index : a.shared) {
    if (!index->partial) continue;
    for (const row& r : rows) {
      if (!index->unsure && !index->walked.contains(r.ID)) {
        // A read of many parents, such as a report over every order,
        // reads the chain whole once rather than each parent's identity.
        if (index->walked.size() >= chainIndex::kMostOwnersRead) {
          index->unsure = true;
        } else {
          TY_TRY(readOwner(a, ctx, *index, r.ID));
        }
      }
      if (index->unsure) {
        return std::unexpected(Errorf("{}: {} owners of {} need the chain read whole", ErrSchema,
                                      index->link.Relation, a.binding->entity.name));
      }
    }
  }
  return {};
}

Status readMembers(const area& a, const Context& ctx, std::span<const row> rows) {
  for (const auto& [key, index] : a.chains) {
    if (!index->partial || index->reader == nullptr) continue;
    for (const row& r : rows) {
      if (index->unsure) break;
      if (index->members.contains(r.ID) || index->outside.contains(r.ID)) continue;
      TY_TRY(readMember(*index->reader, ctx, a, *index, r.ID));
    }
    if (index->unsure) {
      return std::unexpected(Errorf("{}: {} members of {} need the chain read whole", ErrSchema,
                                    index->link.Relation, a.binding->entity.name));
    }
  }
  return {};
}

Result<bool> ownersUnsure(snapshot& s, const Context& ctx, const area& a) {
  std::vector<std::string> children;
  for (const std::shared_ptr<chainIndex>& index : a.shared) {
    if (index->partial && index->unsure) children.push_back(index->link.child);
  }
  if (std::ranges::any_of(a.chains, [](const auto& entry) {
        return entry.second->partial && entry.second->unsure;
      })) {
    children.push_back(a.binding->entity.name);
  }
  // A build replaces the partial index in the parent's area.
  for (const std::string& name : children) {
    TY_ASSIGN_OR_RETURN(area * child, areaOf(s, name));
    TY_TRY(ensureWhole(s, ctx, *child));
  }
  return !children.empty();
}

Status ensureOwner(snapshot& s, const Context& ctx, std::string_view entity, std::string_view key,
                   std::int64_t owner) {
  bool plain = false;
  for (const linkSpec& link : s.db->links) {
    if (link.child != entity) continue;
    if (link.shared) return ensureLinks(s, ctx, entity);
    plain = plain || link.Key == key;
  }
  if (!plain || s.unit != nullptr || !keeps(s)) return ensureLinks(s, ctx, entity);
  // The entity as the parent of shared chains needs them whole.
  for (const linkSpec& link : s.db->links) {
    if (!link.shared || link.parent != entity) continue;
    TY_ASSIGN_OR_RETURN(area * child, areaOf(s, link.child));
    TY_TRY(ensureWhole(s, ctx, *child));
  }
  TY_ASSIGN_OR_RETURN(area * child, areaOf(s, entity));
  if (child->chains.empty()) {
    if (adoptKept(s, ctx, *child)) return {};
    TY_TRY(partialChains(s, *child));
  }
  chainIndex& index = *child->chains.at(std::string(key));
  if (!index.partial || index.walked.contains(owner)) return {};
  // A read of many owners, such as a report over a month of orders, reads
  // the chains whole once rather than each owner's.
  if (index.walked.size() < chainIndex::kMostOwnersRead) {
    TY_ASSIGN_OR_RETURN(bool read, walkOwner(s, ctx, *child, index, owner));
    if (read) return {};
  }
  child->chains.clear();
  return ensureWhole(s, ctx, *child);
}

const value::Value* ownerNamed(const std::optional<store::Filter>& filter,
                               std::string_view ownerField) {
  if (!filter) return nullptr;
  const std::size_t members = filter->Conditions.size() + filter->Groups.size();
  if (!filter->All && members != 1) return nullptr;
  auto owner = std::ranges::find_if(filter->Conditions, [&](const store::Condition& c) {
    return c.Field == ownerField && c.Op == OpEqual;
  });
  return owner == filter->Conditions.end() ? nullptr : &owner->Value;
}

Status settleLinks(snapshot& s, const Context& ctx) {
  s.unit->settled = true;
  if (!keeps(s)) {
    // Maintenance may rewrite records past the indexes: every chain is
    // read again from the tables.
    for (auto& [name, a] : *s.areas) {
      a.chains.clear();
      a.shared.clear();
    }
    for (const linkSpec& link : s.db->links) TY_TRY(ensureLinks(s, ctx, link.child));
    return {};
  }
  for (const linkSpec& link : s.db->links) {
    TY_ASSIGN_OR_RETURN(area * child, areaOf(s, link.child));
    auto found = child->chains.find(link.Key);
    if (found == child->chains.end()) continue;
    chainIndex& index = *found->second;
    index.sortIfNeeded(child->count);
    for (std::int64_t owner : index.dirty) TY_TRY(checkOwner(s, ctx, index, owner));
    // What other processes patch of their indexes of this chain.
    s.unit->changes.chains[link.Relation].insert(index.dirty.begin(), index.dirty.end());
    // As a build from the tables would have it.
    index.dirty.clear();
    index.reserved.clear();
  }
  // What the unit held is checked; every other chain is adopted or built.
  // A unit that held no chain, wrote no table and changed no chain's
  // metadata (a sign-in's session) leaves them to be built where they are
  // next used rather than read every chained table whole.
  std::set<std::string> held;
  for (const auto& [name, a] : *s.areas) {
    if (!a.chains.empty()) held.insert(name);
  }
  if (held.empty() && s.unit->touched.empty() && s.unit->changes.shared.empty() &&
      s.unit->changes.removed.empty()) {
    return {};
  }
  for (const linkSpec& link : s.db->links) TY_TRY(ensureLinks(s, ctx, link.child));
  // An index the unit held is kept only when nobody else wrote its tables
  // since it was read: what it shows is then the tables as read and the
  // unit's own changes.
  for (const std::string& name : held) {
    area& child = s.areas->at(name);
    std::optional<std::map<std::string, tableMark>> marks = marksOf(s, name);
    if (!marks) continue;
    for (const auto& [entity, mark] : *marks) lookedAt(*s.unit, entity, mark.file);
    if (std::ranges::any_of(*marks, [&](const auto& mark) {
          return s.unit->foreign.contains(mark.first);
        })) {
      continue;
    }
    s.unit->built[name] = keptFrom(s, child, std::move(*marks));
  }
  return {};
}

namespace {

// Marks everything kept as holding for the metadata at position `now`.
void carryGenerations(database& db, const std::string& now) {
  for (auto& [child, kept] : db.keptLinks) kept.generation = now;
  for (auto& [name, kept] : db.keptAnswers) kept.generation = now;
  for (auto& [name, kept] : db.keptTallies) kept.generation = now;
  for (auto& [name, kept] : db.readAhead) kept.generation = now;
}

}  // namespace

void keepCommitted(snapshot& s, const zarerid::unit& u, bool committed, const std::string& began) {
  database& db = *s.db;
  // The chains whose metadata the unit changed, whether or not it wrote
  // their tables.
  std::set<std::string> relations;
  for (const auto& [key, before] : u.changes.shared) relations.insert(key.first);
  for (const auto& [key, before] : u.changes.removed) relations.insert(key.first);
  const std::set<std::string> changed = childrenOf(db, relations);
  // What the unit was lent goes back if it never reached its last check
  // and touched none of it: the reservations are all it may have added.
  if (!committed && !u.settled) {
    for (const auto& [child, kept] : u.lent) {
      const bool untouched = std::ranges::all_of(kept.indexes, [](const auto& index) {
        return index->dirty.empty() && index->added.empty();
      });
      if (!untouched) continue;
      for (const auto& index : kept.indexes) {
        auto& mine = const_cast<chainIndex&>(*index);
        mine.reserved.clear();
        mine.needsSort = false;
      }
      db.keptLinks.try_emplace(child, kept);
    }
  }
  // What was kept at another metadata, or read from a table the unit wrote.
  const auto stale = [&](const auto& kept) {
    if (committed && kept.generation != began) return true;
    return std::ranges::any_of(kept.tables,
                               [&](const auto& table) { return u.touched.contains(table.first); });
  };
  std::erase_if(db.keptLinks, [&](const auto& entry) {
    return changed.contains(entry.first) || stale(entry.second);
  });
  std::erase_if(db.keptAnswers, [&](const auto& entry) { return stale(entry.second); });
  std::erase_if(db.readAhead, [&](const auto& entry) {
    return (committed && entry.second.generation != began) || u.touched.contains(entry.first);
  });
  // A tally over a table the unit wrote stays, its records to read again,
  // when the file stood as the tally has it when the unit first saw it
  // and stands as the unit's commit left it, nobody else's write between.
  const auto follows = [&](keptTally& kept) {
    if ((committed && kept.generation != began) || kept.tables.size() != 1) return false;
    auto& [entity, mark] = *kept.tables.begin();
    if (!u.touched.contains(entity)) return true;
    // What the unit wrote of the table, and the file as the unit first saw
    // it (a unit that saw the file move is foreign to it).
    auto records = u.written.find(entity);
    auto left = u.changes.tables.find(entity);
    auto opened = s.areas->find(entity);
    if (!committed || u.foreign.contains(entity) || records == u.written.end() ||
        records->second.from != mark.file || left == u.changes.tables.end() || !left->second ||
        opened == s.areas->end()) {
      return false;
    }
    kept.pending.insert(records->second.numbers.begin(), records->second.numbers.end());
    mark = tableMark{.file = *left->second, .count = opened->second.count};
    return true;
  };
  for (auto entry = db.keptTallies.begin(); entry != db.keptTallies.end();) {
    entry = follows(entry->second) ? std::next(entry) : db.keptTallies.erase(entry);
  }
  if (!committed) return;
  const std::string now = s.position.text();
  carryGenerations(db, now);
  for (const auto& [child, kept] : u.built) {
    keptChains moved = kept;
    moved.generation = now;
    db.keptLinks[child] = std::move(moved);
  }
}

bool patchKept(const database& db, const std::string& child, keptChains& kept,
               const caughtChanges& caught) {
  for (const caughtChanges::told& commit : caught.commits) {
    for (const linkSpec& link : db.links) {
      if (link.child != child ||
          (!commit.tables.contains(link.child) && !commit.tables.contains(link.parent))) {
        continue;
      }
      auto owners = commit.owners.find(link.Relation);
      if (owners == commit.owners.end()) return false;
      if (owners->second.empty()) continue;
      // The owners of a shared chain may gain or lose parents: read whole.
      if (link.shared) return false;
      kept.refresh[link.Relation].insert(owners->second.begin(), owners->second.end());
    }
  }
  for (auto& [entity, mark] : kept.tables) {
    auto told = caught.tables.find(entity);
    if (told == caught.tables.end()) continue;
    if (!told->second) return false;
    mark = tableMark{.file = *told->second, .count = -1};
  }
  return true;
}

bool mendKept(const database& db, const std::string& child, keptChains& kept,
              const caughtChanges& caught, const std::map<std::string, tableMark>& now) {
  if (caught.untold || childrenOf(db, caught.relations).contains(child) ||
      kept.tables.size() != now.size()) {
    return false;
  }
  for (const auto& [entity, mark] : kept.tables) {
    auto current = now.find(entity);
    // Our commits only ever add records: a table that holds fewer than
    // the indexes were stored for is not the one they were read from, and
    // a count beyond the table's is no count of it (a file forged so
    // would have room made for records that are not there).
    if (current == now.end() || mark.count > current->second.count) return false;
    if (!caught.tables.contains(entity)) {
      if (current->second != mark) return false;
      continue;
    }
    auto patch = caught.records.find(entity);
    if (patch == caught.records.end() || !patch->second || patch->second->from != mark.file ||
        patch->second->to != current->second.file) {
      return false;
    }
  }
  return patchKept(db, child, kept, caught);
}

void carryKept(database& db, const caughtChanges& caught, const std::string& now) {
  const std::set<std::string> changed = childrenOf(db, caught.relations);
  const auto wrote = [&](const auto& kept) {
    return std::ranges::any_of(kept.tables,
                               [&](const auto& table) { return caught.tables.contains(table.first); });
  };
  // Indexes over tables the commits wrote stay when every one of those
  // commits says which owners of their chains it changed and how it left
  // the tables: those owners are read again at the next use.
  for (auto entry = db.keptLinks.begin(); entry != db.keptLinks.end();) {
    const bool stale =
        changed.contains(entry->first) || entry->second.generation != db.generation ||
        (wrote(entry->second) && !patchKept(db, entry->first, entry->second, caught));
    entry = stale ? db.keptLinks.erase(entry) : std::next(entry);
  }
  const auto unserved = [&](const auto& entry) {
    return entry.second.generation != db.generation || wrote(entry.second);
  };
  std::erase_if(db.keptAnswers, unserved);
  std::erase_if(db.keptTallies, unserved);
  std::erase_if(db.readAhead, [&](const auto& entry) {
    return entry.second.generation != db.generation || caught.tables.contains(entry.first);
  });
  carryGenerations(db, now);
  for (const auto& [entity, stamp] : caught.tables) {
    if (stamp) {
      db.explained[entity] = *stamp;
    } else {
      db.explained.erase(entity);
    }
  }
}

void forgetKept(database& db) {
  db.keptLinks.clear();
  db.keptAnswers.clear();
  db.keptTallies.clear();
  db.readAhead.clear();
}

stampTime deletedAt(const rowStamps* stamps, std::int64_t n) {
  if (stamps == nullptr) return {};
  auto stamp = stamps->find(n);
  if (stamp == stamps->end() || !stamp->second.DeletedAt) return {};
  return *stamp->second.DeletedAt;
}

void attachLinks(const area& a, std::int64_t n, record::Record& out) {
  if (a.chains.empty() && a.shared.empty()) return;
  record::ValueMap& values = out.Values ? *out.Values : out.Values.emplace();
  for (const auto& index : a.shared) {
    values[index->link.parentKey] = value::NewInteger(index->ownerOf(n));
  }
  for (const auto& [key, index] : a.chains) {
    const linkSpec& link = index->link;
    const membership* member = index->members.find(n);
    if (member == nullptr) {
      values[link.owner] = value::Null(value::Integer);
      values[link.Position] = value::Null(value::Integer);
      continue;
    }
    values[link.owner] = value::NewInteger(member->owner);
    values[link.Position] = value::NewInteger(member->position);
    if (auto frozen = index->frozen.find(n); frozen != index->frozen.end()) {
      out.DeletedAt = frozen->second.ToInstant();
    } else if (index->pending.contains(n)) {
      out.DeletedAt = deletedAt(a.stamps, n).ToInstant();
    } else if (out.DeletedAt && !index->removed.contains(n) &&
               (index->scopeOf(member->owner) & chainIndex::kLiveParent) != 0) {
      // Its owner was restored in this unit: the mark it took with the
      // owner's deletion goes when the chain is written back.
      out.DeletedAt.reset();
    }
  }
}

}  // namespace tessaly::store::zarerid
