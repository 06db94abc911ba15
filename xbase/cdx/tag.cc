#include "xbase/cdx/tag.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>
#include <unordered_set>

#include "tessaly/base/quote.h"
#include "xbase/cdx/coding.h"
#include "xbase/cdx/cursor.h"
#include "xbase/cdx/node.h"
#include "xbase/cdx/pager.h"

namespace xbase::cdx {
namespace {

// No tree of 512-byte pages in a file of 4 GiB is this deep; a deeper
// descent is a cycle of child offsets.
constexpr std::size_t kMaxDepth = 32;

// The `inserted` of a node that has lost an entry rather than gained one.
constexpr std::size_t kNoInsertion = static_cast<std::size_t>(-1);

std::string_view lastKey(const Node& node) { return node.key(node.size() - 1); }
std::uint32_t lastRecno(const Node& node) { return node.recnos.back(); }

Node emptyNode(std::uint16_t attributes, std::size_t key_length) {
  Node node;
  node.attributes = attributes;
  node.key_length = key_length;
  return node;
}

// An entry of a build as it is sorted: the first 8 bytes of its key as a
// big-endian number, which decides most comparisons, its record number
// and its position among the keys given.
struct SortItem {
  std::uint64_t head;
  std::uint32_t recno;
  std::uint32_t at;
};

std::uint64_t keyHead(const char* key, std::size_t length) {
  if (length >= 8) {
    std::uint64_t head;
    std::memcpy(&head, key, 8);
    return std::endian::native == std::endian::little ? std::byteswap(head) : head;
  }
  std::uint64_t head = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    head = head << 8 | (i < length ? static_cast<unsigned char>(key[i]) : 0u);
  }
  return head;
}

// Sorts items[begin, end), whose keys agree in their first `depth` bytes
// and whose heads hold the 8 bytes from there, by key then record number.
// Each run of equal heads is then sorted again on the next 8 bytes, loaded
// into the heads once per run: the comparisons stay on the items, and the
// keys are read in one pass per 8 bytes that tell keys apart, rather than
// at random in every comparison of keys that share a head.
void sortItems(std::vector<SortItem>& items, std::size_t begin, std::size_t end, const char* base,
               std::size_t length, std::size_t depth) {
  const auto first = items.begin() + static_cast<std::ptrdiff_t>(begin);
  const auto last = items.begin() + static_cast<std::ptrdiff_t>(end);
  if (depth + 8 >= length) {
    std::sort(first, last, [](const SortItem& a, const SortItem& b) {
      return a.head != b.head ? a.head < b.head : a.recno < b.recno;
    });
    return;
  }
  std::sort(first, last, [](const SortItem& a, const SortItem& b) { return a.head < b.head; });
  const std::size_t next = depth + 8;
  for (std::size_t i = begin; i < end;) {
    std::size_t j = i + 1;
    while (j < end && items[j].head == items[i].head) ++j;
    if (j - i > 1) {
      for (std::size_t k = i; k < j; ++k) {
        items[k].head = keyHead(base + std::size_t{items[k].at} * length + next, length - next);
      }
      sortItems(items, i, j, base, length, next);
    }
    i = j;
  }
}

// The positions of the entries given in the tree's order, which a build
// takes the leaves' entries by; nothing when they come in that order
// already. A unique tag keeps the first entry of each key, the lowest
// record.
std::optional<std::vector<std::uint32_t>> sortedEntries(std::string_view keys,
                                                        std::span<const std::uint32_t> recnos,
                                                        std::size_t length, bool unique) {
  const char* base = keys.data();
  // Entries read from another tree come in its order already: each one
  // after the one before, by key and then by record (in a unique tag by
  // key alone).
  bool ordered = true;
  for (std::size_t i = 1; ordered && i < recnos.size(); ++i) {
    const int order = CompareKeys(base + (i - 1) * length, base + i * length, length);
    ordered = order < 0 || (order == 0 && !unique && recnos[i - 1] < recnos[i]);
  }
  if (ordered) return std::nullopt;
  std::vector<SortItem> items(recnos.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    items[i] = {keyHead(base + i * length, length), recnos[i], static_cast<std::uint32_t>(i)};
  }
  sortItems(items, 0, items.size(), base, length, 0);
  std::vector<std::uint32_t> order;
  order.reserve(items.size());
  const auto key = [base, length](const SortItem& item) {
    return std::string_view(base + std::size_t{item.at} * length, length);
  };
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Only a unique tag, or an entry given twice, drops an entry.
    if (i > 0 && (unique || items[i - 1].recno == items[i].recno) &&
        key(items[i - 1]) == key(items[i])) {
      continue;
    }
    order.push_back(items[i].at);
  }
  return order;
}

}  // namespace

bool Tag::Target::ReachedBy(const Node& node, std::size_t i) const {
  switch (kind) {
    case Kind::kFirst:
      return true;
    case Kind::kEntry:
      return node.Compare(i, key, recno) >= 0;
    case Kind::kPrefixAtLeast:
      return ComparePrefix(node.key(i), key) >= 0;
    case Kind::kPrefixAbove:
      return ComparePrefix(node.key(i), key) > 0;
  }
  return true;
}

std::size_t Tag::Target::FirstIn(const Node& node) const {
  std::size_t low = 0;
  std::size_t high = node.size();
  while (low < high) {
    std::size_t middle = low + (high - low) / 2;
    if (ReachedBy(node, middle)) {
      high = middle;
    } else {
      low = middle + 1;
    }
  }
  return low;
}

// The entries of BuildLater, in the tree's order or taken at the positions
// of `order`, and the root above their runs.
struct Tag::Sorted {
  static constexpr std::size_t kRun = 256;

  std::shared_ptr<const std::string> keys;
  std::vector<std::uint32_t> recnos;
  std::optional<std::vector<std::uint32_t>> order;
  std::size_t count = 0;
  std::size_t runs = 0;
  std::shared_ptr<const Node> root;

  std::size_t at(std::size_t i) const { return order ? (*order)[i] : i; }
};

Tag::Tag(Pager* pager, TagSpec spec, std::uint32_t header_offset, std::uint32_t root,
         std::uint32_t counter, std::size_t cache_nodes)
    : pager_(pager),
      spec_(std::move(spec)),
      header_offset_(header_offset),
      root_(root),
      counter_(counter),
      invalidations_seen_(pager->invalidations()),
      cache_(std::make_unique<NodeCache>(cache_nodes)) {}

Tag::~Tag() = default;

char Tag::pad() const { return PadByte(spec_.key_type); }

std::string Tag::normalize(std::string_view key) const {
  std::string normal;
  appendNormal(normal, key);
  return normal;
}

void Tag::appendNormal(std::string& out, std::string_view key) const {
  key = key.substr(0, spec_.key_length);
  out.append(key);
  out.append(spec_.key_length - key.size(), pad());
}

Error Tag::damaged(const Error& cause) const {
  if (directory()) return Errorf("tag directory: {}", cause);
  return Errorf("tag {}: {}", spec_.name, cause);
}

std::unique_ptr<Cursor> Tag::NewCursor() { return std::make_unique<Cursor>(this); }

// Header, lock and counter.

Status Tag::sync() {
  // After writes that never reached the file, or a change of the file
  // that this bag did not make, nothing cached is trusted.
  bool stale = invalidations_seen_ != pager_->invalidations();
  if (!pager_->shared() && !stale) return {};
  // Looked at under the read lock that still stands: nobody wrote since.
  const std::uint64_t hold = pager_->readHold();
  if (!stale && hold != 0 && hold == synced_in_hold_) return {};
  char bytes[kHeaderMutableSize];
  TY_TRY(pager_->Read(header_offset_, bytes, sizeof bytes));
  invalidations_seen_ = pager_->invalidations();
  std::uint32_t root = GetLE32(bytes + kHeaderRoot);
  // The directory's own counter is the pager's to watch.
  std::uint32_t counter = directory() ? counter_ : GetLE32(bytes + kHeaderCounter);
  if (stale || root != root_ || counter != counter_) {
    cache_->Clear();
    root_ = root;
    counter_ = counter;
    ++generation_;
    if (stale) changed_in_session_ = 0;
  }
  synced_in_hold_ = hold;
  return {};
}

Result<LockGuard> Tag::access(bool write) {
  TY_ASSIGN_OR_RETURN(LockGuard guard,
                      LockGuard::Take(*pager_, write ? LockMode::kExclusive : LockMode::kShared));
  TY_TRY(sync());
  if (write && sorted_ != nullptr) TY_TRY(writeSorted());
  return guard;
}

Result<LockGuard> Tag::Hold() { return access(false); }

Status Tag::beginChange() {
  ++generation_;
  if (changed_in_session_ == pager_->session()) return {};
  // Counts on from the file's counter: another process may have raised it
  // since this bag last looked.
  TY_TRY(sync());
  changed_in_session_ = pager_->session();
  if (!directory()) {
    char bytes[4];
    PutLE32(bytes, counter_ + 1);
    TY_TRY(pager_->Write(header_offset_ + kHeaderCounter, std::string_view(bytes, sizeof bytes)));
    ++counter_;
  }
  return pager_->RaiseDirectoryCounter();
}

Status Tag::setRoot(std::uint32_t root) {
  char bytes[4];
  PutLE32(bytes, root);
  TY_TRY(pager_->Write(header_offset_ + kHeaderRoot, std::string_view(bytes, sizeof bytes)));
  root_ = root;
  return {};
}

// Nodes.

std::uint32_t Tag::rootOffset() const { return sorted_ != nullptr ? kSortedRoot : root_; }

// Run r of the sorted entries is the node at kSortedRoot + 1 + r.
Result<std::shared_ptr<const Node>> Tag::sortedNode(std::uint32_t offset) const {
  const Sorted& sorted = *sorted_;
  if (offset == kSortedRoot) return sorted.root;
  const std::size_t run = std::size_t{offset} - kSortedRoot - 1;
  if (offset < kSortedRoot || run >= sorted.runs) {
    return std::unexpected(damaged(Errorf("{}: no node {} among {} runs of sorted entries",
                                          ErrCorrupt, offset, sorted.runs)));
  }
  const std::size_t length = spec_.key_length;
  const std::size_t begin = run * Sorted::kRun;
  const std::size_t end = std::min(begin + Sorted::kRun, sorted.count);
  auto leaf = std::make_shared<Node>(emptyNode(kAttributeLeaf, length));
  leaf->offset = offset;
  leaf->left = run > 0 ? offset - 1 : kNoPage;
  leaf->right = run + 1 < sorted.runs ? offset + 1 : kNoPage;
  leaf->keys.reserve((end - begin) * length);
  leaf->recnos.reserve(end - begin);
  if (!sorted.order) {
    leaf->keys.assign(*sorted.keys, begin * length, (end - begin) * length);
    leaf->recnos.assign(sorted.recnos.begin() + static_cast<std::ptrdiff_t>(begin),
                        sorted.recnos.begin() + static_cast<std::ptrdiff_t>(end));
  } else {
    for (std::size_t i = begin; i < end; ++i) {
      leaf->keys.append(*sorted.keys, sorted.at(i) * length, length);
      leaf->recnos.push_back(sorted.recnos[sorted.at(i)]);
    }
  }
  return leaf;
}

// Pages read ahead of a walk along the leaves, under one lock. A tree
// built in one go lays its leaves out one after another, so a walk that
// steps past the pages held, to either side, reads on that way twice as
// many as the last time; a leaf anywhere else is read alone.
struct Tag::ReadAhead {
  static constexpr std::size_t kMaxPages = 64;

  std::uint32_t first = 0;  // the offset of the first page held
  std::size_t count = 0;    // pages held
  std::size_t run = 1;      // pages the last read took
  std::vector<char> pages;

  Result<const char*> Page(Pager& pager, std::uint32_t offset) {
    const std::uint64_t end = first + std::uint64_t{count} * kPageSize;
    if (count > 0 && offset >= first && offset < end && (offset - first) % kPageSize == 0) {
      return pages.data() + (offset - first);
    }
    const bool onward = count > 0 && offset == end;
    const bool back = count > 0 && std::uint64_t{offset} + kPageSize == first;
    run = onward || back ? std::min(run * 2, kMaxPages) : 1;
    std::size_t take = 1;
    std::uint32_t start = offset;
    if (onward && offset % kPageSize == 0 && offset + kPageSize <= pager.size()) {
      take = std::min<std::uint64_t>(run, (pager.size() - offset) / kPageSize);
    } else if (back && offset % kPageSize == 0 && offset >= kHeaderSize) {
      take = std::min<std::size_t>(run, (offset - kHeaderSize) / kPageSize + 1);
      start = static_cast<std::uint32_t>(offset - (take - 1) * kPageSize);
    }
    pages.resize(take * kPageSize);
    count = 0;
    TY_TRY(pager.ReadPages(start, pages.data(), take));
    first = start;
    count = take;
    return pages.data() + (offset - first);
  }
};

Result<std::shared_ptr<const Node>> Tag::node(std::uint32_t offset, bool keep) {
  if (sorted_ != nullptr) return sortedNode(offset);
  if (std::shared_ptr<const Node> cached = cache_->Find(offset)) return cached;
  std::array<char, kPageSize> page;
  const char* bytes = page.data();
  if (ahead_ != nullptr) {
    Result<const char*> ahead = ahead_->Page(*pager_, offset);
    if (!ahead) return std::unexpected(damaged(ahead.error()));
    bytes = *ahead;
  } else if (Status read = pager_->ReadPage(offset, page.data()); !read) {
    return std::unexpected(damaged(read.error()));
  }
  Result<Node> decoded = DecodeNode(bytes, offset, spec_.key_length, pad());
  if (!decoded) return std::unexpected(damaged(decoded.error()));
  auto shared = std::make_shared<const Node>(std::move(decoded).value());
  if (keep) cache_->Put(shared);
  return shared;
}

Status Tag::writeNode(Node node) {
  std::array<char, kPageSize> page;
  EncodeNode(node, pad(), page.data());
  TY_TRY(pager_->WritePage(node.offset, page.data()));
  cache_->Put(std::make_shared<const Node>(std::move(node)));
  return {};
}

Status Tag::writePage(std::uint32_t offset, const char* page) {
  TY_TRY(pager_->WritePage(offset, page));
  cache_->Erase(offset);
  return {};
}

Status Tag::freeNode(std::uint32_t offset) {
  cache_->Erase(offset);
  return pager_->FreePage(offset);
}

// Reading.

Result<Tag::Path> Tag::descend(const Target& target) {
  Path path;
  std::uint32_t offset = rootOffset();
  while (true) {
    if (path.size() == kMaxDepth) {
      return std::unexpected(damaged(
          Errorf("{}: tree deeper than {} levels below node {}", ErrCorrupt, kMaxDepth, root_)));
    }
    TY_ASSIGN_OR_RETURN(std::shared_ptr<const Node> current, node(offset));
    std::size_t i = target.FirstIn(*current);
    if (current->leaf()) {
      path.push_back({std::move(current), i});
      return path;
    }
    // Past every entry: the last child, whose greatest entry is the tree's.
    if (i == current->size()) i = current->size() - 1;
    offset = current->children[i];
    path.push_back({std::move(current), i});
  }
}

Result<std::shared_ptr<const Node>> Tag::sibling(const Node& from, bool right, std::uint64_t& hops,
                                                 bool keep) {
  std::uint32_t offset = right ? from.right : from.left;
  if (offset == kNoPage) return nullptr;
  if (++hops > (sorted_ != nullptr ? sorted_->runs : pager_->page_count())) {
    return std::unexpected(damaged(
        Errorf("{}: a cycle of sibling pointers through node {}", ErrCorrupt, from.offset)));
  }
  TY_ASSIGN_OR_RETURN(std::shared_ptr<const Node> next, node(offset, keep));
  if (next->leaf() != from.leaf() || (right ? next->left : next->right) != from.offset) {
    return std::unexpected(damaged(
        Errorf("{}: sibling links of nodes {} and {} disagree", ErrCorrupt, from.offset, offset)));
  }
  const Node& low = right ? from : *next;
  const Node& high = right ? *next : from;
  if (!low.empty() && !high.empty() &&
      low.Compare(low.size() - 1, high.key(0), high.recnos[0]) >= 0) {
    return std::unexpected(damaged(
        Errorf("{}: keys out of order between nodes {} and {}", ErrCorrupt, from.offset, offset)));
  }
  return next;
}

Result<Tag::Position> Tag::seek(const Target& target) {
  TY_ASSIGN_OR_RETURN(Path path, descend(target));
  Step& step = path.back();
  if (step.index < step.node->size()) return Position{step.node, step.index};
  // Nothing in this leaf reaches the target: it starts the next leaf.
  std::uint64_t hops = 0;
  std::shared_ptr<const Node> leaf = step.node;
  while (true) {
    TY_ASSIGN_OR_RETURN(leaf, sibling(*leaf, true, hops));
    if (leaf == nullptr) return Position{};
    if (std::size_t i = target.FirstIn(*leaf); i < leaf->size()) return Position{leaf, i};
  }
}

Result<Tag::Position> Tag::first() { return seek(Target{Target::Kind::kFirst, {}}); }

Result<Tag::Position> Tag::last() {
  std::uint32_t offset = rootOffset();
  for (std::size_t depth = 0;; ++depth) {
    if (depth == kMaxDepth) {
      return std::unexpected(damaged(
          Errorf("{}: tree deeper than {} levels below node {}", ErrCorrupt, kMaxDepth, root_)));
    }
    TY_ASSIGN_OR_RETURN(std::shared_ptr<const Node> current, node(offset));
    if (!current->leaf()) {
      offset = current->children.back();
      continue;
    }
    std::uint64_t hops = 0;
    while (current != nullptr && current->empty()) {
      TY_ASSIGN_OR_RETURN(current, sibling(*current, false, hops));
    }
    if (current == nullptr) return Position{};
    return Position{current, current->size() - 1};
  }
}

Result<Tag::Position> Tag::next(const Position& at, std::uint64_t& hops) {
  if (at.end()) return at;
  if (at.index + 1 < at.leaf->size()) return Position{at.leaf, at.index + 1};
  std::shared_ptr<const Node> leaf = at.leaf;
  while (true) {
    TY_ASSIGN_OR_RETURN(leaf, sibling(*leaf, true, hops));
    if (leaf == nullptr) return Position{};
    if (!leaf->empty()) return Position{leaf, 0};
  }
}

Result<Tag::Position> Tag::prev(const Position& at, std::uint64_t& hops) {
  if (at.end()) return last();
  if (at.index > 0) return Position{at.leaf, at.index - 1};
  std::shared_ptr<const Node> leaf = at.leaf;
  while (true) {
    TY_ASSIGN_OR_RETURN(leaf, sibling(*leaf, false, hops));
    if (leaf == nullptr) return Position{};
    if (!leaf->empty()) return Position{leaf, leaf->size() - 1};
  }
}

Status Tag::eachLeaf(const std::function<void(const Node&)>& visit, bool keep) {
  TY_ASSIGN_OR_RETURN(LockGuard guard, access(false));
  TY_ASSIGN_OR_RETURN(Path path, descend(Target{Target::Kind::kFirst, {}}));
  std::shared_ptr<const Node> leaf = path.back().node;
  std::uint64_t hops = 0;
  while (leaf != nullptr) {
    visit(*leaf);
    TY_ASSIGN_OR_RETURN(leaf, sibling(*leaf, true, hops, keep));
  }
  return {};
}

Result<std::uint64_t> Tag::KeyCount() {
  if (sorted_ != nullptr) return std::uint64_t{sorted_->count};
  std::uint64_t count = 0;
  TY_TRY(eachLeaf([&](const Node& leaf) { count += leaf.size(); }, true));
  return count;
}

// Read once, all the leaves would push out of the cache the nodes that
// seeks use again.
Status Tag::Entries(std::string& keys, std::vector<std::uint32_t>& recnos) {
  ReadAhead ahead;
  ahead_ = &ahead;
  Status walked = eachLeaf(
      [&](const Node& leaf) {
        keys += leaf.keys;
        recnos.insert(recnos.end(), leaf.recnos.begin(), leaf.recnos.end());
      },
      false);
  ahead_ = nullptr;
  return walked;
}

Result<int> Tag::Height() {
  TY_ASSIGN_OR_RETURN(LockGuard guard, access(sorted_ != nullptr));
  TY_ASSIGN_OR_RETURN(Path path, descend(Target{Target::Kind::kFirst, {}}));
  return static_cast<int>(path.size());
}

// Checking.

// Where a check's walk stands: the leaf met last, and the depth of the
// first leaf, which every leaf shares.
struct Tag::CheckWalk {
  std::shared_ptr<const Node> leaf;
  std::size_t leaf_depth = 0;
  std::uint64_t nodes = 0;
};

Status Tag::Check() {
  TY_ASSIGN_OR_RETURN(LockGuard guard, access(sorted_ != nullptr));
  // The file's own pages, not what this bag remembers of them.
  cache_->Clear();
  CheckWalk walk;
  TY_TRY(checkNode(walk, root_, 0));
  if (walk.leaf != nullptr && walk.leaf->right != kNoPage) {
    return std::unexpected(damaged(Errorf("{}: the last leaf {} has a right sibling {}", ErrCorrupt,
                                          walk.leaf->offset, walk.leaf->right)));
  }
  return {};
}

Status Tag::checkNode(CheckWalk& walk, std::uint32_t offset, std::size_t depth) {
  if (depth == kMaxDepth || ++walk.nodes > pager_->page_count()) {
    return std::unexpected(
        damaged(Errorf("{}: the tree below node {} is a cycle", ErrCorrupt, root_)));
  }
  TY_ASSIGN_OR_RETURN(std::shared_ptr<const Node> current, node(offset));
  if (current->leaf()) {
    const Node* before = walk.leaf.get();
    if (before == nullptr) walk.leaf_depth = depth;
    std::uint32_t left = before == nullptr ? kNoPage : before->offset;
    if (depth != walk.leaf_depth || current->left != left ||
        (before != nullptr && before->right != offset)) {
      return std::unexpected(
          damaged(Errorf("{}: leaf {} is not linked where the tree has it", ErrCorrupt, offset)));
    }
    if (before != nullptr && !before->empty() && !current->empty() &&
        before->Compare(before->size() - 1, current->key(0), current->recnos[0]) >= 0) {
      return std::unexpected(damaged(
          Errorf("{}: keys out of order between leaves {} and {}", ErrCorrupt, left, offset)));
    }
    walk.leaf = std::move(current);
    return {};
  }
  for (std::size_t i = 0; i < current->size(); ++i) {
    std::uint32_t child_offset = current->children[i];
    TY_TRY(checkNode(walk, child_offset, depth + 1));
    // The walk has just left the child's last leaf, which holds the
    // child's greatest entry.
    const Node& last = *walk.leaf;
    if (last.empty()) {
      return std::unexpected(
          damaged(Errorf("{}: leaf {} below node {} is empty", ErrCorrupt, last.offset, offset)));
    }
    if (int order = current->Compare(i, lastKey(last), lastRecno(last)); order != 0) {
      return std::unexpected(damaged(Errorf(
          "{}: entry {} of node {} (record {} key {}) lies {} its child's greatest (record {} key "
          "{})",
          ErrCorrupt, i + 1, offset, current->recnos[i], tessaly::Quote(current->key(i)),
          order > 0 ? "above" : "below", lastRecno(last), tessaly::Quote(lastKey(last)))));
    }
  }
  return {};
}

// Changes.

Result<bool> Tag::Insert(std::string_view key, std::uint32_t recno) {
  std::string normal = normalize(key);
  TY_ASSIGN_OR_RETURN(LockGuard guard, access(true));
  TY_ASSIGN_OR_RETURN(bool inserted, insert(normal, recno));
  TY_TRY(guard.Release());
  return inserted;
}

Result<bool> Tag::insert(std::string_view normal, std::uint32_t recno) {
  if (spec_.unique) {
    TY_ASSIGN_OR_RETURN(Path path, descend(Target{Target::Kind::kEntry, normal, 0}));
    const Step& step = path.back();
    if (step.index < step.node->size() && step.node->key(step.index) == normal) {
      if (step.node->recnos[step.index] <= recno) return false;
      // A lower record number takes the key over.
      TY_TRY(beginChange());
      Node leaf = *step.node;
      leaf.Erase(step.index);
      TY_TRY(shrink(path, path.size() - 1, std::move(leaf)));
    }
  }
  TY_ASSIGN_OR_RETURN(Path path, descend(Target{Target::Kind::kEntry, normal, recno}));
  const Step& step = path.back();
  if (step.index < step.node->size() && step.node->Compare(step.index, normal, recno) == 0) {
    return false;
  }
  TY_TRY(beginChange());
  TY_TRY(insertAt(path, normal, recno));
  return true;
}

Result<bool> Tag::Remove(std::string_view key, std::uint32_t recno) {
  std::string normal = normalize(key);
  TY_ASSIGN_OR_RETURN(LockGuard guard, access(true));
  TY_ASSIGN_OR_RETURN(bool removed, remove(normal, recno));
  TY_TRY(guard.Release());
  return removed;
}

Result<bool> Tag::remove(std::string_view normal, std::uint32_t recno) {
  TY_ASSIGN_OR_RETURN(Path path, descend(Target{Target::Kind::kEntry, normal, recno}));
  const Step& step = path.back();
  if (step.index == step.node->size() || step.node->Compare(step.index, normal, recno) != 0) {
    return false;
  }
  TY_TRY(beginChange());
  Node leaf = *step.node;
  leaf.Erase(step.index);
  TY_TRY(shrink(path, path.size() - 1, std::move(leaf)));
  return true;
}

Status Tag::insertAt(Path& path, std::string_view key, std::uint32_t recno) {
  std::size_t level = path.size() - 1;
  Node leaf = *path[level].node;
  std::size_t i = path[level].index;
  leaf.Insert(i, key, recno);
  return store(path, level, std::move(leaf), i);
}

// Writes a node that has changed (gained the entry at `inserted`, or lost
// one), splitting it in two when it no longer fits its page.
Status Tag::store(Path& path, std::size_t level, Node node, std::size_t inserted) {
  if (FitsPage(node, pad())) {
    TY_TRY(writeNode(node));
    return updateSeparators(path, level, node);
  }
  bool append = inserted + 1 == node.size() && node.right == kNoPage;
  std::size_t at = SplitPoint(node, pad(), append);
  if (at == 0) {
    return std::unexpected(damaged(Errorf("{}: node {} cannot be split", ErrCorrupt, node.offset)));
  }
  node.attributes &= ~kAttributeRoot;
  Node right = emptyNode(node.attributes, spec_.key_length);
  node.MoveTail(at, right);
  TY_ASSIGN_OR_RETURN(right.offset, pager_->AllocatePage());
  right.left = node.offset;
  right.right = node.right;
  node.right = right.offset;
  if (right.right != kNoPage) TY_TRY(setSiblingLink(right.right, true, right.offset));
  TY_TRY(writeNode(node));
  TY_TRY(writeNode(right));

  if (level == 0) {
    Node root = emptyNode(kAttributeRoot, spec_.key_length);
    TY_ASSIGN_OR_RETURN(root.offset, pager_->AllocatePage());
    root.Insert(0, lastKey(node), lastRecno(node), node.offset);
    root.Insert(1, lastKey(right), lastRecno(right), right.offset);
    std::uint32_t root_offset = root.offset;
    TY_TRY(writeNode(std::move(root)));
    return setRoot(root_offset);
  }
  Node parent = *path[level - 1].node;
  std::size_t i = path[level - 1].index;
  parent.Replace(i, lastKey(node), lastRecno(node));
  parent.Insert(i + 1, lastKey(right), lastRecno(right), right.offset);
  return store(path, level - 1, std::move(parent), i + 1);
}

// Carries a node's new greatest entry up into its ancestors' entries.
Status Tag::updateSeparators(Path& path, std::size_t level, const Node& node) {
  if (node.empty()) return {};
  Node changed;
  const Node* child = &node;
  for (std::size_t l = level; l > 0; --l) {
    const Step& up = path[l - 1];
    if (up.node->Compare(up.index, lastKey(*child), lastRecno(*child)) == 0) return {};
    Node parent = *up.node;
    parent.Replace(up.index, lastKey(*child), lastRecno(*child));
    bool greatest = up.index + 1 == parent.size();
    TY_TRY(writeNode(parent));
    if (!greatest) return {};
    changed = std::move(parent);
    child = &changed;
  }
  return {};
}

// Writes a node that has lost an entry: an empty node leaves the tree, a
// node less than half full joins a sibling when the two fit one page, and a
// root with a single child hands the root over to it.
Status Tag::shrink(Path& path, std::size_t level, Node node) {
  if (level == 0) {
    if (!node.leaf() && node.empty()) {
      node.attributes = kAttributeRoot | kAttributeLeaf;
      node.left = node.right = kNoPage;
    }
    while (!node.leaf() && node.size() == 1) {
      std::uint32_t old_root = node.offset;
      TY_ASSIGN_OR_RETURN(std::shared_ptr<const Node> child, this->node(node.children[0]));
      node = *child;
      node.attributes |= kAttributeRoot;
      node.left = node.right = kNoPage;
      TY_TRY(setRoot(node.offset));
      TY_TRY(freeNode(old_root));
    }
    return store(path, 0, std::move(node), kNoInsertion);
  }
  if (node.empty()) {
    TY_TRY(unlink(node));
    TY_TRY(freeNode(node.offset));
    Node parent = *path[level - 1].node;
    parent.Erase(path[level - 1].index);
    return shrink(path, level - 1, std::move(parent));
  }
  if (EncodedSize(node, pad()) < kPageSize / 2) {
    TY_ASSIGN_OR_RETURN(bool merged, mergeWithSibling(path, level, node));
    if (merged) return {};
  }
  // A leaf can grow by losing a key: the key after it may share fewer
  // bytes with its new neighbour.
  return store(path, level, std::move(node), kNoInsertion);
}

// Joins the node with its right or else its left sibling under the same
// parent when the two fit one page; false when neither does.
Result<bool> Tag::mergeWithSibling(Path& path, std::size_t level, Node& node) {
  const Node& parent = *path[level - 1].node;
  std::size_t i = path[level - 1].index;
  for (bool take_right : {true, false}) {
    if (take_right ? i + 1 >= parent.size() : i == 0) continue;
    std::size_t other_index = take_right ? i + 1 : i - 1;
    TY_ASSIGN_OR_RETURN(std::shared_ptr<const Node> other,
                        this->node(parent.children[other_index]));
    if ((take_right ? other->left : other->right) != node.offset) {
      return std::unexpected(damaged(Errorf("{}: sibling links of nodes {} and {} disagree",
                                            ErrCorrupt, node.offset, other->offset)));
    }
    Node low = take_right ? node : *other;
    Node high = take_right ? *other : node;
    Node merged = low;
    high.MoveTail(0, merged);
    if (!FitsPage(merged, pad())) continue;
    merged.right = high.right;
    if (merged.right != kNoPage) TY_TRY(setSiblingLink(merged.right, true, merged.offset));
    TY_TRY(freeNode(high.offset));
    std::size_t low_index = take_right ? i : i - 1;
    Node changed_parent = parent;
    changed_parent.Replace(low_index, lastKey(merged), lastRecno(merged));
    changed_parent.Erase(low_index + 1);
    TY_TRY(writeNode(std::move(merged)));
    TY_TRY(shrink(path, level - 1, std::move(changed_parent)));
    return true;
  }
  return false;
}

Status Tag::unlink(const Node& node) {
  if (node.left != kNoPage) TY_TRY(setSiblingLink(node.left, false, node.right));
  if (node.right != kNoPage) TY_TRY(setSiblingLink(node.right, true, node.left));
  return {};
}

Status Tag::setSiblingLink(std::uint32_t offset, bool left, std::uint32_t to) {
  TY_ASSIGN_OR_RETURN(std::shared_ptr<const Node> current, node(offset));
  Node changed = *current;
  (left ? changed.left : changed.right) = to;
  return writeNode(std::move(changed));
}

// Building.

Status Tag::Build(std::vector<Entry> entries) {
  std::string keys;
  keys.reserve(entries.size() * spec_.key_length);
  std::vector<std::uint32_t> recnos;
  recnos.reserve(entries.size());
  for (const Entry& entry : entries) {
    appendNormal(keys, entry.key);
    recnos.push_back(entry.recno);
  }
  return Build(keys, recnos);
}

Status Tag::Build(std::string_view keys, std::span<const std::uint32_t> recnos) {
  if (keys.size() != recnos.size() * spec_.key_length) {
    return std::unexpected(Errorf("{}: tag {}: {} bytes of keys for {} entries of {} bytes",
                                  ErrInvalid, spec_.name, keys.size(), recnos.size(),
                                  spec_.key_length));
  }
  const std::optional<std::vector<std::uint32_t>> sorted =
      sortedEntries(keys, recnos, spec_.key_length, spec_.unique);
  // The entries a BuildLater left are replaced, not written.
  std::unique_ptr<Sorted> replaced = std::move(sorted_);
  Result<LockGuard> guard = access(true);
  if (!guard) {
    sorted_ = std::move(replaced);
    return std::unexpected(guard.error());
  }
  TY_TRY(writeTree(keys, recnos, sorted ? &*sorted : nullptr));
  return guard->Release();
}

Status Tag::BuildLater(std::shared_ptr<const std::string> keys,
                       std::vector<std::uint32_t> recnos) {
  if (keys->size() != recnos.size() * spec_.key_length) {
    return std::unexpected(Errorf("{}: tag {}: {} bytes of keys for {} entries of {} bytes",
                                  ErrInvalid, spec_.name, keys->size(), recnos.size(),
                                  spec_.key_length));
  }
  auto sorted = std::make_unique<Sorted>();
  sorted->order = sortedEntries(*keys, recnos, spec_.key_length, spec_.unique);
  sorted->keys = std::move(keys);
  sorted->recnos = std::move(recnos);
  sorted->count = sorted->order ? sorted->order->size() : sorted->recnos.size();
  sorted->runs = (sorted->count + Sorted::kRun - 1) / Sorted::kRun;
  const std::size_t length = spec_.key_length;
  auto root = std::make_shared<Node>(
      emptyNode(sorted->count == 0 ? kAttributeLeaf | kAttributeRoot : kAttributeRoot, length));
  root->offset = kSortedRoot;
  root->keys.reserve(sorted->runs * length);
  for (std::size_t run = 0; run < sorted->runs; ++run) {
    const std::size_t last = sorted->at(std::min((run + 1) * Sorted::kRun, sorted->count) - 1);
    root->Insert(run, std::string_view(*sorted->keys).substr(last * length, length),
                 sorted->recnos[last], static_cast<std::uint32_t>(kSortedRoot + 1 + run));
  }
  sorted->root = std::move(root);
  sorted_ = std::move(sorted);
  // Cursors find their entries again among these.
  ++generation_;
  return {};
}

Status Tag::writeSorted() {
  const std::unique_ptr<Sorted> sorted = std::move(sorted_);
  return writeTree(*sorted->keys, sorted->recnos, sorted->order ? &*sorted->order : nullptr);
}

Status Tag::writeTree(std::string_view keys, std::span<const std::uint32_t> recnos,
                      const std::vector<std::uint32_t>* order) {
  TY_TRY(beginChange());
  if (Status freed = freeTree(); !freed && !freed.error().Is(ErrCorrupt)) return freed;
  cache_->Clear();
  TY_ASSIGN_OR_RETURN(Node above, buildLeaves(keys, recnos, order));
  if (!above.empty()) TY_TRY(buildLevels(std::move(above)));
  return {};
}

// Puts every page of the tree on the free list, once the whole tree has
// been read without a fault.
Status Tag::freeTree() {
  std::vector<std::uint32_t> pages;
  std::unordered_set<std::uint32_t> seen;
  std::vector<std::uint32_t> level{root_};
  for (std::size_t depth = 0; !level.empty(); ++depth) {
    if (depth == kMaxDepth) {
      return std::unexpected(damaged(
          Errorf("{}: tree deeper than {} levels below node {}", ErrCorrupt, kMaxDepth, root_)));
    }
    std::vector<std::uint32_t> below;
    for (std::uint32_t offset : level) {
      if (!seen.insert(offset).second) {
        return std::unexpected(damaged(Errorf("{}: node {} has two parents", ErrCorrupt, offset)));
      }
      TY_ASSIGN_OR_RETURN(std::shared_ptr<const Node> current, node(offset));
      pages.push_back(offset);
      if (!current->leaf())
        below.insert(below.end(), current->children.begin(), current->children.end());
    }
    level = std::move(below);
  }
  for (std::uint32_t offset : pages) TY_TRY(freeNode(offset));
  return {};
}

// Writes the leaves from the entries given, in the tree's order or taken
// at the positions of `order`, each leaf filled as far as it goes and
// written as its entries are known: the entries of the level above them,
// or nothing when one leaf holds them all and is the root. As when all the
// leaves are read, they are not kept in the cache, where they would push
// out the nodes that seeks use again.
Result<Node> Tag::buildLeaves(std::string_view keys, std::span<const std::uint32_t> recnos,
                              const std::vector<std::uint32_t>* order) {
  const std::size_t length = spec_.key_length;
  const std::size_t count = order != nullptr ? order->size() : recnos.size();
  const auto at = [order](std::size_t i) -> std::size_t { return order ? (*order)[i] : i; };
  Node above = emptyNode(0, length);
  std::array<char, kPageSize> page;
  LeafPacker packer(length, pad());
  std::uint32_t left = kNoPage;
  TY_ASSIGN_OR_RETURN(std::uint32_t offset, pager_->AllocatePage());
  // Hands the leaf filled to the level above and writes it.
  const auto finish = [&](std::uint32_t right) -> Status {
    const LeafEntry& last = packer.entries().back();
    above.Insert(above.size(), last.key, last.recno, offset);
    packer.Encode(kAttributeLeaf, left, right, page.data());
    return writePage(offset, page.data());
  };
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view key = keys.substr(at(i) * length, length);
    const std::uint32_t recno = recnos[at(i)];
    if (packer.Add(key, recno)) continue;
    TY_ASSIGN_OR_RETURN(const std::uint32_t right, pager_->AllocatePage());
    TY_TRY(finish(right));
    left = std::exchange(offset, right);
    packer.Reset();
    packer.Add(key, recno);
  }
  if (!above.empty()) {
    TY_TRY(finish(kNoPage));
    return above;
  }
  Node root = emptyNode(kAttributeLeaf | kAttributeRoot, length);
  root.offset = offset;
  for (const LeafEntry& entry : packer.entries()) {
    root.keys.append(entry.key);
    root.recnos.push_back(entry.recno);
  }
  TY_TRY(writeNode(std::move(root)));
  TY_TRY(setRoot(offset));
  return above;
}

// Writes the interior levels above the leaves, each node full, up to the
// root. `level` holds the entries of the level above the leaves in order.
Status Tag::buildLevels(Node level) {
  const std::size_t capacity = InteriorCapacity(spec_.key_length);
  while (true) {
    Node above = emptyNode(0, spec_.key_length);
    Node node = emptyNode(0, spec_.key_length);
    TY_ASSIGN_OR_RETURN(node.offset, pager_->AllocatePage());
    for (std::size_t i = 0; i < level.size(); ++i) {
      if (node.size() == capacity) {
        Node next = emptyNode(0, spec_.key_length);
        TY_ASSIGN_OR_RETURN(next.offset, pager_->AllocatePage());
        next.left = node.offset;
        node.right = next.offset;
        above.Insert(above.size(), lastKey(node), lastRecno(node), node.offset);
        TY_TRY(writeNode(std::exchange(node, std::move(next))));
      }
      node.Insert(node.size(), level.key(i), level.recnos[i], level.children[i]);
    }
    if (above.empty()) {
      node.attributes |= kAttributeRoot;
      std::uint32_t root = node.offset;
      TY_TRY(writeNode(std::move(node)));
      return setRoot(root);
    }
    above.Insert(above.size(), lastKey(node), lastRecno(node), node.offset);
    TY_TRY(writeNode(std::move(node)));
    level = std::move(above);
  }
}

}  // namespace xbase::cdx
