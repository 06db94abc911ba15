#include "tessaly/base/rwlock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <thread>

namespace tessaly {
namespace {

// Readers share the lock, a writer excludes everyone, and once a writer
// waits a new reader is kept out until the writer has had its turn.
TEST(RWMutexTest, WaitingWriterKeepsNewReadersOut) {
  RWMutex mu;
  std::shared_lock first(mu);
  EXPECT_TRUE(mu.try_lock_shared());
  mu.unlock_shared();
  EXPECT_FALSE(mu.try_lock());

  std::atomic<bool> wrote = false;
  std::thread writer([&] {
    const std::unique_lock lock(mu);
    wrote = true;
  });
  // The writer announces itself before it blocks; wait until it has.
  while (mu.try_lock_shared()) {
    mu.unlock_shared();
    std::this_thread::yield();
  }
  EXPECT_FALSE(wrote);
  first.unlock();
  writer.join();
  EXPECT_TRUE(wrote);
  EXPECT_TRUE(mu.try_lock_shared());
  mu.unlock_shared();
}

}  // namespace
}  // namespace tessaly
