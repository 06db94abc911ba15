/*
 * Stores row stamps by number in packed form, split into blocks of 64 consecutive numbers, each a
 * list sorted by slot. Deletion times and actor names sit outside the packed stamp, in deleted_
 * under the full number and in actors_ by index, so reading a stamp means joining the three again
 * in unpack. insert_or_assign and erase keep these tables and size_ in step, and iteration relies
 * on no block being left empty.
 */
#include <algorithm>
#include <stdexcept>
#include <string>

#include "tessaly/store/zarerid/metadata.h"

namespace tessaly::store::zarerid {
namespace {

constexpr int kBlockBits = 6;
constexpr std::int64_t kSlotMask = (std::int64_t{1} << kBlockBits) - 1;

// The block of `n` and its place in it: the arithmetic shift rounds down,
// so that negative numbers keep their order too.
std::int64_t blockOf(std::int64_t n) { return n >> kBlockBits; }
std::uint8_t slotOf(std::int64_t n) { return static_cast<std::uint8_t>(n & kSlotMask); }

// The first stamp of `stamps` at or after `slot`.
template <class Block>
auto slotAt(Block& stamps, std::uint8_t slot) {
  return std::lower_bound(stamps.begin(), stamps.end(), slot,
                          [](const packedStamp& stamp, std::uint8_t s) { return stamp.slot < s; });
}

}  // namespace

// Reverses blockOf and slotOf: 130 is block 2, slot 2, and 2 * 64 + 2 gives 130; -1 is block -1,
// slot 63, and -64 + 63 gives -1.
std::int64_t rowStamps::const_iterator::key() const {
  return block_->first * (kSlotMask + 1) + block_->second[index_].slot;
}

rowStamps::value_type rowStamps::const_iterator::operator*() const {
  const std::int64_t n = key();
  return {n, owner_->unpack(n, block_->second[index_])};
}

rowStamps::const_iterator& rowStamps::const_iterator::operator++() {
  if (++index_ == block_->second.size()) {
    ++block_;
    // Past the last block this equals end(), which also has index 0.
    index_ = 0;
  }
  return *this;
}

rowStamps::const_iterator rowStamps::const_iterator::operator++(int) {
  const_iterator before = *this;
  ++*this;
  return before;
}

// For a number listed twice, the later stamp wins.
rowStamps::rowStamps(std::initializer_list<std::pair<const std::int64_t, rowStamp>> stamps) {
  for (const auto& [n, stamp] : stamps) insert_or_assign(n, stamp);
}

rowStamps::const_iterator rowStamps::begin() const { return {this, blocks_.begin(), 0}; }

rowStamps::const_iterator rowStamps::end() const { return {this, blocks_.end(), 0}; }

rowStamps::const_iterator rowStamps::find(std::int64_t n) const {
  auto found = blocks_.find(blockOf(n));
  if (found == blocks_.end()) return end();
  auto at = slotAt(found->second, slotOf(n));
  // slotAt may stop at a higher slot, so the slot itself must be compared.
  if (at == found->second.end() || at->slot != slotOf(n)) return end();
  return {this, found, static_cast<std::size_t>(at - found->second.begin())};
}

rowStamp rowStamps::at(std::int64_t n) const {
  const_iterator found = find(n);
  if (found == end()) throw std::out_of_range("rowStamps::at: no stamp for " + std::to_string(n));
  return found->second;
}

bool rowStamps::insert_or_assign(std::int64_t n, const rowStamp& stamp) {
  block& stamps = blocks_[blockOf(n)];
  auto at = slotAt(stamps, slotOf(n));
  const bool added = at == stamps.end() || at->slot != slotOf(n);
  if (added) {
    at = stamps.insert(at, packedStamp{.slot = slotOf(n)});
    ++size_;
  }
  // Read before the flag is overwritten below; otherwise a stamp that is no longer deleted would
  // leave its old time in deleted_.
  const bool was_deleted = at->deleted;
  at->version = stamp.Version;
  at->seconds = stamp.UpdatedAt.seconds;
  at->nanos = stamp.UpdatedAt.nanos;
  at->offset = stamp.UpdatedAt.offset;
  at->actor = actorOf(stamp.UpdatedBy);
  at->deleted = stamp.DeletedAt.has_value();
  if (stamp.DeletedAt) {
    deleted_.insert_or_assign(n, *stamp.DeletedAt);
  } else if (was_deleted) {
    deleted_.erase(n);
  }
  return added;
}

std::size_t rowStamps::erase(std::int64_t n) {
  auto found = blocks_.find(blockOf(n));
  if (found == blocks_.end()) return 0;
  block& stamps = found->second;
  auto at = slotAt(stamps, slotOf(n));
  if (at == stamps.end() || at->slot != slotOf(n)) return 0;
  if (at->deleted) deleted_.erase(n);
  stamps.erase(at);
  // An empty block would give begin() and ++ a position with no stamp to read.
  if (stamps.empty()) blocks_.erase(found);
  --size_;
  return 1;
}

// Also drops the actor names, which erase keeps.
void rowStamps::clear() { *this = rowStamps(); }

bool operator==(const rowStamps& a, const rowStamps& b) {
  if (a.size() != b.size()) return false;
  // Compares unpacked stamps, since equal maps may have numbered their actors in a different
  // order. The equal sizes let x alone be checked for the end.
  for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
    if (*x != *y) return false;
  }
  return true;
}

rowStamp rowStamps::unpack(std::int64_t n, const packedStamp& stamp) const {
  rowStamp out{
      .Version = stamp.version,
      .UpdatedAt = {.seconds = stamp.seconds, .nanos = stamp.nanos, .offset = stamp.offset},
      .UpdatedBy = actors_[stamp.actor],
  };
  // Throws if the flag is set without an entry in deleted_.
  if (stamp.deleted) out.DeletedAt = deleted_.at(n);
  return out;
}

std::uint32_t rowStamps::actorOf(const std::string& actor) {
  // Stamps mostly come by the same actor as the one before.
  if (!actors_.empty() && actors_[last_actor_] == actor) return last_actor_;
  // A new name gets the index it is about to take in actors_: "ann", "bob", "ann" yield 0, 1, 0.
  // Names are only appended, so indexes in stored stamps stay valid.
  auto [at, added] = actorIndex_.try_emplace(actor, static_cast<std::uint32_t>(actors_.size()));
  if (added) actors_.push_back(actor);
  last_actor_ = at->second;
  return at->second;
}

}  // namespace tessaly::store::zarerid
