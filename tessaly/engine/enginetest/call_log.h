// The record a recording fake keeps of its calls.
#ifndef TESSALY_ENGINE_ENGINETEST_CALL_LOG_H_
#define TESSALY_ENGINE_ENGINETEST_CALL_LOG_H_

#include <mutex>
#include <utility>
#include <vector>

namespace tessaly::engine::enginetest {

// The calls received, in order. Add is const so that a fake's const hook
// methods can record. Safe for concurrent use.
template <class Call>
class CallLog {
 public:
  void Add(Call call) const {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(call));
  }

  std::vector<Call> Calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  mutable std::mutex mu_;
  mutable std::vector<Call> calls_;  // guarded by mu_
};

}  // namespace tessaly::engine::enginetest

#endif  // TESSALY_ENGINE_ENGINETEST_CALL_LOG_H_
