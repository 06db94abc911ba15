// A global allocator that counts live bytes and their peak, and the
// measure of one phase of a benchmark: its wall time and how far it raised
// the peak. It replaces operator new and delete, so it belongs in exactly
// one source file of a benchmark executable.
#ifndef BENCH_COUNTING_ALLOCATOR_H_
#define BENCH_COUNTING_ALLOCATOR_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace tessaly::bench {

// Live and peak bytes of every allocation, each prefixed with its size.
inline std::atomic<std::int64_t> live{0};
inline std::atomic<std::int64_t> peak{0};

inline void* allocate(std::size_t size) {
  void* block = std::malloc(size + 16);
  if (block == nullptr) throw std::bad_alloc();
  *static_cast<std::size_t*>(block) = size;
  std::int64_t now = live += static_cast<std::int64_t>(size);
  std::int64_t high = peak.load();
  while (now > high && !peak.compare_exchange_weak(high, now)) {
  }
  return static_cast<char*>(block) + 16;
}

inline void release(void* p) {
  if (p == nullptr) return;
  void* block = static_cast<char*>(p) - 16;
  live -= static_cast<std::int64_t>(*static_cast<std::size_t*>(block));
  std::free(block);
}

// A phase's wall time and the peak of live bytes above where it started.
struct Measure {
  double seconds = 0;
  std::int64_t peak = 0;
};

template <class F>
Measure measure(F phase) {
  std::int64_t start = live.load();
  peak = start;
  auto begun = std::chrono::steady_clock::now();
  phase();
  Measure m;
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
  m.peak = peak.load() - start;
  return m;
}

}  // namespace tessaly::bench

void* operator new(std::size_t size) { return tessaly::bench::allocate(size); }
void* operator new[](std::size_t size) { return tessaly::bench::allocate(size); }
void operator delete(void* p) noexcept { tessaly::bench::release(p); }
void operator delete[](void* p) noexcept { tessaly::bench::release(p); }
void operator delete(void* p, std::size_t) noexcept { tessaly::bench::release(p); }
void operator delete[](void* p, std::size_t) noexcept { tessaly::bench::release(p); }

#endif  // BENCH_COUNTING_ALLOCATOR_H_
