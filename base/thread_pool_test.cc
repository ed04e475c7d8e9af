/*
 * Checks that closures run off the calling thread, that destruction finishes queued work, and that
 * a closure may schedule another. Atomics and BlockingCounter carry the results back to the test
 * thread.
 */
#include "base/thread_pool.h"

#include <atomic>
#include <set>
#include <thread>

#include "gtest/gtest.h"

namespace lexora {
namespace {

TEST(ThreadPoolTest, RunsEveryClosureOnWorkers) {
  std::atomic<int> sum{0};
  std::mutex mu;
  std::set<std::thread::id> threads;
  {
    ThreadPool pool("test", 4);
    EXPECT_EQ(pool.num_threads(), 4);
    BlockingCounter done(100);
    for (int i = 1; i <= 100; ++i) {
      pool.Schedule([&, i] {
        sum += i;
        {
          // std::set is not safe for concurrent inserts, unlike the atomic sum.
          std::lock_guard<std::mutex> lock(mu);
          threads.insert(std::this_thread::get_id());
        }
        done.DecrementCount();
      });
    }
    done.Wait();
  }
  // 1 + 2 + ... + 100 = 100 * 101 / 2 = 5050, so a lost or repeated closure would show.
  EXPECT_EQ(sum.load(), 5050);
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

TEST(ThreadPoolTest, DestructorDrainsQueuedWork) {
  std::atomic<int> ran{0};
  {
    ThreadPool pool("drain", 1);
    // Nothing waits here: the closing brace runs the destructor, which must drain what the single
    // worker has left.
    for (int i = 0; i < 50; ++i) pool.Schedule([&] { ++ran; });
  }
  EXPECT_EQ(ran.load(), 50);
}

TEST(ThreadPoolTest, WorkersMayScheduleMoreWork) {
  std::atomic<int> ran{0};
  // One count per closure; either may be counted down first. Declared before the pool, so it is
  // destroyed after the workers are joined.
  BlockingCounter done(2);
  ThreadPool pool("nested", 2);
  pool.Schedule([&] {
    ++ran;
    pool.Schedule([&] {
      ++ran;
      done.DecrementCount();
    });
    done.DecrementCount();
  });
  done.Wait();
  EXPECT_EQ(ran.load(), 2);
}

}  // namespace
}  // namespace lexora
