/*
 * Turns the thread's processor clock and the monotonic clock into nanoseconds since the last
 * restart. A cycle's marks are such elapsed times, not clock values, so marks taken before a
 * Restart() do not fit the readings after it.
 */
#include "nlp/ostrel/base/timer.h"

#include <time.h>

#include "base/logging.h"

namespace ostrel_base {
namespace {

int64_t Now(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace

void Timer::Restart() {
  is_running_ = true;
  // Start and latest reading are set alike, so the elapsed time begins at zero.
  wall_start_ = wall_now_ = Now(CLOCK_MONOTONIC);
  cpu_start_ = cpu_now_ = Now(CLOCK_THREAD_CPUTIME_ID);
}

int64_t Timer::CPUInNsec() {
  if (is_running_) cpu_now_ = Now(CLOCK_THREAD_CPUTIME_ID);
  return cpu_now_ - cpu_start_;
}

int64_t Timer::WallInNsec() {
  if (is_running_) wall_now_ = Now(CLOCK_MONOTONIC);
  return wall_now_ - wall_start_;
}

void Timer::Restart(Cycle* cycle) {
  LX_CHECK(IsRunning());
  cycle->cpu_mark = CPUInNsec();
  cycle->wall_mark = WallInNsec();
}

void Timer::Get(Cycle* cycle) {
  LX_CHECK(is_running_);
  cycle->cpu = CPUInNsec() - cycle->cpu_mark;
  cycle->wall = WallInNsec() - cycle->wall_mark;
}

}  // namespace ostrel_base
