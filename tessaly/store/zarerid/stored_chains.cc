#include "tessaly/store/zarerid/stored_chains.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tessaly/base/json.h"
#include "tessaly/store/zarerid/chains.h"
#include "tessaly/store/zarerid/database.h"
#include "tessaly/store/zarerid/journal.h"
#include "tessaly/store/zarerid/stored.h"

namespace tessaly::store::zarerid {
namespace {

using Tree = nlohmann::json;

// The first line of the file: this text, a space, the SHA-256 of the rest
// in lower-case hexadecimal, and a line break (storedFile). The rest is
// one line of JSON (what each child's indexes stand for, and the smaller
// parts of each index) and, after its line break, for each index in the
// order of the JSON, its members by ascending record number, each as three
// little-endian 32-bit numbers (the record number, the owner and the
// position), then the owners of the parents of a shared chain by ascending
// parent, each as two (the parent and its owner). The order of each index
// is laid out again from its members as a build lays it out.
constexpr std::string_view kMagic = "tessaly-chains-1";

constexpr std::int64_t kMostNumber = std::numeric_limits<std::uint32_t>::max();

std::string path(const database& db) {
  return db.workspace->privateDir + "/" + std::string(kChainsFile);
}

// The tables the chains of `child` are read from: the child's and each
// parent's, in the order of the links.
std::vector<std::string> tablesOf(const database& db, const std::string& child) {
  std::vector<std::string> out;
  for (const linkSpec& link : db.links) {
    if (link.child != child) continue;
    for (const std::string& entity : {link.child, link.parent}) {
      if (std::ranges::find(out, entity) == out.end()) out.push_back(entity);
    }
  }
  return out;
}

// How the chains of `child` are bound: each link, and the columns of the
// fields its build reads. Another dictionary or binding reads other
// indexes from the same tables.
std::string definitionOf(const database& db, const std::string& child) {
  std::string out = child;
  for (const linkSpec& link : db.links) {
    if (link.child != child) continue;
    for (const std::string* part :
         {&link.Relation, &link.parent, &link.parentKey, &link.Head, &link.ParentIdentity,
          &link.Count, &link.Key, &link.Next, &link.ChildIdentity, &link.Position, &link.owner}) {
      out += '\n';
      out += *part;
    }
    out += link.shared ? "\nshared" : "\nplain";
    const std::vector<std::string> parent = {link.Head, link.ParentIdentity, link.parentKey};
    const std::vector<std::string> children = {link.Next, link.ChildIdentity};
    out += boundFields(db, link.parent, parent);
    out += boundFields(db, link.child, children);
  }
  return out;
}

// Whether `index`, kept for a child table of `count` records, is a whole
// index at rest that the file can hold: not partial, nothing pending of a
// unit, its order sorted for the table as it stands, and every number of
// its members within 32 bits.
bool storable(const chainIndex& index, std::int64_t count) {
  if (index.partial || index.needsSort || !index.dirty.empty() || !index.pending.empty() ||
      !index.reserved.empty() || !index.added.empty() || index.sortedCount != count) {
    return false;
  }
  for (const auto& [n, member] : index.members) {
    if (n < 1 || n > kMostNumber || member.owner < 1 || member.owner > kMostNumber ||
        member.position < 0 || member.position > kMostNumber) {
      return false;
    }
  }
  return std::ranges::all_of(index.parents, [](const auto& share) {
    return share.first >= 1 && share.first <= kMostNumber && share.second >= 1 &&
           share.second <= kMostNumber;
  });
}

void writeNumbers(json::Writer& out, const std::set<std::int64_t>& numbers) {
  out.BeginArray();
  for (std::int64_t n : numbers) out.Int(n);
  out.EndArray();
}

// What of `index` is not its members, as JSON.
void writeIndex(json::Writer& out, const chainIndex& index) {
  out.BeginObject();
  out.Key("Count").Int(index.sortedCount);
  out.Key("Deleted");
  writeNumbers(out, index.deleted);
  out.Key("Frozen").BeginArray();
  for (const auto& [n, at] : index.frozen) {
    out.BeginArray().Int(n).Int(at.seconds).Int(at.nanos).Int(at.offset).EndArray();
  }
  out.EndArray();
  out.Key("Key").String(index.link.Key);
  out.Key("Members").Int(static_cast<std::int64_t>(index.members.size()));
  out.Key("Parents").Int(static_cast<std::int64_t>(index.parents.size()));
  out.Key("PlainParents").Int(index.plainParents);
  out.Key("Removed");
  writeNumbers(out, index.removed);
  out.Key("Scopes").BeginArray();
  for (const auto& [owner, scope] : index.scopes) out.BeginArray().Int(owner).Int(scope).EndArray();
  out.EndArray();
  out.Key("Sharers").BeginArray();
  for (const auto& [owner, parents] : index.sharers) {
    out.BeginArray().Int(owner);
    writeNumbers(out, parents);
    out.EndArray();
  }
  out.EndArray();
  out.Key("Stale");
  writeNumbers(out, index.stale);
  out.EndObject();
}

// The file's bytes for the kept indexes `kept`, by child entity, of the
// program `program`.
std::string encode(const database& db, const fileStamp& program,
                   const std::map<std::string, const keptChains*>& kept) {
  json::Writer out;
  std::string members;
  out.BeginObject();
  out.Key("Chains").BeginArray();
  for (const auto& [child, chains] : kept) {
    out.BeginObject();
    out.Key("Child").String(child);
    out.Key("Definition").String(definitionOf(db, child));
    out.Key("Generation").String(chains->generation);
    out.Key("Indexes").BeginArray();
    for (const std::shared_ptr<const chainIndex>& index : chains->indexes) {
      writeIndex(out, *index);
      members.reserve(members.size() + 12 * index->members.size());
      for (const auto& [n, member] : index->members) {
        appendNumber(members, static_cast<std::uint32_t>(n));
        appendNumber(members, static_cast<std::uint32_t>(member.owner));
        appendNumber(members, static_cast<std::uint32_t>(member.position));
      }
      for (const auto& [parent, owner] : index->parents) {
        appendNumber(members, static_cast<std::uint32_t>(parent));
        appendNumber(members, static_cast<std::uint32_t>(owner));
      }
    }
    out.EndArray();
    out.Key("Tables");
    writeMarks(out, chains->tables);
    out.EndObject();
  }
  out.EndArray();
  out.Key("Program");
  writeStamp(out, program);
  out.EndObject();
  return storedFile(kMagic, std::move(out).Take(), members);
}

// The integers of the JSON array `tree`; none for a tree that is not one.
std::optional<std::vector<std::int64_t>> integers(const Tree& tree) {
  if (!tree.is_array()) return std::nullopt;
  std::vector<std::int64_t> out;
  out.reserve(tree.size());
  for (const Tree& n : tree) {
    if (!n.is_number_integer()) return std::nullopt;
    out.push_back(n.get<std::int64_t>());
  }
  return out;
}

std::optional<std::set<std::int64_t>> numberSet(const Tree& tree, std::string_view name) {
  const Tree* found = json::Member(tree, name);
  if (found == nullptr) return std::nullopt;
  std::optional<std::vector<std::int64_t>> read = integers(*found);
  if (!read) return std::nullopt;
  return std::set<std::int64_t>(read->begin(), read->end());
}

// The rows of `n` integers each of the array member `name` of `tree`.
std::optional<std::vector<std::vector<std::int64_t>>> tuples(const Tree& tree,
                                                             std::string_view name, std::size_t n) {
  const Tree* found = json::Member(tree, name);
  if (found == nullptr || !found->is_array()) return std::nullopt;
  std::vector<std::vector<std::int64_t>> out;
  out.reserve(found->size());
  for (const Tree& row : *found) {
    std::optional<std::vector<std::int64_t>> read = integers(row);
    if (!read || read->size() != n) return std::nullopt;
    out.push_back(*std::move(read));
  }
  return out;
}

// One child's indexes of the file, as read.
struct storedChains {
  std::string child;
  keptChains kept;
};

// How many members and shared parents follow for the index `tree`, when
// the `left` bytes of the file can hold them.
std::optional<std::pair<std::size_t, std::size_t>> followers(const Tree& tree, std::size_t left) {
  const auto members = tree.is_object() ? intMember(tree, "Members") : std::nullopt;
  const auto parents = tree.is_object() ? intMember(tree, "Parents") : std::nullopt;
  if (!members || *members < 0 || !parents || *parents < 0) return std::nullopt;
  const auto n = static_cast<std::size_t>(*members);
  const auto shared = static_cast<std::size_t>(*parents);
  if (n > left / 12 || shared > (left - 12 * n) / 8) return std::nullopt;
  return std::pair{n, shared};
}

// Whether every number of `numbers` is a record number of a table of
// `count` records.
bool recordsOf(const std::set<std::int64_t>& numbers, std::int64_t count) {
  return numbers.empty() || (*numbers.begin() >= 1 && *numbers.rbegin() <= count);
}

// Whether the members of `index` stand where a build would place them:
// each owner's linked members (those not removed) at the positions 0 to
// one less than their number, each once, as the chain's pointers give
// them, and each removed member at the place the metadata remembers for
// it (`places`, of which every entry is a removed member).
bool placed(const chainIndex& index, const std::map<std::int64_t, removedLink>* places) {
  const std::size_t remembered = places == nullptr ? 0 : places->size();
  if (index.removed.size() != remembered) return false;
  std::map<std::int64_t, std::vector<std::int64_t>> positions;
  for (const auto& [n, member] : index.members) {
    if (!index.removed.contains(n)) {
      positions[member.owner].push_back(member.position);
      continue;
    }
    auto place = places->find(n);
    if (place == places->end() || place->second.Owner != member.owner ||
        place->second.Position != member.position) {
      return false;
    }
  }
  for (auto& [owner, taken] : positions) {
    std::ranges::sort(taken);
    for (std::size_t i = 0; i < taken.size(); ++i) {
      if (taken[i] != static_cast<std::int64_t>(i)) return false;
    }
  }
  return true;
}

// The index of `link` that `tree` and the members at `at` of `body` hold,
// for a child table of `children` records and a parent table of `parents`,
// the metadata remembering the removed members' places `places`; `at`
// moves past its members. None for one that does not hold together: every
// number is checked against what it stands for before anything is laid
// out for it, so that a file forged with a valid digest can neither make
// the index hold members, owners or places that the tables do not, nor
// make room for more records than the table has.
std::shared_ptr<chainIndex> decodeIndex(const Tree& tree, const linkSpec& link,
                                        std::int64_t children, std::int64_t parents,
                                        const std::map<std::int64_t, removedLink>* places,
                                        std::string_view body, std::size_t& at) {
  if (!tree.is_object() || textMember(tree, "Key") != link.Key) return nullptr;
  const auto count = intMember(tree, "Count");
  const auto sizes = followers(tree, body.size() - at);
  const auto plain = intMember(tree, "PlainParents");
  auto deleted = numberSet(tree, "Deleted");
  auto removed = numberSet(tree, "Removed");
  auto stale = numberSet(tree, "Stale");
  const auto frozen = tuples(tree, "Frozen", 4);
  const auto scopes = tuples(tree, "Scopes", 2);
  const Tree* sharers = json::Member(tree, "Sharers");
  // A stored index is sorted for the child table as it stands (storable).
  if (count != children || !sizes || !plain || *plain < 0 || *plain > parents || !deleted ||
      !removed || !stale || !frozen || !scopes || sharers == nullptr || !sharers->is_array() ||
      !recordsOf(*deleted, parents) || !recordsOf(*stale, parents) ||
      !recordsOf(*removed, children)) {
    return nullptr;
  }
  auto index = std::make_shared<chainIndex>();
  index->link = link;
  index->plainParents = *plain;
  index->deleted = *std::move(deleted);
  index->removed = *std::move(removed);
  index->stale = *std::move(stale);
  for (const auto& row : *frozen) {
    if (row[0] < 1 || row[0] > children || row[2] < 0 || row[2] > 999'999'999 ||
        row[3] < std::numeric_limits<std::int32_t>::min() ||
        row[3] > std::numeric_limits<std::int32_t>::max()) {
      return nullptr;
    }
    index->frozen.emplace(row[0], stampTime{.seconds = row[1],
                                            .nanos = static_cast<std::int32_t>(row[2]),
                                            .offset = static_cast<std::int32_t>(row[3])});
  }
  for (const auto& row : *scopes) {
    if (row[0] < 1 || row[0] > parents || row[1] < 0 ||
        row[1] > (chainIndex::kLiveParent | chainIndex::kDeletedParent)) {
      return nullptr;
    }
    index->scopes.emplace(row[0], static_cast<std::uint8_t>(row[1]));
  }
  for (const Tree& row : *sharers) {
    if (!row.is_array() || row.size() != 2 || !row[0].is_number_integer()) return nullptr;
    std::optional<std::vector<std::int64_t>> others = integers(row[1]);
    if (!others) return nullptr;
    const std::int64_t owner = row[0].get<std::int64_t>();
    std::set<std::int64_t> shared(others->begin(), others->end());
    if (owner < 1 || owner > parents || !recordsOf(shared, parents)) return nullptr;
    index->sharers.emplace(owner, std::move(shared));
  }
  // Members by ascending record number within the child table, of owners
  // within the parent table: a build lays the order out by owner.
  const auto [n, shared] = *sizes;
  index->members.reserve(children);
  std::int64_t last = 0;
  for (std::size_t i = 0; i < n; ++i, at += 12) {
    const std::int64_t record = numberAt(body, at);
    const std::int64_t owner = numberAt(body, at + 4);
    const std::int64_t position = numberAt(body, at + 8);
    if (record <= last || record > children || owner < 1 || owner > parents) return nullptr;
    index->members.set(record, membership{.owner = owner, .position = position});
    last = record;
  }
  last = 0;
  for (std::size_t i = 0; i < shared; ++i, at += 8) {
    const std::int64_t parent = numberAt(body, at);
    const std::int64_t owner = numberAt(body, at + 4);
    if (parent <= last || parent > parents || owner < 1 || owner > parents) return nullptr;
    index->parents.emplace_hint(index->parents.end(), parent, owner);
    last = parent;
  }
  const bool members =
      std::ranges::all_of(index->removed,
                          [&](std::int64_t m) { return index->members.contains(m); }) &&
      std::ranges::all_of(index->frozen,
                          [&](const auto& f) { return index->members.contains(f.first); });
  if (!members || !placed(*index, places)) return nullptr;
  index->finish(children);
  return index;
}

// The indexes of the file's bytes `bytes` that `db` binds as they were
// bound and that `serves` takes, told each child and what its indexes
// stand for; none for a file that is torn, damaged, of another format or
// of another build of the program. The members of any other child are
// passed over unread.
std::optional<std::vector<storedChains>> decode(
    const database& db, const metadata* meta, std::string_view bytes, const fileStamp& program,
    const std::function<bool(const std::string&, const keptChains&)>& serves) {
  std::optional<storedContents> file = readStored(kMagic, bytes, program);
  if (!file) return std::nullopt;
  const Tree* chains = json::Member(file->head, "Chains");
  if (chains == nullptr || !chains->is_array()) return std::nullopt;
  const std::string_view body = file->binary;
  std::vector<storedChains> out;
  std::size_t at = 0;
  for (const Tree& entry : *chains) {
    if (!entry.is_object()) return std::nullopt;
    const auto child = textMember(entry, "Child");
    const auto definition = textMember(entry, "Definition");
    const auto generation = textMember(entry, "Generation");
    const Tree* indexes = json::Member(entry, "Indexes");
    const Tree* tables = json::Member(entry, "Tables");
    if (!child || !definition || !generation || indexes == nullptr || !indexes->is_array() ||
        tables == nullptr) {
      return std::nullopt;
    }
    std::optional<std::map<std::string, tableMark>> marks = readMarks(*tables);
    if (!marks) return std::nullopt;
    storedChains stored{.child = *child, .kept = {}};
    stored.kept.generation = *generation;
    stored.kept.tables = *std::move(marks);
    if (*definition != definitionOf(db, *child) || !serves(*child, stored.kept)) {
      for (const Tree& index : *indexes) {
        const auto sizes = followers(index, body.size() - at);
        if (!sizes) return std::nullopt;
        at += 12 * sizes->first + 8 * sizes->second;
      }
      continue;
    }
    auto tree_index = indexes->begin();
    for (const linkSpec& link : db.links) {
      if (link.child != *child) continue;
      auto children = stored.kept.tables.find(link.child);
      auto parents = stored.kept.tables.find(link.parent);
      if (tree_index == indexes->end() || children == stored.kept.tables.end() ||
          parents == stored.kept.tables.end()) {
        return std::nullopt;
      }
      const std::map<std::int64_t, removedLink>* places = nullptr;
      if (meta != nullptr && meta->Removed) {
        auto found = meta->Removed->find(link.Relation);
        if (found != meta->Removed->end() && !found->second.empty()) places = &found->second;
      }
      std::shared_ptr<chainIndex> index = decodeIndex(*tree_index++, link, children->second.count,
                                                      parents->second.count, places, body, at);
      if (index == nullptr) return std::nullopt;
      stored.kept.indexes.push_back(std::move(index));
    }
    if (tree_index != indexes->end()) return std::nullopt;
    out.push_back(std::move(stored));
  }
  if (at != body.size()) return std::nullopt;
  return out;
}

}  // namespace

void adoptChains(snapshot& s, const fileStamp& program, storedSince& since) {
  database& db = *s.db;
  if (db.links.empty()) return;
  Result<std::string> bytes = readAll(path(db));
  if (!bytes) return;
  const std::string now = s.position.text();
  // The files stood quiet when the indexes were stored, so that a write
  // since would have moved their stamps: equal stamps are the same files.
  // Indexes stored for an earlier position serve when the commits of ours
  // since (of a run that a kill ended before its close) tell all they
  // changed of them (mendKept); those owners are read again at first use.
  const auto serves = [&](const std::string& child, const keptChains& kept) {
    const std::optional<std::map<std::string, tableMark>> current =
        tableMarks(s, tablesOf(db, child));
    if (!current) return false;
    if (kept.generation == now) return *current == kept.tables;
    const caughtChanges* caught = since.of(kept.generation);
    keptChains mended = kept;
    return caught != nullptr && mendKept(db, child, mended, *caught, *current);
  };
  std::optional<std::vector<storedChains>> stored =
      decode(db, s.meta.get(), *bytes, program, serves);
  if (!stored) return;
  for (storedChains& entry : *stored) {
    if (entry.kept.generation != now) {
      const caughtChanges* caught = since.of(entry.kept.generation);
      const std::optional<std::map<std::string, tableMark>> current =
          tableMarks(s, tablesOf(db, entry.child));
      if (caught == nullptr || !current ||
          !mendKept(db, entry.child, entry.kept, *caught, *current)) {
        continue;
      }
      entry.kept.generation = now;
    }
    db.keptLinks.try_emplace(entry.child, std::move(entry.kept));
  }
}

void storeChains(snapshot& s, const std::optional<fileStamp>& program) {
  database& db = *s.db;
  std::optional<std::string> file;
  {
    std::lock_guard lock(db.mu);
    std::map<std::string, const keptChains*> current;
    for (const auto& [child, kept] : db.keptLinks) {
      if (kept.generation != s.position.text() || !kept.refresh.empty() || !keeps(s)) continue;
      // The files must stand quiet as a keep of what is read from them
      // asks: a write of their stamps' tick since would not have moved them.
      const std::vector<std::string> tables = tablesOf(db, child);
      if (tableMarks(s, tables) != kept.tables || !quietFiles(db, kept.tables)) continue;
      const std::int64_t count = kept.tables.at(child).count;
      std::size_t links = 0;
      for (const linkSpec& link : db.links) links += link.child == child ? 1 : 0;
      if (kept.indexes.size() != links ||
          !std::ranges::all_of(kept.indexes,
                               [&](const auto& index) { return storable(*index, count); })) {
        continue;
      }
      current.emplace(child, &kept);
    }
    if (!current.empty() && program) file = encode(db, *program, current);
  }
  putStored(db, kChainsFile, file);
}

}  // namespace tessaly::store::zarerid
