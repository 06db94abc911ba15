// Advice that a large block of memory be backed by huge pages. Header only.
#ifndef TESSALY_BASE_HUGE_PAGES_H_
#define TESSALY_BASE_HUGE_PAGES_H_

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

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

}  // namespace tessaly

#endif  // TESSALY_BASE_HUGE_PAGES_H_
