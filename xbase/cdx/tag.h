// A tag: one order of a bag, a B+ tree of (key, record number) entries in
// ascending order of key bytes and then of record number. A descending tag
// stores the same ascending tree and is read backwards (see Cursor).
//
// The layer takes keys as bytes: computing a record's key and deciding its
// FOR condition belong to the table layer, which calls Insert and Remove
// for every record change and Build with every record's key for a rebuild.
// A key shorter than the tag's key length is padded with the key type's pad
// byte, a longer one is cut to the key length.
//
// A unique tag holds one entry per key: the one of the lowest record
// number, as a rebuild keeps it. Removing that entry leaves the key absent
// even when other records still have it; the table layer then inserts the
// lowest of those records again.
//
// Tags belong to their Bag and live as long as it; a Tag is used by one
// thread at a time, together with its Bag.
#ifndef XBASE_CDX_TAG_H_
#define XBASE_CDX_TAG_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "xbase/cdx/cdx_format.h"
#include "xbase/cdx/errors.h"
#include "xbase/cdx/key.h"

namespace xbase::cdx {

class Bag;
class Cursor;
class LockGuard;
class NodeCache;
class Pager;
struct Node;

// What a tag is: its name (1 to 10 letters, digits or underscores; kept in
// upper case), its key's type and length, the expression texts it was made
// from, and its options.
struct TagSpec {
  std::string name;
  KeyType key_type = KeyType::kCharacter;
  std::size_t key_length = 0;
  std::string key_expression;
  std::string for_expression;  // empty: every record has a key
  bool unique = false;
  bool descending = false;
};

// One key of a record.
struct Entry {
  std::string key;
  std::uint32_t recno = 0;

  bool operator==(const Entry&) const = default;
};

class Tag {
 public:
  Tag(const Tag&) = delete;
  Tag& operator=(const Tag&) = delete;
  ~Tag();

  const TagSpec& spec() const { return spec_; }
  const std::string& name() const { return spec_.name; }
  KeyType key_type() const { return spec_.key_type; }
  std::size_t key_length() const { return spec_.key_length; }
  bool unique() const { return spec_.unique; }
  bool descending() const { return spec_.descending; }
  bool has_for() const { return !spec_.for_expression.empty(); }
  // The tag header's offset in the file; tags are numbered in this order.
  std::uint32_t header_offset() const { return header_offset_; }

  // The number of entries.
  Result<std::uint64_t> KeyCount();
  // The number of levels of the tree: a seek reads at most this many
  // pages.
  Result<int> Height();
  // Every entry in the tree's order, read under one lock: the keys one
  // after another appended to `keys`, their records to `recnos`.
  Status Entries(std::string& keys, std::vector<std::uint32_t>& recnos);

  // Adds the entry; false when the tag already holds it (or, in a unique
  // tag, holds the key for a lower record number).
  Result<bool> Insert(std::string_view key, std::uint32_t recno);
  // Removes the entry; false when the tag does not hold it.
  Result<bool> Remove(std::string_view key, std::uint32_t recno);
  // Replaces the whole tree by one built from `entries`, in any order. The
  // pages of the old tree go to the free list; a damaged old tree is left
  // where it is, so that a rebuild also repairs a tag.
  Status Build(std::vector<Entry> entries);
  // The same from keys of the tag's key length, one after another in
  // `keys`, for the record numbers of `recnos`.
  Status Build(std::string_view keys, std::span<const std::uint32_t> recnos);
  // The same, sharing the keys (which must not change while the tag holds
  // them) and taking the records, for a tag whose tree would only be
  // written to memory and read back: until the tag first changes (or is
  // checked, or asked its height) it answers every read from the entries
  // themselves, sorted, and writes no page. A tag built for one search and
  // then dropped never writes its tree.
  Status BuildLater(std::shared_ptr<const std::string> keys, std::vector<std::uint32_t> recnos);

  // Reads the whole tree from the file, changing nothing, and fails with
  // ErrCorrupt at its first fault: an interior entry that is not the
  // greatest entry of its child, keys out of order, leaves at different
  // depths, or leaves whose sibling links are not the tree's order.
  Status Check();

  // A cursor over the tag, positioned nowhere (after the end).
  std::unique_ptr<Cursor> NewCursor();

  // Holds the file for reading until the guard goes: the moves of cursors
  // under it take the lock and look at the tag's header once, not once
  // each. Nothing may change the tag meanwhile.
  Result<LockGuard> Hold();

 private:
  friend class Bag;
  friend class Cursor;

  // A place in the leaves: an entry of a leaf, or the end when leaf is
  // null.
  struct Position {
    std::shared_ptr<const Node> leaf;
    std::size_t index = 0;
    bool end() const { return leaf == nullptr; }
  };
  // The nodes from the root down to a leaf, with the entry taken in each.
  struct Step {
    std::shared_ptr<const Node> node;
    std::size_t index;
  };
  using Path = std::vector<Step>;
  // Where a descent stops: the first entry that reaches the target.
  struct Target {
    enum class Kind {
      kFirst,          // every entry
      kEntry,          // entries at or after (key, recno)
      kPrefixAtLeast,  // entries whose key's first bytes are at or after key
      kPrefixAbove,    // entries whose key's first bytes are after key
    };

    Kind kind;
    std::string_view key;
    std::uint32_t recno = 0;

    bool ReachedBy(const Node& node, std::size_t i) const;
    // The first entry of the node that reaches the target, or its size.
    std::size_t FirstIn(const Node& node) const;
  };

  Tag(Pager* pager, TagSpec spec, std::uint32_t header_offset, std::uint32_t root,
      std::uint32_t counter, std::size_t cache_nodes);

  // The bag's tag directory, whose header opens the file.
  bool directory() const { return header_offset_ == kDirectoryOffset; }

  char pad() const;
  // A key padded or cut to the key length.
  std::string normalize(std::string_view key) const;
  void appendNormal(std::string& out, std::string_view key) const;
  Error damaged(const Error& cause) const;

  // Re-reads the header of a shared bag's tag and forgets the cached
  // nodes when another process changed the tag, or when the pager no
  // longer trusts any cached page (a change of the directory's counter
  // that this bag did not make). The lock must be held.
  Status sync();
  // Before the first change of a session: increases the change counter
  // (and the directory's).
  Status beginChange();
  Status setRoot(std::uint32_t root);
  // The lock and sync() for one read or one change; a change first writes
  // the tree of the entries BuildLater left sorted.
  Result<LockGuard> access(bool write);

  // The entries of BuildLater while the tree is not written: they are read
  // through nodes made on demand, a root whose children are leaves of runs
  // of entries, so that every walk and seek of the tree serves them as it
  // is.
  struct Sorted;
  static constexpr std::uint32_t kSortedRoot = 1;
  // The offset of a node of the sorted entries, or of the written tree's
  // root.
  std::uint32_t rootOffset() const;
  Result<std::shared_ptr<const Node>> sortedNode(std::uint32_t offset) const;
  // Writes the tree of the sorted entries, under the write lock.
  Status writeSorted();
  // Replaces the tree by one of the entries given, under the write lock.
  Status writeTree(std::string_view keys, std::span<const std::uint32_t> recnos,
                   const std::vector<std::uint32_t>* order);

  struct ReadAhead;
  Result<std::shared_ptr<const Node>> node(std::uint32_t offset, bool keep = true);
  Status writeNode(Node node);
  // Writes a node's page, encoded already, without keeping the node in
  // the cache.
  Status writePage(std::uint32_t offset, const char* page);
  Status freeNode(std::uint32_t offset);

  Result<Path> descend(const Target& target);
  Result<Position> seek(const Target& target);
  Result<Position> first();
  Result<Position> last();
  // The entry after or before `at`. `hops` counts leaves crossed in one
  // direction, which no walk may let exceed the file's pages.
  Result<Position> next(const Position& at, std::uint64_t& hops);
  Result<Position> prev(const Position& at, std::uint64_t& hops);
  // Unless `keep`, a node read from the file is not kept in the cache.
  Result<std::shared_ptr<const Node>> sibling(const Node& from, bool right, std::uint64_t& hops,
                                              bool keep = true);
  // Calls `visit` with each leaf from the first on, under the read lock.
  Status eachLeaf(const std::function<void(const Node&)>& visit, bool keep);

  // Insert and Remove of a normalized key, under the write lock.
  Result<bool> insert(std::string_view normal, std::uint32_t recno);
  Result<bool> remove(std::string_view normal, std::uint32_t recno);
  Status insertAt(Path& path, std::string_view key, std::uint32_t recno);
  Status store(Path& path, std::size_t level, Node node, std::size_t inserted);
  Status updateSeparators(Path& path, std::size_t level, const Node& node);
  Status shrink(Path& path, std::size_t level, Node node);
  Result<bool> mergeWithSibling(Path& path, std::size_t level, Node& node);
  Status unlink(const Node& node);
  Status setSiblingLink(std::uint32_t offset, bool left, std::uint32_t to);
  Status freeTree();
  struct CheckWalk;
  Status checkNode(CheckWalk& walk, std::uint32_t offset, std::size_t depth);
  Result<Node> buildLeaves(std::string_view keys, std::span<const std::uint32_t> recnos,
                           const std::vector<std::uint32_t>* order);
  Status buildLevels(Node level);

  Pager* pager_;
  TagSpec spec_;
  std::uint32_t header_offset_;
  std::uint32_t root_;
  std::uint32_t counter_;
  std::uint64_t generation_ = 0;  // increases with every change seen, ours or another process's
  std::uint64_t changed_in_session_ = 0;
  std::uint64_t invalidations_seen_;  // the pager's invalidations() when the cache was last trusted
  std::uint64_t synced_in_hold_ = 0;  // the pager's readHold() at the last look at the header
  std::unique_ptr<NodeCache> cache_;
  // The pages read ahead of the walk of Entries, while it runs.
  ReadAhead* ahead_ = nullptr;
  std::unique_ptr<Sorted> sorted_;  // null once the tree is written
};

}  // namespace xbase::cdx

#endif  // XBASE_CDX_TAG_H_
