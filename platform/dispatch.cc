/*
 * Runs blocks on three kinds of queue behind one handle type. Async picks the path by kind: a
 * detached thread per block, a worker thread that drains a serial queue and then ends, or a
 * main-queue list that waits until the main thread pumps it. The handle only wraps a shared State,
 * and the threads hold the State itself, so work goes on after handles are gone. State's mutex
 * guards the block list and both flags, and blocks run with it released.
 */
#include "platform/dispatch.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "base/logging.h"
#include "platform/clock.h"
#include "platform/internal/timer.h"

namespace lexora::platform {

enum class QueueKind { kSerial, kConcurrent, kMain };

struct DispatchQueue::State {
  State(std::string l, QueueKind k) : label(std::move(l)), kind(k) {}
  const std::string label;
  const QueueKind kind;
  std::mutex mu;
  std::condition_variable cv;
  std::deque<Block> blocks;
  // True from the moment Async decides to start a worker until that worker finds the list empty,
  // so a serial queue has at most one worker taking blocks and keeps its order.
  bool worker_running = false;
  bool quit = false;  // main queue only
};

namespace {

// Static initialisation runs on the thread that starts the process.
const std::thread::id g_main_thread_id = std::this_thread::get_id();

thread_local const DispatchQueue::State* t_current_queue = nullptr;

class CurrentQueueScope {
 public:
  // The destructor restores the earlier value instead of null, so a nested scope, such as a main
  // block that pumps the queue again, leaves the outer one intact.
  explicit CurrentQueueScope(const DispatchQueue::State* state)
      : previous_(t_current_queue) {
    t_current_queue = state;
  }
  ~CurrentQueueScope() { t_current_queue = previous_; }

 private:
  const DispatchQueue::State* previous_;
};

void RunSerialWorker(std::shared_ptr<DispatchQueue::State> state) {
  CurrentQueueScope scope(state.get());
  while (true) {
    DispatchQueue::Block block;
    {
      std::lock_guard<std::mutex> lock(state->mu);
      if (state->blocks.empty()) {
        // Cleared under the lock that saw the list empty. Async then either adds its block before
        // this check or sees false and starts a new worker, so no block is stranded.
        state->worker_running = false;
        return;
      }
      // Moved out so that it runs unlocked: a block may call Async on its own queue, which takes
      // this same non-recursive mutex.
      block = std::move(state->blocks.front());
      state->blocks.pop_front();
    }
    block();
  }
}

std::shared_ptr<DispatchQueue::State>& MainState() {
  static auto* state = new std::shared_ptr<DispatchQueue::State>(
      std::make_shared<DispatchQueue::State>("main", QueueKind::kMain));
  return *state;
}

// Runs what the main queue holds now and what is queued while it runs.
size_t DrainMain() {
  auto& state = MainState();
  CurrentQueueScope scope(state.get());
  size_t ran = 0;
  while (true) {
    DispatchQueue::Block block;
    {
      std::lock_guard<std::mutex> lock(state->mu);
      if (state->blocks.empty()) return ran;
      block = std::move(state->blocks.front());
      state->blocks.pop_front();
    }
    block();
    ++ran;
  }
}

}  // namespace

DispatchQueue::DispatchQueue(std::shared_ptr<State> state) : state_(std::move(state)) {}
DispatchQueue::~DispatchQueue() = default;

std::shared_ptr<DispatchQueue> DispatchQueue::CreateSerial(std::string label) {
  return std::shared_ptr<DispatchQueue>(
      new DispatchQueue(std::make_shared<State>(std::move(label), QueueKind::kSerial)));
}

std::shared_ptr<DispatchQueue> DispatchQueue::Global(int qos) {
  static std::mutex* mu = new std::mutex();
  static auto* queues = new std::map<int, std::shared_ptr<DispatchQueue>>();
  std::lock_guard<std::mutex> lock(*mu);
  auto& queue = (*queues)[qos];
  if (queue == nullptr) {
    queue.reset(new DispatchQueue(std::make_shared<State>(
        "com.lexora.global-qos-" + std::to_string(qos), QueueKind::kConcurrent)));
  }
  return queue;
}

const std::shared_ptr<DispatchQueue>& DispatchQueue::Main() {
  static auto* queue = new std::shared_ptr<DispatchQueue>(new DispatchQueue(MainState()));
  return *queue;
}

const std::string& DispatchQueue::label() const { return state_->label; }

void DispatchQueue::Async(Block block) {
  if (!block) return;
  switch (state_->kind) {
    case QueueKind::kConcurrent: {
      std::thread([state = state_, block = std::move(block)] {
        CurrentQueueScope scope(state.get());
        block();
      }).detach();
      return;
    }
    case QueueKind::kMain: {
      {
        std::lock_guard<std::mutex> lock(state_->mu);
        state_->blocks.push_back(std::move(block));
      }
      state_->cv.notify_all();
      return;
    }
    case QueueKind::kSerial: {
      bool start_worker = false;
      {
        std::lock_guard<std::mutex> lock(state_->mu);
        state_->blocks.push_back(std::move(block));
        if (!state_->worker_running) {
          state_->worker_running = true;
          start_worker = true;
        }
      }
      if (start_worker) std::thread(RunSerialWorker, state_).detach();
      return;
    }
  }
}

void DispatchQueue::After(absl::Duration delay, Block block) {
  if (!block) return;
  // The timer gets a new handle on the same State, so the caller's handle may die before the delay
  // ends. IsCurrent compares States, so both handles count as the same queue.
  internal::Timer::Get().Schedule(
      Clock::Get().Now() + delay,
      [queue = std::shared_ptr<DispatchQueue>(new DispatchQueue(state_)),
       block = std::move(block)]() mutable { queue->Async(std::move(block)); });
}

void DispatchQueue::Sync(Block block) {
  LX_CHECK(!IsCurrent()) << "Sync on the current queue " << label();
  std::promise<void> done;
  Async([&] {
    block();
    done.set_value();
  });
  done.get_future().wait();
}

bool DispatchQueue::IsCurrent() const {
  if (state_->kind == QueueKind::kMain) {
    // True on the main thread even between blocks, so Sync refuses any main-queue call from there.
    return IsMainThread();
  }
  return t_current_queue == state_.get();
}

bool IsMainThread() { return std::this_thread::get_id() == g_main_thread_id; }

size_t RunMainQueueUntilIdle() {
  LX_CHECK(IsMainThread()) << "the main queue runs only on the main thread";
  return DrainMain();
}

bool RunMainQueueUntil(const std::function<bool()>& done, absl::Duration timeout) {
  LX_CHECK(IsMainThread()) << "the main queue runs only on the main thread";
  const auto deadline =
      std::chrono::steady_clock::now() + absl::ToChronoNanoseconds(timeout);
  constexpr auto kRecheck = std::chrono::milliseconds(10);
  auto& state = MainState();
  while (true) {
    DrainMain();
    if (done()) return true;
    const auto now = std::chrono::steady_clock::now();
    // done() gets a last look, as another thread may have changed its answer since the check
    // above.
    if (now >= deadline) return done();
    std::unique_lock<std::mutex> lock(state->mu);
    // Work on other threads may satisfy done() without queueing a block, so the wait is capped at
    // 10 ms; with 4 ms left before the deadline, it is capped at 4.
    state->cv.wait_until(lock, std::min(deadline, now + kRecheck),
                         [&] { return !state->blocks.empty(); });
  }
}

void RunMainLoop() {
  LX_CHECK(IsMainThread()) << "the main loop runs only on the main thread";
  auto& state = MainState();
  while (true) {
    DrainMain();
    std::unique_lock<std::mutex> lock(state->mu);
    state->cv.wait(lock, [&] { return !state->blocks.empty() || state->quit; });
    // Quit takes effect only once the list is empty, so blocks queued before it still run.
    // Resetting the flag lets the loop be run again.
    if (state->quit && state->blocks.empty()) {
      state->quit = false;
      return;
    }
  }
}

void QuitMainLoop() {
  auto& state = MainState();
  {
    std::lock_guard<std::mutex> lock(state->mu);
    state->quit = true;
  }
  state->cv.notify_all();
}

void SafeDispatchOnMain(std::function<void()> block) {
  if (!block) return;
  if (IsMainThread()) {
    // Runs ahead of blocks already waiting on the main queue.
    block();
  } else {
    DispatchQueue::Main()->Async(std::move(block));
  }
}

}  // namespace lexora::platform
