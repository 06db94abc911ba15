// RWMutex: a reader-writer lock that prefers writers. Once a writer waits,
// no new reader gets in, so a writer is never starved by a stream of
// overlapping readers (std::shared_mutex in glibc lets readers overtake a
// waiting writer indefinitely). It meets the SharedMutex requirements, so
// std::unique_lock and std::shared_lock serve as its move-only guards.
//
// A thread that already holds the read side must not take it again while a
// writer may be waiting: the second read waits for the writer, which waits
// for the first read.
#ifndef TESSALY_BASE_RWLOCK_H_
#define TESSALY_BASE_RWLOCK_H_

#include <condition_variable>
#include <mutex>

namespace tessaly {

class RWMutex {
 public:
  RWMutex() = default;
  RWMutex(const RWMutex&) = delete;
  RWMutex& operator=(const RWMutex&) = delete;

  void lock();
  bool try_lock();
  void unlock();

  void lock_shared();
  bool try_lock_shared();
  void unlock_shared();

 private:
  std::mutex mu_;
  std::condition_variable readers_cv_;  // readers wait here for writers to pass
  std::condition_variable writers_cv_;  // writers wait here for the lock to be free
  int readers_ = 0;                     // guarded by mu_: holders of the read side
  int writers_waiting_ = 0;             // guarded by mu_
  bool writer_ = false;                 // guarded by mu_: the write side is held
};

}  // namespace tessaly

#endif  // TESSALY_BASE_RWLOCK_H_
