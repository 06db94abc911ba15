// Room for the large texts of a metadata load: the module's reply, the
// document it carries, the document file.
#ifndef TESSALY_STORE_ZARERID_LARGE_BUFFER_H_
#define TESSALY_STORE_ZARERID_LARGE_BUFFER_H_

#include <cstddef>
#include <string>

#include "tessaly/base/huge_pages.h"

namespace tessaly::store::zarerid {

// Reserves room for `size` characters in `text`. Room of many megabytes is
// advised onto huge pages, where the system has them, before anything is
// written into it: filled once, it then faults in once per huge page
// instead of once per small page, which is most of what filling it costs.
// The advice changes no byte and may be ignored.
inline void reserveLarge(std::string& text, std::size_t size) {
  constexpr std::size_t kLarge = std::size_t{8} << 20;
  const bool fresh = size > text.capacity();
  text.reserve(size);
  if (!fresh || size < kLarge) return;
  AdviseHugePages(text.data(), text.capacity());
}

}  // namespace tessaly::store::zarerid

#endif  // TESSALY_STORE_ZARERID_LARGE_BUFFER_H_
