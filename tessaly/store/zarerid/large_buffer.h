// Room for the large texts of a metadata load: the module's reply, the
// document it carries, the document file.
#ifndef TESSALY_STORE_ZARERID_LARGE_BUFFER_H_
#define TESSALY_STORE_ZARERID_LARGE_BUFFER_H_

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace tessaly::store::zarerid {

// Reserves room for `size` characters in `text`. Room of many megabytes is
// advised onto huge pages, where the system has them, before anything is
// written into it: filled once, it then faults in once per huge page
// instead of once per small page, which is most of what filling it costs.
// The advice changes no byte and may be ignored.
inline void reserveLarge(std::string& text, std::size_t size) {
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  constexpr std::size_t kLarge = std::size_t{8} << 20;
  const bool fresh = size > text.capacity();
  text.reserve(size);
  if (!fresh || size < kLarge) return;
  const auto start = reinterpret_cast<std::uintptr_t>(text.data());
  const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = (start + text.capacity()) & ~(kHugePage - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace tessaly::store::zarerid

#endif  // TESSALY_STORE_ZARERID_LARGE_BUFFER_H_
