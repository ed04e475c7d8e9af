// Operation queues that run one operation at a time, in the order added, on an
// underlying dispatch queue.
//
// A synchronous operation is finished when its Main() returns. An asynchronous operation
// (IsAsynchronous() true) starts its work in Start() and reports the end itself with
// Finish(), possibly from another thread; the queue starts the next operation only then.
// Queues and operations are thread-safe.
#ifndef LEXORA_PLATFORM_OPERATION_QUEUE_H_
#define LEXORA_PLATFORM_OPERATION_QUEUE_H_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/dispatch.h"

namespace lexora::platform {

class Operation {
 public:
  virtual ~Operation() = default;

  virtual bool IsAsynchronous() const { return false; }
  // Runs the operation. The default marks it executing, runs Main() and finishes it;
  // asynchronous operations override it and call MarkExecuting() and later Finish().
  virtual void Start();
  virtual void Main() {}

  bool IsExecuting() const { return executing_.load(); }
  bool IsFinished() const { return finished_.load(); }
  bool IsCancelled() const { return cancelled_.load(); }
  // Marks the operation cancelled; the operation decides what that means.
  virtual void Cancel() { cancelled_.store(true); }

 protected:
  void MarkExecuting() { executing_.store(true); }
  // Marks the operation finished; only the first call counts.
  void Finish();

 private:
  friend class OperationQueue;
  std::atomic<bool> executing_{false};
  std::atomic<bool> finished_{false};
  std::atomic<bool> cancelled_{false};
  std::function<void()> on_finished_;  // set by the queue before Start()
};

class BlockOperation : public Operation {
 public:
  explicit BlockOperation(std::function<void()> block) : block_(std::move(block)) {}
  void Main() override {
    if (block_) block_();
  }

 private:
  std::function<void()> block_;
};

class OperationQueue {
 public:
  // `underlying` runs the operations; without one the queue makes a serial queue of its
  // own named after it.
  explicit OperationQueue(std::string name,
                          std::shared_ptr<DispatchQueue> underlying = nullptr);
  OperationQueue(const OperationQueue&) = delete;
  OperationQueue& operator=(const OperationQueue&) = delete;
  ~OperationQueue();

  const std::string& name() const;
  const std::shared_ptr<DispatchQueue>& underlying_queue() const;

  void AddOperation(std::shared_ptr<Operation> operation);
  void AddOperationWithBlock(std::function<void()> block);
  // Blocks until every operation added so far (and any added meanwhile) has finished.
  // REQUIRES: not called from an operation of this queue.
  void WaitUntilAllOperationsAreFinished();
  // Operations added and not yet finished.
  size_t OperationCount() const;
  // Cancels every operation not yet finished.
  void CancelAllOperations();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace lexora::platform

#endif  // LEXORA_PLATFORM_OPERATION_QUEUE_H_
