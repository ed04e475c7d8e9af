// Thread processor time and monotonic wall time of decoding steps, in nanoseconds.
//
// A timer belongs to one thread: the processor-time clock is the calling thread's, so a
// cycle must start and end on the same thread.
#ifndef LEXORA_NLP_OSTREL_BASE_TIMER_H_
#define LEXORA_NLP_OSTREL_BASE_TIMER_H_

#include <cstdint>

namespace ostrel_base {

class Timer {
 public:
  // One measured interval: its processor and wall time, and the timer's readings at its
  // start (zero, the timer's restart, until Restart(Cycle*) marks another).
  struct Cycle {
    int64_t cpu = 0;
    int64_t wall = 0;
    int64_t cpu_mark = 0;
    int64_t wall_mark = 0;
  };

  // Starts (or starts again) from now.
  void Restart();
  bool IsRunning() const { return is_running_; }

  // Time since Restart. A stopped timer answers its last reading without reading the clock.
  int64_t CPUInNsec();
  int64_t WallInNsec();

  // REQUIRES: IsRunning(). Marks the start of `cycle`.
  void Restart(Cycle* cycle);
  // REQUIRES: IsRunning(). Sets the cycle's times from its marks to now.
  void Get(Cycle* cycle);

 private:
  int64_t cpu_start_ = 0;
  int64_t cpu_now_ = 0;
  int64_t wall_start_ = 0;
  int64_t wall_now_ = 0;
  bool is_running_ = false;
};

}  // namespace ostrel_base

#endif  // LEXORA_NLP_OSTREL_BASE_TIMER_H_
