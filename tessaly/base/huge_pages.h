// Advice that a large block of memory be backed by huge pages, and room
// for large texts made so. Header only.
#ifndef TESSALY_BASE_HUGE_PAGES_H_
#define TESSALY_BASE_HUGE_PAGES_H_

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace tessaly {

// The huge page of the systems the program runs on.
inline constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Advises the whole huge pages that lie inside the `size` bytes at `start`
// onto huge pages, where the system has them. A block filled once then
// faults in once per huge page instead of once per small page. The advice
// changes no byte and may be ignored; a block holding no whole huge page
// gets none.
inline void AdviseHugePages(void* start, std::size_t size) {
  const auto begin = reinterpret_cast<std::uintptr_t>(start);
  const std::uintptr_t first = (begin + kHugePage - 1) & ~(std::uintptr_t{kHugePage} - 1);
  const std::uintptr_t last = (begin + size) & ~(std::uintptr_t{kHugePage} - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

// Reserves room for `size` characters in `text`. Room of many megabytes is
// advised onto huge pages before anything is written into it: filled once,
// it then faults in once per huge page instead of once per small page,
// which is most of what filling it costs.
inline void ReserveLarge(std::string& text, std::size_t size) {
  constexpr std::size_t kLarge = std::size_t{8} << 20;
  const bool fresh = size > text.capacity();
  text.reserve(size);
  if (!fresh || size < kLarge) return;
  AdviseHugePages(text.data(), text.capacity());
}

}  // namespace tessaly

#endif  // TESSALY_BASE_HUGE_PAGES_H_
