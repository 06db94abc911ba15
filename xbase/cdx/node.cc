/*
 * Turns tree nodes into page images and back, and works out how many bytes a node takes and where
 * to divide one that is too large. Sizing, encoding and LeafPacker share the same compression and
 * leaf layout helpers, so a size measured beforehand is the size later written. Decoding instead
 * follows the bit widths stored in the page and checks them before it relies on them. LeafPacker
 * fills one leaf at a time, from Add through Encode to Reset, while NodeCache keeps decoded nodes
 * by offset in order of use.
 */
#include "xbase/cdx/node.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "xbase/cdx/coding.h"

namespace xbase::cdx {
namespace {

// The bit layout of one leaf's packed entries.
struct LeafLayout {
  int count_bits;   // of the duplicate count and of the trailing count
  int record_bits;  // of the record number
  int entry_bytes;
};

// The layout writers use: counts wide enough for the key length, and the
// fewest bytes (never fewer than 3) that hold the node's greatest record
// number beside them.
LeafLayout leafLayout(std::size_t key_length, std::uint32_t max_recno) {
  // A count can equal the whole key length, so the width must hold key_length itself: a key of 10
  // bytes needs 4 bits.
  int count_bits = static_cast<int>(std::bit_width(key_length));
  int needed = std::max(1, static_cast<int>(std::bit_width(max_recno))) + 2 * count_bits;
  int entry_bytes = std::max(kMinWrittenEntryBytes, (needed + 7) / 8);
  // Bits left over after rounding up to whole bytes go to the record number. With 10-byte keys and
  // a greatest record of 1000, 10 + 8 bits fit 3 bytes and leave 16 record bits; record 100000
  // needs 17 + 8 bits and so 4 bytes.
  int record_bits = std::min(kMaxRecordBits, 8 * entry_bytes - 2 * count_bits);
  return {count_bits, record_bits, entry_bytes};
}

std::uint32_t bitMask(int bits) {
  // Shifting a 32-bit value by 32 is undefined, so the full mask is a case of its own.
  return bits >= 32 ? 0xFFFFFFFFu : (std::uint32_t{1} << bits) - 1;
}

// Both look at eight bytes at a time: every key of a build is weighed as
// its leaf is filled and again as the leaf is written.
std::uint64_t word(const char* bytes) {
  std::uint64_t w;
  std::memcpy(&w, bytes, sizeof w);
  return w;
}

std::size_t trailingPad(std::string_view key, char pad) {
  // The multiplication repeats the pad byte in all eight positions: a blank, 0x20, gives
  // 0x2020202020202020. As the bytes are alike, byte order does not matter.
  const std::uint64_t pads = 0x0101010101010101 * static_cast<unsigned char>(pad);
  std::size_t count = 0;
  while (count + 8 <= key.size() && word(key.data() + key.size() - count - 8) == pads) count += 8;
  while (count < key.size() && key[key.size() - 1 - count] == pad) ++count;
  // A key made up of pad bytes alone gives its full length, and nothing of it is stored.
  return count;
}

std::size_t sharedPrefix(std::string_view a, std::string_view b) {
  const std::size_t size = std::min(a.size(), b.size());
  std::size_t count = 0;
  for (; count + 8 <= size; count += 8) {
    // XOR leaves bits set only where the words differ, so the first set bit in memory order lies
    // in the first differing byte. Bit 19 on a little-endian machine means byte 2.
    const std::uint64_t differ = word(a.data() + count) ^ word(b.data() + count);
    if (differ == 0) continue;
    // The first byte that differs: the lowest in memory.
    const int bit = std::endian::native == std::endian::little ? std::countr_zero(differ)
                                                               : std::countl_zero(differ);
    return count + static_cast<std::size_t>(bit) / 8;
  }
  while (count < size && a[count] == b[count]) ++count;
  return count;
}

// The duplicate and trailing counts of a key after `previous` (empty for
// the first key of a leaf). The shared bytes never reach into the pad.
struct Compression {
  std::size_t duplicate;
  std::size_t trailing;
};

Compression compress(std::string_view previous, std::string_view key, char pad) {
  std::size_t trailing = trailingPad(key, pad);
  // Pad bytes may also match the previous key, and counting them twice would make the stored
  // length wrap below zero. For "AB  " after an equal key, 4 bytes are shared and 2 are pad, so
  // duplicate is cut to 2 and nothing is stored.
  std::size_t duplicate = std::min(sharedPrefix(previous, key), key.size() - trailing);
  return {duplicate, trailing};
}

std::size_t storedBytes(std::string_view previous, std::string_view key, char pad) {
  Compression c = compress(previous, key, pad);
  return key.size() - c.duplicate - c.trailing;
}

// The greatest record number sets the entry width for the whole leaf, so one large number can
// lengthen every entry: in a leaf of 100 entries, going from 3 to 4 bytes costs 100 bytes.
std::size_t leafSize(std::size_t count, std::size_t stored, std::uint32_t max_recno,
                     std::size_t key_length) {
  return kLeafEntries + count * leafLayout(key_length, max_recno).entry_bytes + stored;
}

std::size_t interiorSize(std::size_t count, std::size_t key_length) {
  return kInteriorEntries + count * (key_length + kInteriorEntryExtra);
}

// Writes the entries of a leaf into its page after the node's header:
// `entry(i)` gives the i-th one, called for each in turn.
template <class EntryAt>
void writeLeafEntries(std::size_t count, std::size_t key_length, std::uint32_t max_recno,
                      EntryAt entry, char* page) {
  // The layout depends on max_recno, which must be at least as great as each record number
  // written; a greater one would spill into the duplicate count's bits.
  LeafLayout layout = leafLayout(key_length, max_recno);
  PutLE32(page + kLeafRecordMask, bitMask(layout.record_bits));
  page[kLeafDuplicateMask] = static_cast<char>(bitMask(layout.count_bits));
  page[kLeafTrailMask] = static_cast<char>(bitMask(layout.count_bits));
  page[kLeafRecordBits] = static_cast<char>(layout.record_bits);
  page[kLeafDuplicateBits] = static_cast<char>(layout.count_bits);
  page[kLeafTrailBits] = static_cast<char>(layout.count_bits);
  page[kLeafEntryBytes] = static_cast<char>(layout.entry_bytes);

  // Entries grow up from kLeafEntries while key bytes grow down from the page's end, the first
  // key's bytes lying last. The free space is the gap between the two.
  std::size_t key_end = kPageSize;
  for (std::size_t i = 0; i < count; ++i) {
    const LeafEntry e = entry(i);
    // The record number takes the low bits, then the duplicate count, then the trailing count.
    // With 16 record bits and 4 count bits, record 5 with counts 2 and 3 packs to 0x320005, stored
    // as 05 00 32.
    std::uint64_t packed = std::uint64_t{e.recno} |
                           std::uint64_t{e.duplicate} << layout.record_bits |
                           std::uint64_t{e.trailing} << (layout.record_bits + layout.count_bits);
    char* at = page + kLeafEntries + i * layout.entry_bytes;
    for (int b = 0; b < layout.entry_bytes; ++b) at[b] = static_cast<char>(packed >> (8 * b));
    std::size_t stored = e.key.size() - e.duplicate - e.trailing;
    key_end -= stored;
    std::memcpy(page + key_end, e.key.data() + e.duplicate, stored);
  }
  // Relies on the precondition that the leaf fits: the subtraction is unsigned and would wrap if
  // the two areas met.
  std::size_t free = key_end - (kLeafEntries + count * layout.entry_bytes);
  PutLE16(page + kLeafFreeBytes, static_cast<std::uint16_t>(free));
}

void writeNodeHeader(std::uint16_t attributes, std::size_t count, std::uint32_t left,
                     std::uint32_t right, char* page) {
  // Clears the whole page, so this has to run before any entry is written. It also leaves zeros in
  // the unused gap, whatever the buffer held before.
  std::memset(page, 0, kPageSize);
  PutLE16(page + kNodeAttributes, attributes);
  PutLE16(page + kNodeKeyCount, static_cast<std::uint16_t>(count));
  PutLE32(page + kNodeLeft, left);
  PutLE32(page + kNodeRight, right);
}

void encodeLeaf(const Node& node, char pad, char* page) {
  // The greatest record number must be known before the first entry is packed, since the layout is
  // fixed for the whole leaf.
  std::uint32_t max_recno = 0;
  for (std::uint32_t recno : node.recnos) max_recno = std::max(max_recno, recno);
  std::string_view previous;
  writeLeafEntries(
      node.size(), node.key_length, max_recno,
      [&](std::size_t i) {
        const std::string_view key = node.key(i);
        // Each call depends on the key of the call before, so this works only because
        // writeLeafEntries asks for the entries once each and in order.
        const Compression c = compress(previous, key, pad);
        previous = key;
        return LeafEntry{key, node.recnos[i], static_cast<std::uint16_t>(c.duplicate),
                         static_cast<std::uint16_t>(c.trailing)};
      },
      page);
}

void encodeInterior(const Node& node, char* page) {
  char* entry = page + kInteriorEntries;
  for (std::size_t i = 0; i < node.size(); ++i) {
    std::memcpy(entry, node.key(i).data(), node.key_length);
    // Record number and child offset are big-endian here, unlike the little-endian entries of a
    // leaf. Keys are stored whole, so entries have a fixed size and need no pad byte.
    PutBE32(entry + node.key_length, node.recnos[i]);
    PutBE32(entry + node.key_length + 4, node.children[i]);
    entry += node.key_length + kInteriorEntryExtra;
  }
}

Error corrupt(std::uint32_t offset, std::string_view detail) {
  return Errorf("{}: node {}: {}", ErrCorrupt, offset, detail);
}

// Takes the bit widths from the page rather than from leafLayout, so a leaf packed with other
// widths is read too, as long as they are consistent. On an error the node may be partly filled;
// DecodeNode then returns the error instead of it.
Status decodeLeaf(const char* page, std::size_t count, char pad, Node& node) {
  int record_bits = static_cast<unsigned char>(page[kLeafRecordBits]);
  int duplicate_bits = static_cast<unsigned char>(page[kLeafDuplicateBits]);
  int trail_bits = static_cast<unsigned char>(page[kLeafTrailBits]);
  int entry_bytes = static_cast<unsigned char>(page[kLeafEntryBytes]);
  if (entry_bytes < 1 || entry_bytes > kMaxEntryBytes) {
    return std::unexpected(corrupt(node.offset, fmt::format("{} bytes an entry", entry_bytes)));
  }
  // A count may be zero bits wide, which makes it zero for every key, but a record number needs at
  // least one bit.
  if (record_bits < 1 || record_bits > kMaxRecordBits || duplicate_bits > kMaxCountBits ||
      trail_bits > kMaxCountBits || record_bits + duplicate_bits + trail_bits > 8 * entry_bytes) {
    return std::unexpected(
        corrupt(node.offset, fmt::format("bit counts {}, {} and {} do not fit {} bytes",
                                         record_bits, duplicate_bits, trail_bits, entry_bytes)));
  }
  std::uint32_t record_mask = GetLE32(page + kLeafRecordMask);
  auto duplicate_mask = static_cast<unsigned char>(page[kLeafDuplicateMask]);
  auto trail_mask = static_cast<unsigned char>(page[kLeafTrailMask]);
  // The masks repeat what the widths say. Requiring them to agree means the masking below cuts out
  // exactly the fields that the shifts line up.
  if (record_mask != bitMask(record_bits) || duplicate_mask != bitMask(duplicate_bits) ||
      trail_mask != bitMask(trail_bits)) {
    return std::unexpected(corrupt(node.offset, "masks disagree with their bit counts"));
  }
  std::size_t entries_end = kLeafEntries + count * entry_bytes;
  // Checked before the buffers are sized and the entries read: the count comes from a 16-bit field
  // and could be as high as 65535.
  if (entries_end > kPageSize) {
    return std::unexpected(corrupt(node.offset, fmt::format("{} keys do not fit", count)));
  }

  const std::size_t key_length = node.key_length;
  // The buffer gets its full size at once, so each key can be rebuilt in place from the finished
  // key just before it.
  node.keys.resize(count * key_length);
  node.recnos.resize(count);
  std::size_t key_end = kPageSize;
  for (std::size_t i = 0; i < count; ++i) {
    std::uint64_t packed = 0;
    const char* entry = page + kLeafEntries + i * entry_bytes;
    // Runs from the last byte to the first because the packed value is stored little-endian.
    for (int b = entry_bytes - 1; b >= 0; --b) {
      packed = packed << 8 | static_cast<unsigned char>(entry[b]);
    }
    std::size_t duplicate = (packed >> record_bits) & duplicate_mask;
    std::size_t trailing = (packed >> (record_bits + duplicate_bits)) & trail_mask;
    // The first key has no predecessor to copy from, so a shared count there would read before the
    // buffer. The bound on the sum keeps the unsigned subtraction below from wrapping.
    if (duplicate + trailing > key_length || (i == 0 && duplicate != 0)) {
      return std::unexpected(
          corrupt(node.offset, fmt::format("key {} shares {} and pads {} of {} bytes", i, duplicate,
                                           trailing, key_length)));
    }
    std::size_t stored = key_length - duplicate - trailing;
    // Compares by adding to entries_end, since key_end - stored could wrap. With key_end 500,
    // entries_end 495 and 10 stored bytes, 500 < 505 and the key is refused.
    if (key_end < entries_end + stored) {
      return std::unexpected(corrupt(node.offset, fmt::format("key {} overruns the entries", i)));
    }
    key_end -= stored;
    // The key is put together from three parts. After "SMITH   ", the key "SMYTHE  " has 2 shared
    // bytes, "YTHE" from the page and 2 pad bytes.
    char* key = node.keys.data() + i * key_length;
    if (duplicate > 0) std::memcpy(key, key - key_length, duplicate);
    std::memcpy(key + duplicate, page + key_end, stored);
    std::memset(key + duplicate + stored, pad, trailing);
    node.recnos[i] = static_cast<std::uint32_t>(packed & record_mask);
  }
  return {};
}

Status decodeInterior(const char* page, std::size_t count, Node& node) {
  // An interior node without entries would lead to no child. An empty leaf, by contrast, is
  // accepted by decodeLeaf.
  if (count == 0) return std::unexpected(corrupt(node.offset, "interior node without keys"));
  if (interiorSize(count, node.key_length) > kPageSize) {
    return std::unexpected(corrupt(node.offset, fmt::format("{} keys do not fit", count)));
  }
  node.keys.resize(count * node.key_length);
  node.recnos.resize(count);
  node.children.resize(count);
  const char* entry = page + kInteriorEntries;
  for (std::size_t i = 0; i < count; ++i) {
    std::memcpy(node.keys.data() + i * node.key_length, entry, node.key_length);
    node.recnos[i] = GetBE32(entry + node.key_length);
    node.children[i] = GetBE32(entry + node.key_length + 4);
    entry += node.key_length + kInteriorEntryExtra;
  }
  return {};
}

}  // namespace

int CompareEntries(std::string_view a_key, std::uint32_t a_recno, std::string_view b_key,
                   std::uint32_t b_recno) {
  // string_view compares chars as unsigned bytes, so 0xE9 sorts after 'Z', in agreement with
  // CompareKeys.
  if (int c = a_key.compare(b_key); c != 0) return c;
  // Compared rather than subtracted, because the difference of two unsigned numbers does not carry
  // a sign.
  return a_recno < b_recno ? -1 : a_recno > b_recno ? 1 : 0;
}

int ComparePrefix(std::string_view key, std::string_view prefix) {
  // substr stops at the end of a short key, so "AB" against the prefix "ABC" gives a negative
  // result, while "SMITH" against "SM" gives 0.
  return key.substr(0, prefix.size()).compare(prefix);
}

void Node::Insert(std::size_t i, std::string_view key, std::uint32_t recno, std::uint32_t child) {
  // Takes key_length bytes from the view without looking at its size, so the key must already be
  // padded to full length. An i equal to size() appends.
  keys.insert(i * key_length, key.data(), key_length);
  recnos.insert(recnos.begin() + static_cast<std::ptrdiff_t>(i), recno);
  if (!leaf()) children.insert(children.begin() + static_cast<std::ptrdiff_t>(i), child);
}

// The child stays as it is, so in an interior node this gives the same child a new greatest entry.
void Node::Replace(std::size_t i, std::string_view key, std::uint32_t recno) {
  keys.replace(i * key_length, key_length, key.data(), key_length);
  recnos[i] = recno;
}

void Node::Erase(std::size_t i) {
  keys.erase(i * key_length, key_length);
  recnos.erase(recnos.begin() + static_cast<std::ptrdiff_t>(i));
  // Keys, record numbers and children are parallel arrays, so a position has to leave all of them
  // together.
  if (!leaf()) children.erase(children.begin() + static_cast<std::ptrdiff_t>(i));
}

// Both nodes must be of the same kind and key length. Sibling links and attributes are not touched
// and remain the caller's to set.
void Node::MoveTail(std::size_t at, Node& to) {
  auto from = static_cast<std::ptrdiff_t>(at);
  to.keys.append(keys, at * key_length);
  to.recnos.insert(to.recnos.end(), recnos.begin() + from, recnos.end());
  keys.resize(at * key_length);
  recnos.resize(at);
  if (!leaf()) {
    to.children.insert(to.children.end(), children.begin() + from, children.end());
    children.resize(at);
  }
}

// Measures without writing, by the same rules as encodeLeaf. The result may exceed kPageSize,
// which is how FitsPage recognises a node that has to be split.
std::size_t EncodedSize(const Node& node, char pad) {
  if (!node.leaf()) return interiorSize(node.size(), node.key_length);
  std::size_t stored = 0;
  std::uint32_t max_recno = 0;
  std::string_view previous;
  for (std::size_t i = 0; i < node.size(); ++i) {
    stored += storedBytes(previous, node.key(i), pad);
    previous = node.key(i);
    max_recno = std::max(max_recno, node.recnos[i]);
  }
  return leafSize(node.size(), stored, max_recno, node.key_length);
}

std::size_t SplitPoint(const Node& node, char pad, bool append) {
  const std::size_t n = node.size();
  // A single entry cannot be divided into two parts that both hold something.
  if (n < 2) return 0;
  // size_before[i]: the size of entries [0, i); size_from[i]: of [i, n).
  std::vector<std::size_t> size_before(n + 1), size_from(n + 1);
  if (node.leaf()) {
    std::vector<std::size_t> stored(n);
    std::string_view previous;
    for (std::size_t i = 0; i < n; ++i) {
      stored[i] = storedBytes(previous, node.key(i), pad);
      previous = node.key(i);
    }
    std::size_t sum = 0;
    std::uint32_t max_recno = 0;
    for (std::size_t i = 0; i < n; ++i) {
      // Recorded before entry i is added, so it covers the entries before i only. The greatest
      // record number is likewise that of this part alone, as each part gets its own layout.
      size_before[i] = leafSize(i, sum, max_recno, node.key_length);
      sum += stored[i];
      max_recno = std::max(max_recno, node.recnos[i]);
    }
    size_before[n] = leafSize(n, sum, max_recno, node.key_length);
    sum = 0;
    max_recno = 0;
    for (std::size_t i = n; i-- > 0;) {
      max_recno = std::max(max_recno, node.recnos[i]);
      // The first key of the new node has no predecessor and must store its shared bytes too. If
      // "SMYTHE  " follows "SMITH   ", it stores 4 bytes in the whole node but 6 at the head of
      // the second part.
      std::size_t first = node.key_length - trailingPad(node.key(i), pad);
      size_from[i] = leafSize(n - i, sum + first, max_recno, node.key_length);
      // Once a lower position is the split, this entry follows another again and counts with its
      // compressed size.
      sum += stored[i];
    }
  } else {
    for (std::size_t i = 0; i <= n; ++i) {
      size_before[i] = interiorSize(i, node.key_length);
      size_from[i] = interiorSize(n - i, node.key_length);
    }
  }
  std::size_t best = 0;
  // Greater than any gap between two parts that fit, so the first position that works is taken.
  std::size_t best_gap = kPageSize + 1;
  for (std::size_t at = 1; at < n; ++at) {
    if (size_before[at] > kPageSize || size_from[at] > kPageSize) continue;
    // Sizes before the split grow with the position, so the last one that fits leaves the first
    // part as full as possible.
    if (append) {
      best = at;
      continue;
    }
    std::size_t gap = size_before[at] > size_from[at] ? size_before[at] - size_from[at]
                                                      : size_from[at] - size_before[at];
    // Of several equally even splits the earliest is kept.
    if (gap < best_gap) {
      best = at;
      best_gap = gap;
    }
  }
  return best;
}

void EncodeNode(const Node& node, char pad, char* page) {
  writeNodeHeader(node.attributes, node.size(), node.left, node.right, page);
  if (node.leaf()) {
    encodeLeaf(node, pad, page);
  } else {
    encodeInterior(node, page);
  }
}

Result<Node> DecodeNode(const char* page, std::uint32_t offset, std::size_t key_length, char pad) {
  Node node;
  node.offset = offset;
  node.key_length = key_length;
  node.attributes = GetLE16(page + kNodeAttributes);
  // Any bit other than root and leaf is refused before the leaf bit is used to choose how the rest
  // of the page is read.
  if ((node.attributes & ~(kAttributeRoot | kAttributeLeaf)) != 0) {
    return std::unexpected(corrupt(offset, fmt::format("attributes {:#x}", node.attributes)));
  }
  node.left = GetLE32(page + kNodeLeft);
  node.right = GetLE32(page + kNodeRight);
  std::size_t count = GetLE16(page + kNodeKeyCount);
  if (node.leaf()) {
    TY_TRY(decodeLeaf(page, count, pad, node));
  } else {
    TY_TRY(decodeInterior(page, count, node));
  }
  for (std::size_t i = 1; i < count; ++i) {
    const int order = CompareKeys(node.keys.data() + (i - 1) * key_length,
                                  node.keys.data() + i * key_length, key_length);
    // Entries must rise strictly: equal keys are allowed only with rising record numbers, so the
    // same key and record twice is refused.
    if (order > 0 || (order == 0 && node.recnos[i - 1] >= node.recnos[i])) {
      return std::unexpected(corrupt(offset, fmt::format("key {} out of order", i)));
    }
  }
  return node;
}

bool LeafPacker::Add(std::string_view key, std::uint32_t recno) {
  const std::string_view previous = entries_.empty() ? std::string_view() : entries_.back().key;
  const Compression c = compress(previous, key, pad_);
  // The new totals stay in locals until the entry is known to fit, so a refusal leaves the packer
  // as it was.
  const std::size_t stored = stored_ + key.size() - c.duplicate - c.trailing;
  const std::uint32_t max_recno = std::max(max_recno_, recno);
  // An empty leaf takes the entry unmeasured, so a caller that encodes, resets and adds again
  // always moves on. Otherwise the whole leaf is measured anew, since a greater record number may
  // widen the entries already added.
  if (!entries_.empty() &&
      leafSize(entries_.size() + 1, stored, max_recno, key_length_) > kPageSize) {
    return false;
  }
  stored_ = stored;
  max_recno_ = max_recno;
  entries_.push_back({key, recno, static_cast<std::uint16_t>(c.duplicate),
                      static_cast<std::uint16_t>(c.trailing)});
  return true;
}

void LeafPacker::Encode(std::uint16_t attributes, std::uint32_t left, std::uint32_t right,
                        char* page) const {
  writeNodeHeader(attributes, entries_.size(), left, right, page);
  // Uses the counts worked out by Add and the same greatest record number, so the keys are not
  // compressed a second time and the leaf takes the size that Add measured.
  writeLeafEntries(
      entries_.size(), key_length_, max_recno_, [&](std::size_t i) { return entries_[i]; }, page);
}

void LeafPacker::Reset() {
  // Drops the views of the keys, after which the caller may reuse their bytes. The vector keeps
  // its capacity for the next leaf.
  entries_.clear();
  stored_ = 0;
  max_recno_ = 0;
}

std::shared_ptr<const Node> NodeCache::Find(std::uint32_t offset) {
  auto it = slots_.find(offset);
  if (it == slots_.end()) return nullptr;
  // Moves the offset to the front as most recently used. splice leaves list iterators valid, so
  // the one held in the slot still points to its element.
  uses_.splice(uses_.begin(), uses_, it->second.use);
  // The caller shares ownership, so the node stays alive even if it is dropped from the cache
  // meanwhile.
  return it->second.node;
}

void NodeCache::Put(std::shared_ptr<const Node> node) {
  if (capacity_ == 0) return;
  // Read first, because the pointer is moved from below.
  std::uint32_t offset = node->offset;
  // Replacing a node already held does not add a slot, so nothing has to go.
  if (auto it = slots_.find(offset); it != slots_.end()) {
    it->second.node = std::move(node);
    uses_.splice(uses_.begin(), uses_, it->second.use);
    return;
  }
  if (slots_.size() >= capacity_) {
    // The slot goes before the list element, whose offset is needed to find it. With room for two,
    // putting 10 and 20, finding 10 and then putting 30 drops 20.
    slots_.erase(uses_.back());
    uses_.pop_back();
  }
  uses_.push_front(offset);
  slots_.emplace(offset, Slot{std::move(node), uses_.begin()});
}

void NodeCache::Erase(std::uint32_t offset) {
  auto it = slots_.find(offset);
  if (it == slots_.end()) return;
  // The list element has to go first, since its iterator is stored in the slot that the next line
  // destroys.
  uses_.erase(it->second.use);
  slots_.erase(it);
}

void NodeCache::Clear() {
  slots_.clear();
  uses_.clear();
}

std::size_t InteriorCapacity(std::size_t key_length) {
  // Rounds down, giving the greatest count for which interiorSize stays within kPageSize.
  return (kPageSize - kInteriorEntries) / (key_length + kInteriorEntryExtra);
}

}  // namespace xbase::cdx
