/*
 * Implements the lock with one mutex over three pieces of state, and two condition variables that
 * keep waiting readers and writers apart.
 */
#include "tessaly/base/rwlock.h"

namespace tessaly {

void RWMutex::lock() {
  std::unique_lock lock(mu_);
  // Counted before waiting, because a nonzero count is what turns new readers away.
  ++writers_waiting_;
  writers_cv_.wait(lock, [this] { return !writer_ && readers_ == 0; });
  --writers_waiting_;
  writer_ = true;
}

bool RWMutex::try_lock() {
  const std::lock_guard lock(mu_);
  // Leaves writers_waiting_ alone: a failed try must not hold readers back.
  if (writer_ || readers_ != 0) return false;
  writer_ = true;
  return true;
}

void RWMutex::unlock() {
  {
    const std::lock_guard lock(mu_);
    writer_ = false;
  }
  // A waiting writer goes first; readers re-check and wait again while one
  // does.
  writers_cv_.notify_one();
  readers_cv_.notify_all();
}

void RWMutex::lock_shared() {
  std::unique_lock lock(mu_);
  readers_cv_.wait(lock, [this] { return !writer_ && writers_waiting_ == 0; });
  ++readers_;
}

bool RWMutex::try_lock_shared() {
  const std::lock_guard lock(mu_);
  if (writer_ || writers_waiting_ != 0) return false;
  ++readers_;
  return true;
}

void RWMutex::unlock_shared() {
  bool last = false;
  {
    const std::lock_guard lock(mu_);
    last = --readers_ == 0;
  }
  // Only the last reader out can make the lock free for a writer.
  if (last) writers_cv_.notify_one();
}

}  // namespace tessaly
