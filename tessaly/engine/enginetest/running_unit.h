// A running unit of work for the tests of the engine's owning operations:
// a context that carries it stands for the body of a durable run.
#ifndef TESSALY_ENGINE_ENGINETEST_RUNNING_UNIT_H_
#define TESSALY_ENGINE_ENGINETEST_RUNNING_UNIT_H_

#include <optional>

#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/engine/internal.h"

namespace tessaly::engine::enginetest {

// Keeps the first abort error it is failed with.
class RunningUnit : public activeUnit {
 public:
  void fail(const Error& err) override {
    if (!aborted) aborted = err;
  }

  // `ctx` carrying this unit as the running one.
  Context Carry(const Context& ctx) { return withActiveUnit(ctx, *this); }

  std::optional<Error> aborted{};
};

}  // namespace tessaly::engine::enginetest

#endif  // TESSALY_ENGINE_ENGINETEST_RUNNING_UNIT_H_
