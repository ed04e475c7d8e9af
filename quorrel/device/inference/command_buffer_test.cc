// The command buffer's pass list by level, its flags, and evaluation against a fence on a
// fake driver.
#include "quorrel/device/inference/command_buffer.h"

#include <memory>
#include <string>
#include <vector>

#include "absl/flags/flag.h"
#include "absl/flags/reflection.h"
#include "base/logging.h"
#include "base/testing/log_capture.h"
#include "base/testing/status_matchers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "quorrel/device/inference/optimizer/pass_test_util.h"
#include "quorrel/device/inference/testing/fake_devices.h"

namespace quorrel::device::inference {
namespace {

using testing::DeviceTensor;
using testing::FakeDevices;
using testing::FakeDriver;
using testing::ReadFloats;
using ::lexora::testing::StatusIs;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Each test gets its own set of fake devices with one driver that has a single dispatch queue. The
// fake_ pointer is borrowed from AddDriver and stays null until SetUp has run.
class CommandBufferTest : public ::testing::Test {
 protected:
  void SetUp() override { fake_ = devices_.AddDriver("fake", {.dispatch_queue_count = 1}); }
  // A failed ASSERT returns from the test body before the body's own reset, so the log level is
  // also put back here for the tests that follow.
  void TearDown() override { lexora::SetVLogLevel("command_buffer", 0); }

  // The result has rank 1, so four values give shape {4}. The cast is needed because braces refuse
  // an implicit narrowing from size_t to int.
  std::unique_ptr<Tensor> Floats(std::vector<float> values) {
    return DeviceTensor(fake_->allocator(), Shape{static_cast<int>(values.size())}, values);
  }
  DevicePlacementResolver* resolver() { return devices_.manager()->placement_resolver(); }

  // Evaluates and resolves the fence; the wait's status.
  absl::Status EvaluateAndWait(CommandBuffer* buffer, Fence* fence) {
    // A failed evaluation returns here, so the wait below is only reached with a fence that
    // Evaluate accepted.
    LX_RETURN_IF_ERROR(buffer->Evaluate(fence));
    WaitHandle handle = fence->OnNotify();
    return handle.TryWait().status();
  }

  // Restores the flags on destruction, so tests may set them freely. Being declared first, it is
  // destroyed last, after the fake devices are gone.
  absl::FlagSaver flags_;
  FakeDevices devices_;
  FakeDriver* fake_ = nullptr;
};

// Evaluates load, identity and store at four levels and reconstructs the pass list from the log.
// Going from level 0 to 1 removes the two entries whose minimum is 1, so the skipped list shrinks
// from ten to eight; from level 2 on it is empty.
TEST_F(CommandBufferTest, PassesRunFromTheirMinimumLevel) {
  struct Case {
    int level;
    std::vector<std::string> skipped;
  };
  // Entries are in run order, each a pass name followed by its minimum level. A repeated name is a
  // separate run: DeadCommandEliminationPass appears once with minimum 1 and once with minimum 2.
  const std::vector<Case> cases = {
      {0,
       {"ConstantPropagationPass 1", "RedundantAccessEliminationPass 2",
        "IdentitySimplificationPass 2", "DispatchCoalescingPass 2", "CommandFusionPass 2",
        "IdentitySimplificationPass 2", "DeadCommandEliminationPass 1",
        "BufferCopyElisionPass 2", "IdentitySimplificationPass 2",
        "DeadCommandEliminationPass 2"}},
      {1,
       {"RedundantAccessEliminationPass 2", "IdentitySimplificationPass 2",
        "DispatchCoalescingPass 2", "CommandFusionPass 2", "IdentitySimplificationPass 2",
        "BufferCopyElisionPass 2", "IdentitySimplificationPass 2",
        "DeadCommandEliminationPass 2"}},
      {2, {}},
      {3, {}},
  };
  for (const Case& test_case : cases) {
    SCOPED_TRACE(test_case.level);
    absl::SetFlag(&FLAGS_command_buffer_opt, test_case.level);
    // Tensors, encoder and buffer are built anew for each level because evaluation uses up the
    // pending encoders. The zeros in the output show that the final values came from this run.
    auto in = Floats({1, 2, 3, 4});
    auto out = Floats({0, 0, 0, 0});
    auto encoder = std::make_unique<CommandEncoder>();
    LX_ASSERT_OK_AND_ASSIGN(TensorRef x, encoder->Load(*in));
    LX_ASSERT_OK_AND_ASSIGN(TensorRef copy, encoder->Identity(x));
    LX_ASSERT_OK(encoder->Store(copy, *out));
    CommandBuffer buffer(resolver());
    LX_ASSERT_OK(buffer.Merge(std::move(encoder)));
    lexora::SetVLogLevel("command_buffer", 2);
    std::vector<std::string> skipped, applied;
    {
      lexora::testing::ScopedLogCapture log;
      auto fence = make_ref<Fence>();
      LX_ASSERT_OK(EvaluateAndWait(&buffer, fence.get()));
      for (const std::string& message : log.messages()) {
        constexpr char kSkip[] = "Skipping pass ";
        constexpr char kLevel[] = " as it requires at least --command_buffer_opt=";
        // Searching backwards from position 0 can only match at the start, which makes this a
        // prefix test. The sizeof of each literal counts its terminating NUL, hence the minus one.
        // A message for CommandFusionPass ending in "=2" becomes "CommandFusionPass 2".
        if (message.rfind(kSkip, 0) == 0) {
          std::string rest = message.substr(sizeof(kSkip) - 1);
          const size_t at = rest.find(kLevel);
          ASSERT_NE(at, std::string::npos) << message;
          skipped.push_back(rest.substr(0, at) + " " + rest.substr(at + sizeof(kLevel) - 1));
        } else if (message.rfind("Applying pass ", 0) == 0) {
          applied.push_back(message);
        }
      }
    }
    lexora::SetVLogLevel("command_buffer", 0);
    EXPECT_EQ(skipped, test_case.skipped);
    // The total stays the same at each level: 4 applied and 10 skipped at level 0, 6 and 8 at
    // level 1, 14 and 0 above. A pass that logged neither message would show up here.
    EXPECT_EQ(applied.size() + skipped.size(), 14u);
    if (test_case.level == 0) {
      EXPECT_THAT(applied, ElementsAre("Applying pass DevicePlacementPass to commands...",
                                       "Applying pass ConstantAllocationPass to commands...",
                                       "Applying pass TransientAllocationPass to commands...",
                                       "Applying pass CrossQueueTransferInsertionPass to "
                                       "commands..."));
    }
    // At level 0 no IdentitySimplificationPass has run, yet the values must match those of the
    // higher levels.
    EXPECT_THAT(ReadFloats(*out), ElementsAre(1, 2, 3, 4));
    EXPECT_TRUE(buffer.empty());
  }
}

// A level of -1 is below even the minimum of the passes that run at level 0, so
// DevicePlacementPass is skipped and the commands reach evaluation without a queue.
TEST_F(CommandBufferTest, NegativeLevelSkipsPlacementSoEvaluationFails) {
  absl::SetFlag(&FLAGS_command_buffer_opt, -1);
  auto in = Floats({1, 2});
  auto out = Floats({0, 0});
  auto encoder = std::make_unique<CommandEncoder>();
  LX_ASSERT_OK_AND_ASSIGN(TensorRef x, encoder->Load(*in));
  LX_ASSERT_OK(encoder->Store(x, *out));
  CommandBuffer buffer(resolver());
  LX_ASSERT_OK(buffer.Merge(std::move(encoder)));
  auto fence = make_ref<Fence>();
  const absl::Status status = buffer.Evaluate(fence.get());
  EXPECT_THAT(status, StatusIs(absl::StatusCode::kFailedPrecondition,
                               HasSubstr("Command has not yet been placed; no target device "
                                         "queue\n")));
  EXPECT_THAT(status.message(), HasSubstr("load("));  // the command's own text
  EXPECT_FALSE(fence->is_bound());
}

TEST_F(CommandBufferTest, ValidationRejectsAnInputDefinedAfterItsUse) {
  absl::SetFlag(&FLAGS_command_buffer_validation, true);
  auto in = Floats({1, 2});
  auto out = Floats({0, 0});
  auto encoder = std::make_unique<CommandEncoder>();
  LX_ASSERT_OK_AND_ASSIGN(TensorRef x, encoder->Load(*in));
  LX_ASSERT_OK(encoder->Store(x, *out));
  // The block pointer is taken while the test still owns the encoder; Merge moves the encoder away
  // afterwards.
  Block* block = encoder->block();
  // Moves the load behind the store, so the order becomes store, load and the store reads a value
  // that is defined only after it.
  LX_ASSERT_OK(block->MoveCommandAfter(block->commands().back(), block->commands().front()));
  CommandBuffer buffer(resolver());
  LX_ASSERT_OK(buffer.Merge(std::move(encoder)));
  auto fence = make_ref<Fence>();
  // The message names the unoptimized input, so the bad order is caught before a pass has had the
  // chance to change it.
  EXPECT_THAT(buffer.Evaluate(fence.get()),
              StatusIs(absl::StatusCode::kFailedPrecondition,
                       HasSubstr("Validation failed on unoptimized input buffer")));
}

// An OK status alone therefore does not tell a caller that the fence was bound.
TEST_F(CommandBufferTest, NothingPendingLeavesTheFenceAlone) {
  CommandBuffer buffer(resolver());
  auto fence = make_ref<Fence>();
  LX_EXPECT_OK(buffer.Evaluate(fence.get()));
  EXPECT_FALSE(fence->is_bound());
}

// The unused load is removed by the passes at the default level, which leaves no last command to
// supply a queue. The fence must still be bound and signalled, or a waiter would hang.
TEST_F(CommandBufferTest, ABlockEmptiedByThePassesNotifiesOnTheDefaultQueue) {
  auto in = Floats({1, 2});
  auto encoder = std::make_unique<CommandEncoder>();
  LX_ASSERT_OK(encoder->Load(*in).status());  // read by nobody
  CommandBuffer buffer(resolver());
  LX_ASSERT_OK(buffer.Merge(std::move(encoder)));
  auto fence = make_ref<Fence>();
  LX_ASSERT_OK(EvaluateAndWait(&buffer, fence.get()));
  LX_EXPECT_OK(fence->status());
  EXPECT_TRUE(fence->is_bound());
}

// The second encoder reads what the first one stores, so the output is {1, 2} only if the first
// encoder's commands run first; otherwise it would get the zeros in mid.
TEST_F(CommandBufferTest, EncodersMergeInSubmissionOrderAndResourcesLiveUntilTheFence) {
  auto in = Floats({1, 2});
  auto mid = Floats({0, 0});
  auto out = Floats({0, 0});
  CommandBuffer buffer(resolver());
  auto first = std::make_unique<CommandEncoder>();
  LX_ASSERT_OK_AND_ASSIGN(TensorRef x, first->Load(*in));
  LX_ASSERT_OK(first->Store(x, *mid));
  auto second = std::make_unique<CommandEncoder>();
  LX_ASSERT_OK_AND_ASSIGN(TensorRef y, second->Load(*mid));
  LX_ASSERT_OK(second->Store(y, *out));
  LX_ASSERT_OK(buffer.Merge(std::move(first)));
  LX_ASSERT_OK(buffer.Merge(std::move(second)));
  std::weak_ptr<Buffer> kept = in->buffer();
  // Drops the test's own tensor, so the weak pointer now tells whether the recorded work still
  // holds the buffer.
  in.reset();
  auto fence = make_ref<Fence>();
  LX_ASSERT_OK(buffer.Evaluate(fence.get()));
  EXPECT_FALSE(kept.expired());  // held by the fence's resource set
  WaitHandle handle = fence->OnNotify();
  LX_ASSERT_OK(handle.TryWait().status());
  EXPECT_TRUE(kept.expired());
  EXPECT_THAT(ReadFloats(*out), ElementsAre(1, 2));
}

}  // namespace
}  // namespace quorrel::device::inference
