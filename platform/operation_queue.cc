/*
 * Runs operations one at a time on an underlying dispatch queue. AddOperation() appends to
 * `waiting`, and StartNextLocked() moves the front entry to `running` when that is free. The
 * operation's Finish() leads back to OperationFinished(), which frees the slot and starts the next
 * one.
 */
#include "platform/operation_queue.h"

#include <vector>

namespace lexora::platform {

void Operation::Start() {
  MarkExecuting();
  if (!IsCancelled()) Main();
  Finish();
}

void Operation::Finish() {
  // Only the first call gets past the exchange, so an operation reports its end once.
  if (finished_.exchange(true)) return;
  executing_.store(false);
  std::function<void()> on_finished = std::move(on_finished_);
  on_finished_ = nullptr;
  if (on_finished) on_finished();
}

struct OperationQueue::State : std::enable_shared_from_this<OperationQueue::State> {
  std::string name;
  std::shared_ptr<DispatchQueue> underlying;
  mutable std::mutex mu;
  std::condition_variable cv;
  std::deque<std::shared_ptr<Operation>> waiting;
  std::shared_ptr<Operation> running;

  // REQUIRES: mu held by the caller through `lock`.
  void StartNextLocked(std::unique_lock<std::mutex>& lock) {
    if (running != nullptr || waiting.empty()) {
      // Nothing runs and nothing waits, which is what WaitUntilAllOperationsAreFinished() sleeps
      // for.
      if (running == nullptr) cv.notify_all();
      return;
    }
    running = waiting.front();
    waiting.pop_front();
    // Weak, so an operation does not keep the state alive; if the state is gone, the finish is
    // ignored.
    std::weak_ptr<State> weak_state = weak_from_this();
    std::shared_ptr<Operation> operation = running;
    operation->on_finished_ = [weak_state, raw = operation.get()] {
      if (auto state = weak_state.lock()) state->OperationFinished(raw);
    };
    // `running` is already set, so an operation added in the meantime is only appended. Released
    // so that a block that runs at once can take `mu` when it finishes.
    lock.unlock();
    underlying->Async([operation] { operation->Start(); });
    lock.lock();
  }

  void OperationFinished(Operation* operation) {
    std::unique_lock<std::mutex> lock(mu);
    if (running.get() == operation) running = nullptr;
    StartNextLocked(lock);
  }
};

OperationQueue::OperationQueue(std::string name, std::shared_ptr<DispatchQueue> underlying)
    : state_(std::make_shared<State>()) {
  // Has to come before `name` is moved from.
  if (underlying == nullptr) underlying = DispatchQueue::CreateSerial(name);
  state_->name = std::move(name);
  state_->underlying = std::move(underlying);
}

OperationQueue::~OperationQueue() = default;

const std::string& OperationQueue::name() const { return state_->name; }

const std::shared_ptr<DispatchQueue>& OperationQueue::underlying_queue() const {
  return state_->underlying;
}

void OperationQueue::AddOperation(std::shared_ptr<Operation> operation) {
  if (operation == nullptr) return;
  std::unique_lock<std::mutex> lock(state_->mu);
  state_->waiting.push_back(std::move(operation));
  state_->StartNextLocked(lock);
}

void OperationQueue::AddOperationWithBlock(std::function<void()> block) {
  AddOperation(std::make_shared<BlockOperation>(std::move(block)));
}

void OperationQueue::WaitUntilAllOperationsAreFinished() {
  std::unique_lock<std::mutex> lock(state_->mu);
  state_->cv.wait(lock,
                  [&] { return state_->running == nullptr && state_->waiting.empty(); });
}

size_t OperationQueue::OperationCount() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->waiting.size() + (state_->running != nullptr ? 1 : 0);
}

void OperationQueue::CancelAllOperations() {
  std::vector<std::shared_ptr<Operation>> operations;
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    operations.assign(state_->waiting.begin(), state_->waiting.end());
    if (state_->running != nullptr) operations.push_back(state_->running);
  }
  // Called on copies without the lock, because an operation that finishes in response needs `mu`.
  // Cancelled entries stay in the queue and leave it through the usual path, where Start() skips
  // Main().
  for (auto& operation : operations) operation->Cancel();
}

}  // namespace lexora::platform
