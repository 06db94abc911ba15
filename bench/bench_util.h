// Helpers shared by the benchmarks: a failure during setup or a run ends
// the benchmark at once with its message.
#ifndef BENCH_BENCH_UTIL_H_
#define BENCH_BENCH_UTIL_H_

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "tessaly/base/error.h"

namespace tessaly::bench {

template <class T>
T must(Result<T> result) {
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().message().c_str());
    std::abort();
  }
  return *std::move(result);
}

inline void must(const Status& status) {
  if (!status) {
    std::fprintf(stderr, "%s\n", status.error().message().c_str());
    std::abort();
  }
}

// The CPU time of the whole process, all its threads, in seconds: what a
// step that may spread over threads is compared by with a baseline on one.
inline double cpuSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace tessaly::bench

#endif  // BENCH_BENCH_UTIL_H_
