// The scheduler over a fake driver: immediate and deferred submissions, shared fences,
// failures that reach every waiter, and shutdown with submissions nobody waited on.
#include "quorrel/device/inference/scheduler.h"

#include <memory>
#include <string>
#include <vector>

#include "absl/flags/flag.h"
#include "absl/flags/reflection.h"
#include "base/testing/status_matchers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "quorrel/device/inference/optimizer/decoder_test_util.h"
#include "quorrel/device/inference/optimizer/pass_test_util.h"
#include "quorrel/device/inference/testing/fake_devices.h"

namespace quorrel::device::inference {
namespace {

using testing::DecoderChain;
using testing::DecoderStepExecutable;
using testing::DeviceTensor;
using testing::FakeDevices;
using testing::FakeDriver;
using testing::FakeOperation;
using testing::PipelineSpec;
using testing::ReadFloats;
using ::lexora::testing::IsOkAndHolds;
using ::lexora::testing::StatusIs;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Gives each test a fake device and a manager that several schedulers can use in turn. Schedulers
// are locals of the test body and so are destroyed before the fixture's devices.
class SchedulerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_ = devices_.AddDriver("fake", {.dispatch_queue_count = 1});
    // The scheduler shares the fixture's manager without owning it.
    manager_ = std::shared_ptr<DeviceManager>(std::shared_ptr<void>(), devices_.manager());
  }

  std::unique_ptr<Tensor> Floats(std::vector<float> values) {
    return DeviceTensor(fake_->allocator(), Shape{static_cast<int>(values.size())}, values);
  }
  // An encoder that copies `from` into `to`.
  std::unique_ptr<CommandEncoder> Copy(const Tensor& from, const Tensor& to) {
    // This records a load and a store without moving data; the copy happens when a scheduler
    // evaluates the encoder.
    auto encoder = std::make_unique<CommandEncoder>();
    auto value = encoder->Load(from);
    LX_CHECK_OK(value.status());
    LX_CHECK_OK(encoder->Store(*value, to));
    return encoder;
  }
  // Counts dispatches and ignores the other logged operations, such as copies. The log covers
  // everything since it was last cleared.
  int DispatchCount() const {
    int count = 0;
    for (const FakeOperation& operation : fake_->operations()) {
      count += operation.kind == FakeOperation::Kind::kDispatch;
    }
    return count;
  }

  // Restores the command line flags when the fixture is destroyed, so an optimisation level set in
  // one test does not leak into the next.
  absl::FlagSaver flags_;
  FakeDevices devices_;
  FakeDriver* fake_ = nullptr;
  std::shared_ptr<DeviceManager> manager_;
};

// Runs the same five-step chain unoptimised and at level 3. The executable offers strides 1, 2 and
// 4, so five steps can be covered by 4 + 1, which makes two dispatches instead of five.
TEST_F(SchedulerTest, ADecoderChainGivesTheSameResultsWithFewerDispatchesAtLevelThree) {
  testing::RunDecoderSteps(fake_);
  LX_ASSERT_OK_AND_ASSIGN(auto set,
                          devices_.Load(PipelineSpec("p", {DecoderStepExecutable({1, 2, 4})}),
                                        "fake:0"));
  std::vector<float> results[2];
  int dispatches[2];
  for (int level : {0, 3}) {
    SCOPED_TRACE(level);
    absl::SetFlag(&FLAGS_command_buffer_opt, level);
    DecoderChain chain(fake_->allocator(), 5);
    auto encoder = std::make_unique<CommandEncoder>();
    LX_ASSERT_OK(chain.Record(encoder.get(), set, "fake:0"));
    // Cleared after recording, so that the counts below cover the execution alone.
    fake_->ClearOperations();
    Scheduler scheduler(manager_);
    LX_ASSERT_OK(scheduler.Execute(std::move(encoder)));
    EXPECT_EQ(scheduler.in_flight_count(), 0);
    EXPECT_EQ(chain.Actual(), chain.Expected());
    // The comparison serves as the index: level 0 fills slot 0 and level 3 fills slot 1.
    results[level == 3] = chain.Actual();
    dispatches[level == 3] = DispatchCount();
  }
  EXPECT_EQ(results[0], results[1]);
  EXPECT_EQ(dispatches[0], 5);
  EXPECT_EQ(dispatches[1], 2);  // strides 4 and 1
}

// With no commands there is no fence to wait on: the handle is ready at once, nothing is counted
// as in flight, and the later flush finds no buffer.
TEST_F(SchedulerTest, AnEmptyEncoderIsSignalledAtOnce) {
  Scheduler scheduler(manager_);
  LX_ASSERT_OK_AND_ASSIGN(WaitHandle handle,
                          scheduler.Submit(Scheduler::kImmediate,
                                           std::make_unique<CommandEncoder>()));
  EXPECT_THAT(handle.TryWait(), IsOkAndHolds(true));
  EXPECT_EQ(scheduler.in_flight_count(), 0);
  LX_EXPECT_OK(scheduler.Flush());  // nothing pending
}

TEST_F(SchedulerTest, DeferredSubmissionsShareOneFenceAndRunOnTheFirstWait) {
  auto a = Floats({1, 2});
  auto b = Floats({3, 4});
  auto a_out = Floats({0, 0});
  auto b_out = Floats({0, 0});
  Scheduler scheduler(manager_);
  LX_ASSERT_OK_AND_ASSIGN(WaitHandle first,
                          scheduler.Submit(Scheduler::kDeferred, Copy(*a, *a_out)));
  LX_ASSERT_OK_AND_ASSIGN(WaitHandle second,
                          scheduler.Submit(Scheduler::kDeferred, Copy(*b, *b_out)));
  EXPECT_THAT(ReadFloats(*a_out), ElementsAre(0, 0));  // nothing ran yet
  // Deferred work is not in flight yet; the count rises when a flush takes the buffer.
  EXPECT_EQ(scheduler.in_flight_count(), 0);
  // The wait's pre-wait callback flushes, and its evaluation notifies the same fence.
  WaitHandle* one[] = {&second};
  LX_ASSERT_OK(WaitHandle::WaitAll(one, absl::InfiniteFuture()));
  // Waiting on the second handle also ran the first copy, because both were merged into one
  // buffer.
  EXPECT_THAT(ReadFloats(*a_out), ElementsAre(1, 2));
  EXPECT_THAT(ReadFloats(*b_out), ElementsAre(3, 4));
  EXPECT_THAT(first.TryWait(), IsOkAndHolds(true));
  EXPECT_EQ(scheduler.in_flight_count(), 0);
}

// Puts a valid and a refused copy into one batch. They share a fence, so the error must reach the
// first handle too, although its own copy was fine.
TEST_F(SchedulerTest, AFailingTransferFailsTheFenceForEveryWaiter) {
  absl::SetFlag(&FLAGS_command_buffer_opt, 0);  // every store is a real copy
  auto in = Floats({1, 2});
  auto ok_out = Floats({0, 0});
  // A target that may only be read: the queue refuses the copy into it.
  LX_ASSERT_OK_AND_ASSIGN(std::shared_ptr<Buffer> read_only,
                          fake_->allocator()->Allocate(MemoryType::kDeviceLocal,
                                                       BufferUsage::kAll, 8));
  // Restricted before the tensor wraps the buffer; its 8 bytes hold the two float32 elements.
  read_only->set_allowed_access(MemoryAccess::kRead);
  LX_ASSERT_OK_AND_ASSIGN(auto bad_out,
                          Tensor::Wrap(TensorAttr(DataType::kFloat32, Shape{2}), read_only));
  Scheduler scheduler(manager_);
  LX_ASSERT_OK_AND_ASSIGN(WaitHandle first,
                          scheduler.Submit(Scheduler::kDeferred, Copy(*in, *ok_out)));
  LX_ASSERT_OK_AND_ASSIGN(WaitHandle second,
                          scheduler.Submit(Scheduler::kDeferred, Copy(*in, *bad_out)));
  const absl::Status flushed = scheduler.Flush();
  EXPECT_FALSE(flushed.ok());
  // Zero before anyone has waited, because a failing flush resolves its own fence.
  EXPECT_EQ(scheduler.in_flight_count(), 0);
  WaitHandle* handles[] = {&first, &second};
  for (WaitHandle* handle : handles) {
    // Compares the code exactly but the message as a substring, which allows for added context.
    EXPECT_THAT(handle->TryWait(), StatusIs(flushed.code(), HasSubstr(flushed.message())));
  }
}

// At this level evaluation stops with a placement error. Execute gets it from the flush inside
// Submit, before it reaches its own wait, and the failed batch must not stay counted.
TEST_F(SchedulerTest, ExecuteReturnsTheEvaluationError) {
  absl::SetFlag(&FLAGS_command_buffer_opt, -1);  // nothing is placed
  auto in = Floats({1, 2});
  auto out = Floats({0, 0});
  Scheduler scheduler(manager_);
  EXPECT_THAT(scheduler.Execute(Copy(*in, *out)),
              StatusIs(absl::StatusCode::kFailedPrecondition,
                       HasSubstr("Command has not yet been placed")));
  EXPECT_EQ(scheduler.in_flight_count(), 0);
}

// Covers both kinds of leftover work at shutdown: a flushed batch whose handle was dropped, which
// the destructor waits for, and a deferred one, which it discards.
TEST_F(SchedulerTest, DestructionReturnsWithUnwaitedAndNeverFlushedSubmissions) {
  auto in = Floats({1, 2});
  auto flushed_out = Floats({0, 0});
  auto pending_out = Floats({0, 0});
  {
    Scheduler scheduler(manager_);
    // Flushed at once; nobody ever waits on its handle.
    LX_ASSERT_OK(scheduler.Submit(Scheduler::kImmediate, Copy(*in, *flushed_out)).status());
    // The copy has been evaluated, but the fence is retired by a wait, and nobody has waited yet.
    EXPECT_EQ(scheduler.in_flight_count(), 1);
    // WaitIdle resolves the flushed fence itself, even with a past deadline.
    LX_EXPECT_OK(scheduler.WaitIdle(absl::InfinitePast()));
    EXPECT_EQ(scheduler.in_flight_count(), 0);
    // Leaves a second unresolved fence, this time for the destructor to wait on.
    LX_ASSERT_OK(scheduler.Submit(Scheduler::kImmediate, Copy(*in, *flushed_out)).status());
    // Pending and never flushed: dropped without running.
    LX_ASSERT_OK(scheduler.Submit(Scheduler::kDeferred, Copy(*in, *pending_out)).status());
  }
  // Read after the scope has ended, so the destructor has already run: the flushed copy arrived,
  // while the zeros show that the pending one did not run.
  EXPECT_THAT(ReadFloats(*flushed_out), ElementsAre(1, 2));
  EXPECT_THAT(ReadFloats(*pending_out), ElementsAre(0, 0));
}

// Needs no fixture, because the registry refuses the name before there is a driver to register.
TEST(SchedulerCreateTest, UnknownDeviceTypesAreRefused) {
  EXPECT_THAT(Scheduler::CreateForDeviceTypes({"no_such_driver"}).status(),
              StatusIs(absl::StatusCode::kNotFound,
                       "Driver factory not registered: no_such_driver"));
}

}  // namespace
}  // namespace quorrel::device::inference
