// Linked-record chains: the one-to-many lists that the legacy tables keep
// as record numbers in the DBF records themselves.
//
// A parent's head field holds the record number of its first child, each
// child's next field that of the following child, and the last child its
// own record number; parent and children repeat one identity text. The
// driver shows such a list as an ordinary one-to-many relation: every child
// record reads with an owner (the parent's record number) and a position
// (its 0-based place in the list), two integer fields that no column holds.
//
// The pointer fields are read into a chainIndex per chain, on the first use
// of the child entity (or of the parent of a shared chain), and kept in the
// snapshot's work areas until the snapshot drops them; the database keeps
// them for later snapshots while the tables they were read from stay as
// they were (keptChains).
// Everything here runs under the database mutex inside a store call of the
// active snapshot; an index has no lock of its own.
#ifndef TESSALY_STORE_ZARERID_CHAINS_H_
#define TESSALY_STORE_ZARERID_CHAINS_H_

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/dict/dict.h"
#include "tessaly/record/record.h"
#include "tessaly/store/store.h"
#include "tessaly/store/zarerid/area.h"
#include "tessaly/store/zarerid/binding.h"
#include "tessaly/store/zarerid/metadata.h"

namespace tessaly::store::zarerid {

class database;
struct caughtChanges;
struct Tally;
struct snapshot;
struct unit;

// The chains of `chains` bound to their relations of `dictionary`, in the
// same order. A relation that is missing, not "many", unnamed or without
// exactly one key on each side, an empty Key or Position, or a parent
// entity missing or without exactly one key field gives ErrSchema.
Result<std::vector<linkSpec>> links(std::span<const Chain> chains,
                                    const dict::Dictionary& dictionary);

// Checks `link` against the database's bindings by entity name: parent and
// child bound and distinct, every named field bound with its kind (Count,
// Head, parentKey and owner integers of the parent or child as named, Next
// and Position integers of the child, the identities texts), and the
// child's search key Key with the cursor fields owner, Position and the
// child's key field, in that order. Any misfit gives ErrSchema.
Status validate(const linkSpec& link,
                const std::map<std::string, std::shared_ptr<const binding>>& tables);

// A child's place in its chain.
struct membership {
  // The parent's record number; in a shared chain the owner of the parent.
  std::int64_t owner = 0;
  // 0-based.
  std::int64_t position = 0;
};

// The members of a chain by child record number, in one slot per record
// number up to the highest member: a kept index holds one for every child
// record for as long as its tables stay as they were, and a slot costs a
// fraction of a tree node. A slot without an owner (owners are record
// numbers, 1 and up) holds no member. A sparse table (sparse()) holds a few
// members among many record numbers, such as one owner's chain in a big
// table, in a tree instead, so that it costs its members and not the
// highest of their record numbers.
class memberTable {
 public:
  using value_type = std::pair<std::int64_t, membership>;

  memberTable() = default;
  memberTable(std::initializer_list<value_type> members) {
    for (const auto& [n, member] : members) set(n, member);
  }
  static memberTable sparse() {
    memberTable out;
    out.sparse_ = true;
    return out;
  }

  // The member of record `n`; null for a record that is none.
  const membership* find(std::int64_t n) const {
    if (sparse_) {
      auto found = few_.find(n);
      return found == few_.end() ? nullptr : &found->second;
    }
    if (n < 0 || n >= std::ssize(slots_)) return nullptr;
    const membership& slot = slots_[static_cast<std::size_t>(n)];
    return slot.owner == 0 ? nullptr : &slot;
  }
  membership* find(std::int64_t n) { return const_cast<membership*>(std::as_const(*this).find(n)); }
  // The member of record `n`, which must be one.
  membership& at(std::int64_t n) { return *find(n); }
  const membership& at(std::int64_t n) const { return *find(n); }
  bool contains(std::int64_t n) const { return find(n) != nullptr; }
  // Makes record `n` (1 and up) the member `member` (of an owner 1 and
  // up); tells whether it was none before.
  bool set(std::int64_t n, membership member) {
    if (sparse_) {
      const bool joined = few_.insert_or_assign(n, member).second;
      if (joined) ++size_;
      return joined;
    }
    if (n >= std::ssize(slots_)) slots_.resize(static_cast<std::size_t>(n) + 1);
    membership& slot = slots_[static_cast<std::size_t>(n)];
    const bool joined = slot.owner == 0;
    slot = member;
    if (joined) ++size_;
    return joined;
  }
  // Makes room for members up to record number `n` at once, for a table
  // filled in one go.
  void reserve(std::int64_t n) {
    if (!sparse_ && n >= 0) slots_.reserve(static_cast<std::size_t>(n) + 1);
  }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // The members by ascending record number, as (record number, member).
  class iterator {
   public:
    iterator(const memberTable* table, std::size_t at,
             std::map<std::int64_t, membership>::const_iterator node)
        : table_(table), at_(at), node_(node) {
      skip();
    }
    value_type operator*() const {
      if (table_->sparse_) return *node_;
      return {static_cast<std::int64_t>(at_), table_->slots_[at_]};
    }
    iterator& operator++() {
      if (table_->sparse_) {
        ++node_;
        return *this;
      }
      ++at_;
      skip();
      return *this;
    }
    friend bool operator==(const iterator& a, const iterator& b) {
      return a.at_ == b.at_ && a.node_ == b.node_;
    }

   private:
    void skip() {
      if (table_->sparse_) return;
      while (at_ < table_->slots_.size() && table_->slots_[at_].owner == 0) ++at_;
    }
    const memberTable* table_;
    std::size_t at_;
    std::map<std::int64_t, membership>::const_iterator node_;
  };
  iterator begin() const { return {this, 0, few_.begin()}; }
  iterator end() const { return {this, slots_.size(), few_.end()}; }

 private:
  std::vector<membership> slots_{};
  std::map<std::int64_t, membership> few_{};
  bool sparse_ = false;
  std::size_t size_ = 0;
};

// The pointer fields of one record as read from its table.
struct pointerRow {
  std::int64_t next = 0;
  // The identity field's text as the request module gave it.
  std::string identity{};
  // The record carries the DBF deletion mark.
  bool deleted = false;
};

// The pointer rows of a chain's parent table that its build needs: the
// parents that head a list or carry the deletion mark, and the sharers the
// metadata remembers. Every other parent is live with an empty list, which
// attaches nothing, so that a table of many parents and few lists is never
// held whole.
struct parentRows {
  // The parent table's records read.
  std::int64_t count = 0;
  // By ascending record number.
  std::vector<std::pair<std::int64_t, pointerRow>> rows{};

  // The row of record `n`; null for one not kept.
  const pointerRow* find(std::int64_t n) const {
    auto at = std::ranges::lower_bound(rows, n, {}, &std::pair<std::int64_t, pointerRow>::first);
    return at == rows.end() || at->first != n ? nullptr : &at->second;
  }
};

// Parent rows read ahead, by parent entity and then by the chain's Head and
// ParentIdentity.
using aheadRows =
    std::map<std::string, std::map<std::pair<std::string, std::string>, parentRows>>;

// The parent that claimed each head of a shared chain, by the head's record
// number; one per chain being built.
using headMap = std::map<std::int64_t, std::int64_t>;

// The children that the chains of one child entity have taken, by record
// number.
using claimedRows = std::vector<bool>;

// The index of one chain in one snapshot, kept in the work area of the
// child entity.
struct chainIndex {
  zarerid::linkSpec link{};
  // Every member by child record number: linked children and removed
  // (soft-deleted) ones.
  memberTable members{};
  // Owners whose chain must be written back.
  std::set<std::int64_t> dirty{};
  // Soft-deleted members: unlinked in the table, remembered in the
  // metadata's Removed.
  std::set<std::int64_t> removed{};
  // Deleted parents: the DBF deletion mark set, or deleted in the current
  // unit.
  std::set<std::int64_t> deleted{};
  // order, rank and ranges must be rebuilt before use.
  bool needsSort = false;
  // Members whose owner has only deleted parents, with the time at which
  // they read as deleted.
  std::map<std::int64_t, stampTime> frozen{};
  // Members soft-deleted in the current unit whose table deletion is still
  // to be written.
  std::set<std::int64_t> pending{};
  // Deleted parents whose chain did not attach (broken or reused); they
  // cannot be restored.
  std::set<std::int64_t> stale{};
  // Shared chains: the owner of each parent; a parent that claimed the
  // chain maps to itself.
  std::map<std::int64_t, std::int64_t> parents{};
  // Shared chains: by owner, its parents other than itself, ascending; set
  // with parents through share.
  std::map<std::int64_t, std::set<std::int64_t>> sharers{};
  // By owner: kLiveParent and kDeletedParent as it has them, where that is
  // not the plain case below. Read through scopeOf.
  std::map<std::int64_t, std::uint8_t> scopes{};
  // The parent table's record count when the index was built. A parent
  // from 1 to this without an entry in scopes is its own owner and live:
  // most parents are, and the index keeps nothing for them, so that it
  // grows with the chains and the deleted parents rather than with the
  // parent table.
  std::int64_t plainParents = 0;
  // The chain order: the owners ascending, one owner's members by position
  // and then record number, then every other record number of the table
  // ascending.
  std::vector<std::int64_t> order{};
  // By record number: its index in order; kNotRanked for a number that
  // order does not hold. A partial index leaves it empty (its order holds
  // a few chains alone): read through rankOf.
  std::vector<std::size_t> rank{};
  // By owner: its members as the indexes [first, second) of order.
  std::map<std::int64_t, std::pair<std::size_t, std::size_t>> ranges{};
  // Owners whose parents and members the write unit has reserved.
  std::set<std::int64_t> reserved{};
  // Members that joined since order was last rebuilt, which ranges does not
  // hold yet.
  std::vector<std::int64_t> added{};
  // The child table's record count that order was last rebuilt for.
  std::int64_t sortedCount = 0;
  // Read for the owners in walked alone (ensureOwner): members, order and
  // ranges hold their chains and nothing else, each owner's range where it
  // was added (placeOwner), so the index answers only a walk of one of
  // those owners' children. Never kept beyond its snapshot.
  bool partial = false;
  std::set<std::int64_t> walked{};
  // How many members order has taken, over the index's life: each member
  // once as its owner's chain is read alone, every member again at each
  // rebuild (finish). What reading chains one by one costs.
  std::size_t placed = 0;
  // A partial index of a shared chain, held by the parent's area of a read
  // snapshot: walked holds the parents whose owners it knows (readOwners),
  // `children` is the child's area, and `unsure` tells that a parent's
  // owner could not be vouched for without reading the chain whole.
  const area* children = nullptr;
  bool unsure = false;
  // A partial index of a plain chain in a read snapshot, which learns the
  // places of the records its reads meet (readMembers): `reader` is the
  // snapshot, `outside` the records met that belong to no owner of the
  // chain, and `unsure` tells that a record's place could not be vouched
  // for without reading the chain whole.
  snapshot* reader = nullptr;
  std::set<std::int64_t> outside{};

  static constexpr std::size_t kNotRanked = static_cast<std::size_t>(-1);
  // Beyond this many newcomers one sort of the whole order costs less
  // than moving the order along for each.
  static constexpr std::size_t kMostPlaced = 64;
  // Beyond this many parents whose owners a partial index of a shared
  // chain has learned one by one (readOwners), or owners whose chains a
  // partial index of a plain chain has read one by one (ensureOwner), one
  // read of the chain whole costs less than reading more.
  static constexpr std::size_t kMostOwnersRead = 256;
  static constexpr std::uint8_t kLiveParent = 1;
  static constexpr std::uint8_t kDeletedParent = 2;

  // Follows the chain of the parent `parent`, whose pointer row is `row`,
  // through `children`, and makes its children members. `claimed` holds the
  // children every chain of the child entity has taken so far, `heads` the
  // heads of this chain taken so far; both grow only when the whole chain
  // attaches. A head of 0 attaches nothing. A negative head, and in a
  // shared chain a head already taken by a parent of another identity,
  // gives ErrSchema; so does a chain that leaves the table, comes back on
  // itself or meets a child already claimed ("invalid or reused"), and a
  // child of another identity, with a next pointer of 0, or (under a live
  // parent) a negative pointer or a deletion mark ("inconsistent").
  Status attach(std::int64_t parent, const pointerRow& row, std::span<const pointerRow> children,
                claimedRows& claimed, headMap& heads);

  // Rebuilds order, rank and ranges for a child table of `count` records;
  // a partial index orders its members alone.
  void finish(std::int64_t count);
  // Makes `chain`, the record numbers and places of every member of
  // `owner`, which a partial index does not hold yet, members, and gives
  // the owner its range at the end of order, by position and then record
  // number; the members already placed stay where they are.
  void placeOwner(std::int64_t owner, std::vector<std::pair<std::int64_t, membership>> chain);
  // Puts the members that joined since the last sort (at most kMostPlaced)
  // and the records of a table grown to `count` into order, rank and
  // ranges where they belong, each newcomer at the end of its owner's
  // range, which the caller sorts; tells whether it could (false leaves
  // them to finish).
  bool placeAdded(std::int64_t count);
  // When needsSort is set, brings order, rank and ranges up to date and
  // clears it: newcomers are placed (placeAdded) and then only the ranges
  // of the owners in dirty and of the newcomers are sorted again (members
  // never leave or change owner, so the other ranges still hold the right
  // members in the right order); finish when they cannot be placed.
  void sortIfNeeded(std::int64_t count);
  // Every member of `owner`, deleted or not, with those that joined since
  // the last sort: in chain order as of that sort, the newcomers last.
  std::vector<std::int64_t> membersOf(std::int64_t owner) const;
  // The index of record `n` in order; kNotRanked for a number that order
  // does not hold.
  std::size_t rankOf(std::int64_t n) const;
  // Makes record `n` a member at `place`, noting a newcomer in added.
  void place(std::int64_t n, membership place);

  // Makes `owner` the owner of the parent record `parent` (parents and
  // sharers).
  void share(std::int64_t parent, std::int64_t owner);
  // The owner of the parent record `parent`: its entry in parents, else the
  // number itself.
  std::int64_t ownerOf(std::int64_t parent) const;
  // The owner first, then, in a shared chain, every other parent whose
  // owner it is, ascending.
  std::vector<std::int64_t> parentsOf(std::int64_t owner) const;
  // kLiveParent and kDeletedParent as the owner has them; 0 for a number
  // that is no owner.
  std::uint8_t scopeOf(std::int64_t owner) const;
  // Sets the owner's scopes from its parents: kDeletedParent for each in
  // deleted, kLiveParent for any other.
  void refreshScope(std::int64_t owner);
  // Marks the owner's chain for writing back.
  void touch(std::int64_t owner);
};

// One table an index was built from: its file and the record count the
// snapshot knew.
struct tableMark {
  fileStamp file{};
  std::int64_t count = 0;

  friend bool operator==(const tableMark&, const tableMark&) = default;
};

// The chain indexes of one child entity, kept by the database from the
// snapshot that built them for the snapshots after it. They serve a later
// snapshot only while nothing they were read from has changed: the
// metadata is the same (its log position: every unit that commits, in any
// process, moves it), the unit of the snapshot has not written their
// tables, and each table's file and record count are as they were. Never
// changed once kept: a write unit works on copies.
struct keptChains {
  // The position text of the metadata they were built with.
  std::string generation{};
  // The child's table and every parent's, by entity.
  std::map<std::string, tableMark> tables{};
  // One index per chain of the child, in the order of the links.
  std::vector<std::shared_ptr<const chainIndex>> indexes{};
  // By relation, the owners whose chains commits of other processes
  // changed since the indexes were read: they are read again from the
  // tables before the indexes serve (refreshOwners). A table those commits
  // wrote is marked with the file they left and a count of -1, which the
  // refresh learns from the snapshot.
  std::map<std::string, std::set<std::int64_t>> refresh{};
};

// The rows of a parent table that the build of one of its chains read in
// the same pass as its own for the other chains it heads, whose children
// had no index yet (a table that heads several chains, such as the orders,
// is then read once for all their builds rather than once for each). Kept
// by the database on the terms of keptAnswer until the build of their
// chain takes them.
struct keptHeads {
  // The position text of the metadata they were read with.
  std::string generation{};
  // The parent table as read.
  tableMark table{};
  // By the chain's Head and ParentIdentity.
  std::map<std::pair<std::string, std::string>, parentRows> rows{};
};

// The answer of a read that the statements keep (Statements::Kept), kept by
// the database on the terms of keptChains: while the metadata, the unit of
// the snapshot and the tables the read depends on stand as they were.
struct keptAnswer {
  // The position text of the metadata it was read with.
  std::string generation{};
  // The tables the read depends on, by entity.
  std::map<std::string, tableMark> tables{};
  std::vector<std::vector<value::Value>> rows{};
};

// The rows of a tallied read (Statements::Tallied), kept by the database
// on the terms of keptAnswer, and after a commit of this process that
// wrote its table with the records it wrote still to read (keepCommitted).
struct keptTally {
  // The position text of the metadata it was read with, or carried to.
  std::string generation{};
  // Its one table, by entity, as the rows and pending stand for it.
  std::map<std::string, tableMark> tables{};
  // By record number, the encoded row of each record that gives one.
  std::vector<std::optional<std::string>> keys{};
  // By encoded row: how many records give it, and the row.
  std::map<std::string, std::pair<std::int64_t, std::vector<value::Value>>> rows{};
  // Records written since by commits of this process, to be read again.
  std::set<std::int64_t> pending{};
};

// A row as the key of its tally (keptTally::keys and rows): each value's
// text, then whether it is null and its kind, so that two rows share a key
// only when every value is the same and the keys sort by the values' texts.
std::string tallyKey(const std::vector<value::Value>& row);

// Whether `tally` reads its table whole at every ask, keeping nothing: the
// table is a chain's child, whose records also read as deleted with their
// parents.
bool readWhole(const database& db, const Tally& tally);

// The tables `entities` as the snapshot `s` knows them now; none when one
// is not open or its file cannot be looked at. Requires the database
// mutex.
std::optional<std::map<std::string, tableMark>> tableMarks(snapshot& s,
                                                           std::span<const std::string> entities);

// Whether what a read snapshot of `db` read from the tables `marks` may be
// kept: every file stood unchanged long enough that a write since would
// have moved its times, or stands as a commit of our own processes says
// it left it (database::explained).
bool quietFiles(const database& db, const std::map<std::string, tableMark>& marks);

// What the unit `u` finds of the file of `entity` when it looks at it (the
// file's stamp `now`, none when it could not be looked at): a file other
// than the unit last knew it, or one it cannot see, joins u.foreign. The
// unit knows it as `now` from here on.
void lookedAt(unit& u, const std::string& entity, const std::optional<fileStamp>& now);

// Tells the unit `u` that its write left the file of `entity` as `now`.
void wroteTo(unit& u, const std::string& entity, const std::optional<fileStamp>& now);

// Whether kept indexes and answers may serve the snapshot `s`, or what it
// reads be kept: never under maintenance or a restore, whose tables are
// staged or about to be replaced.
bool keeps(const snapshot& s);

// The pointer rows of the whole table of `a`, indexed by record number
// (row 0 is empty), from the fields named `pointer` and `identity`. The
// fields are read in record-number order, many records a request (by
// their texts alone when both are plain columns), never more than the
// area's count still expects; rows another process appended since are
// left out. A field that is not projected, a reply without rows,
// out of order or without two values gives ErrSchema; a pointer that does
// not decode "ENTITY record N FIELD: ...", and one that is null the value
// model's kind error.
Result<std::vector<pointerRow>> pointers(const area& a, const Context& ctx,
                                         std::string_view pointer, std::string_view identity);

// Builds every chain whose child is `child` in the active snapshot `s`, and
// keeps them in the child's area (chains) and, for shared chains, in the
// parent's (shared). A build that fails before its indexes are stored
// leaves the area without chains, to be built again at the next use.
// Parent rows that an earlier build read ahead serve when the database
// still keeps them for the tables as they stand (keptHeads); given
// `ahead`, each pass over a parent table reads ahead into it the rows of
// the other chains it heads whose children have no index yet. Requires
// the database mutex.
Status buildLinks(snapshot& s, const Context& ctx, std::string_view child,
                  aheadRows* ahead = nullptr);

// Builds the chains that the entity `entity` needs, as child or as the
// parent of a shared chain, unless the snapshot has them already. Indexes
// the database kept from an earlier snapshot serve when they still match
// the tables (keptChains); one built afresh is kept when it was read while
// no other process could write: with the workspace's gate held, in a
// shared workspace. A write unit keeps what it builds once its chains are
// written back, and only once it commits (keepCommitted); what it builds
// before, while it has changed nothing the chains are read from, it holds
// as lent, and gives back if it rolls back without touching them.
// Requires the database mutex.
Status ensureLinks(snapshot& s, const Context& ctx, std::string_view entity);

// As ensureLinks, for a read of the records of `entity` (by `select`, when
// given): in a read snapshot, the parents of a shared chain whose child has
// no other chain learn their owners as they are read (readOwners) unless
// the chain is held or kept whole; a select that neither asks for their
// shared parent key nor filters or pages by it needs no owners. A select
// of the children of plain chains through an order that is none of their
// chains, in a read snapshot, learns the places of the records it meets
// (readMembers) unless the chains are held or kept whole. Requires the
// database mutex.
Status ensureRead(snapshot& s, const Context& ctx, std::string_view entity,
                  const store::Select* select = nullptr);

// Learns the owners of the parents `rows` (as the area `a` read them) for
// each partial index of a shared chain that `a` holds, as a build would
// find them: the parents of the same identity, read through a tag whose
// key begins with the identity field, attached in a build's order, each
// new head's chain followed with the checks a build makes. A parent that
// such a reading cannot vouch for, and one beyond the first
// chainIndex::kMostOwnersRead, marks its index unsure and gives ErrSchema;
// the caller then reads the chains whole (ownersUnsure).
Status readOwners(const area& a, const Context& ctx, std::span<const row> rows);

// Learns the places of the records `rows` (as the area `a` read them) for
// each partial index of a plain chain of which `a` is the child and that
// learns as it reads, as a build would find them: a record remembered as
// removed under its owner's chain, unlinked in none, and a linked one in
// the chain of a live parent of its identity (read through a tag whose key
// begins with the identity field), each such chain followed whole as
// ensureOwner follows it. A record that such a reading cannot vouch for (a
// deleted or negative pointer, a deleted parent of its identity, a chain
// that does not read alone), and one that would take more than
// chainIndex::kMostOwnersRead owners, marks its index unsure and gives
// ErrSchema; the caller then reads the chains whole (ownersUnsure).
Status readMembers(const area& a, const Context& ctx, std::span<const row> rows);

// Whether a read of `a` failed for want of a chain read whole; if so the
// chains are read whole (ensureLinks) and the read may run again. Requires
// the database mutex.
Result<bool> ownersUnsure(snapshot& s, const Context& ctx, const area& a);

// What `read()` gives, read once more when it failed for want of a chain
// read whole (ownersUnsure). Requires the database mutex.
template <class Read>
auto withOwnersSure(snapshot& s, const Context& ctx, const area& a, const Read& read)
    -> decltype(read()) {
  auto out = read();
  if (out) return out;
  TY_ASSIGN_OR_RETURN(const bool again, ownersUnsure(s, ctx, a));
  return again ? read() : out;
}

// Makes the chains of `entity` answer a walk of the chain named `key` over
// the children of the parent `owner`, in the read snapshot `s`. When the
// snapshot holds no index of the child's chains and none kept serves, the
// owner's chain alone is read by following its links from the parent's
// head, with the checks a build makes of those records (partial indexes);
// an owner read so is never read again in the snapshot. Once the index
// has read chainIndex::kMostOwnersRead owners so, as a report over many
// orders does, the chains are read whole instead. A chain that such
// a reading cannot vouch for (a deleted or missing parent, a negative
// head, a link out of the table, back on itself or into a chain already
// read, a member of another identity, unlinked or deleted, a removed
// member that does not fit), a shared chain of the entity, and a write
// unit build every chain whole as ensureLinks does. Requires the database
// mutex.
Status ensureOwner(snapshot& s, const Context& ctx, std::string_view entity, std::string_view key,
                   std::int64_t owner);

// The owner that `filter` confines a chain walk to: the value of its one
// condition "`ownerField` equals", alone or beside others that must all
// hold too; null for a filter that does not.
const value::Value* ownerNamed(const std::optional<store::Filter>& filter,
                               std::string_view ownerField);

// The last check of the write unit of `s`, once flushChains wrote its
// chains back: the chains it touched are read back from the tables, owner
// by owner, and must be what its indexes hold ("reads back otherwise"
// gives ErrSchema); every other chain is adopted or built as ensureLinks
// does. The unit's indexes no longer change from here on, and are kept if
// it commits. A maintenance unit's chains are all built again from its
// staged tables instead. Requires the database mutex.
Status settleLinks(snapshot& s, const Context& ctx);

// What the end of the write unit `u` of `s`, which began at the metadata of
// position text `began`, leaves of the kept indexes and answers: those of
// the tables it wrote, or of the chains whose metadata it changed, go; on a
// clean commit (`committed`) the others move to the metadata it committed
// (the position of `s` now), and the indexes its last check built join
// them. A tally over a table the unit wrote stays on a clean commit, with
// the records the unit wrote to read again, when the unit first found the
// file as the tally has it and its commit vouches for the file it left.
// Requires the database mutex.
void keepCommitted(snapshot& s, const unit& u, bool committed, const std::string& began);

// Carries the kept indexes of `child` over the commits `caught` (as the
// change log tells them) that wrote their tables: the owners those commits
// say they changed are read again at the next use (keptChains::refresh),
// and each table they wrote is marked with the file the last of them left
// and a count of -1. False, with `kept` partly changed, when that cannot
// be done: a commit wrote one of the tables without saying which owners
// of a chain over it it changed, changed a shared chain's owners, or
// vouches for no file.
bool patchKept(const database& db, const std::string& child, keptChains& kept,
               const caughtChanges& caught);

// Carries the kept indexes of `child`, stored for an earlier position of
// the metadata, to the tables as they stand now (`now`, by entity) over
// the commits since that position (`caught`): as patchKept, when the
// commits told what they wrote, none changed the chains' metadata, every
// table none of them wrote stands as kept, and every table they wrote
// went through their hands alone, from the file as kept (the first of
// them found it so) to the file as it stands (the last left it so). A
// program that keeps no metadata of ours, writing in between, breaks that
// chain of files. False, with `kept` partly changed, otherwise.
bool mendKept(const database& db, const std::string& child, keptChains& kept,
              const caughtChanges& caught, const std::map<std::string, tableMark>& now);

// What commits of other processes that continue the metadata the pool
// was last refreshed for (database::generation), up to the position text
// `now`, leave of the kept indexes and answers (`caught`, as they tell
// it): those of the tables they wrote, or of the chains whose metadata
// they changed, go; the others move to `now`; the tables they wrote join
// the database's explained ones. Requires the database mutex.
void carryKept(database& db, const caughtChanges& caught, const std::string& now);

// Drops every index and answer the database keeps. Requires the database
// mutex.
void forgetKept(database& db);

// The stamped deletion time of record `n` in `stamps` (which may be null);
// the zero time when it has none.
stampTime deletedAt(const rowStamps* stamps, std::int64_t n);

// Completes the record of record number `n` decoded from the table of `a`:
// a parent's shared parent key becomes its owner; a child's owner and
// position fields its place in the chain (null integers for a record in no
// chain), a frozen or pending member reads as deleted, and a linked member
// of an owner with a live parent as live, though the table still marks it
// deleted until its chain is written back.
void attachLinks(const area& a, std::int64_t n, record::Record& out);

}  // namespace tessaly::store::zarerid

#endif  // TESSALY_STORE_ZARERID_CHAINS_H_
