/*
 * Tests ordering, waiting and cancelling with an asynchronous operation that the test finishes by
 * hand. While that operation is unfinished, whatever was added behind it stays pending, so the
 * queue can be examined in a known state. Start() runs on the underlying queue, so a Sync() there
 * comes before the checks.
 */
#include "platform/operation_queue.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace lexora::platform {
namespace {

using ::testing::ElementsAre;

// Finishes only when the test says so, from the test's thread.
class ManualOperation : public Operation {
 public:
  explicit ManualOperation(std::vector<std::string>* log, std::mutex* mu, std::string name)
      : log_(log), mu_(mu), name_(std::move(name)) {}
  bool IsAsynchronous() const override { return true; }
  // Returns without calling Finish(), so the operation stays executing and holds back the rest of
  // the queue until Complete().
  void Start() override {
    MarkExecuting();
    std::lock_guard<std::mutex> lock(*mu_);
    log_->push_back("start " + name_);
    started_ = true;
  }
  bool started() const { return started_.load(); }
  void Complete() { Finish(); }

 private:
  std::vector<std::string>* log_;
  std::mutex* mu_;
  std::string name_;
  // Written in Start() on the underlying queue and read by the test without mu_, hence atomic.
  std::atomic<bool> started_{false};
};

TEST(OperationQueueTest, RunsOneOperationAtATimeInOrder) {
  OperationQueue queue("com.lexora.test.ops");
  std::mutex mu;
  std::vector<std::string> log;
  auto first = std::make_shared<ManualOperation>(&log, &mu, "first");
  queue.AddOperation(first);
  queue.AddOperationWithBlock([&] {
    std::lock_guard<std::mutex> lock(mu);
    log.push_back("block");
  });
  // The block waits for the asynchronous operation to report itself finished.
  queue.underlying_queue()->Sync([] {});
  EXPECT_TRUE(first->started());
  EXPECT_TRUE(first->IsExecuting());
  // A started operation counts until it finishes: the executing one and the waiting block make 2.
  EXPECT_EQ(queue.OperationCount(), 2u);
  {
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_THAT(log, ElementsAre("start first"));
  }
  first->Complete();
  first->Complete();  // a second report changes nothing
  queue.WaitUntilAllOperationsAreFinished();
  EXPECT_TRUE(first->IsFinished());
  EXPECT_FALSE(first->IsExecuting());
  EXPECT_EQ(queue.OperationCount(), 0u);
  // Both operations have finished by now, so nothing else touches the log and mu is not taken.
  EXPECT_THAT(log, ElementsAre("start first", "block"));
}

TEST(OperationQueueTest, WaitOnAnIdleQueueReturnsAndCancelledBlocksDoNotRun) {
  OperationQueue queue("idle", DispatchQueue::CreateSerial("underlying"));
  queue.WaitUntilAllOperationsAreFinished();

  std::mutex mu;
  std::vector<std::string> log;
  auto gate = std::make_shared<ManualOperation>(&log, &mu, "gate");
  queue.AddOperation(gate);
  bool ran = false;
  auto block = std::make_shared<BlockOperation>([&] { ran = true; });
  queue.AddOperation(block);
  // The unfinished gate still holds the queue, so the cancellation lands before the block's turn
  // comes.
  block->Cancel();
  queue.underlying_queue()->Sync([] {});
  gate->Complete();
  queue.WaitUntilAllOperationsAreFinished();
  EXPECT_FALSE(ran);
  // A cancelled operation must still become finished, or the wait above would not return.
  EXPECT_TRUE(block->IsFinished());
}

}  // namespace
}  // namespace lexora::platform
