// A clock that stands still, for tests and benchmarks. Header only.
#ifndef TESSALY_BASE_FIXED_CLOCK_H_
#define TESSALY_BASE_FIXED_CLOCK_H_

#include "tessaly/base/time.h"

namespace tessaly {

// Gives `at` until the test sets it anew; not for use from two threads at
// once while it is set. The engine's and the runtime's test clocks
// (enginetest, open_testing.h) take a lock instead, for tests that move
// the time while requests run.
struct FixedClock final : Clock {
  FixedClock() = default;
  explicit FixedClock(Instant at) : at(at) {}
  Instant Now() const override { return at; }
  Instant at{};
};

}  // namespace tessaly

#endif  // TESSALY_BASE_FIXED_CLOCK_H_
