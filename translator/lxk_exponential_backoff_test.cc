/*
 * Checks the delay series, the random factor and the dispatch timing. The dispatch tests share a
 * fixture that pairs a manual clock with a flag set by the dispatched block. Dispatch() clears the
 * flag and schedules; Ran() then looks again after the test has advanced the clock.
 */
#include "translator/lxk_exponential_backoff.h"

#include <cstdint>
#include <vector>

#include "gtest/gtest.h"
#include "platform/clock.h"
#include "platform/dispatch.h"

namespace lexora {
namespace {

TEST(LXKExponentialBackoffTest, DelaySequence) {
  LXKExponentialBackoff backoff;
  EXPECT_EQ(backoff.currentBackoff(), 0);
  std::vector<double> delays;
  for (int i = 0; i < 9; ++i) {
    backoff.increase();
    delays.push_back(backoff.currentBackoff());
  }
  EXPECT_EQ(delays, (std::vector<double>{1, 2, 4, 8, 16, 32, 60, 60, 60}));
  backoff.reset();
  EXPECT_EQ(backoff.currentBackoff(), 0);
  backoff.increase();
  EXPECT_EQ(backoff.currentBackoff(), 1);
}

TEST(LXKExponentialBackoffTest, RandomFactorSpansTheUnitInterval) {
  uint32_t next = 0;
  LXKExponentialBackoff backoff([&] { return next; });
  EXPECT_EQ(backoff.randomFactor(), 0.0);
  next = 0xFFFFFFFFu;
  EXPECT_EQ(backoff.randomFactor(), 1.0);
  // The divisor is 0xFFFFFFFF, so this quotient lies just above one half and needs a tolerance.
  next = 0x80000000u;
  EXPECT_NEAR(backoff.randomFactor(), 0.5, 1e-9);
}

// Runs the main queue and reports whether the block dispatched has run.
class BackoffDispatchTest : public ::testing::Test {
 protected:
  // The clock is not advanced here, so true means that the wait was zero.
  bool Dispatch(LXKExponentialBackoff& backoff) {
    ran_ = false;
    backoff.dispatchBlockOnDispatchQueue([this] { ran_ = true; },
                                         platform::DispatchQueue::Main());
    platform::RunMainQueueUntilIdle();
    return ran_;
  }
  bool Ran() {
    platform::RunMainQueueUntilIdle();
    return ran_;
  }

  platform::ScopedManualClock clock_;
  bool ran_ = false;
};

TEST_F(BackoffDispatchTest, FreshAndResetBackoffsDispatchAtOnce) {
  // The source gives factor 1, so a zero wait can come only from a zero delay.
  LXKExponentialBackoff backoff([] { return 0xFFFFFFFFu; });
  EXPECT_TRUE(Dispatch(backoff));
  backoff.increase();
  backoff.increase();
  backoff.reset();
  EXPECT_TRUE(Dispatch(backoff));
}

TEST_F(BackoffDispatchTest, TheWaitIsTheRandomShareOfTheDelay) {
  uint32_t next = 0xFFFFFFFFu;
  LXKExponentialBackoff backoff([&] { return next; });
  for (int i = 0; i < 4; ++i) backoff.increase();  // 8 seconds
  ASSERT_EQ(backoff.currentBackoff(), 8);

  // The largest factor waits the whole delay, never more.
  EXPECT_FALSE(Dispatch(backoff));
  clock_.Advance(absl::Seconds(8) - absl::Nanoseconds(1));
  EXPECT_FALSE(Ran());
  clock_.Advance(absl::Nanoseconds(1));
  EXPECT_TRUE(Ran());

  // Half the range waits half the delay.
  next = 0x80000000u;
  // The product is about 4.00000000093 seconds; truncation to whole nanoseconds makes it exactly
  // 4, so 3 + 1 seconds suffice.
  EXPECT_FALSE(Dispatch(backoff));
  clock_.Advance(absl::Seconds(3));
  EXPECT_FALSE(Ran());
  clock_.Advance(absl::Seconds(1));
  EXPECT_TRUE(Ran());

  // A zero factor runs the block at once although the delay is still 8 seconds.
  next = 0;
  EXPECT_TRUE(Dispatch(backoff));
}

TEST_F(BackoffDispatchTest, ExplicitDelayTruncatesToNanoseconds) {
  LXKExponentialBackoff backoff;
  ran_ = false;
  // The backoff is still 0 here, so the 2.5 seconds come from the argument alone, with no random
  // factor.
  backoff.dispatchBlockOnDispatchQueueAfterDelay([this] { ran_ = true; },
                                                 platform::DispatchQueue::Main(), 2.5);
  clock_.Advance(absl::Milliseconds(2499));
  EXPECT_FALSE(Ran());
  clock_.Advance(absl::Milliseconds(1));
  EXPECT_TRUE(Ran());
}

}  // namespace
}  // namespace lexora
