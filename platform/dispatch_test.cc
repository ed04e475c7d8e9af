/*
 * Exercises the queues with real threads, and delayed blocks with both a manual and the real
 * clock. The tests run on the main thread, so blocks for the main queue stay put until a test
 * pumps it. Sync on a serial worker queue acts as a barrier: once it returns, everything queued
 * there earlier has finished and its results can be read.
 */
#include "platform/dispatch.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/clock.h"

namespace lexora::platform {
namespace {

using ::testing::ElementsAre;

TEST(DispatchTest, SerialQueueRunsBlocksInOrderOffTheMainThread) {
  auto queue = DispatchQueue::CreateSerial("com.lexora.test.serial");
  EXPECT_EQ(queue->label(), "com.lexora.test.serial");
  std::mutex mu;
  std::vector<int> order;
  std::atomic<int> concurrent{0};
  std::atomic<bool> overlapped{false};
  std::atomic<bool> on_main{false};
  std::atomic<bool> current{true};
  for (int i = 0; i < 50; ++i) {
    queue->Async([&, i] {
      if (concurrent.fetch_add(1) != 0) overlapped = true;
      if (IsMainThread()) on_main = true;
      if (!queue->IsCurrent()) current = false;
      {
        std::lock_guard<std::mutex> lock(mu);
        order.push_back(i);
      }
      concurrent.fetch_sub(1);
    });
  }
  // The empty block is queued behind the fifty, so order needs no lock below.
  queue->Sync([] {});
  EXPECT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
  EXPECT_FALSE(overlapped);
  EXPECT_FALSE(on_main);
  EXPECT_TRUE(current);
  EXPECT_FALSE(queue->IsCurrent());
}

TEST(DispatchTest, MainQueueRunsOnlyWhenPumped) {
  std::vector<std::string> events;
  auto worker = DispatchQueue::CreateSerial("worker");
  worker->Async([&] {
    DispatchQueue::Main()->Async([&] {
      events.push_back(IsMainThread() ? "main" : "other");
      DispatchQueue::Main()->Async([&] { events.push_back("nested"); });
    });
  });
  worker->Sync([] {});
  EXPECT_TRUE(events.empty());
  // The nested block is queued while the first one runs, yet the same call runs it and counts
  // both.
  EXPECT_EQ(RunMainQueueUntilIdle(), 2u);
  EXPECT_THAT(events, ElementsAre("main", "nested"));
  EXPECT_EQ(RunMainQueueUntilIdle(), 0u);
}

TEST(DispatchTest, RunMainQueueUntilWaitsForWorkFromOtherThreads) {
  // A plain bool is enough, since only the main thread writes and reads it.
  bool done = false;
  DispatchQueue::Global(kQosUserInitiated)->Async([&] {
    DispatchQueue::Main()->Async([&] { done = true; });
  });
  EXPECT_TRUE(RunMainQueueUntil([&] { return done; }));
  EXPECT_FALSE(RunMainQueueUntil([] { return false; }, absl::Milliseconds(1)));
}

TEST(DispatchTest, SafeDispatchOnMainRunsInlineOnMainAndQueuesElsewhere) {
  bool ran = false;
  SafeDispatchOnMain([&] { ran = true; });
  EXPECT_TRUE(ran);  // before the call returned

  SafeDispatchOnMain(nullptr);  // no effect

  std::atomic<bool> from_worker{false};
  auto worker = DispatchQueue::CreateSerial("worker");
  // Sync returns once the inner block is queued but not yet run, because only this thread can run
  // it.
  worker->Sync([&] { SafeDispatchOnMain([&] { from_worker = IsMainThread(); }); });
  EXPECT_FALSE(from_worker);
  RunMainQueueUntilIdle();
  EXPECT_TRUE(from_worker);
}

TEST(DispatchTest, AfterWaitsForTheClock) {
  ScopedManualClock clock;
  std::vector<int> fired;
  DispatchQueue::Main()->After(absl::Seconds(8), [&] { fired.push_back(8); });
  DispatchQueue::Main()->After(absl::Seconds(2), [&] { fired.push_back(2); });
  DispatchQueue::Main()->After(absl::ZeroDuration(), [&] { fired.push_back(0); });
  RunMainQueueUntilIdle();
  EXPECT_THAT(fired, ElementsAre(0));
  // Manual time has moved 3 s: the block set for 2 s is due, the one for 8 s is not. The later
  // step of 5 s brings it to exactly 8 s, which counts as due.
  clock.Advance(absl::Seconds(3));
  RunMainQueueUntilIdle();
  EXPECT_THAT(fired, ElementsAre(0, 2));
  clock.Advance(absl::Seconds(5));
  RunMainQueueUntilIdle();
  EXPECT_THAT(fired, ElementsAre(0, 2, 8));
}

TEST(DispatchTest, AfterWithTheRealClockFires) {
  bool fired = false;
  DispatchQueue::Main()->After(absl::Milliseconds(1), [&] { fired = true; });
  EXPECT_TRUE(RunMainQueueUntil([&] { return fired; }));
}

TEST(DispatchTest, QueueOutlivesItsLastReferenceWhileWorkIsQueued) {
  std::atomic<bool> ran{false};
  {
    auto queue = DispatchQueue::CreateSerial("short-lived");
    // The handle dies at the closing brace; the worker thread's own hold on the State lets the
    // block finish.
    queue->Async([&] { DispatchQueue::Main()->Async([&] { ran = true; }); });
  }
  EXPECT_TRUE(RunMainQueueUntil([&] { return ran.load(); }));
}

TEST(ClockTest, ReferenceDateAndRandomSource) {
  // The reference date is Unix second 978307200, so a time 90 s later gives 90.0.
  EXPECT_EQ(TimeIntervalSinceReferenceDate(absl::FromUnixSeconds(978307200 + 90)), 90.0);
  SetRandomSourceForTesting([] { return 7u; });
  EXPECT_EQ(Random32(), 7u);
  SetRandomSourceForTesting(nullptr);
}

}  // namespace
}  // namespace lexora::platform
