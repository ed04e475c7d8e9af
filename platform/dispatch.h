// Dispatch queues: serial queues with labels, global concurrent queues, and the main
// queue.
//
// A serial queue runs its blocks one at a time in submission order on a worker thread
// that exists only while the queue has work. A global queue runs each block on a thread
// of its own. The main queue runs its blocks on the main thread (the thread that started
// the process) and only while that thread pumps it: the executable runs RunMainLoop(),
// tests call RunMainQueueUntilIdle() or RunMainQueueUntil(). Queues are thread-safe;
// a queue stays alive while it has queued or delayed work.
#ifndef LEXORA_PLATFORM_DISPATCH_H_
#define LEXORA_PLATFORM_DISPATCH_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "absl/time/time.h"

namespace lexora::platform {

// Quality-of-service classes of the global queues.
inline constexpr int kQosUserInteractive = 33;
inline constexpr int kQosUserInitiated = 25;
inline constexpr int kQosDefault = 21;
inline constexpr int kQosUtility = 17;
inline constexpr int kQosBackground = 9;

class DispatchQueue {
 public:
  using Block = std::function<void()>;

  static std::shared_ptr<DispatchQueue> CreateSerial(std::string label);
  // The global concurrent queue of a quality-of-service class.
  static std::shared_ptr<DispatchQueue> Global(int qos = kQosDefault);
  static const std::shared_ptr<DispatchQueue>& Main();

  DispatchQueue(const DispatchQueue&) = delete;
  DispatchQueue& operator=(const DispatchQueue&) = delete;
  ~DispatchQueue();

  const std::string& label() const;

  // Queues the block and returns at once.
  void Async(Block block);
  // Queues the block once `delay` has passed on the process clock (platform/clock.h).
  void After(absl::Duration delay, Block block);
  // Runs the block on the queue and waits for it. REQUIRES: not called from this queue
  // (nor, for the main queue, from the main thread).
  void Sync(Block block);

  // Whether the calling thread is running a block of this queue.
  bool IsCurrent() const;

  struct State;

 private:
  explicit DispatchQueue(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

bool IsMainThread();

// Runs the blocks queued on the main queue, including those queued meanwhile, until
// none is left; returns how many ran. REQUIRES: called on the main thread.
size_t RunMainQueueUntilIdle();

// Runs main-queue blocks as they arrive until `done()` holds or `timeout` passes; returns
// whether `done()` held. `done()` is checked after each pass and, since it may also turn
// true through work on other threads, at least every 10 ms while the queue is idle.
// REQUIRES: called on the main thread.
bool RunMainQueueUntil(const std::function<bool()>& done,
                       absl::Duration timeout = absl::Seconds(30));

// The executable's main loop: runs main-queue blocks until QuitMainLoop().
void RunMainLoop();
void QuitMainLoop();

// Runs the block at once when called on the main thread, else queues it on the main
// queue; a null block does nothing.
void SafeDispatchOnMain(std::function<void()> block);

}  // namespace lexora::platform

#endif  // LEXORA_PLATFORM_DISPATCH_H_
