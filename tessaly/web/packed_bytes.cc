/*
 * Keeps text in memory as separately compressed zstd blocks. The sink gathers writes until a block
 * is full, packs it and starts the next, and Take hands over the result; a read expands only the
 * blocks its range touches. Every block but the last holds exactly kBlock bytes of plain text,
 * which lets an offset be turned into a block number by division.
 */
#include "tessaly/web/packed_bytes.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "tessaly/base/zstd.h"

namespace tessaly::web {
namespace {

// zstd's level 1: a report page compresses about ten to one at several
// hundred megabytes a second, and a block expands in a millisecond.
constexpr int kLevel = 1;

}  // namespace

Result<std::string> PackedBytes::block(std::size_t n) const {
  const std::string& packed = blocks_[n];
  // The last block holds the remainder: with size_ at 2 * kBlock + 5, block 2 expands to 5 bytes.
  const std::size_t size = n + 1 < blocks_.size() ? kBlock : size_ - n * kBlock;
  return ZstdExpand(packed, size, "pack report file");
}

Result<std::string> PackedBytes::Read(std::size_t from, std::size_t to) const {
  if (from > to || to > size_) {
    return std::unexpected(Errorf("pack report file: bytes {} to {} of {}", from, to, size_));
  }
  std::string out;
  out.reserve(to - from);
  for (std::size_t n = from / kBlock; from < to; ++n) {
    TY_ASSIGN_OR_RETURN(const std::string plain, block(n));
    // Not zero only in the first block read; after that `from` sits on a block boundary.
    const std::size_t at = from - n * kBlock;
    const std::size_t taken = std::min(plain.size() - at, to - from);
    out.append(plain, at, taken);
    from += taken;
  }
  return out;
}

Status PackedBytes::Each(const std::function<Status(std::string_view)>& take) const {
  for (std::size_t n = 0; n < blocks_.size(); ++n) {
    TY_ASSIGN_OR_RETURN(const std::string plain, block(n));
    TY_TRY(take(plain));
  }
  return {};
}

Status PackingSink::Write(std::string_view text) {
  while (!text.empty()) {
    const std::size_t taken = std::min(text.size(), PackedBytes::kBlock - block_.size());
    block_.append(text.substr(0, taken));
    text.remove_prefix(taken);
    if (block_.size() == PackedBytes::kBlock) TY_TRY(pack());
  }
  return {};
}

Status PackingSink::pack() {
  TY_ASSIGN_OR_RETURN(std::string packed,
                      ZstdFrame(block_, {.level = kLevel}, "pack report file"));
  packed.shrink_to_fit();
  packed_.size_ += block_.size();
  packed_.held_ += packed.size();
  packed_.blocks_.push_back(std::move(packed));
  block_.clear();
  return {};
}

Result<PackedBytes> PackingSink::Take() && {
  // A short block is packed only here, so it can only be the last one.
  if (!block_.empty()) TY_TRY(pack());
  return std::move(packed_);
}

}  // namespace tessaly::web
