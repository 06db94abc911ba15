// One node of a tag's tree, decoded from its page or about to be encoded
// into one. Internal to the package.
//
// Interior nodes hold, for each child, the child's greatest entry (key and
// record number) and the child's offset. Leaves hold the tag's entries and
// store their keys compressed: each key without the bytes it shares with
// the one before it and without its trailing pad bytes.
#ifndef XBASE_CDX_NODE_H_
#define XBASE_CDX_NODE_H_

#include <bit>
#include <cstdint>
#include <cstring>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "xbase/cdx/cdx_format.h"
#include "xbase/cdx/errors.h"

namespace xbase::cdx {

// Orders entries by key bytes, then by record number: negative, zero or
// positive as a sorts before, with or after b.
int CompareEntries(std::string_view a_key, std::uint32_t a_recno, std::string_view b_key,
                   std::uint32_t b_recno);

// Compares the first bytes of `key`, as many as `prefix` has, with
// `prefix`: how a partial key or a scope bound meets a full key.
int ComparePrefix(std::string_view key, std::string_view prefix);

// Compares two keys of `length` bytes as memcmp does (negative, zero or
// positive), eight bytes at a time: what a build and a read of many keys
// in a row ask of each pair.
inline int CompareKeys(const char* a, const char* b, std::size_t length) {
  std::size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    std::uint64_t x;
    std::uint64_t y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x == y) continue;
    if constexpr (std::endian::native == std::endian::little) {
      x = std::byteswap(x);
      y = std::byteswap(y);
    }
    return x < y ? -1 : 1;
  }
  for (; i < length; ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

struct Node {
  std::uint32_t offset = 0;
  std::uint16_t attributes = 0;
  std::uint32_t left = kNoPage;
  std::uint32_t right = kNoPage;
  std::size_t key_length = 0;
  std::string keys;                     // size() keys of key_length bytes
  std::vector<std::uint32_t> recnos;    // one per entry
  std::vector<std::uint32_t> children;  // one per entry, interior nodes only

  bool leaf() const { return (attributes & kAttributeLeaf) != 0; }
  bool root() const { return (attributes & kAttributeRoot) != 0; }
  std::size_t size() const { return recnos.size(); }
  bool empty() const { return recnos.empty(); }
  std::string_view key(std::size_t i) const {
    return std::string_view(keys).substr(i * key_length, key_length);
  }
  int Compare(std::size_t i, std::string_view key, std::uint32_t recno) const {
    return CompareEntries(this->key(i), recnos[i], key, recno);
  }

  // The entry for `key` and `recno` (and `child` in an interior node) at
  // position i.
  void Insert(std::size_t i, std::string_view key, std::uint32_t recno, std::uint32_t child = 0);
  void Replace(std::size_t i, std::string_view key, std::uint32_t recno);
  void Erase(std::size_t i);
  // Moves the entries from position `at` on to the end of `to`.
  void MoveTail(std::size_t at, Node& to);
};

// The bytes the node takes in its page.
std::size_t EncodedSize(const Node& node, char pad);
inline bool FitsPage(const Node& node, char pad) { return EncodedSize(node, pad) <= kPageSize; }

// The position at which a node too large for its page is best split in
// two: the entries before it stay, those from it on move to a new node.
// When `append` is set (entries arrive in ascending order at the end of the
// tree), the first part is filled as far as it goes. Zero when no split
// gives two parts that fit.
std::size_t SplitPoint(const Node& node, char pad, bool append);

// Writes the node into `page` (kPageSize bytes). The node must fit.
void EncodeNode(const Node& node, char pad, char* page);

// Reads the node at `offset` from its page, refusing any count, bit layout
// or length that does not fit, and keys out of order.
Result<Node> DecodeNode(const char* page, std::uint32_t offset, std::size_t key_length, char pad);

// One entry of a leaf as its page holds it: the key, its record, and how
// many of the key's bytes it shares with the key before it and how many
// pad bytes end it (neither stored).
struct LeafEntry {
  std::string_view key;
  std::uint32_t recno;
  std::uint16_t duplicate;
  std::uint16_t trailing;
};

// Builds the leaves of a bulk load: entries are added in ascending order,
// each leaf is filled as far as it goes and written into its page as
// EncodeNode writes a leaf of the same entries.
class LeafPacker {
 public:
  LeafPacker(std::size_t key_length, char pad) : key_length_(key_length), pad_(pad) {}

  // Adds the entry to the leaf being filled when the leaf is empty or the
  // entry still fits; false, adding nothing, when it does not. The key's
  // bytes must stay where they are until Reset.
  bool Add(std::string_view key, std::uint32_t recno);
  std::size_t count() const { return entries_.size(); }
  // The entries added since Reset, in order.
  const std::vector<LeafEntry>& entries() const { return entries_; }
  // Writes the leaf into `page` (kPageSize bytes), with the attributes
  // and sibling links given.
  void Encode(std::uint16_t attributes, std::uint32_t left, std::uint32_t right, char* page) const;
  // Starts the next leaf.
  void Reset();

 private:
  std::size_t key_length_;
  char pad_;
  std::vector<LeafEntry> entries_;
  std::size_t stored_ = 0;
  std::uint32_t max_recno_ = 0;
};

// The decoded nodes of one tag, up to a number of them: when it is full,
// the node used least recently goes. A capacity of 0 keeps nothing.
class NodeCache {
 public:
  explicit NodeCache(std::size_t capacity) : capacity_(capacity) {}

  // The node at `offset`, or null.
  std::shared_ptr<const Node> Find(std::uint32_t offset);
  void Put(std::shared_ptr<const Node> node);
  void Erase(std::uint32_t offset);
  void Clear();

 private:
  struct Slot {
    std::shared_ptr<const Node> node;
    std::list<std::uint32_t>::iterator use;
  };

  std::size_t capacity_;
  std::unordered_map<std::uint32_t, Slot> slots_;
  std::list<std::uint32_t> uses_;  // offsets, the most recently used first
};

// How many entries an interior node of the key length holds.
std::size_t InteriorCapacity(std::size_t key_length);

}  // namespace xbase::cdx

#endif  // XBASE_CDX_NODE_H_
