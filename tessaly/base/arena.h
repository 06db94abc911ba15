// Which of the allocator's arenas a thread allocates from, where the
// program's allocator keeps one for each of several threads (jemalloc, when
// the program links it); with any other allocator there is none to name.
//
// A thread that helps another for a moment allocates from the other's
// arena: it then reuses the pages the other freed a moment before, which
// the arena still holds, where a thread of its own would be given an arena
// that the system must back anew.
#ifndef TESSALY_BASE_ARENA_H_
#define TESSALY_BASE_ARENA_H_

#include <optional>

namespace tessaly {

// The arena the calling thread allocates from; none without such an
// allocator.
std::optional<unsigned> ThreadArena();

// Makes the calling thread allocate from `arena` from now on; nothing for
// none.
void AllocateFrom(std::optional<unsigned> arena);

}  // namespace tessaly

#endif  // TESSALY_BASE_ARENA_H_
