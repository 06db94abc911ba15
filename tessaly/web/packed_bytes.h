// The bytes of a large report file kept packed, a block at a time: each
// block of the file one zstd frame of its own, so that a page of it is
// expanded alone and the file itself never has to be held whole. Made once
// through a PackingSink, then immutable: any thread may read it.
#ifndef TESSALY_WEB_PACKED_BYTES_H_
#define TESSALY_WEB_PACKED_BYTES_H_

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tessaly/base/error.h"
#include "tessaly/base/html.h"

namespace tessaly::web {

class PackedBytes {
 public:
  // The bytes of the file each block holds, but the last, which may hold
  // fewer.
  static constexpr std::size_t kBlock = std::size_t{1} << 20;

  // The file's bytes.
  std::size_t size() const { return size_; }
  // The bytes its blocks take, packed.
  std::size_t held() const { return held_; }

  // The bytes from `from` up to `to` (within size()), expanded.
  Result<std::string> Read(std::size_t from, std::size_t to) const;
  // Hands each block of the file, expanded, to `take` in order; the first
  // failure ends it.
  Status Each(const std::function<Status(std::string_view)>& take) const;

 private:
  friend class PackingSink;
  Result<std::string> block(std::size_t n) const;

  std::vector<std::string> blocks_;
  std::size_t size_ = 0;
  std::size_t held_ = 0;
};

// A sink that packs what is written into it, a block at a time.
class PackingSink : public html::Sink {
 public:
  Status Write(std::string_view text) override;
  // Everything written, packed.
  Result<PackedBytes> Take() &&;

 private:
  Status pack();

  PackedBytes packed_;
  std::string block_;
};

}  // namespace tessaly::web

#endif  // TESSALY_WEB_PACKED_BYTES_H_
