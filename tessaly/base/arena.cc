#include "tessaly/base/arena.h"

#include <cstddef>

// jemalloc's control, present when the program links it.
extern "C" int mallctl(const char* name, void* old_value, std::size_t* old_size, void* new_value,
                       std::size_t new_size) __attribute__((weak));

namespace tessaly {

std::optional<unsigned> ThreadArena() {
  if (mallctl == nullptr) return std::nullopt;
  unsigned arena = 0;
  std::size_t size = sizeof(arena);
  if (mallctl("thread.arena", &arena, &size, nullptr, 0) != 0) return std::nullopt;
  return arena;
}

void AllocateFrom(std::optional<unsigned> arena) {
  if (!arena || mallctl == nullptr) return;
  // An arena that cannot be taken leaves the thread with its own.
  (void)mallctl("thread.arena", nullptr, nullptr, &*arena, sizeof(*arena));
}

}  // namespace tessaly
