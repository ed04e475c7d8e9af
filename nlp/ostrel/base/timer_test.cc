/*
 * Checks that a cycle's times are not negative and end within the timer's own elapsed time, and
 * that a timer not yet started reads 0 and refuses to measure cycles.
 */
#include "nlp/ostrel/base/timer.h"

#include "gtest/gtest.h"

namespace ostrel_base {
namespace {

TEST(TimerTest, CyclesMeasureFromTheirMarks) {
  Timer timer;
  timer.Restart();
  Timer::Cycle cycle;
  timer.Restart(&cycle);
  // volatile keeps the loop from being optimised away.
  volatile double sink = 0;
  for (int i = 0; i < 100000; ++i) sink = sink + i;
  timer.Get(&cycle);
  EXPECT_GE(cycle.cpu, 0);
  EXPECT_GE(cycle.wall, 0);
  EXPECT_GE(cycle.wall_mark, 0);
  EXPECT_GE(timer.WallInNsec(), cycle.wall_mark + cycle.wall);
}

TEST(TimerTest, AStoppedTimerStopsQuietly) {
  Timer timer;
  Timer::Cycle cycle;
  EXPECT_EQ(timer.CPUInNsec(), 0);  // not running: no clock read
  EXPECT_DEATH(timer.Restart(&cycle), "IsRunning\\(\\)");
  EXPECT_DEATH(timer.Get(&cycle), "is_running_");
}

}  // namespace
}  // namespace ostrel_base
