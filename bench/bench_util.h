// Helpers shared by the benchmarks: a failure during setup or a run ends
// the benchmark at once with its message.
#ifndef BENCH_BENCH_UTIL_H_
#define BENCH_BENCH_UTIL_H_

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

}  // namespace tessaly::bench

#endif  // BENCH_BENCH_UTIL_H_
